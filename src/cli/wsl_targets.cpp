/*
 * Connects the command line to WSL distributions in three independent ways: it prints their names
 * for shell completion, adds the chosen one to a command's arguments, and renders the targets a
 * command returned as a table. The table is built from JSON alone and looks nothing up on the
 * machine; only the tool's display name and npm package come from the catalogue.
 */
#include "cli/wsl_targets.hpp"

#include <ostream>
#include <vector>

#include "cli/cli.hpp"
#include "cli/format.hpp"
#include "tools/catalogue.hpp"
#include "tools/wsl_targets.hpp"

namespace kelvor::cli {

// An empty list prints nothing and still counts as success.
int complete_wsl(std::ostream& out) {
    for (const auto& name : tools::wsl::distribution_names(tools::wsl::system_wsl())) {
        out << name << '\n';
    }
    return exit_ok;
}

// With --wsl Ubuntu the result holds "target": "wsl:Ubuntu"; without the option no key is added,
// so an optional target counts as absent. Null arguments become an object when the key is set.
Json with_wsl_target(Json args, const ParsedOptions& options) {
    if (const auto distro = options.value("wsl")) {
        args["target"] = "wsl:" + *distro;
    }
    return args;
}

std::string wsl_targets_table(const Json& targets, bool terminal) {
    if (!targets.is_array() || targets.empty()) {
        return "本机没有 WSL 发行版\n";
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& target : targets) {
        std::string distro = format::printable(target.value("distro", ""));
        if (target.value("isDefault", false)) {
            distro += "（默认）";
        }
        const auto error = target.find("error");
        // A distribution that reports an error gets a single row with the error as its state, and
        // its tools are skipped. A null error falls through to the tools.
        if (error != target.end() && error->is_string()) {
            rows.push_back({distro, "-", format::printable(error->get<std::string>()), "-"});
            continue;
        }
        for (const auto& tool : target.value("tools", Json::array())) {
            const std::string id = tool.value("id", "");
            const auto* definition = tools::find_tool(id);
            std::string state;
            std::string where = "-";
            if (tool.value("installed", false)) {
                const auto version = tool.find("version");
                // An installed tool without a version string still needs a state, so it shows a
                // plain "installed".
                state = version != tool.end() && version->is_string() ? format::printable(version->get<std::string>())
                                                                      : std::string("已安装");
                where = format::printable(tool.value("executablePath", ""));
            } else {
                // Nothing is installed inside a distribution from here: the row says how.
                state = "未安装";
                // A tool that the catalogue does not know, or that has no npm package, keeps "-"
                // here.
                if (definition != nullptr && definition->npm_package) {
                    where = "npm install -g " + std::string(*definition->npm_package);
                }
            }
            // The cells follow the order of the header below; an id missing from the catalogue
            // stands in for the name.
            rows.push_back({distro, definition != nullptr ? std::string(definition->name) : id, state, where});
        }
    }
    return format::table({"发行版", "工具", "状态", "路径"}, rows, terminal);
}

} // namespace kelvor::cli
