// Writes, at build time, what the Linux package installs beside the programs: the manual pages
// kelvor.1 and kelvor-toolbox.1 and the completion scripts for bash, zsh and fish, all from the texts
// and tables the programs themselves use.
//
//     kelvor-docs <folder>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "cli/completion.hpp"
#include "cli/man_page.hpp"

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.flush();
    if (!file) {
        std::cerr << "kelvor-docs: cannot write " << path.string() << '\n';
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kelvor-docs <folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    bool written = write(folder / "kelvor.1", kelvor::cli::kelvor_man_page());
    written = write(folder / "kelvor-toolbox.1", kelvor::cli::app_man_page()) && written;
    for (const auto& [shell, name] : {std::pair{"bash", "kelvor"}, {"zsh", "_kelvor"}, {"fish", "kelvor.fish"}}) {
        written = write(folder / name, *kelvor::cli::completion_script(shell)) && written;
    }
    return written ? 0 : 1;
}
