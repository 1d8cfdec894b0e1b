#include "shell/win32/webview_host.hpp"

#include <shlwapi.h>

#include <string>

#include "kelvor/build_config.hpp"
#include "platform/os_error.hpp"
#include "platform/url_opener.hpp"
#include "platform/windows/wide.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/bundle.hpp"
#include "shell/dispatch.hpp"
#include "shell/win32/bridge_script.hpp"
#include "shell/win32/program_path.hpp"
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
    const std::wstring path = program_path();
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

// Only these schemes are handed to the system when the page asks for a new window.
bool opens_outside(std::wstring_view uri) {
    for (const std::wstring_view scheme : {L"https:", L"http:", L"mailto:", L"tel:"}) {
        if (uri.size() > scheme.size() && _wcsnicmp(uri.data(), scheme.data(), scheme.size()) == 0) {
            return true;
        }
    }
    return false;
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
    auto create_environment = exported<EnvironmentCreated>(m_loader, "CreateCoreWebView2EnvironmentWithOptions");
    if (query_version == nullptr || create_environment == nullptr) {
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

    auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT result, ICoreWebView2Environment* environment) { return on_environment(result, environment); });
    const HRESULT started = create_environment(nullptr, user_data_folder.c_str(), nullptr, created.get());
    if (FAILED(started)) {
        on_environment(started, nullptr);
        return false;
    }
    return true;
}

void WebViewHost::report(HRESULT result, const wchar_t* step) {
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        m_fail(missing_runtime_message());
        return;
    }
    m_fail(std::wstring(L"无法创建 KELVOR 工具箱的界面（") + step + L"）：" + hresult_text(result));
}

HRESULT WebViewHost::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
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
    if (FAILED(result) || controller == nullptr) {
        report(FAILED(result) ? result : E_FAIL, L"WebView2 控件");
        return S_OK;
    }
    m_controller = ComPtr<ICoreWebView2Controller>::share(controller);
    if (const HRESULT got = m_controller->get_CoreWebView2(m_view.put()); FAILED(got) || !m_view) {
        report(FAILED(got) ? got : E_FAIL, L"WebView2 页面");
        return S_OK;
    }

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(m_view->get_Settings(settings.put())) && settings) {
        // Development builds keep the inspector and the context menu for debugging the interface.
        settings->put_AreDevToolsEnabled(build::development_build ? TRUE : FALSE);
        settings->put_AreDefaultContextMenusEnabled(build::development_build ? TRUE : FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsWebMessageEnabled(TRUE);
    }

    EventRegistrationToken token{};
    // Nothing leaves the app's origin inside the window.
    m_view->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>([](ICoreWebView2*,
                                                                     ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR raw = nullptr;
            const std::wstring uri = SUCCEEDED(args->get_Uri(&raw)) ? take_string(raw) : std::wstring();
            if (!is_app_uri(uri)) {
                args->put_Cancel(TRUE);
                test_hooks::trace("navigation cancelled " + narrow(uri));
            }
            return S_OK;
        }).get(),
        &token);
    // Links meant for a new window go to the system's handler; no second window ever opens.
    m_view->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>([this](
                                                                      ICoreWebView2*,
                                                                      ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            LPWSTR raw = nullptr;
            const std::wstring uri = SUCCEEDED(args->get_Uri(&raw)) ? take_string(raw) : std::wstring();
            if (!opens_outside(uri)) {
                return S_OK;
            }
            if (test_hooks::headless()) {
                test_hooks::trace("open outside " + narrow(uri));
            } else if (m_services != nullptr) {
                (void)m_services->url_opener.open(narrow(uri));
            }
            return S_OK;
        }).get(),
        &token);
    m_view->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_web_resource(args); })
            .get(),
        &token);
    m_view->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_web_message(args); })
            .get(),
        &token);
    // The page's renderer died (a crash or the memory limit): start the interface again rather than
    // leave an empty window.
    m_view->add_ProcessFailed(
        make_handler<ICoreWebView2ProcessFailedEventHandler>([this](ICoreWebView2*,
                                                                    ICoreWebView2ProcessFailedEventArgs*) {
            if (m_view) {
                m_view->Navigate(app_start_uri);
            }
            return S_OK;
        }).get(),
        &token);
    const std::wstring filter = std::wstring(app_origin) + L"/*";
    m_view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

    resize();
    m_controller->put_IsVisible(TRUE);
    // The page is loaded once the bridge script is in place, so the interface always finds it.
    const std::wstring script(bridge_script());
    m_view->AddScriptToExecuteOnDocumentCreated(
        script.c_str(),
        make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([this](HRESULT result, LPCWSTR) {
            if (FAILED(result)) {
                report(result, L"桥接脚本");
                return S_OK;
            }
            test_hooks::trace("navigate");
            m_view->Navigate(app_start_uri);
            return S_OK;
        }).get());
    return S_OK;
}

HRESULT WebViewHost::on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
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
    const std::string text = narrow(take_string(raw));
    auto request = parse_bridge_request(text, true);
    if (!request) {
        if (const Json id = bridge_request_id(text); !id.is_null()) {
            post_to_page(bridge_reply_message(id, std::unexpected(request.error())));
        }
        return S_OK;
    }
    if (m_services == nullptr) {
        post_to_page(bridge_reply_message(request->id, fail(not_ready_message)));
        return S_OK;
    }
    // Synchronous commands answer before dispatch returns, asynchronous ones from a worker thread;
    // either way the answer reaches the page from the UI thread, after the current message.
    dispatch(*m_services, request->command, std::move(request->args), [this, id = request->id](Result<Json> result) {
        m_ui.post([this, message = bridge_reply_message(id, result)] { post_to_page(message); });
    });
    return S_OK;
}

void WebViewHost::post_to_page(const std::string& json) {
    if (m_view) {
        m_view->PostWebMessageAsJson(widen(json).c_str());
    }
}

void WebViewHost::emit(std::string_view event, const Json& payload) {
    m_ui.post([this, message = bridge_event_message(event, payload)] { post_to_page(message); });
}

void WebViewHost::resize() {
    if (!m_controller) {
        return;
    }
    RECT bounds{};
    GetClientRect(m_window, &bounds);
    m_controller->put_Bounds(bounds);
}

void WebViewHost::move_focus() {
    if (m_controller) {
        m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

void WebViewHost::close() {
    if (m_controller) {
        m_controller->Close();
    }
    m_view.reset();
    m_controller.reset();
    m_environment.reset();
}

} // namespace kelvor::shell::win32
