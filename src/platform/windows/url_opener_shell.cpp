#include <windows.h>

#include <shellapi.h>

#include "platform/os_error.hpp"
#include "platform/url_opener.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform {

namespace {

// The shell's "open" verb: the user's default browser for http and https.
class ShellUrlOpener final : public UrlOpener {
public:
    Status open(const std::string& url) override {
        const std::wstring wide = widen(url);
        const auto result =
            reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // Values above 32 mean success; smaller ones are the old error codes, and GetLastError holds the
        // real reason.
        if (result > 32) {
            return {};
        }
        const DWORD code = GetLastError();
        return fail(os_error_text(static_cast<int>(code != 0 ? code : static_cast<DWORD>(result))));
    }
};

} // namespace

std::unique_ptr<UrlOpener> make_system_url_opener() {
    return std::make_unique<ShellUrlOpener>();
}

} // namespace kelvor::platform
