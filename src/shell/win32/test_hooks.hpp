#pragma once

#include <optional>
#include <string>
#include <string_view>

// Hooks that let the automated tests observe the Windows desktop app under Wine, where there is no
// one to read a message box and no browser to open. Development builds compile test_hooks_on.cpp;
// the shipped app compiles test_hooks_off.cpp, where nothing here does anything.
namespace kelvor::shell::win32::test_hooks {

// Appends one line (UTF-8) to the file named by KELVOR_TEST_TRACE, if set.
void trace(std::string_view line);

// True when KELVOR_TEST_HEADLESS=1 asks the app to trace what it would show or open (message boxes,
// links for the system browser) instead of showing or opening it.
bool headless();

// True when KELVOR_TEST_RELEASE_SETTINGS=1 asks a development build to configure the view as the
// shipped app does (browser tools and features off), so the tests can see those settings.
bool release_settings();

// The answer to the question asked before quitting during an install, when a test gives it: the
// question is traced ("quit-question <notice>") and answered by the file KELVOR_TEST_QUIT_ANSWER names
// ("yes": quit once the operation has ended; anything else: stay). Nothing in the shipped app, and
// when no file is named: the user is asked.
std::optional<bool> quit_answer(const std::string& notice);

} // namespace kelvor::shell::win32::test_hooks
