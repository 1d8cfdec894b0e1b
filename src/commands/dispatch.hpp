#pragma once

#include <functional>
#include <string_view>

#include "commands/services.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace kelvor::shell {

// The answer to one request: a JSON value, or the message the interface shows.
using Reply = std::function<void(Result<Json>)>;

// Handles one request. Synchronous commands run here, on the caller's thread (the shell's main
// thread), and reply before this returns; asynchronous ones run as a task on the runtime and reply
// from a worker thread, which the shell then hands to its main thread. Unknown names and argument
// failures reply at once. A handler that throws replies with the abnormal end's description.
void dispatch(Services& services, std::string_view command, Json args, Reply reply);

// Runs one request and waits for its answer (command line and tests).
Result<Json> run_command(Services& services, std::string_view command, Json args);

} // namespace kelvor::shell
