#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_args.hpp"
#include "commands/services.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "toolconfig/checkup.hpp"

// The configuration commands with a "target" of a distribution of the subsystem for Linux. Each is
// called by the command of the same name once it has decoded what all targets share.
namespace kelvor::toolconfig {

Result<Json> configure_tool_wsl(shell::Services& services, const shell::CommandArgs& args);
Result<Json> configure_tools_wsl(shell::Services& services, const shell::CommandArgs& args,
                                 const std::vector<ToolChoice>& choices);
Result<Json> check_tool_setups_wsl(shell::Services& services, const shell::CommandArgs& args, const std::string& token);
Result<Json> tools_using_key_wsl(shell::Services& services, const shell::CommandArgs& args,
                                 const std::vector<Json>& keys);
Result<Json> list_backups_wsl(shell::Services& services, const shell::CommandArgs& args);

// The distribution whose store folder holds the backup at `path` ("…\\codex@wsl-Ubuntu\\…" →
// "Ubuntu"), or nothing for a backup of this system's own files. Only the name is read here; the
// commands below check it against the distribution list before anything runs.
std::optional<std::string> backup_distro(std::string_view path);
Result<Json> preview_backup_wsl(shell::Services& services, std::string_view path, const std::string& distro);
Result<Json> restore_backup_wsl(shell::Services& services, std::string_view path, const std::string& distro);

} // namespace kelvor::toolconfig
