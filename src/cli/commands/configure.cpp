#include <algorithm>
#include <map>
#include <optional>
#include <ostream>

#include "cli/commands/context.hpp"
#include "cli/commands/groups.hpp"
#include "cli/format.hpp"
#include "cli/progress.hpp"
#include "cli/suggestions.hpp"
#include "cli/wsl_targets.hpp"
#include "core/text.hpp"
#include "toolconfig/adapters.hpp"
#include "tools/catalogue.hpp"

// Configuring tools to reach models through the relay: the model chosen for each tool, one tool or all.
namespace kelvor::cli::commands {

namespace {

// The model the app starts its configure dialog with, from the tool's catalogue row.
std::string default_model(std::string_view tool_id) {
    const auto* tool = tools::find_tool(tool_id);
    return tool != nullptr ? std::string(tool->default_model.value_or("")) : std::string();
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
    const auto* tool = tools::find_tool(tool_id);
    return tool == nullptr || tool->uses_model;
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
    if (options.has("wsl")) {
        return usage_error(ctx, "--all 与 --wsl 不能同时给出", "configure");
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
        if (tool == nullptr || !tool->supports_config()) {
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
    for (const Json* status : format::array_items(*statuses)) {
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
            if (known.supports_config()) {
                ids.push_back(known.id);
            }
        }
        std::string message = "未知的工具：" + format::printable(tool_id);
        if (const auto meant = closest(tool_id, ids)) {
            message += "。是否要运行 kelvor configure " + std::string(*meant) + "？";
        }
        return usage_error(ctx, message, "configure");
    }
    if (!tool->supports_config()) {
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
    // Inside a distribution there is no model of the Windows side's to keep.
    const auto current = options.has("wsl") ? decltype(current_models(ctx)){} : current_models(ctx);
    const ModelChoice choice = choose_model(tool_id, options.value("model"), found_in(current, tool_id), *listed);
    if (!choice.refusal.empty()) {
        return failure(ctx, choice.refusal + "，未写入配置");
    }
    Result<Json> results = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在写入配置…");
        Json entries = Json::array();
        entries.push_back(Json{{"toolId", tool_id}, {"model", choice.model}});
        results =
            ctx.run("configure_tools", with_wsl_target(Json{{"apiKey", *key}, {"tools", std::move(entries)}}, options));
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
    return Subcommand{
        .name = "configure",
        .synopsis = "kelvor configure <工具> [--model <模型>] (--key-stdin | --key-id <ID>)\n"
                    "  kelvor configure --all [--model <工具>=<模型>]… (--key-stdin | --key-id <ID>)",
        .summary = "把工具配置为通过 KELVOR 访问模型",
        .help = "把工具配置为通过 KELVOR 访问模型。原设置会先备份；密钥将明文保存到工具的配置文件。\n"
                "先测试密钥：只写入此密钥可用列表中的模型，测试失败时不写入任何文件。\n"
                "--all 配置全部已安装且可配置的工具；此密钥不提供其系列模型的工具会被跳过；某个工具失败不影响其他工具，"
                "有工具失败时以状态 1 结束。\n",
        .option_help = {{"--model <模型>",
                         "默认模型；不填写时保留工具当前的模型（若此密钥可用），否则使用应用的默认值（若可用）。"
                         "与 --all 同用时写作 <工具>=<模型>，可多次给出"},
                        {"--all", "配置全部已安装且可配置的工具"},
                        {"--key-stdin", "从标准输入读取 API Key"},
                        {"--key-id <ID>", "使用账户中此 ID 的密钥（密钥不经过命令行或终端）"},
                        {"--wsl <发行版>", wsl_option_help}},
        .options = {{.name = "model", .takes_value = true, .repeatable = true},
                    {"all"},
                    {"key-stdin"},
                    {.name = "key-id", .takes_value = true},
                    wsl_option},
        .min_positionals = 1,
        .max_positionals = 2,
        .handler = configure,
        .operand = Operand::configurable_tool};
}

} // namespace kelvor::cli::commands
