#include "cli/man_page.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "cli/subcommands.hpp"
#include "core/text.hpp"
#include "kelvor/build_config.hpp"
#include "shell/app_usage.hpp"

namespace kelvor::cli {

namespace {

// True for the code points of Chinese text and its full-width punctuation, between which a line may
// break although there is no space.
bool breaks_around(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
           c == 0x201C || c == 0x201D;
}

// Punctuation that must not start a line (closing marks) or end one (opening marks).
bool closes(char32_t c) {
    return std::u32string_view(U"，。、；：！？）」』”〉》】").find(c) != std::u32string_view::npos;
}
bool opens(char32_t c) {
    return std::u32string_view(U"（「『“〈《【").find(c) != std::u32string_view::npos;
}

// The code points of UTF-8 text (the texts are ours and valid) with their bytes.
std::vector<std::pair<char32_t, std::string_view>> characters(std::string_view text) {
    std::vector<std::pair<char32_t, std::string_view>> result;
    for (std::size_t i = 0; i < text.size();) {
        const auto character = text::decode_utf8(text, i);
        result.emplace_back(character.code_point, text.substr(i, character.length));
        i += character.length;
    }
    return result;
}

// One line of text for roff: backslashes and hyphens escaped (options stay copyable as typed) and a
// leading dot or quote kept from being read as a request. With `breakable`, a zero-width break point
// goes between Chinese characters, so that groff can break long Chinese lines as it breaks at spaces
// (never before a closing mark or after an opening one); the NAME line goes without, for whatis.
std::string roff_text(std::string_view text, bool breakable = true) {
    std::string out;
    if (!text.empty() && (text.front() == '.' || text.front() == '\'')) {
        out += "\\&";
    }
    const auto chars = characters(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const auto [code, bytes] = chars[i];
        if (bytes == "\\") {
            out += "\\e";
        } else if (bytes == "-") {
            out += "\\-";
        } else {
            out += bytes;
        }
        if (breakable && i + 1 < chars.size()) {
            const char32_t next = chars[i + 1].first;
            if ((breaks_around(code) || breaks_around(next)) && next != ' ' && code != ' ' && !closes(next) &&
                !opens(code)) {
                out += "\\:";
            }
        }
    }
    return out;
}

// Paragraph text of several lines, each kept on a line of its own in the output.
std::string roff_lines(std::string_view text) {
    std::string out;
    bool first = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty()) {
            out += (first ? "" : ".br\n") + roff_text(line) + "\n";
            first = false;
        }
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

std::string header(std::string_view name, std::string_view summary, std::string_view program) {
    // No date: the page belongs to the version, and a build date would make the package differ
    // between two builds of the same source.
    std::string page = ".\\\" Written by the build from the programs' own help texts.\n";
    page += ".TH " + std::string(name) + " 1 \"\" \"" + std::string(program) + " " + build::version +
            "\" \"KELVOR 工具箱\"\n";
    // Left-aligned and without hyphenation: Chinese text has no hyphens, and stretched spaces between
    // its few Latin words read badly.
    page += ".ad l\n.nh\n";
    page += ".SH NAME\n" + roff_text(name, false) + " \\- " + roff_text(summary, false) + "\n";
    return page;
}

} // namespace

std::string kelvor_man_page() {
    std::string page = header("kelvor", program_summary, "kelvor");
    page += ".SH SYNOPSIS\n.B kelvor\n.I 子命令\n.RI [ 选项 ]\n.br\n.B kelvor \\-\\-version\n";
    page += ".SH DESCRIPTION\n" + roff_lines(program_description);
    page += ".PP\n" + roff_text("每个子命令都接受 --help；列出内容的子命令还接受 --json（供脚本读取的 JSON 输出）。") +
            "\n";
    page += ".SH COMMANDS\n";
    for (const auto& subcommand : subcommands()) {
        page += ".TP\n.B " + roff_text(subcommand.synopsis) + "\n" + roff_lines(subcommand.help);
        auto options = subcommand.option_help;
        if (subcommand.json) {
            options.emplace_back("--json", "输出供脚本读取的 JSON");
        }
        if (!subcommand.option_help.empty() || subcommand.json) {
            page += ".RS\n";
            for (const auto& [option, text] : options) {
                page += ".TP\n.B " + roff_text(option) + "\n" + roff_text(text) + "\n";
            }
            page += ".RE\n";
        }
    }
    page += ".SH OPTIONS\n.TP\n.B \\-V, \\-\\-version\n" + roff_text("显示版本后结束") + "\n";
    page += ".TP\n.B \\-h, \\-\\-help\n" + roff_text("显示全部子命令后结束") + "\n";
    page += ".SH \"EXIT STATUS\"\n";
    for (const auto& [status, meaning] : exit_statuses) {
        page += ".TP\n.B " + std::to_string(status) + "\n" + roff_text(meaning) + "\n";
    }
    page += ".SH \"SEE ALSO\"\n.BR kelvor\\-toolbox (1)\n";
    return page;
}

std::string app_man_page() {
    const shell::AppUsage& usage = shell::app_usage();
    std::string page = header("kelvor-toolbox", "KELVOR 工具箱桌面应用", "KELVOR 工具箱");
    page += ".SH SYNOPSIS\n.B " + roff_text(usage.synopsis) + "\n";
    page += ".SH DESCRIPTION\n" + roff_lines(usage.description);
    page += ".SH OPTIONS\n";
    for (const auto& [option, text] : usage.options) {
        page += ".TP\n.B " + roff_text(option) + "\n" + roff_text(text) + "\n";
    }
    page += ".SH \"SEE ALSO\"\n.BR kelvor (1)\n";
    return page;
}

} // namespace kelvor::cli
