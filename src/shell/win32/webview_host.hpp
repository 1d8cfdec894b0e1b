#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "shell/event_sink.hpp"
#include "shell/services.hpp"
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

// The WebView2 page of the window "main" and the bridge to the back end over its message channel.
// Every method runs on the UI thread, except emit(), which may be called from any thread.
class WebViewHost final : public EventSink {
public:
    // `fail` is called on the UI thread with a message for the user when the view cannot be created
    // (no runtime, no loader, or the engine refused); the app then ends.
    WebViewHost(MainThreadQueue& ui, std::function<void(const std::wstring&)> fail)
        : m_ui(ui), m_fail(std::move(fail)) {}

    void set_services(Services* services) { m_services = services; }

    // Loads WebView2Loader.dll beside the program, checks that a runtime is installed and starts
    // creating the view inside `window`. False (after calling `fail`) when that cannot start.
    bool start(HWND window, const std::wstring& user_data_folder);
    void resize();
    void move_focus();
    void close();

    void emit(std::string_view event, const Json& payload) override;

private:
    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
    HRESULT on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void post_to_page(const std::string& json);
    void report(HRESULT result, const wchar_t* step);

    MainThreadQueue& m_ui;
    std::function<void(const std::wstring&)> m_fail;
    Services* m_services = nullptr;
    HWND m_window = nullptr;
    HMODULE m_loader = nullptr;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_view;
};

// The message shown when no WebView2 Runtime is installed (it names the runtime's download page).
std::wstring missing_runtime_message();

} // namespace kelvor::shell::win32
