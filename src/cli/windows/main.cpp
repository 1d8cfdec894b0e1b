#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "platform/terminal.hpp"
#include "platform/windows/wide.hpp"

int wmain(int argc, wchar_t** argv) {
    // Arguments arrive as UTF-16; everything inside is UTF-8, and so is what we print.
    SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(kelvor::platform::narrow(argv[i]));
    }
    using kelvor::platform::is_terminal;
    using kelvor::platform::StandardStream;
    const kelvor::cli::Io io{std::cin,
                             std::cout,
                             std::cerr,
                             is_terminal(StandardStream::input),
                             is_terminal(StandardStream::output),
                             is_terminal(StandardStream::error)};
    return kelvor::cli::run(args, io);
}
