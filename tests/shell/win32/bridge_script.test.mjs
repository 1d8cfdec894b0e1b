// The bridge script the Windows app injects into every page, run as shipped (taken from the C++ source
// that embeds it) against a stand-in for WebView2's `window.chrome.webview` channel.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(process.env.KELVOR_BRIDGE_SCRIPT_SOURCE, 'utf8');
const script = source.slice(source.indexOf('LR"JS(') + 'LR"JS('.length, source.indexOf(')JS"'));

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
