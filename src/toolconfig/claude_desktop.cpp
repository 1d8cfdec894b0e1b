#include <array>

#include "core/json_output.hpp"
#include "core/time_stamp.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "toolconfig/adapters.hpp"

namespace kelvor::toolconfig {

namespace {

using platform::Registry;
using platform::RegistryRoot;
using platform::RegistryValue;

// Registry value types run from REG_NONE (0) to REG_QWORD (11).
constexpr std::uint32_t highest_value_type = 11;

// REG_SZ data: the text in UTF-16 little-endian followed by one 16-bit zero, which the size counts.
std::vector<std::uint8_t> reg_sz_bytes(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            put(0xD800 + (code >> 10));
            put(0xDC00 + (code & 0x3FF));
        } else {
            put(code);
        }
    }
    put(0);
    return out;
}

struct PolicyValue {
    std::string_view name;
    std::string data;
};

// The state of one policy value before configuration: nothing when it was absent.
struct PolicyValueSnapshot {
    std::string_view name;
    std::optional<RegistryValue> previous;
};

Result<std::vector<PolicyValueSnapshot>> snapshot_user_policy(Registry& registry,
                                                              const std::array<PolicyValue, 5>& values) {
    std::vector<PolicyValueSnapshot> snapshots;
    for (const auto& value : values) {
        snapshots.push_back({value.name, std::nullopt});
    }
    auto key = registry.open_for_read(RegistryRoot::current_user, claude_policy_key);
    if (!key) {
        if (key.error().not_found()) {
            return snapshots;
        }
        return fail("读取 Claude 用户策略失败：" + key.error().text);
    }
    platform::RegistryKeyGuard guard(registry, *key);
    for (auto& snapshot : snapshots) {
        auto found = registry.query_value(*key, snapshot.name);
        if (!found) {
            if (found.error().not_found()) {
                continue;
            }
            return fail("读取 Claude 策略失败：" + found.error().text);
        }
        if (found->type > highest_value_type) {
            return fail("读取 Claude 策略失败：未知的注册表值类型 " + std::to_string(found->type));
        }
        snapshot.previous = std::move(*found);
    }
    return snapshots;
}

Result<std::string> snapshot_text(const std::vector<PolicyValueSnapshot>& snapshots) {
    nlohmann::json backup = nlohmann::json::object();
    for (const auto& snapshot : snapshots) {
        if (!snapshot.previous) {
            backup[std::string(snapshot.name)] = nullptr;
        } else {
            backup[std::string(snapshot.name)] = {{"bytes", snapshot.previous->data},
                                                  {"type", snapshot.previous->type}};
        }
    }
    return json_output::to_file_text(backup);
}

} // namespace

Result<ChangedLocations> configure_claude_desktop(const ConfigEnvironment& env, std::string_view api_key,
                                                  std::string_view) {
    if (env.registry == nullptr) {
        return fail(std::string(claude_desktop_windows_only));
    }
    Registry& registry = *env.registry;

    // A machine-wide policy set by an administrator wins over the user's; writing ours would change
    // nothing, so the user is told instead. Any value at all counts, whatever its name.
    if (auto machine = registry.open_for_read(RegistryRoot::local_machine, claude_policy_key); machine) {
        platform::RegistryKeyGuard guard(registry, *machine);
        auto first = registry.value_name_at(*machine, 0);
        if (first || !first.error().no_more_items()) {
            return fail("Claude 存在机器级策略，请由管理员配置第三方推理");
        }
    } else if (!machine.error().not_found()) {
        return fail("无法检查 Claude 机器级策略，未进行配置");
    }

    const std::array<PolicyValue, 5> values{{
        {"inferenceProvider", "gateway"},
        {"inferenceGatewayBaseUrl", env.relay_api_base},
        {"inferenceGatewayApiKey", std::string(api_key)},
        {"inferenceGatewayAuthScheme", "bearer"},
        {"inferenceCredentialKind", "static"},
    }};
    auto snapshots = snapshot_user_policy(registry, values);
    if (!snapshots) {
        return std::unexpected(snapshots.error());
    }

    auto folder = backup_directory(env, "claude-desktop");
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const auto backup_path =
        *folder / platform::path_from_text("registry." + time_stamp::nanoseconds_since_epoch() + ".json");
    auto backup = platform::NewFile::create(backup_path);
    if (!backup) {
        return fail("创建 Claude 策略备份失败：" + backup.error());
    }
    // From here on the backup file stays, whatever happens: it may be the only record of the old values.
    backup->keep();
    auto text = snapshot_text(*snapshots);
    if (!text) {
        return fail("生成策略备份失败");
    }
    if (auto written = backup->write(*text); !written) {
        return fail("保存 Claude 策略备份失败：" + written.error());
    }
    if (auto flushed = backup->flush(); !flushed) {
        return fail("保存 Claude 策略备份失败：" + flushed.error());
    }
    const std::string backup_text = platform::path_text(backup_path);

    auto key = registry.create_for_write(RegistryRoot::current_user, claude_policy_key);
    if (!key) {
        return fail("打开 Claude 用户策略失败：" + key.error().text);
    }
    platform::RegistryKeyGuard guard(registry, *key);
    for (std::size_t k = 0; k < values.size(); ++k) {
        auto set =
            registry.set_value(*key, values[k].name, RegistryValue{platform::reg_sz, reg_sz_bytes(values[k].data)});
        if (set) {
            continue;
        }
        // Put back what this run already changed; a step that fails is noted and the rest still tried.
        bool complete = true;
        for (std::size_t i = 0; i < k; ++i) {
            const auto& snapshot = (*snapshots)[i];
            const auto restored = snapshot.previous ? registry.set_value(*key, snapshot.name, *snapshot.previous)
                                                    : registry.delete_value(*key, snapshot.name);
            complete = complete && restored.has_value();
        }
        return fail(std::string(complete ? "配置失败，已回滚：" : "配置失败且回滚不完整：") + set.error().text +
                    "；原策略备份：" + backup_text);
    }
    return ChangedLocations{"HKCU\\" + std::string(claude_policy_key), backup_text};
}

} // namespace kelvor::toolconfig
