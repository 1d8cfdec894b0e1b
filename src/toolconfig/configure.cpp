#include "toolconfig/configure.hpp"

#include <array>
#include <exception>
#include <functional>
#include <mutex>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/targets.hpp"

namespace kelvor::toolconfig {

namespace {

using Adapter = Result<ChangedLocations> (*)(const ConfigEnvironment&, std::string_view, std::string_view);

struct AdapterEntry {
    std::string_view tool_id;
    Adapter adapter;
    // The folder of the backup store the adapter's backups go to (targets.hpp says where it writes).
    std::string_view label;
};

// "openclaw" and any id not listed here have no adapter. "chatgpt-desktop" shares the Codex file and
// its label.
constexpr std::array<AdapterEntry, 7> adapters{{
    {"codex", configure_codex, "codex"},
    {"chatgpt-desktop", configure_codex, "codex"},
    {"claude", configure_claude_code, "claude"},
    {"grok", configure_grok, "grok"},
    {"opencode", configure_opencode, "opencode"},
    {"pi", configure_pi, "pi"},
    {"claude-desktop", configure_claude_desktop, registry_label},
}};

const AdapterEntry* find_adapter(std::string_view tool_id) {
    for (const auto& entry : adapters) {
        if (entry.tool_id == tool_id) {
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

bool is_desktop_tool(std::string_view tool_id) {
    return tool_id.size() >= 8 && tool_id.ends_with("-desktop");
}

} // namespace

std::optional<std::string_view> backup_label_of(std::string_view tool_id) {
    const AdapterEntry* entry = find_adapter(tool_id);
    return entry != nullptr ? std::optional(entry->label) : std::nullopt;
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

Result<ConfigureOutcome> configure_tool(const ConfigEnvironment& env, std::string_view tool_id,
                                        std::string_view api_key, std::string_view model) {
    return under_config_write_lock([&]() -> Result<ConfigureOutcome> {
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
        if (entry->label == registry_label && env.registry == nullptr) {
            return fail(std::string(claude_desktop_windows_only));
        }

        auto changed = entry->adapter(env, *key, *trimmed_model);
        if (!changed) {
            return std::unexpected(changed.error());
        }
        return ConfigureOutcome{
            std::string(is_desktop_tool(tool_id) ? desktop_success_message : plain_success_message),
            std::nullopt,
            std::move(*changed),
        };
    });
}

} // namespace kelvor::toolconfig
