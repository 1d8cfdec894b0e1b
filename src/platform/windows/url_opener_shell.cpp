#include "platform/windows/url_opener_shell.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform {

namespace {

// ShellExecuteW may hand the URL to a shell extension or a DDE server, which need COM on the calling
// thread; the runtime's workers have none. The thread gets a single-threaded apartment for the call
// and loses it again afterwards. A thread that already has COM keeps it as it is.
class ComForShell {
public:
    ComForShell() : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComForShell() {
        // S_FALSE also counts: every successful call is matched by one CoUninitialize.
        if (SUCCEEDED(m_result)) {
            CoUninitialize();
        }
    }
    ComForShell(const ComForShell&) = delete;
    ComForShell& operator=(const ComForShell&) = delete;

private:
    HRESULT m_result;
};

long long shell_execute_open(const std::wstring& url) {
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

// The shell's "open" verb: the user's default browser for http and https.
class ShellUrlOpener final : public UrlOpener {
public:
    explicit ShellUrlOpener(ShellOpen shell_open) : m_shell_open(std::move(shell_open)) {}

    Status open(const std::string& url) override {
        const std::wstring wide = widen(url);
        long long result = 0;
        DWORD code = 0;
        {
            ComForShell com;
            result = m_shell_open(wide);
            code = GetLastError();
        }
        // Values above 32 mean success; smaller ones are the old error codes, and GetLastError holds the
        // real reason.
        if (result > 32) {
            return {};
        }
        return fail(os_error_text(static_cast<int>(code != 0 ? code : static_cast<DWORD>(result))));
    }

private:
    ShellOpen m_shell_open;
};

} // namespace

std::unique_ptr<UrlOpener> make_shell_url_opener(ShellOpen shell_open) {
    return std::make_unique<ShellUrlOpener>(std::move(shell_open));
}

std::unique_ptr<UrlOpener> make_system_url_opener() {
    return make_shell_url_opener(shell_execute_open);
}

} // namespace kelvor::platform
