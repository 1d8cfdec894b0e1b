// The bridge script both apps inject into every page, run as shipped (composed by the shell's own code)
// against a stand-in for each engine's channel: WebView2's `window.chrome.webview` and WebKit's
// `window.webkit.messageHandlers.kelvor`.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import vm from 'node:vm';

const scriptOf = (channel) => execFileSync(process.env.KELVOR_PRINT_BRIDGE_SCRIPT, [channel], { encoding: 'utf8' });
const script = scriptOf('webview2');
const webkitScript = scriptOf('webkit');

// One page load: a fresh global with the channel, a root element and a MutationObserver that the test
// triggers by hand.
function loadPage({ withChannel = true } = {}) {
  const posted = [];
  const listeners = [];
  const observers = [];
  const root = {
    attributes: {},
    getAttribute(name) {
      return this.attributes[name] ?? null;
    },
  };
  const webview = {
    postMessage(text) {
      assert.equal(typeof text, 'string');
      posted.push(JSON.parse(text));
    },
    addEventListener(type, listener) {
      assert.equal(type, 'message');
      listeners.push(listener);
    },
  };
  const window = withChannel ? { chrome: { webview } } : {};
  class MutationObserver {
    constructor(callback) {
      this.callback = callback;
    }
    observe(target, options) {
      observers.push({ callback: this.callback, options });
    }
  }
  const context = vm.createContext({ window, document: { documentElement: root }, MutationObserver, console });
  vm.runInContext(script, context);
  return {
    window,
    bridge: window.kelvorBridge,
    posted,
    deliver(data) {
      for (const listener of listeners) listener({ data });
    },
    setTheme(theme) {
      root.attributes['data-theme'] = theme;
      for (const { callback } of observers) callback([]);
    },
    observers,
  };
}

const settled = async (promise) => {
  try {
    return { value: await promise };
  } catch (error) {
    return { error };
  }
};

test('invoke posts the call and resolves with the value of its reply', async () => {
  const page = loadPage();
  const call = page.bridge.invoke('list_api_keys', { page: 2 });
  const other = page.bridge.invoke('get_overview');
  assert.deepEqual(page.posted, [
    { id: 1, command: 'list_api_keys', args: { page: 2 } },
    { id: 2, command: 'get_overview', args: {} },
  ]);
  // Replies may come in any order; each settles its own call, once.
  page.deliver({ kind: 'reply', id: 2, ok: true, value: { balance: 3 } });
  page.deliver({ kind: 'reply', id: 1, ok: true, value: ['k1'] });
  page.deliver({ kind: 'reply', id: 1, ok: false, error: 'late duplicate' });
  assert.deepEqual(await call, ['k1']);
  assert.deepEqual(await other, { balance: 3 });
});

test('a failed command rejects with its message as a string', async () => {
  const page = loadPage();
  const call = page.bridge.invoke('install_tool', { toolId: 'codex' });
  page.deliver({ kind: 'reply', id: 1, ok: false, error: '安装失败' });
  assert.deepEqual(await settled(call), { error: '安装失败' });
});

test('arguments that cannot be sent reject without posting anything', async () => {
  const page = loadPage();
  const cyclic = {};
  cyclic.self = cyclic;
  const outcomes = [await settled(page.bridge.invoke('a', cyclic)), await settled(page.bridge.invoke('b', { n: 1n }))];
  for (const outcome of outcomes) {
    assert.equal(typeof outcome.error, 'string');
    assert.ok(outcome.error.length > 0);
  }
  assert.deepEqual(page.posted, []);
});

test('messages that are not replies or events of ours are ignored', async () => {
  const page = loadPage();
  const call = page.bridge.invoke('get_overview');
  for (const data of [null, 'text', 42, { kind: 'reply', id: 99, ok: true, value: 1 }, { kind: 'other', id: 1 }]) {
    page.deliver(data);
  }
  page.deliver({ kind: 'reply', id: 1, ok: true, value: 'mine' });
  assert.equal(await call, 'mine');
});

test('listen hears its event until unlistened; a failing listener does not stop the others', () => {
  const page = loadPage();
  const heard = [];
  const failing = page.bridge.listen('navigate', () => {
    throw new Error('listener bug');
  });
  // The event object is made in the page's realm: compared by value.
  const stop = page.bridge.listen('navigate', (event) => heard.push(JSON.parse(JSON.stringify(event))));
  page.bridge.listen('oauth://completed', () => heard.push('wrong event'));
  const quiet = console.error;
  console.error = () => {};
  try {
    page.deliver({ kind: 'event', event: 'navigate', payload: { to: '/tools' } });
  } finally {
    console.error = quiet;
  }
  stop();
  failing();
  page.deliver({ kind: 'event', event: 'navigate', payload: { to: '/keys' } });
  assert.deepEqual(heard, [{ event: 'navigate', payload: { to: '/tools' } }]);
  assert.throws(() => page.bridge.listen('navigate', 'not a function'), { name: 'TypeError' });
});

test('the channel is captured: a page that replaces window.chrome later cannot redirect calls', () => {
  const page = loadPage();
  const stolen = [];
  page.window.chrome = { webview: { postMessage: (text) => stolen.push(text), addEventListener() {} } };
  page.bridge.invoke('get_overview');
  assert.deepEqual(stolen, []);
  assert.equal(page.posted.length, 1);
  assert.throws(() => {
    page.bridge.invoke = () => {};
  }, TypeError);
});

test('without the channel the script defines nothing', () => {
  const page = loadPage({ withChannel: false });
  assert.equal(page.bridge, undefined);
});

test('the page theme is reported to the window once per change', () => {
  const page = loadPage();
  assert.deepEqual(JSON.parse(JSON.stringify(page.observers[0].options.attributeFilter)), ['data-theme']);
  for (const theme of ['dark', 'dark', 'light', 'purple']) page.setTheme(theme);
  assert.deepEqual(page.posted, [
    { kind: 'theme', theme: 'dark' },
    { kind: 'theme', theme: 'light' },
  ]);
});

// One WebKit page load: the message handler answers each message with a promise the test settles.
function loadWebKitPage() {
  const calls = [];
  const handler = {
    postMessage(text) {
      assert.equal(typeof text, 'string');
      return new Promise((resolve, reject) => calls.push({ request: JSON.parse(text), resolve, reject }));
    },
  };
  const window = { webkit: { messageHandlers: { kelvor: handler } } };
  const context = vm.createContext({ window, console });
  vm.runInContext(webkitScript, context);
  return { window, bridge: window.kelvorBridge, calls, context };
}

test('WebKit: invoke posts the call and resolves with its reply text read as JSON', async () => {
  const page = loadWebKitPage();
  const call = page.bridge.invoke('list_api_keys', { page: 2 });
  const nothing = page.bridge.invoke('logout_local');
  assert.deepEqual(
    page.calls.map((c) => c.request),
    [
      { command: 'list_api_keys', args: { page: 2 } },
      { command: 'logout_local', args: {} },
    ],
  );
  page.calls[0].resolve('{"items":["k1"],"total":1}');
  page.calls[1].resolve('null');
  assert.deepEqual(JSON.parse(JSON.stringify(await call)), { items: ['k1'], total: 1 });
  assert.equal(await nothing, null);
});

test('WebKit: a failed command rejects with the bare message, whatever the engine rejects with', async () => {
  const page = loadWebKitPage();
  const calls = [page.bridge.invoke('install_tool'), page.bridge.invoke('install_tool'), page.bridge.invoke('x')];
  page.calls[0].reject(new Error('安装失败'));
  page.calls[1].reject('未找到命令：x');
  page.calls[2].reject({ message: 7 });
  assert.deepEqual(
    await Promise.all(calls.map(settled)),
    [{ error: '安装失败' }, { error: '未找到命令：x' }, { error: '[object Object]' }],
  );
});

test('WebKit: arguments that cannot be sent reject without posting anything', async () => {
  const page = loadWebKitPage();
  const cyclic = {};
  cyclic.self = cyclic;
  const outcome = await settled(page.bridge.invoke('a', cyclic));
  assert.equal(typeof outcome.error, 'string');
  assert.deepEqual(page.calls, []);
});

test('WebKit: events the shell delivers reach their listeners; the channel and the bridge are fixed', () => {
  const page = loadWebKitPage();
  const heard = [];
  const stop = page.bridge.listen('oauth://completed', (event) => heard.push(JSON.parse(JSON.stringify(event))));
  page.window.__kelvorDeliver('oauth://completed', { ok: true });
  page.window.__kelvorDeliver('navigate', { to: '/tools' });
  stop();
  page.window.__kelvorDeliver('oauth://completed', { ok: false });
  assert.deepEqual(heard, [{ event: 'oauth://completed', payload: { ok: true } }]);
  assert.deepEqual(Object.keys(page.window), ['webkit', 'kelvorBridge']);

  const stolen = [];
  page.window.webkit = { messageHandlers: { kelvor: { postMessage: (text) => stolen.push(text) } } };
  page.bridge.invoke('get_overview');
  assert.deepEqual(stolen, []);
  assert.equal(page.calls.length, 1);
  assert.throws(() => {
    page.bridge.invoke = () => {};
  }, TypeError);
});
