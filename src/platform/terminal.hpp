#pragma once

#include "core/result.hpp"
#include "platform/process.hpp"

namespace kelvor::platform {

enum class StandardStream { input, output, error };

// True when the stream is attached to an interactive terminal (a console on Windows), so that output
// meant for people (tables, a progress line, prompts) may be used instead of output meant for scripts.
bool is_terminal(StandardStream stream);

// True when programs started for the user can open windows: on Linux a display server is named in
// DISPLAY or WAYLAND_DISPLAY; on Windows the process runs on the visible, interactive window station.
// Over SSH, in a container or in a service there is no desktop.
bool has_desktop();

// Hides what the user types on the terminal of standard input while it lives (a token typed at a
// prompt), and restores the previous setting when it ends. Does nothing when standard input is not a
// terminal.
class HiddenInput {
public:
    HiddenInput();
    ~HiddenInput();
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

private:
    unsigned long m_saved = 0;
    bool m_active = false;
};

// Runs a program in this terminal, in place of the current one: on Linux the process image is
// replaced (the call returns only when that fails); on Windows the program shares this console and
// is waited for, and its exit status is returned. The arguments are handed over one by one, never
// through a shell; `extra_path` folders are appended to PATH and `working_directory` becomes the
// current directory first.
Result<int> run_in_this_terminal(const ProcessRequest& request);

} // namespace kelvor::platform
