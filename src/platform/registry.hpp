#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::platform {

// HKEY_USERS holds every loaded user's hive under the user's SID: an elevated helper reaches the
// calling user's keys there, whatever account the elevation ran as.
enum class RegistryRoot { local_machine, current_user, users };

// Registry value types as the system numbers them.
inline constexpr std::uint32_t reg_sz = 1;

// A failed registry call. "Not found" (the key or value does not exist) and "no more items" (the end
// of a value list) are told apart from every other failure.
struct RegistryError {
    enum class Kind { not_found, no_more_items, other };
    Kind kind = Kind::other;
    int code = 0;     // the system's error number
    std::string text; // the system's message followed by " (os error N)"

    bool not_found() const { return kind == Kind::not_found; }
    bool no_more_items() const { return kind == Kind::no_more_items; }
    // ERROR_ACCESS_DENIED: this user may not do it, though an administrator may.
    bool access_denied() const { return kind == Kind::other && code == 5; }
};

template <class T>
using RegistryResult = std::expected<T, RegistryError>;

// A value's type and raw data bytes, exactly as the registry holds them.
struct RegistryValue {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// An open key. Opaque: only the registry that opened it knows what it stands for.
using RegistryKey = std::uintptr_t;

// The calls the Claude desktop policy needs. Key paths and value names are UTF-8 text; keys below a
// root are separated by "\".
class Registry {
public:
    virtual ~Registry() = default;

    // Opens an existing key for reading.
    virtual RegistryResult<RegistryKey> open_for_read(RegistryRoot root, std::string_view path) = 0;
    // The name of the value at `index` of an open key; no_more_items past the last one.
    virtual RegistryResult<std::string> value_name_at(RegistryKey key, std::uint32_t index) = 0;
    // A value's type and data; not_found when the key has no value of that name.
    virtual RegistryResult<RegistryValue> query_value(RegistryKey key, std::string_view name) = 0;
    // Whether create_for_write could succeed, asked without changing anything: the key opens for
    // querying and setting values, or, where it is missing, its nearest existing parent opens for
    // creating subkeys.
    virtual RegistryResult<void> check_writable(RegistryRoot root, std::string_view path) = 0;
    // Opens a key for querying, setting and deleting values (no more rights than that), creating it
    // (and missing parents) as a lasting key when absent.
    virtual RegistryResult<RegistryKey> create_for_write(RegistryRoot root, std::string_view path) = 0;
    virtual RegistryResult<void> set_value(RegistryKey key, std::string_view name, const RegistryValue& value) = 0;
    virtual RegistryResult<void> delete_value(RegistryKey key, std::string_view name) = 0;
    virtual void close(RegistryKey key) = 0;
};

// Closes a key when it goes out of scope, so every path out of a function closes what it opened.
class RegistryKeyGuard {
public:
    RegistryKeyGuard(Registry& registry, RegistryKey key) : m_registry(&registry), m_key(key) {}
    RegistryKeyGuard(const RegistryKeyGuard&) = delete;
    RegistryKeyGuard& operator=(const RegistryKeyGuard&) = delete;
    ~RegistryKeyGuard() { m_registry->close(m_key); }
    RegistryKey get() const { return m_key; }

private:
    Registry* m_registry;
    RegistryKey m_key;
};

// The system's registry, or nullptr on systems that have none.
std::unique_ptr<Registry> make_system_registry();

} // namespace kelvor::platform
