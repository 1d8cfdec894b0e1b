/*
 * Holds the page side of the bridge as one wide string of JavaScript and hands it out as a view.
 * In the script, invoke stores a promise's resolve and reject under a fresh id before posting the
 * request as JSON text; the reply with that id removes the entry and settles the promise, and a
 * reply with an unknown id is ignored. An event goes to a copy of its listener set, so a handler
 * can remove itself during the loop, and one that throws is logged while the rest still run. Theme
 * changes leave on the same channel, marked by a kind instead of an id.
 */
#include "shell/win32/bridge_script.hpp"

namespace kelvor::shell::win32 {

namespace {

// The channel is captured here, so page code that replaces window.chrome later cannot redirect
// calls. Replies are matched to calls by a number; events carry their payload as a value, never as
// script text.
constexpr std::wstring_view script = LR"JS((() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.kelvorBridge) return;
  const post = webview.postMessage.bind(webview);
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const message = (error) =>
    typeof error === 'string' ? error : error && typeof error.message === 'string' ? error.message : String(error);
  webview.addEventListener('message', (incoming) => {
    const data = incoming.data;
    if (!data || typeof data !== 'object') return;
    if (data.kind === 'reply') {
      const call = pending.get(data.id);
      if (!call) return;
      pending.delete(data.id);
      if (data.ok) call.resolve(data.value); else call.reject(String(data.error));
    } else if (data.kind === 'event') {
      const set = listeners.get(data.event);
      if (!set) return;
      for (const entry of [...set]) {
        try { entry.handler({ event: data.event, payload: data.payload }); } catch (error) { console.error(error); }
      }
    }
  });
  const bridge = Object.freeze({
    invoke(command, args) {
      const id = next++;
      let request;
      try {
        request = JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        return Promise.reject(message(error));
      }
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        post(request);
      });
    },
    listen(event, handler) {
      const name = String(event);
      if (typeof handler !== 'function') throw new TypeError('listen: handler must be a function');
      let set = listeners.get(name);
      if (!set) { set = new Set(); listeners.set(name, set); }
      const entry = { handler };
      set.add(entry);
      return () => { set.delete(entry); };
    },
  });
  Object.defineProperty(window, 'kelvorBridge', { value: bridge, enumerable: true });
  // The window paints the page's background colour before the page can, at this and the next start:
  // it hears the theme the interface puts on the root element.
  let shownTheme = null;
  const reportTheme = () => {
    const root = document.documentElement;
    const theme = root ? root.getAttribute('data-theme') : null;
    if ((theme === 'dark' || theme === 'light') && theme !== shownTheme) {
      shownTheme = theme;
      post(JSON.stringify({ kind: 'theme', theme }));
    }
  };
  if (typeof MutationObserver === 'function') {
    new MutationObserver(reportTheme).observe(document, { attributes: true, attributeFilter: ['data-theme'], subtree: true });
  }
})();
)JS";

} // namespace

// The view covers a string literal, so it stays valid for the whole run and a terminating null
// follows its last character. Running the script twice in one window is harmless, since it returns
// early once kelvorBridge exists. A first call invoke('x') without arguments posts
// {"id":1,"command":"x","args":{}}.
std::wstring_view bridge_script() {
    return script;
}

} // namespace kelvor::shell::win32
