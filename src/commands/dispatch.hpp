#pragma once

#include <functional>
#include <string_view>

#include "commands/services.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace kelvor::shell {

struct CommandSpec;

// The answer to one request: a JSON value, or the message the interface shows.
using Reply = std::function<void(Result<Json>)>;

// Handles one request. Synchronous commands run here, on the caller's thread (the shell's main
// thread), and reply before this returns; asynchronous ones run as a task on the runtime and reply
// from a worker thread, which the shell then hands to its main thread. Unknown names and argument
// failures reply at once. A handler that throws replies with the abnormal end's description; one that
// reads an argument its table entry does not declare replies with that internal error.
void dispatch(Services& services, std::string_view command, Json args, Reply reply);

// One entry's whole run on the calling thread, as dispatch does it: its arguments decoded, its handler
// called, and the failure, if any, cleaned for the page.
Result<Json> decode_and_run(Services& services, const CommandSpec& command, const Json& args);

// Runs one request and waits for its answer (command line and tests).
Result<Json> run_command(Services& services, std::string_view command, Json args);

} // namespace kelvor::shell
