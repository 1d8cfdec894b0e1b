#pragma once

#include "commands/command_args.hpp"
#include "commands/services.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

// The command handlers. Each subsystem defines its own in its commands.cpp; the command table in
// src/commands binds them to names, execution classes and argument schemas.
namespace kelvor::session {
Result<Json> restore_session_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> login_with_token_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> start_browser_login_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> cancel_browser_login_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> logout_local_command(shell::Services& services, const shell::CommandArgs& args);
} // namespace kelvor::session

namespace kelvor::relay {
Result<Json> get_overview_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> list_api_keys_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> create_api_key_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> update_api_key_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> delete_api_key_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> test_tool_connection_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> network_proxy_command(shell::Services& services, const shell::CommandArgs& args);
} // namespace kelvor::relay

namespace kelvor::tools {
Result<Json> get_tool_catalogue_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> get_tool_statuses_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> install_tool_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> uninstall_tool_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> launch_tool_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> default_tool_directory_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> select_tool_directory_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> list_wsl_targets_command(shell::Services& services, const shell::CommandArgs& args);
// The distributions alone (quick: none is started), then one distribution's entry of list_wsl_targets.
Result<Json> list_wsl_distributions_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> probe_wsl_target_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> launch_tool_wsl_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> wsl_picked_directory(std::string_view target, const Json& picked);
} // namespace kelvor::tools

namespace kelvor::toolconfig {
Result<Json> configure_tool_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> list_backups_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> preview_backup_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> restore_backup_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> check_tool_setups_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> repair_tool_setup_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> configure_tools_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> tools_using_key_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> read_tool_setups_command(shell::Services& services, const shell::CommandArgs& args);
Result<Json> show_config_folder_command(shell::Services& services, const shell::CommandArgs& args);
} // namespace kelvor::toolconfig

namespace kelvor::shell {
// Answer of a command whose back end has not been built yet.
Result<Json> not_available(std::string_view command);
} // namespace kelvor::shell
