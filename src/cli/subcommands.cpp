#include "cli/subcommands.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

#include "cli/commands/context.hpp"
#include "cli/commands/groups.hpp"
#include "cli/completion.hpp"
#include "cli/format.hpp"
#include "cli/options.hpp"
#include "cli/progress.hpp"
#include "cli/suggestions.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "platform/folders.hpp"
#include "platform/terminal.hpp"
#include "shell/command_table.hpp"
#include "shell/number_texts.hpp"
#include "toolconfig/adapters.hpp"
#include "tools/catalogue.hpp"
#include "tools/environment.hpp"
#include "tools/launch.hpp"

namespace kelvor::cli::commands {

namespace {

// The model the app starts its configure dialog with.
std::string default_model(std::string_view tool_id) {
    if (tool_id == "claude" || tool_id == "claude-desktop") {
        return "claude-opus-5";
    }
    if (tool_id == "grok") {
        return "grok-4.6";
    }
    return "gpt-5.6";
}

// Which of the relay's models a tool can work with, by the family of its default model: Codex and the
// ChatGPT app speak OpenAI's protocol, Claude Code and the Claude app Claude's, Grok Build Grok's;
// OpenCode and Pi take any model the relay serves.
bool model_of_family(std::string_view tool_id, std::string_view model) {
    const std::string lower = text::ascii_lower(model);
    if (tool_id == "codex" || tool_id == "chatgpt-desktop") {
        return lower.starts_with("gpt-") || lower.starts_with("codex") ||
               (lower.size() > 1 && lower[0] == 'o' && lower[1] >= '0' && lower[1] <= '9');
    }
    if (tool_id == "claude" || tool_id == "claude-desktop") {
        return lower.starts_with("claude-");
    }
    if (tool_id == "grok") {
        return lower.starts_with("grok-");
    }
    return true;
}

std::string family_name(std::string_view tool_id) {
    if (tool_id == "claude" || tool_id == "claude-desktop") {
        return "Claude";
    }
    return tool_id == "grok" ? "Grok" : "OpenAI";
}

// Claude Code and the Claude app pick their model themselves; their adapters write none.
bool writes_model(std::string_view tool_id) {
    return tool_id != "claude" && tool_id != "claude-desktop";
}

std::string listed_models_text(const std::vector<std::string>& models) {
    std::string listed;
    for (const auto& model : models) {
        listed += (listed.empty() ? "" : "、") + model;
    }
    return "可用模型：" + listed;
}

// The model configure writes for one tool, or why it writes none. `skip` marks a key that serves no
// model of the tool's family at all, which `--all` passes over instead of failing.
struct ModelChoice {
    std::string model;
    std::string refusal;
    bool skip = false;
    std::optional<std::string> replaced; // the user's model that the chosen one replaces
};

// A model the key does not list is never written: the one asked for must be listed; without one the
// tool's current model is kept when listed, else its default is taken when listed, else none.
ModelChoice choose_model(std::string_view tool_id, const std::optional<std::string>& requested,
                         const std::optional<std::string>& current, const std::vector<std::string>& listed) {
    const auto is_listed = [&](std::string_view model) { return std::ranges::find(listed, model) != listed.end(); };
    ModelChoice choice;
    if (listed.empty()) {
        return {"", "此密钥没有可用的模型", true, std::nullopt};
    }
    if (!std::ranges::any_of(listed, [&](const std::string& model) { return model_of_family(tool_id, model); })) {
        return {"", "此密钥不提供 " + family_name(tool_id) + " 系列模型（" + listed_models_text(listed) + "）", true,
                std::nullopt};
    }
    const std::string fallback = default_model(tool_id);
    if (requested) {
        const std::string asked(text::trim(*requested));
        if (!is_listed(asked)) {
            return {"", "模型 " + asked + " 不在此密钥的可用列表中（" + listed_models_text(listed) + "）", false,
                    std::nullopt};
        }
        choice.model = asked;
    } else if (writes_model(tool_id) && current && is_listed(*current)) {
        choice.model = *current;
    } else if (is_listed(fallback)) {
        choice.model = fallback;
    } else if (!writes_model(tool_id)) {
        // The model is checked but not written: any of the family's will do.
        choice.model = *std::ranges::find_if(listed, [&](const std::string& m) { return model_of_family(tool_id, m); });
    } else {
        const std::string missing = current && *current != fallback ? "当前模型 " + *current + " 和默认模型 " + fallback
                                                                    : "默认模型 " + fallback;
        return {"", "此密钥的可用列表中没有" + missing + "，请用 --model 选择（" + listed_models_text(listed) + "）",
                false, std::nullopt};
    }
    if (writes_model(tool_id) && current && *current != choice.model) {
        choice.replaced = *current;
    }
    return choice;
}

// The models the key may use, from one connection test; nothing is written when it fails.
Result<std::vector<std::string>> tested_models(Context& ctx, std::string_view tool_id, const std::string& key) {
    Result<Json> answer = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在测试密钥…");
        answer = ctx.run("test_tool_connection", Json{{"toolId", tool_id}, {"apiKey", key}});
    }
    if (!answer) {
        return std::unexpected(answer.error());
    }
    std::vector<std::string> models;
    if (const auto listed = answer->find("models"); listed != answer->end() && listed->is_array()) {
        for (const auto& model : *listed) {
            if (model.is_string()) {
                models.push_back(model.get<std::string>());
            }
        }
    }
    return models;
}

// Each tool's current default model, by tool id; empty when the configurations cannot be read, so
// that the choice falls back to the defaults.
std::map<std::string, std::string, std::less<>> current_models(Context& ctx) {
    std::map<std::string, std::string, std::less<>> models;
    if (auto setups = ctx.run("read_tool_setups", Json::object()); setups && setups->is_array()) {
        for (const auto& setup : *setups) {
            if (setup.is_object() && setup.contains("model") && setup["model"].is_string()) {
                models[setup.value("toolId", "")] = setup["model"].get<std::string>();
            }
        }
    }
    return models;
}

std::optional<std::string> found_in(const std::map<std::string, std::string, std::less<>>& map, std::string_view key) {
    const auto found = map.find(key);
    return found != map.end() ? std::optional(found->second) : std::nullopt;
}

// One tool's result of configure_tools, in the words of the app's banner, with the model it replaced
// and the backup it made.
void print_tool_result(Context& ctx, const Json& result, const std::optional<std::string>& replaced,
                       const std::string& model, std::string_view prefix) {
    const std::string name = tool_name(result.value("toolId", ""));
    if (!result.value("ok", false)) {
        ctx.io.out << format::printable(std::string(prefix) + result.value("message", "")) << '\n';
        return;
    }
    ctx.io.out << format::printable(std::string(prefix));
    print_outcome(ctx, result);
    if (replaced) {
        ctx.io.out << "  " << format::printable("模型 " + *replaced + " → " + model) << '\n';
    }
    if (result.value("backupMade", false)) {
        ctx.io.out << "  原配置已备份\n";
    }
}

// `configure --all`: every installed tool that can be configured, with one key and one test.
int configure_all(Context& ctx, const ParsedOptions& options) {
    if (options.positionals.size() > 1) {
        return usage_error(ctx, "--all 与工具名称不能同时给出", "configure");
    }
    if (!one_key_source(options)) {
        return usage_error(ctx, "请用 --key-stdin 或 --key-id 给出密钥（二选一）", "configure");
    }
    std::map<std::string, std::string, std::less<>> models;
    for (const auto& given : options.all("model")) {
        const auto equals = given.find('=');
        const std::string tool_id = given.substr(0, equals);
        const auto* tool = tools::find_tool(tool_id);
        if (equals == std::string::npos || equals + 1 == given.size()) {
            return usage_error(ctx, "与 --all 同用时 --model 应写作 <工具>=<模型>：" + given, "configure");
        }
        if (tool == nullptr || !tool->supports_config) {
            return usage_error(ctx, "未知或不可配置的工具：" + tool_id, "configure");
        }
        models[tool_id] = given.substr(equals + 1);
    }
    auto key = chosen_key(ctx, options);
    if (!key) {
        return failure(ctx, key.error().message);
    }
    Result<Json> statuses = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在检测本机工具…");
        statuses = ctx.run("get_tool_statuses", Json::object());
    }
    if (!statuses) {
        return failure(ctx, statuses.error().message);
    }
    std::vector<std::string> installed_tools;
    for (const Json* status : format::extract_list(*statuses)) {
        if (status->is_object() && status->value("installed", false) && status->value("supportsConfig", false)) {
            installed_tools.push_back(status->value("id", ""));
        }
    }
    for (const auto& [tool_id, model] : models) {
        if (std::ranges::find(installed_tools, tool_id) == installed_tools.end()) {
            ctx.io.err << "未安装 " << tool_name(tool_id) << "，已跳过\n";
        }
    }
    if (installed_tools.empty()) {
        return failure(ctx, "没有已安装且可配置的工具");
    }
    auto listed = tested_models(ctx, installed_tools.front(), *key);
    if (!listed) {
        return failure(ctx, listed.error().message);
    }
    const auto current = current_models(ctx);
    Json chosen = Json::array();
    std::map<std::string, ModelChoice, std::less<>> choices;
    Json refused = Json::array();
    bool all_ok = true;
    for (const auto& tool_id : installed_tools) {
        ModelChoice choice = choose_model(tool_id, found_in(models, tool_id), found_in(current, tool_id), *listed);
        if (!choice.refusal.empty()) {
            all_ok = all_ok && choice.skip;
            refused.push_back(Json{{"toolId", tool_id},
                                   {"ok", false},
                                   {"skipped", choice.skip},
                                   {"message", choice.refusal},
                                   {"details", nullptr},
                                   {"changedFiles", Json::array()},
                                   {"backupMade", false}});
            continue;
        }
        chosen.push_back(Json{{"toolId", tool_id}, {"model", choice.model}});
        choices[tool_id] = std::move(choice);
    }
    Json results = Json::array();
    if (!chosen.empty()) {
        Result<Json> written = fail("");
        {
            Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在写入配置…");
            written = ctx.run("configure_tools", Json{{"apiKey", *key}, {"tools", std::move(chosen)}});
        }
        if (!written) {
            return failure(ctx, written.error().message);
        }
        results = std::move(*written);
    }
    for (const auto& result : results) {
        all_ok = all_ok && result.value("ok", false);
    }
    if (ctx.json) {
        for (auto& entry : refused) {
            results.push_back(std::move(entry));
        }
        print_json(ctx, results);
        return all_ok ? exit_ok : exit_failure;
    }
    for (const auto& result : results) {
        const std::string tool_id = result.value("toolId", "");
        const ModelChoice& choice = choices[tool_id];
        print_tool_result(ctx, result, choice.replaced, choice.model,
                          tool_name(tool_id) + (result.value("ok", false) ? "：" : "：失败："));
    }
    for (const auto& entry : refused) {
        ctx.io.out << format::printable(tool_name(entry.value("toolId", "")) +
                                        (entry.value("skipped", false) ? "：已跳过：" : "：失败：") +
                                        entry.value("message", ""))
                   << '\n';
    }
    return all_ok ? exit_ok : exit_failure;
}

// The tool id of `configure`, checked before the key is asked for: a slip of the fingers gets the
// catalogue's nearest id, as unknown subcommands get theirs.
std::optional<int> refuse_tool_id(Context& ctx, const std::string& tool_id) {
    const auto* tool = tools::find_tool(tool_id);
    if (tool == nullptr) {
        std::vector<std::string_view> ids;
        for (const auto& known : tools::catalogue()) {
            if (known.supports_config) {
                ids.push_back(known.id);
            }
        }
        std::string message = "未知的工具：" + format::printable(tool_id);
        if (const auto meant = closest(tool_id, ids)) {
            message += "。是否要运行 kelvor configure " + std::string(*meant) + "？";
        }
        return usage_error(ctx, message, "configure");
    }
    if (!tool->supports_config) {
        return failure(ctx, "该工具尚未提供配置适配器");
    }
    return std::nullopt;
}

// Asks once whether to write with administrator rights after `refusal`, and does so when the user
// agrees; the key was tested already.
int configure_elevated(Context& ctx, const std::string& refusal, Json args) {
    ctx.io.err << refusal << '\n' << "是否以管理员权限写入（Windows 会请求确认）？[y/N] " << std::flush;
    std::string answer;
    std::getline(ctx.io.in, answer);
    const std::string choice = text::ascii_lower(text::trim(answer));
    if (choice != "y" && choice != "yes") {
        return failure(ctx, "已取消");
    }
    args["elevate"] = true;
    auto outcome = ctx.run("configure_tool", args);
    if (!outcome) {
        return failure(ctx, outcome.error().message);
    }
    if (ctx.json) {
        print_json(ctx, *outcome);
        return exit_ok;
    }
    print_outcome(ctx, *outcome);
    return exit_ok;
}

int configure(Context& ctx, const ParsedOptions& options) {
    if (options.has("all")) {
        return configure_all(ctx, options);
    }
    if (options.positionals.size() < 2) {
        return usage_error(ctx, "缺少参数", "configure");
    }
    if (options.all("model").size() > 1) {
        return usage_error(ctx, "选项 --model 只能给出一次", "configure");
    }
    const std::string tool_id = options.positionals.at(1);
    if (!one_key_source(options)) {
        return usage_error(ctx, "请用 --key-stdin 或 --key-id 给出密钥（二选一）", "configure");
    }
    if (const auto refused = refuse_tool_id(ctx, tool_id)) {
        return *refused;
    }
    auto key = chosen_key(ctx, options);
    if (!key) {
        return failure(ctx, key.error().message);
    }
    auto listed = tested_models(ctx, tool_id, *key);
    if (!listed) {
        return failure(ctx, listed.error().message);
    }
    const auto current = current_models(ctx);
    const ModelChoice choice = choose_model(tool_id, options.value("model"), found_in(current, tool_id), *listed);
    if (!choice.refusal.empty()) {
        return failure(ctx, choice.refusal + "，未写入配置");
    }
    Result<Json> results = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在写入配置…");
        Json entries = Json::array();
        entries.push_back(Json{{"toolId", tool_id}, {"model", choice.model}});
        results = ctx.run("configure_tools", Json{{"apiKey", *key}, {"tools", std::move(entries)}});
    }
    if (!results) {
        return failure(ctx, results.error().message);
    }
    const Json result = results->is_array() && !results->empty() ? (*results)[0] : Json::object();
    if (!result.value("ok", false)) {
        const std::string message = result.value("message", "");
        // A policy only an administrator may write: a person at a terminal is offered, once, to write it
        // with administrator rights (the system then asks for consent itself); a script gets the message.
        if (message.starts_with(toolconfig::policy_needs_admin) && ctx.io.input_is_terminal) {
            return configure_elevated(ctx, message,
                                      Json{{"toolId", tool_id}, {"apiKey", *key}, {"model", choice.model}});
        }
        return failure(ctx, message);
    }
    if (ctx.json) {
        print_json(ctx, result);
        return exit_ok;
    }
    print_tool_result(ctx, result, choice.replaced, choice.model, "");
    return exit_ok;
}

} // namespace

Subcommand configure_subcommand() {
    return {"configure",
            "kelvor configure <工具> [--model <模型>] (--key-stdin | --key-id <ID>)\n"
            "  kelvor configure --all [--model <工具>=<模型>]… (--key-stdin | --key-id <ID>)",
            "把工具配置为通过 KELVOR 访问模型",
            "把工具配置为通过 KELVOR 访问模型。原设置会先备份；密钥将明文保存到工具的配置文件。\n"
            "先测试密钥：只写入此密钥可用列表中的模型，测试失败时不写入任何文件。\n"
            "--all 配置全部已安装且可配置的工具；此密钥不提供其系列模型的工具会被跳过；某个工具失败不影响其他工具，"
            "有工具失败时以状态 1 结束。\n",
            {{"--model <模型>", "默认模型；不填写时保留工具当前的模型（若此密钥可用），否则使用应用的默认值（若可用）。"
                                "与 --all 同用时写作 <工具>=<模型>，可多次给出"},
             {"--all", "配置全部已安装且可配置的工具"},
             {"--key-stdin", "从标准输入读取 API Key"},
             {"--key-id <ID>", "使用账户中此 ID 的密钥（密钥不经过命令行或终端）"}},
            {{"model", true, Operand::none, true}, {"all"}, {"key-stdin"}, {"key-id", true}},
            1,
            2,
            configure,
            Operand::configurable_tool};
}

} // namespace kelvor::cli::commands

namespace kelvor::cli::commands {

namespace {

// What a check-up entry says, in the interface's words, and whether it is a problem. Tools that are not
// installed or not configured are no problem: there is nothing of ours to repair.
struct Verdict {
    std::string text;
    bool problem = false;
};

// Where a variable is set, in the words of the check-up row.
std::string places_text(const Json& places) {
    std::string joined;
    for (const auto& place : places) {
        const std::string name = place.is_string() ? place.get<std::string>() : "";
        const std::string shown = name == "settings"           ? "Claude settings.json 的 env"
                                  : name == "login_shell"      ? "登录 shell 的环境"
                                  : name == "user_environment" ? "HKCU\\Environment"
                                                               : "当前进程的环境";
        joined += (joined.empty() ? "" : "、") + shown;
    }
    return joined;
}

// A setting beside ours that makes the tool fail anyway, as the row says it.
std::string finding_text(const Json& finding) {
    const std::string kind = finding.value("kind", "");
    const auto places = finding.contains("places") ? finding.at("places") : Json::array();
    if (kind == "codex_legacy_profile") {
        const auto line = finding.find("line");
        const std::string where = format::printable(finding.value("path", "")) +
                                  (line != finding.end() && line->is_number_integer()
                                       ? " 第 " + std::to_string(line->get<std::int64_t>()) + " 行"
                                       : std::string());
        return "Codex " + format::printable(finding.value("version", "")) + " 不再接受 profile 配置（" + where + "）";
    }
    if (kind == "claude_foreign_key") {
        return format::printable(finding.value("variable", "")) + " 设置在" + places_text(places) +
               "中，Claude Code 会多发送一个不属于 KELVOR 的密钥";
    }
    return "Pi 未把 KELVOR 设为默认模型，" + format::printable(finding.value("variable", "")) + "（" +
           places_text(places) + "）会让 Pi 把请求发往其他服务";
}

Verdict verdict(const Json& entry) {
    const std::string state = entry.value("state", "");
    if (state == "not_installed") {
        return {"未安装"};
    }
    if (state == "not_configured") {
        return {"未配置"};
    }
    if (state == "points_elsewhere") {
        return {"指向其他服务", true};
    }
    if (state == "unreadable") {
        // The file is named, and the place where it breaks, so the user knows what to open.
        const auto number = [&](const char* key) {
            const auto found = entry.find(key);
            return found != entry.end() && found->is_number_integer() ? std::optional(found->get<std::int64_t>())
                                                                      : std::nullopt;
        };
        std::string text = "配置文件无法读取";
        if (const auto line = number("line")) {
            text += "（第 " + std::to_string(*line) + " 行";
            if (const auto column = number("column")) {
                text += "第 " + std::to_string(*column) + " 列";
            }
            text += "）";
        }
        if (const std::string path = entry.value("path", ""); !path.empty()) {
            text += "：" + format::printable(path);
        }
        return {text, true};
    }
    if (const auto finding = entry.find("finding"); finding != entry.end() && finding->is_object()) {
        return {finding_text(*finding), true};
    }
    if (entry.value("keyUnknown", false)) {
        return {"密钥已删除或不属于此账户", true};
    }
    const std::string key_status = entry.value("keyStatus", "active");
    if (key_status == "disabled") {
        return {"密钥已停用", true};
    }
    if (key_status == "quota_exhausted") {
        return {"密钥额度已用尽", true};
    }
    if (key_status == "expired") {
        return {"密钥已过期", true};
    }
    const auto test = entry.find("test");
    if (test != entry.end() && test->is_object()) {
        if (!test->value("ok", false)) {
            // A gateway that timed out says nothing about the tool's setup: checking again later is
            // the way forward.
            const std::string message = test->value("message", "");
            if (message.ends_with("（HTTP 502）") || message.ends_with("（HTTP 504）")) {
                return {"KELVOR 服务未响应，请稍后运行 kelvor doctor 重试", true};
            }
            return {"连接失败", true};
        }
        if (!test->value("modelListed", true)) {
            return {"模型不在此密钥的可用列表中", true};
        }
    }
    return {"已连接"};
}

int doctor(Context& ctx, const ParsedOptions& options) {
    Result<Json> entries = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在体检本机工具…");
        entries = ctx.run("check_tool_setups", Json{{"skipTest", options.has("no-test")}});
    }
    if (!entries) {
        return failure(ctx, entries.error().message);
    }
    bool problem = false;
    std::vector<std::vector<std::string>> rows;
    for (const auto& entry : *entries) {
        const Verdict seen = verdict(entry);
        problem = problem || seen.problem;
        const auto text = [&](const char* key) {
            const auto found = entry.find(key);
            return found != entry.end() && found->is_string() ? format::printable(found->get<std::string>())
                                                              : std::string("-");
        };
        std::string key = entry.contains("keyName") ? text("keyName") : text("keyHint");
        std::string tested = "-";
        if (const auto test = entry.find("test"); test != entry.end() && test->is_object()) {
            tested = (test->value("ok", false) ? std::string("成功") : format::printable(test->value("message", ""))) +
                     "（" + std::to_string(test->value("durationMs", 0)) + " ms）";
        }
        rows.push_back({tool_name(entry.value("toolId", "")), seen.text, key, text("model"), tested});
    }
    if (ctx.json) {
        print_json(ctx, *entries);
    } else {
        ctx.io.out << format::table({"工具", "状态", "密钥", "模型", "连接测试"}, rows, ctx.io.output_is_terminal);
    }
    return problem ? exit_failure : exit_ok;
}

} // namespace

Subcommand doctor_subcommand() {
    return {"doctor",
            "kelvor doctor [--no-test]",
            "体检可配置工具的设置",
            "体检每个可配置工具的设置：配置文件是否可读、是否指向 KELVOR、所用密钥是否属于此账户且可用，"
            "并对每个不同的密钥测试一次连接。\n"
            "全部已配置的工具正常时以状态 0 结束，发现问题时以状态 1 结束。\n",
            {{"--no-test", "不测试连接，只读取配置与密钥列表"}},
            {{"no-test"}},
            1,
            1,
            doctor};
}

} // namespace kelvor::cli::commands

namespace kelvor::cli::commands {

namespace {

int test_connection(Context& ctx, const ParsedOptions& options) {
    if (!one_key_source(options)) {
        return usage_error(ctx, "请用 --key-stdin 或 --key-id 给出密钥（二选一）", "test");
    }
    auto key = chosen_key(ctx, options);
    if (!key) {
        return failure(ctx, key.error().message);
    }
    auto answer = ctx.run("test_tool_connection", Json{{"toolId", options.positionals.at(1)}, {"apiKey", *key}});
    if (!answer) {
        return failure(ctx, answer.error().message);
    }
    if (ctx.json) {
        print_json(ctx, *answer);
        return exit_ok;
    }
    ctx.io.out << format::printable(answer->value("message", "")) << '\n';
    if (const auto models = answer->find("models"); models != answer->end() && models->is_array()) {
        for (const auto& model : *models) {
            if (model.is_string()) {
                ctx.io.out << "  " << format::printable(model.get<std::string>()) << '\n';
            }
        }
    }
    return exit_ok;
}

int install_or_uninstall(Context& ctx, const ParsedOptions& options, bool install) {
    const std::string tool_id = options.positionals.at(1);
    Result<Json> outcome = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal,
                          (install ? "正在安装 " : "正在卸载 ") + format::printable(tool_name(tool_id)) + "…");
        outcome = ctx.run(install ? "install_tool" : "uninstall_tool", Json{{"toolId", tool_id}});
    }
    if (!outcome) {
        return failure(ctx, outcome.error().message);
    }
    print_outcome(ctx, *outcome);
    return exit_ok;
}

int install(Context& ctx, const ParsedOptions& options) {
    return install_or_uninstall(ctx, options, true);
}
int uninstall(Context& ctx, const ParsedOptions& options) {
    return install_or_uninstall(ctx, options, false);
}

// Without a desktop there is no terminal window to open: the tool takes over this terminal instead,
// started directly from its path with its own arguments.
int launch_here(Context& ctx, const std::string& tool_id, const std::string& directory, bool resume) {
    const auto* tool = tools::find_tool(tool_id);
    if (tool == nullptr) {
        return failure(ctx, "不支持的工具");
    }
    const auto env = tools::system_tool_environment();
    const auto path = tools::find_executable(tool->id, env);
    if (!path) {
        return failure(ctx, "工具尚未安装");
    }
    auto checked = tools::check_working_directory(directory);
    if (!checked) {
        return failure(ctx, checked.error().message);
    }
    std::vector<std::string> args;
    if (resume) {
        auto resume_args = tools::resume_arguments(tool->id);
        if (!resume_args) {
            return failure(ctx, "此工具尚未提供会话恢复适配器");
        }
        args = std::move(*resume_args);
    }
    ctx.io.out << std::flush;
    ctx.io.err << std::flush;
    auto ran = platform::run_in_this_terminal({*path, args, *checked, {tools::parent_folder(*path)}, false});
    if (!ran) {
        return failure(ctx, "启动 " + std::string(tool->name) + " 失败：" + ran.error().message);
    }
    return *ran;
}

int launch(Context& ctx, const ParsedOptions& options) {
    const std::string tool_id = options.positionals.at(1);
    const bool resume = options.has("resume");
    if (tool_id.ends_with("-desktop")) {
        auto done = ctx.run("launch_tool", Json{{"toolId", tool_id}, {"resumePrevious", false}});
        if (!done) {
            return failure(ctx, done.error().message);
        }
        if (ctx.json) {
            print_json(ctx, nullptr);
        }
        return exit_ok;
    }
    // A relative folder is taken from where the user stands; without one, the current folder.
    std::error_code error;
    std::filesystem::path directory =
        options.value("dir") ? platform::path_from_text(*options.value("dir")) : std::filesystem::current_path(error);
    if (!directory.empty() && directory.is_relative()) {
        directory = std::filesystem::absolute(directory, error);
    }
    const std::string directory_text = platform::path_text(directory.lexically_normal());
    if (!platform::has_desktop()) {
        return launch_here(ctx, tool_id, directory_text, resume);
    }
    auto done = ctx.run("launch_tool",
                        Json{{"toolId", tool_id}, {"workingDirectory", directory_text}, {"resumePrevious", resume}});
    if (!done) {
        return failure(ctx, done.error().message);
    }
    if (ctx.json) {
        print_json(ctx, nullptr);
    }
    return exit_ok;
}

} // namespace

std::vector<Subcommand> tool_subcommands() {
    return {
        {"test",
         "kelvor test <工具> (--key-stdin | --key-id <ID>)",
         "用 API Key 测试连接",
         "用 API Key 测试连接，并列出此 Key 可用的模型。\n",
         {{"--key-stdin", "从标准输入读取 API Key"},
          {"--key-id <ID>", "使用账户中此 ID 的密钥（密钥不经过命令行或终端）"}},
         {{"key-stdin"}, {"key-id", true}},
         2,
         2,
         test_connection,
         Operand::tool},
        configure_subcommand(),
        doctor_subcommand(),
        {"install",
         "kelvor install <工具>",
         "安装工具",
         "安装工具（运行官方 npm 包安装命令）。\n",
         {},
         {},
         2,
         2,
         install,
         Operand::tool},
        {"uninstall",
         "kelvor uninstall <工具>",
         "卸载工具",
         "卸载工具。已有配置与备份将保留。\n",
         {},
         {},
         2,
         2,
         uninstall,
         Operand::tool},
        {"launch",
         "kelvor launch <工具> [--dir <目录>] [--resume]",
         "在工作目录中启动工具",
         "在工作目录中启动工具。有桌面时在新的终端窗口中启动；没有桌面时（例如通过 SSH）直接在当前终端运行。\n",
         {{"--dir <目录>", "工作目录，默认当前目录"}, {"--resume", "恢复此目录的上次会话（codex、claude）"}},
         {{"dir", true, Operand::directory}, {"resume"}},
         2,
         2,
         launch,
         Operand::tool},
    };
}

} // namespace kelvor::cli::commands

namespace kelvor::cli::commands {

namespace {

// "2026-12-15T13:04:05.123Z" as local time "2026-12-15 21:04:05"; the text itself when it is not in
// that form.
std::string local_time(const std::string& iso) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    if (std::sscanf(iso.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u", &year, &month, &day, &hour, &minute, &second) != 6 ||
        month < 1 || month > 12) {
        return iso;
    }
    // Days since 1970-01-01 of a civil date (proleptic Gregorian).
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(y - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    const long long days = static_cast<long long>(era) * 146097 + day_of_era - 719468;
    const auto when = static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
    const std::tm* local = std::localtime(&when);
    char buffer[32];
    if (local == nullptr || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", local) == 0) {
        return iso;
    }
    return buffer;
}

std::string byte_size(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    char buffer[32];
    const double kib = static_cast<double>(bytes) / 1024;
    // Just under a megabyte would round to "1024.0 KB".
    const bool megabytes = kib >= 1023.95;
    std::snprintf(buffer, sizeof buffer, megabytes ? "%.1f MB" : "%.1f KB", megabytes ? kib / 1024 : kib);
    return buffer;
}

int backups_list(Context& ctx, const ParsedOptions& options) {
    // "kelvor backups [list] [TOOL]": the words before the tool are the subcommand's own.
    const std::size_t words = options.positionals.size() > 1 && options.positionals[1] == "list" ? 2 : 1;
    if (options.positionals.size() > words + 1) {
        return usage_error(ctx, "多余的参数：" + format::printable(options.positionals.back()), "backups");
    }
    Json args = Json::object();
    if (options.positionals.size() == words + 1) {
        args["toolId"] = options.positionals.back();
    }
    auto answer = ctx.run("list_backups", std::move(args));
    if (!answer) {
        return failure(ctx, answer.error().message);
    }
    if (ctx.json) {
        print_json(ctx, *answer);
        return exit_ok;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& entry : *answer) {
        // A backup that failed its check is shown, so the user knows of it, but cannot be restored.
        std::string size = byte_size(entry.value("size", std::uint64_t{0}));
        if (entry.value("damaged", false)) {
            size += "（备份已损坏）";
        }
        rows.push_back({local_time(entry.value("createdAt", "")), entry.value("toolId", ""), std::move(size),
                        format::printable(entry.value("path", ""))});
    }
    if (rows.empty()) {
        (ctx.io.output_is_terminal ? ctx.io.out : ctx.io.err) << "暂无备份\n";
        return exit_ok;
    }
    ctx.io.out << format::table({"时间", "工具", "大小", "备份文件"}, rows, ctx.io.output_is_terminal);
    return exit_ok;
}

int backups_restore(Context& ctx, const ParsedOptions& options) {
    const std::string path = options.positionals.at(2);
    if (!options.has("yes")) {
        // Restoring replaces the current configuration: a person confirms at the prompt, a script says
        // so with --yes. The preview checks the path and names the target before anyone is asked.
        if (!ctx.io.input_is_terminal) {
            return usage_error(ctx, "恢复备份需要确认：非交互运行时请加 --yes", "backups restore");
        }
        auto preview = ctx.run("preview_backup", Json{{"path", path}});
        if (!preview) {
            return failure(ctx, preview.error().message);
        }
        ctx.io.err << "将用此备份替换 " << format::printable(preview->value("target", ""))
                   << "，当前内容会先另存为备份。继续？[y/N] " << std::flush;
        std::string answer;
        std::getline(ctx.io.in, answer);
        const std::string choice = text::ascii_lower(text::trim(answer));
        if (choice != "y" && choice != "yes") {
            return failure(ctx, "已取消");
        }
    }
    auto outcome = ctx.run("restore_backup", Json{{"path", path}});
    if (!outcome) {
        return failure(ctx, outcome.error().message);
    }
    print_outcome(ctx, *outcome);
    return exit_ok;
}

} // namespace

std::vector<Subcommand> backup_subcommands() {
    return {
        {"backups list",
         "kelvor backups [<工具>]",
         "列出配置备份",
         "列出配置备份（每次配置前保存的原文件），新的在前。给出工具时只列出该工具的。\n"
         "备份中可能含有明文密钥，仅本人可读写。\n",
         {},
         {},
         1,
         3,
         backups_list,
         Operand::tool},
        {"backups restore",
         "kelvor backups restore <备份文件> [--yes]",
         "用备份替换当前配置",
         "用备份替换对应工具的当前配置，当前配置会先另存为备份。在终端中会先询问；脚本中需加 --yes。\n",
         {{"--yes", "不再询问，直接恢复"}},
         {{"yes"}},
         3,
         3,
         backups_restore,
         Operand::file},
    };
}

} // namespace kelvor::cli::commands

namespace kelvor::cli::commands {

namespace {

const char* execution_name(shell::Execution execution) {
    switch (execution) {
    case shell::Execution::synchronous:
        return "sync";
    case shell::Execution::asynchronous:
        return "async";
    case shell::Execution::blocking:
        return "blocking";
    }
    return "";
}

int list_commands(Context& ctx, const ParsedOptions&) {
    if (ctx.json) {
        Json commands = Json::array();
        for (const auto& command : shell::command_table()) {
            Json args = Json::array();
            for (const auto& arg : command.args) {
                args.push_back(Json{{"key", arg.key}, {"required", arg.required}});
            }
            commands.push_back(
                Json{{"name", command.name}, {"execution", execution_name(command.execution)}, {"args", args}});
        }
        print_json(ctx, commands);
        return exit_ok;
    }
    for (const auto& command : shell::command_table()) {
        ctx.io.out << command.name << '\t' << execution_name(command.execution);
        for (const auto& arg : command.args) {
            ctx.io.out << '\t' << arg.key << (arg.required ? "" : "?");
        }
        ctx.io.out << '\n';
    }
    return exit_ok;
}

} // namespace

int call(Context& ctx, const ParsedOptions& options) {
    Json arguments = Json::object();
    if (options.positionals.size() == 3) {
        std::string text = options.positionals[2];
        if (text == "-") {
            text.assign(std::istreambuf_iterator<char>(ctx.io.in), std::istreambuf_iterator<char>());
        }
        auto parsed = json_reader::parse_json_bounded(text);
        if (!parsed) {
            ctx.io.err << "参数不是有效的 JSON：" << json_reader::describe(text, parsed.error()) << '\n';
            return exit_usage;
        }
        arguments = std::move(*parsed);
        if (!arguments.is_object()) {
            ctx.io.err << "参数必须是 JSON 对象\n";
            return exit_usage;
        }
        if (auto checked = shell::check_number_texts(options.positionals[1], arguments, shell::number_texts(text));
            !checked) {
            return failure(ctx, checked.error().message);
        }
    }
    const auto result = ctx.run(options.positionals[1], std::move(arguments));
    if (!result) {
        return failure(ctx, result.error().message);
    }
    print_json(ctx, *result);
    return exit_ok;
}

namespace {

int help(Context& ctx, const ParsedOptions& options) {
    std::string topic;
    for (std::size_t i = 1; i < options.positionals.size(); ++i) {
        topic += (i == 1 ? "" : " ") + options.positionals[i];
    }
    if (!print_help(topic, ctx.io.out)) {
        ctx.io.err << unknown_subcommand_message(topic) << '\n';
        return exit_usage;
    }
    return exit_ok;
}

int completion(Context& ctx, const ParsedOptions& options) {
    if (options.positionals.size() < 2) {
        return usage_error(ctx, "请给出 shell：bash、zsh 或 fish（例如 kelvor completion bash）", "completion");
    }
    auto script = completion_script(options.positionals[1]);
    if (!script) {
        return usage_error(ctx, script.error().message, "completion");
    }
    ctx.io.out << *script;
    return exit_ok;
}

} // namespace

std::vector<Subcommand> meta_subcommands() {
    return {
        {"call",
         "kelvor call <命令> [<JSON 对象> | -]",
         "运行一个命令",
         "运行命令表中的一个命令（与桌面应用相同），结果以 JSON 输出。参数为 JSON 对象；- "
         "表示从标准输入读取参数（密钥不会出现在命令行里）。\n",
         {},
         {},
         2,
         3,
         call,
         Operand::command,
         false},
        {"commands",
         "kelvor commands",
         "列出全部命令",
         "列出命令表中的全部命令：名称、执行方式和参数（带 ? 的参数可以省略）。\n",
         {},
         {},
         1,
         1,
         list_commands},
        {"completion",
         "kelvor completion (bash | zsh | fish)",
         "输出 shell 补全脚本",
         "输出 bash、zsh 或 fish 的补全脚本。软件包已把它们装在各 shell 查找的位置；"
         "自行安装时例如 kelvor completion bash > ~/.local/share/bash-completion/completions/kelvor\n",
         {},
         {},
         1,
         2,
         completion,
         Operand::shell,
         false},
        {"help",
         "kelvor help [<子命令>]",
         "显示帮助",
         "显示全部子命令，或一个子命令的用法（与 kelvor <子命令> --help 相同）。\n",
         {},
         {},
         1,
         3,
         help,
         Operand::subcommand,
         false},
    };
}

} // namespace kelvor::cli::commands

namespace kelvor::cli {

const std::vector<Subcommand>& subcommands() {
    static const std::vector<Subcommand> table = [] {
        std::vector<Subcommand> all;
        for (auto group : {commands::session_subcommands, commands::status_subcommands, commands::key_subcommands,
                           commands::tool_subcommands, commands::backup_subcommands, commands::meta_subcommands}) {
            std::ranges::move(group(), std::back_inserter(all));
        }
        return all;
    }();
    return table;
}

namespace {

const Subcommand* find_subcommand(std::string_view name) {
    const auto& table = subcommands();
    const auto found = std::ranges::find(table, name, &Subcommand::name);
    return found == table.end() ? nullptr : &*found;
}

// The number of single-character edits (insert, delete, replace, swap of neighbours) between two
// words: a swap counts once, so "stauts" is one slip away from "status".
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

std::optional<std::string_view> closest(std::string_view typed, const std::vector<std::string_view>& candidates) {
    std::optional<std::string_view> best;
    std::size_t best_distance = 0;
    for (const auto candidate : candidates) {
        const std::size_t distance = edit_distance(text::ascii_lower(typed), candidate);
        const std::size_t allowed = std::max<std::size_t>(1, candidate.size() / 3);
        if (distance <= allowed && (!best || distance < best_distance)) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

namespace {

// The first words of the subcommands, each once, in the table's order.
std::vector<std::string_view> first_words() {
    std::vector<std::string_view> words;
    for (const auto& subcommand : subcommands()) {
        const std::string_view word = subcommand.name.substr(0, subcommand.name.find(' '));
        if (std::ranges::find(words, word) == words.end()) {
            words.push_back(word);
        }
    }
    return words;
}

// The actions of a group: "list", "create", ... for "keys".
std::vector<std::string_view> group_actions(std::string_view group) {
    std::vector<std::string_view> actions;
    for (const auto& subcommand : subcommands()) {
        if (subcommand.name.starts_with(group) && subcommand.name.size() > group.size() &&
            subcommand.name[group.size()] == ' ') {
            actions.push_back(subcommand.name.substr(group.size() + 1));
        }
    }
    return actions;
}

} // namespace

bool is_group(std::string_view name) {
    return !group_actions(name).empty();
}

bool is_subcommand(std::string_view name) {
    const auto words = first_words();
    return std::ranges::find(words, name) != words.end();
}

std::optional<std::string> nearest_subcommand(std::string_view typed) {
    if (const auto space = typed.find(' '); space != std::string_view::npos) {
        const std::string_view group = typed.substr(0, space);
        if (!is_group(group)) {
            return std::nullopt;
        }
        const auto action = closest(typed.substr(space + 1), group_actions(group));
        return action ? std::optional(std::string(group) + " " + std::string(*action)) : std::nullopt;
    }
    if (typed.starts_with("-")) {
        const auto option = closest(typed, {"--help", "--version"});
        return option ? std::optional(std::string(*option)) : std::nullopt;
    }
    const auto word = closest(typed, first_words());
    return word ? std::optional(std::string(*word)) : std::nullopt;
}

std::string unknown_subcommand_message(std::string_view typed) {
    std::string message = "未知的子命令：" + format::printable(std::string(typed));
    if (const auto meant = nearest_subcommand(typed)) {
        message += "。是否要运行 kelvor " + *meant + "？";
    }
    return message;
}

// Names and one-line descriptions, the descriptions in one column.
void print_summaries(const std::vector<std::pair<std::string, std::string_view>>& lines, std::ostream& out) {
    std::size_t width = 0;
    for (const auto& [name, summary] : lines) {
        width = std::max(width, format::display_width(name));
    }
    for (const auto& [name, summary] : lines) {
        out << "  " << name << std::string(width - format::display_width(name) + 3, ' ') << summary << '\n';
    }
}

bool print_help(std::string_view name, std::ostream& out) {
    if (name.empty()) {
        out << program_description << "\n子命令：\n";
        std::vector<std::pair<std::string, std::string_view>> lines;
        for (const auto& subcommand : subcommands()) {
            lines.emplace_back(subcommand.name, subcommand.summary);
        }
        print_summaries(lines, out);
        out << "\n用法：\n";
        for (const auto& subcommand : subcommands()) {
            out << "  " << subcommand.synopsis << '\n';
        }
        out << "  kelvor --version\n"
               "\n每个子命令都接受 --help；列出内容的子命令还接受 --json（供脚本读取的 JSON 输出）。\n"
               "退出状态：";
        for (const auto& [status, meaning] : exit_statuses) {
            out << (status == exit_ok ? "" : "；") << status << ' ' << meaning;
        }
        out << "。\n";
        return true;
    }
    const Subcommand* subcommand = find_subcommand(is_group(name) ? std::string(name) + " list" : std::string(name));
    if (subcommand == nullptr) {
        return false;
    }
    out << "用法：" << subcommand->synopsis << "\n\n" << subcommand->help << '\n';
    auto options = subcommand->option_help;
    if (subcommand->json) {
        options.emplace_back("--json", "输出供脚本读取的 JSON");
    }
    options.emplace_back("--help", "显示此帮助");
    std::size_t width = 0;
    for (const auto& [option, text] : options) {
        width = std::max(width, format::display_width(option));
    }
    for (const auto& [option, text] : options) {
        out << "  " << option << std::string(width - format::display_width(option) + 3, ' ') << text << '\n';
    }
    // A group's help goes on to its actions, each with its line.
    if (is_group(name)) {
        out << "\n" << name << " 的子命令：\n";
        std::vector<std::pair<std::string, std::string_view>> lines;
        for (const auto& action : subcommands()) {
            if (action.name.starts_with(std::string(name) + " ")) {
                lines.emplace_back("kelvor " + std::string(action.name), action.summary);
            }
        }
        print_summaries(lines, out);
        out << "详见 kelvor " << name << " <子命令> --help\n";
    }
    return true;
}

int run_subcommand(std::span<const std::string> args, const Io& io, const CommandRunner& runner,
                   const SessionStorage& storage) {
    // A group ("keys", "backups") alone, or followed by options, or for backups by a tool, lists;
    // otherwise the next word names the action.
    std::string name = args[0];
    const bool group = is_group(name);
    if (group) {
        const bool action = args.size() > 1 && find_subcommand(name + " " + args[1]) != nullptr;
        const std::string group_name = name;
        name = action ? group_name + " " + args[1] : group_name + " list";
        if (group_name == "keys" && !action && args.size() > 1 && !args[1].starts_with("-")) {
            io.err << unknown_subcommand_message("keys " + args[1]) << '\n';
            if (!nearest_subcommand("keys " + args[1])) {
                print_help("keys", io.err);
            }
            return exit_usage;
        }
    }
    const Subcommand* subcommand = find_subcommand(name);
    std::vector<OptionSpec> specs = subcommand->options;
    if (subcommand->json) {
        specs.push_back({"json"});
    }
    specs.push_back({"help"});
    auto parsed = parse_options(args.subspan(1), specs);
    // `call` runs a command as the app's bridge does, answer for answer; the others renew a refused
    // session once, as the app's interface does.
    const CommandRunner renewing = commands::with_one_refresh(runner);
    Context ctx{io, subcommand->handler == commands::call ? runner : renewing, storage};
    if (!parsed) {
        return commands::usage_error(ctx, parsed.error().message, name);
    }
    if (parsed->has("help")) {
        // "kelvor keys --help" is the group's help, with its actions; "kelvor keys list --help" the action's.
        const bool group_alone = group && (args.size() < 2 || find_subcommand(args[0] + " " + args[1]) == nullptr);
        print_help(group_alone ? args[0] : name, io.out);
        return exit_ok;
    }
    // The positionals seen by the handler start with the subcommand's words: "keys", "create", ...
    std::vector<std::string> positionals{args[0]};
    if (group && args.size() > 1 && args[1] == name.substr(name.find(' ') + 1)) {
        positionals.push_back(args[1]);
        parsed->positionals.erase(parsed->positionals.begin());
    }
    positionals.insert(positionals.end(), parsed->positionals.begin(), parsed->positionals.end());
    parsed->positionals = std::move(positionals);
    if (parsed->positionals.size() < subcommand->min_positionals ||
        parsed->positionals.size() > subcommand->max_positionals) {
        return commands::usage_error(ctx,
                                     parsed->positionals.size() < subcommand->min_positionals
                                         ? "缺少参数"
                                         : "多余的参数：" + parsed->positionals.back(),
                                     name);
    }
    ctx.json = parsed->has("json");
    return subcommand->handler(ctx, *parsed);
}

} // namespace kelvor::cli
