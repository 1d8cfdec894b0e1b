#include "shell/win32/bridge.hpp"

#include "commands/dispatch.hpp"
#include "core/task_runtime.hpp"
#include "platform/windows/wide.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/bridge_script.hpp"
#include "shell/win32/test_hooks.hpp"

namespace kelvor::shell::win32 {

void Bridge::attach(const ComPtr<ICoreWebView2>& view, std::function<void(HRESULT)> installed) {
    m_view = view;
    const std::wstring script = platform::widen(bridge_script(BridgeChannel::webview2));
    auto installed_handler = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [installed = std::move(installed)](HRESULT result, LPCWSTR) {
            installed(result);
            return S_OK;
        });
    m_view->AddScriptToExecuteOnDocumentCreated(script.c_str(), installed_handler.get());
}

void Bridge::on_message(const std::string& text) {
    // Nothing may leave this handler by exception: it returns into WebView2.
    Result<BridgeRequest> request = fail(invalid_request_message);
    try {
        if (m_window_notice(text)) {
            return;
        }
        request = parse_bridge_request(text, true);
    } catch (...) {
        request = fail(describe_exception(std::current_exception()));
    }
    if (!request) {
        if (const Json id = bridge_request_id(text); !id.is_null()) {
            post_to_page(bridge_reply_message(id, std::unexpected(request.error())));
        }
        return;
    }
    if (m_services == nullptr) {
        post_to_page(bridge_reply_message(request->id, fail(not_ready_message)));
        return;
    }
    // Synchronous commands answer before dispatch returns, asynchronous ones from a worker thread;
    // either way the answer reaches the page from the UI thread, after the current message, and only
    // if the page that asked is still the one shown.
    dispatch(*m_services, request->command, std::move(request->args),
             [this, id = request->id, generation = m_generation](Result<Json> result) {
                 m_ui.post([this, generation, message = bridge_reply_message(id, result)] {
                     if (generation != m_generation) {
                         test_hooks::trace("reply to an earlier page dropped");
                         return;
                     }
                     post_to_page(message);
                 });
             });
}

void Bridge::post_to_page(const std::string& json) {
    if (m_view) {
        m_view->PostWebMessageAsJson(platform::widen(json).c_str());
    }
}

void Bridge::emit(std::string_view event, const Json& payload) {
    m_ui.post([this, message = bridge_event_message(event, payload)] { post_to_page(message); });
}

} // namespace kelvor::shell::win32
