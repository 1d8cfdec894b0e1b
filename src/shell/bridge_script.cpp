#include "shell/bridge_script.hpp"

#include <string_view>

namespace kelvor::shell {

namespace {

// What every engine shares: the listeners and their delivery, the error text the page is handed, and
// the frozen bridge object. Between its parts the channel's own code defines `encode` (the request's
// text, made inside the call's guard, so arguments that cannot be sent reject the call) and `post`
// (sends it and answers a promise of the reply's value), and hands incoming events to `deliver`.
constexpr std::string_view shared_start = R"JS((() => {
  const listeners = new Map();
  const message = (error) =>
    typeof error === 'string' ? error : error && typeof error.message === 'string' ? error.message : String(error);
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      try { entry.handler({ event, payload }); } catch (error) { console.error(error); }
    }
  };
)JS";

constexpr std::string_view shared_bridge = R"JS(  const bridge = Object.freeze({
    invoke(command, args) {
      let request;
      try {
        request = encode(String(command), args === undefined ? {} : args);
      } catch (error) {
        return Promise.reject(message(error));
      }
      return post(request);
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
)JS";

constexpr std::string_view shared_end = R"JS(})();
)JS";

// The handler object is captured here, so later changes to window.webkit by page code cannot redirect
// calls. WebKit rejects a reply error with an Error object; the page is handed the bare message.
constexpr std::string_view webkit_channel = R"JS(  const channel = window.webkit.messageHandlers.kelvor;
  const encode = (command, args) => JSON.stringify({ command, args });
  const post = (request) =>
    channel.postMessage(request).then(
      (reply) => JSON.parse(reply),
      (error) => { throw message(error); });
)JS";

// The shell hands each event to this function, its payload as a call parameter, never as script text.
constexpr std::string_view webkit_finish = R"JS(  Object.defineProperty(window, '__kelvorDeliver', { value: deliver });
)JS";

// The channel is captured here, so page code that replaces window.chrome later cannot redirect
// calls. Replies are matched to calls by a number; events carry their payload as a value, never as
// script text.
constexpr std::string_view webview2_channel = R"JS(  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.kelvorBridge) return;
  const send = webview.postMessage.bind(webview);
  const pending = new Map();
  let next = 1;
  webview.addEventListener('message', (incoming) => {
    const data = incoming.data;
    if (!data || typeof data !== 'object') return;
    if (data.kind === 'reply') {
      const call = pending.get(data.id);
      if (!call) return;
      pending.delete(data.id);
      if (data.ok) call.resolve(data.value); else call.reject(String(data.error));
    } else if (data.kind === 'event') {
      deliver(data.event, data.payload);
    }
  });
  const encode = (command, args) => {
    const id = next++;
    return { id, text: JSON.stringify({ id, command, args }) };
  };
  const post = (request) =>
    new Promise((resolve, reject) => {
      pending.set(request.id, { resolve, reject });
      send(request.text);
    });
)JS";

// The window paints the page's background colour before the page can, at this and the next start: it
// hears the theme the interface puts on the root element.
constexpr std::string_view webview2_finish = R"JS(  let shownTheme = null;
  const reportTheme = () => {
    const root = document.documentElement;
    const theme = root ? root.getAttribute('data-theme') : null;
    if ((theme === 'dark' || theme === 'light') && theme !== shownTheme) {
      shownTheme = theme;
      send(JSON.stringify({ kind: 'theme', theme }));
    }
  };
  if (typeof MutationObserver === 'function') {
    new MutationObserver(reportTheme).observe(document, { attributes: true, attributeFilter: ['data-theme'], subtree: true });
  }
)JS";

} // namespace

std::string bridge_script(BridgeChannel channel) {
    const bool webkit = channel == BridgeChannel::webkit;
    std::string script(shared_start);
    script += webkit ? webkit_channel : webview2_channel;
    script += shared_bridge;
    script += webkit ? webkit_finish : webview2_finish;
    script += shared_end;
    return script;
}

} // namespace kelvor::shell
