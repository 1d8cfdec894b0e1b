#include "commands/dispatch.hpp"

#include <future>
#include <memory>

#include "commands/command_table.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"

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

// Decoding is inside the guard too: a command's whole run, not only its handler, ends in its answer.
Result<Json> run_handler(Services& services, const CommandSpec& command, const Json& args) {
    try {
        auto decoded = decode_arguments(command, args);
        if (!decoded) {
            return std::unexpected(decoded.error());
        }
        return command.handler(services, *decoded);
    } catch (const UndeclaredArgument& misuse) {
        return fail(misuse.what());
    } catch (...) {
        return fail(describe_exception(std::current_exception()));
    }
}

// Hands the answer over. Turning the answer into the page's message can itself run out of memory (a
// huge result); then the caller still gets one answer, the failure's, rather than none.
void answer(const Reply& reply, Result<Json> result) {
    try {
        reply(std::move(result));
    } catch (...) {
        try {
            reply(fail(describe_exception(std::current_exception())));
        } catch (...) {
            // Nothing is left to report with; the command's caller sees no answer, the process lives on.
        }
    }
}

} // namespace

Result<Json> decode_and_run(Services& services, const CommandSpec& command, const Json& args) {
    return with_clean_message(run_handler(services, command, args));
}

void dispatch(Services& services, std::string_view name, Json args, Reply reply) {
    const CommandSpec* command = find_command(name);
    if (command == nullptr) {
        answer(reply, with_clean_message(fail(unknown_command_message(name))));
        return;
    }
    if (command->execution == Execution::synchronous) {
        answer(reply, decode_and_run(services, *command, args));
        return;
    }
    services.runtime.spawn([&services, command, args = std::move(args), reply = std::move(reply)] {
        answer(reply, decode_and_run(services, *command, args));
    });
}

Result<Json> run_command(Services& services, std::string_view name, Json args) {
    try {
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto future = promise->get_future();
        dispatch(services, name, std::move(args),
                 [promise](Result<Json> result) { promise->set_value(std::move(result)); });
        // A job that could not even answer leaves its promise broken; get() then throws, caught below.
        return future.get();
    } catch (...) {
        return fail(describe_exception(std::current_exception()));
    }
}

} // namespace kelvor::shell
