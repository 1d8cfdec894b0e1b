#include "platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/command_line.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform {

namespace {

// Handles are made inheritable only while one child is created, and the child is told exactly which
// ones to inherit, so that children started at the same time never hold each other's pipes.
std::mutex creation_mutex;

using Clock = std::chrono::steady_clock;

// How long output is still collected after the program itself exited while something it started
// keeps the pipes open.
constexpr std::chrono::milliseconds drain_after_exit{1000};

struct Reader {
    HANDLE pipe;
    std::string* sink;
    std::atomic<bool> stop{false};
};

DWORD WINAPI read_all(void* context) {
    auto* reader = static_cast<Reader*>(context);
    char buffer[65536];
    DWORD read = 0;
    while (!reader->stop && ReadFile(reader->pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        reader->sink->append(buffer, read);
    }
    return 0;
}

// Ends a reader that still waits on a pipe some process outside our reach holds open. The cancel is
// repeated because it only reaches a read in progress, and the thread may be between two reads.
void stop_reader(Reader& reader, HANDLE thread) {
    reader.stop = true;
    while (WaitForSingleObject(thread, 50) == WAIT_TIMEOUT) {
        CancelSynchronousIo(thread);
    }
}

// The programs of the system itself are started from the system's folders, never from a folder the
// search would try first (the current one).
std::string resolve_system_program(const std::string& program) {
    if (program.find_first_of("\\/:") != std::string::npos) {
        return program;
    }
    wchar_t folder[MAX_PATH];
    std::wstring candidate;
    const std::wstring name = widen(program);
    if (_wcsicmp(name.c_str(), L"cmd.exe") == 0 && GetSystemDirectoryW(folder, MAX_PATH) > 0) {
        candidate = std::wstring(folder) + L"\\cmd.exe";
    } else if (_wcsicmp(name.c_str(), L"powershell.exe") == 0 && GetSystemDirectoryW(folder, MAX_PATH) > 0) {
        candidate = std::wstring(folder) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
    } else if (_wcsicmp(name.c_str(), L"explorer.exe") == 0 && GetWindowsDirectoryW(folder, MAX_PATH) > 0) {
        candidate = std::wstring(folder) + L"\\explorer.exe";
    }
    if (!candidate.empty() && GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return narrow(candidate);
    }
    return program;
}

class AttributeList {
public:
    explicit AttributeList(std::vector<HANDLE> handles) : m_handles(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
            UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                      m_handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            m_list = list;
        }
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        if (m_list != nullptr) {
            DeleteProcThreadAttributeList(m_list);
        }
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

private:
    std::vector<HANDLE> m_handles;
    std::vector<char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

} // namespace

Result<ProcessResult> run_process(const ProcessRequest& request, std::optional<std::chrono::milliseconds> time_limit) {
    auto line = command_line::build_for(resolve_system_program(request.program), request.args,
                                        resolve_system_program("cmd.exe"));
    if (!line) {
        return std::unexpected(line.error());
    }
    std::wstring command = widen(*line);

    Handle out_read, out_write, err_read, err_write, input;
    if (!CreatePipe(out_read.out(), out_write.out(), nullptr, 0) ||
        !CreatePipe(err_read.out(), err_write.out(), nullptr, 0)) {
        return fail(last_os_error_text());
    }
    input.reset(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!input.valid()) {
        return fail(last_os_error_text());
    }

    // A job holds the child and everything it starts, so that the time limit can end them all.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.get() != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    PROCESS_INFORMATION info{};
    {
        std::lock_guard lock(creation_mutex);
        for (HANDLE h : {out_write.get(), err_write.get(), input.get()}) {
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
        AttributeList attributes({input.get(), out_write.get(), err_write.get()});
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input.get();
        startup.StartupInfo.hStdOutput = out_write.get();
        startup.StartupInfo.hStdError = err_write.get();
        startup.lpAttributeList = attributes.get();
        DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
        if (attributes.get() != nullptr) {
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
        if (request.hide_window) {
            flags |= CREATE_NO_WINDOW;
        }
        const std::wstring directory = request.working_directory ? widen(*request.working_directory) : L"";
        const BOOL created =
            CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                           request.working_directory ? directory.c_str() : nullptr, &startup.StartupInfo, &info);
        const DWORD error = GetLastError();
        out_write.reset();
        err_write.reset();
        input.reset();
        if (!created) {
            return fail(os_error_text(static_cast<int>(error)));
        }
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    const bool in_job = job.get() != nullptr && AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(thread.get());

    ProcessResult result;
    Reader err_context{err_read.get(), &result.err, {}};
    Reader out_context{out_read.get(), &result.out, {}};
    Handle err_reader(CreateThread(nullptr, 0, read_all, &err_context, 0, nullptr));
    Handle out_reader(CreateThread(nullptr, 0, read_all, &out_context, 0, nullptr));
    if (err_reader.get() == nullptr || out_reader.get() == nullptr) {
        // Without readers the child could block on a full pipe; end it rather than wait forever.
        const std::string error = last_os_error_text();
        in_job ? TerminateJobObject(job.get(), 1) : TerminateProcess(process.get(), 1);
        err_read.reset();
        out_read.reset();
        for (HANDLE reader : {err_reader.get(), out_reader.get()}) {
            if (reader != nullptr) {
                WaitForSingleObject(reader, INFINITE);
            }
        }
        return fail(error);
    }
    // Milliseconds left until the time limit; INFINITE without one.
    const auto start = Clock::now();
    auto left = [&]() -> DWORD {
        if (!time_limit) {
            return INFINITE;
        }
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(*time_limit - (Clock::now() - start));
        return static_cast<DWORD>(std::max<long long>(rest.count(), 0));
    };
    bool read_all_output = false;
    if (WaitForSingleObject(process.get(), left()) == WAIT_TIMEOUT) {
        result.timed_out = true;
    } else {
        // The program has exited; what it started may still hold the pipes, so the rest of the output
        // is waited for a moment only, and never past the time limit.
        const HANDLE readers[2] = {out_reader.get(), err_reader.get()};
        const DWORD drain = std::min<DWORD>(left(), static_cast<DWORD>(drain_after_exit.count()));
        read_all_output = WaitForMultipleObjects(2, readers, TRUE, drain) != WAIT_TIMEOUT;
        if (!read_all_output && time_limit && left() == 0) {
            result.timed_out = true;
        }
    }
    if (result.timed_out) {
        if (in_job) {
            TerminateJobObject(job.get(), 1);
        } else {
            TerminateProcess(process.get(), 1);
        }
        WaitForSingleObject(process.get(), INFINITE);
    } else if (!read_all_output && in_job) {
        // Ending what is left in the job closes its ends of the pipes.
        TerminateJobObject(job.get(), 1);
    }
    if (!read_all_output) {
        // Output of what escaped the job is not waited for.
        for (auto [context, reader] :
             {std::pair{&out_context, out_reader.get()}, std::pair{&err_context, err_reader.get()}}) {
            if (WaitForSingleObject(reader, 1000) == WAIT_TIMEOUT) {
                stop_reader(*context, reader);
            }
        }
    }
    WaitForSingleObject(out_reader.get(), INFINITE);
    WaitForSingleObject(err_reader.get(), INFINITE);
    DWORD exit_code = 0;
    GetExitCodeProcess(process.get(), &exit_code);
    result.exit_code = static_cast<int>(exit_code);
    return result;
}

Status start_process(const ProcessRequest& request) {
    auto line = command_line::build_for(resolve_system_program(request.program), request.args,
                                        resolve_system_program("cmd.exe"));
    if (!line) {
        return std::unexpected(line.error());
    }
    std::wstring command = widen(*line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const std::wstring directory = request.working_directory ? widen(*request.working_directory) : L"";
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (request.hide_window ? CREATE_NO_WINDOW : 0);
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        request.working_directory ? directory.c_str() : nullptr, &startup, &info)) {
        return fail(last_os_error_text());
    }
    // Not watched: the handles are let go at once.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

} // namespace kelvor::platform
