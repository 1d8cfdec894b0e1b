#include "cli/cli.hpp"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>

#include "cli/subcommands.hpp"
#include "cli/wsl_targets.hpp"
#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatch.hpp"
#include "core/task_runtime.hpp"
#include "kelvor/build_config.hpp"

namespace kelvor::cli {

namespace {

// Events go to standard error, one JSON line each, so that standard output holds only the result.
class StreamEventSink final : public shell::EventSink {
public:
    // Only a reference is kept, so the stream must outlive the sink.
    explicit StreamEventSink(std::ostream& err) : m_err(err) {}
    void emit(std::string_view event, const Json& payload) override {
        Json line = Json::object();
        line["event"] = event;
        line["payload"] = payload;
        std::lock_guard lock(m_mutex);
        // The lock keeps lines from different threads whole. Invalid UTF-8 in a payload is
        // replaced instead of making dump throw, and the flush lets a reader see each event at
        // once.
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
        // The lock covers only the creation of the context; the command runs after it is released,
        // so commands can overlap. The pointer stays valid because m_context is not replaced once
        // set.
        shell::AppContext* context = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (!m_context) {
                shell::FolderPicker no_picker = []() -> Result<std::optional<std::string>> {
                    return fail("目录选择器需要桌面应用；请直接输入工作目录");
                };
                auto created = shell::AppContext::create(m_events, no_picker);
                // A failed creation leaves m_context empty, so the next command tries again.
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
    // Declared before m_context and so destroyed after it: the sink still exists while the context
    // shuts down.
    StreamEventSink m_events;
    std::mutex m_mutex;
    std::unique_ptr<shell::AppContext> m_context;
};

} // namespace

std::string version_line() {
    return std::string("kelvor ") + build::version;
}

SessionStorage system_session_storage() {
    return {platform::allow_session_file, platform::session_location};
}

int run(const std::vector<std::string>& args, const Io& io, const CommandRunner& runner) {
    return run(args, io, runner, system_session_storage());
}

namespace {

int run_guarded(const std::vector<std::string>& args, const Io& io, const CommandRunner& runner,
                const SessionStorage& storage) {
    if (args.empty()) {
        print_help("", io.err);
        return exit_usage;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        io.out << version_line() << '\n';
        return exit_ok;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        std::vector<std::string> help{"help"};
        help.insert(help.end(), args.begin() + 1, args.end());
        return run_subcommand(help, io, runner, storage);
    }
    // Asked by the completion scripts while the user types: no session, no command runner.
    if (args[0] == complete_wsl_word && args.size() == 1) {
        return complete_wsl(io.out);
    }
    if (is_subcommand(args[0])) {
        return run_subcommand(args, io, runner, storage);
    }
    io.err << unknown_subcommand_message(args[0]) << '\n';
    if (!nearest_subcommand(args[0])) {
        print_help("", io.err);
    }
    return exit_usage;
}

} // namespace

int run(const std::vector<std::string>& args, const Io& io, const CommandRunner& runner,
        const SessionStorage& storage) {
    // Whatever a subcommand meets (memory running out on a huge answer included) ends as its one-line
    // message and a failure status, never as an abort.
    try {
        return run_guarded(args, io, runner, storage);
    } catch (...) {
        try {
            io.err << describe_exception(std::current_exception()) << '\n' << std::flush;
        } catch (...) {
            // Standard error itself failed; the status still says what happened.
        }
        return exit_failure;
    }
}

int run(const std::vector<std::string>& args, const Io& io) {
    ServiceRunner services(io.err);
    // The lambda refers to services because std::function needs a copyable target, and a
    // ServiceRunner with its mutex and unique_ptr is not. The reference holds, as services lives
    // until this call returns.
    return run(args, io, [&services](std::string_view command, Json arguments) {
        return services(command, std::move(arguments));
    });
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    return run(args, Io{in, out, err});
}

} // namespace kelvor::cli
