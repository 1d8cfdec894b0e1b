/*
 * Answers registry calls from a map of key paths to ordered value lists. Opening a key records a
 * numbered handle that refers to the key by its id; value calls go from handle to id to list, so
 * two handles on one key see each other's changes. Calls that return a result first pass through
 * the fault check, which counts them and may end them before any state changes. The arranging and
 * inspecting methods work on the same map by path, without handles, counts or faults.
 */
#include "platform/fake/memory_registry.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace kelvor::platform::fake {

namespace {

// The unexpected wrapper converts to a RegistryResult of whatever value type the caller returns.
std::unexpected<RegistryError> failure(RegistryError error) {
    return std::unexpected(std::move(error));
}

// Takes the list as auto& so that const and mutable callers each get the matching iterator type.
auto find_value(auto& values, std::string_view name) {
    return std::find_if(values.begin(), values.end(),
                        [&](const auto& entry) { return text::equals_ignore_ascii_case(entry.first, name); });
}

} // namespace

// Turns the relative occurrence into an absolute call number. After two query_value calls,
// occurrence 1 is stored as 3, and the next call raises the count to 3 and matches. Zero is kept
// as the mark for every call.
void MemoryRegistry::fail(Call call, int occurrence, RegistryError error) {
    m_faults.push_back({call, occurrence == 0 ? 0 : m_calls[call] + occurrence, std::move(error)});
}

RegistryError MemoryRegistry::other_error(int code) {
    return {RegistryError::Kind::other, code, "Access is denied. (os error " + std::to_string(code) + ")"};
}

RegistryError MemoryRegistry::not_found_error() {
    return {RegistryError::Kind::not_found, 2, "The system cannot find the file specified. (os error 2)"};
}

// Lowercasing happens here alone, so every path lookup must go through this to match. Value names
// keep their spelling and are compared without case instead.
MemoryRegistry::KeyId MemoryRegistry::key_id(RegistryRoot root, std::string_view path) {
    return {root, text::ascii_lower(path)};
}

// Counts the call even when it then fails, so numbered faults stay in step. Faults are not
// removed, and the first match in the order they were added wins.
std::optional<RegistryError> MemoryRegistry::injected(Call call) {
    const int number = ++m_calls[call];
    for (const auto& fault : m_faults) {
        if (fault.call == call && (fault.occurrence == 0 || fault.occurrence == number)) {
            return fault.error;
        }
    }
    return std::nullopt;
}

MemoryRegistry::Values* MemoryRegistry::values_of(RegistryKey key) {
    const auto handle = m_handles.find(key);
    if (handle == m_handles.end()) {
        return nullptr;
    }
    // Both open calls make sure the key is in the map and nothing erases keys, so this lookup
    // finds an existing list.
    return &m_keys[handle->second];
}

// Covers this exact path only, not keys below it, and does not create the key.
void MemoryRegistry::deny_write(RegistryRoot root, std::string_view path) {
    m_read_only.push_back(key_id(root, path));
}

RegistryResult<void> MemoryRegistry::check_writable(RegistryRoot root, std::string_view path) {
    if (auto error = injected(Call::check_writable)) {
        return failure(*error);
    }
    if (std::find(m_read_only.begin(), m_read_only.end(), key_id(root, path)) != m_read_only.end()) {
        return failure(other_error(5));
    }
    return {};
}

void MemoryRegistry::create_key(RegistryRoot root, std::string_view path) {
    // The subscript alone inserts an empty list for a missing key and leaves an existing key's
    // values untouched.
    m_keys[key_id(root, path)];
}

void MemoryRegistry::put(RegistryRoot root, std::string_view path, std::string_view name, RegistryValue value) {
    auto& values = m_keys[key_id(root, path)];
    if (auto it = find_value(values, name); it != values.end()) {
        // A replaced value keeps its position and the spelling its name was first stored with.
        it->second = std::move(value);
    } else {
        values.emplace_back(std::string(name), std::move(value));
    }
}

bool MemoryRegistry::key_exists(RegistryRoot root, std::string_view path) const {
    return m_keys.contains(key_id(root, path));
}

std::optional<RegistryValue> MemoryRegistry::get(RegistryRoot root, std::string_view path,
                                                 std::string_view name) const {
    const auto key = m_keys.find(key_id(root, path));
    if (key == m_keys.end()) {
        return std::nullopt;
    }
    const auto it = find_value(key->second, name);
    return it == key->second.end() ? std::nullopt : std::optional(it->second);
}

std::vector<std::string> MemoryRegistry::value_names(RegistryRoot root, std::string_view path) const {
    std::vector<std::string> names;
    if (const auto key = m_keys.find(key_id(root, path)); key != m_keys.end()) {
        for (const auto& entry : key->second) {
            names.push_back(entry.first);
        }
    }
    return names;
}

RegistryResult<RegistryKey> MemoryRegistry::open_for_read(RegistryRoot root, std::string_view path) {
    if (auto error = injected(Call::open_for_read)) {
        return failure(*error);
    }
    const auto id = key_id(root, path);
    if (!m_keys.contains(id)) {
        return failure(not_found_error());
    }
    // Each open gets a fresh number, even for the same key. Numbers are not reused, so a closed
    // handle stays unknown.
    m_handles[m_next_handle] = id;
    return m_next_handle++;
}

RegistryResult<std::string> MemoryRegistry::value_name_at(RegistryKey key, std::uint32_t index) {
    if (auto error = injected(Call::value_name_at)) {
        return failure(*error);
    }
    const Values* values = values_of(key);
    if (values == nullptr) {
        return failure(other_error(6));
    }
    // Ends an enumeration: with two values, indexes 0 and 1 give names and 2 gives no_more_items.
    if (index >= values->size()) {
        return failure({RegistryError::Kind::no_more_items, 259, "No more data is available. (os error 259)"});
    }
    return (*values)[index].first;
}

RegistryResult<RegistryValue> MemoryRegistry::query_value(RegistryKey key, std::string_view name) {
    if (auto error = injected(Call::query_value)) {
        return failure(*error);
    }
    const Values* values = values_of(key);
    if (values == nullptr) {
        return failure(other_error(6));
    }
    const auto it = find_value(*values, name);
    if (it == values->end()) {
        return failure(not_found_error());
    }
    return it->second;
}

RegistryResult<RegistryKey> MemoryRegistry::create_for_write(RegistryRoot root, std::string_view path) {
    if (auto error = injected(Call::create_for_write)) {
        return failure(*error);
    }
    const auto id = key_id(root, path);
    // Checked before the key is inserted, so a refused call leaves no empty key behind.
    if (std::find(m_read_only.begin(), m_read_only.end(), id) != m_read_only.end()) {
        return failure(other_error(5));
    }
    m_keys[id];
    m_handles[m_next_handle] = id;
    return m_next_handle++;
}

RegistryResult<void> MemoryRegistry::set_value(RegistryKey key, std::string_view name, const RegistryValue& value) {
    if (auto error = injected(Call::set_value)) {
        return failure(*error);
    }
    Values* values = values_of(key);
    if (values == nullptr) {
        return failure(other_error(6));
    }
    if (auto it = find_value(*values, name); it != values->end()) {
        it->second = value;
    } else {
        values->emplace_back(std::string(name), value);
    }
    return {};
}

RegistryResult<void> MemoryRegistry::delete_value(RegistryKey key, std::string_view name) {
    if (auto error = injected(Call::delete_value)) {
        return failure(*error);
    }
    Values* values = values_of(key);
    if (values == nullptr) {
        return failure(other_error(6));
    }
    const auto it = find_value(*values, name);
    if (it == values->end()) {
        return failure(not_found_error());
    }
    // Later values move down one index: after deleting the first of three, the former second is at
    // index 0.
    values->erase(it);
    return {};
}

// Drops only the handle; the key and its values remain. An unknown handle is ignored.
void MemoryRegistry::close(RegistryKey key) {
    m_handles.erase(key);
}

} // namespace kelvor::platform::fake
