/*
 * Turns parsed JSON answers and plain numbers into the text the command line shows. Lookups go
 * through member and first_defined, which hand back pointers into the caller's JSON, so that JSON
 * must stay alive while they are in use. usd and count round and group digits through fixed, and
 * write no_data for an amount that is not finite. group_names builds a map from id text to label
 * that key_group searches, so both must write ids with display_text. table lays out cells,
 * cleaning them before it measures them.
 */
#include "cli/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/text.hpp"
#include "relay/api_keys.hpp"
#include "relay/figures.hpp"

namespace kelvor::cli::format {

namespace {

// The members that may hold the groups answer's list, in the order tried.
constexpr std::string_view list_members[] = {"items", "list", "records", "data", "groups", "api_keys", "results"};

// Null means that the object or the member is absent. A member holding JSON null still gives a
// pointer, so callers that treat both alike use first_defined.
const Json* member(const Json* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) {
        return nullptr;
    }
    const auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

// An absent value, a wrong type and an empty string all come back as "", so callers need only one
// empty() test before they fall back.
std::string non_empty_string(const Json* value) {
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The digits of a non-negative value rounded half away from zero to `digits` fraction digits, taken
// from its exact decimal expansion (so 0.125 rounds up, and 1.005, really 1.00499…, rounds down).
std::string fixed(double value, int digits) {
    // The largest double has 309 integer digits, which with the point and 60 fraction digits still
    // fits in this buffer.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.60f", value);
    const std::string s = buffer;
    const auto dot = s.find('.');
    std::string kept = s.substr(0, dot) + s.substr(dot + 1, static_cast<std::size_t>(digits));
    // The first dropped digit alone decides the rounding. 999.996 with two digits keeps "99999",
    // sees a digit of 5 or more, and the carry turns it into "100000", which ends as "1,000.00".
    if (s[dot + 1 + static_cast<std::size_t>(digits)] >= '5') {
        bool carry = true;
        for (std::size_t i = kept.size(); carry && i-- > 0;) {
            if (kept[i] == '9') {
                kept[i] = '0';
            } else {
                ++kept[i];
                carry = false;
            }
        }
        // The carry outlives the loop only when all kept digits were 9, and the number then grows
        // by one digit.
        if (carry) {
            kept.insert(kept.begin(), '1');
        }
    }
    // Counted from the end, because the carry may have lengthened the digits and the old position
    // of the point would be off by one.
    const std::size_t integer_digits = kept.size() - static_cast<std::size_t>(digits);
    std::string integer = kept.substr(0, integer_digits);
    std::string grouped;
    for (std::size_t i = 0; i < integer.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains: 1234567 gets one with six
        // left and one with three left.
        if (i > 0 && (integer.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += integer[i];
    }
    return digits == 0 ? grouped : grouped + "." + kept.substr(integer_digits);
}

// Callers format the absolute value and put this in front, so the sign can stand before "US$".
// Negative zero gets no sign.
std::string sign_of(double value) {
    return std::signbit(value) && value != 0 ? "-" : "";
}

// A number as a text: integers plainly, other values in their shortest form.
std::string plain_number(double value) {
    // Below 1e21 a whole number has at most 21 digits, so it fits the buffer with its sign.
    // Larger, fractional and non-finite values take the to_chars path, as 0.5 does.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e21) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
        return buffer;
    }
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

bool wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Combining marks and zero-width characters add no column; counting them would make table pad
// their cells too little.
bool zero_width(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || c == 0xFEFF;
}

} // namespace

// The pointers refer to elements of the argument, so it must outlive the result and must not be
// changed meanwhile.
std::vector<const Json*> array_items(const Json& value) {
    std::vector<const Json*> items;
    if (value.is_array()) {
        for (const auto& item : value) {
            items.push_back(&item);
        }
    }
    return items;
}

std::string usd(double amount) {
    if (!std::isfinite(amount)) {
        return std::string(no_data);
    }
    return sign_of(amount) + "US$" + fixed(std::fabs(amount), 2);
}

std::string count(double value) {
    if (!std::isfinite(value)) {
        return std::string(no_data);
    }
    std::string text = fixed(std::fabs(value), 3);
    // The three fraction digits guarantee a point in the text, and it stops this loop before zeros
    // of the integer part: "1,200.000" becomes "1,200." and then "1,200".
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return sign_of(value) + text;
}

// Rebuilds arrays and objects recursively, so nested keys are reached too and the argument stays
// unchanged. Masking is decided in the object branch, where the member name is known.
Json mask_key_strings(const Json& value) {
    if (value.is_array()) {
        Json copy = Json::array();
        for (const auto& item : value) {
            copy.push_back(mask_key_strings(item));
        }
        return copy;
    }
    if (!value.is_object()) {
        return value;
    }
    Json copy = Json::object();
    for (const auto& [name, item] : value.items()) {
        // A "key" member that holds an object or array is not a key string itself, so it goes
        // through the recursion instead.
        if ((name == "key" || name == "api_key") && item.is_string()) {
            copy[name] = relay::mask_key(item.get_ref<const std::string&>());
        } else {
            copy[name] = mask_key_strings(item);
        }
    }
    return copy;
}

Figures overview_figures(const Json& overview) {
    // The back end reads the figures; this only writes them.
    const auto figures = relay::overview_figures(overview);
    // Tests whether a figure is present, not whether it is nonzero: a balance of 0 reads
    // "US$0.00", and only an absent one gives no_data.
    const auto dollars = [](const std::optional<double>& amount) {
        return amount ? usd(*amount) : std::string(no_data);
    };
    return {dollars(figures.balance), plain_number(figures.key_count), dollars(figures.today_cost),
            figures.requests ? count(*figures.requests) : std::string(no_data)};
}

std::string account_name(const Json& profile) {
    if (std::string name = non_empty_string(member(&profile, "username")); !name.empty()) {
        return name;
    }
    const std::string email = non_empty_string(member(&profile, "email"));
    // Without an '@', find returns npos and the whole address is kept. An address that starts with
    // '@' leaves nothing, so the general label is used.
    const std::string local = email.substr(0, email.find('@'));
    return local.empty() ? "KELVOR 用户" : local;
}

std::string account_detail(const Json& profile) {
    const std::string email = non_empty_string(member(&profile, "email"));
    return email.empty() ? "已安全登录" : email;
}

std::string key_name(const Json& key) {
    if (std::string name = non_empty_string(member(&key, "name")); !name.empty()) {
        return name;
    }
    return "密钥 " + relay::key_id_of(key, relay::key_record_id_names).value_or("");
}

// A value as the interface writes it into a text: strings as they are, numbers in their shortest form,
// nothing for null, JSON for the rest.
std::string display_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Going through double gives 5 and 5.0 the same text "5", which also equals the string "5", so
    // ids of differing JSON types meet in one map entry.
    if (value.is_number()) {
        return plain_number(value.get<double>());
    }
    if (value.is_null()) {
        return "";
    }
    return value.dump();
}

// The first of `keys` present in `object` with a value other than null.
const Json* first_defined(const Json* object, std::initializer_list<std::string_view> keys) {
    // The order of the names is their priority; a null member is passed over and the next name is
    // tried.
    for (const auto key : keys) {
        if (const Json* value = member(object, key); value != nullptr && !value->is_null()) {
            return value;
        }
    }
    return nullptr;
}

// The items of the groups answer: the answer itself when it is an array, else the first array among
// the usual list members of an object. A group list is not a key list: it may sit under "groups".
std::vector<const Json*> group_items(const Json& value) {
    if (value.is_array()) {
        return array_items(value);
    }
    for (const auto name : list_members) {
        if (const Json* candidate = member(&value, name); candidate != nullptr && candidate->is_array()) {
            return array_items(*candidate);
        }
    }
    return {};
}

GroupNames group_names(const Json& overview) {
    const Json* groups = first_defined(&overview, {"groups"});
    // An empty "groups" array is still defined, so it yields no names rather than a fallback to
    // "rates".
    if (groups == nullptr) {
        groups = member(&overview, "rates");
    }
    GroupNames names;
    if (groups == nullptr) {
        return names;
    }
    // Stands in for a candidate that is absent or not an object, so the lookups below simply find
    // nothing.
    static const Json none = Json::object();
    for (const Json* item : group_items(*groups)) {
        // An item describes its group itself or in a "group" or "group_info" object.
        const Json* candidates[] = {item, member(item, "group"), member(item, "group_info")};
        const Json* id = nullptr;
        std::optional<std::string> name;
        bool has_group_id = false;
        for (const Json* candidate : candidates) {
            if (candidate == nullptr || !candidate->is_object()) {
                candidate = &none;
            }
            // Id and name are searched separately, the item itself before its nested objects.
            // {"id":7,"group":{"id":3,"name":"A"}} therefore gives "7" the name "A".
            if (id == nullptr) {
                id = first_defined(candidate, {"id", "group_id", "groupId"});
            }
            const Json* candidate_name = first_defined(candidate, {"name", "group_name", "groupName"});
            if (!name && candidate_name != nullptr && candidate_name->is_string() &&
                !text::trim(candidate_name->get_ref<const std::string&>()).empty()) {
                name = std::string(text::trim(candidate_name->get_ref<const std::string&>()));
            }
            has_group_id = has_group_id || candidate->contains("group_id") || candidate->contains("groupId");
        }
        // A bare "id" without a name is not enough to recognise a group: {"id":5} is skipped,
        // while {"group_id":5} is kept as "分组 5". When an id repeats, the later item replaces the
        // earlier one.
        if (id == nullptr || (!name && !has_group_id)) {
            continue;
        }
        const std::string id_text = display_text(*id);
        names[id_text] = name.value_or("分组 " + id_text);
    }
    return names;
}

std::string key_group(const Json& key, const GroupNames& groups) {
    for (const auto name : {"group_name", "groupName"}) {
        if (std::string label = non_empty_string(member(&key, name)); !label.empty()) {
            return label;
        }
    }
    // Null ids are skipped here, and an id that is an empty string is caught below; both count as
    // having no group.
    const Json* id = first_defined(&key, {"group_id", "groupId"});
    if (id == nullptr) {
        return "未分组";
    }
    const std::string id_text = display_text(*id);
    if (id_text.empty()) {
        return "未分组";
    }
    const auto found = groups.find(id_text);
    return found != groups.end() ? found->second : "分组 " + id_text;
}

std::string key_quota(const Json& key) {
    const Json* quota = member(&key, "quota");
    // An absent quota, the number 0, an empty string and other JSON types mean no limit. Any
    // non-empty string counts as a limit, and no_data appears if figure_number cannot read it.
    const bool limited = quota != nullptr && ((quota->is_number() && quota->get<double>() != 0) ||
                                              (quota->is_string() && !quota->get_ref<const std::string&>().empty()));
    if (!limited) {
        return "不限额";
    }
    const auto amount = relay::figure_number(*quota);
    return amount ? usd(*amount) : std::string(no_data);
}

std::string key_status(const Json& key) {
    return key_inactive(key) ? "已停用" : "使用中";
}

// A missing or non-text status counts as active, and the comparison is exact, including case.
bool key_inactive(const Json& key) {
    const Json* status = member(&key, "status");
    return status != nullptr && status->is_string() && status->get<std::string>() == "inactive";
}

std::string printable(std::string_view raw) {
    return text::clean_outside_text(raw, text::no_length_limit);
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto character = text::decode_utf8(text, i);
        const char32_t c = character.code_point;
        i += character.length;
        // Measured by code point, not by byte: "a密" is four bytes of UTF-8 but three columns.
        width += zero_width(c) ? 0 : wide(c) ? 2 : 1;
    }
    return width;
}

std::string table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                  bool aligned) {
    std::vector<std::vector<std::string>> cells;
    if (aligned) {
        cells.push_back(header);
    }
    for (const auto& row : rows) {
        cells.push_back(row);
    }
    for (auto& row : cells) {
        // The header fixes the number of columns even when it is not printed: short rows gain
        // empty cells and surplus cells are dropped. This also keeps the index into widths in
        // range.
        row.resize(header.size());
        for (auto& cell : row) {
            // Cleaning comes before measuring and joining, since it can change a cell's width and
            // removes tabs that would read as separators in the unaligned output.
            cell = printable(cell);
        }
    }
    std::string out;
    if (!aligned) {
        for (const auto& row : cells) {
            for (std::size_t c = 0; c < row.size(); ++c) {
                out += (c == 0 ? "" : "\t") + row[c];
            }
            out += '\n';
        }
        return out;
    }
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto& row : cells) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], display_width(row[c]));
        }
    }
    for (const auto& row : cells) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) {
                // widths holds the column's maximum, so the subtraction cannot wrap below zero. A
                // cell of width 3 in a column of width 5 is followed by four spaces.
                line += std::string(widths[c] - display_width(row[c]) + 2, ' ');
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line + '\n';
    }
    return out;
}

} // namespace kelvor::cli::format
