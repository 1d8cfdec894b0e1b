#include "shell/win32/desktop_app.hpp"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/app_context.hpp"
#include "kelvor/build_config.hpp"
#include "platform/folders.hpp"
#include "platform/windows/process_identity.hpp"
#include "platform/windows/wide.hpp"
#include "session/deep_link.hpp"
#include "session/early_restore.hpp"
#include "shell/launch_arguments.hpp"
#include "shell/win32/main_thread.hpp"
#include "shell/win32/quit_request.hpp"
#include "shell/win32/single_instance.hpp"
#include "shell/win32/test_hooks.hpp"
#include "shell/win32/tray.hpp"
#include "shell/win32/url_scheme.hpp"
#include "shell/win32/webview_host.hpp"
#include "tools/installers.hpp"

namespace kelvor::shell::win32 {

namespace {

using platform::narrow;
using platform::widen;

constexpr const wchar_t* main_window_class = L"KelvorToolboxMain";
constexpr int window_width = 1180;
constexpr int window_height = 760;
constexpr int window_min_width = 920;
constexpr int window_min_height = 640;
// The icon in the resource script.
constexpr int app_icon_id = 1;

// The state of the one running program. It lives until the process ends: worker threads may still
// hold it then.
struct DesktopApp {
    HINSTANCE instance = nullptr;
    MainThreadQueue ui;
    std::unique_ptr<WebViewHost> webview;
    std::unique_ptr<Tray> tray;
    Services* services = nullptr;
    HWND window = nullptr;         // the window "main", while it exists
    HWND message_window = nullptr; // receives second starts and the UI queue's wake-ups
    HICON large_icon = nullptr;
    HICON small_icon = nullptr;
    Theme theme = Theme::light;
    int exit_code = 0;
    // The user chose to quit once the running install or removal has ended.
    bool quitting_after_operation = false;
};

// Asks the window to decide about quitting once the current message is handled: the question is a
// modal message box, which must not run inside a handler of the view's engine.
constexpr UINT ask_quit_message = WM_APP + 0x52;
constexpr UINT_PTR operation_timer = 0x4B51;

DesktopApp* the_app = nullptr;

void show_message(const std::wstring& text) {
    if (test_hooks::headless()) {
        std::string line = narrow(text);
        std::replace(line.begin(), line.end(), '\n', ' ');
        test_hooks::trace("message box " + line);
        return;
    }
    MessageBoxW(the_app != nullptr ? the_app->window : nullptr, text.c_str(), L"KELVOR 工具箱",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The view cannot be created: say why, then end with a failure status.
void fail_and_exit(DesktopApp& app, const std::wstring& text) {
    show_message(text);
    app.exit_code = 1;
    if (app.window != nullptr) {
        DestroyWindow(app.window);
    } else {
        PostQuitMessage(app.exit_code);
    }
}

// Tray "显示主窗口" and the icon's clicks: bring the window back whatever its state.
void show_main_window(DesktopApp& app) {
    if (app.window == nullptr) {
        return;
    }
    if (IsIconic(app.window)) {
        ShowWindow(app.window, SW_RESTORE);
    }
    ShowWindow(app.window, SW_SHOW);
    SetForegroundWindow(app.window);
    SetFocus(app.window);
    test_hooks::trace("show main");
}

// A second start: show and focus, but leave a minimised window minimised.
void show_and_focus_main_window(DesktopApp& app) {
    if (app.window == nullptr) {
        return;
    }
    ShowWindow(app.window, SW_SHOWNA);
    SetForegroundWindow(app.window);
    test_hooks::trace(IsIconic(app.window) ? "focus main (minimised)" : "focus main");
}

void route(DesktopApp& app, const std::vector<std::string>& arguments) {
    const auto urls = deep_link_urls(arguments);
    for (const auto& url : urls) {
        test_hooks::trace("deep-link " + url);
    }
    session::route_deep_links(*app.services, urls);
}

// Closing the window ends the program; there is no hide-to-tray.
void quit(DesktopApp& app) {
    if (app.window != nullptr) {
        DestroyWindow(app.window);
    } else {
        PostQuitMessage(0);
    }
}

// The user closes the window or chooses the tray's quit item. While npm or winget installs or removes
// a tool, ending it halfway can leave npm's global folder half-written: the user is asked first, and
// one who still wants to quit gets the window and the tray icon out of the way at once while the
// program stays until the operation has ended.
void request_quit(DesktopApp& app) {
    if (app.quitting_after_operation) {
        return;
    }
    const auto notice = tools::running_operation_notice();
    if (!notice) {
        quit(app);
        return;
    }
    bool quit_later = false;
    if (const auto answer = test_hooks::quit_answer(*notice)) {
        quit_later = *answer;
    } else {
        const std::wstring text =
            widen(*notice) + L"\n\n选择“是”，窗口会先关闭，程序等安装或卸载结束后再退出；选择“否”继续使用。";
        quit_later = MessageBoxW(app.window, text.c_str(), L"KELVOR 工具箱",
                                 MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND) == IDYES;
    }
    if (!quit_later) {
        test_hooks::trace("quit declined");
        return;
    }
    app.quitting_after_operation = true;
    if (app.window != nullptr) {
        ShowWindow(app.window, SW_HIDE);
        SetTimer(app.window, operation_timer, 200, nullptr);
    }
    if (app.tray) {
        app.tray->remove();
    }
}

// One icon of the resource at a size, drawn from the .ico's nearest larger image. mingw's import
// library lacks LoadIconWithScaleDown (common controls 6), so it is looked up; without it the system
// scales up from a smaller image.
HICON load_icon(HINSTANCE instance, int width, int height) {
    using Scaled = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
    static const auto scaled = reinterpret_cast<Scaled>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"comctl32.dll"), "LoadIconWithScaleDown")));
    const auto id = MAKEINTRESOURCEW(app_icon_id);
    if (HICON icon = nullptr; scaled != nullptr && SUCCEEDED(scaled(instance, id, width, height, &icon))) {
        return icon;
    }
    return static_cast<HICON>(LoadImageW(instance, id, IMAGE_ICON, width, height, 0));
}

// The window's icons for a monitor's scale. Icons of an earlier scale are kept rather than destroyed:
// the tray or the class may still show them.
void load_icons(DesktopApp& app, UINT dpi) {
    if (HICON icon =
            load_icon(app.instance, GetSystemMetricsForDpi(SM_CXICON, dpi), GetSystemMetricsForDpi(SM_CYICON, dpi));
        icon != nullptr) {
        app.large_icon = icon;
    }
    if (HICON icon =
            load_icon(app.instance, GetSystemMetricsForDpi(SM_CXSMICON, dpi), GetSystemMetricsForDpi(SM_CYSMICON, dpi));
        icon != nullptr) {
        app.small_icon = icon;
    }
}

// The theme the interface last showed, remembered by the window so the next start paints its
// background before the page can say. Anything unreadable means the light theme, the interface's
// own default.
std::filesystem::path theme_file() {
    if (const auto local = platform::user_data_dir(); local) {
        return *local / L"KELVOR Toolbox" / L"window-theme";
    }
    return {};
}

Theme stored_theme() {
    std::ifstream file(theme_file());
    std::string word;
    file >> word;
    return word == "dark" ? Theme::dark : Theme::light;
}

void remember_theme(DesktopApp& app, Theme theme) {
    if (theme == app.theme) {
        return;
    }
    app.theme = theme;
    if (app.window != nullptr) {
        InvalidateRect(app.window, nullptr, TRUE);
    }
    const auto path = theme_file();
    if (path.empty()) {
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << (theme == Theme::dark ? "dark" : "light");
}

SIZE scaled(int width, int height, UINT dpi, DWORD style, DWORD ex_style) {
    RECT frame{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
    AdjustWindowRectExForDpi(&frame, style, FALSE, ex_style, dpi);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

LRESULT CALLBACK main_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    DesktopApp* app = the_app;
    if (app != nullptr && app->tray && app->tray->handle_message(window, message, wparam, lparam)) {
        return 0;
    }
    switch (message) {
    case WM_GETMINMAXINFO: {
        // The minimum is in logical pixels: scaled for the monitor the window is on.
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        const UINT dpi = GetDpiForWindow(window);
        const SIZE minimum = scaled(window_min_width, window_min_height, dpi != 0 ? dpi : 96,
                                    static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)),
                                    static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
        limits->ptMinTrackSize.x = minimum.cx;
        limits->ptMinTrackSize.y = minimum.cy;
        return 0;
    }
    case WM_DPICHANGED: {
        if (app != nullptr) {
            load_icons(*app, HIWORD(wparam));
            SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app->large_icon));
            SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(app->small_icon));
        }
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (app != nullptr && app->webview) {
            app->webview->resize(wparam == SIZE_MINIMIZED);
        }
        return 0;
    case WM_MOVE:
    case WM_MOVING:
        if (app != nullptr && app->webview) {
            app->webview->parent_moved();
        }
        return DefWindowProcW(window, message, wparam, lparam);
    case WM_ACTIVATE: {
        // Keyboard focus belongs in the page whenever the window becomes active.
        const LRESULT result = DefWindowProcW(window, message, wparam, lparam);
        if (app != nullptr && app->webview && LOWORD(wparam) != WA_INACTIVE) {
            app->webview->move_focus();
        }
        return result;
    }
    case WM_SETFOCUS:
        if (app != nullptr && app->webview) {
            app->webview->move_focus();
        }
        return 0;
    case WM_ERASEBKGND: {
        // Until the view covers the window, it shows the page's background rather than white.
        RECT area{};
        GetClientRect(window, &area);
        HBRUSH brush = CreateSolidBrush(background_colour(app != nullptr ? app->theme : Theme::light));
        FillRect(reinterpret_cast<HDC>(wparam), &area, brush);
        DeleteObject(brush);
        return 1;
    }
    case WM_CLOSE:
        // Without an install running the window closes at once, as it always did; the question waits
        // for a message of its own.
        if (app != nullptr && tools::running_operation_notice()) {
            PostMessageW(window, ask_quit_message, 0, 0);
            return 0;
        }
        if (app != nullptr && app->quitting_after_operation) {
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    case ask_quit_message:
        if (app != nullptr) {
            request_quit(*app);
        }
        return 0;
    case WM_TIMER:
        if (app != nullptr && wparam == operation_timer && !tools::running_operation_notice()) {
            KillTimer(window, operation_timer);
            test_hooks::trace("quit after operation");
            quit(*app);
        }
        return 0;
    case WM_DESTROY:
        if (app != nullptr) {
            if (app->tray) {
                app->tray->remove();
            }
            if (app->webview) {
                app->webview->close();
            }
            app->window = nullptr;
            PostQuitMessage(app->exit_code);
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

LRESULT CALLBACK message_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    DesktopApp* app = the_app;
    if (app == nullptr) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (message == MainThreadQueue::run_message) {
        app->ui.run_pending();
        return 0;
    }
    if (is_quit_request(message, wparam, lparam)) {
        quit(*app);
        return 0;
    }
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        const auto arguments = data != nullptr ? received_arguments(*data) : std::nullopt;
        if (!arguments) {
            return FALSE;
        }
        // The command line can carry a sign-in code: only a second start of this program may hand one in.
        if (!sent_by_this_program(window, wparam)) {
            test_hooks::trace("arguments from another program refused");
            return FALSE;
        }
        test_hooks::trace("second start");
        route(*app, *arguments);
        show_and_focus_main_window(*app);
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool register_classes(DesktopApp& app) {
    WNDCLASSEXW main{};
    main.cbSize = sizeof(main);
    main.lpfnWndProc = main_window_procedure;
    main.hInstance = app.instance;
    main.hIcon = app.large_icon;
    main.hIconSm = app.small_icon;
    main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // No class brush: WM_ERASEBKGND paints the theme's colour, so a dark start never flashes white.
    main.hbrBackground = nullptr;
    main.lpszClassName = main_window_class;
    WNDCLASSEXW messages{};
    messages.cbSize = sizeof(messages);
    messages.lpfnWndProc = message_window_procedure;
    messages.hInstance = app.instance;
    messages.lpszClassName = instance_window_class;
    return RegisterClassExW(&main) != 0 && RegisterClassExW(&messages) != 0;
}

HWND create_main_window(DesktopApp& app) {
    // The view is a child window: the frame must not paint over it.
    constexpr DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    const UINT dpi = GetDpiForSystem();
    const SIZE size = scaled(window_width, window_height, dpi != 0 ? dpi : 96, style, 0);
    HWND window = CreateWindowExW(0, main_window_class, L"KELVOR 工具箱", style, CW_USEDEFAULT, CW_USEDEFAULT, size.cx,
                                  size.cy, nullptr, nullptr, app.instance, nullptr);
    if (window == nullptr) {
        return nullptr;
    }
    // The system chose the monitor; a different scale there means a different size in pixels.
    if (const UINT window_dpi = GetDpiForWindow(window); window_dpi != 0 && window_dpi != dpi) {
        const SIZE resized = scaled(window_width, window_height, window_dpi, style, 0);
        SetWindowPos(window, nullptr, 0, 0, resized.cx, resized.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return window;
}

std::vector<std::string> this_command_line() {
    std::vector<std::string> arguments;
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count); argv != nullptr) {
        for (int i = 0; i < count; ++i) {
            arguments.push_back(narrow(argv[i]));
        }
        LocalFree(static_cast<HLOCAL>(argv));
    }
    return arguments;
}

// WebView2 keeps its profile (local storage with the theme, caches) here rather than beside the
// program, which is not writable under Program Files.
std::wstring webview_data_folder() {
    if (const auto local = platform::user_data_dir(); local) {
        return (*local / L"KELVOR Toolbox" / L"WebView2").wstring();
    }
    return {};
}

// Runs once on the UI thread before user input: the scheme registration, the launch URL, the tray.
void set_up(DesktopApp& app, const std::vector<std::string>& arguments) {
    if (const std::wstring program = platform::program_path(); !program.empty() && register_url_scheme(program)) {
        test_hooks::trace("scheme registered");
    }
    route(app, arguments);
    app.tray = std::make_unique<Tray>([&app] { show_main_window(app); },
                                      [&app] {
                                          if (app.window != nullptr && tools::running_operation_notice()) {
                                              PostMessageW(app.window, ask_quit_message, 0, 0);
                                          } else {
                                              quit(app);
                                          }
                                      });
    // A refused icon is added again when the taskbar announces itself; the app runs without it meanwhile.
    app.tray->add(app.window, app.small_icon);
}

} // namespace

int run_desktop_app(HINSTANCE instance) {
    const std::wstring identifier = widen(build::identifier);
    if (!claim_single_instance(identifier.c_str())) {
        if (hand_over_to_running_instance()) {
            return 0;
        }
        // The running instance did not answer (it is ending or hung): this start becomes a window of
        // its own rather than doing nothing.
    }

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    auto* app = new DesktopApp();
    the_app = app;
    app->instance = instance;
    load_icons(*app, GetDpiForSystem());
    app->theme = stored_theme();
    app->webview =
        std::make_unique<WebViewHost>(app->ui, [app](const std::wstring& text) { fail_and_exit(*app, text); });
    // Development builds keep the browser's tools; the tests can ask for the shipped app's settings.
    const bool development = build::development_build && !test_hooks::release_settings();
    app->webview->set_settings(BrowserSettings{.developer_tools = development, .browser_features = development});
    app->webview->set_theme(app->theme, [app](Theme theme) { remember_theme(*app, theme); });

    // The pickers of the working directory are the system's own on Windows; the shell adds none.
    auto context = AppContext::create(app->webview->events(), FolderPicker());
    if (!context) {
        std::fprintf(stderr, "failed to initialize KELVOR client: %s\n", context.error().message.c_str());
        return 1;
    }
    app->services = &(*context)->services();
    app->webview->set_services(app->services);
    // The page's first question is the stored session; its answer is on the way while the window, the
    // browser runtime and the page are built.
    session::start_restore_at_launch(*app->services);

    if (!register_classes(*app)) {
        std::fprintf(stderr, "error while building the KELVOR application: window classes\n");
        return 1;
    }
    app->message_window =
        CreateWindowExW(0, instance_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    app->window = create_main_window(*app);
    if (app->message_window == nullptr || app->window == nullptr) {
        std::fprintf(stderr, "error while building the KELVOR application: window\n");
        return 1;
    }
    accept_second_starts(app->message_window);
    app->ui.attach(app->message_window);
    ShowWindow(app->window, SW_SHOWDEFAULT);
    UpdateWindow(app->window);

    if (app->webview->start(app->window, webview_data_folder())) {
        set_up(*app, this_command_line());
        test_hooks::trace("ready");
    }

    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    const int status = message.message == WM_QUIT ? static_cast<int>(message.wParam) : app->exit_code;
    test_hooks::trace("exit " + std::to_string(status));
    // Commands still running on the runtime (a relay call, an installer) are abandoned rather than
    // waited for: the window is gone and nobody can see their answer.
    (void)context->release();
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(status));
}

} // namespace kelvor::shell::win32
