#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace kelvor::platform {

// A program to start: never through a shell, the arguments are handed over one by one.
struct ProcessRequest {
    // A full path, or on Windows a bare name such as "powershell.exe" that the system resolves.
    std::string program;
    std::vector<std::string> args;
    // The child's current directory; the caller's when absent.
    std::optional<std::string> working_directory;
    // Folders added at the end of the child's PATH (Linux). A tool found outside PATH is often a
    // script whose interpreter (node) lives beside it.
    std::vector<std::string> extra_path;
    // Windows: create without a console window (CREATE_NO_WINDOW). Ignored elsewhere.
    bool hide_window = true;
    // Linux: the child, and everything it starts, runs at the lowest CPU priority the system has
    // (the SCHED_IDLE policy), for work done ahead of need that must not slow what the user is waiting
    // for. Ignored elsewhere.
    bool lowest_priority = false;
};

struct ProcessResult {
    // The exit status; on Linux a child ended by signal N reports 128 + N.
    int exit_code = 0;
    // The time limit ran out and the child and everything it started were ended.
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a program with empty standard input, captures standard output and standard error, and waits
// for it. Output is collected until the program has exited and its output is closed, or for a moment
// after it exited while something it started keeps the output open. With a time limit the call ends
// within the limit, also when the program closed its output but keeps running or when what it started
// keeps the output open; the child and every process it started are then ended, and on return nothing
// of them is left running.
// Fails with the system's description when the program cannot be started (on Windows also when the
// arguments cannot be passed to cmd.exe safely).
Result<ProcessResult> run_process(const ProcessRequest& request,
                                  std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// Starts a program for the user (a terminal, an application, a settings page) and returns at once;
// the program is neither waited for nor watched. Fails with the system's description when it cannot
// be started.
Status start_process(const ProcessRequest& request);

} // namespace kelvor::platform
