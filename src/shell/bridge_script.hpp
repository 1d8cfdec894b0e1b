#pragma once

#include <string>

namespace kelvor::shell {

// The page's message channel to the shell, which each engine provides in its own way.
enum class BridgeChannel {
    // WebKitGTK: window.webkit.messageHandlers.kelvor, whose postMessage answers each message with a
    // promise of the reply; the shell calls window.__kelvorDeliver for events.
    webkit,
    // WebView2: window.chrome.webview, plain messages both ways; replies are matched to calls by an
    // id, and the page also reports the theme it shows.
    webview2,
};

// The script both shells run before any script of the page. It defines `window.kelvorBridge` with
// the same shape on every engine:
//   invoke(command, args) -> Promise resolving with the command's JSON result, rejecting with its
//                            message (a string);
//   listen(event, handler) -> a function that removes the handler.
// Only the post function and the way replies and events come back differ by channel.
std::string bridge_script(BridgeChannel channel);

} // namespace kelvor::shell
