/*
 * Compares a mistyped word with the words that would have been valid and offers the nearest one if
 * it is near enough. unknown_subcommand_message asks nearest_subcommand, which picks the
 * candidates by the shape of the input (group and action, option, or first word) and leaves the
 * choice to closest, which ranks them by edit_distance. At each step an empty optional means that
 * there is nothing to suggest.
 */
#include "cli/suggestions.hpp"

#include <algorithm>
#include <string>

#include "cli/format.hpp"
#include "cli/router.hpp"
#include "core/text.hpp"

// "Did you mean": the subcommand, action or option nearest to a word that names none.
namespace kelvor::cli {

namespace {

// The number of single-character edits (insert, delete, replace, swap of neighbours) between two
// words: a swap counts once, so "stauts" is one slip away from "status".
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i bytes of a and the first j bytes of b; row 0 and
    // column 0 stand for the empty prefix.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // For "stauts" and "status" the crossed pair is met at i = j = 5: d[3][3] + 1 gives 1,
            // where two replacements would give 2. The guards keep the unsigned i - 2 and j - 2
            // from wrapping.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

std::optional<std::string_view> closest(std::string_view typed, const std::vector<std::string_view>& candidates) {
    std::optional<std::string_view> best;
    std::size_t best_distance = 0;
    for (const auto candidate : candidates) {
        // Only the typed word is lowered, so a candidate has to be in lower case to match fully.
        const std::size_t distance = edit_distance(text::ascii_lower(typed), candidate);
        // "keys" allows 1 edit, "status" 2 and "--version" 3.
        const std::size_t allowed = std::max<std::size_t>(1, candidate.size() / 3);
        if (distance <= allowed && (!best || distance < best_distance)) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

std::optional<std::string> nearest_subcommand(std::string_view typed) {
    if (const auto space = typed.find(' '); space != std::string_view::npos) {
        const std::string_view group = typed.substr(0, space);
        // The group has to be exact: "keys craete" can lead to "keys create", but a misspelt group
        // ends here without a suggestion.
        if (!is_group(group)) {
            return std::nullopt;
        }
        const auto action = closest(typed.substr(space + 1), group_actions(group));
        return action ? std::optional(std::string(group) + " " + std::string(*action)) : std::nullopt;
    }
    if (typed.starts_with("-")) {
        const auto option = closest(typed, {"--help", "--version"});
        return option ? std::optional(std::string(*option)) : std::nullopt;
    }
    const auto word = closest(typed, first_words());
    return word ? std::optional(std::string(*word)) : std::nullopt;
}

std::string unknown_subcommand_message(std::string_view typed) {
    std::string message = "未知的子命令：" + format::printable(std::string(typed));
    if (const auto meant = nearest_subcommand(typed)) {
        message += "。是否要运行 kelvor " + *meant + "？";
    }
    return message;
}

} // namespace kelvor::cli
