#include "toolconfig/checkup_verdict.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "toolconfig/checkup_findings.hpp"

namespace kelvor::toolconfig {

namespace {

constexpr std::string_view read_only_repair_note = "配置文件为只读，修复时不会覆盖它；请先取消只读再修复";

std::string string_member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::int64_t> integer_member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? std::optional(found->get<std::int64_t>())
                                                               : std::nullopt;
}

// Where a variable is set, in the words of the row.
std::string places_text(const Json& finding) {
    std::string joined;
    const auto places = finding.find("places");
    if (places == finding.end() || !places->is_array()) {
        return joined;
    }
    for (const auto& place : *places) {
        joined += (joined.empty() ? "" : "、") + finding_place_text(place.is_string() ? place.get<std::string>() : "");
    }
    return joined;
}

// A finding of a kind this build knows; another kind says nothing it could name.
bool known_finding(const Json& finding) {
    if (!finding.is_object()) {
        return false;
    }
    const std::string kind = string_member(finding, "kind");
    return kind == "codex_legacy_profile" || kind == "claude_foreign_key" || kind == "pi_default_elsewhere";
}

// A setting beside ours that makes the tool fail anyway, as the row says it.
std::string finding_text(const Json& finding) {
    const std::string kind = string_member(finding, "kind");
    if (kind == "codex_legacy_profile") {
        const auto line = integer_member(finding, "line");
        const std::string where =
            string_member(finding, "path") + (line ? " 第 " + std::to_string(*line) + " 行" : std::string());
        return "Codex " + string_member(finding, "version") + " 不再接受 profile 配置（" + where + "）";
    }
    const std::string variable = string_member(finding, "variable");
    if (kind == "claude_foreign_key") {
        return (variable.empty() ? "ANTHROPIC_API_KEY" : variable) + " 设置在" + places_text(finding) +
               "中，Claude Code 会多发送一个不属于 KELVOR 的密钥";
    }
    return "Pi 未把 KELVOR 设为默认模型，" + variable + "（" + places_text(finding) + "）会让 Pi 把请求发往其他服务";
}

// Where an unreadable file breaks and which file it is: "配置文件无法读取（第 6 行第 3 列）：{path}".
std::string unreadable_text(const Json& entry) {
    std::string text = "配置文件无法读取";
    if (const auto line = integer_member(entry, "line")) {
        text += "（第 " + std::to_string(*line) + " 行";
        if (const auto column = integer_member(entry, "column")) {
            text += "第 " + std::to_string(*column) + " 列";
        }
        text += "）";
    }
    if (const std::string path = string_member(entry, "path"); !path.empty()) {
        text += "：" + path;
    }
    return text;
}

// The healthy row names the key (its hint when it has no name) and the model it works with:
// "已连接 · {key} · {model}".
std::string connected_text(const Json& entry) {
    std::string text = "已连接";
    const std::string name = string_member(entry, "keyName");
    for (const std::string& part :
         {name.empty() ? string_member(entry, "keyHint") : name, string_member(entry, "model")}) {
        if (!part.empty()) {
            text += " · " + part;
        }
    }
    return text;
}

Json verdict(std::string_view code, std::string text, bool problem, bool repairable, bool retryable = false) {
    return Json{{"code", code},
                {"text", std::move(text)},
                {"problem", problem},
                {"repairable", repairable},
                {"retryable", retryable}};
}

// A gateway that did not answer (HTTP 502 or 504) says nothing about the tool's setup.
bool gateway_did_not_answer(std::string_view message) {
    return message.ends_with("（HTTP 502）") || message.ends_with("（HTTP 504）");
}

Json configured_verdict(const Json& entry) {
    // The tool fails however good the key is, so this is what the user must hear first.
    if (const auto finding = entry.find("finding"); finding != entry.end() && known_finding(*finding)) {
        return verdict("finding", finding_text(*finding), true, true);
    }
    if (const auto unknown = entry.find("keyUnknown"); unknown != entry.end() && unknown->is_boolean() && *unknown) {
        return verdict("key_unknown", "密钥已删除或不属于此账户", true, true);
    }
    const std::string key_status = string_member(entry, "keyStatus");
    if (key_status == "disabled") {
        return verdict("key_disabled", "密钥已停用", true, true);
    }
    if (key_status == "quota_exhausted") {
        return verdict("key_quota_exhausted", "密钥额度已用尽", true, true);
    }
    if (key_status == "expired") {
        return verdict("key_expired", "密钥已过期", true, true);
    }
    if (const auto test = entry.find("test"); test != entry.end() && test->is_object()) {
        const auto ok = test->find("ok");
        if (ok == test->end() || !ok->is_boolean() || !*ok) {
            const std::string message = string_member(*test, "message");
            if (gateway_did_not_answer(message)) {
                // Configuring again would change nothing; checking again later may find it answering.
                return verdict("relay_unavailable", "KELVOR 服务未响应，请稍后重试：" + message, true, false, true);
            }
            return verdict("connection_failed", message.empty() ? "连接失败" : "连接失败：" + message, true, true);
        }
        if (const auto listed = test->find("modelListed"); listed != test->end() && listed->is_boolean() && !*listed) {
            return verdict("model_not_listed", "模型不在此密钥的可用列表中", true, true);
        }
    }
    return verdict("connected", connected_text(entry), false, false);
}

Json entry_verdict(const Json& entry) {
    const std::string state = string_member(entry, "state");
    if (state == "configured") {
        return configured_verdict(entry);
    }
    if (state == "not_configured") {
        return verdict("not_configured", "未配置", false, false);
    }
    if (state == "points_elsewhere") {
        return verdict("points_elsewhere", "指向其他服务", true, true);
    }
    if (state == "unreadable") {
        // A file the tool's own parser refuses is never overwritten, so configuring cannot mend it.
        return verdict("unreadable", unreadable_text(entry), true, false);
    }
    return verdict("not_installed", "未安装", false, false);
}

} // namespace

Json setup_verdict(const Json& entry) {
    if (!entry.is_object()) {
        return verdict("not_installed", "未安装", false, false);
    }
    Json result = entry_verdict(entry);
    // A read-only file is read and reported as it is; only its repair is affected.
    if (const auto read_only = entry.find("readOnly");
        result["repairable"] == true && read_only != entry.end() && read_only->is_boolean() && *read_only) {
        result["repairNote"] = read_only_repair_note;
    }
    return result;
}

} // namespace kelvor::toolconfig
