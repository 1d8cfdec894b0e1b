/*
 * Decides from the first command-line argument whether the desktop app opens, prints its version
 * or prints its help, and holds the texts for the last two.
 */
#include "shell/app_usage.hpp"

#include <algorithm>
#include <string_view>

#include "kelvor/build_config.hpp"

namespace kelvor::shell {

StartRequest start_request(const std::vector<std::string>& arguments) {
    // arguments[0] is the program path, so fewer than two entries means nothing was asked for.
    if (arguments.size() < 2) {
        return StartRequest::open;
    }
    const std::string& first = arguments[1];
    if (first == "--version" || first == "-V") {
        return StartRequest::version;
    }
    if (first == "--help" || first == "-h") {
        return StartRequest::help;
    }
    return StartRequest::open;
}

std::string app_version_line() {
    return std::string(build::product_name) + " " + build::version;
}

const AppUsage& app_usage() {
    static const AppUsage usage{
        "kelvor-toolbox [plexuna://oauth/callback?…]",
        "打开 KELVOR 工具箱的窗口：登录 KELVOR 账户，查看账户概览，管理 API 密钥，检测、安装、配置和启动本机的 AI "
        "编程工具。\n"
        "程序已在运行时，新的启动把参数交给正在运行的窗口后结束。浏览器登录结束时，系统用 plexuna:// "
        "链接启动本程序，由它完成登录。\n"
        "同样的功能在终端中由 kelvor 命令提供。\n",
        {{"-V, --version", "显示版本后结束"}, {"-h, --help", "显示此帮助后结束"}},
    };
    return usage;
}

void print_app_help(std::ostream& out) {
    const AppUsage& usage = app_usage();
    out << "用法：" << usage.synopsis << "\n\n" << usage.description << '\n';
    // Widest option in bytes, which equals columns because the options are ASCII: "-V, --version"
    // gives 13, so "-h, --help" with 10 is followed by 6 spaces and both descriptions start in the
    // same column.
    std::size_t width = 0;
    for (const auto& [option, text] : usage.options) {
        width = std::max(width, std::string_view(option).size());
    }
    for (const auto& [option, text] : usage.options) {
        out << "  " << option << std::string(width - std::string_view(option).size() + 3, ' ') << text << '\n';
    }
}

} // namespace kelvor::shell
