// A stand-in for the WebView2 runtime and its loader, for testing the desktop app under Wine, which has
// no WebView2. Built as WebView2Loader.dll and put beside kelvor-toolbox.exe in place of the real
// loader, it implements the calls the app makes as in-memory objects, and plays a page: after the
// app's first navigation it runs the steps of a script file and writes what happened to a log file.
//
// Environment:
//   KELVOR_FAKE_WEBVIEW2_SCRIPT    the script, one step a line (see run_step)
//   KELVOR_FAKE_WEBVIEW2_LOG       the log, one event a line (UTF-8)
//   KELVOR_FAKE_WEBVIEW2_NO_RUNTIME=1   answer as a machine without a runtime does
//
// The interfaces are filled in through their C form (CINTERFACE): every slot first gets a function
// that answers E_NOTIMPL, then the slots the app uses get their real functions. On x64 there is one
// calling convention and the caller cleans the stack, so one stub serves every signature.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>

#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// ---- text and log ----

std::string narrow(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    return out;
}

std::string environment(const char* name) {
    wchar_t buffer[4096];
    const DWORD length = GetEnvironmentVariableW(widen(name).c_str(), buffer, 4096);
    return length > 0 && length < 4096 ? narrow(buffer) : std::string();
}

int posts = 0;

void log_line(const std::string& line) {
    const std::string path = environment("KELVOR_FAKE_WEBVIEW2_LOG");
    if (path.empty()) {
        return;
    }
    if (FILE* out = _wfopen(widen(path).c_str(), L"ab"); out != nullptr) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fclose(out);
    }
}

LPWSTR allocate(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return copy;
}

// ---- vtable filling ----

HRESULT STDMETHODCALLTYPE not_implemented() {
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE query_interface(void*, const IID*, void** object) {
    if (object != nullptr) {
        *object = nullptr;
    }
    return E_NOINTERFACE;
}
// The fakes live until the process ends; counting references would change nothing.
ULONG STDMETHODCALLTYPE add_ref(void*) {
    return 2;
}
ULONG STDMETHODCALLTYPE release(void*) {
    return 1;
}

template <class Vtbl>
void fill(Vtbl& table) {
    auto** slots = reinterpret_cast<void**>(&table);
    for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) {
        slots[i] = reinterpret_cast<void*>(&not_implemented);
    }
    slots[0] = reinterpret_cast<void*>(&query_interface);
    slots[1] = reinterpret_cast<void*>(&add_ref);
    slots[2] = reinterpret_cast<void*>(&release);
}

#define SLOT(table, member, function)                                                                                  \
    (reinterpret_cast<void**>(&(table))[offsetof(std::remove_reference_t<decltype(table)>, member) / sizeof(void*)] =  \
         reinterpret_cast<void*>(&(function)))

// ---- the objects ----

struct Response {
    ICoreWebView2WebResourceResponse base;
    int status = 0;
    std::string reason;
    std::string headers;
    std::string body;
};

struct Request {
    ICoreWebView2WebResourceRequest base;
    std::wstring uri;
};

struct ResourceArgs {
    ICoreWebView2WebResourceRequestedEventArgs base;
    Request* request = nullptr;
    Response* response = nullptr;
};

struct NavigationArgs {
    ICoreWebView2NavigationStartingEventArgs base;
    std::wstring uri;
    BOOL cancel = FALSE;
};

struct NewWindowArgs {
    ICoreWebView2NewWindowRequestedEventArgs base;
    std::wstring uri;
    BOOL handled = FALSE;
};

struct MessageArgs {
    ICoreWebView2WebMessageReceivedEventArgs base;
    std::wstring source;
    std::wstring text;
};

struct Handlers {
    ICoreWebView2NavigationStartingEventHandler* navigation = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* new_window = nullptr;
    ICoreWebView2WebMessageReceivedEventHandler* message = nullptr;
    ICoreWebView2WebResourceRequestedEventHandler* resource = nullptr;
};

struct Fake {
    ICoreWebView2Environment environment;
    ICoreWebView2Controller controller;
    ICoreWebView2 view;
    ICoreWebView2Settings settings;
    HWND parent = nullptr;
    Handlers handlers;
    std::vector<std::wstring> filters;
    std::deque<std::string> steps;
    bool started = false;
    ULONGLONG wait_until = 0;
    ULONGLONG deadline = 0;
};

Fake fake;

// ---- environment ----

HRESULT STDMETHODCALLTYPE environment_create_controller(
    ICoreWebView2Environment*, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    fake.parent = parent;
    log_line("controller");
    done->lpVtbl->Invoke(done, S_OK, &fake.controller);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE environment_create_response(ICoreWebView2Environment*, IStream* content, int status,
                                                      LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) {
    static ICoreWebView2WebResourceResponseVtbl table = [] {
        ICoreWebView2WebResourceResponseVtbl t;
        fill(t);
        return t;
    }();
    auto* response = new Response();
    response->base.lpVtbl = &table;
    response->status = status;
    response->reason = narrow(reason);
    response->headers = narrow(headers);
    if (content != nullptr) {
        char buffer[4096];
        ULONG read = 0;
        while (SUCCEEDED(content->lpVtbl->Read(content, buffer, sizeof(buffer), &read)) && read > 0) {
            response->body.append(buffer, read);
        }
    }
    *out = &response->base;
    return S_OK;
}

// ---- controller ----

HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller*, RECT bounds) {
    log_line("bounds " + std::to_string(bounds.right - bounds.left) + "x" + std::to_string(bounds.bottom - bounds.top));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_visible(ICoreWebView2Controller*, BOOL visible) {
    log_line(std::string("visible ") + (visible ? "1" : "0"));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_move_focus(ICoreWebView2Controller*, int) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller*) {
    log_line("closed");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_view(ICoreWebView2Controller*, ICoreWebView2** view) {
    *view = &fake.view;
    return S_OK;
}

// ---- settings ----

#define SETTING(name)                                                                                                  \
    HRESULT STDMETHODCALLTYPE settings_##name(ICoreWebView2Settings*, BOOL value) {                                    \
        log_line(std::string("setting " #name " ") + (value ? "1" : "0"));                                             \
        return S_OK;                                                                                                   \
    }
SETTING(put_AreDevToolsEnabled)
SETTING(put_AreDefaultContextMenusEnabled)
SETTING(put_AreHostObjectsAllowed)
SETTING(put_IsStatusBarEnabled)
SETTING(put_IsWebMessageEnabled)

// ---- event arguments ----

HRESULT STDMETHODCALLTYPE navigation_get_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) {
    *uri = allocate(reinterpret_cast<NavigationArgs*>(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_put_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
    reinterpret_cast<NavigationArgs*>(self)->cancel = cancel;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_get_uri(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) {
    *uri = allocate(reinterpret_cast<NewWindowArgs*>(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_put_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
    reinterpret_cast<NewWindowArgs*>(self)->handled = handled;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE message_get_source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* source) {
    *source = allocate(reinterpret_cast<MessageArgs*>(self)->source);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE message_get_string(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* text) {
    *text = allocate(reinterpret_cast<MessageArgs*>(self)->text);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE request_get_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* uri) {
    *uri = allocate(reinterpret_cast<Request*>(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE request_get_method(ICoreWebView2WebResourceRequest*, LPWSTR* method) {
    *method = allocate(L"GET");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE resource_get_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                               ICoreWebView2WebResourceRequest** request) {
    *request = &reinterpret_cast<ResourceArgs*>(self)->request->base;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE resource_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                ICoreWebView2WebResourceResponse* response) {
    reinterpret_cast<ResourceArgs*>(self)->response = reinterpret_cast<Response*>(response);
    return S_OK;
}

// ---- what the page does ----

bool filtered(const std::wstring& uri) {
    for (const auto& filter : fake.filters) {
        const std::wstring prefix = filter.substr(0, filter.size() - (filter.ends_with(L"*") ? 1 : 0));
        if (uri.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// The page asks for one resource: the app's handler answers, or the request goes to the network.
void request_resource(const std::wstring& uri) {
    if (!filtered(uri) || fake.handlers.resource == nullptr) {
        log_line("resource " + narrow(uri.c_str()) + " unfiltered");
        return;
    }
    static ICoreWebView2WebResourceRequestVtbl request_table = [] {
        ICoreWebView2WebResourceRequestVtbl t;
        fill(t);
        SLOT(t, get_Uri, request_get_uri);
        SLOT(t, get_Method, request_get_method);
        return t;
    }();
    static ICoreWebView2WebResourceRequestedEventArgsVtbl args_table = [] {
        ICoreWebView2WebResourceRequestedEventArgsVtbl t;
        fill(t);
        SLOT(t, get_Request, resource_get_request);
        SLOT(t, put_Response, resource_put_response);
        return t;
    }();
    Request request;
    request.base.lpVtbl = &request_table;
    request.uri = uri;
    ResourceArgs args;
    args.base.lpVtbl = &args_table;
    args.request = &request;
    fake.handlers.resource->lpVtbl->Invoke(fake.handlers.resource, &fake.view, &args.base);
    if (args.response == nullptr) {
        log_line("resource " + narrow(uri.c_str()) + " no-response");
        return;
    }
    std::string headers = args.response->headers;
    for (std::size_t at = 0; (at = headers.find("\r\n", at)) != std::string::npos;) {
        headers.replace(at, 2, " | ");
    }
    log_line("resource " + narrow(uri.c_str()) + " " + std::to_string(args.response->status) +
             " bytes=" + std::to_string(args.response->body.size()) + " headers=" + headers);
}

bool navigation_allowed(const std::wstring& uri) {
    static ICoreWebView2NavigationStartingEventArgsVtbl table = [] {
        ICoreWebView2NavigationStartingEventArgsVtbl t;
        fill(t);
        SLOT(t, get_Uri, navigation_get_uri);
        SLOT(t, put_Cancel, navigation_put_cancel);
        return t;
    }();
    NavigationArgs args;
    args.base.lpVtbl = &table;
    args.uri = uri;
    if (fake.handlers.navigation != nullptr) {
        fake.handlers.navigation->lpVtbl->Invoke(fake.handlers.navigation, &fake.view, &args.base);
    }
    log_line("navigation " + narrow(uri.c_str()) + " cancelled=" + (args.cancel ? "1" : "0"));
    return !args.cancel;
}

void open_new_window(const std::wstring& uri) {
    static ICoreWebView2NewWindowRequestedEventArgsVtbl table = [] {
        ICoreWebView2NewWindowRequestedEventArgsVtbl t;
        fill(t);
        SLOT(t, get_Uri, new_window_get_uri);
        SLOT(t, put_Handled, new_window_put_handled);
        return t;
    }();
    NewWindowArgs args;
    args.base.lpVtbl = &table;
    args.uri = uri;
    if (fake.handlers.new_window != nullptr) {
        fake.handlers.new_window->lpVtbl->Invoke(fake.handlers.new_window, &fake.view, &args.base);
    }
    log_line("new-window " + narrow(uri.c_str()) + " handled=" + (args.handled ? "1" : "0"));
}

void send_message(const std::wstring& source, const std::wstring& text) {
    static ICoreWebView2WebMessageReceivedEventArgsVtbl table = [] {
        ICoreWebView2WebMessageReceivedEventArgsVtbl t;
        fill(t);
        SLOT(t, get_Source, message_get_source);
        SLOT(t, TryGetWebMessageAsString, message_get_string);
        return t;
    }();
    MessageArgs args;
    args.base.lpVtbl = &table;
    args.source = source;
    args.text = text;
    log_line("message " + narrow(source.c_str()));
    if (fake.handlers.message != nullptr) {
        fake.handlers.message->lpVtbl->Invoke(fake.handlers.message, &fake.view, &args.base);
    }
}

// Runs the script's steps until one has to wait. Steps:
//   request <uri>                 the page loads a resource
//   message <source> <text>       the page (of that source) posts a message
//   navigate <uri>                the page tries to go elsewhere
//   new-window <uri>              the page asks for a new window
//   wait-posts <n>                until the app has posted n messages to the page (20 s at most)
//   touch <file>                  creates a file, telling the test where the page has got to
//   sleep <ms>
//   hang <ms>                     blocks the UI thread, as a page that stopped answering would
//   close                         the user closes the window
void CALLBACK run_steps(HWND, UINT, UINT_PTR, DWORD) {
    const ULONGLONG now = GetTickCount64();
    while (!fake.steps.empty()) {
        if (now < fake.wait_until) {
            return;
        }
        const std::string step = fake.steps.front();
        std::istringstream words(step);
        std::string verb;
        words >> verb;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (verb == "wait-posts") {
            if (posts < std::stoi(rest)) {
                if (fake.deadline == 0) {
                    fake.deadline = now + 20000;
                }
                if (now < fake.deadline) {
                    return;
                }
                log_line("timeout " + step);
                PostMessageW(fake.parent, WM_CLOSE, 0, 0);
                fake.steps.clear();
                return;
            }
            fake.deadline = 0;
        } else if (verb == "sleep") {
            fake.steps.pop_front();
            fake.wait_until = now + static_cast<ULONGLONG>(std::stoul(rest));
            continue;
        } else if (verb == "hang") {
            Sleep(static_cast<DWORD>(std::stoul(rest)));
        } else if (verb == "request") {
            request_resource(widen(rest));
        } else if (verb == "message") {
            const auto space = rest.find(' ');
            send_message(widen(rest.substr(0, space)), widen(space == std::string::npos ? "" : rest.substr(space + 1)));
        } else if (verb == "navigate") {
            navigation_allowed(widen(rest));
        } else if (verb == "new-window") {
            open_new_window(widen(rest));
        } else if (verb == "touch") {
            std::ofstream(widen(rest).c_str()).put('\n');
        } else if (verb == "close") {
            PostMessageW(fake.parent, WM_CLOSE, 0, 0);
        }
        fake.steps.pop_front();
    }
}

void start_page() {
    if (fake.started) {
        return;
    }
    fake.started = true;
    std::ifstream script(widen(environment("KELVOR_FAKE_WEBVIEW2_SCRIPT")).c_str());
    for (std::string line; std::getline(script, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line[0] != '#') {
            fake.steps.push_back(line);
        }
    }
    SetTimer(nullptr, 0, 20, run_steps);
}

// ---- the view ----

HRESULT STDMETHODCALLTYPE view_get_settings(ICoreWebView2*, ICoreWebView2Settings** settings) {
    *settings = &fake.settings;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE view_navigate(ICoreWebView2*, LPCWSTR uri) {
    log_line("navigate " + narrow(uri));
    if (navigation_allowed(uri)) {
        request_resource(uri);
        start_page();
    }
    return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_script(ICoreWebView2*, LPCWSTR script,
                                          ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    const std::string text = narrow(script);
    log_line("script bytes=" + std::to_string(text.size()) +
             (text.find("kelvorBridge") != std::string::npos ? " defines-kelvorBridge" : ""));
    if (done != nullptr) {
        done->lpVtbl->Invoke(done, S_OK, L"1");
    }
    return S_OK;
}
HRESULT STDMETHODCALLTYPE view_post_json(ICoreWebView2*, LPCWSTR json) {
    ++posts;
    log_line("post " + narrow(json));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_filter(ICoreWebView2*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    fake.filters.emplace_back(uri);
    log_line("filter " + narrow(uri) + " " + std::to_string(static_cast<int>(context)));
    return S_OK;
}

template <class Handler>
HRESULT keep(Handler*& slot, Handler* handler, EventRegistrationToken* token) {
    slot = handler;
    handler->lpVtbl->AddRef(handler);
    if (token != nullptr) {
        token->value = 1;
    }
    return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler* handler,
                                              EventRegistrationToken* token) {
    return keep(fake.handlers.navigation, handler, token);
}
HRESULT STDMETHODCALLTYPE view_add_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventHandler* handler,
                                              EventRegistrationToken* token) {
    return keep(fake.handlers.new_window, handler, token);
}
HRESULT STDMETHODCALLTYPE view_add_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler* handler,
                                           EventRegistrationToken* token) {
    return keep(fake.handlers.message, handler, token);
}
HRESULT STDMETHODCALLTYPE view_add_resource(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler* handler,
                                            EventRegistrationToken* token) {
    return keep(fake.handlers.resource, handler, token);
}
HRESULT STDMETHODCALLTYPE view_add_ignored(ICoreWebView2*, IUnknown*, EventRegistrationToken* token) {
    if (token != nullptr) {
        token->value = 2;
    }
    return S_OK;
}

void build_fake() {
    static ICoreWebView2EnvironmentVtbl environment_table;
    static ICoreWebView2ControllerVtbl controller_table;
    static ICoreWebView2Vtbl view_table;
    static ICoreWebView2SettingsVtbl settings_table;
    fill(environment_table);
    SLOT(environment_table, CreateCoreWebView2Controller, environment_create_controller);
    SLOT(environment_table, CreateWebResourceResponse, environment_create_response);
    fill(controller_table);
    SLOT(controller_table, put_Bounds, controller_put_bounds);
    SLOT(controller_table, put_IsVisible, controller_put_visible);
    SLOT(controller_table, MoveFocus, controller_move_focus);
    SLOT(controller_table, Close, controller_close);
    SLOT(controller_table, get_CoreWebView2, controller_get_view);
    fill(view_table);
    SLOT(view_table, get_Settings, view_get_settings);
    SLOT(view_table, Navigate, view_navigate);
    SLOT(view_table, AddScriptToExecuteOnDocumentCreated, view_add_script);
    SLOT(view_table, PostWebMessageAsJson, view_post_json);
    SLOT(view_table, AddWebResourceRequestedFilter, view_add_filter);
    SLOT(view_table, add_NavigationStarting, view_add_navigation);
    SLOT(view_table, add_NewWindowRequested, view_add_new_window);
    SLOT(view_table, add_WebMessageReceived, view_add_message);
    SLOT(view_table, add_WebResourceRequested, view_add_resource);
    SLOT(view_table, add_ProcessFailed, view_add_ignored);
    fill(settings_table);
    SLOT(settings_table, put_AreDevToolsEnabled, settings_put_AreDevToolsEnabled);
    SLOT(settings_table, put_AreDefaultContextMenusEnabled, settings_put_AreDefaultContextMenusEnabled);
    SLOT(settings_table, put_AreHostObjectsAllowed, settings_put_AreHostObjectsAllowed);
    SLOT(settings_table, put_IsStatusBarEnabled, settings_put_IsStatusBarEnabled);
    SLOT(settings_table, put_IsWebMessageEnabled, settings_put_IsWebMessageEnabled);
    fake.environment.lpVtbl = &environment_table;
    fake.controller.lpVtbl = &controller_table;
    fake.view.lpVtbl = &view_table;
    fake.settings.lpVtbl = &settings_table;
}

bool no_runtime() {
    return environment("KELVOR_FAKE_WEBVIEW2_NO_RUNTIME") == "1";
}

} // namespace

extern "C" HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    log_line("version query");
    if (no_runtime()) {
        *version = nullptr;
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *version = allocate(L"120.0.0.0 fake");
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE
CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    if (no_runtime()) {
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    build_fake();
    log_line("environment " + narrow(user_data_folder));
    // The real engine answers later, from the message loop; so does this one.
    done->lpVtbl->AddRef(done);
    static ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pending = nullptr;
    pending = done;
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR timer, DWORD) {
        KillTimer(nullptr, timer);
        if (pending != nullptr) {
            auto* handler = std::exchange(pending, nullptr);
            handler->lpVtbl->Invoke(handler, S_OK, &fake.environment);
            handler->lpVtbl->Release(handler);
        }
    });
    return S_OK;
}
