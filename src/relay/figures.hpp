#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/json.hpp"

// The account figures the relay's answers hold, read once in the back end for the command line. The
// relay does not fix their members or their types: each figure is the first usable one of several
// member names, and a number may come as text. The interface reads the same members by its own
// display rules; these are the back end's, with no imitation of the interface's number conversion.
namespace kelvor::relay {

// A figure as the relay sends it: a finite JSON number, or a text that is a decimal number once
// trimmed ("12.5", " 3 ", "-1e3"). Anything else (null, booleans, "", "12.5abc", "0x10") is none.
std::optional<double> figure_number(const Json& value);

// The first of `names` in `object` (when it is an object) whose value is a figure.
std::optional<double> first_figure(const Json* object, std::span<const std::string_view> names);

// The four figures of the overview page, from the overview object of get_overview. A figure the
// answer does not hold is nothing; the key count is always known: "total", "total_count" or "count"
// of the keys answer, or, when none gives a count other than zero, the records of its key list.
struct OverviewFigures {
    std::optional<double> balance;    // profile: "balance", "quota", "remaining_balance"
    double key_count = 0;             // keys
    std::optional<double> today_cost; // usage: "today_cost", "cost_today", "total_cost"
    std::optional<double> requests;   // usage: "request_count", "total_requests", "requests"
};
OverviewFigures overview_figures(const Json& overview);

// The amount a key record has used: the first figure among the usual usage members of the record,
// then of its "usage", "usage_stats" and "statistics" objects.
std::optional<double> key_usage(const Json& key);

} // namespace kelvor::relay
