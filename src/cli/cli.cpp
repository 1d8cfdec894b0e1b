#include "cli/cli.hpp"

#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "core/json.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatch.hpp"

namespace kelvor::cli {

namespace {

constexpr const char* usage_text =
    "用法：\n"
    "  kelvor call <命令> [<JSON 对象> | -]   运行一个命令；- 表示从标准输入读取参数（密钥不会出现在命令行里）\n"
    "  kelvor commands                       列出全部命令\n";

// Events go to standard error, one JSON line each, so that standard output holds only the result.
class StreamEventSink final : public shell::EventSink {
public:
    explicit StreamEventSink(std::ostream& err) : m_err(err) {}
    void emit(std::string_view event, const Json& payload) override {
        Json line = Json::object();
        line["event"] = event;
        line["payload"] = payload;
        std::lock_guard lock(m_mutex);
        m_err << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
    }

private:
    std::ostream& m_err;
    std::mutex m_mutex;
};

const char* execution_name(shell::Execution execution) {
    switch (execution) {
    case shell::Execution::synchronous:
        return "sync";
    case shell::Execution::asynchronous:
        return "async";
    case shell::Execution::blocking:
        return "blocking";
    }
    return "";
}

int list_commands(std::ostream& out) {
    for (const auto& command : shell::command_table()) {
        out << command.name << '\t' << execution_name(command.execution);
        for (const auto& arg : command.args) {
            out << '\t' << arg.key << (arg.required ? "" : "?");
        }
        out << '\n';
    }
    return exit_ok;
}

int call(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    if (args.size() < 2 || args.size() > 3) {
        err << usage_text;
        return exit_usage;
    }
    Json arguments = Json::object();
    if (args.size() == 3) {
        std::string text = args[2];
        if (text == "-") {
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        try {
            arguments = Json::parse(text);
        } catch (const Json::exception& e) {
            err << "参数不是有效的 JSON：" << e.what() << '\n';
            return exit_usage;
        }
        if (!arguments.is_object()) {
            err << "参数必须是 JSON 对象\n";
            return exit_usage;
        }
    }

    StreamEventSink events(err);
    shell::FolderPicker no_picker = []() -> Result<std::optional<std::string>> {
        return fail("目录选择器需要桌面应用；请直接输入工作目录");
    };
    auto context = shell::AppContext::create(events, no_picker);
    if (!context) {
        err << "failed to initialize KELVOR client: " << context.error().message << '\n';
        return exit_failure;
    }
    const auto result = shell::run_command((*context)->services(), args[1], std::move(arguments));
    if (!result) {
        err << result.error().message << '\n';
        return exit_failure;
    }
    out << result->dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    return exit_ok;
}

} // namespace

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        (args.empty() ? err : out) << usage_text;
        return args.empty() ? exit_usage : exit_ok;
    }
    if (args[0] == "commands") {
        return list_commands(out);
    }
    if (args[0] == "call") {
        return call(args, in, out, err);
    }
    err << "未知的子命令：" << args[0] << '\n' << usage_text;
    return exit_usage;
}

} // namespace kelvor::cli
