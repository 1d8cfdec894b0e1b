/*
 * Looks a command up by name, then decodes its arguments and runs its handler as one step, on the
 * caller's thread or in a runtime task. run_command takes the same path and blocks until the reply
 * fills its promise.
 */
#include "shell/dispatch.hpp"

#include <future>
#include <memory>

#include "core/task_runtime.hpp"
#include "shell/command_table.hpp"

namespace kelvor::shell {

namespace {

Result<Json> decode_and_run(Services& services, const CommandSpec& command, const Json& args) {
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

} // namespace

void dispatch(Services& services, std::string_view name, Json args, Reply reply) {
    const CommandSpec* command = find_command(name);
    if (command == nullptr) {
        reply(fail(unknown_command_message(name)));
        return;
    }
    if (command->execution == Execution::synchronous) {
        reply(decode_and_run(services, *command, args));
        return;
    }
    // Blocking commands come here too. The task can outlast this call, so the services and the
    // table entry, which it only borrows, must outlive it.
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
