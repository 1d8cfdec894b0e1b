#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kelvor::shell {

// A command's arguments after decoding against its schema: every value present here has the declared
// type, so the accessors below cannot fail for keys the schema declares. Optional arguments that were
// absent or null are simply not present.
class CommandArgs {
public:
    void set(std::string key, Json value) { m_values[std::move(key)] = std::move(value); }

    bool has(std::string_view key) const { return m_values.find(key) != m_values.end(); }

    const Json& value(std::string_view key) const { return m_values.find(key)->second; }

    std::string string(std::string_view key) const { return value(key).get<std::string>(); }

    std::optional<std::string> optional_string(std::string_view key) const {
        return has(key) ? std::optional(string(key)) : std::nullopt;
    }

    std::uint64_t u64(std::string_view key) const { return value(key).get<std::uint64_t>(); }

    std::optional<std::uint32_t> optional_u32(std::string_view key) const {
        return has(key) ? std::optional(static_cast<std::uint32_t>(u64(key))) : std::nullopt;
    }

    bool flag(std::string_view key) const { return has(key) && value(key).get<bool>(); }

private:
    std::map<std::string, Json, std::less<>> m_values;
};

} // namespace kelvor::shell
