/*
 * Writes help to the given stream from the subcommand table, so a new entry there appears without
 * a change here. An empty name selects the full list, and any other name is looked up and
 * described with its options. Names are padded by display width rather than byte length, because
 * wide characters would otherwise push the descriptions out of line.
 */
#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/format.hpp"
#include "cli/router.hpp"
#include "cli/subcommands.hpp"

// The help texts: the list of all subcommands, and one subcommand's usage with its options.
namespace kelvor::cli {

namespace {

// Names and one-line descriptions, the descriptions in one column.
void print_summaries(const std::vector<std::pair<std::string, std::string_view>>& lines, std::ostream& out) {
    // The first pass finds the widest name and the second pads to it, leaving three spaces after
    // the widest. An empty list prints nothing.
    std::size_t width = 0;
    for (const auto& [name, summary] : lines) {
        width = std::max(width, format::display_width(name));
    }
    for (const auto& [name, summary] : lines) {
        out << "  " << name << std::string(width - format::display_width(name) + 3, ' ') << summary << '\n';
    }
}

} // namespace

bool print_help(std::string_view name, std::ostream& out) {
    if (name.empty()) {
        out << program_description << "\n子命令：\n";
        std::vector<std::pair<std::string, std::string_view>> lines;
        for (const auto& subcommand : subcommands()) {
            lines.emplace_back(subcommand.name, subcommand.summary);
        }
        print_summaries(lines, out);
        out << "\n用法：\n";
        for (const auto& subcommand : subcommands()) {
            out << "  " << subcommand.synopsis << '\n';
        }
        out << "  kelvor --version\n"
               "\n每个子命令都接受 --help；列出内容的子命令还接受 --json（供脚本读取的 JSON 输出）。\n"
               "退出状态：";
        for (const auto& [status, meaning] : exit_statuses) {
            // The separator is left out at exit_ok rather than at the first position, so the
            // sentence reads properly only while exit_ok heads the table.
            out << (status == exit_ok ? "" : "；") << status << ' ' << meaning;
        }
        out << "。\n";
        return true;
    }
    // A group name alone is not looked up; its " list" entry supplies the usage and options. An
    // unknown name returns false before anything is written, leaving the message to the caller.
    const Subcommand* subcommand = find_subcommand(is_group(name) ? std::string(name) + " list" : std::string(name));
    if (subcommand == nullptr) {
        return false;
    }
    out << "用法：" << subcommand->synopsis << "\n\n" << subcommand->help << '\n';
    // A copy, because the shared options are appended for this output only. They are added before
    // the width is measured so that they count towards it.
    auto options = subcommand->option_help;
    if (subcommand->json) {
        options.emplace_back("--json", "输出供脚本读取的 JSON");
    }
    options.emplace_back("--help", "显示此帮助");
    std::size_t width = 0;
    for (const auto& [option, text] : options) {
        width = std::max(width, format::display_width(option));
    }
    for (const auto& [option, text] : options) {
        out << "  " << option << std::string(width - format::display_width(option) + 3, ' ') << text << '\n';
    }
    // A group's help goes on to its actions, each with its line.
    if (is_group(name)) {
        out << "\n" << name << " 的子命令：\n";
        std::vector<std::pair<std::string, std::string_view>> lines;
        for (const auto& action : subcommands()) {
            // The trailing space ties the match to the whole group word, so a longer name that
            // merely begins with the same letters is left out.
            if (action.name.starts_with(std::string(name) + " ")) {
                lines.emplace_back("kelvor " + std::string(action.name), action.summary);
            }
        }
        print_summaries(lines, out);
        out << "详见 kelvor " << name << " <子命令> --help\n";
    }
    return true;
}

} // namespace kelvor::cli
