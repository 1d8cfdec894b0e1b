#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/configure_outcome.hpp"
#include "core/result.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/config_files.hpp"

namespace kelvor::toolconfig {

inline constexpr std::string_view plain_success_message = "KELVOR 配置已写入";
inline constexpr std::string_view desktop_success_message = "KELVOR 桌面配置已写入，请完全退出并重新打开对应 APP";

// Points one tool at the relay: trims and checks the key and the model, picks the tool's adapter and
// runs it. Calls are serialised within the process by one process-wide mutex; across processes, each
// backup folder's own lock (platform::FolderLock, taken by keep_backup) keeps writers into one folder
// apart. No lock file is written anywhere.
Result<ConfigureOutcome> configure_tool(const ConfigEnvironment& env, std::string_view tool_id,
                                        std::string_view api_key, std::string_view model);

// What configure_tool refuses before it touches anything, in its order: the key's format, the model,
// a tool without an adapter, a tool this system cannot configure. Nothing is read or sent.
Status check_configure_arguments(const ConfigEnvironment& env, std::string_view tool_id, std::string_view api_key,
                                 std::string_view model);

// A tool's configuration as its adapter reads it back, changing nothing.
struct ConfigReading {
    // The file's full path, or the policy key as text; empty when the profile folder is unknown.
    std::string path;
    // The file exists (for the policy: one of our values is set).
    bool exists = false;
    EntryReading entry;
};

// The backup label of every adapter's target. Each catalogue row with a target has its adapter, and
// each adapter a row.
std::vector<std::string_view> adapter_labels();

// Nothing when the tool has no configure adapter.
std::optional<ConfigReading> read_tool_config(const ConfigEnvironment& env, std::string_view tool_id);

// Runs `body` holding the process-wide configuration write lock that every configure and restore
// takes; "配置写入锁不可用" when an earlier holder ended abnormally.
Result<ConfigureOutcome> under_config_write_lock(const std::function<Result<ConfigureOutcome>()>& body);

} // namespace kelvor::toolconfig
