#include "platform/elevation.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <array>
#include <cstdint>
#include <optional>
#include <thread>

#include "platform/crypto.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/process_identity.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform {

namespace {

// How long the helper may take to connect once the user agreed, and to answer once connected. It
// only writes a few registry values.
constexpr DWORD connect_limit_ms = 60'000;
constexpr DWORD answer_limit_ms = 30'000;
// Requests and answers are small; anything bigger is not one of ours.
constexpr std::uint32_t largest_message = 64 * 1024;

// The folder of this program's own file, with its final "\\"; empty when the system cannot tell.
std::wstring this_program_folder() {
    const std::wstring path = program_path();
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::optional<std::string> pipe_owner_sid(HANDLE pipe) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::string> sid;
    LPWSTR text = nullptr;
    if (owner != nullptr && ConvertSidToStringSidW(owner, &text)) {
        sid = narrow(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sid;
}

// Waits for an overlapped operation on `pipe`, or for `process` to end first.
bool finish_overlapped(HANDLE pipe, OVERLAPPED& overlapped, HANDLE process, DWORD limit_ms, DWORD& transferred) {
    const HANDLE waits[] = {overlapped.hEvent, process};
    const DWORD count = process != nullptr ? 2 : 1;
    if (WaitForMultipleObjects(count, waits, FALSE, limit_ms) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
        GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &overlapped, &transferred, FALSE) != FALSE;
}

bool transfer(HANDLE pipe, void* data, DWORD size, bool write, HANDLE process, DWORD limit_ms) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        OVERLAPPED overlapped{};
        Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        overlapped.hEvent = event.get();
        DWORD done = 0;
        const BOOL started =
            write ? WriteFile(pipe, bytes, size, &done, &overlapped) : ReadFile(pipe, bytes, size, &done, &overlapped);
        if (!started && GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        if (!finish_overlapped(pipe, overlapped, process, limit_ms, done) || done == 0) {
            return false;
        }
        bytes += done;
        size -= done;
    }
    return true;
}

// One message on the pipe: its length as four bytes (little-endian), then the bytes.
bool send_message(HANDLE pipe, std::string_view message, HANDLE process) {
    std::array<std::uint8_t, 4> length{};
    for (std::size_t i = 0; i < length.size(); ++i) {
        length[i] = static_cast<std::uint8_t>(message.size() >> (8 * i));
    }
    std::string copy(message);
    return transfer(pipe, length.data(), 4, true, process, answer_limit_ms) &&
           transfer(pipe, copy.data(), static_cast<DWORD>(copy.size()), true, process, answer_limit_ms);
}

std::optional<std::string> receive_message(HANDLE pipe, HANDLE process) {
    std::array<std::uint8_t, 4> length{};
    if (!transfer(pipe, length.data(), 4, false, process, answer_limit_ms)) {
        return std::nullopt;
    }
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < length.size(); ++i) {
        size |= static_cast<std::uint32_t>(length[i]) << (8 * i);
    }
    if (size > largest_message) {
        return std::nullopt;
    }
    std::string message(size, '\0');
    if (size > 0 && !transfer(pipe, message.data(), size, false, process, answer_limit_ms)) {
        return std::nullopt;
    }
    return message;
}

ElevatedStart failed(std::string text) {
    return {ElevatedStart::Outcome::failed, std::move(text), nullptr};
}

class PipeHelper final : public ElevatedHelper {
public:
    PipeHelper(HANDLE pipe, HANDLE process) : m_pipe(pipe), m_process(process) {}

    Result<std::string> exchange(std::string_view request) override {
        auto answer = send_message(m_pipe.get(), request, m_process.get())
                          ? receive_message(m_pipe.get(), m_process.get())
                          : std::nullopt;
        WaitForSingleObject(m_process.get(), answer_limit_ms);
        if (!answer) {
            DWORD status = 0;
            GetExitCodeProcess(m_process.get(), &status);
            return fail("管理员进程没有返回结果（退出状态 " + std::to_string(status) + "）");
        }
        return std::move(*answer);
    }

private:
    Handle m_pipe;
    Handle m_process;
};

ElevatedStart start_helper() {
    const std::wstring folder = this_program_folder();
    if (folder.empty()) {
        return failed(last_os_error_text());
    }
    const std::wstring helper = folder + L"kelvor.exe";
    if (GetFileAttributesW(helper.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return failed("找不到 " + narrow(helper) + "：" + last_os_error_text());
    }
    const auto own_sid = process_user_sid(GetCurrentProcess());
    const auto sid = own_sid ? sid_text(*own_sid) : std::nullopt;
    if (!sid) {
        return failed(last_os_error_text());
    }
    std::array<std::uint8_t, 16> random{};
    if (auto made = secure_random(random); !made) {
        return failed(made.error().message);
    }
    std::wstring name = L"\\\\.\\pipe\\kelvor-policy-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (const auto byte : random) {
        constexpr const wchar_t* digits = L"0123456789abcdef";
        name += digits[byte >> 4];
        name += digits[byte & 0xF];
    }
    // This user and the administrators (an elevation by another account's password runs as that
    // account) may open the pipe; nobody else. The first instance is ours, so no other process can
    // have made a pipe of this name to listen in.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The owner is this user: the helper writes for the pipe's owner.
    const std::wstring sddl = L"O:" + *sid + L"D:P(A;;GA;;;" + *sid + L")(A;;GA;;;BA)";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return failed(last_os_error_text());
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    Handle pipe(CreateNamedPipeW(name.c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 largest_message, largest_message, 0, &attributes));
    const DWORD pipe_error = GetLastError();
    LocalFree(descriptor);
    if (!pipe) {
        return failed(os_error_text(static_cast<int>(pipe_error)));
    }

    const std::wstring parameters = widen(elevated_helper_argument) + L" " + name;
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof(execute);
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"runas";
    execute.lpFile = helper.c_str();
    execute.lpParameters = parameters.c_str();
    execute.lpDirectory = folder.c_str();
    execute.nShow = SW_HIDE;
    if (!ShellExecuteExW(&execute)) {
        const DWORD code = GetLastError();
        if (code == ERROR_CANCELLED) {
            return {ElevatedStart::Outcome::declined, {}, nullptr};
        }
        return failed(os_error_text(static_cast<int>(code)));
    }
    Handle process(execute.hProcess);
    if (!process) {
        return failed("未能启动管理员进程");
    }

    OVERLAPPED connecting{};
    const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    connecting.hEvent = event.get();
    DWORD ignored = 0;
    const bool connected =
        ConnectNamedPipe(pipe.get(), &connecting) ? true
        : GetLastError() == ERROR_PIPE_CONNECTED
            ? true
            : GetLastError() == ERROR_IO_PENDING &&
                  finish_overlapped(pipe.get(), connecting, process.get(), connect_limit_ms, ignored);
    // Only the process just started may take the request: it holds the API key.
    ULONG client = 0;
    if (!connected || !GetNamedPipeClientProcessId(pipe.get(), &client) || client != GetProcessId(process.get())) {
        return failed("管理员进程没有连接");
    }
    return {ElevatedStart::Outcome::started, {}, std::make_unique<PipeHelper>(pipe.release(), process.release())};
}

} // namespace

ElevatedStart start_elevated_helper() {
    // A thread of its own: on a thread with a single-threaded COM apartment (the window's) the shell
    // call would pump that thread's messages while the consent prompt is up.
    ElevatedStart started;
    std::thread worker([&] { started = start_helper(); });
    worker.join();
    return started;
}

int serve_elevated_helper(std::string_view pipe_name,
                          const std::function<std::string(std::string_view, std::string_view)>& handle) {
    if (!pipe_name.starts_with("\\\\.\\pipe\\kelvor-policy-")) {
        return 2;
    }
    // Identification only: the other end may learn who we are, not act as us.
    const Handle pipe(CreateFileW(widen(pipe_name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) {
        return 1;
    }
    // The values go to the user who made the pipe, whatever account this elevation runs as: its owner,
    // a SID its maker had to hold. Reading it needs no right on the other user's process or token.
    const auto sid = pipe_owner_sid(pipe.get());
    if (!sid) {
        return 1;
    }
    const auto request = receive_message(pipe.get(), nullptr);
    if (!request) {
        return 1;
    }
    return send_message(pipe.get(), handle(*request, *sid), nullptr) ? 0 : 1;
}

} // namespace kelvor::platform
