/*
 * Runs small shell scripts through run_process and start_process and checks what comes back: both
 * streams, the exit status, the error text and the time taken. The scripts are written into the
 * fixture's throw-away folder, and those that start something in the background leave a process id
 * or a marker in a file. The tests read that file afterwards to see what became of the processes.
 * Waits are polled in short steps, and the timing bounds sit well below the sleeps in the scripts,
 * so a call that waited for a script to finish by itself would fail.
 */
#include <signal.h>

#include <fstream>
#include <string>

#include "platform/process.hpp"
#include "tools_fixture.hpp"

namespace kelvor::platform {
namespace {

using tools::testing::ToolsFixture;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Whether a process has ended: no longer there, or a zombie that only waits for whoever adopted it
// (in a container the first process may be slow to reap, or never reap, what it inherits).
bool ended(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the process can be signalled. A zombie still
    // answers, which is why the state is read as well.
    if (::kill(pid, 0) != 0) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold spaces or parentheses, so the last one counts. For
    // "42 (sleep) S 1" close is 9 and the state letter is at 11.
    const auto close = line.rfind(')');
    // If the process went away after the kill, the line is empty and this says false; the next
    // poll then gets true from the kill.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class Process : public ToolsFixture {};

TEST_F(Process, CapturesBothStreamsAndTheExitStatusWithEmptyInput) {
    // cat returns only because the input is at its end. printf repeats its format for each
    // argument, giving three "out" parts.
    const auto program = script(bin / "p", "cat; printf 'out %s|' \"$@\"; echo err >&2; pwd; exit 7");
    ProcessRequest request{program.string(), {"a b", "$HOME", "'q'"}, root.string(), {}, true};
    const auto result = run_process(request);
    ASSERT_TRUE(result) << result.error().message;
    // "$HOME" and the quotes arrive as typed, so no shell reads the arguments on the way.
    EXPECT_EQ(result->out, "out a b|out $HOME|out 'q'|" + root.string() + "\n");
    EXPECT_EQ(result->err, "err\n");
    EXPECT_EQ(result->exit_code, 7);
    EXPECT_FALSE(result->timed_out);
}

TEST_F(Process, StartFailureCarriesTheSystemText) {
    const auto result = run_process({(root / "missing").string(), {}, std::nullopt, {}, true});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("(os error 2)"), std::string::npos) << result.error().message;
    EXPECT_FALSE(start_process({(root / "missing").string(), {}, std::nullopt, {}, true}));
}

TEST_F(Process, TimeLimitEndsTheChildAndWhatItStarted) {
    const auto pid_file = root / "grandchild";
    // The shell waits for its own background sleep, so ending the shell alone would leave the
    // sleep running.
    const auto program = script(bin / "hang", "echo partial; sleep 30 & echo $! > '" + pid_file.string() + "'; wait");
    const auto start = Clock::now();
    const auto result = run_process({program.string(), {}, std::nullopt, {}, true}, std::chrono::milliseconds(300));
    const auto elapsed = Clock::now() - start;
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timed_out);
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    const pid_t grandchild = std::stoi(read(pid_file));
    // Ended, and reaped by whoever inherited it.
    bool gone = false;
    // Polls for about two seconds. A zombie still answers signal 0, so this waits until the
    // process has also been reaped.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::kill(grandchild, 0) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
}

TEST_F(Process, TimeLimitHoldsWhateverKeepsTheCallWaiting) {
    struct Case {
        std::string name;
        std::string body;
        bool timed_out;
        std::string out;
    };
    const auto pid_file = root / "left-running";
    const std::string remember = "echo $! > '" + pid_file.string() + "'";
    const std::vector<Case> cases{
        // The program closes its output and keeps running: nothing more to read, no exit to collect.
        {"closed-output", "echo $$ > '" + pid_file.string() + "'; exec >/dev/null 2>&1; sleep 30", true, ""},
        // The program exits, something it started keeps the output open: read for a moment, then ended.
        {"holder-left-behind", "echo 1.0; sleep 30 & " + remember, false, "1.0\n"},
        // The program exits after starting something that closed its output: ended as well.
        {"quiet-child-left-behind", "echo 2.0; sleep 30 >/dev/null 2>&1 & " + remember, false, "2.0\n"},
    };
    for (const auto& c : cases) {
        // Otherwise a process id left by the previous case could be read as this one's.
        fs::remove(pid_file);
        const auto program = script(bin / c.name, c.body);
        const auto start = Clock::now();
        const auto result =
            run_process({program.string(), {}, std::nullopt, {}, true}, std::chrono::milliseconds(2000));
        const auto elapsed = Clock::now() - start;
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->timed_out, c.timed_out) << c.name;
        EXPECT_EQ(result->out, c.out) << c.name;
        // Half a second of slack over the limit, far from the 30 seconds of the sleeps.
        EXPECT_LT(elapsed, std::chrono::milliseconds(2500)) << c.name;
        const pid_t left = std::stoi(read(pid_file));
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = ended(left);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone) << c.name;
    }
}

TEST_F(Process, ExtraPathIsAppendedForTheChild) {
    const auto program = script(bin / "p", "printf %s \"$PATH\"");
    const auto result = run_process({program.string(), {}, std::nullopt, {"/opt/node/bin"}, true});
    ASSERT_TRUE(result);
    // The leading ":" shows that the folder follows an existing PATH instead of replacing it.
    EXPECT_TRUE(result->out.ends_with(":/opt/node/bin")) << result->out;
}

TEST_F(Process, StartedProgramRunsInItsFolderWithoutBeingWaitedFor) {
    const auto marker = root / "started";
    const auto program = script(bin / "p", "sleep 0.2; pwd > '" + marker.string() + "'");
    const auto start = Clock::now();
    ASSERT_TRUE(start_process({program.string(), {}, root.string(), {}, true}));
    // The script sleeps 200 ms first, so a start that waited for it could not stay under 150 ms.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(150));
    // The shell creates the file before pwd writes to it, so the loop waits for content, not for
    // existence.
    for (int i = 0; i < 100 && read(marker).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(read(marker), root.string() + "\n");
}

} // namespace
} // namespace kelvor::platform
