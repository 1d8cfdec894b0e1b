/*
 * Looks for settings beside a working entry that would still make Codex, Claude or Pi fail or use
 * another provider, and repairs them. find_setup_finding picks the tool's finder, which changes
 * nothing and returns a JSON finding or nothing; what it needs to know about the system comes
 * through FindingProbes. repair_setup_finding takes the write lock, reads the configuration and
 * looks for the finding again, and only then hands over to the tool's repair, so it acts on the
 * current state and not on an earlier check-up. The Claude and Pi repairs read members their
 * finders wrote, so the two sides must change together.
 */
#include "toolconfig/checkup_findings.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "toolconfig/configure.hpp"
#include "toolconfig/targets.hpp"
#include "tools/detection.hpp"
#include "tools/environment.hpp"

namespace kelvor::toolconfig {

namespace {

// Serves both as a member name in the settings' `env` and as an environment variable name. The
// repair texts spell it out themselves and have to be changed along with it.
constexpr std::string_view claude_key_variable = "ANTHROPIC_API_KEY";

// The variables Pi 1.11.0 takes another provider's key from; with one of them set and no default of
// its own, Pi sends its requests to that provider instead of ours.
constexpr std::array<std::string_view, 25> pi_foreign_key_variables{
    "ANTHROPIC_API_KEY", "OPENAI_API_KEY",   "AZURE_OPENAI_API_KEY", "GEMINI_API_KEY",     "GOOGLE_CLOUD_API_KEY",
    "GROQ_API_KEY",      "CEREBRAS_API_KEY", "XAI_API_KEY",          "OPENROUTER_API_KEY", "AI_GATEWAY_API_KEY",
    "ZAI_API_KEY",       "MISTRAL_API_KEY",  "MINIMAX_API_KEY",      "MOONSHOT_API_KEY",   "FIREWORKS_API_KEY",
    "TOGETHER_API_KEY",  "BASETEN_API_KEY",  "OPENCODE_API_KEY",     "KIMI_API_KEY",       "META_API_KEY",
    "DEEPSEEK_API_KEY",  "NVIDIA_API_KEY",   "CLOUDFLARE_API_KEY",   "XIAOMI_API_KEY",     "ANT_LING_API_KEY",
};

constexpr std::string_view pi_settings_parts[] = {".pi", "agent", "settings.json"};

// A failed read and a missing file both become nothing, which to a finder means no finding.
// repair_codex calls read_config_text directly because it has to report the error.
std::optional<std::string> file_text(const std::filesystem::path& path) {
    auto text = read_config_text(path);
    return text ? *text : std::nullopt;
}

// Compares part by part, with missing parts counting as 0. Against a boundary of 1.9.5, version
// 1.10 passes at the second part because 10 is greater than 9, and 1.9 fails at the third because
// 0 is less than 5. Equal versions pass.
bool version_at_least(const std::vector<int>& version, const int (&boundary)[3]) {
    for (std::size_t i = 0; i < 3; ++i) {
        const int part = i < version.size() ? version[i] : 0;
        if (part != boundary[i]) {
            return part > boundary[i];
        }
    }
    return true;
}

// The line (1-based) of the first top-level `profile` key, or of the first line that opens the
// `profiles` table, in text the TOML loader has already accepted. The document keeps no positions,
// so the line is found by looking at how lines begin; it only points the user at the place.
std::optional<std::size_t> legacy_profile_line(std::string_view text) {
    // What follows the word decides whether it is the whole key: `profile = "x"` and
    // `profiles.work.model` count, while `profile_dir` does not.
    const auto follows_key = [](std::string_view rest) {
        return rest.empty() || rest.front() == ' ' || rest.front() == '\t' || rest.front() == '=' ||
               rest.front() == '.';
    };
    bool at_root = true;
    std::size_t number = 0;
    for (const auto line : text::split_lines(text)) {
        ++number;
        const auto trimmed = text::trim(line);
        if (trimmed.starts_with('[')) {
            // After the first header, a line starting with `profile` sets a key of that table and
            // not the top-level one, so from here on only headers are looked at.
            at_root = false;
            auto header = text::trim(trimmed.substr(trimmed.starts_with("[[") ? 2 : 1));
            // The 8 is the length of "profiles". `[profiles]`, `[ profiles.work ]` and
            // `[[profiles]]` match, while `[profiles_old]` does not.
            if (header.starts_with("profiles") &&
                (follows_key(header.substr(8)) || header.substr(8).starts_with(']'))) {
                return number;
            }
            continue;
        }
        if (at_root) {
            for (const std::string_view name : {"profiles", "profile"}) {
                if (trimmed.starts_with(name) && follows_key(trimmed.substr(name.size()))) {
                    return number;
                }
            }
        }
    }
    // Reached, for example, when the key is written in quotes, which the prefix test does not see.
    // The finding then carries a null line.
    return std::nullopt;
}

std::optional<Json> codex_finding(const std::string& path, const FindingProbes& probes) {
    const auto text = file_text(platform::path_from_text(path));
    auto document = load_toml_text(text);
    if (!text || !document) {
        return std::nullopt;
    }
    const toml::Table root = document->root();
    const auto selector_node = root.get("profile");
    const auto selector = selector_node ? selector_node->as_string() : std::nullopt;
    const auto profiles = root.get_table("profiles");
    // An empty `profiles` table without a selector is not worth a finding.
    if (!selector && (!profiles || profiles->size() == 0)) {
        return std::nullopt;
    }
    // Asked only once the file is known to hold a legacy profile, so other files cost no version
    // probe. An unknown version gives no finding, because the profile may still be accepted.
    const auto version_text = probes.codex_version ? probes.codex_version() : std::nullopt;
    const auto version = version_text ? version_numbers(*version_text) : std::nullopt;
    if (!version || !version_at_least(*version, codex_profile_refused_since)) {
        return std::nullopt;
    }
    // Rebuilt from the parsed numbers, so words or suffixes around the version are dropped: {1,
    // 20, 3} becomes "1.20.3".
    std::string shown;
    for (std::size_t i = 0; i < version->size(); ++i) {
        shown += (i == 0 ? "" : ".") + std::to_string((*version)[i]);
    }
    Json finding = Json::object();
    finding["kind"] = "codex_legacy_profile";
    finding["path"] = path;
    const auto line = legacy_profile_line(*text);
    finding["line"] = line ? Json(*line) : Json(nullptr);
    finding["version"] = shown;
    // The selected profile if there is one, else the first name in the table. Without a selector
    // `profiles` is known to exist and to have entries, because the check above returned
    // otherwise.
    finding["profile"] = selector ? Json(std::string(*selector))
                                  : Json(profiles->keys().empty() ? std::string() : profiles->keys().front());
    return finding;
}

std::optional<Json> claude_finding(const std::string& path, const FindingProbes& probes) {
    // Collects every place that holds the variable, since removing it from one leaves the others
    // in effect. The names used here are read back by repair_claude and finding_place_text.
    std::vector<std::string> places;
    // Settings that cannot be read only leave out this one place; the environment is still asked.
    if (auto settings = load_json_text(file_text(platform::path_from_text(path)))) {
        const auto env = settings->find("env");
        // The member counts whatever its value is, even when it is empty.
        if (env != settings->end() && env->is_object() && env->contains(claude_key_variable)) {
            places.emplace_back("settings");
        }
    }
    if (probes.variable_places) {
        for (auto& place : probes.variable_places(claude_key_variable)) {
            places.push_back(std::move(place));
        }
    }
    if (places.empty()) {
        return std::nullopt;
    }
    return Json{{"kind", "claude_foreign_key"},
                {"path", path},
                {"line", nullptr},
                {"variable", claude_key_variable},
                {"places", places}};
}

// The model Pi should start with: the newest model entry of ours in Pi's registry (configure appends
// each new model at the end).
std::optional<std::string> pi_relay_model(const std::string& models_path) {
    auto registry = load_json_text(file_text(platform::path_from_text(models_path)));
    if (!registry) {
        return std::nullopt;
    }
    // Points into `registry`, which therefore has to stay alive and unchanged until the search is
    // done. A level that is missing or has another type leaves it null.
    const nlohmann::json* models = nullptr;
    if (const auto providers = registry->find("providers"); providers != registry->end() && providers->is_object()) {
        if (const auto provider = providers->find("kelvor"); provider != providers->end() && provider->is_object()) {
            if (const auto list = provider->find("models"); list != provider->end() && list->is_array()) {
                models = &*list;
            }
        }
    }
    if (models == nullptr) {
        return std::nullopt;
    }
    // Walks from the end and skips entries without a string id. For the ids "a", "b" and a last
    // entry with none, the answer is "b".
    for (auto entry = models->rbegin(); entry != models->rend(); ++entry) {
        if (entry->is_object() && entry->contains("id") && (*entry)["id"].is_string()) {
            return (*entry)["id"].get<std::string>();
        }
    }
    return std::nullopt;
}

std::optional<Json> pi_finding(const ConfigEnvironment& env, const std::string& models_path,
                               const FindingProbes& probes) {
    const auto settings_path = profile_file(env, pi_settings_parts);
    const auto model = pi_relay_model(models_path);
    // Without a model of ours there would be nothing to set as the default, and without the probe
    // no foreign key could be seen, so either one missing means no finding.
    if (!settings_path || !model || !probes.variable_places) {
        return std::nullopt;
    }
    auto settings = load_json_text(file_text(*settings_path));
    if (!settings) {
        // A settings file Pi cannot read is Pi's own complaint; there is nothing safe to change.
        return std::nullopt;
    }
    // A member of another type is treated like a missing one.
    const auto text_of = [&](const char* name) -> std::optional<std::string> {
        const auto member = settings->find(name);
        return member != settings->end() && member->is_string() ? std::optional(member->get<std::string>())
                                                                : std::nullopt;
    };
    // Both are needed: our provider without a default model still goes on to the variables. Any
    // string is accepted as the model, so a user's own choice among our models is left alone.
    if (text_of("defaultProvider") == "kelvor" && text_of("defaultModel")) {
        return std::nullopt;
    }
    // Stops at the first variable found, in the order of the array. One is enough, because the
    // repair sets a default and does not remove variables.
    for (const auto variable : pi_foreign_key_variables) {
        auto places = probes.variable_places(variable);
        if (!places.empty()) {
            // "path" and "model" are what repair_pi works from, so it writes the same file and
            // model that were reported.
            return Json{{"kind", "pi_default_elsewhere"},
                        {"path", platform::path_text(*settings_path)},
                        {"line", nullptr},
                        {"variable", variable},
                        {"places", places},
                        {"model", *model}};
        }
    }
    return std::nullopt;
}

// TOML text of a key: bare when it may be, else a basic string.
std::string toml_key(const std::string& key) {
    // An empty key has to be quoted as well. Other keys use JSON's string form, so `a.b` is
    // written as "a.b" in quotes and its dot is not taken for a path separator.
    const bool bare = !key.empty() && std::ranges::all_of(key, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return bare ? key : Json(key).dump();
}

// A table's keys and values as a TOML document of their own: plain values with their exact source,
// sub-tables as sections below `prefix`. Arrays of tables are not moved.
Status render_table(const toml::Table& table, const std::string& prefix, std::string& out) {
    // Sub-tables are held back until the plain values are out. In TOML a key belongs to the last
    // header above it, so a value written after a section would end up inside that section.
    std::vector<std::pair<std::string, toml::Table>> sections;
    for (const auto& key : table.keys()) {
        const auto node = table.get(key);
        if (!node) {
            continue;
        }
        const auto kind = node->kind();
        if (kind == toml::Kind::array_of_tables) {
            // The caller renders every profile before it writes a file, so this refusal leaves the
            // configuration as it was.
            return fail("profile 中含有表数组，请手动迁移");
        }
        // An inline table is a value on one line, so it is written with its source like the plain
        // values.
        if (toml::is_table(kind) && kind != toml::Kind::inline_table) {
            sections.emplace_back(key, *node->as_table());
            continue;
        }
        out += toml_key(key) + " = " + node->source() + "\n";
    }
    for (const auto& [key, sub] : sections) {
        // The prefix starts empty because the profile's own table becomes the root of the new
        // file: `profiles.work.tools.web` is written as `[tools.web]`.
        const std::string path = prefix.empty() ? toml_key(key) : prefix + "." + toml_key(key);
        out += "\n[" + path + "]\n";
        // On failure `out` is left partly filled, and the caller must not use it.
        if (auto rendered = render_table(sub, path, out); !rendered) {
            return rendered;
        }
    }
    return {};
}

// The name becomes part of a file name, so only characters without a meaning in a path are let
// through. A name such as `a/b` or `a.b` is refused, as is one longer than 64 bytes.
bool safe_profile_name(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::ranges::all_of(name, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

Status written(const Result<WriteOutcome>& outcome) {
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    // This outcome arrives as a value and not as an error. Without the check, a repair that wrote
    // nothing would be reported as done.
    if (*outcome == WriteOutcome::target_changed) {
        return fail("配置文件已被其他程序修改，未进行修复，请重新体检");
    }
    return {};
}

Result<ConfigureOutcome> repair_codex(const ConfigEnvironment& env, const std::filesystem::path& path) {
    // This text is also what the final write names as the expected old content, so it must stay as
    // it was read.
    auto text = read_config_text(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto document = parse_toml_document(*text);
    if (!document) {
        return std::unexpected(document.error());
    }
    toml::Table root = document->root();
    // Everything is checked and rendered into memory first. An unusable name, an existing target
    // or a table that cannot be moved is found before the first file is written.
    std::vector<std::pair<std::filesystem::path, std::string>> moved;
    std::vector<std::string> names;
    if (const auto profiles = root.get_table("profiles")) {
        for (const auto& name : profiles->keys()) {
            // An entry under `profiles` that is not a table gives nothing here and is refused with
            // the same message as an unusable name.
            const auto table = profiles->get_table(name);
            if (!table || !safe_profile_name(name)) {
                return fail("profile 名称 " + name + " 无法用作文件名，请手动迁移");
            }
            const auto target = path.parent_path() / platform::path_from_text(name + ".config.toml");
            // An existing file may hold the user's own settings, so it is neither overwritten nor
            // merged.
            if (platform::metadata_readable(target)) {
                return fail(platform::path_text(target) + " 已存在，未进行修复");
            }
            std::string content;
            if (auto rendered = render_table(*table, "", content); !rendered) {
                return std::unexpected(rendered.error());
            }
            moved.emplace_back(target, std::move(content));
            names.push_back(name);
        }
    }
    // Removal has to follow the rendering above, which reads the profiles from this same document.
    // The main file is later written from the document without these two keys.
    root.remove("profile");
    root.remove("profiles");
    ConfigureOutcome outcome{"已按 Codex 的要求迁移 profile 配置", std::nullopt, {}};
    // The new files are written before the main file gives up its tables. If one of these writes
    // fails, the main file still holds every profile.
    for (const auto& [target, content] : moved) {
        if (auto done = written(write_config_file(env, "codex", target, content, std::nullopt)); !done) {
            return std::unexpected(done.error());
        }
        outcome.changed_files.push_back(platform::path_text(target));
    }
    // Passing the text read at the start lets a change made by another program in between come
    // back as target_changed instead of being overwritten.
    if (auto done = written(write_config_file(env, "codex", path, document->to_string(), *text)); !done) {
        return std::unexpected(done.error());
    }
    outcome.changed_files.push_back(platform::path_text(path));
    if (!names.empty()) {
        outcome.details = "需要某个 profile 时请用 codex --profile " + names.front() + " 启动";
    }
    return outcome;
}

Result<ConfigureOutcome> repair_claude(const ConfigEnvironment& env, const std::filesystem::path& path,
                                       const Json& finding) {
    ConfigureOutcome outcome{"已从 Claude 设置中删除 ANTHROPIC_API_KEY", std::nullopt, {}};
    // Only the settings file can be edited here. The other places are collected so that the user
    // can be told where to remove the variable by hand.
    std::vector<std::string> elsewhere;
    bool in_settings = false;
    for (const auto& place : finding.at("places")) {
        const auto name = place.get<std::string>();
        if (name == "settings") {
            in_settings = true;
        } else {
            elsewhere.push_back(finding_place_text(name));
        }
    }
    if (in_settings) {
        // The edit starts from the file's text at the time of the update and not from what the
        // finder read. Text that does not parse ends the repair with that error.
        const auto status = update_config_file(env, "claude", path, [](const std::optional<std::string>& current) {
            auto settings = parse_json_object(current);
            if (!settings) {
                return Result<std::string>(std::unexpected(settings.error()));
            }
            if (auto member = settings->find("env"); member != settings->end() && member->is_object()) {
                // Only this member goes. The `env` object stays even if it is now empty, and
                // erasing a name that is no longer there does nothing.
                member->erase(std::string(claude_key_variable));
            }
            return render_json_config(*settings, current, "Claude");
        });
        if (!status) {
            return std::unexpected(status.error());
        }
        outcome.changed_files.push_back(platform::path_text(path));
    }
    if (!elsewhere.empty()) {
        std::string where;
        for (const auto& place : elsewhere) {
            where += (where.empty() ? "" : "、") + place;
        }
        const std::string advice = "请从" + where + "中删除 ANTHROPIC_API_KEY，然后重新打开终端";
        // With the settings edited, the success message stays and the advice becomes its details.
        // With nothing edited, the advice replaces the message, since claiming a removal would be
        // untrue.
        if (in_settings) {
            outcome.details = advice;
        } else {
            outcome.message = advice;
        }
    }
    return outcome;
}

Result<ConfigureOutcome> repair_pi(const ConfigEnvironment& env, const Json& finding) {
    const auto path = platform::path_from_text(finding.at("path").get<std::string>());
    const std::string model = finding.at("model").get<std::string>();
    // Sets the two default members and leaves the rest of the parsed settings alone. Afterwards
    // pi_finding sees our provider and a string model, and reports nothing more.
    const auto status = update_config_file(env, "pi", path, [&](const std::optional<std::string>& current) {
        auto settings = parse_json_object(current);
        if (!settings) {
            return Result<std::string>(std::unexpected(settings.error()));
        }
        (*settings)["defaultProvider"] = "kelvor";
        (*settings)["defaultModel"] = model;
        return render_json_config(*settings, current, "Pi");
    });
    if (!status) {
        return std::unexpected(status.error());
    }
    return ConfigureOutcome{"已将 Pi 的默认模型设为 kelvor/" + model, std::nullopt, {platform::path_text(path)}};
}

// Every variable the login shell's environment holds; empty when there is no shell to ask.
std::map<std::string, std::string> login_shell_environment() {
    std::map<std::string, std::string> found;
    const auto shell = platform::environment_variable("SHELL");
    // The value has to be an absolute path, because it is started as a program. An empty map tells
    // the caller to fall back to this process's environment.
    if (!shell || !shell->starts_with('/')) {
        return found;
    }
    platform::ProcessRequest request;
    request.program = *shell;
    // Interactive and login together make the shell read both kinds of startup file, as variables
    // may be set in either.
    request.args = {"-i", "-l", "-c", "env"};
    // The startup files are the user's own and may hang or wait for input, hence the time limit.
    // Output from a run that timed out is dropped, as it may be incomplete.
    const auto result = platform::run_process(request, tools::probe_time_limit);
    if (!result || result->timed_out) {
        return found;
    }
    for (const auto line : text::split_lines(result->out)) {
        // Splits at the first equals sign, so `A=b=c` gives the name A and the value `b=c`. Lines
        // without a name before the sign are skipped, and the first of two equal names is kept.
        const auto equals = line.find('=');
        if (equals != std::string_view::npos && equals > 0) {
            found.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
        }
    }
    return found;
}

} // namespace

std::string finding_place_text(std::string_view place) {
    if (place == "settings") {
        return "Claude settings.json 的 env";
    }
    if (place == "login_shell") {
        return "登录 shell 的环境";
    }
    if (place == "user_environment") {
        return "HKCU\\Environment";
    }
    // Covers "process" and also any name not listed above, so a new place needs its own branch.
    return "当前进程的环境";
}

std::optional<std::vector<int>> version_numbers(std::string_view text) {
    std::vector<int> numbers;
    std::size_t i = 0;
    // Skips everything before the first digit, so "tool v10.4" gives {10, 4} and "1.2.3-beta"
    // gives {1, 2, 3}.
    while (i < text.size() && !(text[i] >= '0' && text[i] <= '9')) {
        ++i;
    }
    while (i < text.size() && numbers.size() < 3) {
        int value = 0;
        std::size_t digits = 0;
        // Nine digits at most: 999999999 fits an int, while ten digits could overflow it. A tenth
        // digit is not a dot, so it ends the parsing after this number.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 9) {
            value = value * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        // A dot without a digit after it ends the version: "1.x" gives {1}.
        if (digits == 0) {
            break;
        }
        numbers.push_back(value);
        if (i >= text.size() || text[i] != '.') {
            break;
        }
        ++i;
    }
    if (numbers.empty()) {
        return std::nullopt;
    }
    return numbers;
}

std::optional<Json> find_setup_finding(const ConfigEnvironment& env, const ToolSetup& setup,
                                       const FindingProbes& probes) {
    // A finding concerns a setup that otherwise works. In the other states the state itself is
    // already the problem to report.
    if (setup.state != SetupState::configured) {
        return std::nullopt;
    }
    if (setup.tool_id == "codex") {
        return codex_finding(setup.path, probes);
    }
    if (setup.tool_id == "claude") {
        return claude_finding(setup.path, probes);
    }
    if (setup.tool_id == "pi") {
        return pi_finding(env, setup.path, probes);
    }
    return std::nullopt;
}

void add_setup_findings(const ConfigEnvironment& env, std::vector<ToolSetup>& setups, const FindingProbes& probes) {
    for (auto& setup : setups) {
        // Overwrites the earlier value, so a finding that no longer holds is cleared. This has to
        // run before check_setups, which copies the finding into the entry.
        setup.finding = find_setup_finding(env, setup, probes);
    }
}

Result<ConfigureOutcome> repair_setup_finding(const ConfigEnvironment& env, std::string_view tool_id,
                                              const FindingProbes& probes) {
    // Refused before the lock is taken. The last return below relies on this list, because it
    // treats whatever is neither codex nor claude as pi.
    if (tool_id != "codex" && tool_id != "claude" && tool_id != "pi") {
        return fail("该工具没有可修复的问题");
    }
    // The lock covers the reading, the new finding and the writes, so another holder of it cannot
    // change the configuration between the decision and the repair.
    return under_config_write_lock([&]() -> Result<ConfigureOutcome> {
        auto reading = read_tool_config(env, tool_id);
        // The tests build on each other: each one dereferences what the one before has confirmed.
        // An unreadable file, a missing entry and one that points elsewhere all get the same
        // answer.
        if (!reading || !reading->entry || !*reading->entry || !(*reading->entry)->reaches_relay) {
            return fail("未发现需要修复的问题");
        }
        // Only the members the finders use are filled in. The key and model stay empty, so a
        // finder that came to need them would have to get them here.
        ToolSetup setup;
        setup.tool_id = std::string(tool_id);
        setup.path = reading->path;
        setup.state = SetupState::configured;
        const auto finding = find_setup_finding(env, setup, probes);
        if (!finding) {
            return fail("未发现需要修复的问题");
        }
        const auto path = platform::path_from_text(reading->path);
        if (tool_id == "codex") {
            return repair_codex(env, path);
        }
        if (tool_id == "claude") {
            return repair_claude(env, path, *finding);
        }
        return repair_pi(env, *finding);
    });
}

FindingProbes system_finding_probes(const ConfigEnvironment& env) {
    FindingProbes probes;
    // Nothing is kept between calls, so an updated Codex is seen the next time. A tool that is not
    // found gives no version, and with it no finding.
    probes.codex_version = [] {
        const auto tool_env = tools::system_tool_environment();
        const auto path = tools::find_executable("codex", tool_env);
        return path ? tools::probe_version(*path, tool_env) : std::nullopt;
    };
    // The pointer is copied so that the probe does not refer to `env`. The registry object itself
    // still has to outlive the probes.
    platform::Registry* registry = env.registry;
    // The login shell is asked once per check-up, and only when a variable is looked up: a user who
    // removed a variable sees the next check-up without it.
    auto login = std::make_shared<std::optional<std::map<std::string, std::string>>>();
    // std::function needs a copyable closure and a once_flag cannot be copied, so it is shared, as
    // is the result. Copies of the probe then use one shell run between them.
    auto login_once = std::make_shared<std::once_flag>();
    probes.variable_places = [registry, login, login_once](std::string_view name) {
        std::vector<std::string> places;
        const std::string key(name);
        if (platform::host_os() == platform::HostOs::windows) {
            if (registry != nullptr) {
                if (auto opened = registry->open_for_read(platform::RegistryRoot::current_user, "Environment")) {
                    const auto value = registry->query_value(*opened, key);
                    // A REG_SZ or REG_EXPAND_SZ value longer than its terminating null.
                    if (value && value->data.size() > 2) {
                        places.emplace_back("user_environment");
                    }
                    // The opened key has to be closed whether or not the value was found.
                    registry->close(*opened);
                }
            }
            // Asked in addition to the user's registry key, because a process also inherits
            // system-wide variables and those its parent set. One variable can therefore be
            // reported in both places.
            if (const auto value = platform::environment_variable(key); value && !value->empty()) {
                places.emplace_back("process");
            }
            return places;
        }
        // The first lookup starts the shell and the others reuse its answer, so going through Pi's
        // 25 variables costs one run. Concurrent callers wait here, which is why `login` is sure
        // to hold a map on the next line.
        std::call_once(*login_once, [&] { *login = login_shell_environment(); });
        const auto& shell = **login;
        // A shell that answered has the last word: if it lacks the variable, nothing is reported
        // even when this process has it. An empty value counts as not set.
        if (const auto found = shell.find(key); found != shell.end() && !found->second.empty()) {
            places.emplace_back("login_shell");
        } else if (shell.empty()) {
            // Without a login shell to ask, a launched tool gets this process's environment.
            if (const auto value = platform::environment_variable(key); value && !value->empty()) {
                places.emplace_back("process");
            }
        }
        return places;
    };
    return probes;
}

} // namespace kelvor::toolconfig
