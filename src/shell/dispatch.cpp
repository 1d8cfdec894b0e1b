#include "shell/dispatch.hpp"

#include <future>
#include <memory>

#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "shell/command_table.hpp"

namespace kelvor::shell {

namespace {

// Every failure leaves through here, in both shells and on the command line: whatever outside text a
// message took in on its way (a path, a system's error text, an argument echoed back), it reaches a
// terminal or a banner without control characters and within a bounded length.
Result<Json> with_clean_message(Result<Json> result) {
    if (!result) {
        result.error().message = text::clean_message(result.error().message);
    }
    return result;
}

Result<Json> run_handler(Services& services, const CommandSpec& command, const Json& args) {
    auto decoded = decode_arguments(command, args);
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    try {
        return command.handler(services, *decoded);
    } catch (...) {
        return fail(describe_exception(std::current_exception()));
    }
}

Result<Json> decode_and_run(Services& services, const CommandSpec& command, const Json& args) {
    return with_clean_message(run_handler(services, command, args));
}

} // namespace

void dispatch(Services& services, std::string_view name, Json args, Reply reply) {
    const CommandSpec* command = find_command(name);
    if (command == nullptr) {
        reply(with_clean_message(fail(unknown_command_message(name))));
        return;
    }
    if (command->execution == Execution::synchronous) {
        reply(decode_and_run(services, *command, args));
        return;
    }
    services.runtime.spawn([&services, command, args = std::move(args), reply = std::move(reply)] {
        reply(decode_and_run(services, *command, args));
    });
}

Result<Json> run_command(Services& services, std::string_view name, Json args) {
    // std::function needs a copyable callable and a promise is move-only, hence the shared
    // pointer.
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto future = answer->get_future();
    dispatch(services, name, std::move(args), [answer](Result<Json> result) { answer->set_value(std::move(result)); });
    return future.get();
}

} // namespace kelvor::shell
