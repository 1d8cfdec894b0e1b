#pragma once

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace kelvor::json_output {

// The format of every JSON file the system writes: two-space indentation, one member per line,
// members in ascending byte order of their keys at every level, raw UTF-8, standard escapes, {} and []
// for empty containers, and no newline after the closing brace. Fails only for text that is not UTF-8.
Result<std::string> to_file_text(const Json& value);
Result<std::string> to_file_text(const nlohmann::json& value);

// Decimal text of a JSON number: integers as plain digits (with "-" when negative), other numbers in
// the shortest form that reads back to the same double. Empty for values that are not numbers.
std::string number_text(const Json& number);

} // namespace kelvor::json_output
