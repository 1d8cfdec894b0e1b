/*
 * Each handler here turns one command's arguments into calls on the tool configuration code and
 * answers with JSON or with the error that stopped it. Those that accept a WSL target branch off
 * to their WSL counterpart before the host's registry and ConfigEnvironment are built; the branch
 * comes after any check or key list that both routes share. On the host route the handler owns the
 * registry object and the environment only borrows a pointer to it. Reading all setups goes to the
 * runtime's blocking pool, and the handler waits there for the result.
 */
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands/handlers.hpp"
#include "core/task_runtime.hpp"
#include "platform/elevation.hpp"
#include "platform/folders.hpp"
#include "platform/host.hpp"
#include "platform/registry.hpp"
#include "platform/url_opener.hpp"
#include "relay/api_keys.hpp"
#include "relay/kelvor_client.hpp"
#include "relay/relay_request.hpp"
#include "session/session_store.hpp"
#include "toolconfig/backups.hpp"
#include "toolconfig/checkup.hpp"
#include "toolconfig/checkup_findings.hpp"
#include "toolconfig/configure.hpp"
#include "toolconfig/targets.hpp"
#include "toolconfig/wsl_commands.hpp"
#include "toolconfig/wsl_target.hpp"
#include "tools/detection.hpp"
#include "tools/environment.hpp"

namespace kelvor::toolconfig {

namespace {

// A folder as a file URL for the system's opener: "/" between the parts (Windows' "\\" too), every byte
// but the unreserved ones percent-encoded, and a drive letter after "file:///".
std::string folder_url(const std::filesystem::path& folder) {
    std::string text = platform::path_text(folder);
    std::string url = "file://";
    if (!text.empty() && text.front() != '/') {
        url += '/';
    }
    // The bytes must be unsigned: 0xC3 held in a signed char would widen to a negative int, and
    // %02X would print FFFFFFC3 instead of C3.
    for (const unsigned char c : text) {
        if (c == '\\' || c == '/') {
            url += '/';
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                   c == '_' || c == '~' || c == ':') {
            url += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating zero.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    return url;
}

// The environment keeps the raw registry pointer, so the caller's registry has to outlive it.
// Callers that work on files alone pass null.
ConfigEnvironment environment_of(shell::Services& services, platform::Registry* registry) {
    const std::string& origin = services.client.origin();
    return system_environment(origin, relay::relay_api_base(origin), registry);
}

// Every checked tool's configuration on this system, read on the blocking pool: files, the policy and
// the search for the tools' programs all wait on the disk.
Result<std::vector<ToolSetup>> read_system_setups(shell::Services& services, const ConfigEnvironment& env) {
    tools::prepare_tool_environment();
    // The task borrows env from the caller's frame, which holds only because run_blocking hands
    // back the finished result before this function goes on.
    auto setups = services.runtime.run_blocking<std::vector<ToolSetup>>([&env] {
        const auto tool_env = tools::system_tool_environment();
        const auto ids = checked_tools(platform::host_os() == platform::HostOs::windows);
        auto read = read_tool_setups(env, ids, [&](std::string_view id) { return tools::is_installed(id, tool_env); });
        // Works on the setups just read, so it has to follow read_tool_setups, and it stays inside
        // the task because its probes belong to the same slow work.
        add_setup_findings(env, read, system_finding_probes(env));
        return read;
    });
    if (!setups) {
        return fail("读取工具配置失败：" + setups.error());
    }
    // Moved explicitly, since returning *setups by itself would copy the whole vector.
    return std::move(*setups);
}

// The "tools" argument of configure_tools: a non-empty array of {"toolId", "model"} strings.
Result<std::vector<ToolChoice>> tool_choices(const Json& tools) {
    std::vector<ToolChoice> choices;
    for (const auto& item : tools) {
        // For an item that is not an object both iterators become the end, which the next check
        // rejects.
        const auto id = item.is_object() ? item.find("toolId") : item.end();
        const auto model = item.is_object() ? item.find("model") : item.end();
        // The comparisons with end() must stay ahead of the is_string() calls, because an end
        // iterator may not be dereferenced.
        if (!item.is_object() || id == item.end() || model == item.end() || !id->is_string() || !model->is_string()) {
            // One bad item voids the whole list: two valid choices followed by one without a model
            // give the same error as an empty array, so no part of a malformed request is carried
            // out.
            choices.clear();
            break;
        }
        choices.push_back({id->get<std::string>(), model->get<std::string>()});
    }
    if (choices.empty()) {
        return fail("命令 configure_tools 的参数 tools 无效：应为由含 toolId 与 model 字符串的对象组成的非空数组");
    }
    return choices;
}

} // namespace

Result<Json> check_tool_setups_command(shell::Services& services, const shell::CommandArgs& args) {
    // Checked ahead of the WSL branch, so both routes need a session and receive the same token.
    const auto token = session::require_session(services.credentials);
    if (!token) {
        return std::unexpected(token.error());
    }
    if (wsl_target_requested(args)) {
        return check_tool_setups_wsl(services, args, *token);
    }
    // Declared before env so that it is destroyed after it; env holds only the pointer.
    const auto registry = platform::make_system_registry();
    const auto env = environment_of(services, registry.get());
    auto setups = read_system_setups(services, env);
    if (!setups) {
        return std::unexpected(setups.error());
    }
    // With skipTest the tester is an empty function object, which tells check_setups that there is
    // nothing to test keys with.
    const KeyTester test = args.flag("skipTest") ? KeyTester{} : gateway_tester(services.client.origin());
    // The key list is passed as a function, so the relay is asked only when check_setups calls it,
    // and a failed request is reported to check_setups rather than ending the command here. The
    // time is taken once, giving the whole check one reference point.
    return check_setups(
        *setups, [&] { return relay::all_api_keys(services.client, *token); }, test, std::chrono::system_clock::now());
}

Result<Json> repair_tool_setup_command(shell::Services& services, const shell::CommandArgs& args) {
    const auto registry = platform::make_system_registry();
    const auto env = environment_of(services, registry.get());
    // The caller names the tool but not the finding. The probes are built as they are for the
    // check-up, so both judge the system by the same means.
    auto outcome = repair_setup_finding(env, args.string("toolId"), system_finding_probes(env));
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return outcome->to_json();
}

Result<Json> tools_using_key_command(shell::Services& services, const shell::CommandArgs& args) {
    const auto token = session::require_session(services.credentials);
    if (!token) {
        return std::unexpected(token.error());
    }
    // Fetched up front, unlike in the check-up, because both routes need the list; if it fails, no
    // configuration is read.
    auto keys = relay::all_api_keys(services.client, *token);
    if (!keys) {
        return std::unexpected(keys.error());
    }
    if (wsl_target_requested(args)) {
        return tools_using_key_wsl(services, args, *keys);
    }
    const auto registry = platform::make_system_registry();
    const auto env = environment_of(services, registry.get());
    auto setups = read_system_setups(services, env);
    if (!setups) {
        return std::unexpected(setups.error());
    }
    return tools_using_key(*setups, *keys, args.u64("id"), std::chrono::system_clock::now());
}

Result<Json> configure_tools_command(shell::Services& services, const shell::CommandArgs& args) {
    // Validated before the route is chosen, so the WSL and host routes get the same checked list
    // and a malformed one stops the command before anything is configured.
    auto choices = tool_choices(args.value("tools"));
    if (!choices) {
        return std::unexpected(choices.error());
    }
    if (wsl_target_requested(args)) {
        return configure_tools_wsl(services, args, *choices);
    }
    const auto registry = platform::make_system_registry();
    const auto env = environment_of(services, registry.get());
    auto results = configure_tools(env, args.string("apiKey"), *choices, gateway_tester(services.client.origin()));
    if (!results) {
        return std::unexpected(results.error());
    }
    // Starts as an array because a default Json is null; without results the answer is then []
    // rather than null.
    Json answer = Json::array();
    for (const auto& result : *results) {
        answer.push_back(result.to_json());
    }
    return answer;
}

Result<Json> configure_tool_command(shell::Services& services, const shell::CommandArgs& args) {
    if (wsl_target_requested(args)) {
        return configure_tool_wsl(services, args);
    }
    const auto registry = platform::make_system_registry();
    auto env = environment_of(services, registry.get());
    // The interface asks first, then calls again with "elevate" to let the system's consent prompt
    // come up; a call without it is told that administrator rights are needed.
    if (args.flag("elevate")) {
        // No other handler here sets this helper, so the consent prompt depends on this flag
        // alone. The WSL route has already returned by now.
        env.start_elevated_helper = platform::start_elevated_helper;
    }
    auto outcome = configure_tool(env, args.string("toolId"), args.string("apiKey"), args.string("model"));
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return outcome->to_json();
}

Result<Json> list_backups_command(shell::Services& services, const shell::CommandArgs& args) {
    if (wsl_target_requested(args)) {
        return list_backups_wsl(services, args);
    }
    // Listing gets no registry, so list_backups must manage with a null pointer in the
    // environment.
    const auto env = environment_of(services, nullptr);
    auto entries = list_backups(env, args.optional_string("toolId"));
    if (!entries) {
        return std::unexpected(entries.error());
    }
    Json list = Json::array();
    for (const auto& entry : *entries) {
        list.push_back(entry.to_json());
    }
    return list;
}

Result<Json> preview_backup_command(shell::Services& services, const shell::CommandArgs& args) {
    // The route follows from the backup's own path, not from a target argument: a path that yields
    // a distribution goes to WSL, any other is handled on the host.
    if (const auto distro = backup_distro(args.string("path"))) {
        return preview_backup_wsl(services, args.string("path"), *distro);
    }
    const auto registry = platform::make_system_registry();
    // The temporary environment lives until the end of this statement, and the registry behind it
    // until the handler returns.
    auto preview = preview_backup(environment_of(services, registry.get()), args.string("path"));
    if (!preview) {
        return std::unexpected(preview.error());
    }
    return preview->to_json();
}

Result<Json> restore_backup_command(shell::Services& services, const shell::CommandArgs& args) {
    // Chosen by the same test as in the preview, so a path is restored on the side where it was
    // previewed.
    if (const auto distro = backup_distro(args.string("path"))) {
        return restore_backup_wsl(services, args.string("path"), *distro);
    }
    const auto registry = platform::make_system_registry();
    auto outcome = restore_backup(environment_of(services, registry.get()), args.string("path"));
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return outcome->to_json();
}

// What each checked tool's configuration holds today: whether it reaches the relay and its default
// model, without the key and without the session. `kelvor configure` keeps a model the user chose
// when the new key lists it, also one of the user's own Codex settings that does not use the relay.
Result<Json> read_tool_setups_command(shell::Services& services, const shell::CommandArgs&) {
    const auto registry = platform::make_system_registry();
    const auto env = environment_of(services, registry.get());
    auto answer = services.runtime.run_blocking<Json>([&env] {
        Json list = Json::array();
        for (const auto tool_id : checked_tools(platform::host_os() == platform::HostOs::windows)) {
            const auto reading = read_tool_config(env, tool_id);
            // A tool whose reading fails outright is left out of the list; one that was read but
            // has no usable entry is listed below with "readable" false.
            if (!reading) {
                continue;
            }
            std::optional<std::string> model;
            bool reaches_relay = false;
            // Two levels: the outer optional says whether the configuration could be read, the
            // inner one whether it holds an entry.
            if (reading->entry && *reading->entry) {
                model = (*reading->entry)->model;
                reaches_relay = (*reading->entry)->reaches_relay;
            } else if (reading->entry && reading->exists && backup_label_of(tool_id) == "codex") {
                // Reached when the file exists and is readable but holds no entry. A top-level
                // model = "m1" then gives readable true, reachesRelay false and model "m1"; if
                // this second load fails, the model stays null.
                if (auto document = load_toml_document(platform::path_from_text(reading->path))) {
                    const auto node = document->root().get("model");
                    const auto value = node ? node->as_string() : std::nullopt;
                    // A missing or non-string value counts as no model. The text is copied into a
                    // string of its own because document ends with this block.
                    model = value ? std::optional(std::string(*value)) : std::nullopt;
                }
            }
            // The model key is present even without a value, as null, so each listed tool has the
            // same four keys.
            list.push_back(Json{{"toolId", tool_id},
                                {"readable", reading->entry.has_value()},
                                {"reachesRelay", reaches_relay},
                                {"model", model ? Json(*model) : Json(nullptr)}});
        }
        return list;
    });
    if (!answer) {
        return fail("读取工具配置失败：" + answer.error());
    }
    return std::move(*answer);
}

// Opens the folder of a tool's configuration file in the system's file manager, so that a file the
// check-up could not read can be found and mended by hand. The command takes a tool id, never a path:
// only the folders of the tools' own files can be shown.
Result<Json> show_config_folder_command(shell::Services& services, const shell::CommandArgs& args) {
    const auto label = backup_label_of(args.string("toolId"));
    if (!label || *label == registry_label) {
        return fail("该工具没有配置文件");
    }
    // No registry is needed, as the label for registry settings was turned away above.
    const auto env = environment_of(services, nullptr);
    const auto file = config_file_of(env, *label);
    if (!file) {
        return std::unexpected(file.error());
    }
    const std::filesystem::path folder = file->parent_path();
    std::error_code error;
    // The error_code overload returns false instead of throwing, so a folder that cannot be
    // examined gets the same message as a missing one.
    if (!std::filesystem::is_directory(folder, error)) {
        return fail("配置文件所在的文件夹不存在：" + platform::path_text(folder));
    }
    if (auto opened = services.url_opener.open(folder_url(folder)); !opened) {
        return fail("无法打开文件夹：" + opened.error().message);
    }
    return Json(nullptr);
}

} // namespace kelvor::toolconfig
