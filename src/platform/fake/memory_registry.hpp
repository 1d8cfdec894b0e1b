#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.hpp"

namespace kelvor::platform::fake {

// A registry held in memory, for unit tests of the policy logic. Key paths and value names compare
// without regard to ASCII case, as in the real registry; values keep the order they were created in.
// Any call can be made to fail, to walk the callers' failure and rollback paths.
class MemoryRegistry final : public Registry {
public:
    enum class Call {
        open_for_read,
        value_name_at,
        query_value,
        check_writable,
        create_for_write,
        set_value,
        delete_value
    };

    // Makes the `occurrence`-th call of `call` from now on (counting from 1) fail with `error`; with
    // occurrence 0 every such call fails.
    void fail(Call call, int occurrence, RegistryError error);

    // A failure that is neither "not found" nor "no more items", like a denied access.
    static RegistryError other_error(int code = 5);
    static RegistryError not_found_error();

    // Makes the key read-only for this user, as HKCU\SOFTWARE\Policies is on a default Windows: it
    // can be read, while check_writable and create_for_write answer access denied (os error 5).
    void deny_write(RegistryRoot root, std::string_view path);

    // Arranging and inspecting the stored state directly, bypassing counters and failures.
    void create_key(RegistryRoot root, std::string_view path);
    void put(RegistryRoot root, std::string_view path, std::string_view name, RegistryValue value);
    bool key_exists(RegistryRoot root, std::string_view path) const;
    std::optional<RegistryValue> get(RegistryRoot root, std::string_view path, std::string_view name) const;
    std::vector<std::string> value_names(RegistryRoot root, std::string_view path) const;

    // Keys opened and not yet closed.
    std::size_t open_key_count() const { return m_handles.size(); }

    RegistryResult<RegistryKey> open_for_read(RegistryRoot root, std::string_view path) override;
    RegistryResult<std::string> value_name_at(RegistryKey key, std::uint32_t index) override;
    RegistryResult<RegistryValue> query_value(RegistryKey key, std::string_view name) override;
    RegistryResult<void> check_writable(RegistryRoot root, std::string_view path) override;
    RegistryResult<RegistryKey> create_for_write(RegistryRoot root, std::string_view path) override;
    RegistryResult<void> set_value(RegistryKey key, std::string_view name, const RegistryValue& value) override;
    RegistryResult<void> delete_value(RegistryKey key, std::string_view name) override;
    void close(RegistryKey key) override;

private:
    using KeyId = std::pair<RegistryRoot, std::string>;
    using Values = std::vector<std::pair<std::string, RegistryValue>>;
    struct Fault {
        Call call;
        int occurrence;
        RegistryError error;
    };

    static KeyId key_id(RegistryRoot root, std::string_view path);
    std::optional<RegistryError> injected(Call call);
    Values* values_of(RegistryKey key);

    std::map<KeyId, Values> m_keys;
    std::vector<KeyId> m_read_only;
    std::map<RegistryKey, KeyId> m_handles;
    RegistryKey m_next_handle = 1;
    std::map<Call, int> m_calls;
    std::vector<Fault> m_faults;
};

} // namespace kelvor::platform::fake
