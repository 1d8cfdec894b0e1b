#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/configure_outcome.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "toolconfig/checkup.hpp"
#include "toolconfig/config_files.hpp"

// Settings beside our entry that make a configured tool fail or send another credential anyway: the
// check-up reports them on the tool's entry, and the repair puts them right through the same write
// path as configure (a backup first, a safe replace).
namespace kelvor::toolconfig {

// What the check-up asks of the machine besides the configuration files.
struct FindingProbes {
    // The installed Codex's "--version" text; nothing when it is not installed or does not answer.
    std::function<std::optional<std::string>()> codex_version;
    // Where a variable is set in the environment a launched tool gets, as place names
    // ("login_shell" on Linux; "user_environment" and "process" on Windows). Empty when unset.
    std::function<std::vector<std::string>(std::string_view name)> variable_places;
};

// The first Codex release whose configuration loader refuses the legacy profile selector and the
// [profiles.*] tables; 0.133.0 still starts with them.
inline constexpr int codex_profile_refused_since[3] = {0, 134, 0};

// The version numbers in a "--version" text ("codex-cli 0.177.4" gives 0, 177, 4).
std::optional<std::vector<int>> version_numbers(std::string_view text);

// Where a finding's variable is set, as the check-up row and the repair's advice name it: "settings",
// "login_shell", "user_environment", anything else the process environment.
std::string finding_place_text(std::string_view place);

// The finding of one configured setup, or nothing. The finding is a JSON object:
// {"kind", "path", "line", ...}; kinds "codex_legacy_profile" (with "version", "profile"),
// "claude_foreign_key" (with "variable", "places") and "pi_default_elsewhere" (with "variable",
// "places", "model").
std::optional<Json> find_setup_finding(const ConfigEnvironment& env, const ToolSetup& setup,
                                       const FindingProbes& probes);

// Adds the findings to the configured entries of `setups`.
void add_setup_findings(const ConfigEnvironment& env, std::vector<ToolSetup>& setups, const FindingProbes& probes);

// Puts the finding of `tool_id` right: Codex's profiles go into "<name>.config.toml" beside its file
// and the selector is removed; Claude Code's settings lose ANTHROPIC_API_KEY from "env" (the
// environment's copies are named in the message, not changed); Pi's settings get our provider and
// model as their default. Every changed file is backed up first. "未发现需要修复的问题" when there is
// nothing to do.
Result<ConfigureOutcome> repair_setup_finding(const ConfigEnvironment& env, std::string_view tool_id,
                                              const FindingProbes& probes);

// The probes of this machine: the Codex found on the tools' search path, and the login shell's
// environment (Linux) or HKCU\Environment and this process's environment (Windows).
FindingProbes system_finding_probes(const ConfigEnvironment& env);

} // namespace kelvor::toolconfig
