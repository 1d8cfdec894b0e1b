#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/windows/console_output.hpp"
#include "platform/elevation.hpp"
#include "platform/registry.hpp"
#include "platform/terminal.hpp"
#include "platform/windows/wide.hpp"
#include "toolconfig/policy_writer.hpp"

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
    // The elevated helper that writes the Claude desktop policy for a standard user: started by the
    // configure command through the consent prompt, never listed or documented as a subcommand.
    if (args.size() == 2 && args[0] == kelvor::platform::elevated_helper_argument) {
        return kelvor::platform::serve_elevated_helper(args[1], [](std::string_view request, std::string_view sid) {
            const auto registry = kelvor::platform::make_system_registry();
            return kelvor::toolconfig::serve_policy_request(*registry, kelvor::platform::RegistryRoot::users, sid,
                                                            request);
        });
    }
    // A console gets UTF-16 (see ConsoleOutput); pipes and files the UTF-8 bytes.
    using kelvor::cli::windows::ConsoleOutput;
    std::optional<ConsoleOutput> console_out;
    std::optional<ConsoleOutput> console_err;
    std::streambuf* const original_out = std::cout.rdbuf();
    std::streambuf* const original_err = std::cerr.rdbuf();
    if (HANDLE console = ConsoleOutput::console_of(STD_OUTPUT_HANDLE); console != nullptr) {
        std::cout.rdbuf(&console_out.emplace(console));
    }
    if (HANDLE console = ConsoleOutput::console_of(STD_ERROR_HANDLE); console != nullptr) {
        std::cerr.rdbuf(&console_err.emplace(console));
    }
    using kelvor::platform::is_terminal;
    using kelvor::platform::StandardStream;
    const kelvor::cli::Io io{std::cin,
                             std::cout,
                             std::cerr,
                             is_terminal(StandardStream::input),
                             is_terminal(StandardStream::output),
                             is_terminal(StandardStream::error)};
    const int status = kelvor::cli::run(args, io);
    // The console buffers end here; the streams must not outlive them pointing at them.
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(original_out);
    std::cerr.rdbuf(original_err);
    return status;
}
