#pragma once

#include <span>
#include <string_view>

#include "commands/command_args.hpp"
#include "commands/number_texts.hpp"
#include "commands/services.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace kelvor::shell {

enum class Execution {
    synchronous,  // runs on the main thread and answers before the request handler returns
    asynchronous, // runs as a task on the runtime's workers
    blocking,     // asynchronous, with its long blocking stage on the runtime's blocking pool
};

// What every command handler is: a function declared with this type in commands/handlers.hpp and
// defined with the same parameters in its subsystem's commands.cpp.
using HandlerFunction = Result<Json>(Services& services, const CommandArgs& args);
using Handler = HandlerFunction*;

struct CommandSpec {
    std::string_view name;
    Execution execution;
    std::span<const ArgSpec> args;
    Handler handler;
};

// The commands the interface can send, in a fixed order.
std::span<const CommandSpec> command_table();

// The command with exactly this name, or nothing.
const CommandSpec* find_command(std::string_view name);

// Decodes `args` (the JSON object the interface sent) against the command's schema, in the order of
// the schema, stopping at the first failure. Keys the schema does not declare are ignored, and the
// result lets its reader reach the declared ones only. Where the
// arguments arrived as text, `number_texts` holds the source text of their decimal numbers: an
// integer argument written with any non-zero fraction is refused even when its double is whole.
Result<CommandArgs> decode_arguments(const CommandSpec& command, const Json& args,
                                     const NumberTexts& number_texts = {});

// Decodes the arguments of a known command together with the number texts of the text they were read
// from, and answers the failure, if any, exactly as dispatch would (the first argument that fails, in
// table order). Run where that text is read: the value handed on to dispatch no longer shows it.
Status check_number_texts(std::string_view command, const Json& args, const NumberTexts& number_texts);

// The shell's own rejection of a name that is not in the table.
std::string unknown_command_message(std::string_view name);

} // namespace kelvor::shell
