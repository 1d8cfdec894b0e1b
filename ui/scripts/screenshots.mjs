// Renders every screen and dialog of the built interface in headless Chromium, in both themes, at the
// window's default size and at a narrow width, with a scripted stand-in for the desktop shell's
// bridge. It also proves that the page's content security policy refuses an injected inline script,
// and runs axe-core's WCAG 2.1 A and AA rules over every state it visits: a violation fails the run,
// rules that need a person's review are listed.
//
//   npm run build && npm run screenshots        (pictures land in ui/screenshots/)
//   npm run screenshots -- restore             (only the scenarios whose name contains "restore")
//   npm run a11y                               (the accessibility check alone, at the window's
//                                               default and minimum size, without pictures)

import { createReadStream, existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const uiRoot = fileURLToPath(new URL('..', import.meta.url));
// The bundle a native build embeds (its build tree names it), or the one `npm run build` writes.
const distDir = process.env.KELVOR_UI_DIST || join(uiRoot, 'dist');
const outDir = join(uiRoot, 'screenshots');
const chromiumPath = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const checkOnly = process.argv.includes('--check');
const only = process.argv.slice(2).find((argument) => !argument.startsWith('--')) ?? '';
// The back end's own catalogue rows, as the interface tests use them (a C++ test keeps them equal).
const toolCatalogue = JSON.parse(await readFile(join(uiRoot, 'src', 'test-support', 'toolCatalogue.json'), 'utf8'));
const axeSource = readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The rules of WCAG 2.1 at levels A and AA; best-practice rules are not part of the check.
const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
};

function serve(root) {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://localhost').pathname);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (!file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      response.writeHead(200, { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
      createReadStream(file).pipe(response);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Runs inside the page before its own scripts: the stand-in bridge answers with plausible account data.
function installMockBridge(config) {
  localStorage.setItem('kelvor-theme', config.theme);
  // The large-figures account shows the largest amounts and counts the page must show whole.
  const large = config.largeFigures ?? false;
  const profile = { id: 1024, username: 'lin.wei', email: 'lin.wei@example.com', balance: large ? 9999999.99 : 128.4 };
  const keys = config.emptyKeys
    ? []
    : [
        {
          id: 301,
          name: 'KELVOR 工具箱',
          key: 'sk-kv-7f3a9c2e5b1d4a8f9e0c6b2a1d3f5e7c',
          group_id: 1,
          quota: 50,
          status: 'active',
          created_at: '2025-05-12T08:30:00Z',
          used_quota: 12.37,
        },
        {
          id: 302,
          name: 'CI 流水线',
          key: 'sk-kv-0c1b2a3d4e5f60718293a4b5c6d7e8f9',
          group_id: 2,
          quota: '0',
          status: 'inactive',
          created_at: '2025-04-02T02:00:00Z',
          usage: { total_cost: 3.05 },
        },
        { id: 303, name: '', key: 'sk-kv-short', status: 'active' },
        { id: 304, name: '实验项目', api_key: 'sk-kv-a1b2c3d4e5f6a7b8c9d0e1f2', group_id: 'vip', status: 'active' },
      ].map((key) => (large ? { ...key, quota: 9999999.99, used_quota: 9999999.99 } : key));
  const overview = {
    profile,
    keys: { total: keys.length, items: keys },
    groups: [
      { id: 1, name: '默认' },
      { id: 2, name: '高速通道' },
      { id: 'vip', name: 'VIP' },
    ],
    rates: null,
    usage: large ? { today_cost: 9999999.99, request_count: 999999999 } : { today_cost: 3.27, request_count: 18432 },
    subscriptions: [],
  };
  const tools = [
    { id: 'codex', name: 'Codex CLI', installed: true, version: '0.46.0', supportsInstall: true, supportsConfig: true },
    { id: 'claude', name: 'Claude Code', installed: true, version: '2.0.14', supportsInstall: true, supportsConfig: true },
    { id: 'grok', name: 'Grok Build', installed: false, version: null, supportsInstall: true, supportsConfig: true },
    { id: 'opencode', name: 'OpenCode', installed: true, version: null, supportsInstall: true, supportsConfig: true },
    { id: 'pi', name: 'Pi', installed: false, version: null, supportsInstall: true, supportsConfig: true },
    { id: 'openclaw', name: 'OpenClaw', installed: true, version: '1.2.0', supportsInstall: true, supportsConfig: false },
    { id: 'chatgpt-desktop', name: 'ChatGPT', installed: false, version: null, supportsInstall: true, supportsConfig: true },
    { id: 'claude-desktop', name: 'Claude', installed: false, version: null, supportsInstall: false, supportsConfig: true },
  ];
  const never = () => new Promise(() => undefined);
  // Commands a scenario makes fail, with the message they fail with.
  const failures = config.failures ?? {};
  const codexConfig = 'C:\\Users\\lin.wei\\.codex\\config.toml';
  const backups = [
    ['2026-12-15T13:04:05.123Z', 1843],
    ['2026-12-14T02:41:17.000Z', 1790],
    ['2026-11-30T09:12:44.000Z', 512],
  ].map(([createdAt, size], index) => ({
    toolId: 'codex',
    label: 'codex',
    target: codexConfig,
    path: `C:\\Users\\lin.wei\\AppData\\Local\\KELVOR\\backups\\codex\\config.toml.${index}`,
    createdAt,
    size,
  }));
  const currentToml = [
    'model_provider = "kelvor"',
    'model = "gpt-5.6"',
    '',
    '[model_providers.kelvor]',
    'name = "KELVOR"',
    'base_url = "https://relay.example.com/v1"',
    'env_key = "KELVOR_API_KEY"',
    'wire_api = "responses"',
    '',
    '[projects."C:\\Users\\lin.wei\\source\\a-project-with-a-rather-long-name\\and-a-deeply-nested-folder-that-wraps"]',
    'trust_level = "trusted"',
  ].join('\n');
  const backupToml = currentToml
    .replace('model = "gpt-5.6"', 'model = "gpt-5.5"')
    .replace('env_key = "KELVOR_API_KEY"', 'experimental_bearer_token = "sk-…c4b2"')
    .concat('\n\n[tui]\nnotifications = true');
  // The back end's diff lines for the two sample files, which differ only line for line and in the
  // backup's extra tail, so comparing them position by position gives the lines it answers.
  const previewLines = (current, backup) => {
    const from = current === '' ? [] : current.split('\n');
    const to = backup.split('\n');
    const lines = [];
    for (let i = 0; i < Math.max(from.length, to.length); i += 1) {
      if (i < from.length && i < to.length && from[i] === to[i]) {
        lines.push({ kind: 'same', text: from[i] });
        continue;
      }
      if (i < from.length) lines.push({ kind: 'removed', text: from[i] });
      if (i < to.length) lines.push({ kind: 'added', text: to[i] });
    }
    return lines;
  };
  // A check-up verdict as the back end words it.
  const verdict = (code, text, problem = false, repairable = false) => ({
    code,
    text,
    problem,
    repairable,
    retryable: false,
  });
  const answers = {
    restore_session: () => {
      if (config.restore === 'loading') return never();
      if (config.restore === 'error') return Promise.reject('读取会话失败：系统凭据库暂时不可用 (os error 1312)');
      return Promise.resolve(config.restore === 'guest' ? null : profile);
    },
    start_browser_login: () => Promise.resolve({ state: 'mock-state' }),
    cancel_browser_login: () => Promise.resolve(null),
    logout_local: () => Promise.resolve(null),
    get_overview: () => Promise.resolve(overview),
    list_api_keys: () => Promise.resolve({ items: keys, total: keys.length }),
    create_api_key: () => Promise.resolve({ id: 305, key: 'sk-kv-9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b' }),
    update_api_key: () => Promise.resolve(null),
    delete_api_key: () => Promise.resolve(null),
    get_tool_catalogue: () => Promise.resolve(config.toolCatalogue),
    get_tool_statuses: () => Promise.resolve(tools),
    install_tool: () =>
      Promise.resolve({ message: 'Grok Build 安装完成', details: null, changedFiles: [] }),
    uninstall_tool: () => Promise.reject('卸载任务失败：npm 返回退出码 1'),
    configure_tool: () => Promise.resolve({ message: 'KELVOR 配置已写入', details: null, changedFiles: [] }),
    launch_tool: () => Promise.resolve(null),
    test_tool_connection: () =>
      Promise.resolve({ message: '连接成功，此 Key 可用 3 个模型', models: ['gpt-5.5', 'gpt-5.6-mini', 'o4'] }),
    default_tool_directory: () => Promise.resolve('C:\\Users\\lin.wei'),
    select_tool_directory: () => Promise.resolve(null),
    list_backups: (args) => Promise.resolve(args.toolId === 'codex' ? backups : []),
    preview_backup: (args) => {
      const current = args.path === backups[2].path ? null : currentToml;
      return Promise.resolve({
        target: codexConfig,
        backup: backupToml,
        current,
        identical: current === backupToml,
        lines: previewLines(current ?? '', backupToml),
      });
    },
    restore_backup: () => Promise.resolve({ message: '已恢复备份', details: null, changedFiles: [codexConfig] }),
    check_tool_setups: () =>
      Promise.resolve([
        {
          toolId: 'codex',
          path: codexConfig,
          state: 'configured',
          model: 'gpt-5.5',
          keyId: 301,
          keyName: 'KELVOR 工具箱',
          keyStatus: 'active',
          keyUnknown: false,
          keyHint: 'sk-kv••••••••5e7c',
          test: { ok: true, message: 'KELVOR 连接与密钥验证成功', durationMs: 312, modelListed: true },
          verdict: verdict('connected', '已连接 · KELVOR 工具箱 · gpt-5.5'),
        },
        {
          toolId: 'claude',
          path: 'C:\\Users\\lin.wei\\.claude\\settings.json',
          state: 'configured',
          model: null,
          keyUnknown: true,
          keyHint: 'sk-ol••••••••a9f0',
          test: { ok: false, message: '网关认证或模型查询失败（HTTP 401）', durationMs: 95 },
          verdict: verdict('key_unknown', '密钥已删除或不属于此账户', true, true),
        },
        {
          toolId: 'grok',
          path: 'C:\\Users\\lin.wei\\.grok\\config.toml',
          state: 'not_installed',
          verdict: verdict('not_installed', '未安装'),
        },
        {
          toolId: 'opencode',
          path: 'C:\\Users\\lin.wei\\.config\\opencode\\opencode.json',
          state: 'unreadable',
          line: 12,
          column: 3,
          verdict: verdict(
            'unreadable',
            '配置文件无法读取（第 12 行第 3 列）：C:\\Users\\lin.wei\\.config\\opencode\\opencode.json',
            true,
          ),
        },
        {
          toolId: 'pi',
          path: 'C:\\Users\\lin.wei\\.pi\\agent\\models.json',
          state: 'not_configured',
          verdict: verdict('not_configured', '未配置'),
        },
      ]),
    configure_tools: (args) =>
      Promise.resolve(
        args.tools.map(({ toolId }) =>
          toolId === 'opencode'
            ? {
                toolId,
                ok: false,
                message: 'OpenCode 配置文件无法解析（第 12 行第 3 列），未进行覆盖',
                details: null,
                changedFiles: [],
                backupMade: false,
              }
            : {
                toolId,
                ok: true,
                message: 'KELVOR 配置已写入',
                details: null,
                changedFiles: [toolId === 'claude' ? 'C:\\Users\\lin.wei\\.claude\\settings.json' : codexConfig],
                backupMade: toolId === 'codex',
              },
        ),
      ),
    tools_using_key: () => Promise.resolve([]),
    // The pictures show a system without WSL: no distribution sections.
    list_wsl_distributions: () => Promise.resolve([]),
  };
  window.kelvorBridge = {
    invoke(command, args) {
      if (command in failures) return Promise.reject(failures[command]);
      const answer = answers[command];
      return answer ? answer(args ?? {}) : Promise.reject(`未知命令：${command}`);
    },
    listen() {
      return () => undefined;
    },
  };
}

// The window's default size, its minimum, and a narrow page below the app's minimum (pictures only).
const SIZES = [
  { name: 'wide', width: 1180, height: 760, fullPage: false },
  { name: 'minimum', width: 920, height: 640, fullPage: false },
  ...(checkOnly ? [] : [{ name: 'narrow', width: 700, height: 760, fullPage: true }]),
];

const row = (page, name) => page.locator('li.tool-row', { has: page.getByText(name, { exact: true }) });

// Opens the backups dialog from the tool's menu.
async function openBackups(page, tool) {
  await page.getByRole('button', { name: `${tool} 更多` }).click();
  await page.getByRole('menuitem', { name: '恢复备份' }).click();
}

// Each scenario prepares one screen; `restore` picks what the stored session answers.
const SCENARIOS = [
  { name: 'loading', restore: 'loading', ready: (p) => p.getByText('正在读取安全会话').waitFor() },
  { name: 'recover-error', restore: 'error', ready: (p) => p.getByText('暂时无法恢复登录').waitFor() },
  { name: 'sign-in', restore: 'guest', ready: (p) => p.getByText('登录 KELVOR 工具箱').waitFor() },
  {
    name: 'sign-in-waiting',
    restore: 'guest',
    ready: async (p) => {
      await p.getByRole('button', { name: /浏览器快捷登录/ }).click();
      await p.getByRole('button', { name: '取消' }).waitFor();
    },
  },
  { name: 'overview', ready: (p) => p.getByText('US$128.40').waitFor() },
  {
    name: 'overview-large-figures',
    largeFigures: true,
    ready: (p) => p.getByText('999,999,999').waitFor(),
  },
  {
    name: 'overview-checkup',
    ready: async (p) => {
      await p.getByRole('button', { name: '体检' }).click();
      await p.getByText('密钥已删除或不属于此账户').waitFor();
    },
  },
  {
    name: 'configure-all-dialog',
    ready: async (p) => {
      await p.getByRole('button', { name: '一键配置' }).click();
      await p.getByRole('dialog').getByRole('button', { name: '测试连接' }).click();
      await p.getByText(/连接成功/).waitFor();
    },
  },
  {
    name: 'configure-all-results',
    ready: async (p) => {
      await p.getByRole('button', { name: '一键配置' }).click();
      const dialog = p.getByRole('dialog');
      await dialog.getByLabel('Codex CLI 默认模型').fill('gpt-5.5');
      await dialog.getByLabel('OpenCode 默认模型').fill('gpt-5.5');
      await dialog.getByRole('button', { name: '测试连接' }).click();
      await p.getByText(/连接成功/).waitFor();
      await dialog.getByRole('checkbox', { name: '确认修改上述设置并保存密钥' }).check();
      await dialog.getByRole('button', { name: '全部写入' }).click();
      await p.getByText('1 个失败', { exact: false }).waitFor();
    },
  },
  {
    name: 'overview-banner',
    ready: async (p) => {
      p.once('dialog', (dialog) => void dialog.accept());
      await row(p, 'Grok Build').getByRole('button', { name: '安装' }).click();
      await p.getByText('Grok Build 安装完成').waitFor();
    },
  },
  {
    // Pi is the last row: at the minimum size the page is scrolled when the banner appears.
    name: 'overview-banner-scrolled',
    ready: async (p) => {
      p.once('dialog', (dialog) => void dialog.accept());
      await row(p, 'Pi').getByRole('button', { name: '安装' }).click();
      await p.getByText('Grok Build 安装完成').waitFor();
    },
  },
  {
    name: 'tool-menu',
    ready: async (p) => {
      await p.getByRole('button', { name: 'Codex CLI 更多' }).click();
      await p.getByRole('menuitem', { name: '卸载' }).waitFor();
    },
  },
  {
    name: 'uninstall-dialog',
    ready: async (p) => {
      await p.getByRole('button', { name: 'OpenCode 更多' }).click();
      await p.getByRole('menuitem', { name: '卸载' }).click();
      await p.getByRole('dialog').getByRole('button', { name: '卸载' }).click();
      await p.getByText('卸载任务失败：npm 返回退出码 1').waitFor();
    },
  },
  {
    name: 'configure-dialog',
    ready: async (p) => {
      await row(p, 'Codex CLI').getByRole('button', { name: '配置' }).click();
      await p.getByRole('button', { name: '测试连接' }).click();
      await p.getByText(/连接成功/).waitFor();
      await p.getByRole('checkbox').check();
    },
  },
  {
    name: 'configure-dialog-failed',
    failures: { configure_tool: '配置文件不是有效的 TOML，未进行覆盖' },
    ready: async (p) => {
      await row(p, 'Codex CLI').getByRole('button', { name: '配置' }).click();
      await p.getByRole('button', { name: '测试连接' }).click();
      await p.getByText(/连接成功/).waitFor();
      await p.getByLabel('默认模型').fill('gpt-5.5');
      await p.getByRole('checkbox').check();
      await p.getByRole('button', { name: '写入配置' }).click();
      await p.getByRole('dialog').getByRole('alert').waitFor();
    },
  },
  {
    name: 'configure-dialog-claude',
    ready: async (p) => {
      await row(p, 'Claude Code').getByRole('button', { name: '配置' }).click();
      await p.getByRole('dialog').waitFor();
    },
  },
  {
    name: 'launch-dialog',
    ready: async (p) => {
      await row(p, 'Codex CLI').getByRole('button', { name: '启动' }).click();
      await p.getByRole('dialog', { name: '启动 Codex CLI' }).waitFor();
    },
  },
  {
    name: 'restore-backup-dialog',
    ready: async (p) => {
      await openBackups(p, 'Codex CLI');
      await p.getByTestId('backup-preview').waitFor();
    },
  },
  {
    name: 'restore-backup-confirm',
    ready: async (p) => {
      await openBackups(p, 'Codex CLI');
      await p.getByTestId('backup-row').nth(2).click();
      await p.getByText('目标文件当前不存在，恢复后将新建此文件。').waitFor();
      await p.getByRole('button', { name: '恢复', exact: true }).click();
      await p.getByRole('button', { name: '确认恢复' }).waitFor();
    },
  },
  {
    name: 'restore-backup-empty',
    ready: async (p) => {
      await openBackups(p, 'Pi');
      await p.getByText('暂无备份').waitFor();
    },
  },
  {
    name: 'keys',
    ready: async (p) => {
      await p.getByRole('button', { name: 'API 密钥' }).click();
      await p.getByText('CI 流水线').waitFor();
    },
  },
  {
    name: 'keys-large-figures',
    largeFigures: true,
    ready: async (p) => {
      await p.getByRole('button', { name: 'API 密钥' }).click();
      await p.getByText('CI 流水线').waitFor();
    },
  },
  {
    name: 'keys-empty',
    emptyKeys: true,
    ready: async (p) => {
      await p.getByRole('button', { name: 'API 密钥' }).click();
      await p.getByText('该账户还没有 API 密钥').waitFor();
    },
  },
  {
    name: 'create-key-dialog',
    ready: async (p) => {
      await p.getByRole('button', { name: 'API 密钥' }).click();
      await p.getByRole('button', { name: '创建 API 密钥' }).click();
      await p.getByRole('dialog').waitFor();
    },
  },
  {
    name: 'create-key-failed',
    failures: { create_api_key: '创建 API 密钥失败（HTTP 429）' },
    ready: async (p) => {
      await p.getByRole('button', { name: 'API 密钥' }).click();
      await p.getByRole('button', { name: '创建 API 密钥' }).click();
      await p.getByRole('dialog').getByRole('button', { name: '创建' }).click();
      await p.getByRole('dialog').getByRole('alert').waitFor();
    },
  },
  {
    name: 'key-created-dialog',
    ready: async (p) => {
      await p.getByRole('button', { name: 'API 密钥' }).click();
      await p.getByRole('button', { name: '创建 API 密钥' }).click();
      await p.getByRole('dialog').getByRole('button', { name: '创建' }).click();
      await p.getByRole('dialog', { name: '密钥已创建' }).waitFor();
    },
  },
  {
    name: 'settings',
    ready: async (p) => {
      await p.getByRole('button', { name: '设置' }).click();
      await p.getByText(/^\d+\.\d+\.\d+\S* MVP$/).waitFor();
    },
  },
];

async function checkContentSecurityPolicy(context, url) {
  const page = await context.newPage();
  await page.goto(url);
  await page.getByText('登录 KELVOR 工具箱').waitFor();
  const outcome = await page.evaluate(
    () =>
      new Promise((resolve) => {
        let violation = null;
        document.addEventListener('securitypolicyviolation', (event) => {
          violation = event.violatedDirective;
        });
        const script = document.createElement('script');
        script.textContent = 'window.__x = 1';
        document.head.appendChild(script);
        setTimeout(() => resolve({ ran: window.__x === 1, violation }), 200);
      }),
  );
  await page.close();
  if (outcome.ran) throw new Error('an injected inline script ran: the content security policy is not in force');
  if (!outcome.violation?.startsWith('script-src')) {
    throw new Error(`the injected script was not refused by the policy (violation: ${outcome.violation})`);
  }
  console.log(`CSP: injected inline script blocked (${outcome.violation})`);
}

// Runs axe-core's WCAG 2.1 A and AA rules over the page as it is now. The page's content security
// policy refuses injected script tags, so the rules are evaluated through the automation channel.
async function audit(page) {
  await page.evaluate(await axeSource);
  return page.evaluate(async (tags) => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: tags },
      resultTypes: ['violations', 'incomplete'],
    });
    const brief = (rules) =>
      rules.map((rule) => ({
        id: rule.id,
        impact: rule.impact,
        help: rule.help,
        nodes: rule.nodes.map((node) => ({ target: node.target.join(' '), summary: node.failureSummary ?? '' })),
      }));
    return { violations: brief(result.violations), incomplete: brief(result.incomplete) };
  }, AXE_TAGS);
}

async function main() {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`${distDir} is missing: run \`npm run build\` first`);
  if (!checkOnly) await mkdir(outDir, { recursive: true });
  const server = await serve(distDir);
  const { port } = server.address();
  const url = `http://127.0.0.1:${port}/`;
  const profileDir = await mkdtemp(join(tmpdir(), 'kelvor-shots-'));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  const problems = [];
  const violations = [];
  // Rules that need review, by rule: what they say and the states they came up in.
  const review = new Map();
  context.setDefaultTimeout(60_000);
  context.setDefaultNavigationTimeout(60_000);
  try {
    await context.addInitScript(installMockBridge, { theme: 'light', restore: 'guest', toolCatalogue });
    await checkContentSecurityPolicy(context, url);
    await context.close();
  } catch (error) {
    await context.close();
    throw error;
  }

  const shots = await chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  // The machine is shared with compilers; give slow loads room instead of failing the run.
  shots.setDefaultTimeout(60_000);
  shots.setDefaultNavigationTimeout(60_000);
  let count = 0;
  try {
    for (const theme of ['light', 'dark']) {
      for (const size of SIZES) {
        for (const scenario of SCENARIOS.filter((entry) => entry.name.includes(only))) {
          const state = `${scenario.name}-${theme}-${size.name}`;
          const page = await shots.newPage();
          page.on('pageerror', (error) => problems.push(`${state}: ${error.message}`));
          page.on('console', (message) => {
            if (message.type() === 'error') problems.push(`${state}: ${message.text()}`);
          });
          await page.setViewportSize({ width: size.width, height: size.height });
          await page.addInitScript(installMockBridge, {
            theme,
            restore: scenario.restore ?? 'profile',
            emptyKeys: scenario.emptyKeys ?? false,
            largeFigures: scenario.largeFigures ?? false,
            failures: scenario.failures ?? {},
            toolCatalogue,
          });
          await page.goto(url);
          await scenario.ready(page);
          // Let spinners and focus rings settle so pictures are comparable between runs.
          await page.waitForTimeout(150);
          const found = await audit(page);
          for (const rule of found.violations) {
            const where = rule.nodes.map((node) => `    ${node.target}\n      ${node.summary.replaceAll('\n', '\n      ')}`);
            violations.push(`${state}: ${rule.id} (${rule.impact}) ${rule.help}\n${where.join('\n')}`);
          }
          for (const rule of found.incomplete) {
            const entry = review.get(rule.id) ?? { help: rule.help, states: [] };
            entry.states.push(`${state} (${rule.nodes.length})`);
            review.set(rule.id, entry);
          }
          if (!checkOnly) {
            // Dialogs sit on a backdrop fixed to the window, so they are pictured as the window shows them.
            const dialogOpen = (await page.getByRole('dialog').count()) > 0;
            await page.screenshot({
              path: join(outDir, `${state}.png`),
              fullPage: size.fullPage && !dialogOpen,
              animations: 'disabled',
            });
          }
          await page.close();
          count += 1;
        }
      }
    }
  } finally {
    await shots.close();
    server.close();
    await rm(profileDir, { recursive: true, force: true });
  }
  console.log(checkOnly ? `${count} states checked` : `${count} screenshots written to ${outDir}`);
  for (const [id, entry] of review) {
    console.log(`axe asks for review: ${id} (${entry.help}) in ${entry.states.length} states, e.g. ${entry.states.slice(0, 3).join(', ')}`);
  }
  if (violations.length > 0) {
    console.error(violations.join('\n'));
    problems.push(`${violations.length} WCAG 2.1 A/AA violations found by axe-core`);
  } else {
    console.log(`axe-core: no WCAG 2.1 A/AA violations in ${count} states`);
  }
  if (problems.length > 0) {
    console.error(problems.join('\n'));
    throw new Error(`${problems.length} problems while visiting the interface's states`);
  }
}

main().catch((error) => {
  console.error(error instanceof Error ? error.message : error);
  process.exitCode = 1;
});
