#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "relay/kelvor_client.hpp"

namespace kelvor::relay {

// Field names that may hold the id of a key record, in the order tried.
inline constexpr std::string_view key_record_id_names[] = {"id", "key_id", "keyId", "api_key_id"};
// Field names that may hold the key id of a usage entry, in the order tried.
inline constexpr std::string_view usage_entry_id_names[] = {"api_key_id", "key_id",  "apiKeyId",
                                                            "keyId",      "api_key", "id"};

// The id text of a record: the first of `names` that holds a non-blank string (trimmed) or a number
// (its decimal text). Nothing when none does.
std::optional<std::string> key_id_of(const Json& record, std::span<const std::string_view> names);

// The records of a list answer whose shape the relay does not fix: the elements of an array; for an
// object, the first non-empty list found under one of the usual member names, else its object
// members in ascending order of name.
std::vector<const Json*> extract_key_list(const Json& value);

// A key id text that is an unsigned 64-bit decimal number (optional leading "+").
std::optional<std::uint64_t> numeric_key_id(std::string_view id);

// The key string of a key record: its "key", else its "api_key"; empty when neither is a string.
std::string key_string(const Json& record);

// A key string as the key table shows it: the first 5 and last 4 characters around eight bullets;
// eight bullets for a key shorter than 12 characters and twelve for an empty one. This is the one
// masking of key strings outside the interface: the command line and every command answer use it.
std::string mask_key(std::string_view key);

// Whether a key can be used now, from the key record's own fields: "status" ("active" or absent is
// usable; "expired" and the quota-exhausted spellings say so; anything else is disabled), then a
// positive "quota" that "quota_used" has reached, then an "expires_at" date-time in the past.
enum class KeyState { active, disabled, quota_exhausted, expired };
KeyState key_state(const Json& record, std::chrono::system_clock::time_point now);
// "active", "disabled", "quota_exhausted" or "expired".
std::string_view key_state_name(KeyState state);

// The bounds of reading the account's whole key list page by page, shared by every such reading (the
// check-up, tools_using_key, the command line's key lookup). 100 pages of 100 keys cover any real
// account; the whole listing gets one time limit, checked before each page, so it ends at most one
// request's own timeout after that limit. Past any bound the listing fails with
// "无法读取账户的全部 API 密钥：…" rather than answer with part of the list.
class KeyPaging {
public:
    static constexpr std::uint32_t page_size = 100;
    static constexpr std::uint32_t max_pages = 100;
    static constexpr std::size_t max_keys = std::size_t{max_pages} * page_size;

    // 60 seconds. Development builds honour KELVOR_DEV_KEY_LIST_DEADLINE_MS (milliseconds) so that
    // tests of a slow relay end in seconds.
    static std::chrono::milliseconds deadline();

    // The clock starts now.
    KeyPaging();

    // Before asking for `page` (1-based): fails once the pages or the time are used up.
    Status before_page(std::uint32_t page) const;
    // After a page: fails when the records read so far (`total`) are more than any real account has.
    static Status after_page(std::size_t total);

private:
    std::chrono::steady_clock::time_point m_end;
};

// One page of the account's key list as the relay answers it: `page` counts from 1, `page_size` is
// KeyPaging::page_size.
using KeyPageReader = std::function<Result<Json>(std::uint32_t page, std::uint32_t page_size)>;

// Every key record that `read_page` gives, page by page until a page comes back short, within the
// bounds of KeyPaging. The command line reads its pages through the command table with this.
Result<std::vector<Json>> all_api_keys(const KeyPageReader& read_page);

// Every key record of the account: the key list read page by page (100 a page, newest first) until a
// page comes back short, without usage figures, within the bounds of KeyPaging.
Result<std::vector<Json>> all_api_keys(const KelvorClient& client, std::string_view access_token);

// A page of the account's keys, newest first, each key that the usage endpoint knows with its figures
// under "usage". `page` 0 or absent means 1; `page_size` absent means 50 and is kept within 1..100.
Result<Json> list_api_keys(const KelvorClient& client, std::string_view access_token, std::optional<std::uint32_t> page,
                           std::optional<std::uint32_t> page_size);

// The payload goes to the relay unchanged and the relay's answer comes back unchanged.
Result<Json> create_api_key(const KelvorClient& client, std::string_view access_token, const Json& payload);
Result<Json> update_api_key(const KelvorClient& client, std::string_view access_token, std::uint64_t id,
                            const Json& payload);
Result<Json> delete_api_key(const KelvorClient& client, std::string_view access_token, std::uint64_t id);

} // namespace kelvor::relay
