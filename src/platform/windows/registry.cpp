#include "platform/registry.hpp"

#include <windows.h>

#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform {

namespace {

// The registry calls return their status directly, so GetLastError plays no part. A status outside
// the named cases keeps the kind that a new RegistryError starts with.
RegistryError registry_error(LONG status) {
    RegistryError error;
    error.code = static_cast<int>(status);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
        error.kind = RegistryError::Kind::not_found;
    } else if (status == ERROR_NO_MORE_ITEMS) {
        error.kind = RegistryError::Kind::no_more_items;
    }
    error.text = os_error_text(error.code);
    return error;
}

std::unexpected<RegistryError> failure(LONG status) {
    return std::unexpected(registry_error(status));
}

HKEY root_key(RegistryRoot root) {
    switch (root) {
    case RegistryRoot::local_machine:
        return HKEY_LOCAL_MACHINE;
    case RegistryRoot::users:
        return HKEY_USERS;
    case RegistryRoot::current_user:
        break;
    }
    return HKEY_CURRENT_USER;
}

// The rights a policy write needs on its key: reading back and setting or deleting values. Full
// access (KEY_ALL_ACCESS) would also ask for WRITE_DAC, WRITE_OWNER and DELETE, which a user who may
// set the values is often not given.
constexpr REGSAM value_rights = KEY_QUERY_VALUE | KEY_SET_VALUE;

HKEY as_hkey(RegistryKey key) {
    return reinterpret_cast<HKEY>(key);
}

class WindowsRegistry final : public Registry {
public:
    RegistryResult<RegistryKey> open_for_read(RegistryRoot root, std::string_view path) override {
        HKEY key = nullptr;
        const LONG status = RegOpenKeyExW(root_key(root), widen(path).c_str(), 0, KEY_READ, &key);
        if (status != ERROR_SUCCESS) {
            return failure(status);
        }
        return reinterpret_cast<RegistryKey>(key);
    }

    RegistryResult<std::string> value_name_at(RegistryKey key, std::uint32_t index) override {
        // Value names are at most 16383 characters long.
        std::wstring name(16384, L'\0');
        // On entry this counts room for the terminator; on return it leaves the terminator out, so
        // the name "Path" comes back as 4.
        DWORD length = static_cast<DWORD>(name.size());
        const LONG status =
            RegEnumValueW(as_hkey(key), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        // Running past the last value arrives here as no_more_items, which is how a caller
        // counting up from 0 learns to stop.
        if (status != ERROR_SUCCESS) {
            return failure(status);
        }
        name.resize(length);
        return narrow(name);
    }

    RegistryResult<RegistryValue> query_value(RegistryKey key, std::string_view name) override {
        const std::wstring wide_name = widen(name);
        RegistryValue value;
        DWORD size = 256;
        while (true) {
            value.data.resize(size);
            DWORD type = 0;
            // Reset in each round, because the call overwrites it. A value of 1000 bytes fails the
            // first round with 1000 reported, and the second round asks with that size.
            DWORD length = size;
            const LONG status =
                RegQueryValueExW(as_hkey(key), wide_name.c_str(), nullptr, &type, value.data.data(), &length);
            if (status == ERROR_MORE_DATA) {
                // The value may grow between two calls; ask again with at least the size reported.
                size = length > size ? length : size * 2;
                continue;
            }
            if (status != ERROR_SUCCESS) {
                return failure(status);
            }
            value.type = type;
            // Cuts the buffer to the bytes stored. A string value stays raw UTF-16, with a
            // terminator only if one was stored.
            value.data.resize(length);
            return value;
        }
    }

    RegistryResult<void> check_writable(RegistryRoot root, std::string_view path) override {
        // The key itself when it exists; else the nearest parent that does, which must let this user
        // create the missing keys below it.
        std::wstring wide = widen(path);
        REGSAM rights = value_rights;
        for (;;) {
            HKEY key = nullptr;
            const LONG status = RegOpenKeyExW(root_key(root), wide.c_str(), 0, rights, &key);
            if (status == ERROR_SUCCESS) {
                RegCloseKey(key);
                return {};
            }
            if (status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) {
                return failure(status);
            }
            const auto parent = wide.find_last_of(L'\\');
            if (parent == std::wstring::npos) {
                // A first-level key below the root: the predefined key takes new subkeys.
                return {};
            }
            wide.resize(parent);
            rights = KEY_CREATE_SUB_KEY;
        }
    }

    RegistryResult<RegistryKey> create_for_write(RegistryRoot root, std::string_view path) override {
        HKEY key = nullptr;
        const LONG status = RegCreateKeyExW(root_key(root), widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            value_rights, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS) {
            return failure(status);
        }
        return reinterpret_cast<RegistryKey>(key);
    }

    // The bytes are written as given, so for a string type the caller supplies UTF-16 with its
    // terminator.
    RegistryResult<void> set_value(RegistryKey key, std::string_view name, const RegistryValue& value) override {
        const LONG status = RegSetValueExW(as_hkey(key), widen(name).c_str(), 0, value.type, value.data.data(),
                                           static_cast<DWORD>(value.data.size()));
        if (status != ERROR_SUCCESS) {
            return failure(status);
        }
        return {};
    }

    // Deleting a value that does not exist is reported as not_found, not as success.
    RegistryResult<void> delete_value(RegistryKey key, std::string_view name) override {
        const LONG status = RegDeleteValueW(as_hkey(key), widen(name).c_str());
        if (status != ERROR_SUCCESS) {
            return failure(status);
        }
        return {};
    }

    void close(RegistryKey key) override { RegCloseKey(as_hkey(key)); }
};

} // namespace

std::unique_ptr<Registry> make_system_registry() {
    return std::make_unique<WindowsRegistry>();
}

} // namespace kelvor::platform
