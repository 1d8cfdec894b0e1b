#include "shell/gtk/test_hooks.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "core/task_runtime.hpp"
#include "kelvor/build_config.hpp"

namespace kelvor::shell::gtk::test_hooks {

namespace {

// The driver asks for a new view, but gets the app's existing one, carried here as the signal's
// user data.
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

// The first frame is the first paint after the page finished loading, as for the bare window. The
// first screen is the first paint that shows the interface's first screen. The production page holds
// that screen in its markup (the build renders it), so the first frame already shows it; a page whose
// root is empty at that point renders it with its script, whose first bridge call comes from an effect
// that React runs after it committed that screen, so there it is the first paint after both.
struct StartPaints {
    GtkWidget* window = nullptr;
    bool loaded = false;
    bool called = false;
    bool screen_in_markup = false;
    gint64 first_frame = 0;
    bool screen_traced = false;
};

StartPaints& start_paints() {
    static StartPaints state;
    return state;
}

bool tracing_loads() {
    return std::getenv("KELVOR_TEST_TRACE_LOADS") != nullptr;
}

void trace_first_screen(gint64 at) {
    StartPaints& state = start_paints();
    if (!state.screen_traced) {
        state.screen_traced = true;
        trace("first-screen " + std::to_string(at));
    }
}

void on_first_frame(GdkFrameClock* clock, gpointer) {
    StartPaints& state = start_paints();
    state.first_frame = g_get_monotonic_time();
    trace("first-frame " + std::to_string(state.first_frame));
    if (state.screen_in_markup) {
        trace_first_screen(state.first_frame);
    }
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_first_frame), nullptr);
}

void on_screen_paint(GdkFrameClock* clock, gpointer) {
    trace_first_screen(g_get_monotonic_time());
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_screen_paint), nullptr);
}

void trace_screen_at_next_paint() {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(start_paints().window); clock != nullptr) {
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_screen_paint), nullptr);
        gtk_widget_queue_draw(start_paints().window);
    }
}

// The answer to "did the page's markup hold a screen when it finished loading?"; the question waits
// behind whatever the web process is doing, so the answer may come after the first frame.
void on_markup_answer(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value == nullptr) {
        return;
    }
    const bool in_markup = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    g_object_unref(value);
    StartPaints& state = start_paints();
    if (!in_markup) {
        return;
    }
    state.screen_in_markup = true;
    if (state.first_frame != 0) {
        trace_first_screen(state.first_frame);
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), window);
    if (tracing_loads()) {
        trace("load-finished " + std::to_string(g_get_monotonic_time()));
    }
    StartPaints& state = start_paints();
    state.loaded = true;
    constexpr std::string_view question = "document.getElementById('root')?.firstElementChild != null";
    webkit_web_view_evaluate_javascript(view, question.data(), static_cast<gssize>(question.size()), nullptr, nullptr,
                                        nullptr, on_markup_answer, nullptr);
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(state.window); clock != nullptr) {
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_first_frame), nullptr);
        gtk_widget_queue_draw(state.window);
    }
    if (state.called) {
        trace_screen_at_next_paint();
    }
}

void on_paint_after_reply(GdkFrameClock* clock, gpointer command) {
    auto* name = static_cast<std::string*>(command);
    trace("painted " + *name + " " + std::to_string(g_get_monotonic_time()));
    // Each reply has its own string, so matching on that pointer removes just this handler: two
    // replies before one paint give two "painted" lines. Disconnect before the delete, so that no
    // handler is left holding a freed name.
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
        // The name is copied to the heap because the paint comes after this call returns, when the
        // text behind `command` may be gone; on_paint_after_reply deletes it.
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

void trace_served(std::string_view path, std::size_t bytes) {
    if (tracing() && tracing_loads()) {
        trace("served " + std::string(path) + " " + std::to_string(bytes) + " " +
              std::to_string(g_get_monotonic_time()));
    }
}

void note_bridge_call() {
    StartPaints& state = start_paints();
    if (state.window == nullptr || state.called) {
        return;
    }
    state.called = true;
    if (state.loaded) {
        trace_screen_at_next_paint();
    }
}

bool automation_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // Compares the whole argument, so "--automation-as-user" by itself does not count as
        // "--automation".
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
    // Checked before the worker starts, since reading a non-string event there would throw. The
    // result is still true: the command was recognised and has been answered.
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
        reply(fail("__test_emit: event must be a string"));
        return true;
    }
    // Emitting from a worker exercises the same hand-over to the main thread as real events.
    services.runtime.spawn([&events, args, reply] {
        // A missing payload is emitted as JSON null. The reply follows the emit call, and `events`
        // is held by reference, so it must outlive the task.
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
    // Lines can come from several threads; the lock keeps them whole. The file is reopened for
    // each line and closed on return, so a test can read the line at once.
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
