/*
 * Lists, creates, changes and deletes a user's API keys through the relay, and works out a key's
 * state and masked text for display. list_api_keys() fetches one page and adds usage figures from
 * a second request; all_api_keys() reads page after page within the limits of KeyPaging. Both find
 * the records with extract_key_list(), because the list may sit under different names and depths.
 * Ids are compared as text made by key_id_of(), so the number 42 and the string "42" match.
 */
#include "relay/api_keys.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <span>

#include "core/text.hpp"
#include "kelvor/build_config.hpp"
#include "relay/relay_request.hpp"

namespace kelvor::relay {
namespace {

constexpr std::string_view list_member_names[] = {"items",    "list", "records", "data",
                                                  "api_keys", "keys", "results", "stats"};
// The array that receives usage is looked for under the first four of these names only, one level
// deep: a key list found deeper, or under "api_keys" and the rest, is shown without usage.
constexpr std::span<const std::string_view> usage_target_names = std::span(list_member_names).first<4>();

// Nesting deeper than this is not a key list; the limit keeps a hostile answer from exhausting the stack.
constexpr int max_list_depth = 64;

// Whole numbers are printed as integers, so large ids keep every digit instead of passing through
// a double. For the rest, to_chars writes the shortest text that reads back as the same value,
// which fits the buffer; 42.0 becomes "42".
std::string number_text(const Json& number) {
    if (number.is_number_unsigned()) {
        return std::to_string(number.get<std::uint64_t>());
    }
    if (number.is_number_integer()) {
        return std::to_string(number.get<std::int64_t>());
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number.get<double>());
    return std::string(buffer, result.ptr);
}

// Collects pointers to the records. An array gives its elements, whatever their type. An object is
// searched under the usual names in order, so {"data":{"items":[a,b]}} gives a and b. A name that
// yields nothing, such as an empty array, does not end the search.
void extract_into(const Json& value, std::vector<const Json*>& out, int depth) {
    if (depth > max_list_depth) {
        return;
    }
    if (value.is_array()) {
        for (const auto& element : value) {
            out.push_back(&element);
        }
        return;
    }
    if (!value.is_object()) {
        return;
    }
    for (const auto name : list_member_names) {
        if (const auto member = value.find(name); member != value.end()) {
            extract_into(*member, out, depth + 1);
            if (!out.empty()) {
                return;
            }
        }
    }
    // Without a usual list, the members that are objects are taken as the records, as when keys
    // are stored by id. Sorting by name makes the order independent of how Json stores members; it
    // is text order, so "12" comes before "7".
    std::vector<std::pair<const std::string*, const Json*>> objects;
    for (const auto& [name, member] : value.items()) {
        if (member.is_object()) {
            objects.emplace_back(&name, &member);
        }
    }
    std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (const auto& [name, member] : objects) {
        out.push_back(member);
    }
}

// The fixed sort order gives successive pages one common sequence to be cut from. "%2F" is the
// escaped slash of the zone name.
std::string keys_page_path(std::uint32_t page, std::uint32_t page_size) {
    return "keys?page=" + std::to_string(page) + "&page_size=" + std::to_string(page_size) +
           "&sort_by=created_at&sort_order=desc&timezone=Asia%2FShanghai";
}

// The array of K whose key objects receive their usage: K itself, or the first array among the
// usual list members.
Json* usage_target(Json& keys) {
    if (keys.is_array()) {
        return &keys;
    }
    if (!keys.is_object()) {
        return nullptr;
    }
    for (const auto name : usage_target_names) {
        if (const auto member = keys.find(name); member != keys.end() && member->is_array()) {
            return &*member;
        }
    }
    return nullptr;
}

} // namespace

// The names are tried in order and the first usable value wins. Blank text, or a value that is
// neither text nor a number, moves on to the next name: with the names "id" and "key_id", {"id":"
// ","key_id":7} gives "7".
std::optional<std::string> key_id_of(const Json& record, std::span<const std::string_view> names) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    for (const auto name : names) {
        const auto member = record.find(name);
        if (member == record.end()) {
            continue;
        }
        if (member->is_string()) {
            const auto trimmed = text::trim(member->get_ref<const std::string&>());
            if (!trimmed.empty()) {
                return std::string(trimmed);
            }
        } else if (member->is_number()) {
            return number_text(*member);
        }
    }
    return std::nullopt;
}

// The pointers refer into `value`, so it must outlive them and must not be restructured while they
// are in use.
std::vector<const Json*> extract_key_list(const Json& value) {
    std::vector<const Json*> out;
    extract_into(value, out, 0);
    return out;
}

// One leading "+" is dropped because from_chars does not accept it: "+42" gives 42. Empty text, a
// lone "+", a minus sign and values above the 64-bit range give nothing.
std::optional<std::uint64_t> numeric_key_id(std::string_view id) {
    if (!id.empty() && id.front() == '+') {
        id.remove_prefix(1);
    }
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    const auto result = std::from_chars(id.data(), id.data() + id.size(), number);
    if (result.ec != std::errc() || result.ptr != id.data() + id.size()) {
        return std::nullopt;
    }
    return number;
}

std::string key_string(const Json& record) {
    if (!record.is_object()) {
        return {};
    }
    for (const auto* name : {"key", "api_key"}) {
        if (const auto value = record.find(name); value != record.end() && value->is_string()) {
            return value->get<std::string>();
        }
    }
    return {};
}

// Invalid UTF-8 is replaced first and lengths count characters, not bytes, so no character is cut
// in half. A key of 20 characters shows its first 5 and last 4. Below 12 characters nothing is
// shown, since those 9 would be nearly the whole key. The number of dots does not follow the key's
// length.
std::string mask_key(std::string_view key) {
    const std::string text = text::utf8_lossy(key);
    const std::size_t length = text::scalar_count(text);
    if (length == 0) {
        return "••••••••••••";
    }
    if (length < 12) {
        return "••••••••";
    }
    const std::string_view head = text::first_scalars(text, 5);
    const std::string_view all_but_tail = text::first_scalars(text, length - 4);
    return std::string(head) + "••••••••" + text.substr(all_but_tail.size());
}

namespace {

// A number the relay may send as a JSON number or as decimal text.
std::optional<double> figure(const Json& record, const char* name) {
    const auto value = record.find(name);
    if (value == record.end()) {
        return std::nullopt;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        double number = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
        // The whole text must be a number: "10.5" counts, "10 USD" is treated like a missing
        // figure.
        if (result.ec == std::errc() && result.ptr == text.data() + text.size()) {
            return number;
        }
    }
    return std::nullopt;
}

// Reads `count` decimal digits at `at`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
    // On failure `at` stays where it was.
    if (at + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    at += count;
    return value;
}

// Steps over one character if it is among `any_of`; otherwise `at` stays, which lets optional
// parts be tried.
bool expect(std::string_view text, std::size_t& at, std::string_view any_of) {
    if (at < text.size() && any_of.find(text[at]) != std::string_view::npos) {
        ++at;
        return true;
    }
    return false;
}

// An RFC 3339 date-time ("2025-12-31T23:59:59+08:00", "…Z", fractions allowed; without an offset
// the relay's own zone, UTC+8, as its key list is asked for in Asia/Shanghai) as a point in time.
std::optional<std::chrono::system_clock::time_point> date_time(std::string_view text) {
    using namespace std::chrono;
    std::size_t at = 0;
    const auto y = digits(text, at, 4);
    if (!y || !expect(text, at, "-")) {
        return std::nullopt;
    }
    const auto mo = digits(text, at, 2);
    if (!mo || !expect(text, at, "-")) {
        return std::nullopt;
    }
    const auto d = digits(text, at, 2);
    if (!d || !expect(text, at, "Tt ")) {
        return std::nullopt;
    }
    const auto h = digits(text, at, 2);
    if (!h || !expect(text, at, ":")) {
        return std::nullopt;
    }
    const auto mi = digits(text, at, 2);
    if (!mi || !expect(text, at, ":")) {
        return std::nullopt;
    }
    const auto s = digits(text, at, 2);
    if (!s) {
        return std::nullopt;
    }
    // The fraction is read past and dropped, so 59.9 seconds count as 59.
    if (expect(text, at, ".")) {
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
    }
    minutes offset{8 * 60};
    if (expect(text, at, "Zz")) {
        offset = minutes{0};
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const bool negative = text[at] == '-';
        ++at;
        const auto oh = digits(text, at, 2);
        if (!oh || !expect(text, at, ":")) {
            return std::nullopt;
        }
        const auto om = digits(text, at, 2);
        if (!om) {
            return std::nullopt;
        }
        // "-05:30" becomes -(5 * 60 + 30) = -330 minutes. The offset is subtracted at the end,
        // which adds those minutes to reach UTC.
        offset = minutes{(*oh * 60 + *om) * (negative ? -1 : 1)};
    }
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Text left over after the offset makes the whole value invalid. date.ok() must come before
    // the conversion: sys_days would quietly turn 2025-02-30 into 2 March. Second 60, a leap
    // second, is let through and becomes the start of the next minute.
    if (at != text.size() || !date.ok() || *h > 23 || *mi > 59 || *s > 60) {
        return std::nullopt;
    }
    // "2025-12-31T23:59:59+08:00" becomes 15:59:59 UTC on the same day.
    return sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s} - offset;
}

} // namespace

// The relay's own status comes first. "active", an empty status or none leads on to the quota and
// then the expiry date, so a key marked active can still come out as exhausted or expired. If both
// apply, exhausted wins. A record that is not an object counts as active.
KeyState key_state(const Json& record, std::chrono::system_clock::time_point now) {
    if (!record.is_object()) {
        return KeyState::active;
    }
    if (const auto status = record.find("status"); status != record.end() && status->is_string()) {
        const std::string value = text::ascii_lower(status->get_ref<const std::string&>());
        if (value == "expired") {
            return KeyState::expired;
        }
        if (value == "quota_exhausted" || value == "exhausted") {
            return KeyState::quota_exhausted;
        }
        // A status word not known here counts as disabled, not as usable.
        if (value != "active" && !value.empty()) {
            return KeyState::disabled;
        }
    }
    const auto quota = figure(record, "quota");
    const auto used = figure(record, "quota_used");
    // A quota of 0 or less sets no limit. Reaching the quota is enough: 10 used of 10 is
    // exhausted.
    if (quota && used && *quota > 0 && *used >= *quota) {
        return KeyState::quota_exhausted;
    }
    if (const auto expires = record.find("expires_at"); expires != record.end() && expires->is_string()) {
        // A key expires at the very instant given. A date that cannot be read is ignored.
        if (const auto when = date_time(expires->get_ref<const std::string&>()); when && *when <= now) {
            return KeyState::expired;
        }
    }
    return KeyState::active;
}

std::string_view key_state_name(KeyState state) {
    switch (state) {
    case KeyState::active:
        return "active";
    case KeyState::disabled:
        return "disabled";
    case KeyState::quota_exhausted:
        return "quota_exhausted";
    case KeyState::expired:
        return "expired";
    }
    return "active";
}

// This is a length of time, not a point in time. The environment variable is read in development
// builds only, and must be a whole number of milliseconds that fits 32 bits; "5s" or an empty
// value leaves the standard 60 seconds.
std::chrono::milliseconds KeyPaging::deadline() {
    constexpr std::chrono::milliseconds standard{60'000};
    if constexpr (build::development_build) {
        if (const char* text = std::getenv("KELVOR_DEV_KEY_LIST_DEADLINE_MS"); text != nullptr && *text != '\0') {
            std::uint32_t ms = 0;
            const std::string_view value(text);
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), ms);
            if (parsed.ec == std::errc() && parsed.ptr == value.data() + value.size()) {
                return std::chrono::milliseconds{ms};
            }
        }
    }
    return standard;
}

// The clock starts at construction, so each full listing needs its own KeyPaging.
KeyPaging::KeyPaging() : m_end(std::chrono::steady_clock::now() + deadline()) {}

Status KeyPaging::before_page(std::uint32_t page) const {
    if (page > max_pages) {
        return fail("无法读取账户的全部 API 密钥：超过 " + std::to_string(max_pages) + " 页仍未读完");
    }
    // The first page is exempt, so at least one request is made however short the deadline. Time
    // is checked between pages only; a request already running is not cut short here.
    if (page > 1 && std::chrono::steady_clock::now() >= m_end) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline()).count();
        return fail("无法读取账户的全部 API 密钥：" + std::to_string(seconds) + " 秒内未能读完");
    }
    return {};
}

// `total` includes the page just read; exactly max_keys is still allowed.
Status KeyPaging::after_page(std::size_t total) {
    if (total > max_keys) {
        return fail("无法读取账户的全部 API 密钥：密钥超过 " + std::to_string(max_keys) + " 个");
    }
    return {};
}

// The reader holds references to `client` and the token, which is enough because it is used only
// during this call.
Result<std::vector<Json>> all_api_keys(const KelvorClient& client, std::string_view access_token) {
    return all_api_keys([&](std::uint32_t page, std::uint32_t page_size) {
        return relay_get(client, keys_page_path(page, page_size), access_token);
    });
}

// Gives either the complete list or an error, never a partial list: a failed page or a broken
// limit discards what was read so far.
Result<std::vector<Json>> all_api_keys(const KeyPageReader& read_page) {
    const KeyPaging paging;
    std::vector<Json> records;
    for (std::uint32_t page = 1;; ++page) {
        if (auto allowed = paging.before_page(page); !allowed) {
            return std::unexpected(allowed.error());
        }
        auto answer = read_page(page, KeyPaging::page_size);
        if (!answer) {
            return std::unexpected(answer.error());
        }
        // `found` points into `answer`, so the records are copied out before the next page
        // replaces it.
        const auto found = extract_key_list(*answer);
        // Checked before any record is copied: a page of a million keys is refused, not duplicated.
        if (auto allowed = KeyPaging::after_page(records.size() + found.size()); !allowed) {
            return std::unexpected(allowed.error());
        }
        for (const Json* record : found) {
            records.push_back(*record);
        }
        // A page that is not full is the last one. If the number of keys is an exact multiple of
        // the page size, one more page is asked for.
        if (found.size() < KeyPaging::page_size) {
            break;
        }
    }
    return records;
}

Result<Json> list_api_keys(const KelvorClient& client, std::string_view access_token, std::optional<std::uint32_t> page,
                           std::optional<std::uint32_t> page_size) {
    // A missing page and page 0 both mean page 1. The size defaults to 50 and is held to 1 to 100,
    // so 0 becomes 1 and 500 becomes 100.
    const std::uint32_t page_number = page.value_or(0) == 0 ? 1 : *page;
    const std::uint32_t size = std::clamp<std::uint32_t>(page_size.value_or(50), 1, 100);

    auto keys = relay_get(client, keys_page_path(page_number, size), access_token);
    if (!keys) {
        return keys;
    }

    // A record whose id is not a plain number is left out of the usage request but stays in the
    // list.
    Json ids = Json::array();
    for (const Json* record : extract_key_list(*keys)) {
        if (!record->is_object()) {
            continue;
        }
        if (const auto id = key_id_of(*record, key_record_id_names)) {
            if (const auto number = numeric_key_id(*id)) {
                ids.push_back(*number);
            }
        }
    }
    if (ids.empty()) {
        return keys;
    }

    // Usage figures are extra: when they cannot be had, the list is shown without them.
    const auto usage = relay_post(client, "usage/dashboard/api-keys-usage", access_token, Json{{"api_key_ids", ids}});
    if (!usage) {
        return keys;
    }
    // Keyed by the id's text, so it does not matter whether the two answers write ids as numbers
    // or strings. If an id occurs twice, the later entry wins.
    std::map<std::string, Json, std::less<>> usage_by_id;
    for (const Json* entry : extract_key_list(*usage)) {
        if (!entry->is_object()) {
            continue;
        }
        if (auto id = key_id_of(*entry, usage_entry_id_names)) {
            usage_by_id.insert_or_assign(std::move(*id), *entry);
        }
    }
    if (usage_by_id.empty()) {
        return keys;
    }

    Json* target = usage_target(*keys);
    if (target == nullptr) {
        return keys;
    }
    // Changes the answer in place and replaces any "usage" member already there. Records without a
    // matching entry are left as they came.
    for (auto& record : *target) {
        if (!record.is_object()) {
            continue;
        }
        if (const auto id = key_id_of(record, key_record_id_names)) {
            if (const auto found = usage_by_id.find(*id); found != usage_by_id.end()) {
                record["usage"] = found->second;
            }
        }
    }
    return keys;
}

Result<Json> create_api_key(const KelvorClient& client, std::string_view access_token, const Json& payload) {
    return relay_post(client, "keys", access_token, payload);
}

// The id is a number, so it adds only digits to the path and needs no escaping.
Result<Json> update_api_key(const KelvorClient& client, std::string_view access_token, std::uint64_t id,
                            const Json& payload) {
    // The key was changed when the relay says so, even without a body to show for it.
    return relay_request(client, Method::put, "keys/" + std::to_string(id), access_token, payload, EmptySuccess::null);
}

// Sends no payload, and accepts a success without a body as update_api_key() does.
Result<Json> delete_api_key(const KelvorClient& client, std::string_view access_token, std::uint64_t id) {
    return relay_request(client, Method::del, "keys/" + std::to_string(id), access_token, std::nullopt,
                         EmptySuccess::null);
}

} // namespace kelvor::relay
