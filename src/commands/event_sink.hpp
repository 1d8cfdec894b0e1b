#pragma once

#include <string_view>

#include "core/json.hpp"

namespace kelvor::shell {

// Where events leave the back end ("oauth://completed"). The desktop shell delivers them to the page
// on its main thread; the command line prints them; tests record them. Emitting may happen on any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

} // namespace kelvor::shell
