#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kelvor::shell {

enum class ArgType {
    string,
    u32,
    u64,
    boolean,
    array, // a JSON array; its elements are the handler's to check
    any,   // any JSON value, null included, passed on unchanged
};

// One argument a command's table entry declares. An `any` argument must always be present (null is a
// value); the others may be optional.
struct ArgSpec {
    std::string_view key;
    ArgType type;
    bool required;
};

// A handler read an argument its table entry does not declare, or read a declared one in a way the
// declaration does not allow (a string as an integer, an optional one as if it were always there).
// That is a fault of the program, not of the request; dispatch answers it with what() as an internal
// error, and it happens on every call of the faulty handler, not only when a caller leaves an optional
// argument out.
class UndeclaredArgument : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A command's arguments after decoding against its table entry: every value present here has the
// declared type, and the handler sees the declared keys only. Optional arguments that were absent or
// null are simply not present. Each accessor checks the key against the declaration first, so no read
// can reach past what was decoded: a misuse throws UndeclaredArgument.
class CommandArgs {
public:
    // The arguments of a command that declares none.
    CommandArgs() = default;

    // Whether an optional argument was given.
    bool has(std::string_view key) const { return find(key, Read::any, false) != nullptr; }

    // A required argument (or one of type `any`), as decoded.
    const Json& value(std::string_view key) const { return *find(key, Read::any, true); }

    std::string string(std::string_view key) const { return find(key, Read::string, true)->get<std::string>(); }

    std::optional<std::string> optional_string(std::string_view key) const {
        const Json* found = find(key, Read::string, false);
        return found != nullptr ? std::optional(found->get<std::string>()) : std::nullopt;
    }

    std::uint64_t u64(std::string_view key) const { return find(key, Read::u64, true)->get<std::uint64_t>(); }

    std::optional<std::uint32_t> optional_u32(std::string_view key) const {
        const Json* found = find(key, Read::u32, false);
        return found != nullptr ? std::optional(static_cast<std::uint32_t>(found->get<std::uint64_t>())) : std::nullopt;
    }

    // An optional boolean, false when absent.
    bool flag(std::string_view key) const {
        const Json* found = find(key, Read::boolean, false);
        return found != nullptr && found->get<bool>();
    }

private:
    // Only decoding fills arguments in (command_table.cpp), against the entry it decodes for.
    friend struct ArgumentDecoding;

    CommandArgs(std::string_view command, std::span<const ArgSpec> declared)
        : m_command(command), m_declared(declared) {}

    void set(std::string_view key, Json value) { m_values[std::string(key)] = std::move(value); }

    enum class Read { any, string, u32, u64, boolean };

    static bool allows(ArgType declared, Read read) {
        switch (read) {
        case Read::any:
            return true;
        case Read::string:
            return declared == ArgType::string;
        case Read::u32:
            return declared == ArgType::u32;
        case Read::u64:
            return declared == ArgType::u32 || declared == ArgType::u64;
        case Read::boolean:
            return declared == ArgType::boolean;
        }
        return false;
    }

    // The decoded value of `key`, or null when an optional argument is absent. `needs_value` is a read
    // that assumes the value is there, which only a required argument guarantees.
    const Json* find(std::string_view key, Read read, bool needs_value) const {
        const ArgSpec* spec = nullptr;
        for (const ArgSpec& declared : m_declared) {
            if (declared.key == key) {
                spec = &declared;
                break;
            }
        }
        if (spec == nullptr) {
            throw UndeclaredArgument("内部错误：命令 " + std::string(m_command) + " 读取了未声明的参数 " +
                                     std::string(key));
        }
        const bool always_present = spec->required || spec->type == ArgType::any;
        if (!allows(spec->type, read) || (needs_value && !always_present)) {
            throw UndeclaredArgument("内部错误：命令 " + std::string(m_command) + " 的参数 " + std::string(key) +
                                     " 未按声明读取");
        }
        const auto found = m_values.find(key);
        if (found == m_values.end()) {
            if (needs_value) {
                throw UndeclaredArgument("内部错误：命令 " + std::string(m_command) + " 的参数 " + std::string(key) +
                                         " 未经解码");
            }
            return nullptr;
        }
        return &found->second;
    }

    std::string_view m_command;
    std::span<const ArgSpec> m_declared;
    std::map<std::string, Json, std::less<>> m_values;
};

} // namespace kelvor::shell
