#pragma once

#include "commands/command_args.hpp"
#include "commands/command_table.hpp"
#include "commands/services.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

// The command handlers. Each subsystem defines its own in its commands.cpp; the command table in
// src/commands binds them to names, execution classes and argument schemas.
namespace kelvor::session {
shell::HandlerFunction restore_session_command;
shell::HandlerFunction login_with_token_command;
shell::HandlerFunction start_browser_login_command;
shell::HandlerFunction cancel_browser_login_command;
shell::HandlerFunction logout_local_command;
} // namespace kelvor::session

namespace kelvor::relay {
shell::HandlerFunction get_overview_command;
shell::HandlerFunction list_api_keys_command;
shell::HandlerFunction create_api_key_command;
shell::HandlerFunction update_api_key_command;
shell::HandlerFunction delete_api_key_command;
shell::HandlerFunction test_tool_connection_command;
shell::HandlerFunction network_proxy_command;
} // namespace kelvor::relay

namespace kelvor::tools {
shell::HandlerFunction get_tool_catalogue_command;
shell::HandlerFunction get_tool_statuses_command;
shell::HandlerFunction install_tool_command;
shell::HandlerFunction uninstall_tool_command;
shell::HandlerFunction launch_tool_command;
shell::HandlerFunction default_tool_directory_command;
shell::HandlerFunction select_tool_directory_command;
shell::HandlerFunction list_wsl_targets_command;
// The distributions alone (quick: none is started), then one distribution's entry of list_wsl_targets.
shell::HandlerFunction list_wsl_distributions_command;
shell::HandlerFunction probe_wsl_target_command;
shell::HandlerFunction launch_tool_wsl_command;
Result<Json> wsl_picked_directory(std::string_view target, const Json& picked);
} // namespace kelvor::tools

namespace kelvor::toolconfig {
shell::HandlerFunction configure_tool_command;
shell::HandlerFunction list_backups_command;
shell::HandlerFunction preview_backup_command;
shell::HandlerFunction restore_backup_command;
shell::HandlerFunction check_tool_setups_command;
shell::HandlerFunction repair_tool_setup_command;
shell::HandlerFunction configure_tools_command;
shell::HandlerFunction tools_using_key_command;
shell::HandlerFunction read_tool_setups_command;
shell::HandlerFunction show_config_folder_command;
} // namespace kelvor::toolconfig

namespace kelvor::shell {
// Answer of a command whose back end has not been built yet.
Result<Json> not_available(std::string_view command);
} // namespace kelvor::shell
