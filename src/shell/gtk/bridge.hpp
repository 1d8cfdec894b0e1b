#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "commands/event_sink.hpp"
#include "commands/services.hpp"
#include "core/json.hpp"

namespace kelvor::shell::gtk {

// The page's only way to the back end. A script injected at document start defines
// `window.kelvorBridge` (shell/bridge_script.hpp):
//   invoke(command, args) -> Promise that resolves with the command's JSON result and rejects with its
//                            message (a string);
//   listen(event, handler) -> a function that removes the handler.
// Calls travel over WebKit's script-message-with-reply channel; results and events are handed to the
// page on the main thread, and event payloads are passed as call parameters, never pasted into script
// text.
class Bridge final : public EventSink {
public:
    Bridge() = default;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Installs the script and the message handler; commands are served from `services` once set.
    void attach(WebKitUserContentManager* content, WebKitWebView* view);
    void set_services(Services* services) { m_services = services; }

    // Forgets the view (it is being destroyed): later events are dropped.
    void detach_view() { m_view = nullptr; }

    // From any thread.
    void emit(std::string_view event, const Json& payload) override;

private:
    static gboolean on_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    void deliver(const std::string& event, const std::string& payload_json);

    Services* m_services = nullptr;
    WebKitWebView* m_view = nullptr;
};

} // namespace kelvor::shell::gtk
