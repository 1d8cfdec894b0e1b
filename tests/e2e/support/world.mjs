// One journey's world: a throw-away home with its own XDG folders, the relay simulator on a free
// port, WebKitWebDriver, and the real kelvor-toolbox started through it. The caller runs inside
// Xvfb and a private D-Bus session whose keyring is unlocked (scripts/test-env), so the credential
// store and the single-instance guard are the real ones and belong to this journey alone.
import { execFile, spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { remote } from 'webdriverio';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));

export const APP_ID = 'com.zanthorix.toolbox';
export const SESSION_TARGET = `${APP_ID}/kelvor-session`;

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the journeys through CTest (label e2e)`);
  return value;
}

export const programs = {
  app: () => required('KELVOR_E2E_APP'),
  simulator: () => required('KELVOR_E2E_RELAY_SIM'),
  cli: () => required('KELVOR_E2E_CLI'),
  driver: () => process.env.KELVOR_E2E_WEBDRIVER || 'WebKitWebDriver',
};

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function until(what, check, { timeout = 30000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
    await sleep(interval);
  }
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function fileText(file) {
  try {
    return await readFile(file, 'utf8');
  } catch {
    return undefined;
  }
}

// A desktop entry in the user's applications folder, made the default handler of the given schemes
// the way xdg-mime does it (mimeapps.list in the user's configuration folder).
async function registerHandler(env, id, exec, schemes) {
  const applications = path.join(env.XDG_DATA_HOME, 'applications');
  await mkdir(applications, { recursive: true });
  const entry = [
    '[Desktop Entry]',
    'Type=Application',
    `Name=${id}`,
    `Exec=${exec} %u`,
    'Terminal=false',
    'NoDisplay=true',
    `MimeType=${schemes.map((s) => `x-scheme-handler/${s}`).join(';')};`,
    '',
  ].join('\n');
  await writeFile(path.join(applications, `${id}.desktop`), entry);
  const list = path.join(env.XDG_CONFIG_HOME, 'mimeapps.list');
  const existing = (await fileText(list)) ?? '[Default Applications]\n';
  const lines = schemes.map((s) => `x-scheme-handler/${s}=${id}.desktop`).join('\n');
  await writeFile(list, `${existing.trimEnd()}\n${lines}\n`);
}

function quoteExec(argument) {
  return `"${argument.replace(/(["`$\\])/g, '\\$1')}"`;
}

export class World {
  static async create(name) {
    const world = new World();
    await world.#setUp(name);
    return world;
  }

  #processes = [];

  async #setUp(name) {
    this.scratch = await mkdtemp(path.join(tmpdir(), `kelvor-e2e-${name}-`));
    this.home = path.join(this.scratch, 'home');
    this.records = path.join(this.scratch, 'records');
    this.npmPrefix = path.join(this.home, '.npm-global');
    this.trace = path.join(this.scratch, 'trace');
    this.browserPlan = path.join(this.scratch, 'browser-plan.json');
    this.browserLog = path.join(this.scratch, 'browser-log.jsonl');
    const fakeBin = path.join(here, 'bin');
    for (const dir of [this.home, this.records, path.join(this.npmPrefix, 'bin')]) {
      await mkdir(dir, { recursive: true });
    }
    this.env = {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: path.join(this.scratch, 'data'),
      XDG_CONFIG_HOME: path.join(this.scratch, 'config'),
      XDG_CACHE_HOME: path.join(this.scratch, 'cache'),
      XDG_STATE_HOME: path.join(this.scratch, 'state'),
      // Only the stand-in tools and the system's own folders: a tool installed on the machine
      // running the journeys must not show up in the tool list.
      PATH: `${fakeBin}:/usr/bin:/bin`,
      SHELL: '/bin/sh',
      TERMINAL: path.join(fakeBin, 'kelvor-e2e-terminal'),
      KELVOR_E2E_RECORDS: this.records,
      KELVOR_E2E_NPM_PREFIX: this.npmPrefix,
      KELVOR_TEST_TRACE: this.trace,
      LANG: 'C.UTF-8',
    };
    delete this.env.BROWSER;
    for (const dir of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) {
      await mkdir(this.env[dir], { recursive: true });
    }

    // The stand-in browser opens http(s) pages; the app itself is the handler of plexuna: links.
    await registerHandler(
      this.env,
      'kelvor-e2e-browser',
      `${quoteExec(process.execPath)} ${quoteExec(path.join(here, 'browser.mjs'))} ${quoteExec(this.scratch)}`,
      ['http', 'https'],
    );
    await registerHandler(this.env, 'kelvor-toolbox', quoteExec(programs.app()), ['plexuna']);
    await this.planBrowser('approve');

    await this.#startSimulator();
    this.env.KELVOR_DEV_RELAY_ORIGIN = this.origin;
    await this.#startDriver();
  }

  #spawn(program, args) {
    const child = spawn(program, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    child.output = '';
    child.stdout.on('data', (chunk) => (child.output += chunk));
    child.stderr.on('data', (chunk) => (child.output += chunk));
    this.#processes.push(child);
    return child;
  }

  async #startSimulator() {
    const portFile = path.join(this.scratch, 'sim-port');
    this.simulator = this.#spawn(programs.simulator(), ['--port', '0', '--port-file', portFile]);
    const port = await until('the relay simulator to listen', async () => {
      if (this.simulator.exitCode !== null) throw new Error(`simulator ended: ${this.simulator.output}`);
      return (await fileText(portFile))?.trim();
    });
    this.origin = `http://127.0.0.1:${port}`;
  }

  async #startDriver() {
    this.driverPort = await freePort();
    this.driver = this.#spawn(programs.driver(), [`--port=${this.driverPort}`]);
    await until('WebKitWebDriver to answer', async () => {
      if (this.driver.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${this.driver.output}`);
      const answer = await fetch(`http://127.0.0.1:${this.driverPort}/status`);
      return answer.ok;
    });
  }

  // Starts the app under automation as the user's own instance (single-instance guard and stored
  // page settings included) and waits until the interface has loaded.
  async startApp() {
    this.browser = await remote({
      hostname: '127.0.0.1',
      port: this.driverPort,
      path: '/',
      logLevel: 'error',
      connectionRetryCount: 0,
      waitforTimeout: 15000,
      capabilities: {
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary: programs.app(), args: ['--automation', '--automation-as-user'] },
      },
    });
    await until('the interface to load', () =>
      this.browser.execute(
        () => document.readyState === 'complete' && typeof window.kelvorBridge === 'object' &&
          document.getElementById('root')?.childElementCount > 0,
      ),
    );
    return this.browser;
  }

  async #busCall(method, type) {
    const { stdout } = await run('dbus-send', [
      '--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      `org.freedesktop.DBus.${method}`, `string:${APP_ID}`,
    ], { env: this.env });
    return new RegExp(`${type} (\\S+)`).exec(stdout)?.[1];
  }

  async appRunning() {
    return (await this.#busCall('NameHasOwner', 'boolean')) === 'true';
  }

  // The app's instance that owns the single-instance name was started by this journey (directly or
  // through a deep link); should a failed journey leave it behind, it is ended by its process id.
  async #endStrayInstance() {
    if (!(await this.appRunning().catch(() => false))) return;
    const pid = Number(await this.#busCall('GetConnectionUnixProcessID', 'uint32').catch(() => undefined));
    if (pid > 0) process.kill(pid, 'SIGTERM');
  }

  // Signs in the way the command line does (the same credential store the app reads), with a fresh
  // session of one of the simulator's accounts ("demo", or "large" for the largest figures);
  // answers the session.
  async signInWithToken(account = 'demo') {
    const tokens = await this.sim('POST', 'tokens', { account });
    await run(programs.cli(), ['call', 'login_with_token', JSON.stringify({ token: tokens.access_token })], {
      env: this.env,
    });
    return tokens;
  }

  // Ends the WebDriver session, which closes the window and so the app, and waits until the app has
  // left the session bus, so that the next start is a first start again.
  async stopApp() {
    if (!this.browser) return;
    const browser = this.browser;
    this.browser = undefined;
    await browser.deleteSession().catch(() => undefined);
    await until('the app to end', async () => !(await this.appRunning()));
  }

  async restartApp() {
    await this.stopApp();
    return this.startApp();
  }

  // Control surface of the simulator.
  async sim(method, route, body) {
    const answer = await fetch(`${this.origin}/__sim/${route}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      // The simulator wants a body on every POST, even an empty one.
      body: method === 'GET' ? undefined : JSON.stringify(body ?? {}),
    });
    const text = await answer.text();
    if (!answer.ok) throw new Error(`${method} /__sim/${route}: ${answer.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  async requests(routePath) {
    return this.sim('GET', `requests?path=${encodeURIComponent(routePath)}`);
  }

  // The session record as the credential store holds it, or undefined when there is none.
  async storedSession() {
    try {
      const { stdout } = await run('secret-tool', ['lookup', 'target', SESSION_TARGET], { env: this.env });
      return stdout ? JSON.parse(stdout) : undefined;
    } catch (error) {
      if (error.code === 1 && !error.stderr) return undefined; // secret-tool: nothing found
      throw error;
    }
  }

  async planBrowser(choice) {
    await writeFile(this.browserPlan, JSON.stringify({ choice }));
  }

  async browserVisits() {
    const text = (await fileText(this.browserLog)) ?? '';
    return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  async traceLines() {
    return ((await fileText(this.trace)) ?? '').split('\n').filter((line) => line && !line.startsWith('first-frame'));
  }

  // What a stand-in tool recorded: its working directory, then its arguments.
  async record(name) {
    const text = await fileText(path.join(this.records, name));
    if (text === undefined) return undefined;
    const [cwd, ...args] = text.split('\0').slice(0, -1);
    return { cwd, args };
  }

  async dispose() {
    await this.stopApp().catch(() => undefined);
    await this.#endStrayInstance().catch(() => undefined);
    for (const child of this.#processes.reverse()) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await new Promise((resolve) => {
          const timer = setTimeout(() => {
            child.kill('SIGKILL');
            resolve();
          }, 5000);
          child.once('exit', () => {
            clearTimeout(timer);
            resolve();
          });
        });
      }
    }
    if (!process.env.KELVOR_E2E_KEEP) await rm(this.scratch, { recursive: true, force: true });
  }
}
