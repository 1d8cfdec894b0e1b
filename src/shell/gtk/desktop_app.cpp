#include "shell/gtk/desktop_app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands/app_context.hpp"
#include "kelvor/build_config.hpp"
#include "platform/folders.hpp"
#include "platform/linux/xdg_folders.hpp"
#include "platform/proxy.hpp"
#include "session/early_restore.hpp"
#include "shell/bundle.hpp"
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/deep_links.hpp"
#include "shell/gtk/folder_picker.hpp"
#include "shell/gtk/test_hooks.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/launch_arguments.hpp"
#include "tools/environment.hpp"
#include "tools/installers.hpp"

namespace kelvor::shell::gtk {

namespace {

constexpr int window_width = 1180;
constexpr int window_height = 760;
constexpr int window_min_width = 920;
constexpr int window_min_height = 640;

constexpr const char* quit_question_detail =
    "选择“完成后退出”，窗口会先关闭，程序等安装或卸载结束后再退出；选择“继续使用”返回程序。";

// The state of the one running program. It lives until the process ends.
struct DesktopApp {
    Bridge bridge;
    Services* services = nullptr;
    GtkApplication* application = nullptr;
    GtkWindow* window = nullptr; // the window "main", while it exists
    WebKitWebView* view = nullptr;
    Tray tray;
    bool automation = false;
    bool automation_as_user = false; // driven, but with the user's single-instance guard and storage
    bool started = false;
    // The user chose to quit once the running install or removal has ended.
    bool quitting_after_operation = false;
    int exit_status = 0; // set when the app ends on a failure after its start
};

GList* window_icons() {
    GList* icons = nullptr;
    for (const auto& file : application_icons()) {
        if (!file.path.ends_with(".png")) {
            continue;
        }
        GInputStream* stream =
            g_memory_input_stream_new_from_data(file.bytes.data(), static_cast<gssize>(file.bytes.size()), nullptr);
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr); icon != nullptr) {
            icons = g_list_append(icons, icon);
        }
        g_object_unref(stream);
    }
    return icons;
}

// Tray "显示主窗口" and the icon's activation: bring the window back whatever its state.
void show_main_window(DesktopApp& app) {
    if (app.window == nullptr) {
        return;
    }
    gtk_window_deiconify(app.window);
    gtk_widget_show(GTK_WIDGET(app.window));
    gtk_window_present(app.window);
}

// A second start: show and focus, but leave a minimized window minimized.
void show_and_focus_main_window(DesktopApp& app) {
    if (app.window == nullptr) {
        return;
    }
    gtk_widget_show(GTK_WIDGET(app.window));
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(app.window)); surface != nullptr) {
        gdk_window_focus(surface, GDK_CURRENT_TIME);
    }
    test_hooks::trace("focus main");
}

// Destroying the window ends the program (there is no hide-to-tray); the destroy handler quits.
void quit(DesktopApp& app) {
    if (app.window != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(app.window));
    } else {
        g_application_quit(G_APPLICATION(app.application));
    }
}

// Asks whether to quit while `notice` (an install or removal) runs; true when the user chose to quit
// once it has ended. A modal GTK dialog: the main loop keeps serving the window meanwhile.
bool ask_quit_question(DesktopApp& app, const std::string& notice) {
    if (const auto answer = test_hooks::quit_answer(notice)) {
        return *answer;
    }
    GtkWidget* dialog = gtk_message_dialog_new(app.window, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                               "%s", notice.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", quit_question_detail);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "继续使用", GTK_RESPONSE_CANCEL, "完成后退出", GTK_RESPONSE_ACCEPT,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(dialog), build::product_name);
    const bool quit_later = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(dialog);
    return quit_later;
}

gboolean quit_when_operations_ended(gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    if (tools::running_operation_notice()) {
        return G_SOURCE_CONTINUE;
    }
    test_hooks::trace("quit after operation");
    quit(app);
    return G_SOURCE_REMOVE;
}

// The user closes the window or chooses the tray's quit item. While npm or winget installs or removes
// a tool, ending it halfway can leave npm's global folder half-written: the user is asked first, and
// one who still wants to quit gets the window and the tray icon out of the way at once while the
// program stays until the operation has ended. Returns true when the quit went ahead now.
bool request_quit(DesktopApp& app) {
    if (app.quitting_after_operation) {
        return false;
    }
    const auto notice = tools::running_operation_notice();
    if (!notice) {
        quit(app);
        return true;
    }
    if (!ask_quit_question(app, *notice)) {
        test_hooks::trace("quit declined");
        return false;
    }
    app.quitting_after_operation = true;
    if (app.window != nullptr) {
        gtk_widget_hide(GTK_WIDGET(app.window));
    }
    app.tray.remove();
    g_timeout_add(200, quit_when_operations_ended, &app);
    return false;
}

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // Handled here: the window is destroyed by quit, or stays.
    request_quit(*static_cast<DesktopApp*>(data));
    return TRUE;
}

// SIGTERM (the session ending, a package manager or a script stopping the app) and SIGINT (Ctrl+C in
// the terminal it was started from) end the app as the tray's quit item does: window closed, tray
// icon removed, exit status 0.
gboolean on_termination_signal(gpointer data) {
    quit(*static_cast<DesktopApp*>(data));
    return G_SOURCE_CONTINUE;
}

// Only the first instance runs the app; a second start hands its arguments over and ends at once.
void on_startup(GApplication*, gpointer data) {
    g_unix_signal_add(SIGTERM, on_termination_signal, data);
    g_unix_signal_add(SIGINT, on_termination_signal, data);
}

bool open_externally(const char* uri) {
    static constexpr std::string_view allowed[] = {"http", "https", "mailto", "tel"};
    char* scheme = g_uri_parse_scheme(uri);
    if (scheme == nullptr) {
        return false;
    }
    bool opened = false;
    for (auto candidate : allowed) {
        if (candidate == scheme) {
            opened = g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
            break;
        }
    }
    g_free(scheme);
    return opened;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
        const guint modifiers = webkit_navigation_action_get_modifiers(action);
        if ((modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) == 0 ||
            !webkit_navigation_action_is_user_gesture(action)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    // Links meant for a new window, and Ctrl or Shift clicks, go to the system's handler; nothing
    // ever leaves the app's origin inside the window.
    const bool wants_outside =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    if (wants_outside && webkit_navigation_action_is_user_gesture(action) && !is_app_uri(uri)) {
        open_externally(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
    if (webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
    }
    webkit_script_dialog_close(script_dialog);
    webkit_script_dialog_unref(script_dialog);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// alert() and confirm() use the desktop's own message dialog over the window. Under automation WebKit
// keeps them so that WebDriver can see and answer them.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script_dialog, gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    const auto type = webkit_script_dialog_get_dialog_type(script_dialog);
    if (app.automation || (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)) {
        return FALSE;
    }
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWidget* dialog =
        gtk_message_dialog_new(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                               type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                               webkit_script_dialog_get_message(script_dialog));
    gtk_window_set_title(GTK_WINDOW(dialog), build::product_name);
    g_signal_connect(dialog, "response", G_CALLBACK(on_confirm_response), webkit_script_dialog_ref(script_dialog));
    gtk_widget_show(dialog);
    return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    // The page's process died (crash or memory limit): start the interface again rather than leave
    // an empty window.
    webkit_web_view_load_uri(view, app_start_uri);
}

// What the window does not need for its first frame comes after it, once the main loop is idle: the
// window's icons, the tray icon, and the login shell's PATH (where a desktop start finds npm and the
// tools). Done earlier, they hold up the main thread that serves the page's files, and the shell and
// npm compete with WebKit's own start for the processor. A tool command that comes first starts the
// PATH work itself at once, and a launch never waits for it on the main thread.
gboolean finish_start_when_idle(gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    if (app.window != nullptr) {
        if (GList* icons = window_icons(); icons != nullptr) {
            gtk_window_set_icon_list(app.window, icons);
            gtk_window_set_default_icon_list(icons);
            g_list_free_full(icons, g_object_unref);
        }
        if (auto tray = app.tray.create([&app] { show_main_window(app); }, [&app] { request_quit(app); }); !tray) {
            std::cerr << "error while building the KELVOR application: " << tray.error().message << '\n';
            app.exit_status = 1;
            quit(app);
            return G_SOURCE_REMOVE;
        }
    }
    tools::prepare_tool_environment(tools::Urgency::ahead_of_need);
    return G_SOURCE_REMOVE;
}

void on_first_paint(GdkFrameClock* clock, gpointer data) {
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_first_paint), data);
    g_idle_add_full(G_PRIORITY_LOW, finish_start_when_idle, data, nullptr);
}

void on_interface_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_interface_loaded), data);
    auto& app = *static_cast<DesktopApp*>(data);
    GdkFrameClock* clock = app.window != nullptr ? gtk_widget_get_frame_clock(GTK_WIDGET(app.window)) : nullptr;
    if (clock != nullptr) {
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_first_paint), data);
        gtk_widget_queue_draw(GTK_WIDGET(app.window));
    } else {
        g_idle_add_full(G_PRIORITY_LOW, finish_start_when_idle, data, nullptr);
    }
}

void on_view_close(WebKitWebView*, gpointer data) {
    quit(*static_cast<DesktopApp*>(data));
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    app.bridge.detach_view();
    app.window = nullptr;
    app.view = nullptr;
    g_application_quit(G_APPLICATION(app.application));
}

WebKitWebContext* create_web_context(bool ephemeral) {
    WebKitWebsiteDataManager* data = nullptr;
    if (ephemeral) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        // Our own folder rules rather than GLib's, which take a relative HOME or XDG_*_HOME as it is.
        const auto data_dir = platform::user_data_dir();
        const auto cache_dir = platform::user_cache_dir();
        const std::string data_text = data_dir ? (*data_dir / "kelvor-toolbox").string() : std::string();
        const std::string cache_text = cache_dir ? (*cache_dir / "kelvor-toolbox").string() : std::string();
        data =
            webkit_website_data_manager_new("base-data-directory", data_dir ? data_text.c_str() : nullptr,
                                            "base-cache-directory", cache_dir ? cache_text.c_str() : nullptr, nullptr);
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // One local document and nothing else: no memory cache of resources, nor of pages to go back to.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(context);
    return context;
}

void create_main_window(DesktopApp& app) {
    WebKitWebContext* context = create_web_context(app.automation && !app.automation_as_user);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, build::development_build);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Features the interface never uses stay off, and so does the memory they would hold.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_media_capabilities(settings, FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              app.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    app.bridge.attach(webkit_web_view_get_user_content_manager(view), view);
    if (app.automation) {
        test_hooks::enable_automation(context, view);
    }
    g_object_unref(context);

    GtkWidget* window = gtk_application_window_new(app.application);
    gtk_window_set_role(GTK_WINDOW(window), "main");
    gtk_window_set_title(GTK_WINDOW(window), build::product_name);
    gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
    GdkGeometry minimum{};
    minimum.min_width = window_min_width;
    minimum.min_height = window_min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &app);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &app);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &app);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &app);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), &app);

    g_signal_connect(view, "load-changed", G_CALLBACK(on_interface_loaded), &app);
    test_hooks::trace_first_frame(window, view);
    app.window = GTK_WINDOW(window);
    app.view = view;
    webkit_web_view_load_uri(view, app_start_uri);
    gtk_widget_show_all(window);
}

std::vector<std::string> command_line_arguments(GApplicationCommandLine* command_line) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments(argv, argv + argc);
    g_strfreev(argv);
    return arguments;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    const auto arguments = command_line_arguments(command_line);
    if (!app.started) {
        app.started = true;
        // The page's first question is the stored session; its answer is on the way while the window
        // and the page are built.
        session::start_restore_at_launch(*app.services);
        create_main_window(app);
        // The launch URL is routed before user input; the tray follows the first frame.
        route_deep_links(*app.services, deep_link_urls(arguments));
        test_hooks::trace("ready");
        test_hooks::start_work(*app.services);
        return 0;
    }
    // Another start handed over its command line: it ends with status 0 once this returns.
    test_hooks::trace("second start");
    route_deep_links(*app.services, deep_link_urls(arguments));
    show_and_focus_main_window(app);
    return 0;
}

// WebKit's DMA-BUF renderer needs a GPU render node; without one (virtual machines, Xvfb) it leaves the
// window blank instead of falling back. Choose the shared-memory path up front in that case, unless
// the user decided either way. Runs before any other thread exists, as setenv requires.
void choose_renderer() {
    if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) {
        return;
    }
    bool has_render_node = false;
    if (GDir* devices = g_dir_open("/dev/dri", 0, nullptr); devices != nullptr) {
        while (const char* name = g_dir_read_name(devices)) {
            has_render_node = has_render_node || g_str_has_prefix(name, "renderD");
        }
        g_dir_close(devices);
    }
    if (!has_render_node) {
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    }
}

// The interface is one small page, and JavaScriptCore's interpreter runs it without a delay anyone
// sees; without the JIT compilers the processes hold about 8 MiB less (docs/performance.md). The web
// process inherits the setting; a JSC_useJIT the user set wins. Runs before any other thread exists.
void choose_script_engine() {
    g_setenv("JSC_useJIT", "false", FALSE);
}

} // namespace

int run_desktop_app(int argc, char** argv) {
    choose_renderer();
    choose_script_engine();
    // The app state is never destroyed: worker threads may still hold it when the process ends.
    auto* app = new DesktopApp();
    app->automation = test_hooks::automation_requested(argc, argv);
    app->automation_as_user = app->automation && test_hooks::automation_as_user(argc, argv);

    // Relay calls go through the proxy set in the desktop's network settings, as the browser's do.
    platform::use_desktop_proxy_settings();
    auto context = AppContext::create(app->bridge, make_folder_picker([app] { return app->window; }));
    if (!context) {
        std::cerr << "failed to initialize KELVOR client: " << context.error().message << '\n';
        return 1;
    }
    app->services = &(*context)->services();
    app->bridge.set_services(app->services);

    // A driven test instance stays out of the single-instance guard, so it never hands its start to
    // (or receives one from) a user's running app; one that runs as the user's instance takes part.
    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (app->automation && !app->automation_as_user) {
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    }
    app->application = gtk_application_new(build::identifier, flags);
    // The app ships no menus, shortcuts window or icons as resources under its identifier. Without a
    // base path GtkApplication's start-up does not look for them, and so does not load the icon theme
    // just to add a resource folder to it: about 45 ms and 2 MiB before the window exists.
    g_application_set_resource_base_path(G_APPLICATION(app->application), nullptr);
    g_signal_connect(app->application, "startup", G_CALLBACK(on_startup), app);
    g_signal_connect(app->application, "command-line", G_CALLBACK(on_command_line), app);
    const int status = g_application_run(G_APPLICATION(app->application), argc, argv);
    app->tray.remove();

    // Commands still running on the runtime (a relay call, an installer) are abandoned rather than
    // waited for: the window is gone and nobody can see their answer.
    (void)context->release();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status != 0 ? status : app->exit_status);
}

} // namespace kelvor::shell::gtk
