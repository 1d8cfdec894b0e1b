// The Windows shell's pure functions and its COM handler template, under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/windows/wide.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/single_instance.hpp"
#include "shell/win32/url_scheme.hpp"
#include "shell/win32/webview_host.hpp"

namespace kelvor::shell::win32 {
namespace {

// A plain prefix check would not pass this table. The address with no slash after the host is
// refused, and so are hosts, ports and user-info forms that merely begin with the same text.
TEST(Win32Shell, AppUriIsExactlyTheAppOrigin) {
    const struct {
        const wchar_t* uri;
        bool app;
    } cases[] = {
        {L"https://app.kelvor.invalid/index.html", true},
        {L"https://app.kelvor.invalid/", true},
        {L"https://app.kelvor.invalid", false},
        {L"https://app.kelvor.invalid.evil.example/", false},
        {L"https://app.kelvor.invalid:8443/index.html", false},
        {L"https://app.kelvor.invalid@evil.example/", false},
        {L"http://app.kelvor.invalid/index.html", false},
        {L"about:blank", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_app_uri(c.uri), c.app) << platform::narrow(c.uri);
    }
}

// The scheme is matched without regard to case, so "HTTP:" passes, but a bare "https:" with
// nothing after it does not. The plexuna callback link is refused here too.
TEST(Win32Shell, OnlyWebMailAndPhoneLinksOpenOutside) {
    const struct {
        const wchar_t* uri;
        bool outside;
    } cases[] = {
        {L"https://example.com/docs", true},
        {L"HTTP://example.com/", true},
        {L"mailto:help@example.com", true},
        {L"tel:+8610000", true},
        {L"https:", false},
        {L"file:///C:/windows/system32/calc.exe", false},
        {L"javascript:alert(1)", false},
        {L"ms-settings:privacy", false},
        {L"plexuna://oauth/callback?code=c", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opens_outside(c.uri), c.outside) << platform::narrow(c.uri);
    }
}

// Must equal the dwData value that received_arguments expects, or the well-formed payload below is
// refused as well.
constexpr ULONG_PTR arguments_tag = 0x4B565241;

// The byte count is passed apart from the payload so that a test can state a size that disagrees
// with the string. The data points straight into the payload, which must outlive the call.
std::optional<std::vector<std::string>> received(ULONG_PTR tag, const std::wstring& payload, DWORD bytes) {
    COPYDATASTRUCT data{};
    data.dwData = tag;
    data.cbData = bytes;
    data.lpData = const_cast<wchar_t*>(payload.data());
    return received_arguments(data);
}

TEST(Win32Shell, ReceivedArgumentsAcceptOnlyOurWellFormedPayload) {
    // Working directory, a null, then the command line. The null is appended as a character
    // because a literal containing one would be cut short there when converted to std::wstring.
    const std::wstring payload = std::wstring(L"C:\\work") + L'\0' +
                                 L"\"C:\\Program Files\\KELVOR\\kelvor-toolbox.exe\" plexuna://oauth/callback?code=c";
    // cbData counts bytes, not characters, and size() leaves out the terminator, so the command
    // line arrives without a closing null.
    const auto bytes = static_cast<DWORD>(payload.size() * sizeof(wchar_t));

    const auto good = received(arguments_tag, payload, bytes);
    ASSERT_TRUE(good);
    // The directory is not part of the result, and the quotes around the program path are gone
    // while its space is kept.
    EXPECT_EQ(*good, (std::vector<std::string>{"C:\\Program Files\\KELVOR\\kelvor-toolbox.exe",
                                               "plexuna://oauth/callback?code=c"}));

    const std::wstring no_separator = L"C:\\work kelvor-toolbox.exe";
    // Each row breaks one thing. With two-byte characters the full size is even, so one byte less
    // ends in the middle of a character.
    const struct {
        const char* name;
        std::optional<std::vector<std::string>> result;
    } refused[] = {
        {"another tag", received(arguments_tag + 1, payload, bytes)},
        {"odd size", received(arguments_tag, payload, bytes - 1)},
        {"no separator",
         received(arguments_tag, no_separator, static_cast<DWORD>(no_separator.size() * sizeof(wchar_t)))},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(c.result) << c.name;
    }
    // The tag is right here, so the refusal has to come from the missing data.
    COPYDATASTRUCT empty{arguments_tag, 0, nullptr};
    EXPECT_FALSE(received_arguments(empty));
}

TEST(Win32Shell, SchemeOpenCommandQuotesProgramAndLink) {
    // The quotes keep a path with spaces, and whatever replaces %1, as one argument each.
    EXPECT_EQ(scheme_open_command(L"C:\\Program Files\\KELVOR\\kelvor-toolbox.exe"),
              L"\"C:\\Program Files\\KELVOR\\kelvor-toolbox.exe\" \"%1\"");
}

// Paths are normalised before comparison, so "KELVOR\\..\\KELVOR" equals "KELVOR". An equal file
// name in another directory is not enough.
TEST(Win32Shell, SameProgramComparesFullPathsWithoutCase) {
    const struct {
        const wchar_t* first;
        const wchar_t* second;
        bool same;
    } cases[] = {
        {L"C:\\Program Files\\KELVOR\\kelvor-toolbox.exe", L"c:\\program files\\kelvor\\KELVOR-TOOLBOX.EXE", true},
        {L"C:\\Program Files\\KELVOR\\..\\KELVOR\\kelvor-toolbox.exe", L"C:\\Program Files\\KELVOR\\kelvor-toolbox.exe",
         true},
        {L"C:\\Users\\me\\Downloads\\kelvor-toolbox.exe", L"C:\\Program Files\\KELVOR\\kelvor-toolbox.exe", false},
        {L"C:\\Program Files\\KELVOR\\kelvor-toolbox.exe", L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_program(c.first, c.second), c.same) << platform::narrow(c.first);
    }
}

TEST(Win32Shell, AMutexThisTokenMayNotOpenMeansAnotherInstanceRuns) {
    // An elevated instance's mutex carries a DACL that admits only its own token; a mutex with an
    // empty protected DACL is refused to this process in the same way (ERROR_ACCESS_DENIED).
    const std::wstring identifier = L"com.zanthorix.toolbox.test-" + std::to_wstring(GetCurrentProcessId());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    HANDLE other = CreateMutexW(&attributes, FALSE, (L"Local\\" + identifier).c_str());
    LocalFree(descriptor);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(CreateMutexW(nullptr, FALSE, (L"Local\\" + identifier).c_str()), nullptr);
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    EXPECT_FALSE(claim_single_instance(identifier.c_str()));
    CloseHandle(other);

    const std::wstring fresh = identifier + L"-fresh";
    EXPECT_TRUE(claim_single_instance(fresh.c_str()));
    EXPECT_FALSE(claim_single_instance(fresh.c_str())) << "the second claim of one name";
}

// Counts the handler's destruction: the engine must be able to free it with its last Release.
struct Witness {
    int* destroyed;
    explicit Witness(int* counter) : destroyed(counter) {}
    // Copies share one counter, and declaring this constructor leaves no implicit move, so each
    // temporary made on the way into the handler also counts when destroyed.
    Witness(const Witness& other) : destroyed(other.destroyed) {}
    ~Witness() { ++*destroyed; }
};

TEST(Win32Shell, HandlerExceptionsBecomeEFail) {
    const struct {
        const char* name;
        std::function<void()> thrower;
    } cases[] = {
        {"runtime_error", [] { throw std::runtime_error("thread could not start"); }},
        {"bad_alloc", [] { throw std::bad_alloc(); }},
        {"not an exception class", [] { throw 7; }},
    };
    // The int row derives from no exception class, so only a catch-all handler can turn it into
    // E_FAIL.
    for (const auto& c : cases) {
        auto handler = make_handler<ICoreWebView2ProcessFailedEventHandler>(
            [&c](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) {
                c.thrower();
                return S_OK;
            });
        EXPECT_EQ(handler->Invoke(nullptr, nullptr), E_FAIL) << c.name;
    }
}

TEST(Win32Shell, HandlerAnswersItsOwnInterfaceAndIsFreedByItsLastRelease) {
    int destroyed = 0;
    {
        auto handler = make_handler<ICoreWebView2ProcessFailedEventHandler>(
            [witness = Witness(&destroyed)](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) { return S_OK; });
        // Discards the counts from temporaries destroyed while the handler was being built.
        destroyed = 0;
        void* same = nullptr;
        ASSERT_EQ(handler->QueryInterface(__uuidof(ICoreWebView2ProcessFailedEventHandler), &same), S_OK);
        // A successful QueryInterface adds a reference. Without this Release the count would never
        // reach zero and the last check would see 0.
        static_cast<IUnknown*>(same)->Release();
        // Starts non-null so the check below proves that a refused query clears the pointer.
        void* other = reinterpret_cast<void*>(1);
        EXPECT_EQ(handler->QueryInterface(__uuidof(ICoreWebView2NavigationStartingEventHandler), &other),
                  E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        EXPECT_EQ(destroyed, 0);
    }
    // Leaving the block drops the last reference: 0 would mean a leak, 2 a double destruction.
    EXPECT_EQ(destroyed, 1);
}

} // namespace
} // namespace kelvor::shell::win32
