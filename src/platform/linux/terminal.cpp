/*
 * Tells whether a stream is a terminal and whether a desktop is present, hides typed input, and
 * hands the process over to another program. HiddenInput switches echo off on construction and
 * restores the saved flags on destruction, so hiding lasts as long as the object.
 * run_in_this_terminal changes PATH and the working directory of this very process before execv.
 */
#include "platform/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host.hpp"
#include "platform/os_error.hpp"

namespace kelvor::platform {

namespace {

int descriptor_of(StandardStream stream) {
    switch (stream) {
    case StandardStream::input:
        return STDIN_FILENO;
    case StandardStream::output:
        return STDOUT_FILENO;
    case StandardStream::error:
        return STDERR_FILENO;
    }
    return -1;
}

bool set_variable(const char* name) {
    const auto value = environment_variable(name);
    return value && !value->empty();
}

} // namespace

bool is_terminal(StandardStream stream) {
    return ::isatty(descriptor_of(stream)) == 1;
}

bool has_desktop() {
    return set_variable("DISPLAY") || set_variable("WAYLAND_DISPLAY");
}

HiddenInput::HiddenInput() {
    termios settings{};
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &settings) != 0) {
        return;
    }
    m_saved = settings.c_lflag;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed but not yet read, so nothing echoed before the switch
    // ends up in the hidden answer.
    m_active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings) == 0;
}

HiddenInput::~HiddenInput() {
    termios settings{};
    // The settings are read afresh so that only the local flags go back and other changes made
    // meanwhile stay.
    if (m_active && ::tcgetattr(STDIN_FILENO, &settings) == 0) {
        settings.c_lflag = static_cast<tcflag_t>(m_saved);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings);
    }
}

Result<int> run_in_this_terminal(const ProcessRequest& request) {
    if (!request.extra_path.empty()) {
        std::string path = environment_variable("PATH").value_or("");
        for (const auto& dir : request.extra_path) {
            // An empty PATH gets no leading colon, because an empty entry would mean the current
            // directory.
            path += (path.empty() ? "" : ":") + dir;
        }
        ::setenv("PATH", path.c_str(), 1);
    }
    if (request.working_directory && ::chdir(request.working_directory->c_str()) != 0) {
        return fail(os_error_text(errno));
    }
    std::vector<std::string> items{request.program};
    items.insert(items.end(), request.args.begin(), request.args.end());
    // The pointers lead into the strings of items, so items must not change before execv.
    std::vector<char*> argv;
    for (auto& item : items) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);
    ::execv(request.program.c_str(), argv.data());
    // Reached only when execv fails; on success the new program has replaced this one.
    return fail(os_error_text(errno));
}

} // namespace kelvor::platform
