#include "cli/cli.hpp"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>

#include "cli/subcommands.hpp"
#include "core/json_error.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatch.hpp"

namespace kelvor::cli {

namespace {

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

// The real services, built when the first command runs, so that help and usage errors never touch
// the credential store or the network client.
class ServiceRunner {
public:
    explicit ServiceRunner(std::ostream& err) : m_events(err) {}

    // Safe to call from several threads at once (status asks the account and the tools together).
    Result<Json> operator()(std::string_view command, Json args) {
        shell::AppContext* context = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (!m_context) {
                shell::FolderPicker no_picker = []() -> Result<std::optional<std::string>> {
                    return fail("目录选择器需要桌面应用；请直接输入工作目录");
                };
                auto created = shell::AppContext::create(m_events, no_picker);
                if (!created) {
                    return fail("failed to initialize KELVOR client: " + created.error().message);
                }
                m_context = std::move(*created);
            }
            context = m_context.get();
        }
        return shell::run_command(context->services(), command, std::move(args));
    }

private:
    StreamEventSink m_events;
    std::mutex m_mutex;
    std::unique_ptr<shell::AppContext> m_context;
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

int call(const std::vector<std::string>& args, const Io& io, const CommandRunner& runner) {
    if (args.size() < 2 || args.size() > 3) {
        print_help("", io.err);
        return exit_usage;
    }
    Json arguments = Json::object();
    if (args.size() == 3) {
        std::string text = args[2];
        if (text == "-") {
            text.assign(std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>());
        }
        try {
            arguments = Json::parse(text);
        } catch (const Json::parse_error& e) {
            io.err << "参数不是有效的 JSON：" << json_error::place(text, e) << '\n';
            return exit_usage;
        } catch (const Json::out_of_range&) {
            // The only other failure of the reader: a number beyond what a double holds (1e400).
            io.err << "参数不是有效的 JSON：其中的数字超出可表示的范围\n";
            return exit_usage;
        }
        if (!arguments.is_object()) {
            io.err << "参数必须是 JSON 对象\n";
            return exit_usage;
        }
        if (auto checked = shell::check_number_texts(args[1], arguments, shell::number_texts(text)); !checked) {
            io.err << checked.error().message << '\n';
            return exit_failure;
        }
    }
    const auto result = runner(args[1], std::move(arguments));
    if (!result) {
        io.err << result.error().message << '\n';
        return exit_failure;
    }
    io.out << result->dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    return exit_ok;
}

} // namespace

SessionStorage system_session_storage() {
    return {platform::allow_session_file, platform::session_location};
}

int run(const std::vector<std::string>& args, const Io& io, const CommandRunner& runner) {
    return run(args, io, runner, system_session_storage());
}

int run(const std::vector<std::string>& args, const Io& io, const CommandRunner& runner,
        const SessionStorage& storage) {
    if (args.empty()) {
        print_help("", io.err);
        return exit_usage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::string topic;
        for (std::size_t i = 1; i < args.size(); ++i) {
            topic += (i == 1 ? "" : " ") + args[i];
        }
        if (!print_help(topic, io.out)) {
            io.err << "未知的子命令：" << topic << '\n';
            return exit_usage;
        }
        return exit_ok;
    }
    if (args[0] == "commands") {
        return list_commands(io.out);
    }
    if (args[0] == "call") {
        return call(args, io, runner);
    }
    if (is_subcommand(args[0])) {
        return run_subcommand(args, io, runner, storage);
    }
    io.err << "未知的子命令：" << args[0] << '\n';
    print_help("", io.err);
    return exit_usage;
}

int run(const std::vector<std::string>& args, const Io& io) {
    ServiceRunner services(io.err);
    return run(args, io, [&services](std::string_view command, Json arguments) {
        return services(command, std::move(arguments));
    });
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    return run(args, Io{in, out, err});
}

} // namespace kelvor::cli
