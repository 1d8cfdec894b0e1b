#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/event_sink.hpp"
#include "commands/services.hpp"
#include "shell/win32/bridge.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/main_thread.hpp"
#include "shell/win32/webview2.hpp"

namespace kelvor::shell::win32 {

// The interface is served from this origin, which no network can ever resolve (".invalid" is
// reserved); nothing else is ever loaded into the window.
inline constexpr std::wstring_view app_origin = L"https://app.kelvor.invalid";
inline constexpr const wchar_t* app_start_uri = L"https://app.kelvor.invalid/index.html";

// True when `uri` (as WebView2 reports it, normalised) belongs to the app's origin.
bool is_app_uri(std::wstring_view uri);

// True when a link the page wants in a new window may be handed to the system (web, mail and phone
// links; never files or programs).
bool opens_outside(std::wstring_view uri);

// The WebView2 settings of the window. Development builds keep the browser's own tools (inspector,
// context menu, reload, zoom) for working on the interface; the shipped app turns them off.
struct BrowserSettings {
    bool developer_tools = false;
    bool browser_features = false;
};

// The page's background before the interface paints, matching the theme it starts in.
enum class Theme { light, dark };
COLORREF background_colour(Theme theme);

// The WebView2 page of the window "main", with the bridge to the back end over its message channel.
// Every method runs on the UI thread; the bridge's emit() may be called from any thread.
//
// The runtime answers later, from the message loop, and may answer after the window is gone: every
// completion and event checks the closing flag first, and close() takes back every handler.
class WebViewHost final {
public:
    // `fail` is called on the UI thread, from a posted message and never inside an engine handler,
    // with a message for the user when the view cannot be created (no runtime, no loader, the engine
    // refused) or keeps failing; the app then ends with a failure status.
    WebViewHost(MainThreadQueue& ui, std::function<void(const std::wstring&)> fail)
        : m_ui(ui), m_fail(std::move(fail)),
          m_bridge(ui, [this](const std::string& text) { return take_theme_notice(text); }) {}

    void set_services(Services* services) {
        m_services = services;
        m_bridge.set_services(services);
    }
    // Where the back end's events reach the page.
    EventSink& events() { return m_bridge; }
    void set_settings(BrowserSettings settings) { m_settings = settings; }
    // The theme the window starts in, and who hears when the page shows another.
    void set_theme(Theme theme, std::function<void(Theme)> changed) {
        m_theme = theme;
        m_theme_changed = std::move(changed);
    }

    // Loads WebView2Loader.dll beside the program, checks that a runtime is installed and starts
    // creating the view inside `window`. False (after calling `fail`) when that cannot start.
    bool start(HWND window, const std::wstring& user_data_folder);
    // WM_SIZE: the view follows the window; a minimised window hides (and suspends) it.
    void resize(bool minimised);
    // WM_MOVE and WM_MOVING: the page's pop-ups (select lists, suggestions) open at the new place.
    void parent_moved();
    void move_focus();
    // The window is going: nothing the runtime answers from now on is acted upon.
    void close();

private:
    bool create_environment();
    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
    void configure_settings();
    void subscribe_events();
    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void reload_after_render_failure();
    void recreate_after_browser_failure();
    void discard_view();
    bool take_theme_notice(const std::string& text);
    void paint_background();
    void report(HRESULT result, const wchar_t* step);
    void fail_later(std::wstring text);

    template <class Handler>
    void subscribe(HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Handler*, EventRegistrationToken*),
                   HRESULT (STDMETHODCALLTYPE ICoreWebView2::*remove)(EventRegistrationToken),
                   const ComPtr<Handler>& handler);

    MainThreadQueue& m_ui;
    std::function<void(const std::wstring&)> m_fail;
    Services* m_services = nullptr;
    Bridge m_bridge;
    BrowserSettings m_settings;
    Theme m_theme = Theme::light;
    std::function<void(Theme)> m_theme_changed;
    HWND m_window = nullptr;
    HMODULE m_loader = nullptr;
    std::wstring m_user_data_folder;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_view;
    // Each registered event handler's removal, run by close() and before the view is re-created.
    std::vector<std::function<void()>> m_unsubscribe;
    // Set once the window is going; checked by every completion and event.
    bool m_closing = false;
    bool m_visible = false;
    // When the page's renderer failed recently (at most three reloads a minute).
    std::deque<ULONGLONG> m_render_failures;
    bool m_recreated = false;
};

// The message shown when no WebView2 Runtime is installed (it names the runtime's download page).
std::wstring missing_runtime_message();

} // namespace kelvor::shell::win32
