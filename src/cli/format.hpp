#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

// How the command line shows account figures, keys and tools to people. The figures themselves are
// read by the back end (relay/figures.hpp, the key list by relay::extract_key_list); this writes them.
namespace kelvor::cli::format {

// The elements of an array answer of our own back end (the tool list); none for anything else.
std::vector<const Json*> array_items(const Json& value);

// "US$1,234.50": US dollars with digit grouping and two fraction digits.
std::string usd(double amount);

// A count with digit grouping ("12,345"); up to three fraction digits for a fractional value.
std::string count(double value);

// The text shown when a figure is missing.
inline constexpr std::string_view no_data = "暂无数据";

// A copy of a value in which every key string (members "key" and "api_key") is masked, so that a
// listing can be saved or piped without exposing keys.
Json mask_key_strings(const Json& value);

// The four account figures of the overview, as relay::overview_figures reads them, written out.
struct Figures {
    std::string balance;    // 账户余额
    std::string key_count;  // API 密钥
    std::string today_cost; // 今日消费
    std::string requests;   // 请求数
};
Figures overview_figures(const Json& overview);

// The name and the second line of the signed-in account, as the sidebar shows them.
std::string account_name(const Json& profile);
std::string account_detail(const Json& profile);

// The account's groups by id (the id as text) with the names the interface shows for them, taken from
// the overview's "groups", or its "rates" when "groups" is null or missing, by the interface's rules.
using GroupNames = std::map<std::string, std::string, std::less<>>;
GroupNames group_names(const Json& overview);

// Cells of one key row. The group: the record's own group name, else "未分组" without a group id, else
// the name of that id in `groups`, else "分组 {id}".
std::string key_name(const Json& key);
std::string key_group(const Json& key, const GroupNames& groups = {});
std::string key_quota(const Json& key);
std::string key_status(const Json& key);
// Whether a key is switched off: its "status" is "inactive", the value `keys disable` sends. The state
// is read from this field, never from the label of the key table.
bool key_inactive(const Json& key);

// A text from the relay or the machine made safe for a terminal, whatever its length: invalid UTF-8
// and control characters (escape sequences, tabs) shown as U+FFFD, line breaks folded into a space
// (text::clean_outside_text), so no cell can move the cursor, recolour the screen or break a row.
std::string printable(std::string_view text);

// Columns a text occupies on a terminal: two for East Asian wide and full-width characters.
std::size_t display_width(std::string_view text);

// A table. Aligned: the header and the rows in columns padded to the widest cell, two spaces apart,
// with no trailing blanks. Not aligned (output read by programs): the rows only, cells separated by tabs.
std::string table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                  bool aligned);

} // namespace kelvor::cli::format
