#include "toolconfig/configure.hpp"

#include <array>
#include <exception>
#include <functional>
#include <mutex>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/targets.hpp"

namespace kelvor::toolconfig {

namespace {

using Adapter = Result<ChangedLocations> (*)(const ConfigEnvironment&, std::string_view, std::string_view);
using FileReader = EntryReading (*)(const std::optional<std::string>&, const RelaySettings&);

struct AdapterEntry {
    std::string_view backup_label;
    Adapter adapter;
    // Reads back what the adapter wrote into its file; null for the policy, which has its own reader.
    FileReader reader;
};

// One adapter per configuration target, found through the label the catalogue's row names: the
// ChatGPT app's row names the Codex target, so it gets the Codex adapter.
constexpr std::array<AdapterEntry, 6> adapters{{
    {"codex", configure_codex, read_codex_config},
    {"claude", configure_claude_code, read_claude_code_settings},
    {"grok", configure_grok, read_grok_config},
    {"opencode", configure_opencode, read_opencode_config},
    {"pi", configure_pi, read_pi_models},
    {registry_label, configure_claude_desktop, nullptr},
}};

const AdapterEntry* find_adapter(std::string_view tool_id) {
    const auto label = backup_label_of(tool_id);
    if (!label) {
        return nullptr;
    }
    for (const auto& entry : adapters) {
        if (entry.backup_label == *label) {
            return &entry;
        }
    }
    return nullptr;
}

// The process-wide write lock. A holder that ends abnormally (an exception escaping an adapter) may
// have left a write half-done in memory or on disk, so the lock is not trusted again afterwards.
struct ConfigWriteLock {
    std::mutex mutex;
    bool poisoned = false;
};

ConfigWriteLock& config_write_lock() {
    static ConfigWriteLock lock;
    return lock;
}

// Marks the lock unusable when the scope is left by an exception.
class PoisonOnUnwind {
public:
    explicit PoisonOnUnwind(ConfigWriteLock& lock) : m_lock(lock), m_exceptions(std::uncaught_exceptions()) {}
    ~PoisonOnUnwind() {
        if (std::uncaught_exceptions() > m_exceptions) {
            m_lock.poisoned = true;
        }
    }
    PoisonOnUnwind(const PoisonOnUnwind&) = delete;
    PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

private:
    ConfigWriteLock& m_lock;
    int m_exceptions;
};

} // namespace

std::vector<std::string_view> adapter_labels() {
    std::vector<std::string_view> labels;
    for (const auto& entry : adapters) {
        labels.push_back(entry.backup_label);
    }
    return labels;
}

std::optional<ConfigReading> read_tool_config(const ConfigEnvironment& env, std::string_view tool_id) {
    const AdapterEntry* entry = find_adapter(tool_id);
    if (entry == nullptr) {
        return std::nullopt;
    }
    const auto refused = [](Error error) { return std::unexpected(LoadFailure{std::move(error), std::nullopt}); };
    ConfigReading reading;
    if (entry->reader == nullptr) {
        reading.path = "HKCU\\" + std::string(claude_policy_key);
        reading.entry = read_claude_desktop_policy(env);
        reading.exists = !reading.entry || reading.entry->has_value();
        return reading;
    }
    const auto path = config_file_of(env, backup_label_of(tool_id).value_or(""));
    if (!path) {
        reading.entry = refused(path.error());
        return reading;
    }
    reading.path = platform::path_text(*path);
    auto text = read_config_text(*path);
    if (!text) {
        reading.exists = true;
        reading.entry = refused(text.error());
        return reading;
    }
    reading.exists = text->has_value();
    const RelaySettings relay{{}, {}, env.relay_origin, env.relay_api_base};
    reading.entry = entry->reader(*text, relay);
    return reading;
}

Result<ConfigureOutcome> under_config_write_lock(const std::function<Result<ConfigureOutcome>()>& body) {
    ConfigWriteLock& lock = config_write_lock();
    std::lock_guard guard(lock.mutex);
    if (lock.poisoned) {
        return fail("配置写入锁不可用");
    }
    PoisonOnUnwind poison(lock);
    return body();
}

namespace {

struct CheckedArguments {
    std::string_view key;
    std::string_view model;
    const AdapterEntry* entry;
};

Result<CheckedArguments> checked_arguments(const ConfigEnvironment& env, std::string_view tool_id,
                                           std::string_view api_key, std::string_view model) {
    // The key is written into every tool's configuration; a line break would start a setting of
    // its own there, so the connection test's rule applies here too.
    const auto key = text::trimmed_within(api_key, 8, 8192);
    if (!key || text::holds_control(*key)) {
        return fail("API Key 格式无效");
    }
    const auto trimmed_model = text::trimmed_within(model, 1, 128);
    if (!trimmed_model) {
        return fail("模型名称无效");
    }
    const AdapterEntry* entry = find_adapter(tool_id);
    if (entry == nullptr) {
        return fail("该工具尚未提供配置适配器");
    }
    if (backup_label_of(tool_id) == registry_label && env.registry == nullptr) {
        return fail(std::string(claude_desktop_windows_only));
    }
    return CheckedArguments{*key, *trimmed_model, entry};
}

} // namespace

Status check_configure_arguments(const ConfigEnvironment& env, std::string_view tool_id, std::string_view api_key,
                                 std::string_view model) {
    if (auto checked = checked_arguments(env, tool_id, api_key, model); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return {};
}

Result<ConfigureOutcome> configure_tool(const ConfigEnvironment& env, std::string_view tool_id,
                                        std::string_view api_key, std::string_view model) {
    return under_config_write_lock([&]() -> Result<ConfigureOutcome> {
        const auto checked = checked_arguments(env, tool_id, api_key, model);
        if (!checked) {
            return std::unexpected(checked.error());
        }
        auto changed = checked->entry->adapter(env, checked->key, checked->model);
        if (!changed) {
            return std::unexpected(changed.error());
        }
        // Only a catalogue row reaches this point: a tool without one has no adapter.
        const bool desktop = tools::find_tool(tool_id)->is_desktop_app();
        return ConfigureOutcome{
            std::string(desktop ? desktop_success_message : plain_success_message),
            std::nullopt,
            std::move(*changed),
        };
    });
}

} // namespace kelvor::toolconfig
