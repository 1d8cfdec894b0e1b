#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "commands/event_sink.hpp"
#include "commands/services.hpp"
#include "core/json.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/main_thread.hpp"
#include "shell/win32/webview2.hpp"

namespace kelvor::shell::win32 {

// The page's only way to the back end. A script run before any script of each document defines
// `window.kelvorBridge` (shell/bridge_script.hpp):
//   invoke(command, args) -> Promise that resolves with the command's JSON result and rejects with its
//                            message (a string);
//   listen(event, handler) -> a function that removes the handler.
// Calls and their replies travel as plain messages over WebView2's channel, matched by an id; results
// and events are handed to the page on the UI thread, event payloads as values, never as script text.
class Bridge final : public EventSink {
public:
    // `window_notice` takes the messages that are the window's own rather than calls (the page's
    // theme), answering true for those.
    Bridge(MainThreadQueue& ui, std::function<bool(const std::string&)> window_notice)
        : m_ui(ui), m_window_notice(std::move(window_notice)) {}
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Adds the script to every document of `view`; `installed` hears the engine's answer (the page is
    // loaded only once the script is in place). Commands are served from `services` once set.
    void attach(const ComPtr<ICoreWebView2>& view, std::function<void(HRESULT)> installed);
    void set_services(Services* services) { m_services = services; }

    // A new document: replies to calls of the one before must not reach it.
    void page_changed() { ++m_generation; }

    // Forgets the view (it is closed or being made again): later replies and events are dropped.
    void detach_view() { m_view.reset(); }

    // One message of the app's own page (the shell has checked where it came from).
    void on_message(const std::string& text);

    // From any thread.
    void emit(std::string_view event, const Json& payload) override;

private:
    void post_to_page(const std::string& json);

    MainThreadQueue& m_ui;
    std::function<bool(const std::string&)> m_window_notice;
    Services* m_services = nullptr;
    ComPtr<ICoreWebView2> m_view;
    // Bumped on every navigation of the page. Call ids restart with each page load, so a reply is
    // delivered only to the page generation that made the call.
    unsigned m_generation = 0;
};

} // namespace kelvor::shell::win32
