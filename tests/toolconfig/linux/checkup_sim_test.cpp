// The check-up, configure-all and tools-using-key against the relay simulator: real files written by the
// real configure pipeline, the real key list and the real connection test over loopback.
#include <gmock/gmock.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include "../support.hpp"
#include "relay/api_keys.hpp"
#include "relay/connection_test.hpp"
#include "relay/kelvor_client.hpp"
#include "relay_sim/relay_sim.hpp"
#include "toolconfig/checkup.hpp"
#include "toolconfig/configure.hpp"

namespace kelvor::toolconfig::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fixture that joins a temporary home with a running relay simulator. It holds three keys, one
// active, one disabled and one deleted, so that tests can write configuration files with any of
// them and compare what the check-up reports.
class CheckupAgainstSim : public TempHome {
protected:
    // The order matters: the home must exist first, and a key's id has to be looked up before the
    // key is deleted. A fatal failure in here makes the test body be skipped.
    void SetUp() override {
        TempHome::SetUp();
        client = std::move(*relay::KelvorClient::create(sim->origin()));
        token = sim->issue_tokens().access_token;
        active = sim->issue_api_key("体检");
        disabled = sim->issue_api_key("停用的");
        deleted = sim->issue_api_key("删掉的");
        ASSERT_TRUE(relay::update_api_key(*client, token, id_of(disabled), Json{{"status", "inactive"}}));
        ASSERT_TRUE(relay::delete_api_key(*client, token, id_of(deleted)));
        // The model name is taken from the simulator's own answer, so tests can use a name that is
        // sure to be listed for the active key.
        auto models = relay::test_tool_connection("codex", active, sim->origin());
        ASSERT_TRUE(models) << models.error().message;
        listed_model = (*models)["models"][0].get<std::string>();
        // The setup itself has already sent requests, among them a model query. Clearing the log
        // lets the tests compare request counts with exact numbers.
        sim->clear_requests();
    }

    std::uint64_t id_of(const std::string& secret) const {
        for (const auto& key : sim->keys_snapshot()) {
            if (key["key"] == secret) {
                return key["id"].get<std::uint64_t>();
            }
        }
        // ASSERT macros need a function returning void, so this records a failure and returns 0
        // for the caller to go on with.
        ADD_FAILURE() << "no such key in the simulator";
        return 0;
    }

    // Writing and reading both go through this environment, so a file written by configure()
    // counts as pointing to our relay when read() looks at it.
    ConfigEnvironment sim_env() const {
        ConfigEnvironment e = env();
        e.relay_origin = sim->origin();
        e.relay_api_base = sim->origin() + "/v1";
        return e;
    }

    // A failed ASSERT leaves this helper only; the calling test is marked as failed but carries
    // on.
    void configure(const std::string& tool, const std::string& key, const std::string& model) {
        const auto outcome = configure_tool(sim_env(), tool, key, model);
        ASSERT_TRUE(outcome) << tool << ": " << outcome.error().message;
    }

    // The installed set matters for tools without a configuration file, where it separates
    // not_configured from not_installed. A file that is present is reported whatever the set says,
    // which is why many tests leave it empty.
    std::vector<ToolSetup> read(const std::set<std::string>& installed = {}) const {
        const auto ids = checked_tools(false);
        return read_tool_setups(sim_env(), ids,
                                [&](std::string_view id) { return installed.contains(std::string(id)); });
    }

    // Goes through the real key list and the real gateway test. The token is read when the list is
    // fetched, so a token expired by the test shows up in the result.
    Result<Json> check(const std::set<std::string>& installed = {}) {
        return check_setups(
            read(installed), [&] { return relay::all_api_keys(*client, token); }, gateway_tester(sim->origin()),
            std::chrono::system_clock::now());
    }

    // The result refers into the answer, which must outlive it. For a missing tool it refers to a
    // static null value instead, so the reference stays valid after the recorded failure.
    static const Json& entry_of(const Json& answer, std::string_view tool) {
        for (const auto& entry : answer) {
            if (entry["toolId"] == tool) {
                return entry;
            }
        }
        static const Json none;
        ADD_FAILURE() << "no entry for " << tool;
        return none;
    }

    // Started by the member initializer, before SetUp needs its origin. Members are destroyed in
    // reverse order, so the client goes before the simulator it talks to.
    std::unique_ptr<relay_sim::RelaySim> sim = relay_sim::RelaySim::start();
    std::unique_ptr<relay::KelvorClient> client;
    std::string token, active, disabled, deleted, listed_model;
};

// One configuration file per case, each in a home of its own, and the entry the check-up gives it.
TEST_F(CheckupAgainstSim, EachKindOfConfigurationGetsItsState) {
    struct Case {
        std::string name;
        std::string tool;
        std::function<void()> arrange;
        bool installed;
        Json expected;                   // members the entry must have, with these values
        std::vector<std::string> absent; // members the entry must not have
    };
    // Returns an action to run later, once the home has been emptied. The text is captured by
    // value because the parameter is gone by then.
    const auto file = [&](const char* relative, std::string text) {
        return [this, relative, text] { write_bytes(home() / relative, text); };
    };
    const std::vector<Case> cases = {
        {"ours with an active key",
         "codex",
         [&] { configure("codex", active, listed_model); },
         true,
         Json{{"state", "configured"},
              {"model", listed_model},
              {"keyId", id_of(active)},
              {"keyName", "体检"},
              {"keyStatus", "active"},
              {"keyUnknown", false},
              {"keyHint", relay::mask_key(active)},
              {"test", {{"ok", true}, {"message", "KELVOR 连接与密钥验证成功"}}},
              {"verdict", {{"code", "connected"}, {"text", "已连接 · 体检 · " + listed_model}, {"problem", false}}}},
         {}},
        {"ours with a disabled key",
         "claude",
         [&] { configure("claude", disabled, "m"); },
         true,
         Json{{"state", "configured"},
              {"model", nullptr},
              {"keyStatus", "disabled"},
              {"keyUnknown", false},
              {"test", {{"ok", false}, {"message", "网关认证或模型查询失败（HTTP 401）"}}},
              {"verdict", {{"code", "key_disabled"}, {"repairable", true}}}},
         {}},
        {"ours with a deleted key",
         "grok",
         [&] { configure("grok", deleted, "grok-4"); },
         true,
         Json{{"state", "configured"},
              {"model", "grok-4"},
              {"keyUnknown", true},
              {"test", {{"ok", false}}},
              {"verdict", {{"code", "key_unknown"}}}},
         {"keyId", "keyName", "keyStatus"}},
        {"ours with a model the key does not list",
         "opencode",
         [&] { configure("opencode", active, "no-such-model"); },
         true,
         Json{{"state", "configured"},
              {"model", "no-such-model"},
              {"test", {{"ok", true}, {"modelListed", false}}},
              {"verdict", {{"code", "model_not_listed"}}}},
         {}},
        {"pointing elsewhere",
         "pi",
         file(
             ".pi/agent/models.json",
             R"({"providers": {"kelvor": {"baseUrl": "https://elsewhere.example/v1", "apiKey": "sk-elsewhere-123"}}})"),
         true,
         Json{{"state", "points_elsewhere"}, {"verdict", {{"code", "points_elsewhere"}, {"problem", true}}}},
         {"keyHint", "test", "model"}},
        {"ours but switched to another provider",
         "codex",
         [&] {
             // The KELVOR entry and its key stay in the file; only the selected provider changes.
             // The replaced text is 25 characters long, 17 up to the opening quote and 8 for the
             // quoted name. If the adapter wrote this line differently, find would give npos and
             // replace would throw.
             configure("codex", active, listed_model);
             const auto path = home() / ".codex/config.toml";
             std::string text = read_bytes(path);
             text.replace(text.find("model_provider = \"kelvor\""), 25, "model_provider = \"openai\"");
             write_bytes(path, text);
         },
         true,
         Json{{"state", "points_elsewhere"}},
         {"keyHint"}},
        {"damaged TOML",
         "codex",
         file(".codex/config.toml", "model = \"x\"\n[model_providers\nname = 1\n"),
         true,
         Json{{"state", "unreadable"}, {"line", 2}, {"verdict", {{"code", "unreadable"}, {"repairable", false}}}},
         {"keyHint", "test"}},
        {"damaged JSON",
         "claude",
         file(".claude/settings.json", "{\n  \"env\": {\n    \"A\": \"1\",\n  }\n}"),
         true,
         Json{{"state", "unreadable"}, {"line", 4}, {"column", 3}},
         {"keyHint"}},
        {"a JSON file that is not an object",
         "opencode",
         file(".config/opencode/opencode.json", "[]"),
         true,
         Json{{"state", "unreadable"}, {"line", nullptr}},
         {}},
        {"absent, tool installed",
         "pi",
         [] {},
         true,
         Json{{"state", "not_configured"}, {"verdict", {{"code", "not_configured"}, {"problem", false}}}},
         {"line"}},
        {"absent, tool not installed",
         "pi",
         [] {},
         false,
         Json{{"state", "not_installed"}, {"verdict", {{"code", "not_installed"}}}},
         {}},
        {"a file without our entry, tool not installed",
         "grok",
         file(".grok/config.toml", "[models]\n"),
         false,
         Json{{"state", "not_configured"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files from the previous case would otherwise still be there, and the two "absent" rows
        // rely on an empty home.
        fs::remove_all(home());
        fs::create_directories(home());
        c.arrange();
        const auto answer = check(c.installed ? std::set<std::string>{c.tool} : std::set<std::string>{});
        ASSERT_TRUE(answer) << answer.error().message;
        const Json& entry = entry_of(*answer, c.tool);
        // rfind with position 0 looks at the start only, so this checks that the path lies under
        // the temporary home.
        EXPECT_EQ(entry["path"].get<std::string>().rfind(home().string(), 0), 0u) << entry.dump();
        for (const auto& [name, value] : c.expected.items()) {
            // This has to stop the test, since indexing a const JSON object with a missing name is
            // undefined.
            ASSERT_TRUE(entry.contains(name)) << name << " missing in " << entry.dump();
            // For these two objects only the members named by the case are compared, so a row can
            // pin a code without repeating the text. Other values must be equal as a whole.
            if (name == "test" || name == "verdict") {
                for (const auto& [member, expected] : value.items()) {
                    EXPECT_EQ(entry[name][member], expected) << member << " in " << entry.dump();
                }
            } else {
                EXPECT_EQ(entry[name], value) << name << " in " << entry.dump();
            }
        }
        // A member that is left out differs from one that is null: the unknown key must have no
        // keyId at all, while the model of the claude row is expected as null.
        for (const auto& name : c.absent) {
            EXPECT_FALSE(entry.contains(name)) << name << " in " << entry.dump();
        }
        // No answer ever carries a full key, whatever the file held.
        for (const auto& secret : {active, disabled, deleted, std::string("sk-elsewhere-123")}) {
            EXPECT_THAT(answer->dump(), Not(HasSubstr(secret)));
        }
    }
}

TEST_F(CheckupAgainstSim, EachDistinctKeyIsTestedOnceWhateverTheNumberOfTools) {
    for (const char* tool : {"codex", "claude", "grok", "opencode"}) {
        configure(tool, active, listed_model);
    }
    configure("pi", disabled, listed_model);
    sim->clear_requests();

    const auto answer = check();
    ASSERT_TRUE(answer) << answer.error().message;
    // Five tools but two distinct keys, so two model queries.
    EXPECT_EQ(sim->count("/v1/models"), 2u);
    for (const auto& entry : *answer) {
        EXPECT_EQ(entry["state"], "configured") << entry.dump();
        // Pi is the one tool with the disabled key. The shared result of the active key must reach
        // the other four.
        EXPECT_EQ(entry["test"]["ok"], entry["toolId"] != "pi") << entry.dump();
    }

    // Without tests the gateway is not asked at all.
    sim->clear_requests();
    // An empty tester means that no key is tested; the test member is then null, not missing.
    const auto untested = check_setups(
        read(), [&] { return relay::all_api_keys(*client, token); }, KeyTester{}, std::chrono::system_clock::now());
    ASSERT_TRUE(untested);
    EXPECT_EQ(sim->count("/v1/models"), 0u);
    EXPECT_TRUE((*untested)[0]["test"].is_null());
}

TEST_F(CheckupAgainstSim, AKeyListThatCannotBeFetchedFailsTheCheckUp) {
    configure("codex", active, listed_model);
    // The configuration files are still readable, but without the list no key could be told apart
    // as known or unknown. The whole check-up fails instead of calling every key unknown.
    sim->expire_access_token(token);
    const auto answer = check();
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().message, HasSubstr("401"));
}

// Tests run side by side, but never more than four at once, and each key exactly once.
TEST(CheckupKeyTests, AtMostFourRunAtOnceAndEachKeyOnce) {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t in_flight = 0, most = 0;
    std::map<std::string, int> calls;
    const KeyTester tester = [&](const std::string& key) {
        // The lock guards the counters and is released only while waiting below, which is what
        // lets other tests enter and raise in_flight.
        std::unique_lock lock(mutex);
        ++calls[key];
        most = std::max(most, ++in_flight);
        changed.notify_all();
        // The first tests wait until four are in flight: a runner that tests one key after the other
        // never gets there, and the wait ends after a while with `most` still 1.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return in_flight >= 4 || most >= 4; });
        --in_flight;
        // Carries the key back as the message, so the loop at the end can tell whether each result
        // stands at the position of its key.
        return KeyTest{true, key, {}, std::chrono::milliseconds(0)};
    };
    std::vector<std::string> keys;
    // Nine is more than two full rounds of four, so the last test may run alone. The wait
    // therefore also ends once `most` has reached four; otherwise that test would sit out the full
    // five seconds.
    for (int i = 0; i < 9; ++i) {
        keys.push_back("sk-key-" + std::to_string(i));
    }
    const auto results = test_keys(keys, tester);
    ASSERT_EQ(results.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(results[i].message, keys[i]);
        EXPECT_EQ(calls[keys[i]], 1);
    }
    // Equality catches both a runner that exceeds the bound and one that never reaches it. The
    // wait above spells the bound as 4, so a change of the constant has to be made there too.
    EXPECT_EQ(most, max_parallel_tests);
}

TEST_F(CheckupAgainstSim, ConfigureToolsGoesOnPastAToolThatCannotBeWritten) {
    // A file where Grok's folder should be: its folder cannot be created.
    write_bytes(home() / ".grok", "not a folder");
    write_bytes(home() / ".codex/config.toml", "# mine\n");
    // The tool that fails stands in the middle: success for pi after it shows that the run went
    // on.
    const std::vector<ToolChoice> tools = {{"codex", listed_model}, {"grok", "grok-4"}, {"pi", listed_model}};

    const auto results = configure_tools(sim_env(), active, tools, gateway_tester(sim->origin()));
    ASSERT_TRUE(results) << results.error().message;
    ASSERT_EQ(results->size(), 3u);
    const Json codex = (*results)[0].to_json(), grok = (*results)[1].to_json(), pi = (*results)[2].to_json();
    EXPECT_EQ(codex["ok"], true);
    EXPECT_EQ(codex["message"], "KELVOR 配置已写入");
    // Codex had a file before the run and pi had none, hence a backup for the one and not for the
    // other.
    EXPECT_EQ(codex["backupMade"], true);
    EXPECT_EQ(grok["ok"], false);
    EXPECT_THAT(grok["message"].get<std::string>(), HasSubstr("创建配置目录失败："));
    EXPECT_EQ(grok["changedFiles"], Json::array());
    EXPECT_EQ(pi["ok"], true);
    EXPECT_EQ(pi["backupMade"], false);
    // One key for three tools is tested once, before the files are written.
    EXPECT_EQ(sim->count("/v1/models"), 1u);
    EXPECT_THAT(read_bytes(home() / ".codex/config.toml"), HasSubstr(active));
    EXPECT_THAT(read_bytes(home() / ".pi/agent/models.json"), HasSubstr(active));
}

TEST_F(CheckupAgainstSim, ConfigureToolsWritesNothingWhenTheKeyFailsItsTest) {
    write_bytes(home() / ".codex/config.toml", "# mine\n");
    const auto before = tree(m_root);
    const std::vector<ToolChoice> tools = {{"codex", "m"}, {"claude", "m"}};
    const auto results = configure_tools(sim_env(), deleted, tools, gateway_tester(sim->origin()));
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error().message, "网关认证或模型查询失败（HTTP 401）");
    // The tree covers the data folder as well as the home, so a backup made before the key test
    // would be noticed here.
    EXPECT_EQ(tree(m_root), before);
}

// The key goes to the relay only for a run that can configure something: with every entry refused,
// no model list is asked and the first entry's refusal is the answer; a refused entry among good ones
// fails alone, after the one test.
TEST_F(CheckupAgainstSim, ConfigureToolsSendsTheKeyOnlyWhenAnEntryCanBeConfigured) {
    const auto before = tree(m_root);
    // Each row is refused as a whole. With two bad entries the first decides the message, as in
    // the row where the desktop refusal comes before a model of 129 bytes. A bad key refuses even
    // entries that are fine by themselves.
    const struct {
        std::string key;
        std::vector<ToolChoice> tools;
        std::string message;
    } refused[] = {
        {active, {{"no-such-tool", "m"}, {"openclaw", "m"}}, "该工具尚未提供配置适配器"},
        {active, {{"claude-desktop", "m"}, {"codex", std::string(129, 'm')}}, std::string(claude_desktop_windows_only)},
        {active, {{"codex", "  "}, {"nope", "m"}}, "模型名称无效"},
        {"short", {{"codex", "m"}, {"pi", "m"}}, "API Key 格式无效"},
        {"sk-line\nbreak-0123", {{"codex", "m"}}, "API Key 格式无效"},
    };
    for (const auto& c : refused) {
        const auto results = configure_tools(sim_env(), c.key, c.tools, gateway_tester(sim->origin()));
        ASSERT_FALSE(results) << c.message;
        EXPECT_EQ(results.error().message, c.message);
    }
    // Counts requests of any kind, not just model queries, and relies on SetUp having cleared the
    // log.
    EXPECT_EQ(sim->total_requests(), 0u);
    EXPECT_EQ(tree(m_root), before);

    const std::vector<ToolChoice> mixed = {{"no-such-tool", "m"}, {"codex", listed_model}};
    const auto results = configure_tools(sim_env(), active, mixed, gateway_tester(sim->origin()));
    ASSERT_TRUE(results) << results.error().message;
    // The refused entry keeps its place in the results, so they can be matched with the choices by
    // index.
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ((*results)[0].to_json()["message"], "该工具尚未提供配置适配器");
    EXPECT_EQ((*results)[0].to_json()["ok"], false);
    EXPECT_EQ((*results)[1].to_json()["ok"], true);
    EXPECT_EQ(sim->count("/v1/models"), 1u);
}

TEST_F(CheckupAgainstSim, ToolsUsingKeyNamesTheToolsConfiguredWithIt) {
    configure("codex", active, listed_model);
    configure("pi", active, listed_model);
    // A third tool with another key, to show that the answer is filtered by key and does not list
    // every configured tool.
    configure("claude", disabled, "m");
    const auto keys = relay::all_api_keys(*client, token);
    ASSERT_TRUE(keys);
    const auto now = std::chrono::system_clock::now();

    const auto users = tools_using_key(read(), *keys, id_of(active), now);
    ASSERT_TRUE(users) << users.error().message;
    ASSERT_EQ(users->size(), 2u);
    EXPECT_EQ((*users)[0]["toolId"], "codex");
    EXPECT_EQ((*users)[1]["toolId"], "pi");
    EXPECT_EQ((*users)[0]["keyName"], "体检");
    // Only files and the key list are consulted, so the entries carry no test result.
    EXPECT_FALSE((*users)[0].contains("test"));
    EXPECT_THAT(users->dump(), Not(HasSubstr(active)));

    // A disabled key is still in the list and can be asked about like an active one.
    const auto other = tools_using_key(read(), *keys, id_of(disabled), now);
    ASSERT_TRUE(other);
    ASSERT_EQ(other->size(), 1u);
    EXPECT_EQ((*other)[0]["toolId"], "claude");

    // An id that is not in the list is an error, so it cannot be mistaken for a key that no tool
    // uses.
    const auto missing = tools_using_key(read(), *keys, 987654, now);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "未找到密钥 987654");
}

} // namespace
} // namespace kelvor::toolconfig::testing
