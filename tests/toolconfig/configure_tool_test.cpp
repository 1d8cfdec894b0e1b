/*
 * Runs configure_tool against a throwaway home and data folder and judges it by its message and by
 * the bytes it leaves on disk. The cases cover which input check answers first, what a desktop id
 * changes, and which shapes of an existing file are refused. Refusals are proved by comparing a
 * snapshot of the folder tree, so a stray lock file or backup counts as a failure too. Separate
 * checks tie the adapters to the tool catalogue and show what becomes of the write lock when an
 * exception escapes its holder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support.hpp"
#include "toolconfig/configure.hpp"
#include "toolconfig/targets.hpp"
#include "tools/catalogue.hpp"

namespace kelvor::toolconfig::testing {
namespace {

using ConfigureTool = TempHome;

// A catalogue row that names a target is configurable, so an adapter must write that target; an
// adapter no row names could never be reached.
TEST(ConfigureAdapters, EveryTargetOfTheCatalogueHasItsAdapterAndEveryAdapterARow) {
    const auto adapters = adapter_labels();
    // Collects the labels the catalogue uses, so that the second loop can look the other way. One
    // direction alone would miss either a target without an adapter or an adapter without a row.
    std::vector<std::string_view> named;
    for (const auto& tool : tools::catalogue()) {
        if (tool.config_target) {
            named.push_back(tool.config_target->backup_label);
            EXPECT_NE(std::ranges::find(adapters, tool.config_target->backup_label), adapters.end()) << tool.id;
        }
    }
    for (const auto label : adapters) {
        EXPECT_NE(std::ranges::find(named, label), named.end()) << label;
    }
    // Vector equality pins the order and the length as well as the names, so a new label must be
    // added here at its exact place. The begin and end come from two calls, so backup_labels() has
    // to refer to the same range both times.
    EXPECT_EQ(std::vector<std::string_view>(backup_labels().begin(), backup_labels().end()),
              (std::vector<std::string_view>{"codex", "claude", "grok", "opencode", "pi", "claude-desktop"}));
}

TEST_F(ConfigureTool, ChecksKeyThenModelThenToolAndTouchesNothingWhenRefusing) {
    // 43 characters of three UTF-8 bytes make 129 bytes, one more than the 128 that a case below
    // accepts. The limit therefore counts bytes: counted in characters, 43 would pass.
    std::string model129;
    for (int i = 0; i < 43; ++i) {
        model129 += "模";
    }
    struct Case {
        std::string tool;
        std::string key;
        std::string model;
        std::string message; // empty: accepted
    };
    // The key cases sit on both sides of the limits: 7 bytes fail and 8 pass, 8192 pass and 8193
    // fail. The key padded with a space and a no-break space is 10 bytes long yet refused, so the
    // raw size does not decide. The last two rows fix the order of checks: with an unknown tool, a
    // bad key is reported first, then a bad model. Tool ids must match exactly, hence the rows
    // with a capital or a leading space.
    const Case cases[] = {
        {"codex", "12345678", "m", ""},
        {"codex", "1234567", "m", "API Key 格式无效"},
        {"codex", "   \t\n   ", "m", "API Key 格式无效"},
        {"codex", " 1234567\u00a0", "m", "API Key 格式无效"},
        {"codex", std::string(8192, 'k'), "m", ""},
        {"codex", std::string(8193, 'k'), "m", "API Key 格式无效"},
        // Controls inside the key would start lines of their own in the tools' files.
        {"codex", "sk-abcdef\nmodel = \"x\"", "m", "API Key 格式无效"},
        {"codex", "sk-abcdef\rX", "m", "API Key 格式无效"},
        {"codex", std::string("sk-abc\0def", 10), "m", "API Key 格式无效"},
        {"codex", "sk-abc\x1b[2Jdef", "m", "API Key 格式无效"},
        {"codex", "sk-abc\tdef", "m", "API Key 格式无效"},
        {"codex", "12345678", std::string(128, 'm'), ""},
        {"codex", "12345678", model129, "模型名称无效"},
        {"codex", "12345678", " \u3000 ", "模型名称无效"},
        {"claude", "12345678", "", "模型名称无效"},
        {"Codex", "12345678", "m", "该工具尚未提供配置适配器"},
        {"openclaw", "12345678", "m", "该工具尚未提供配置适配器"},
        {" codex", "12345678", "m", "该工具尚未提供配置适配器"},
        {"openclaw", "short", "", "API Key 格式无效"},
        {"openclaw", "12345678", "", "模型名称无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " / key of " + std::to_string(c.key.size()) + " bytes / model of " +
                     std::to_string(c.model.size()) + " bytes");
        // Accepted cases write files, so both folders start empty for every case. Otherwise the
        // leftovers of one would spoil the tree comparison of the next refusal.
        fs::remove_all(home());
        fs::remove_all(data());
        fs::create_directories(home());
        fs::create_directories(data());
        auto outcome = configure_tool(env(), c.tool, c.key, c.model);
        if (c.message.empty()) {
            ASSERT_TRUE(outcome) << outcome.error().message;
            continue;
        }
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, c.message);
        // Not even the lock file or a folder was created.
        EXPECT_TRUE(tree(m_root) == (std::map<std::string, std::string>{{"data", "<dir>"}, {"home", "<dir>"}}));
    }
}

TEST_F(ConfigureTool, DesktopIdsGetTheDesktopMessageAndChatgptWritesTheCodexFile) {
    auto codex = configure_tool(env(), "codex", test_key, "gpt-5.6");
    ASSERT_TRUE(codex) << codex.error().message;
    const auto path = home() / ".codex" / "config.toml";
    const auto codex_text = read_bytes(path);
    // Without this the second run would edit the file the first one wrote, and equal bytes would
    // not show that the desktop id produces the whole file by itself.
    fs::remove(path);

    auto desktop = configure_tool(env(), "chatgpt-desktop", test_key, "gpt-5.6");
    ASSERT_TRUE(desktop) << desktop.error().message;
    EXPECT_EQ(codex->message, "KELVOR 配置已写入");
    EXPECT_EQ(desktop->message, "KELVOR 桌面配置已写入，请完全退出并重新打开对应 APP");
    EXPECT_EQ(read_bytes(path), codex_text);
    EXPECT_EQ(desktop->changed_files, codex->changed_files);
    // The details member is expected as null, not left out, and changedFiles as an array even for
    // a single path.
    EXPECT_EQ(desktop->to_json().dump(), Json({{"message", "KELVOR 桌面配置已写入，请完全退出并重新打开对应 APP"},
                                               {"details", nullptr},
                                               {"changedFiles", {platform::path_text(path)}}})
                                             .dump());
}

TEST_F(ConfigureTool, UnknownProfileFolderIsReported) {
    auto environment = env();
    // An empty optional is how the environment says that the user's folder is unknown. The test
    // key and model are valid, so the refusal can come from nothing but the missing folder.
    environment.profile_dir = [] { return std::optional<fs::path>(); };
    for (const char* tool : {"codex", "claude", "grok", "opencode", "pi"}) {
        auto outcome = configure_tool(environment, tool, test_key, "m");
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, "无法确定用户目录") << tool;
    }
}

// Every refusal of an adapter leaves its file and the whole backup store byte for byte as they were.
TEST_F(ConfigureTool, RefusalsLeaveTheFileAndTheBackupStoreUntouched) {
    struct Case {
        std::string tool;
        fs::path file;
        std::string content;
        std::string message;
    };
    const auto codex = home() / ".codex" / "config.toml";
    const auto grok = home() / ".grok" / "config.toml";
    const auto claude = home() / ".claude" / "settings.json";
    const auto opencode = home() / ".config" / "opencode" / "opencode.json";
    const auto pi = home() / ".pi" / "agent" / "models.json";
    // Each content parses but has the wrong type at one step of the path to the KELVOR entry, or
    // does not parse at all. The key "m.1" matches the model passed below; its dot is why TOML
    // needs it quoted. An empty JSON file counts as damaged, not as absent, and comments or
    // trailing commas are refused as well.
    const Case cases[] = {
        {"codex", codex, "model_providers = \"x\"\n", "model_providers 不是 TOML 表，未进行覆盖"},
        {"codex", codex, "[model_providers]\nkelvor = 1\n", "KELVOR provider 不是 TOML 表，未进行覆盖"},
        {"codex", codex, "[model_providers.kelvor]\nhttp_headers = 5\n", "provider 请求头不是 TOML 表，未进行覆盖"},
        {"codex", codex, "[model_providers.kelvor]\nenv_http_headers = [\"A\"]\n",
         "provider 请求头不是 TOML 表，未进行覆盖"},
        {"codex", codex, "model = = 1\n", "现有 TOML 配置无法解析，未进行覆盖：line 1"},
        {"grok", grok, "# mine\nmodel = \"grok-4\"\n", "Grok 配置中的 model 不是 TOML 表，未进行覆盖"},
        {"grok", grok, "endpoints = []\n", "Grok 配置中的 endpoints 不是 TOML 表，未进行覆盖"},
        {"grok", grok, "[[model]]\nname = \"a\"\n", "Grok 配置中的 model 不是 TOML 表，未进行覆盖"},
        {"grok", grok, "[model]\n\"m.1\" = 3\n", "Grok 配置中的 model.\"m.1\" 不是 TOML 表，未进行覆盖"},
        {"claude", claude, "{\"env\": null}", "Claude settings.json 中的 env 不是对象，未进行覆盖"},
        {"claude", claude, "{\"env\": [\"A=1\"]}", "Claude settings.json 中的 env 不是对象，未进行覆盖"},
        {"claude", claude, "{\n  // mine\n  \"env\": {}\n}", "现有 JSON 配置无法解析，未进行覆盖："},
        {"claude", claude, "", "现有 JSON 配置无法解析，未进行覆盖："},
        // The parse error names the place only: the JSON reader's own text would quote the token.
        {"claude", claude, "{\n  \"env\": {\n    \"ANTHROPIC_AUTH_TOKEN\": \"sk-live-0123456789abcdef\\q\"\n  }\n}",
         "现有 JSON 配置无法解析，未进行覆盖：第 3 行第 55 列处的内容无效"},
        {"opencode", opencode, "{\"provider\": []}", "OpenCode provider 不是对象，未进行覆盖"},
        {"opencode", opencode, "{\"provider\": {\"kelvor\": \"x\"}}", "OpenCode KELVOR provider 不是对象，未进行覆盖"},
        {"opencode", opencode, "{\"provider\": {\"kelvor\": {\"options\": 1}}}",
         "OpenCode KELVOR options 不是对象，未进行覆盖"},
        {"opencode", opencode, "{\"provider\": {\"kelvor\": {\"options\": {\"headers\": []}}}}",
         "OpenCode KELVOR headers 不是对象，未进行覆盖"},
        {"opencode", opencode, "{\"provider\": {\"kelvor\": {\"models\": [\"m.1\"]}}}",
         "OpenCode KELVOR models 不是对象，未进行覆盖"},
        {"opencode", opencode, "{\"provider\": {\"kelvor\": {\"models\": {\"m.1\": true}}}}",
         "OpenCode 目标模型配置不是对象，未进行覆盖"},
        {"opencode", opencode, "{\"model\": \"x\",}", "现有 JSON 配置无法解析，未进行覆盖："},
        {"pi", pi, "{\"providers\": []}", "Pi providers 不是对象，未进行覆盖"},
        {"pi", pi, "{\"providers\": {\"kelvor\": null}}", "Pi KELVOR provider 不是对象，未进行覆盖"},
        {"pi", pi, "{\"providers\": {\"kelvor\": {\"headers\": \"x\"}}}", "Pi KELVOR headers 不是对象，未进行覆盖"},
        {"pi", pi, "{\"providers\": {\"kelvor\": {\"models\": {}}}}", "Pi KELVOR models 不是数组，未进行覆盖"},
        {"pi", pi, "[]", "现有 JSON 配置不是对象，未进行覆盖"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + ": " + c.content);
        // A successful run first, so that the backup store exists and holds something to keep intact.
        fs::remove(c.file);
        // The file was removed just before because several cases share one path: the damaged
        // content of the previous case would make this first run fail.
        ASSERT_TRUE(configure_tool(env(), c.tool, test_key, "m.1"));
        write_bytes(c.file, c.content);
        // Taken after the damaged content is written, so the snapshot holds that content together
        // with what the first run left in the store.
        const auto before = tree(m_root);

        auto outcome = configure_tool(env(), c.tool, test_key, "m.1");
        ASSERT_FALSE(outcome);
        // A prefix is compared because parse errors go on with a position or a reason that some
        // rows leave open.
        EXPECT_TRUE(outcome.error().message.starts_with(c.message)) << outcome.error().message;
        EXPECT_EQ(outcome.error().message.find("sk-live"), std::string::npos) << outcome.error().message;
        EXPECT_TRUE(tree(m_root) == before);
    }
}

// An exception escaping a holder of the write lock leaves it unusable for the rest of the process;
// checked in a child process so the rest of the suite keeps a working lock.
TEST_F(ConfigureTool, LockIsUnusableAfterAHolderEndedAbnormally) {
    // In this style the child process starts the test binary afresh and runs this test up to the
    // statement, instead of continuing from a bare fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto environment = env();
    // The second call uses the intact environment, so its refusal can stem only from the lock the
    // first call left behind. The child exits with 0 for exactly that message; a success or
    // another error gives 1 and fails the test.
    EXPECT_EXIT(
        {
            auto throwing = environment;
            throwing.profile_dir = []() -> std::optional<fs::path> { throw std::runtime_error("boom"); };
            try {
                (void)configure_tool(throwing, "codex", test_key, "m");
            } catch (const std::runtime_error&) {
            }
            auto next = configure_tool(environment, "codex", test_key, "m");
            std::exit(!next && next.error().message == "配置写入锁不可用" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kelvor::toolconfig::testing
