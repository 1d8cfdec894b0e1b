#include "toolconfig/line_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <set>

namespace kelvor::toolconfig {

namespace {

std::string_view kind_name(DiffKind kind) {
    switch (kind) {
    case DiffKind::same:
        return "same";
    case DiffKind::removed:
        return "removed";
    case DiffKind::added:
        return "added";
    }
    return "same";
}

// Within each run of removed and added lines, those whose text reads the same on the other side
// changed only where the text is masked; they are marked, so the change is not mistaken for none.
void mark_hidden(std::vector<DiffLine>& lines) {
    for (std::size_t start = 0; start < lines.size();) {
        if (lines[start].kind == DiffKind::same) {
            ++start;
            continue;
        }
        std::size_t end = start;
        std::set<std::string_view> removed;
        std::set<std::string_view> added;
        for (; end < lines.size() && lines[end].kind != DiffKind::same; ++end) {
            (lines[end].kind == DiffKind::removed ? removed : added).insert(lines[end].text);
        }
        for (std::size_t k = start; k < end; ++k) {
            const auto& other = lines[k].kind == DiffKind::removed ? added : removed;
            lines[k].hidden = other.contains(lines[k].text);
        }
        start = end;
    }
}

} // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (text.starts_with(byte_order_mark)) {
        text.remove_prefix(byte_order_mark.size());
    }
    std::vector<std::string_view> lines;
    if (text.empty()) {
        return lines;
    }
    while (true) {
        const auto newline = text.find('\n');
        if (newline == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        auto line = text.substr(0, newline);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text.remove_prefix(newline + 1);
    }
    if (lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

LineChanges changed_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                          std::size_t cell_limit) {
    LineChanges changes{std::vector<bool>(a.size(), true), std::vector<bool>(b.size(), true)};
    // Configuration changes touch a few lines in the middle; the common head and tail need no table.
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) {
        changes.before[head] = changes.after[head] = false;
        ++head;
    }
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
        changes.before[a.size() - 1 - tail] = changes.after[b.size() - 1 - tail] = false;
        ++tail;
    }
    const std::size_t n = a.size() - head - tail;
    const std::size_t m = b.size() - head - tail;
    if (n == 0 || m == 0 || n * m > cell_limit) {
        return changes;
    }
    const std::size_t width = m + 1;
    // common[i * width + j]: the length of the longest common subsequence of the region's a[i..], b[j..].
    std::vector<std::uint32_t> common((n + 1) * width, 0);
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            common[i * width + j] = a[head + i] == b[head + j]
                                        ? common[(i + 1) * width + j + 1] + 1
                                        : std::max(common[(i + 1) * width + j], common[i * width + j + 1]);
        }
    }
    // Where the choice is free, a line of `a` is passed over first, so a changed line reads as old then new.
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (a[head + i] == b[head + j]) {
            changes.before[head + i] = changes.after[head + j] = false;
            ++i;
            ++j;
        } else if (common[(i + 1) * width + j] >= common[i * width + j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return changes;
}

Json DiffLine::to_json() const {
    Json object = Json::object();
    object["kind"] = kind_name(kind);
    object["text"] = text;
    if (hidden) {
        object["hidden"] = true;
    }
    return object;
}

std::vector<DiffLine> diff_lines(std::string_view before, std::string_view after, const LineChanges& changes) {
    const auto a = split_lines(before);
    const auto b = split_lines(after);
    const bool fits = changes.before.size() == a.size() && changes.after.size() == b.size();
    const auto changed_a = [&](std::size_t i) { return !fits || changes.before[i]; };
    const auto changed_b = [&](std::size_t j) { return !fits || changes.after[j]; };
    // The unchanged lines of the two sides are the common subsequence, pair by pair in order: between
    // two pairs come the removed lines, then the added ones.
    std::vector<DiffLine> lines;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        for (; i < a.size() && changed_a(i); ++i) {
            lines.push_back({DiffKind::removed, std::string(a[i])});
        }
        for (; j < b.size() && changed_b(j); ++j) {
            lines.push_back({DiffKind::added, std::string(b[j])});
        }
        if (i < a.size() && j < b.size()) {
            lines.push_back({DiffKind::same, std::string(a[i])});
            ++i;
            ++j;
        } else {
            // Unchanged lines left on one side only: the marks disagree with each other, so what is
            // left counts as changed.
            for (; i < a.size(); ++i) {
                lines.push_back({DiffKind::removed, std::string(a[i])});
            }
            for (; j < b.size(); ++j) {
                lines.push_back({DiffKind::added, std::string(b[j])});
            }
        }
    }
    mark_hidden(lines);
    return lines;
}

} // namespace kelvor::toolconfig
