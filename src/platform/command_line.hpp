#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

// How a Windows command line is built from an argument vector. Pure text work, so that it can be
// checked on every system.
namespace kelvor::platform::command_line {

// One argument quoted by the rules CommandLineToArgvW and the C runtime use to split a command line:
// arguments without blanks or quotes stay as they are; others are wrapped in double quotes, with
// quotes escaped and backslashes doubled where they precede a quote.
std::string quote_argument(std::string_view arg);

// True when `program` names the command interpreter ("cmd.exe" or "cmd", any folder, any case).
bool is_command_interpreter(std::string_view program);

// The full command line for CreateProcessW. The program is always quoted.
//
// When the program is the command interpreter and the arguments are its switches up to "/C" followed
// by a script and the script's arguments, the line is built for cmd.exe's own parser instead:
// "/E:ON /V:OFF /D" whatever the switches say (the user's registry can neither turn delayed expansion
// on nor run an AutoRun command first), the other switches, "/S /C", and the
// script with its arguments inside one pair of quotes that /S strips. The script path is always quoted
// and an argument is quoted when it holds a blank or a character cmd.exe treats specially, so that
// "&", "|", "(", "^" and the like in a folder name stay literal. Characters that cmd.exe expands even
// inside quotes ("%"), quotes themselves and line breaks cannot be passed on safely: such a line is
// refused with a message rather than handed to cmd.exe.
Result<std::string> build(std::string_view program, const std::vector<std::string>& args);

// A program and its arguments as they are started.
struct Invocation {
    std::string program;
    std::vector<std::string> args;
};

// A ".cmd" or ".bat" script cannot be started by itself: it runs as `interpreter` (cmd.exe from the
// system folder) with "/C", the script and its arguments. Every other program is started as it is.
// Every start of a child goes through this, so that each script meets the one careful line of build.
Invocation through_interpreter(std::string_view program, const std::vector<std::string>& args,
                               std::string_view interpreter);

// build of through_interpreter's result.
Result<std::string> build_for(std::string_view program, const std::vector<std::string>& args,
                              std::string_view interpreter);

} // namespace kelvor::platform::command_line
