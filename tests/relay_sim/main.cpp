// kelvor-relay-sim: the local relay simulator as a program, for the demo, end-to-end tests and
// manual checks. It listens on 127.0.0.1 only and prints its origin on the first line of its output.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "relay_sim/relay_sim.hpp"

namespace {

int usage() {
    std::cerr << "usage: kelvor-relay-sim [--port N] [--port-file FILE] [--demo]\n"
                 "  --port N         listen on 127.0.0.1:N (0 or absent: a free port)\n"
                 "  --port-file F    write the chosen port to F once listening\n"
                 "  --demo           richer demo data; also prints a session token and an API key\n";
    return 2;
}

bool write_port_file(const std::string& path, std::uint16_t port) {
    // Written beside the target and renamed into place, so a script polling for the file never reads
    // a half-written number.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << '\n';
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

} // namespace

int main(int argc, char** argv) {
    kelvor::relay_sim::Options options;
    std::string port_file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                return usage();
            }
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--port-file" && i + 1 < argc) {
            port_file = argv[++i];
        } else if (arg == "--demo") {
            options.demo = true;
        } else {
            return usage();
        }
    }

    // Block the stop signals before any thread starts so that only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::unique_ptr<kelvor::relay_sim::RelaySim> sim;
    try {
        sim = kelvor::relay_sim::RelaySim::start(options);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    std::cout << sim->origin() << std::endl;
    if (options.demo) {
        const auto tokens = sim->issue_tokens();
        std::cout << "access token:  " << tokens.access_token << '\n'
                  << "refresh token: " << tokens.refresh_token << '\n'
                  << "API key:       " << sim->issue_api_key("演示密钥") << '\n';
        const auto large = sim->issue_tokens("large");
        std::cout << "large-figures account access token: " << large.access_token << std::endl;
    }
    if (!port_file.empty() && !write_port_file(port_file, sim->port())) {
        std::cerr << "cannot write " << port_file << '\n';
        return 1;
    }

    int signal = 0;
    sigwait(&stop_signals, &signal);
    return 0;
}
