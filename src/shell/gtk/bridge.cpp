#include "shell/gtk/bridge.hpp"

#include <memory>

#include "commands/dispatch.hpp"
#include "core/task_runtime.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/test_hooks.hpp"

namespace kelvor::shell::gtk {

namespace {

constexpr const char* handler_name = "kelvor";

// One request in flight: the reply channel and the JavaScript context its message came in, in which
// the answer value is made.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    // The last holder may be a worker thread; WebKit objects are only released on the main thread.
    ~PendingReply() {
        run_on_main_thread([reply = reply, context = context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
};

// The answer goes back as JSON text that the page parses, so every JSON value, null included, keeps
// its exact form.
void answer(const PendingReply& pending, const Result<Json>& result) {
    if (result) {
        // A result too large for memory to write out is answered with that failure instead.
        std::string text;
        try {
            text = result->dump(-1, ' ', false, Json::error_handler_t::replace);
        } catch (...) {
            webkit_script_message_reply_return_error_message(pending.reply,
                                                             describe_exception(std::current_exception()).c_str());
            return;
        }
        JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
        webkit_script_message_reply_return_value(pending.reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(pending.reply, result.error().message.c_str());
    }
}

} // namespace

void Bridge::attach(WebKitUserContentManager* content, WebKitWebView* view) {
    m_view = view;
    // Run before any script of the page, which therefore always finds the bridge.
    const std::string source = bridge_script(BridgeChannel::webkit);
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(content, "script-message-with-reply-received::kelvor", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self_pointer) {
    auto* self = static_cast<Bridge*>(self_pointer);
    test_hooks::note_bridge_call();
    Result<BridgeRequest> request = fail(invalid_request_message);
    if (jsc_value_is_string(message)) {
        char* text = jsc_value_to_string(message);
        // Nothing may leave this handler by exception: it returns into WebKit's C code.
        try {
            request = parse_bridge_request(text, false);
        } catch (...) {
            request = fail(describe_exception(std::current_exception()));
        }
        g_free(text);
    }
    if (!request) {
        webkit_script_message_reply_return_error_message(reply, request.error().message.c_str());
        return TRUE;
    }
    if (self->m_services == nullptr) {
        webkit_script_message_reply_return_error_message(reply, not_ready_message);
        return TRUE;
    }
    const std::string command = std::move(request->command);
    Json args = std::move(request->args);

    // The reply object outlives this handler: asynchronous commands answer later, from a worker, and
    // the answer is carried back to this thread before it touches WebKit.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    Reply on_answer = [pending, self, command](Result<Json> result) {
        run_on_main_thread([pending, self, command, result = std::move(result)] {
            answer(*pending, result);
            test_hooks::trace_reply(self->m_view, command);
        });
    };
    if (test_hooks::handle_bridge_command(*self->m_services, *self, command, args, on_answer)) {
        return TRUE;
    }
    dispatch(*self->m_services, command, std::move(args), std::move(on_answer));
    return TRUE;
}

void Bridge::emit(std::string_view event, const Json& payload) {
    std::string payload_json = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    run_on_main_thread(
        [this, event = std::string(event), payload_json = std::move(payload_json)] { deliver(event, payload_json); });
}

void Bridge::deliver(const std::string& event, const std::string& payload_json) {
    if (m_view == nullptr) {
        return;
    }
    GVariantDict parameters;
    g_variant_dict_init(&parameters, nullptr);
    g_variant_dict_insert(&parameters, "event", "s", event.c_str());
    g_variant_dict_insert(&parameters, "payload", "s", payload_json.c_str());
    webkit_web_view_call_async_javascript_function(
        m_view, "if (window.__kelvorDeliver) window.__kelvorDeliver(event, JSON.parse(payload));", -1,
        g_variant_dict_end(&parameters), nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace kelvor::shell::gtk
