#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolconfig/line_diff.hpp"

namespace kelvor::toolconfig {
namespace {

// Diff lines as one string each, "-", "+" or " " and the text, so the tables read like a diff.
std::vector<std::string> shown(const std::vector<DiffLine>& lines, bool with_hidden = true) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        const char* mark = line.kind == DiffKind::same ? " " : line.kind == DiffKind::removed ? "-" : "+";
        out.push_back(mark + line.text + (with_hidden && line.hidden ? " (hidden)" : ""));
    }
    return out;
}

std::vector<std::string> diff(std::string_view before, std::string_view after,
                              std::size_t cell_limit = diff_cell_limit) {
    return shown(diff_lines(before, after, changed_lines(split_lines(before), split_lines(after), cell_limit)), false);
}

using Lines = std::vector<std::string>;

TEST(LineDiff, ShowsWhatTurningOneTextIntoTheOtherChanges) {
    const struct {
        const char* name;
        std::string before, after;
        Lines expected;
    } cases[] = {
        {"equal texts", "a\nb\n", "a\nb\n", {" a", " b"}},
        {"one line changed", "a\nkey = 1\nc\n", "a\nkey = 2\nc\n", {" a", "-key = 1", "+key = 2", " c"}},
        {"lines added and removed apart", "a\nb\nc\nd\n", "a\nc\nd\ne\n", {" a", "-b", " c", " d", "+e"}},
        {"a moved line is found once", "x\na\nb\n", "a\nb\nx\n", {"-x", " a", " b", "+x"}},
        {"from nothing", "", "a\nb", {"+a", "+b"}},
        {"to nothing", "a\n", "", {"-a"}},
        {"CRLF, a byte order mark and a missing final line end read alike",
         "\xEF\xBB\xBF"
         "a\r\nb\r\n",
         "a\nb",
         {" a", " b"}},
        {"blank lines count", "a\n\nb\n", "a\nb\n", {" a", "-", " b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diff(c.before, c.after), c.expected) << c.name;
    }
}

// Which lines changed is decided on the real bytes; the shown texts are masked and may read alike.
TEST(LineDiff, NeverPairsALineChangedInTheRealBytesAndMarksAChangeTheMasksHide) {
    const std::string masked = "a\nk = \"••\"\nc\n";
    const auto real = changed_lines(split_lines("a\nk = \"one\"\nc\n"), split_lines("a\nk = \"two\"\nc\n"));
    EXPECT_EQ(real.before, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(shown(diff_lines(masked, masked, real)),
              (Lines{" a", "-k = \"••\" (hidden)", "+k = \"••\" (hidden)", " c"}));
    EXPECT_EQ(shown(diff_lines(masked, masked, {{false, false, false}, {false, false, false}})),
              (Lines{" a", " k = \"••\"", " c"}));
    // Marks that do not fit the lines: nothing is claimed to be unchanged.
    EXPECT_EQ(shown(diff_lines("a\nb\n", "a\nb\n", {{}, {}}), false), (Lines{"-a", "-b", "+a", "+b"}));
    // As JSON: "hidden" only where it is.
    const auto lines = diff_lines(masked, masked, real);
    EXPECT_EQ(lines[0].to_json(), (Json{{"kind", "same"}, {"text", "a"}}));
    EXPECT_EQ(lines[1].to_json(), (Json{{"kind", "removed"}, {"text", "k = \"••\""}, {"hidden", true}}));
}

TEST(LineDiff, ReplacesARegionWholeOnceItsTableWouldExceedTheBound) {
    EXPECT_EQ(diff("h\na\nb\nc\nt\n", "h\na\nX\nc\nY\nt\n", 5),
              (Lines{" h", " a", "-b", "-c", "+X", "+c", "+Y", " t"}));
    EXPECT_EQ(diff("h\na\nb\nc\nt\n", "h\na\nX\nc\nY\nt\n", 6), (Lines{" h", " a", "-b", "+X", " c", "+Y", " t"}));
}

TEST(LineDiff, StaysQuickOnTwo5000LineFilesThatDifferThroughout) {
    std::string before;
    std::string after;
    for (int i = 0; i < 5000; ++i) {
        const std::string line = "line " + std::to_string(i);
        before += line + "\n";
        // Every tenth line differs, the first and last among them, so no common head or tail is trimmed.
        after += line + (i % 10 == 0 || i == 4999 ? " changed" : "") + "\n";
    }
    std::size_t removed = 0;
    std::size_t added = 0;
    std::size_t same = 0;
    for (const auto& line : diff_lines(before, after, changed_lines(split_lines(before), split_lines(after)))) {
        (line.kind == DiffKind::removed ? removed : line.kind == DiffKind::added ? added : same) += 1;
    }
    EXPECT_EQ(removed, 5000u);
    EXPECT_EQ(added, 5000u);
    EXPECT_EQ(same, 0u);
}

} // namespace
} // namespace kelvor::toolconfig
