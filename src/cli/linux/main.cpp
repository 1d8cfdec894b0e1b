/*
 * Wraps the standard streams, each with a check whether it is a terminal, into an Io and hands it
 * to run with the words after the program name; run's result is the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "platform/terminal.hpp"

int main(int argc, char** argv) {
    using kelvor::platform::is_terminal;
    using kelvor::platform::StandardStream;
    std::vector<std::string> args(argv + 1, argv + argc);
    const kelvor::cli::Io io{std::cin,
                             std::cout,
                             std::cerr,
                             is_terminal(StandardStream::input),
                             is_terminal(StandardStream::output),
                             is_terminal(StandardStream::error)};
    return kelvor::cli::run(args, io);
}
