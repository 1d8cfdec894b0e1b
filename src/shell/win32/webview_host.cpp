#include "shell/win32/webview_host.hpp"

#include <shlwapi.h>

#include <string>

#include "core/json_reader.hpp"
#include "kelvor/build_config.hpp"
#include "platform/os_error.hpp"
#include "platform/url_opener.hpp"
#include "platform/windows/process_identity.hpp"
#include "platform/windows/wide.hpp"
#include "shell/bundle.hpp"
#include "shell/win32/test_hooks.hpp"

namespace kelvor::shell::win32 {

namespace {

using platform::narrow;
using platform::widen;

// Takes a string the engine allocated and frees it.
std::wstring take_string(LPWSTR text) {
    std::wstring copy = text != nullptr ? std::wstring(text) : std::wstring();
    CoTaskMemFree(text);
    return copy;
}

std::wstring hresult_text(HRESULT result) {
    static constexpr wchar_t digits[] = L"0123456789ABCDEF";
    const auto value = static_cast<unsigned long>(result);
    std::wstring text = L"0x";
    for (int shift = 28; shift >= 0; shift -= 4) {
        text.push_back(digits[(value >> shift) & 0xF]);
    }
    return text;
}

std::wstring folder_of_this_program() {
    const std::wstring path = platform::program_path();
    const auto separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// The URL's path inside the app's origin, without query or fragment ("/index.html").
std::string path_in_origin(std::wstring_view uri) {
    std::wstring_view rest = uri.substr(app_origin.size());
    rest = rest.substr(0, rest.find_first_of(L"?#"));
    return narrow(rest);
}

std::wstring response_headers(std::string_view content_type) {
    std::string headers = "Content-Type: " + std::string(content_type);
    for (const auto& header : bundle_response_headers()) {
        headers += "\r\n" + std::string(header.name) + ": " + std::string(header.value);
    }
    return widen(headers);
}

using EnvironmentCreated = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using VersionQuery = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// A function the loader exports, with the type its header declares (GetProcAddress knows no types).
template <class Function>
Function exported(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

// Only these schemes are handed to the system when the page asks for a new window.
bool opens_outside(std::wstring_view uri) {
    for (const std::wstring_view scheme : {L"https:", L"http:", L"mailto:", L"tel:"}) {
        if (uri.size() > scheme.size() && _wcsnicmp(uri.data(), scheme.data(), scheme.size()) == 0) {
            return true;
        }
    }
    return false;
}

COLORREF background_colour(Theme theme) {
    // The interface's own page background in each theme (--background in its style sheet).
    return theme == Theme::dark ? RGB(0x15, 0x18, 0x1d) : RGB(0xf5, 0xf7, 0xfa);
}

bool is_app_uri(std::wstring_view uri) {
    return uri.size() > app_origin.size() && uri.starts_with(app_origin) && uri[app_origin.size()] == L'/';
}

std::wstring missing_runtime_message() {
    return L"KELVOR 工具箱需要 Microsoft Edge WebView2 运行时来显示界面，但本机没有找到它。\n\n"
           L"请从 https://developer.microsoft.com/microsoft-edge/webview2/ 下载并安装 WebView2 运行时"
           L"（Evergreen 版本），然后重新启动 KELVOR 工具箱。";
}

bool WebViewHost::start(HWND window, const std::wstring& user_data_folder) {
    m_window = window;
    m_user_data_folder = user_data_folder;
    // The loader is loaded by its full path beside the program, never through the search path, so a
    // DLL of the same name in the working directory or on PATH cannot take its place.
    const std::wstring loader_path = folder_of_this_program() + L"WebView2Loader.dll";
    m_loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (m_loader == nullptr) {
        test_hooks::trace("loader missing");
        m_fail(missing_runtime_message());
        return false;
    }
    auto query_version = exported<VersionQuery>(m_loader, "GetAvailableCoreWebView2BrowserVersionString");
    if (query_version == nullptr ||
        exported<EnvironmentCreated>(m_loader, "CreateCoreWebView2EnvironmentWithOptions") == nullptr) {
        test_hooks::trace("loader incomplete");
        m_fail(missing_runtime_message());
        return false;
    }
    LPWSTR version = nullptr;
    const HRESULT found = query_version(nullptr, &version);
    const std::wstring runtime_version = take_string(version);
    if (FAILED(found) || runtime_version.empty()) {
        test_hooks::trace("runtime missing");
        m_fail(missing_runtime_message());
        return false;
    }
    test_hooks::trace("runtime " + narrow(runtime_version));
    return create_environment();
}

bool WebViewHost::create_environment() {
    auto create = exported<EnvironmentCreated>(m_loader, "CreateCoreWebView2EnvironmentWithOptions");
    auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT result, ICoreWebView2Environment* environment) { return on_environment(result, environment); });
    const HRESULT started = create(nullptr, m_user_data_folder.c_str(), nullptr, created.get());
    if (FAILED(started)) {
        report(started, L"WebView2 环境");
        return false;
    }
    return true;
}

void WebViewHost::fail_later(std::wstring text) {
    // A message box runs a nested message loop, which the runtime forbids inside its handlers: the
    // message is shown from a posted job, unless the window has gone meanwhile.
    m_ui.post([this, text = std::move(text)] {
        if (!m_closing) {
            m_fail(text);
        }
    });
}

void WebViewHost::report(HRESULT result, const wchar_t* step) {
    if (m_closing) {
        return;
    }
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        fail_later(missing_runtime_message());
        return;
    }
    fail_later(std::wstring(L"无法创建 KELVOR 工具箱的界面（") + step + L"）：" + hresult_text(result));
}

HRESULT WebViewHost::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (m_closing) {
        test_hooks::trace("environment after close ignored");
        return S_OK;
    }
    if (FAILED(result) || environment == nullptr) {
        report(FAILED(result) ? result : E_FAIL, L"WebView2 环境");
        return S_OK;
    }
    m_environment = ComPtr<ICoreWebView2Environment>::share(environment);
    auto created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this](HRESULT result, ICoreWebView2Controller* controller) { return on_controller(result, controller); });
    if (const HRESULT started = m_environment->CreateCoreWebView2Controller(m_window, created.get()); FAILED(started)) {
        report(started, L"WebView2 控件");
    }
    return S_OK;
}

HRESULT WebViewHost::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (m_closing) {
        // The window went while the view was being made. A controller that still arrived is closed at
        // once, so its browser processes do not outlive the window.
        if (SUCCEEDED(result) && controller != nullptr) {
            controller->Close();
        }
        test_hooks::trace("controller after close ignored");
        return S_OK;
    }
    if (result == E_ABORT) {
        // The runtime aborts the creation when the parent window goes meanwhile: the user closed it.
        test_hooks::trace("controller creation aborted");
        return S_OK;
    }
    if (FAILED(result) || controller == nullptr) {
        report(FAILED(result) ? result : E_FAIL, L"WebView2 控件");
        return S_OK;
    }
    m_controller = ComPtr<ICoreWebView2Controller>::share(controller);
    if (const HRESULT got = m_controller->get_CoreWebView2(m_view.put()); FAILED(got) || !m_view) {
        report(FAILED(got) ? got : E_FAIL, L"WebView2 页面");
        discard_view();
        return S_OK;
    }

    // The background shows until the interface paints: in the theme's colour, not the engine's white.
    paint_background();
    configure_settings();
    subscribe_events();
    const std::wstring filter = std::wstring(app_origin) + L"/*";
    m_view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

    resize(IsIconic(m_window) != FALSE);
    move_focus();
    // The page is loaded once the bridge script is in place, so the interface always finds it.
    m_bridge.attach(m_view, [this](HRESULT result) {
        if (m_closing || !m_view) {
            return;
        }
        if (FAILED(result)) {
            report(result, L"桥接脚本");
            return;
        }
        test_hooks::trace("navigate");
        m_view->Navigate(app_start_uri);
    });
    return S_OK;
}

void WebViewHost::configure_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(m_view->get_Settings(settings.put())) || !settings) {
        return;
    }
    const BOOL tools = m_settings.developer_tools ? TRUE : FALSE;
    const BOOL features = m_settings.browser_features ? TRUE : FALSE;
    settings->put_AreDevToolsEnabled(tools);
    settings->put_AreDefaultContextMenusEnabled(tools);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    // Ctrl+plus, Ctrl+minus and Ctrl+wheel.
    settings->put_IsZoomControlEnabled(features);
    // The newer switches live on later interfaces; a runtime without one simply keeps that feature.
    if (auto settings3 = query<ICoreWebView2Settings3>(settings); settings3) {
        // Reload, print, find, save page and the like; editing keys (copy, cut, paste, select all)
        // keep working in inputs.
        settings3->put_AreBrowserAcceleratorKeysEnabled(features);
    }
    if (auto settings4 = query<ICoreWebView2Settings4>(settings); settings4) {
        settings4->put_IsGeneralAutofillEnabled(features);
        settings4->put_IsPasswordAutosaveEnabled(features);
    }
    if (auto settings5 = query<ICoreWebView2Settings5>(settings); settings5) {
        settings5->put_IsPinchZoomEnabled(features);
    }
    if (auto settings6 = query<ICoreWebView2Settings6>(settings); settings6) {
        settings6->put_IsSwipeNavigationEnabled(features);
    }
    if (auto controller4 = query<ICoreWebView2Controller4>(m_controller); controller4) {
        // A file dropped onto the window would otherwise be opened in place of the interface.
        controller4->put_AllowExternalDrop(features);
    }
}

template <class Handler>
void WebViewHost::subscribe(HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Handler*, EventRegistrationToken*),
                            HRESULT (STDMETHODCALLTYPE ICoreWebView2::*remove)(EventRegistrationToken),
                            const ComPtr<Handler>& handler) {
    EventRegistrationToken token{};
    if (SUCCEEDED((m_view.get()->*add)(handler.get(), &token))) {
        m_unsubscribe.emplace_back([view = m_view, remove, token] { (view.get()->*remove)(token); });
    }
}

void WebViewHost::subscribe_events() {
    subscribe(&ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
              make_handler<ICoreWebView2NavigationStartingEventHandler>(
                  [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                      return on_navigation_starting(args);
                  }));
    subscribe(
        &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return on_new_window(args); }));
    subscribe(&ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
              make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                  [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                      return on_web_resource(args);
                  }));
    subscribe(
        &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_web_message(args); }));
    subscribe(
        &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
        make_handler<ICoreWebView2ProcessFailedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) { return on_process_failed(args); }));
}

HRESULT WebViewHost::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    if (m_closing) {
        return S_OK;
    }
    // Nothing leaves the app's origin inside the window.
    LPWSTR raw = nullptr;
    const std::wstring uri = SUCCEEDED(args->get_Uri(&raw)) ? take_string(raw) : std::wstring();
    if (!is_app_uri(uri)) {
        args->put_Cancel(TRUE);
        test_hooks::trace("navigation cancelled " + narrow(uri));
        return S_OK;
    }
    m_bridge.page_changed();
    return S_OK;
}

HRESULT WebViewHost::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Links meant for a new window go to the system's handler; no second window ever opens.
    args->put_Handled(TRUE);
    LPWSTR raw = nullptr;
    const std::wstring uri = SUCCEEDED(args->get_Uri(&raw)) ? take_string(raw) : std::wstring();
    if (m_closing || !opens_outside(uri)) {
        return S_OK;
    }
    // Starting the browser can wait on the shell, whose nested message loop the runtime forbids inside
    // its handlers: it is done from a posted job.
    m_ui.post([this, url = narrow(uri)] {
        if (test_hooks::headless()) {
            test_hooks::trace("open outside " + url);
        } else if (m_services != nullptr) {
            (void)m_services->url_opener.open(url);
        }
    });
    return S_OK;
}

HRESULT WebViewHost::on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (m_closing) {
        return S_OK;
    }
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR raw = nullptr;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&raw))) {
        return S_OK;
    }
    const std::wstring uri = take_string(raw);
    if (!is_app_uri(uri) || !m_environment) {
        return S_OK;
    }
    const BundleResponse answer = serve_bundle_path(interface_bundle(), path_in_origin(uri));
    // The stream copies the bytes; the engine releases it with the response.
    ComPtr<IStream> stream =
        ComPtr<IStream>::adopt(SHCreateMemStream(answer.body.data(), static_cast<UINT>(answer.body.size())));
    if (!stream) {
        return S_OK;
    }
    const std::wstring headers = response_headers(answer.content_type);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(m_environment->CreateWebResourceResponse(stream.get(), answer.status,
                                                           answer.status == 200 ? L"OK" : L"Not Found", headers.c_str(),
                                                           response.put()))) {
        args->put_Response(response.get());
    }
    return S_OK;
}

HRESULT WebViewHost::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (m_closing) {
        return S_OK;
    }
    // Only the app's own page may call the back end; a message from anywhere else is dropped unanswered.
    LPWSTR raw = nullptr;
    const std::wstring source = SUCCEEDED(args->get_Source(&raw)) ? take_string(raw) : std::wstring();
    if (!is_app_uri(source)) {
        test_hooks::trace("message ignored from " + narrow(source));
        return S_OK;
    }
    raw = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw))) {
        return S_OK;
    }
    m_bridge.on_message(narrow(take_string(raw)));
    return S_OK;
}

HRESULT WebViewHost::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    if (m_closing) {
        return S_OK;
    }
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) {
        return S_OK;
    }
    test_hooks::trace("process failed " + std::to_string(static_cast<int>(kind)));
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        m_ui.post([this] { reload_after_render_failure(); });
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // Every view of the environment is gone with its browser process; the controller is closed
        // and made again, outside this handler.
        m_ui.post([this] { recreate_after_browser_failure(); });
        break;
    default:
        // The GPU, utility and other helper processes are restarted by the runtime; the page lives on.
        break;
    }
    return S_OK;
}

void WebViewHost::reload_after_render_failure() {
    if (m_closing || !m_view) {
        return;
    }
    constexpr ULONGLONG window = 60 * 1000;
    constexpr std::size_t most_reloads = 3;
    const ULONGLONG now = GetTickCount64();
    while (!m_render_failures.empty() && now - m_render_failures.front() > window) {
        m_render_failures.pop_front();
    }
    if (m_render_failures.size() >= most_reloads) {
        // A page that keeps dying would otherwise reload forever.
        discard_view();
        m_fail(L"KELVOR 工具箱的界面进程反复意外退出，已停止重新加载。请重新启动 KELVOR 工具箱。");
        return;
    }
    m_render_failures.push_back(now);
    test_hooks::trace("reload after a renderer failure");
    m_view->Navigate(app_start_uri);
}

void WebViewHost::recreate_after_browser_failure() {
    if (m_closing) {
        return;
    }
    discard_view();
    if (m_recreated) {
        m_fail(L"KELVOR 工具箱的界面进程意外退出，重新创建后再次退出。请重新启动 KELVOR 工具箱。");
        return;
    }
    m_recreated = true;
    test_hooks::trace("re-creating the view");
    create_environment();
}

void WebViewHost::discard_view() {
    // The handlers go first: they hold this host, and the closed view must not call them.
    for (const auto& unsubscribe : std::exchange(m_unsubscribe, {})) {
        unsubscribe();
    }
    if (m_controller) {
        m_controller->Close();
    }
    m_bridge.detach_view();
    m_view.reset();
    m_controller.reset();
    m_environment.reset();
    m_visible = false;
}

void WebViewHost::paint_background() {
    if (auto controller2 = query<ICoreWebView2Controller2>(m_controller); controller2) {
        const COLORREF colour = background_colour(m_theme);
        controller2->put_DefaultBackgroundColor(
            COREWEBVIEW2_COLOR{255, GetRValue(colour), GetGValue(colour), GetBValue(colour)});
    }
}

// The bridge script tells the window which theme the page shows ({"kind":"theme","theme":"dark"}),
// so the background behind the page, and at the next start, matches it.
bool WebViewHost::take_theme_notice(const std::string& text) {
    const Json notice = json_reader::parse_or_nothing(text).value_or(Json());
    if (!notice.is_object() || notice.value("kind", Json()) != "theme") {
        return false;
    }
    const Json shown = notice.value("theme", Json());
    if (shown != "dark" && shown != "light") {
        return true;
    }
    const Theme theme = shown == "dark" ? Theme::dark : Theme::light;
    test_hooks::trace("theme " + shown.get<std::string>());
    if (theme != m_theme) {
        m_theme = theme;
        paint_background();
    }
    if (m_theme_changed) {
        m_theme_changed(theme);
    }
    return true;
}

void WebViewHost::resize(bool minimised) {
    if (!m_controller || m_closing) {
        return;
    }
    if (minimised) {
        // A minimised page stops its timers and animations instead of laying out at zero width.
        if (m_visible) {
            m_visible = false;
            m_controller->put_IsVisible(FALSE);
            if (auto view3 = query<ICoreWebView2_3>(m_view); view3) {
                view3->TrySuspend(
                    make_handler<ICoreWebView2TrySuspendCompletedHandler>([](HRESULT, BOOL) { return S_OK; }).get());
            }
        }
        return;
    }
    // Shown first (which also resumes a suspended page), then given the window's size.
    if (!m_visible) {
        m_visible = true;
        m_controller->put_IsVisible(TRUE);
    }
    RECT bounds{};
    GetClientRect(m_window, &bounds);
    m_controller->put_Bounds(bounds);
}

void WebViewHost::parent_moved() {
    if (m_controller && !m_closing) {
        m_controller->NotifyParentWindowPositionChanged();
    }
}

void WebViewHost::move_focus() {
    if (m_controller && !m_closing && m_visible) {
        m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

void WebViewHost::close() {
    m_closing = true;
    discard_view();
}

} // namespace kelvor::shell::win32
