#pragma once

#include <nlohmann/json.hpp>

namespace kelvor {

// Values that cross the command surface keep their members in the order they were built or received:
// relay answers pass through unchanged, and records such as the configure outcome have a fixed order.
// Where sorted keys are wanted (tool statuses, written files) the code builds or prints them sorted.
using Json = nlohmann::ordered_json;

} // namespace kelvor
