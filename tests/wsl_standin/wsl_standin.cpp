// A stand-in for wsl.exe (and, copied as wt.exe, for Windows Terminal) in tests. It reads its world
// from the folder named by KELVOR_TEST_WSL_ROOT:
//   distros.txt            one distribution a line: its name, then the words "default" and "stopped"
//                          as they apply; without the file there are no distributions
//   bom                    when present, the lists start with a byte-order mark
//   <distro>\home\<user>\  the user's home; the probe reports the first folder under home
//   <distro>\usr\local\bin\<tool>  a tool; the file's first line is what its --version prints
//   <distro>\.probe        when present, the probe's answer word for word
//   <distro>\.slow         when present, the probe never answers
// Every call is appended to calls.log, one argument a line and an empty line after each call. As
// wt.exe it only records its arguments there.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "tools/wsl.hpp"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// UTF-16LE as wsl.exe writes its lists: CRLF line ends, ASCII only here.
void write_utf16(const std::string& text, bool bom) {
    std::string bytes;
    if (bom) {
        bytes += "\xFF\xFE";
    }
    for (const char c : text) {
        if (c == '\n') {
            bytes += std::string("\r\0", 2);
        }
        bytes += c;
        bytes += '\0';
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

struct Distro {
    std::string name;
    bool is_default = false;
    bool stopped = false;
};

std::vector<Distro> distros(const fs::path& root) {
    std::vector<Distro> list;
    std::istringstream lines(read(root / "distros.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        Distro distro;
        if (!(words >> distro.name)) {
            continue;
        }
        std::string word;
        while (words >> word) {
            distro.is_default |= word == "default";
            distro.stopped |= word == "stopped";
        }
        list.push_back(distro);
    }
    return list;
}

int probe(const fs::path& root, const std::string& name) {
    const fs::path top = root / name;
    if (fs::exists(top / ".slow")) {
        std::this_thread::sleep_for(std::chrono::minutes(10));
    }
    if (fs::exists(top / ".probe")) {
        const auto canned = read(top / ".probe");
        std::fwrite(canned.data(), 1, canned.size(), stdout);
        return 0;
    }
    std::string home;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(top / "home", error)) {
        if (entry.is_directory()) {
            home = "/home/" + entry.path().filename().string();
            break;
        }
    }
    std::string report = std::string(kelvor::tools::wsl::probe_start_line) + "\nhome\t" + home + "\n";
    for (const auto tool : kelvor::tools::wsl::probed_tools) {
        const fs::path file = top / "usr" / "local" / "bin" / std::string(tool);
        if (fs::exists(file)) {
            std::istringstream content(read(file));
            std::string version;
            std::getline(content, version);
            report += "tool\t" + std::string(tool) + "\t1\t/usr/local/bin/" + std::string(tool) + "\t" + version + "\n";
        } else {
            report += "tool\t" + std::string(tool) + "\t0\t\t\n";
        }
    }
    report += "end\n";
    std::fwrite(report.data(), 1, report.size(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const char* root_text = std::getenv("KELVOR_TEST_WSL_ROOT");
    if (root_text == nullptr) {
        std::fputs("KELVOR_TEST_WSL_ROOT is not set\n", stderr);
        return 2;
    }
    const fs::path root = fs::u8path(root_text);
    std::vector<std::string> args(argv + 1, argv + argc);
    {
        std::ofstream log(root / "calls.log", std::ios::app | std::ios::binary);
        for (const auto& arg : args) {
            log << arg << "\n";
        }
        log << "\n";
    }
    const std::string self = fs::path(argv[0]).filename().string();
    if (self.rfind("wt", 0) == 0) {
        return 0;
    }
    const bool bom = fs::exists(root / "bom");
    const bool listed = fs::exists(root / "distros.txt");
    if (args.size() == 2 && args[0] == "--list" && (args[1] == "--quiet" || args[1] == "--verbose")) {
        if (!listed) {
            write_utf16("Windows Subsystem for Linux has no installed distributions.\n", bom);
            return -1;
        }
        std::string text = args[1] == "--verbose" ? "  NAME      STATE           VERSION\n" : "";
        for (const auto& distro : distros(root)) {
            if (args[1] == "--quiet") {
                text += distro.name + "\n";
            } else {
                text += std::string(distro.is_default ? "* " : "  ") + distro.name + "    " +
                        (distro.stopped ? "Stopped" : "Running") + "         2\n";
            }
        }
        write_utf16(text, bom);
        return 0;
    }
    if (args.size() == 6 && args[0] == "-d" && args[2] == "--exec" && args[3] == "sh" && args[4] == "-lc") {
        bool known = false;
        for (const auto& distro : distros(root)) {
            known |= distro.name == args[1];
        }
        if (!known) {
            write_utf16("There is no distribution with the supplied name.\n", false);
            return -1;
        }
        if (args[5] != kelvor::tools::wsl::probe_script) {
            std::fputs("not the probe\n", stderr);
            return 99;
        }
        return probe(root, args[1]);
    }
    std::fputs("unexpected arguments\n", stderr);
    return 98;
}
