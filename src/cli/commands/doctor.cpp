#include <cstdint>
#include <optional>
#include <ostream>

#include "cli/commands/context.hpp"
#include "cli/commands/groups.hpp"
#include "cli/format.hpp"
#include "cli/progress.hpp"

// The check-up of every configurable tool's setup: doctor.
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
    return Subcommand{.name = "doctor",
                      .synopsis = "kelvor doctor [--no-test]",
                      .summary = "体检可配置工具的设置",
                      .help =
                          "体检每个可配置工具的设置：配置文件是否可读、是否指向 KELVOR、所用密钥是否属于此账户且可用，"
                          "并对每个不同的密钥测试一次连接。\n"
                          "全部已配置的工具正常时以状态 0 结束，发现问题时以状态 1 结束。\n",
                      .option_help = {{"--no-test", "不测试连接，只读取配置与密钥列表"}},
                      .options = {{"no-test"}},
                      .min_positionals = 1,
                      .max_positionals = 1,
                      .handler = doctor};
}

} // namespace kelvor::cli::commands
