#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

// The line diff of the restore preview: which lines restoring changes, decided on the real bytes, and
// the lines the dialog shows, built from the masked texts. Meant for configuration files of a few
// hundred lines; for anything larger it stays quick by giving up on finding the common lines inside
// a big changed region and showing that region as replaced whole.
namespace kelvor::toolconfig {

// The comparison table of one changed region holds a 32-bit cell per pair of lines; past this many
// cells (8 MB) the region is taken as replaced whole.
inline constexpr std::size_t diff_cell_limit = 2'000'000;

// The lines of a text: a leading byte-order mark is no part of the first line, CRLF and LF end lines
// alike, and a final line end starts no empty line, so two files that differ only in how they are
// stored compare as equal lines.
std::vector<std::string_view> split_lines(std::string_view text);

// For each line of `before` and of `after`, whether it lies outside a longest common subsequence of
// the two: the lines that turning `before` into `after` changes. The common head and tail need no
// table; a changed region whose table would exceed `cell_limit` cells is changed whole.
struct LineChanges {
    std::vector<bool> before;
    std::vector<bool> after;
};
LineChanges changed_lines(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after,
                          std::size_t cell_limit = diff_cell_limit);

enum class DiffKind { same, removed, added };

struct DiffLine {
    DiffKind kind = DiffKind::same;
    std::string text;
    // A removed or added line that reads the same as a line on the other side of its run: what
    // changed is masked, and the dialog says so rather than show two equal lines.
    bool hidden = false;

    // {"kind": "same" | "removed" | "added", "text"}, with "hidden": true when it is.
    Json to_json() const;
};

// What turning `before` into `after` changes, line by line, in the texts as shown (masked), with
// `changes` decided on the real bytes (changed_lines). Between two unchanged lines the removed lines
// come before the added ones, so a changed line reads as "-" old then "+" new. Changes that do not
// fit the shown texts' lines count every line as changed: nothing is claimed to be unchanged.
std::vector<DiffLine> diff_lines(std::string_view before, std::string_view after, const LineChanges& changes);

} // namespace kelvor::toolconfig
