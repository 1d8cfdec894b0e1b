#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kelvor::platform {

// A piece of work that needs administrator rights, run by this installation's kelvor.exe started
// elevated (the system's consent prompt) with a private argument. The request and the answer go
// through a named pipe that only this user and administrators may open, never on a command line:
// they may hold an API key.
class ElevatedHelper {
public:
    virtual ~ElevatedHelper() = default;
    // Sends the request and waits for the helper's answer (once per helper).
    virtual Result<std::string> exchange(std::string_view request) = 0;
};

struct ElevatedStart {
    enum class Outcome {
        started,  // the user agreed and the helper is connected, waiting for the request
        declined, // the user said no to the consent prompt
        failed,   // the helper could not be started or did not connect; `text` says why
    };
    Outcome outcome = Outcome::failed;
    std::string text;
    std::unique_ptr<ElevatedHelper> helper;
};

// The private argument kelvor.exe recognises as the elevated helper, followed by the pipe's name.
inline constexpr std::string_view elevated_helper_argument = "__elevated-policy-helper";

// Asks the user (the system's consent prompt) and starts the helper. Blocks the calling thread
// without pumping its messages. Where the system has no elevation, answers failed.
ElevatedStart start_elevated_helper();

// The helper's side: connects to the pipe, reads the request, answers what `handle` makes of it for
// the user who made the pipe (its owner's SID, e.g. "S-1-5-21-…"). Answers the process's exit
// status: 0 once an answer was sent.
int serve_elevated_helper(
    std::string_view pipe_name,
    const std::function<std::string(std::string_view request, std::string_view user_sid)>& handle);

} // namespace kelvor::platform
