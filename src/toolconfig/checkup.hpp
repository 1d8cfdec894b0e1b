#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/configure_outcome.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "toolconfig/config_files.hpp"

// The check-up of every configurable tool: what its configuration holds, whether the key there is one
// of the account's and still usable, and whether the relay accepts it. Also configuring several tools
// with one key, and finding the tools that use a key. Answers never hold a full key.
namespace kelvor::toolconfig {

enum class SetupState { not_installed, not_configured, unreadable, points_elsewhere, configured };

// "not_installed", "not_configured", "unreadable", "points_elsewhere" or "configured".
std::string_view setup_state_name(SetupState state);

// One tool's configuration as its adapter reads it.
struct ToolSetup {
    std::string tool_id;
    // The file's full path, or the policy key as text.
    std::string path;
    SetupState state = SetupState::not_configured;
    // Unreadable: where the text breaks its format, when that is why.
    std::optional<TextPosition> position;
    // The file exists and the user may not write it: it is read and reported as it is, but configure
    // refuses to replace it, so a repair would be refused too.
    bool read_only = false;
    // Configured: the key the tool sends (it stays in the back end) and its default model.
    std::string api_key;
    std::optional<std::string> model;
    // Configured: a setting beside our entry that makes the tool fail anyway (checkup_findings.hpp).
    std::optional<Json> finding;
};

// The tools the check-up reads: those with a configure adapter, in catalogue order; the two desktop
// apps only where they exist.
std::vector<std::string_view> checked_tools(bool desktop_apps);

// Reads each tool's configuration through its adapter's reader, changing nothing. `installed` tells
// whether detection finds a tool; it is asked only about tools without a configuration.
std::vector<ToolSetup> read_tool_setups(const ConfigEnvironment& env, std::span<const std::string_view> tool_ids,
                                        const std::function<bool(std::string_view tool_id)>& installed);

// The connection test of one key, as the check-up reports it.
struct KeyTest {
    bool ok = false;
    // The test's success text or its failure message.
    std::string message;
    std::vector<std::string> models;
    std::chrono::milliseconds duration{0};
};
using KeyTester = std::function<KeyTest(const std::string& api_key)>;

// The connection test against the gateway of `origin`, timed.
KeyTester gateway_tester(std::string origin);

// No more than this many key tests run at a time.
inline constexpr std::size_t max_parallel_tests = 4;

// Tests each distinct key once, at most four at a time; the results in the order of `keys`.
std::vector<KeyTest> test_keys(std::span<const std::string> keys, const KeyTester& test);

// The account's key records.
using KeyListFetch = std::function<Result<std::vector<Json>>()>;

// The check-up's answer for `setups`: each configured tool's key looked up in the account's key list,
// and, unless `test` is empty, tested; each entry carries its "verdict" (checkup_verdict.hpp). The
// key list is fetched while the keys are tested, so the whole takes about as long as the slowest of
// them.
Result<Json> check_setups(const std::vector<ToolSetup>& setups, const KeyListFetch& fetch_keys, const KeyTester& test,
                          std::chrono::system_clock::time_point now);

// The configured entries among `setups` whose key is the account's key `id`, without tests;
// "未找到密钥 {id}" when the account has no such key.
Result<Json> tools_using_key(const std::vector<ToolSetup>& setups, const std::vector<Json>& keys, std::uint64_t id,
                             std::chrono::system_clock::time_point now);

struct ToolChoice {
    std::string tool_id;
    std::string model;
};

// One tool's part in configure_tools: its outcome or failure message, and whether this call wrote a
// backup file of the earlier file or policy into the backup store.
struct ToolResult {
    std::string tool_id;
    Result<ConfigureOutcome> outcome;
    bool backup_made = false;
    // {"toolId", "ok", "message", "details", "changedFiles", "backupMade"}.
    Json to_json() const;
};

// Checks every entry's key, tool and model first: when none could be configured, nothing is sent and
// the first entry's refusal is the failure. Then tests the key once; when the test fails nothing is
// written and its message is the failure. Then configures each tool in order through configure_tool
// (each with its own lock and backup); a refused entry or one tool's failure does not stop the others.
Result<std::vector<ToolResult>> configure_tools(const ConfigEnvironment& env, std::string_view api_key,
                                                std::span<const ToolChoice> tools, const KeyTester& test);

} // namespace kelvor::toolconfig
