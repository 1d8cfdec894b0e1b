/*
 * Pins how one check-up entry becomes the verdict a user sees: a code, a line of Chinese text, and
 * flags for problem, repairable and retryable. Each test starts from the healthy entry that
 * connected() builds, changes a few fields, passes it to setup_verdict and compares the result.
 * Read together, the tests fix an order of precedence: a finding comes before a disabled key, and
 * a disabled key before a failed test. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "toolconfig/checkup_verdict.hpp"

namespace kelvor::toolconfig {
namespace {

// Overlays change on a healthy Codex entry, one top-level field at a time. The merge is shallow:
// {"test", {{"ok", false}}} replaces the whole test object, so message and modelListed go with it,
// which is how the case without a message comes about. A name the base lacks, such as readOnly or
// finding, is added.
Json connected(const Json& change) {
    Json entry = {{"toolId", "codex"},
                  {"path", "/home/amy/.codex/config.toml"},
                  {"state", "configured"},
                  {"model", "gpt-5.6"},
                  {"keyId", 1},
                  {"keyName", "主密钥"},
                  {"keyStatus", "active"},
                  {"keyUnknown", false},
                  {"keyHint", "sk-ma••••••••6789"},
                  {"test", {{"ok", true}, {"message", "KELVOR 连接与密钥验证成功"}, {"modelListed", true}}}};
    for (const auto& [name, value] : change.items()) {
        // Null means "leave the field out", so {"model", nullptr} gives an entry without a model.
        // test is exempt because a check without tests carries a null there, and the verdict has
        // to cope with that value.
        if (value.is_null() && name != "test") {
            // Erasing a name the base lacks does nothing, so {"column", nullptr} gives the same
            // entry as not naming column.
            entry.erase(name);
        } else {
            entry[name] = value;
        }
    }
    return entry;
}

// When several things are wrong the row names the one the user must hear first; only a problem that
// configuring again can mend offers a repair.
TEST(CheckupVerdict, EachEntryGetsOneLineAndWhetherItIsAProblemAndRepairable) {
    const struct {
        const char* name;
        Json change;
        std::string code, text;
        bool problem, repairable;
    } cases[] = {
        {"connected with key name and model", Json::object(), "connected", "已连接 · 主密钥 · gpt-5.6", false, false},
        {"connected without a model of its own", {{"model", nullptr}}, "connected", "已连接 · 主密钥", false, false},
        {"connected under a key the list names by its hint only",
         {{"keyName", nullptr}},
         "connected",
         "已连接 · sk-ma••••••••6789 · gpt-5.6",
         false,
         false},
        {"a check without tests", {{"test", nullptr}}, "connected", "已连接 · 主密钥 · gpt-5.6", false, false},
        // A disabled key also fails its test; the user must hear why, not the gateway's status.
        {"a disabled key before its failed test",
         {{"keyStatus", "disabled"}, {"test", {{"ok", false}, {"message", "网关认证或模型查询失败（HTTP 401）"}}}},
         "key_disabled",
         "密钥已停用",
         true,
         true},
        {"an exhausted key", {{"keyStatus", "quota_exhausted"}}, "key_quota_exhausted", "密钥额度已用尽", true, true},
        {"an expired key", {{"keyStatus", "expired"}}, "key_expired", "密钥已过期", true, true},
        {"a key the account does not have",
         {{"keyUnknown", true},
          {"keyId", nullptr},
          {"keyName", nullptr},
          {"keyStatus", nullptr},
          {"test", {{"ok", false}}}},
         "key_unknown",
         "密钥已删除或不属于此账户",
         true,
         true},
        {"a model the key may not use",
         {{"test", {{"ok", true}, {"modelListed", false}}}},
         "model_not_listed",
         "模型不在此密钥的可用列表中",
         true,
         true},
        {"a failed test of an active key",
         {{"test", {{"ok", false}, {"message", "无法连接 KELVOR，请检查网络"}}}},
         "connection_failed",
         "连接失败：无法连接 KELVOR，请检查网络",
         true,
         true},
        {"a failed test without a message", {{"test", {{"ok", false}}}}, "connection_failed", "连接失败", true, true},
        {"a file pointing elsewhere", {{"state", "points_elsewhere"}}, "points_elsewhere", "指向其他服务", true, true},
        // Configuring refuses a file it cannot parse, so there is nothing for a repair to do.
        {"a damaged file",
         {{"state", "unreadable"}, {"line", 3}, {"column", 7}},
         "unreadable",
         "配置文件无法读取（第 3 行第 7 列）：/home/amy/.codex/config.toml",
         true,
         false},
        {"a damaged file with its line only",
         {{"state", "unreadable"}, {"line", 3}, {"column", nullptr}},
         "unreadable",
         "配置文件无法读取（第 3 行）：/home/amy/.codex/config.toml",
         true,
         false},
        {"a damaged file without a position",
         {{"state", "unreadable"}},
         "unreadable",
         "配置文件无法读取：/home/amy/.codex/config.toml",
         true,
         false},
        {"no entry of ours", {{"state", "not_configured"}}, "not_configured", "未配置", false, false},
        {"a tool that is not there", {{"state", "not_installed"}}, "not_installed", "未安装", false, false},
        {"a finding of a kind this build does not know",
         {{"finding", {{"kind", "future"}, {"path", "/x"}, {"places", Json::array()}}}},
         "connected",
         "已连接 · 主密钥 · gpt-5.6",
         false,
         false},
    };
    // retryable is false and repairNote absent for every row, so both are checked here instead of
    // being columns of the table. A case that needs either belongs in one of the tests below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json verdict = setup_verdict(connected(c.change));
        EXPECT_EQ(verdict["code"], c.code);
        EXPECT_EQ(verdict["text"], c.text);
        EXPECT_EQ(verdict["problem"], c.problem);
        EXPECT_EQ(verdict["repairable"], c.repairable);
        EXPECT_EQ(verdict["retryable"], false);
        EXPECT_FALSE(verdict.contains("repairNote"));
    }
}

// A gateway that did not answer says nothing about the tool's setup: a new check-up, not a repair.
TEST(CheckupVerdict, AGatewayThatDidNotAnswerOffersANewCheckUp) {
    // In these entries the status appears nowhere but in the message text, so a change to the
    // （HTTP n） wording can change which code the verdict gets.
    for (const std::string status : {"502", "504"}) {
        const std::string message = "网关超时（HTTP " + status + "）";
        const Json verdict = setup_verdict(connected({{"test", {{"ok", false}, {"message", message}}}}));
        // Comparing the whole object also rules out extra members, which checks of single fields
        // would let through.
        EXPECT_EQ(verdict, (Json{{"code", "relay_unavailable"},
                                 {"text", "KELVOR 服务未响应，请稍后重试：" + message},
                                 {"problem", true},
                                 {"repairable", false},
                                 {"retryable", true}}));
    }
    // The counterpart: HTTP 500 stays a connection_failed, so a 5xx status is not enough to make a
    // verdict retryable.
    EXPECT_EQ(setup_verdict(connected({{"test", {{"ok", false}, {"message", "网关错误（HTTP 500）"}}}}))["code"],
              "connection_failed");
}

// A read-only file is reported as it reads; where a repair would rewrite it, the verdict says it will not.
TEST(CheckupVerdict, AReadOnlyFileGetsANoteOnlyWhereARepairWouldRewriteIt) {
    // Mending this state means rewriting the file, so readOnly adds the note. repairable stays
    // true: the repair is still offered, and the note asks the user to lift the read-only state
    // first.
    const Json elsewhere = setup_verdict(connected({{"state", "points_elsewhere"}, {"readOnly", true}}));
    EXPECT_EQ(elsewhere["repairable"], true);
    EXPECT_EQ(elsewhere["repairNote"], "配置文件为只读，修复时不会覆盖它；请先取消只读再修复");
    // The healthy entry needs no repair and the unreadable one cannot have one, so a note about
    // repairing would mislead in both.
    EXPECT_FALSE(setup_verdict(connected({{"readOnly", true}})).contains("repairNote"));
    EXPECT_FALSE(setup_verdict(connected({{"state", "unreadable"}, {"readOnly", true}})).contains("repairNote"));
}

// A setting beside ours makes the tool fail however good the key is, so it comes before the key.
TEST(CheckupVerdict, FindingsAreRepairableProblemsNamedWithWhereTheyAre) {
    // places holds identifiers that the text turns into labels, in the given order and joined with
    // 、: settings becomes "Claude settings.json 的 env" and user_environment becomes
    // HKCU\Environment. The two codex rows differ in line and profile; without a line the text
    // ends at the path.
    const struct {
        Json finding;
        std::string text;
    } cases[] = {
        {{{"kind", "codex_legacy_profile"},
          {"path", "/h/.codex/config.toml"},
          {"line", 3},
          {"version", "0.177.4"},
          {"profile", "w"}},
         "Codex 0.177.4 不再接受 profile 配置（/h/.codex/config.toml 第 3 行）"},
        {{{"kind", "codex_legacy_profile"}, {"path", "/h/.codex/config.toml"}, {"version", "0.177.4"}},
         "Codex 0.177.4 不再接受 profile 配置（/h/.codex/config.toml）"},
        {{{"kind", "claude_foreign_key"},
          {"path", "/h/.claude/settings.json"},
          {"variable", "ANTHROPIC_API_KEY"},
          {"places", {"settings", "login_shell"}}},
         "ANTHROPIC_API_KEY 设置在Claude settings.json 的 env、登录 shell 的环境中，Claude Code 会多发送一个不属于 "
         "KELVOR 的密钥"},
        {{{"kind", "pi_default_elsewhere"},
          {"path", "/h/.pi/agent/settings.json"},
          {"variable", "OPENAI_API_KEY"},
          {"places", {"user_environment", "process"}},
          {"model", "m"}},
         "Pi 未把 KELVOR 设为默认模型，OPENAI_API_KEY（HKCU\\Environment、当前进程的环境）会让 Pi 把请求发往其他服务"},
    };
    for (const auto& c : cases) {
        // The disabled key is there to lose: alone it gives key_disabled, so the code "finding"
        // shows that the finding is considered first.
        const Json verdict = setup_verdict(connected({{"keyStatus", "disabled"}, {"finding", c.finding}}));
        EXPECT_EQ(verdict["code"], "finding");
        EXPECT_EQ(verdict["text"], c.text);
        EXPECT_EQ(verdict["problem"], true);
        EXPECT_EQ(verdict["repairable"], true);
    }
}

} // namespace
} // namespace kelvor::toolconfig
