#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/os_error.hpp"

extern char** environ;

namespace kelvor::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long output is still collected after the program itself exited while something it started
// keeps the pipes open.
constexpr std::chrono::milliseconds drain_after_exit{1000};

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Status open_pipe(Pipe& pipe) {
    int fds[2];
    // Close-on-exec: pipes made for one child must not leak into children started at the same time
    // by other threads, or their readers would wait for those children too.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return fail(os_error_text(errno));
    }
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
    return {};
}

// The environment of the child: ours, with the extra folders appended to PATH.
std::vector<std::string> child_environment(const std::vector<std::string>& extra_path) {
    std::vector<std::string> env;
    bool had_path = false;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string item = *entry;
        if (item.starts_with("PATH=")) {
            had_path = true;
            for (const auto& dir : extra_path) {
                item += (item.size() > 5 ? ":" : "") + dir;
            }
        }
        env.push_back(std::move(item));
    }
    if (!had_path && !extra_path.empty()) {
        std::string item = "PATH=";
        for (const auto& dir : extra_path) {
            item += (item.size() > 5 ? ":" : "") + dir;
        }
        env.push_back(std::move(item));
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> result;
    for (auto& item : items) {
        result.push_back(item.data());
    }
    result.push_back(nullptr);
    return result;
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Signals back to their defaults and none blocked, whatever the calling thread had set.
    void reset_signals(short extra_flags) {
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes,
                                 static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
    }
};

Result<pid_t> spawn(const ProcessRequest& request, SpawnSetup& setup) {
    if (request.working_directory) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_directory->c_str());
    }
    std::vector<std::string> argv_items{request.program};
    argv_items.insert(argv_items.end(), request.args.begin(), request.args.end());
    auto argv = pointers(argv_items);
    auto env_items = child_environment(request.extra_path);
    auto envp = pointers(env_items);
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (rc != 0) {
        return fail(os_error_text(rc));
    }
    return pid;
}

// The child takes its scheduling policy from the thread that starts it, and keeps it for everything it
// starts in turn; posix_spawn's own attributes know no idle policy. So a short-lived thread lowers
// itself to SCHED_IDLE and starts the child. Should the system refuse the policy, the child still runs,
// at normal priority.
Result<pid_t> spawn_at_idle_priority(const ProcessRequest& request, SpawnSetup& setup) {
    Result<pid_t> pid = fail("");
    std::thread starter([&] {
        sched_param idle{};
        idle.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
        pid = spawn(request, setup);
    });
    starter.join();
    return pid;
}

int wait_exit_code(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

} // namespace

Result<ProcessResult> run_process(const ProcessRequest& request, std::optional<std::chrono::milliseconds> time_limit) {
    Pipe out;
    Pipe err;
    if (auto opened = open_pipe(out); !opened) {
        return std::unexpected(opened.error());
    }
    if (auto opened = open_pipe(err); !opened) {
        return std::unexpected(opened.error());
    }

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
    // A session (and so a process group) of its own: the child and everything it starts can be ended
    // together, and without a controlling terminal nothing it runs can stop on reading ours.
    setup.reset_signals(POSIX_SPAWN_SETSID);

    auto pid = request.lowest_priority ? spawn_at_idle_priority(request, setup) : spawn(request, setup);
    out.write.reset();
    err.write.reset();
    if (!pid) {
        return std::unexpected(pid.error());
    }

    ProcessResult result;
    const auto start = Clock::now();
    std::optional<Clock::time_point> exited_at;
    std::array<Fd*, 2> fds{&out.read, &err.read};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    char buffer[65536];

    // The loop ends when the program has exited and its output is read (or, when something it started
    // keeps the pipes open, a moment later), or when the time limit runs out, whichever comes first:
    // a program that closed its output but keeps running is waited for no longer than the limit.
    while (true) {
        const auto now = Clock::now();
        if (time_limit && now - start >= *time_limit) {
            result.timed_out = true;
            break;
        }
        const bool reading = out.read.get() >= 0 || err.read.get() >= 0;
        if (exited_at && (!reading || now - *exited_at >= drain_after_exit)) {
            break;
        }
        // Wake up now and then to notice that the program itself has exited; often once nothing is
        // left to read, when the exit is due any moment.
        auto wait = reading ? std::chrono::milliseconds(100) : std::chrono::milliseconds(5);
        if (time_limit) {
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*time_limit - (now - start)) +
                                      std::chrono::milliseconds(1));
        }
        std::array<pollfd, 2> polled{};
        for (std::size_t i = 0; i < 2; ++i) {
            polled[i] = {fds[i]->get(), POLLIN, 0};
        }
        // Closed descriptors (-1) are ignored; with both closed this only sleeps.
        const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (std::size_t i = 0; i < 2; ++i) {
            if (polled[i].fd < 0 || (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const auto n = ::read(polled[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i]->reset();
            }
        }
        if (!exited_at) {
            // Noticed, not collected: the exited program keeps its process id, and with it the id of
            // its group, until it is collected below, so the group cannot be confused with another.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == *pid) {
                exited_at = Clock::now();
            }
        }
    }

    // With a time limit nothing the program started outlives the call: what is left of its group is
    // ended, whether the limit ran out or the program exited and left something behind.
    if (time_limit) {
        ::kill(-*pid, SIGKILL);
    }
    result.exit_code = wait_exit_code(*pid);
    return result;
}

Status start_process(const ProcessRequest& request) {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // A session of its own: the program outlives us and ignores our terminal's hang-up.
    setup.reset_signals(POSIX_SPAWN_SETSID);
    auto pid = spawn(request, setup);
    if (!pid) {
        return std::unexpected(pid.error());
    }
    // Nobody waits for the program; this thread collects its exit status so that no zombie stays.
    std::thread([child = *pid] { wait_exit_code(child); }).detach();
    return {};
}

} // namespace kelvor::platform
