// A stand-in for the WebView2 runtime and its loader, for testing the desktop app under Wine, which has
// no WebView2. Built as WebView2Loader.dll and put beside kelvor-toolbox.exe in place of the real
// loader, it implements the calls the app makes as in-memory objects, and plays a page: after the
// app's first navigation it runs the steps of a script file and writes what happened to a log file.
//
// It is as strict as the runtime where a lenient stand-in would hide faults:
// - completions and events arrive later, through the calling thread's message queue, never inside
//   the call that started them;
// - every object counts the references the app holds; a release below zero is logged at once
//   ("over-release <kind>"), and at exit every object the app still holds is logged
//   ("alive <kind> <count>"), followed by "report done";
// - every entry point checks that it runs on the thread that created the environment
//   ("wrong-thread <entry>"), and calls on a closed controller or its view are logged
//   ("after-close <entry>");
// - closing the controller with event handlers still registered is logged ("closed handlers-left=N").
//
// Environment:
//   KELVOR_FAKE_WEBVIEW2_SCRIPT    the script, one step a line (see run_steps)
//   KELVOR_FAKE_WEBVIEW2_LOG       the log, one event a line (UTF-8)
//   KELVOR_FAKE_WEBVIEW2_NO_RUNTIME=1   answer as a machine without a runtime does
//   KELVOR_FAKE_WEBVIEW2_VERSION_FAILS=<hex HRESULT>   the runtime version query fails so
//   KELVOR_FAKE_WEBVIEW2_CONTROLLER_FAILS=<hex HRESULT>   controller creation completes with it
//   KELVOR_FAKE_WEBVIEW2_CLOSE_AT=environment|controller|script|navigation
//       the user closes the window while that stage is under way (before its completion arrives)
//   KELVOR_FAKE_WEBVIEW2_LACKS=<interface>,...   newer interfaces this runtime does not have
//
// The interfaces are filled in through their C form (CINTERFACE): every slot first gets a function
// that answers E_NOTIMPL, then the slots the app uses get their real functions. On x64 there is one
// calling convention and the caller cleans the stack, so one stub serves every signature.
#define CINTERFACE
#define COBJMACROS
#include "shell/win32/webview2.hpp"

#include <shlwapi.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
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
    // With length -1 the size includes the closing zero, so one less is kept: "ab" gives size 3
    // and a string of 2. The second call writes its zero onto the string's own terminator. A
    // failed conversion gives size 0 and an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

// The reverse of narrow, with the same size arithmetic. It reads up to the first zero character,
// so text after an embedded zero is dropped.
std::wstring widen(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    return out;
}

std::string environment(const char* name) {
    wchar_t buffer[4096];
    const DWORD length = GetEnvironmentVariableW(widen(name).c_str(), buffer, 4096);
    // A length of 0 means unset or empty; 4096 or more means the value did not fit, since the call
    // then returns the size it needs. Both give an empty string, so an over-long value counts as
    // not set.
    return length > 0 && length < 4096 ? narrow(buffer) : std::string();
}

// An unset variable gives S_OK. Otherwise the text is read as hexadecimal: 80004005 becomes a
// negative HRESULT, which FAILED recognises. Text that does not start with a hexadecimal number
// makes std::stoul throw.
HRESULT scripted_failure(const char* name) {
    const std::string value = environment(name);
    return value.empty() ? S_OK : static_cast<HRESULT>(std::stoul(value, nullptr, 16));
}

// Running total of the messages accepted by view_post_json. It is not reset, and wait-posts
// compares against the total, so wait-posts 2 followed by wait-posts 3 waits for one more message.
int posts = 0;

// The file is opened, appended to and closed for each line, so a test can read the log while the
// app runs and nothing is left in a buffer if the app dies. The lock is needed because calls on a
// wrong thread are logged too. Without a log path nothing is written.
void log_line(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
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

// Strings returned to the app are placed in CoTaskMemAlloc memory, as COM expects, and the app
// frees them with CoTaskMemFree. The extra character is the closing zero.
LPWSTR allocate(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return copy;
}

// ---- threads ----

DWORD ui_thread = 0;

// ui_thread stays 0 until the first environment is requested, so earlier calls pass unchecked. A
// wrong thread is logged and nothing more; the call itself goes ahead.
void check_thread(const char* entry) {
    if (ui_thread != 0 && GetCurrentThreadId() != ui_thread) {
        log_line(std::string("wrong-thread ") + entry);
    }
}

// ---- counted objects ----

struct Interface {
    const char* name;
    IID iid;
};

// The newer interfaces the stand-in implements; KELVOR_FAKE_WEBVIEW2_LACKS takes some away.
const Interface newer_interfaces[] = {
    {"ICoreWebView2Settings3", __uuidof(ICoreWebView2Settings3)},
    {"ICoreWebView2Settings4", __uuidof(ICoreWebView2Settings4)},
    {"ICoreWebView2Settings5", __uuidof(ICoreWebView2Settings5)},
    {"ICoreWebView2Settings6", __uuidof(ICoreWebView2Settings6)},
    {"ICoreWebView2Controller2", __uuidof(ICoreWebView2Controller2)},
    {"ICoreWebView2Controller3", __uuidof(ICoreWebView2Controller3)},
    {"ICoreWebView2Controller4", __uuidof(ICoreWebView2Controller4)},
    {"ICoreWebView2_3", __uuidof(ICoreWebView2_3)},
};

// The commas on both sides make this a whole-name match, so a listed name does not take away
// another one that merely begins with it. Entries are separated by a bare comma, since a space
// would become part of the name.
bool lacks(const char* name) {
    const std::string list = "," + environment("KELVOR_FAKE_WEBVIEW2_LACKS") + ",";
    return list.find("," + std::string(name) + ",") != std::string::npos;
}

// The head of every object: its interface pointer, then what the generic IUnknown slots need. Objects
// are never freed, so a late call from the app finds memory that is still there and is logged.
struct Counted {
    const char* kind = "";
    // Starts at 0 for objects passed to a completion or event handler, where the app has to AddRef
    // what it keeps; a response starts at 1 because it is returned to the caller. It is changed
    // without atomics, as calls are expected on one thread.
    LONG references = 0; // held by the app
    std::vector<IID> interfaces;
};

// The common beginning of the object structs below. A COM interface pointer is the address of a
// struct whose first member is the table pointer, so through this view one set of IUnknown
// functions reaches the count of an object without knowing its type. A new object type must keep
// base first and counted second.
struct Head {
    void* vtable;
    Counted counted;
};

// Filled by make and not shortened afterwards, so report can walk the objects in the order they
// were created.
std::vector<Counted*> objects;

template <class Object>
Object* make(const char* kind, void* vtable, std::vector<IID> interfaces) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    // The generic IUnknown slots find the count right after the interface pointer.
    static_assert(offsetof(Object, counted) == offsetof(Head, counted));
#pragma GCC diagnostic pop
    auto* object = new Object();
    // The table pointer is written through Head because its type differs from interface to
    // interface. The object keeps this pointer for good, so the table has to be static, as it is
    // in the callers.
    reinterpret_cast<Head*>(object)->vtable = vtable;
    object->counted.kind = kind;
    object->counted.interfaces = std::move(interfaces);
    objects.push_back(&object->counted);
    return object;
}

// self may be any interface pointer the object has given out, since query_interface returns the
// same address for each of them.
Counted& counted(void* self) {
    return static_cast<Head*>(self)->counted;
}

HRESULT STDMETHODCALLTYPE not_implemented() {
    check_thread("(not implemented)");
    return E_NOTIMPL;
}
ULONG STDMETHODCALLTYPE add_ref(void* self) {
    Counted& object = counted(self);
    check_thread((std::string("AddRef ") + object.kind).c_str());
    return static_cast<ULONG>(++object.references + 1);
}
ULONG STDMETHODCALLTYPE release(void* self) {
    Counted& object = counted(self);
    check_thread((std::string("Release ") + object.kind).c_str());
    // The count goes on below zero, so each further surplus release is logged again, while the
    // returned value stays at 0.
    if (--object.references < 0) {
        log_line(std::string("over-release ") + object.kind);
    }
    return static_cast<ULONG>(object.references > 0 ? object.references : 0);
}
HRESULT STDMETHODCALLTYPE query_interface(void* self, const IID* iid, void** out) {
    Counted& object = counted(self);
    check_thread((std::string("QueryInterface ") + object.kind).c_str());
    if (out == nullptr) {
        return E_POINTER;
    }
    // Starts from the object's own list, then lets the environment withdraw a newer interface. An
    // interface the object does not list is refused without a log line. With
    // ICoreWebView2Controller3 in the LACKS list, a controller asked for it logs "refused
    // ICoreWebView2Controller3" and returns E_NOINTERFACE.
    bool answers = IsEqualIID(*iid, IID_IUnknown);
    for (const IID& known : object.interfaces) {
        answers = answers || IsEqualIID(*iid, known);
    }
    for (const Interface& newer : newer_interfaces) {
        if (IsEqualIID(*iid, newer.iid) && answers) {
            log_line(std::string(lacks(newer.name) ? "refused " : "answered ") + newer.name);
            answers = !lacks(newer.name);
        }
    }
    if (!answers) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The pointer goes out with a reference that the caller has to release.
    add_ref(self);
    *out = self;
    return S_OK;
}

// Treats the table as an array of pointers, which a C-form COM table is. The first three slots
// belong to IUnknown in every COM interface, in the order QueryInterface, AddRef, Release. The
// whole table is overwritten, so this has to run before the SLOT lines.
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

// Turns a member name into its slot number: a member at byte 40 is slot 5 with 8-byte pointers.
// The cast drops the signature, so the compiler does not check that the function fits the member;
// a new slot's parameters have to be compared by hand.
#define SLOT(table, member, function)                                                                                  \
    (reinterpret_cast<void**>(&(table))[offsetof(std::remove_reference_t<decltype(table)>, member) / sizeof(void*)] =  \
         reinterpret_cast<void*>(&(function)))

// ---- the message queue: completions and events arrive through it ----

constexpr UINT queue_message = WM_APP + 77;
HWND queue_window = nullptr;
std::mutex queue_mutex;
std::deque<std::function<void()>> queue;

// Runs one job for each queue message, on the thread that owns the window. The job is moved out
// and the lock given up before it runs, because the job calls into the app, whose next call may
// reach later and lock the same mutex again.
LRESULT CALLBACK queue_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != queue_message) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    std::function<void()> job;
    {
        std::lock_guard lock(queue_mutex);
        if (queue.empty()) {
            return 0;
        }
        job = std::move(queue.front());
        queue.pop_front();
    }
    job();
    return 0;
}

// Each push posts one message, so jobs run in the order they were queued. create_queue has to come
// first: with a null window the message would not reach queue_procedure.
void later(std::function<void()> job) {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(job));
    PostMessageW(queue_window, queue_message, 0, 0);
}

void create_queue() {
    if (queue_window != nullptr) {
        return;
    }
    WNDCLASSW type{};
    type.lpfnWndProc = queue_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"KelvorFakeWebView2Queue";
    RegisterClassW(&type);
    // A message-only window receives posted messages without being shown. It belongs to the thread
    // that creates it, so the jobs run from that thread's message loop and wait until the app
    // pumps messages.
    queue_window =
        CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
}

// The user closes the window: WM_CLOSE to every visible top-level window of the UI thread.
void user_closes_window() {
    log_line("user closes the window");
    // Callers run this before they queue their own job, so WM_CLOSE lies ahead of the completion
    // in the thread's queue. Posting also keeps the close out of the call in progress. The queue
    // window is not visible and is passed over.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM) -> BOOL {
            if (IsWindowVisible(window)) {
                PostMessageW(window, WM_CLOSE, 0, 0);
            }
            return TRUE;
        },
        0);
}

// An unset variable reads as an empty string, which equals none of the stage names passed in.
bool close_at(const char* stage) {
    return environment("KELVOR_FAKE_WEBVIEW2_CLOSE_AT") == stage;
}

// ---- the objects ----

struct Environment {
    ICoreWebView2Environment base;
    Counted counted;
};

// ICoreWebView2Settings6 extends the earlier settings interfaces, so one table serves a pointer to
// any of them.
struct Settings {
    ICoreWebView2Settings6 base;
    Counted counted;
};

struct View;

struct Controller {
    ICoreWebView2Controller4 base;
    Counted counted;
    HWND parent = nullptr;
    View* view = nullptr;
    // Set by controller_close and not cleared; from then on after_close refuses calls on the
    // controller and on its view. The struct stays in memory, so a late call can still read this
    // flag.
    bool closed = false;
};

// Holds one reference on the handler, taken in add_handler and given back in remove_handler or
// controller_close. The event name lets remove_handler check that a token is used with the right
// event.
struct Registration {
    std::string event;
    IUnknown* handler = nullptr;
};

struct View {
    ICoreWebView2_3 base;
    Counted counted;
    Controller* controller = nullptr;
    Settings* settings = nullptr;
    // Keyed by token. Tokens grow by one, so walking the map calls handlers in the order they were
    // registered.
    std::map<INT64, Registration> handlers;
    std::vector<std::wstring> filters;
    // The last address whose navigation was not cancelled; the reload step goes there.
    std::wstring uri;
};

View* page = nullptr; // the view the script's page lives in: the last one created

struct Response {
    ICoreWebView2WebResourceResponse base;
    Counted counted;
    int status = 0;
    std::string reason;
    std::string headers;
    std::string body;
};

struct Request {
    ICoreWebView2WebResourceRequest base;
    Counted counted;
    std::wstring uri;
};

struct ResourceArgs {
    ICoreWebView2WebResourceRequestedEventArgs base;
    Counted counted;
    Request* request = nullptr;
    // Borrowed from the app, which may already have released it when request_resource reads it.
    // That works because objects are not freed.
    Response* response = nullptr;
};

struct NavigationArgs {
    ICoreWebView2NavigationStartingEventArgs base;
    Counted counted;
    std::wstring uri;
    BOOL cancel = FALSE;
};

struct NewWindowArgs {
    ICoreWebView2NewWindowRequestedEventArgs base;
    Counted counted;
    std::wstring uri;
    BOOL handled = FALSE;
};

struct MessageArgs {
    ICoreWebView2WebMessageReceivedEventArgs base;
    Counted counted;
    std::wstring source;
    std::wstring text;
};

struct ProcessFailedArgs {
    ICoreWebView2ProcessFailedEventArgs base;
    Counted counted;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};

// A call on a view or controller the app has closed: the runtime refuses it.
bool after_close(Controller* controller, const char* entry) {
    check_thread(entry);
    // A null controller counts as closed. True tells the entry point to leave at once; the log
    // line has been written by then.
    if (controller == nullptr || controller->closed) {
        log_line(std::string("after-close ") + entry);
        return true;
    }
    return false;
}

// The interface struct is the first member, so its address is also the object's. The view's slots
// are declared with ICoreWebView2, except view_try_suspend, which takes ICoreWebView2_3; hence the
// two overloads.
View* view_of(ICoreWebView2_3* self) {
    return reinterpret_cast<View*>(self);
}
View* view_of(ICoreWebView2* self) {
    return reinterpret_cast<View*>(self);
}
Controller* controller_of(ICoreWebView2Controller* self) {
    return reinterpret_cast<Controller*>(self);
}

// Calls every handler registered for `event` on `view` with `args`.
template <class Handler, class Args>
void raise(View* view, const std::string& event, Args* args) {
    // Works on a copy with a reference on each handler, because a handler may remove itself or
    // close the controller while it runs. That would change the map being walked and could free
    // the handler in the middle of its call. A handler removed by an earlier one is still called
    // this time.
    std::vector<IUnknown*> handlers;
    for (auto& [token, registration] : view->handlers) {
        if (registration.event == event) {
            registration.handler->lpVtbl->AddRef(registration.handler);
            handlers.push_back(registration.handler);
        }
    }
    for (IUnknown* unknown : handlers) {
        auto* handler = reinterpret_cast<Handler*>(unknown);
        handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(&view->base), args);
        unknown->lpVtbl->Release(unknown);
    }
}

// ---- environment ----

View* create_view(HWND parent);

HRESULT STDMETHODCALLTYPE environment_create_controller(
    ICoreWebView2Environment*, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    check_thread("CreateCoreWebView2Controller");
    if (!IsWindow(parent)) {
        log_line("controller refused: no window");
        return E_INVALIDARG;
    }
    log_line("controller");
    if (close_at("controller")) {
        user_closes_window();
    }
    // done is borrowed for the length of this call; the extra reference keeps it alive until the
    // job has invoked it.
    done->lpVtbl->AddRef(done);
    // The window is tested again when the job runs, and before the scripted failure: a parent
    // destroyed in the meantime gives E_ABORT even if a failure is configured.
    later([parent, done] {
        const HRESULT failure = scripted_failure("KELVOR_FAKE_WEBVIEW2_CONTROLLER_FAILS");
        if (!IsWindow(parent)) {
            // The parent went away while the controller was being made.
            log_line("controller aborted");
            done->lpVtbl->Invoke(done, E_ABORT, nullptr);
        } else if (FAILED(failure)) {
            log_line("controller failed");
            done->lpVtbl->Invoke(done, failure, nullptr);
        } else {
            // The controller is passed without a reference for the app; a handler that keeps the
            // pointer has to AddRef it.
            View* view = create_view(parent);
            done->lpVtbl->Invoke(done, S_OK, reinterpret_cast<ICoreWebView2Controller*>(&view->controller->base));
        }
        done->lpVtbl->Release(done);
    });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE environment_create_response(ICoreWebView2Environment*, IStream* content, int status,
                                                      LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) {
    check_thread("CreateWebResourceResponse");
    // Built on first use and shared by the responses. Beyond IUnknown no slot is replaced, so
    // other calls on a response answer E_NOTIMPL.
    static ICoreWebView2WebResourceResponseVtbl table = [] {
        ICoreWebView2WebResourceResponseVtbl t;
        fill(t);
        return t;
    }();
    auto* response = make<Response>("WebResourceResponse", &table, {});
    response->status = status;
    response->reason = narrow(reason);
    response->headers = narrow(headers);
    if (content != nullptr) {
        char buffer[4096];
        ULONG read = 0;
        // Copies the stream from its current position in chunks: 10000 bytes arrive as 4096, 4096
        // and 1808. A read of 0 bytes or a failure ends the loop. Since the bytes are copied, no
        // reference to the stream is needed.
        while (SUCCEEDED(content->lpVtbl->Read(content, buffer, sizeof(buffer), &read)) && read > 0) {
            response->body.append(buffer, read);
        }
    }
    // The object is returned through an out parameter, so the app owns this first reference and
    // has to release it.
    response->counted.references = 1;
    *out = &response->base;
    return S_OK;
}

// ---- controller ----

HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller* self, RECT bounds) {
    if (after_close(controller_of(self), "put_Bounds")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // Width and height are logged, not the corners: left 10, top 20, right 810, bottom 620 gives
    // 800x600.
    log_line("bounds " + std::to_string(bounds.right - bounds.left) + "x" + std::to_string(bounds.bottom - bounds.top));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_visible(ICoreWebView2Controller* self, BOOL visible) {
    if (after_close(controller_of(self), "put_IsVisible")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    log_line(std::string("visible ") + (visible ? "1" : "0"));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_move_focus(ICoreWebView2Controller* self, COREWEBVIEW2_MOVE_FOCUS_REASON) {
    if (after_close(controller_of(self), "MoveFocus")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    log_line("focus");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_parent_moved(ICoreWebView2Controller* self) {
    if (after_close(controller_of(self), "NotifyParentWindowPositionChanged")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    log_line("parent moved");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller* self) {
    Controller* controller = controller_of(self);
    // A second Close still returns S_OK, unlike the controller's other calls after closing, but it
    // leaves an after-close line.
    if (after_close(controller, "Close")) {
        return S_OK;
    }
    View* view = controller->view;
    // Counted before the map is emptied; an app that has removed its handlers first gets 0.
    log_line("closed handlers-left=" + std::to_string(view->handlers.size()));
    // Set before the handlers are released: a release can run app code, and a call it makes on
    // this controller must already find it closed. The loop below walks a map that has been
    // swapped out of the view, so such code cannot disturb it.
    controller->closed = true;
    // The runtime lets go of the handlers of a closed view.
    for (auto& [token, registration] : std::exchange(view->handlers, {})) {
        registration.handler->lpVtbl->Release(registration.handler);
    }
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_view(ICoreWebView2Controller* self, ICoreWebView2** view) {
    Controller* controller = controller_of(self);
    if (after_close(controller, "get_CoreWebView2")) {
        *view = nullptr;
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // The view goes out with its own reference, apart from the one the app holds on the
    // controller.
    add_ref(controller->view);
    *view = reinterpret_cast<ICoreWebView2*>(&controller->view->base);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_background(ICoreWebView2Controller2* self, COREWEBVIEW2_COLOR color) {
    if (after_close(controller_of(reinterpret_cast<ICoreWebView2Controller*>(self)), "put_DefaultBackgroundColor")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    char text[32];
    // Red, green, blue and alpha take two hex digits each: R 255, G 0, B 16, A 255 is logged as
    // #ff0010ff. With the closing zero that is 10 characters.
    std::snprintf(text, sizeof(text), "#%02x%02x%02x%02x", color.R, color.G, color.B, color.A);
    log_line(std::string("background ") + text);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_external_drop(ICoreWebView2Controller4* self, BOOL allow) {
    if (after_close(controller_of(reinterpret_cast<ICoreWebView2Controller*>(self)), "put_AllowExternalDrop")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    log_line(std::string("setting put_AllowExternalDrop ") + (allow ? "1" : "0"));
    return S_OK;
}

// ---- settings ----

#define SETTING(name)                                                                                                  \
    HRESULT STDMETHODCALLTYPE settings_##name(void*, BOOL value) {                                                     \
        check_thread(#name);                                                                                           \
        log_line(std::string("setting " #name " ") + (value ? "1" : "0"));                                             \
        return S_OK;                                                                                                   \
    }
// Each use defines one setter, settings_ followed by the argument, which logs that argument as
// text, for example "setting put_AreDevToolsEnabled 0". The setters store no value and check the
// thread, not whether the controller is closed. A new one also needs a SLOT line in create_view,
// or its slot goes on answering E_NOTIMPL.
SETTING(put_AreDevToolsEnabled)
SETTING(put_AreDefaultContextMenusEnabled)
SETTING(put_AreHostObjectsAllowed)
SETTING(put_IsStatusBarEnabled)
SETTING(put_IsWebMessageEnabled)
SETTING(put_IsZoomControlEnabled)
SETTING(put_AreBrowserAcceleratorKeysEnabled)
SETTING(put_IsPasswordAutosaveEnabled)
SETTING(put_IsGeneralAutofillEnabled)
SETTING(put_IsPinchZoomEnabled)
SETTING(put_IsSwipeNavigationEnabled)

// ---- event arguments ----

HRESULT STDMETHODCALLTYPE navigation_get_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) {
    *uri = allocate(reinterpret_cast<NavigationArgs*>(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_put_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
    // Kept in the arguments object, where navigate_later reads it once the handlers have returned.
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
    Request* inner = reinterpret_cast<ResourceArgs*>(self)->request;
    // The request goes out with a reference for the app; if it is not released, the request
    // appears in the report at exit.
    add_ref(inner);
    *request = &inner->base;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE resource_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                ICoreWebView2WebResourceResponse* response) {
    // The stand-in reads the response at once; it takes no reference of its own.
    reinterpret_cast<ResourceArgs*>(self)->response = reinterpret_cast<Response*>(response);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE process_failed_get_kind(ICoreWebView2ProcessFailedEventArgs* self,
                                                  COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    *kind = reinterpret_cast<ProcessFailedArgs*>(self)->kind;
    return S_OK;
}

// ---- what the page does ----

bool filtered(View* view, const std::wstring& uri) {
    for (const auto& filter : view->filters) {
        // A trailing star is cut off and the rest compared as a prefix, case included: app:*
        // matches app:index. A lone star leaves an empty prefix, which matches every address.
        const std::wstring prefix = filter.substr(0, filter.size() - (filter.ends_with(L"*") ? 1 : 0));
        if (uri.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

bool has_handler(View* view, const std::string& event) {
    for (const auto& [token, registration] : view->handlers) {
        if (registration.event == event) {
            return true;
        }
    }
    return false;
}

// The page asks for one resource: the app's handler answers, or the request goes to the network.
void request_resource(View* view, const std::wstring& uri) {
    // Both a fitting filter and a registered handler are needed. Closing the controller empties
    // the handlers, so a request still queued at that moment ends here.
    if (!filtered(view, uri) || !has_handler(view, "WebResourceRequested")) {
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
    auto* request = make<Request>("WebResourceRequest", &request_table, {});
    request->uri = uri;
    auto* args = make<ResourceArgs>("WebResourceRequestedEventArgs", &args_table, {});
    args->request = request;
    raise<ICoreWebView2WebResourceRequestedEventHandler>(view, "WebResourceRequested", &args->base);
    // The handlers have returned by now, so a missing response is final; the arguments object
    // offers no way to answer later.
    if (args->response == nullptr) {
        log_line("resource " + narrow(uri.c_str()) + " no-response");
        return;
    }
    std::string headers = args->response->headers;
    // Puts the header block on one log line: "A: 1", CRLF, "B: 2" becomes "A: 1 | B: 2". The
    // position need not move past the replacement, since it holds no CRLF for the next search to
    // find.
    for (std::size_t at = 0; (at = headers.find("\r\n", at)) != std::string::npos;) {
        headers.replace(at, 2, " | ");
    }
    log_line("resource " + narrow(uri.c_str()) + " " + std::to_string(args->response->status) +
             " bytes=" + std::to_string(args->response->body.size()) + " headers=" + headers);
}

void start_page();

// A navigation of the view's main document (the app's Navigate, or the page's own reload).
void navigate_later(View* view, const std::wstring& uri) {
    later([view, uri] {
        // The app may have closed the controller while this job was waiting in the queue.
        if (view->controller->closed) {
            return;
        }
        static ICoreWebView2NavigationStartingEventArgsVtbl table = [] {
            ICoreWebView2NavigationStartingEventArgsVtbl t;
            fill(t);
            SLOT(t, get_Uri, navigation_get_uri);
            SLOT(t, put_Cancel, navigation_put_cancel);
            return t;
        }();
        auto* args = make<NavigationArgs>("NavigationStartingEventArgs", &table, {});
        args->uri = uri;
        raise<ICoreWebView2NavigationStartingEventHandler>(view, "NavigationStarting", &args->base);
        log_line("navigation " + narrow(uri.c_str()) + " cancelled=" + (args->cancel ? "1" : "0"));
        // A cancelled navigation leaves view->uri as it was, loads nothing and does not start the
        // script, so one navigation has to get through before a step can run.
        if (args->cancel) {
            return;
        }
        view->uri = uri;
        request_resource(view, uri);
        // Reached after each navigation that was let through; start_page ignores the calls after
        // the first, so a reload does not run the script again.
        start_page();
    });
}

void open_new_window(View* view, const std::wstring& uri) {
    static ICoreWebView2NewWindowRequestedEventArgsVtbl table = [] {
        ICoreWebView2NewWindowRequestedEventArgsVtbl t;
        fill(t);
        SLOT(t, get_Uri, new_window_get_uri);
        SLOT(t, put_Handled, new_window_put_handled);
        return t;
    }();
    auto* args = make<NewWindowArgs>("NewWindowRequestedEventArgs", &table, {});
    args->uri = uri;
    raise<ICoreWebView2NewWindowRequestedEventHandler>(view, "NewWindowRequested", &args->base);
    // No window is opened in either case; the line records whether the app took the request over.
    log_line("new-window " + narrow(uri.c_str()) + " handled=" + (args->handled ? "1" : "0"));
}

void send_message(View* view, const std::wstring& source, const std::wstring& text) {
    static ICoreWebView2WebMessageReceivedEventArgsVtbl table = [] {
        ICoreWebView2WebMessageReceivedEventArgsVtbl t;
        fill(t);
        SLOT(t, get_Source, message_get_source);
        SLOT(t, TryGetWebMessageAsString, message_get_string);
        return t;
    }();
    auto* args = make<MessageArgs>("WebMessageReceivedEventArgs", &table, {});
    args->source = source;
    args->text = text;
    // Logged before the handlers run, so the message stands above the lines that its handling
    // causes.
    log_line("message " + narrow(source.c_str()));
    raise<ICoreWebView2WebMessageReceivedEventHandler>(view, "WebMessageReceived", &args->base);
}

void fail_process(View* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    static ICoreWebView2ProcessFailedEventArgsVtbl table = [] {
        ICoreWebView2ProcessFailedEventArgsVtbl t;
        fill(t);
        SLOT(t, get_ProcessFailedKind, process_failed_get_kind);
        return t;
    }();
    // Unlike the other event arguments, this object lists its own interface, so the app can query
    // it for ICoreWebView2ProcessFailedEventArgs; the others answer for IUnknown alone.
    auto* args =
        make<ProcessFailedArgs>("ProcessFailedEventArgs", &table, {__uuidof(ICoreWebView2ProcessFailedEventArgs)});
    args->kind = kind;
    log_line("process failed " + std::to_string(static_cast<int>(kind)));
    raise<ICoreWebView2ProcessFailedEventHandler>(view, "ProcessFailed", &args->base);
}

COREWEBVIEW2_PROCESS_FAILED_KIND process_kind(const std::string& name) {
    if (name == "browser-exited") {
        return COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    }
    if (name == "render-exited") {
        return COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    }
    if (name == "render-unresponsive") {
        return COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
    }
    if (name == "gpu-exited") {
        return COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED;
    }
    // Reached for utility-exited and also for a name not tested above, so an unknown kind in a
    // script is played as a utility process exit.
    return COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED;
}

// State of the script between timer ticks. wait_until is the end of a sleep and deadline the end
// of the current wait step, both in GetTickCount64 milliseconds; a deadline of 0 means that none
// is set.
struct Page {
    std::deque<std::string> steps;
    bool started = false;
    ULONGLONG wait_until = 0;
    ULONGLONG deadline = 0;
};

Page script;

// Null until a view exists. This is the window the app passed when it created the controller, so
// the user's actions in the script act on the app's own window.
HWND page_window() {
    return page != nullptr ? page->controller->parent : nullptr;
}

// Runs the script's steps until one has to wait. Each step that involves the app reaches it later,
// through the message queue, as the runtime's events do. Steps:
//   request <uri>                 the page loads a resource
//   message <source> <text>       the page (of that source) posts a message
//   navigate <uri>                the page tries to go elsewhere
//   reload                        the page loads itself again (a reload)
//   new-window <uri>              the page asks for a new window
//   process-failed <kind>         browser-exited, render-exited, render-unresponsive, gpu-exited or
//                                 utility-exited
//   minimise | restore            the user minimises or restores the window
//   move <x> <y> | resize <w> <h> the user moves or resizes the window (outer size)
//   wait-posts <n>                until the app has posted n messages to the page (20 s at most)
//   wait-file <file>              until the file exists (20 s at most)
//   touch <file>                  creates a file, telling the test where the page has got to
//   sleep <ms>
//   hang <ms>                     blocks the UI thread, as a page that stopped answering would
//   close                         the user closes the window
void CALLBACK run_steps(HWND, UINT, UINT_PTR, DWORD) {
    // Taken once a tick; the steps that run in this tick share the value.
    const ULONGLONG now = GetTickCount64();
    while (!script.steps.empty()) {
        if (now < script.wait_until) {
            return;
        }
        // The step stays at the front until it is done, so a wait step that returns early is met
        // again on the next tick, about 20 ms later.
        const std::string step = script.steps.front();
        std::istringstream words(step);
        std::string verb;
        words >> verb;
        std::string rest;
        // Skips the blanks after the verb, so rest begins with the argument and keeps its inner
        // spaces, which file names and message texts may have.
        std::getline(words >> std::ws, rest);
        View* view = page;
        if (verb == "wait-posts" || verb == "wait-file") {
            const bool waiting = verb == "wait-posts"
                                     ? posts < std::stoi(rest)
                                     : GetFileAttributesW(widen(rest).c_str()) == INVALID_FILE_ATTRIBUTES;
            if (waiting) {
                // The first unsuccessful check sets the limit 20000 ms ahead and later ticks
                // compare against it. Success puts it back to 0, so the next wait step gets its
                // full time.
                if (script.deadline == 0) {
                    script.deadline = now + 20000;
                }
                if (now < script.deadline) {
                    return;
                }
                // On a timeout the window is asked to close and the remaining steps are dropped,
                // so the script does not wait for ever and the log names the step that got stuck.
                log_line("timeout " + step);
                PostMessageW(page_window(), WM_CLOSE, 0, 0);
                script.steps.clear();
                return;
            }
            script.deadline = 0;
        } else if (verb == "sleep") {
            // Removed here because continue skips the removal at the end of the loop. With now at
            // 5000, sleep 100 sets wait_until to 5100, and the test at the head of the loop
            // returns until then.
            script.steps.pop_front();
            script.wait_until = now + static_cast<ULONGLONG>(std::stoul(rest));
            continue;
        } else if (verb == "hang") {
            // Sleeps inside the timer callback, so the thread dispatches no messages meanwhile;
            // queued completions and events are held up with it.
            Sleep(static_cast<DWORD>(std::stoul(rest)));
        } else if (verb == "request") {
            later([view, uri = widen(rest)] { request_resource(view, uri); });
        } else if (verb == "message") {
            // Splits at the first space, so the text may contain spaces and the source may not.
            // Without a space the whole rest becomes the source and the text is empty.
            const auto space = rest.find(' ');
            later([view, source = widen(rest.substr(0, space)),
                   text = widen(space == std::string::npos ? "" : rest.substr(space + 1))] {
                send_message(view, source, text);
            });
        } else if (verb == "navigate") {
            navigate_later(view, widen(rest));
        } else if (verb == "reload") {
            log_line("page reloads");
            // Takes the same path as a navigation by the app, so NavigationStarting is raised
            // again and the app can cancel a reload too.
            navigate_later(view, view->uri);
        } else if (verb == "new-window") {
            later([view, uri = widen(rest)] { open_new_window(view, uri); });
        } else if (verb == "process-failed") {
            later([view, kind = process_kind(rest)] { fail_process(view, kind); });
        } else if (verb == "minimise") {
            log_line("user minimises");
            // ShowWindow reaches the app's window procedure before it returns, so what the app
            // does in answer is logged after the line above.
            ShowWindow(page_window(), SW_MINIMIZE);
        } else if (verb == "restore") {
            log_line("user restores");
            ShowWindow(page_window(), SW_RESTORE);
        } else if (verb == "move" || verb == "resize") {
            int x = 0;
            int y = 0;
            std::istringstream(rest) >> x >> y;
            // The two numbers are passed both as position and as size, and the flag makes the call
            // ignore one pair: move 10 20 sets SWP_NOSIZE, resize 800 600 sets SWP_NOMOVE.
            SetWindowPos(page_window(), nullptr, x, y, x, y,
                         SWP_NOZORDER | SWP_NOACTIVATE | (verb == "move" ? SWP_NOSIZE : SWP_NOMOVE));
        } else if (verb == "touch") {
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before the next step begins.
            std::ofstream(widen(rest).c_str()).put('\n');
        } else if (verb == "close") {
            PostMessageW(page_window(), WM_CLOSE, 0, 0);
        }
        // A step that queued a job is removed at once, so the next step may run before that job
        // does. A wait step holds the script until the app has reacted.
        script.steps.pop_front();
    }
}

void start_page() {
    if (script.started) {
        return;
    }
    script.started = true;
    std::ifstream file(widen(environment("KELVOR_FAKE_WEBVIEW2_SCRIPT")).c_str());
    for (std::string line; std::getline(file, line);) {
        // Lines may end in CRLF; without this a file name or address at the end of a line would
        // keep the carriage return.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line[0] != '#') {
            script.steps.push_back(line);
        }
    }
    // A timer without a window calls run_steps from the message loop of the thread that set it,
    // which is the UI thread because start_page runs inside a queue job. It goes on ticking after
    // the last step, when run_steps finds an empty list. A script file that cannot be opened gives
    // no steps.
    SetTimer(nullptr, 0, 20, run_steps);
}

// ---- the view ----

HRESULT STDMETHODCALLTYPE view_get_settings(ICoreWebView2* self, ICoreWebView2Settings** settings) {
    View* view = view_of(self);
    if (after_close(view->controller, "get_Settings")) {
        *settings = nullptr;
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // Repeated calls give out the same settings object, with one more reference each time for the
    // caller to release.
    add_ref(view->settings);
    *settings = reinterpret_cast<ICoreWebView2Settings*>(&view->settings->base);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE view_navigate(ICoreWebView2* self, LPCWSTR uri) {
    View* view = view_of(self);
    if (after_close(view->controller, "Navigate")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    log_line("navigate " + narrow(uri));
    if (close_at("navigation")) {
        user_closes_window();
    }
    // The app's call returns before NavigationStarting is raised. The address is copied into a
    // std::wstring here, so the app's buffer is not needed after the return.
    navigate_later(view, uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_script(ICoreWebView2* self, LPCWSTR script_text,
                                          ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    View* view = view_of(self);
    if (after_close(view->controller, "AddScriptToExecuteOnDocumentCreated")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // The script is not run. The log gets its size in UTF-8 bytes and the result of a plain search
    // for the name kelvorBridge in its text.
    const std::string text = narrow(script_text);
    log_line("script bytes=" + std::to_string(text.size()) +
             (text.find("kelvorBridge") != std::string::npos ? " defines-kelvorBridge" : ""));
    if (close_at("script")) {
        user_closes_window();
    }
    // The completion handler may be null here. Otherwise it receives S_OK and the script id "1",
    // the same for each script added.
    if (done != nullptr) {
        done->lpVtbl->AddRef(done);
        later([done] {
            done->lpVtbl->Invoke(done, S_OK, L"1");
            done->lpVtbl->Release(done);
        });
    }
    return S_OK;
}
HRESULT STDMETHODCALLTYPE view_post_json(ICoreWebView2* self, LPCWSTR json) {
    if (after_close(view_of(self)->controller, "PostWebMessageAsJson")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // Counted after the closed check, so a refused post does not help to satisfy wait-posts.
    ++posts;
    log_line("post " + narrow(json));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_filter(ICoreWebView2* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    View* view = view_of(self);
    if (after_close(view->controller, "AddWebResourceRequestedFilter")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // Filters add up and are matched by address in filtered; the context is logged but takes no
    // part in the match.
    view->filters.emplace_back(uri);
    log_line("filter " + narrow(uri) + " " + std::to_string(static_cast<int>(context)));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE view_try_suspend(ICoreWebView2_3* self, ICoreWebView2TrySuspendCompletedHandler* done) {
    View* view = view_of(self);
    if (after_close(view->controller, "TrySuspend")) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    log_line("suspend");
    if (done != nullptr) {
        done->lpVtbl->AddRef(done);
        later([done] {
            // Suspension is reported as successful and changes nothing else: script steps and
            // events go on as before.
            done->lpVtbl->Invoke(done, S_OK, TRUE);
            done->lpVtbl->Release(done);
        });
    }
    return S_OK;
}

// Shared by the views and raised before use, so the first token is 1 and a token still at 0 is
// unknown to remove_handler.
INT64 next_token = 0;

// Serves the add functions that EVENT generates. handler is untyped because the events have
// different handler interfaces; the cast to IUnknown holds since a COM interface begins with the
// three IUnknown slots. The view keeps a reference until the handler is removed or the controller
// closed.
HRESULT add_handler(ICoreWebView2* self, const char* event, void* handler, EventRegistrationToken* token) {
    View* view = view_of(self);
    if (after_close(view->controller, (std::string("add_") + event).c_str())) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    if (handler == nullptr || token == nullptr) {
        return E_POINTER;
    }
    auto* unknown = static_cast<IUnknown*>(handler);
    unknown->lpVtbl->AddRef(unknown);
    token->value = ++next_token;
    view->handlers[token->value] = Registration{event, unknown};
    return S_OK;
}

HRESULT remove_handler(ICoreWebView2* self, const char* event, EventRegistrationToken token) {
    View* view = view_of(self);
    if (after_close(view->controller, (std::string("remove_") + event).c_str())) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    const auto found = view->handlers.find(token.value);
    // The token has to be known and belong to this event: a NavigationStarting token passed to
    // remove_ProcessFailed is refused, and its registration stays.
    if (found == view->handlers.end() || found->second.event != event) {
        log_line(std::string("unknown token remove_") + event);
        return E_INVALIDARG;
    }
    IUnknown* handler = found->second.handler;
    // Erased before the release, because the last release can destroy the handler and run app code
    // that comes back to this view.
    view->handlers.erase(found);
    handler->lpVtbl->Release(handler);
    return S_OK;
}

// Generates the add and remove functions of one event and uses its name both as identifier and as
// text. raise looks handlers up by that text, so the two spellings have to agree or the handlers
// are not found.
#define EVENT(name)                                                                                                    \
    HRESULT STDMETHODCALLTYPE view_add_##name(ICoreWebView2* self, void* handler, EventRegistrationToken* token) {     \
        return add_handler(self, #name, handler, token);                                                               \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE view_remove_##name(ICoreWebView2* self, EventRegistrationToken token) {                  \
        return remove_handler(self, #name, token);                                                                     \
    }
// A name added here also needs an EVENT_SLOTS line in create_view. NavigationCompleted can be
// registered and counts in handlers-left, but raise is not called for it.
EVENT(NavigationStarting)
EVENT(NewWindowRequested)
EVENT(WebMessageReceived)
EVENT(WebResourceRequested)
EVENT(ProcessFailed)
EVENT(NavigationCompleted)

#define EVENT_SLOTS(table, name)                                                                                       \
    SLOT(table, add_##name, view_add_##name);                                                                          \
    SLOT(table, remove_##name, view_remove_##name)

View* create_view(HWND parent) {
    // The three tables are filled on the first call and shared by later views. The objects keep
    // pointers to them, so they must outlive this function.
    static ICoreWebView2Controller4Vtbl controller_full = [] {
        ICoreWebView2Controller4Vtbl t;
        fill(t);
        SLOT(t, put_Bounds, controller_put_bounds);
        SLOT(t, put_IsVisible, controller_put_visible);
        SLOT(t, MoveFocus, controller_move_focus);
        SLOT(t, NotifyParentWindowPositionChanged, controller_parent_moved);
        SLOT(t, Close, controller_close);
        SLOT(t, get_CoreWebView2, controller_get_view);
        SLOT(t, put_DefaultBackgroundColor, controller_put_background);
        SLOT(t, put_AllowExternalDrop, controller_put_external_drop);
        return t;
    }();
    // ICoreWebView2_3 extends ICoreWebView2, so this table also serves a pointer of the older
    // type: the shared slots have the same positions.
    static ICoreWebView2_3Vtbl view_table = [] {
        ICoreWebView2_3Vtbl t;
        fill(t);
        SLOT(t, get_Settings, view_get_settings);
        SLOT(t, Navigate, view_navigate);
        SLOT(t, AddScriptToExecuteOnDocumentCreated, view_add_script);
        SLOT(t, PostWebMessageAsJson, view_post_json);
        SLOT(t, AddWebResourceRequestedFilter, view_add_filter);
        SLOT(t, TrySuspend, view_try_suspend);
        EVENT_SLOTS(t, NavigationStarting);
        EVENT_SLOTS(t, NewWindowRequested);
        EVENT_SLOTS(t, WebMessageReceived);
        EVENT_SLOTS(t, WebResourceRequested);
        EVENT_SLOTS(t, ProcessFailed);
        EVENT_SLOTS(t, NavigationCompleted);
        return t;
    }();
    // The getters and the setters not named here answer E_NOTIMPL, so the app sees a failed call
    // and not a silent success.
    static ICoreWebView2Settings6Vtbl settings_table = [] {
        ICoreWebView2Settings6Vtbl t;
        fill(t);
        SLOT(t, put_AreDevToolsEnabled, settings_put_AreDevToolsEnabled);
        SLOT(t, put_AreDefaultContextMenusEnabled, settings_put_AreDefaultContextMenusEnabled);
        SLOT(t, put_AreHostObjectsAllowed, settings_put_AreHostObjectsAllowed);
        SLOT(t, put_IsStatusBarEnabled, settings_put_IsStatusBarEnabled);
        SLOT(t, put_IsWebMessageEnabled, settings_put_IsWebMessageEnabled);
        SLOT(t, put_IsZoomControlEnabled, settings_put_IsZoomControlEnabled);
        SLOT(t, put_AreBrowserAcceleratorKeysEnabled, settings_put_AreBrowserAcceleratorKeysEnabled);
        SLOT(t, put_IsPasswordAutosaveEnabled, settings_put_IsPasswordAutosaveEnabled);
        SLOT(t, put_IsGeneralAutofillEnabled, settings_put_IsGeneralAutofillEnabled);
        SLOT(t, put_IsPinchZoomEnabled, settings_put_IsPinchZoomEnabled);
        SLOT(t, put_IsSwipeNavigationEnabled, settings_put_IsSwipeNavigationEnabled);
        return t;
    }();
    auto* controller = make<Controller>("Controller", &controller_full,
                                        {__uuidof(ICoreWebView2Controller), __uuidof(ICoreWebView2Controller2),
                                         __uuidof(ICoreWebView2Controller3), __uuidof(ICoreWebView2Controller4)});
    // This list decides what QueryInterface answers, whatever the table holds: ICoreWebView2_2 is
    // not in it and gets E_NOINTERFACE, although its slots are part of the table.
    auto* view = make<View>("CoreWebView2", &view_table, {__uuidof(ICoreWebView2), __uuidof(ICoreWebView2_3)});
    view->settings = make<Settings>("Settings", &settings_table,
                                    {__uuidof(ICoreWebView2Settings), __uuidof(ICoreWebView2Settings3),
                                     __uuidof(ICoreWebView2Settings4), __uuidof(ICoreWebView2Settings5),
                                     __uuidof(ICoreWebView2Settings6)});
    // These links are plain pointers outside the reference counts, so the counts show the app's
    // references alone. Calls on the view find the closed flag through view->controller.
    controller->parent = parent;
    controller->view = view;
    view->controller = controller;
    // From here on script steps act on this view; jobs queued earlier keep the view they captured.
    page = view;
    return view;
}

Environment* create_environment() {
    static ICoreWebView2EnvironmentVtbl table = [] {
        ICoreWebView2EnvironmentVtbl t;
        fill(t);
        SLOT(t, CreateCoreWebView2Controller, environment_create_controller);
        SLOT(t, CreateWebResourceResponse, environment_create_response);
        return t;
    }();
    return make<Environment>("Environment", &table, {__uuidof(ICoreWebView2Environment)});
}

bool no_runtime() {
    return environment("KELVOR_FAKE_WEBVIEW2_NO_RUNTIME") == "1";
}

// At exit: what the app still holds. Objects still referenced after a clean exit are leaks (or calls
// the app forgot to undo); the test reads these lines.
void report() {
    // Counts of 0 or below are passed over; surplus releases were logged when they happened.
    for (const Counted* object : objects) {
        if (object->references > 0) {
            log_line(std::string("alive ") + object->kind + " " + std::to_string(object->references));
        }
    }
    log_line("report done");
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Runs when the DLL leaves the process. If no environment was requested, ui_thread is still 0
    // and nothing is written, so "report done" appears only for runs that got that far.
    if (reason == DLL_PROCESS_DETACH && ui_thread != 0) {
        report();
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    log_line("version query");
    // The scripted failure is looked at first and wins if a missing runtime is configured as well.
    // On both failures the out pointer is set to null; on success the app has to free the text.
    if (const HRESULT failure = scripted_failure("KELVOR_FAKE_WEBVIEW2_VERSION_FAILS"); FAILED(failure)) {
        *version = nullptr;
        return failure;
    }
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
    // This failure is returned directly and done is not invoked, so the app has to handle the
    // return value as well as the completion.
    if (no_runtime()) {
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    // The first caller's thread becomes the one that entry points are checked against.
    // create_queue, called next, makes its window on the calling thread and has to run before the
    // completion is queued below.
    if (ui_thread == 0) {
        ui_thread = GetCurrentThreadId();
    }
    check_thread("CreateCoreWebView2EnvironmentWithOptions");
    create_queue();
    log_line("environment " + narrow(user_data_folder));
    if (close_at("environment")) {
        user_closes_window();
    }
    Environment* created = create_environment();
    done->lpVtbl->AddRef(done);
    // The environment is passed without a reference for the app, as the controller is, so the
    // handler has to AddRef what it keeps.
    later([done, created] {
        done->lpVtbl->Invoke(done, S_OK, &created->base);
        done->lpVtbl->Release(done);
    });
    return S_OK;
}
