#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kelvor::cli {

// The candidate closest to `typed`, when it is within a slip: one edit for short words, one per three
// characters for longer ones. Ties go to the earlier candidate.
std::optional<std::string_view> closest(std::string_view typed, const std::vector<std::string_view>& candidates);

} // namespace kelvor::cli
