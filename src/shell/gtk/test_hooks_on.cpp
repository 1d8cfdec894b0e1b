#include "shell/gtk/test_hooks.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "core/task_runtime.hpp"
#include "kelvor/build_config.hpp"

namespace kelvor::shell::gtk::test_hooks {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
    return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, build::product_name);
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

// Traces "<name> <microseconds>" when the window paints next; `name` is a string literal.
void on_after_paint(GdkFrameClock* clock, gpointer name) {
    trace(std::string(static_cast<const char*>(name)) + " " + std::to_string(g_get_monotonic_time()));
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), name);
}

void trace_next_paint(GtkWidget* window, const char* name) {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window); clock != nullptr) {
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), const_cast<char*>(name));
        gtk_widget_queue_draw(window);
    }
}

// The first frame is the first paint after the page finished loading, as for the bare window. The
// interface renders its first screen later: its first bridge call comes from an effect, and React
// runs effects after it committed that screen, so the first paint after both is the first screen.
struct StartPaints {
    GtkWidget* window = nullptr;
    bool loaded = false;
    bool called = false;
};

StartPaints& start_paints() {
    static StartPaints state;
    return state;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), window);
    StartPaints& state = start_paints();
    state.loaded = true;
    trace_next_paint(state.window, "first-frame");
    if (state.called) {
        trace_next_paint(state.window, "first-screen");
    }
}

void on_paint_after_reply(GdkFrameClock* clock, gpointer command) {
    auto* name = static_cast<std::string*>(command);
    trace("painted " + *name + " " + std::to_string(g_get_monotonic_time()));
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_paint_after_reply), command);
    delete name;
}

bool tracing() {
    const char* path = std::getenv("KELVOR_TEST_TRACE");
    return path != nullptr && *path != '\0';
}

} // namespace

void trace_reply(WebKitWebView* view, std::string_view command) {
    // Only the start-up benchmark asks for replies; other tests read the trace line by line.
    if (!tracing() || std::getenv("KELVOR_TEST_TRACE_REPLIES") == nullptr) {
        return;
    }
    trace("reply " + std::string(command) + " " + std::to_string(g_get_monotonic_time()));
    if (view == nullptr) {
        return;
    }
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view)); clock != nullptr) {
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_paint_after_reply), new std::string(command));
        gtk_widget_queue_draw(GTK_WIDGET(view));
    }
}

void trace_first_frame(GtkWidget* window, WebKitWebView* view) {
    if (tracing()) {
        start_paints().window = window;
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    }
}

void note_bridge_call() {
    StartPaints& state = start_paints();
    if (state.window == nullptr || state.called) {
        return;
    }
    state.called = true;
    if (state.loaded) {
        trace_next_paint(state.window, "first-screen");
    }
}

bool automation_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") {
            return true;
        }
    }
    return false;
}

bool automation_as_user(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation-as-user") {
            return true;
        }
    }
    return false;
}

void enable_automation(WebKitWebContext* context, WebKitWebView* view) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

bool handle_bridge_command(Services& services, EventSink& events, const std::string& command, const Json& args,
                           const Reply& reply) {
    if (command != "__test_emit") {
        return false;
    }
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
        reply(fail("__test_emit: event must be a string"));
        return true;
    }
    // Emitting from a worker exercises the same hand-over to the main thread as real events.
    services.runtime.spawn([&events, args, reply] {
        events.emit(args["event"].get<std::string>(), args.contains("payload") ? args["payload"] : Json());
        reply(Json());
    });
    return true;
}

void trace(std::string_view line) {
    const char* path = std::getenv("KELVOR_TEST_TRACE");
    if (path == nullptr || *path == '\0') {
        return;
    }
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

std::optional<bool> quit_answer(const std::string& notice) {
    const char* file = std::getenv("KELVOR_TEST_QUIT_ANSWER");
    if (file == nullptr || *file == '\0') {
        return std::nullopt;
    }
    trace("quit-question " + notice);
    std::string answer;
    std::ifstream(file) >> answer;
    return answer == "yes";
}

void start_work(Services& services) {
    const char* tool = std::getenv("KELVOR_TEST_INSTALL_AT_START");
    if (tool == nullptr || *tool == '\0') {
        return;
    }
    dispatch(services, "install_tool", Json{{"toolId", tool}}, [](Result<Json> answer) {
        trace(std::string("install answered ") + (answer ? "ok" : answer.error().message));
    });
}

} // namespace kelvor::shell::gtk::test_hooks
