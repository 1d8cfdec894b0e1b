// The subcommands over canned command answers: which commands they run with which arguments, what
// they print, and that keys never leave in full except when created.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <new>
#include <sstream>

#include "cli/cli.hpp"
#include "commands/command_table.hpp"
#include "toolconfig/checkup_verdict.hpp"

namespace kelvor::cli {
namespace {

using testing::HasSubstr;
using testing::Not;

// Distinctive enough to be searched for in any output. Its masked form is "sk-li••••••••CRET",
// which the listing tests spell out, so changing this text means changing those too.
const std::string full_key = "sk-live-0123456789abcdefSECRET";

// One command run as the subcommand asked for it. The order of these records is what the tests use
// to prove which step came first.
struct Call {
    std::string command;
    Json args;
};

// Runs the command line in-process on string streams, with a lambda in place of the real commands.
// A test queues answers, calls run, then reads out, err and calls. The two output streams restart
// with each run, but calls, file_allowed, throws_on, location and unused answers carry over within
// a test, so a test that counts from zero has to clear calls itself.
class CliSubcommands : public testing::Test {
protected:
    // Queues an answer for the next run of `command`; commands without a queued answer fail the test.
    void answer(const std::string& command, Result<Json> result) { m_answers[command].push_back(std::move(result)); }

    int run(std::vector<std::string> args, std::string input = "", bool terminal = false) {
        in.str(input);
        // Setting a new string does not reset the stream's state. A run that read to the end of
        // its input leaves the end-of-file flag set, and the next run could read nothing without
        // this call.
        in.clear();
        out.str("");
        err.str("");
        // One argument drives two of the three flags together, and the third stays false in every
        // test of this fixture.
        const Io io{in, out, err, terminal, terminal, false};
        // The first callback counts before it answers, so a test sees that the file was asked for
        // even when the answer is a refusal. Both read the members when called, so a test sets
        // them before run.
        const SessionStorage storage{[this] {
                                         ++file_allowed;
                                         return allow_file;
                                     },
                                     [this] { return location; }};
        return cli::run(
            args, io,
            [this](std::string_view command, Json arguments) -> Result<Json> {
                // Recorded before the throw and before the queue lookup, so calls also holds runs
                // that threw or had no answer. The arguments are copied, not moved, because the
                // failure message below still needs them.
                calls.push_back({std::string(command), arguments});
                if (command == throws_on) {
                    throw std::bad_alloc();
                }
                auto& queue = m_answers[std::string(command)];
                // The lambda has to return a value, so the failure is noted without stopping the
                // test and an error goes back to let the subcommand finish. An answer that is not
                // used raises no failure; it stays queued for the next run of that command.
                if (queue.empty()) {
                    ADD_FAILURE() << "unexpected command " << command << " " << arguments.dump();
                    return fail("unexpected");
                }
                // Moved out first, because pop_front destroys the element that queue.front()
                // refers to.
                auto result = std::move(queue.front());
                queue.pop_front();
                return result;
            },
            storage);
    }

    // Builds consecutive ids: key_page(101, 3) holds 101, 102 and 103, named k101 to k103. The
    // total is 1000 whatever the count, so a lookup that stops after a short page has judged by
    // the number of items and not by the total.
    static Json key_page(int first_id, int count, const std::string& status = "active") {
        Json items = Json::array();
        for (int i = 0; i < count; ++i) {
            items.push_back({{"id", first_id + i},
                             {"name", "k" + std::to_string(first_id + i)},
                             {"key", "sk-page-key-" + std::to_string(first_id + i)},
                             {"status", status}});
        }
        return Json{{"items", items}, {"total", 1000}};
    }

    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    // Not cleared by run. After several runs in one test the indexes go on from the earlier ones.
    std::vector<Call> calls;
    // A command whose run throws, as one that runs out of memory would.
    std::string throws_on;
    // The session storage: how often the file was allowed, and the answers it gives.
    int file_allowed = 0;
    // The default value permits the file; a test assigns a failure to act as a system that refuses
    // it.
    Status allow_file;
    // Two layers: a failed Result would mean the lookup itself went wrong, while the default is a
    // successful lookup that found no stored session, which status prints as null in JSON.
    Result<std::optional<platform::SessionLocation>> location = std::optional<platform::SessionLocation>();

private:
    std::map<std::string, std::deque<Result<Json>>> m_answers;
};

TEST_F(CliSubcommands, ConfigureWithKeyIdTakesTheKeyFromTheAccountList) {
    // The key sits on the second page; the first page is full, so the search goes on.
    answer("list_api_keys", key_page(1, 100));
    Json second = key_page(101, 3);
    // Index 1 of a page that starts at 101 is id 102, the one asked for below. Its key differs
    // from the generated ones, so the later checks prove that the key came from this entry.
    second["items"][1]["key"] = full_key;
    answer("list_api_keys", second);
    answer("test_tool_connection", Json{{"message", "连接成功"}, {"models", {"gpt-x"}}});
    answer("read_tool_setups", Json::array());
    answer("configure_tools", Json::array({Json{{"toolId", "codex"},
                                                {"ok", true},
                                                {"message", "KELVOR 配置已写入"},
                                                {"details", nullptr},
                                                {"changedFiles", {"/home/u/.codex/config.toml"}},
                                                {"backupMade", false}}}));

    ASSERT_EQ(run({"configure", "codex", "--key-id", "102", "--model", "gpt-x"}), exit_ok) << err.str();
    // Asserted rather than expected, because the checks below index into calls and would read past
    // its end if a step were missing.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].args, (Json{{"page", 1}, {"pageSize", 100}}));
    EXPECT_EQ(calls[1].args, (Json{{"page", 2}, {"pageSize", 100}}));
    // The key is tried against the service at index 2, ahead of the write at index 4, so a key
    // that does not work can be noticed before any configuration changes.
    EXPECT_EQ(calls[2].args, (Json{{"toolId", "codex"}, {"apiKey", full_key}}));
    EXPECT_EQ(calls[4].command, "configure_tools");
    EXPECT_EQ(calls[4].args,
              (Json{{"apiKey", full_key}, {"tools", Json::array({Json{{"toolId", "codex"}, {"model", "gpt-x"}}})}}));
    EXPECT_EQ(out.str(), "KELVOR 配置已写入：/home/u/.codex/config.toml\n");
    EXPECT_THAT(out.str() + err.str(), Not(HasSubstr(full_key)));
}

TEST_F(CliSubcommands, ConfigureRefusesKeysItCannotUse) {
    // Three ways a key can be unusable: absent from the account, switched off, or listed without
    // its key string. Each page holds fewer than 100 items, so the lookup ends after one request
    // even for the missing id 9.
    const struct {
        Json page;
        std::string id;
        std::string message;
    } cases[] = {
        {key_page(1, 2), "9", "未找到密钥 9\n"},
        {key_page(1, 2, "inactive"), "2", "密钥 2 已停用，请先运行 kelvor keys enable 2\n"},
        {Json::array({{{"id", 5}, {"name", "x"}}}), "5", "密钥 5 没有可用的密钥字符串\n"},
    };
    for (const auto& c : cases) {
        calls.clear();
        answer("list_api_keys", c.page);
        EXPECT_EQ(run({"configure", "codex", "--key-id", c.id}), exit_failure);
        EXPECT_EQ(err.str(), c.message);
        EXPECT_EQ(calls.size(), 1u) << "nothing is configured";
    }
    // When the listing itself fails, its own message is shown instead of a claim that the key was
    // not found.
    answer("list_api_keys", fail("尚未登录"));
    EXPECT_EQ(run({"configure", "codex", "--key-id", "1"}), exit_failure);
    EXPECT_EQ(err.str(), "尚未登录\n");
}

TEST_F(CliSubcommands, KeyFromStandardInputIsTrimmedAndTheModelDefaultsLikeTheApp) {
    answer("test_tool_connection", Json{{"message", "连接成功"}, {"models", {"claude-haiku", "claude-opus-5"}}});
    answer("read_tool_setups", Json::array());
    answer("configure_tools", Json::array({Json{{"toolId", "claude"},
                                                {"ok", true},
                                                {"message", "KELVOR 配置已写入"},
                                                {"details", "重启后生效"},
                                                {"changedFiles", {"a", "b"}},
                                                {"backupMade", false}}}));
    ASSERT_EQ(run({"configure", "claude", "--key-stdin"}, "  " + full_key + "\n"), exit_ok) << err.str();
    EXPECT_EQ(calls.at(0).args, (Json{{"toolId", "claude"}, {"apiKey", full_key}}));
    // With no --model given, claude-opus-5 is chosen although claude-haiku comes first in the
    // answer, so the default is not simply the first model listed.
    EXPECT_EQ(calls.at(2).args["tools"][0], (Json{{"toolId", "claude"}, {"model", "claude-opus-5"}}));
    // Several changed files are joined with "、" on the message's line, and details get a line of
    // their own. When details are null, no such line is printed.
    EXPECT_EQ(out.str(), "KELVOR 配置已写入：a、b\n重启后生效\n");

    answer("test_tool_connection", Json{{"message", "连接成功"}, {"models", {"gpt-5.6", "o4"}}});
    ASSERT_EQ(run({"test", "codex", "--key-stdin"}, full_key), exit_ok) << err.str();
    // Index 3 because calls still holds the three commands of the configure run above.
    EXPECT_EQ(calls.at(3).args, (Json{{"toolId", "codex"}, {"apiKey", full_key}}));
    EXPECT_EQ(out.str(), "连接成功\n  gpt-5.6\n  o4\n");
}

// A refused token renews the session once and the call goes again; a refusal that stays says how to
// sign in again. Other failures, and refusals of commands that do not carry the session, are left as
// they are.
TEST_F(CliSubcommands, ARefusedTokenIsRenewedOnceAndThenNamesTheWayBackIn) {
    const Json page = key_page(1, 1);
    answer("list_api_keys", fail("访问令牌无效或已过期（HTTP 401）"));
    answer("restore_session", Json{{"email", "a@b.c"}});
    answer("list_api_keys", page);
    EXPECT_EQ(run({"keys", "--json"}), exit_ok) << err.str();
    ASSERT_EQ(calls.size(), 3u);
    // The repeated request has to carry the same arguments as the refused one, or the renewal
    // would silently answer a different question.
    EXPECT_EQ(calls[2].args, calls[0].args);

    // Two outcomes of the renewal. Null means there is no session to restore, so the deletion is
    // not tried again and two calls are made. A profile means the session was renewed, so the
    // deletion runs once more and makes three.
    for (const Result<Json>& renewal : {Result<Json>(Json(nullptr)), Result<Json>(Json{{"email", "a@b.c"}})}) {
        calls.clear();
        answer("delete_api_key", fail("访问令牌无效或已过期（HTTP 401）"));
        answer("restore_session", renewal);
        // Queued for the profile case alone. In the null case the deletion is not repeated, and
        // the spare answer would be left over for the next round.
        if (renewal && renewal->is_object()) {
            answer("delete_api_key", fail("访问令牌无效或已过期（HTTP 401）"));
        }
        EXPECT_EQ(run({"keys", "delete", "4", "--yes"}), exit_failure);
        EXPECT_EQ(err.str(), "访问令牌无效或已过期（HTTP 401）；运行 kelvor login 重新登录\n");
        EXPECT_EQ(calls.size(), renewal->is_object() ? 3u : 2u) << "one renewal, never a second";
    }

    calls.clear();
    // This command sends an API key and not the session, so its 401 concerns the key: renewing the
    // session could not help, and the advice to sign in again would mislead.
    answer("test_tool_connection", fail("API Key 无效（HTTP 401）"));
    EXPECT_EQ(run({"test", "codex", "--key-stdin"}, full_key), exit_failure);
    EXPECT_EQ(err.str(), "API Key 无效（HTTP 401）\n");
    EXPECT_EQ(calls.size(), 1u);

    // A locked keyring is not the same as being signed out. The second line says that the session
    // is still stored, so that nobody signs in again needlessly.
    answer("restore_session", fail("读取会话失败：无法访问系统密钥服务（Secret Service）：已锁定"));
    EXPECT_EQ(run({"whoami"}), exit_failure);
    EXPECT_EQ(err.str(), "读取会话失败：无法访问系统密钥服务（Secret Service）：已锁定\n"
                         "系统密钥服务已锁定或不可用，会话仍保存在本机：解锁后请重试\n");
}

TEST_F(CliSubcommands, UsageErrorsRunNothing) {
    // These cover a missing or doubled key source, a missing tool, a blank or 81-character name,
    // quotas, ids and page numbers that do not parse, surplus arguments and unknown words. Each
    // has to be caught from the line alone, before any command runs.
    const std::vector<std::vector<std::string>> lines{
        {"configure", "codex"},
        {"configure", "codex", "--key-stdin", "--key-id", "3"},
        {"test", "codex"},
        {"configure", "--key-stdin"},
        {"login"},
        {"keys", "create"},
        {"keys", "create", "--name", "   "},
        {"keys", "create", "--name", std::string(81, 'n')},
        {"keys", "create", "--name", "a", "--quota", "ten"},
        {"keys", "create", "--name", "a", "--quota", ""},
        {"keys", "enable", "abc"},
        {"keys", "disable", "-1"},
        {"keys", "enable"},
        {"keys", "delete", "3"}, // not a terminal and no --yes
        {"keys", "list", "--page", "1.5"},
        {"keys", "list", "extra"},
        {"keys", "rotate", "3"},
        {"status", "--bogus"},
        {"whoami", "me"},
        {"nonsense"},
    };
    for (const auto& line : lines) {
        EXPECT_EQ(run(line), exit_usage) << testing::PrintToString(line);
        EXPECT_FALSE(err.str().empty());
        // Standard output stays empty on a usage error, so a script that captures it does not
        // mistake the explanation for a result.
        EXPECT_EQ(out.str(), "");
    }
    // Checked once after the loop: nothing clears calls in between, so a single command run by any
    // of the lines would show here.
    EXPECT_TRUE(calls.empty());
}

TEST_F(CliSubcommands, KeysCreateSendsTheAppsPayloadAndPrintsTheKeyOnce) {
    // The name is sent as typed, spaces included, even though a name of nothing but spaces is
    // refused. A numeric group becomes group_id as a number, and a quota of -3 is left out of the
    // payload instead of being sent.
    const struct {
        std::vector<std::string> args;
        Json payload;
    } cases[] = {
        {{"--name", " ci "}, {{"name", " ci "}}},
        {{"--name", "ci", "--group", "12", "--quota", "0.5"}, {{"name", "ci"}, {"group_id", 12}, {"quota", 0.5}}},
        {{"--name", "ci", "--quota=-3"}, {{"name", "ci"}}},
    };
    for (const auto& c : cases) {
        calls.clear();
        answer("create_api_key", Json{{"id", 4}, {"key", full_key}});
        std::vector<std::string> line{"keys", "create"};
        line.insert(line.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(run(line), exit_ok) << err.str();
        EXPECT_EQ(calls.at(0).args, (Json{{"payload", c.payload}}));
        // The key stands alone on standard output and the confirmation goes to standard error, so
        // a script can capture the key without trimming any text around it.
        EXPECT_EQ(out.str(), full_key + "\n");
        EXPECT_THAT(err.str(), HasSubstr("密钥已创建"));
    }
    // A group may be named; the name is looked up in the account's groups, and one it does not have
    // creates nothing.
    const Json overview{
        {"groups", Json::array({Json{{"id", 2}, {"name", "OpenAI 标准"}}, Json{{"id", 10}, {"name", "VIP2"}}})}};
    calls.clear();
    answer("get_overview", overview);
    answer("create_api_key", Json{{"id", 4}, {"key", full_key}});
    ASSERT_EQ(run({"keys", "create", "--name", "ci", "--group", "vip2", "--quota", "0"}), exit_ok) << err.str();
    // "vip2" finds "VIP2" without regard to case and is sent as its id, 10. A quota of 0 is left
    // out, like a negative one. The index is 1 because the lookup of the groups runs first, unlike
    // for a numeric group.
    EXPECT_EQ(calls.at(1).args, (Json{{"payload", {{"name", "ci"}, {"group_id", 10}}}}));
    calls.clear();
    answer("get_overview", overview);
    EXPECT_EQ(run({"keys", "create", "--name", "ci", "--group", "Claude"}), exit_failure);
    EXPECT_EQ(err.str(), "未找到分组“Claude”；可用分组：OpenAI 标准、VIP2（kelvor groups）\n");
    // The single call is the overview, which proves that the unknown name stopped the run before
    // the creation.
    EXPECT_EQ(calls.size(), 1u);

    answer("get_overview", overview);
    ASSERT_EQ(run({"groups"}), exit_ok);
    EXPECT_EQ(out.str(), "2\tOpenAI 标准\n10\tVIP2\n");
    answer("get_overview", overview);
    ASSERT_EQ(run({"groups", "--json"}), exit_ok);
    EXPECT_EQ(Json::parse(out.str()), Json::parse(R"([{"id":2,"name":"OpenAI 标准"},{"id":10,"name":"VIP2"}])"));

    // An answer without a key string still counts as created. Standard output then carries the
    // confirmation, since there is no key to print.
    answer("create_api_key", Json{{"id", 5}});
    ASSERT_EQ(run({"keys", "create", "--name", "x"}), exit_ok);
    EXPECT_EQ(out.str(), "API 密钥已创建\n");
    answer("create_api_key", Json{{"id", 6}, {"api_key", full_key}});
    ASSERT_EQ(run({"keys", "create", "--name", "x", "--json"}), exit_ok);
    // With --json the answer keeps the field name it came with and the key is not masked, as in
    // the plain output of a creation.
    EXPECT_EQ(Json::parse(out.str())["api_key"], full_key);
}

TEST_F(CliSubcommands, KeyListingsNeverShowAFullKey) {
    // The key sits under "key" in one entry and "api_key" in the other, so both spellings have to
    // be masked. Neither entry has a group id without a name, which is why no overview answer
    // needs to be queued for these listings.
    const Json listing{{"items",
                        {{{"id", 1}, {"name", "主密钥"}, {"key", full_key}, {"status", "active"}, {"quota", 5}},
                         {{"id", 2}, {"api_key", full_key}, {"status", "inactive"}, {"group_name", "vip"}}}},
                       {"total", 2}};
    // The order matters: the piped run comes last, because the check after the loop compares what
    // that run left in out.
    for (const bool terminal : {true, false}) {
        answer("list_api_keys", listing);
        ASSERT_EQ(run({"keys"}, "", terminal), exit_ok) << err.str();
        EXPECT_THAT(out.str(), Not(HasSubstr(full_key)));
        EXPECT_THAT(out.str(), HasSubstr("sk-li••••••••CRET"));
    }
    // The last listing went to a pipe: tab-separated rows without a header.
    EXPECT_EQ(out.str(), "1\t主密钥\tsk-li••••••••CRET\t未分组\tUS$5.00\t暂无数据\t使用中\n"
                         "2\t密钥 2\tsk-li••••••••CRET\tvip\t不限额\t暂无数据\t已停用\n");

    answer("list_api_keys", listing);
    ASSERT_EQ(run({"keys", "list", "--json", "--page", "2", "--page-size", "10"}), exit_ok);
    EXPECT_EQ(calls.back().args, (Json{{"page", 2}, {"pageSize", 10}}));
    const Json printed = Json::parse(out.str());
    EXPECT_EQ(printed["total"], 2);
    EXPECT_EQ(printed["items"][1]["api_key"], "sk-li••••••••CRET");
    EXPECT_THAT(out.str(), Not(HasSubstr(full_key)));

    // Here the listing is nested inside the overview, so masking has to reach further down than in
    // the keys listing.
    answer("get_overview", Json{{"profile", {{"balance", 3}}}, {"keys", listing}, {"usage", nullptr}});
    answer("get_tool_statuses", Json::array());
    ASSERT_EQ(run({"status", "--json"}), exit_ok);
    EXPECT_THAT(out.str(), Not(HasSubstr(full_key)));
}

TEST_F(CliSubcommands, KeyStatusAndDeletionSendTheAppsRequests) {
    answer("update_api_key", Json{{"id", 3}, {"status", "inactive"}});
    ASSERT_EQ(run({"keys", "disable", "3"}), exit_ok);
    EXPECT_EQ(calls.back().args, (Json{{"id", 3}, {"payload", {{"status", "inactive"}}}}));
    EXPECT_EQ(out.str(), "密钥 3：已停用\n");

    answer("update_api_key", Json{{"id", 3}, {"status", "active"}});
    // "+3" is read as the number 3 and sent as a number. The minus sign is treated differently:
    // "-1" is a usage error.
    ASSERT_EQ(run({"keys", "enable", "+3", "--json"}), exit_ok);
    EXPECT_EQ(calls.back().args, (Json{{"id", 3}, {"payload", {{"status", "active"}}}}));
    EXPECT_EQ(Json::parse(out.str())["status"], "active");

    // On a terminal deletion asks first, naming the key; anything but yes keeps the key.
    calls.clear();
    answer("list_api_keys", key_page(1, 5));
    EXPECT_EQ(run({"keys", "delete", "3"}, "n\n", true), exit_failure);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, "list_api_keys");
    EXPECT_THAT(err.str(), HasSubstr("确定删除密钥“k3”（ID 3）？该操作不可撤销。"));
    // This page ends at id 2, so the lookup cannot name key 3 and the run ends before the prepared
    // "y" is read.
    answer("list_api_keys", key_page(1, 2));
    EXPECT_EQ(run({"keys", "delete", "3"}, "y\n", true), exit_failure);
    EXPECT_EQ(err.str(), "未找到密钥 3\n") << "no question about a key the account does not have";
    answer("list_api_keys", key_page(1, 5));
    answer("delete_api_key", Json(nullptr));
    EXPECT_EQ(run({"keys", "delete", "3"}, "y\n", true), exit_ok);
    answer("delete_api_key", Json(nullptr));
    // The largest unsigned 64-bit value has to reach the command digit for digit; passing through
    // a double would round it. With --yes there is no lookup, so the deletion is the one answer
    // queued.
    EXPECT_EQ(run({"keys", "delete", "18446744073709551615", "--yes"}), exit_ok);
    EXPECT_EQ(calls.back().args, (Json{{"id", 18446744073709551615ull}}));

    answer("delete_api_key", fail("Key not found（HTTP 404）"));
    EXPECT_EQ(run({"keys", "delete", "4", "--yes"}), exit_failure);
    EXPECT_EQ(err.str(), "Key not found（HTTP 404）\n");
}

TEST_F(CliSubcommands, SessionCommands) {
    answer("login_with_token", Json{{"username", "amy"}, {"email", "amy@example.com"}});
    ASSERT_EQ(run({"login", "--token-stdin"}, "tok-123\n"), exit_ok) << err.str();
    // The line break that ends the piped token is removed; sent along, it would become part of the
    // credential.
    EXPECT_EQ(calls.back().args, (Json{{"token", "tok-123"}}));
    EXPECT_EQ(out.str(), "已登录：amy（amy@example.com）\n");

    // A 401 at sign-in means the offered token is bad. No renewal is tried, and the hint to run
    // login is not added, since that is what the person just did.
    answer("login_with_token", fail("登录失败：令牌无效（HTTP 401）"));
    EXPECT_EQ(run({"login", "--token-stdin"}, "bad"), exit_failure);
    EXPECT_EQ(err.str(), "登录失败：令牌无效（HTTP 401）\n");

    // The command succeeds with null when nobody is signed in, yet the exit status is a failure,
    // so a script can use whoami as a test.
    answer("restore_session", Json(nullptr));
    EXPECT_EQ(run({"whoami"}), exit_failure);
    EXPECT_EQ(err.str(), "尚未登录\n");
    answer("restore_session", Json{{"email", "bob@example.com"}, {"balance", 8}});
    EXPECT_EQ(run({"whoami"}), exit_ok);
    // The profile has no username, so the name comes from the part of the email before the at
    // sign.
    EXPECT_EQ(out.str(), "bob\nbob@example.com\n账户余额  US$8.00\n");

    answer("logout_local", Json(nullptr));
    EXPECT_EQ(run({"logout", "--json"}), exit_ok);
    // Even a command that answers nothing prints valid JSON under --json.
    EXPECT_EQ(out.str(), "null\n");
}

TEST_F(CliSubcommands, InsecureStorageIsAllowedOnlyOnRequestAndSaysWhereTheSessionWent) {
    const Json profile{{"username", "amy"}, {"email", "amy@example.com"}};
    answer("login_with_token", profile);
    // The first member says whether the session sits in a file. With false nothing is printed
    // about storage; with true the third login below prints a warning that names the path.
    location = std::optional(platform::SessionLocation{false, "系统密钥服务"});
    ASSERT_EQ(run({"login", "--token-stdin"}, "tok-123"), exit_ok) << err.str();
    EXPECT_EQ(file_allowed, 0);
    EXPECT_EQ(err.str(), "");

    // With a keyring the switch changes nothing and nothing is said about a file.
    answer("login_with_token", profile);
    ASSERT_EQ(run({"login", "--token-stdin", "--insecure-storage"}, "tok-123"), exit_ok) << err.str();
    // The count runs on over the whole test: the login without the switch left it at 0, and this
    // one adds the first request.
    EXPECT_EQ(file_allowed, 1);
    EXPECT_EQ(err.str(), "");

    answer("login_with_token", profile);
    location = std::optional(platform::SessionLocation{true, "/home/amy/.config/kelvor-toolbox/session.json"});
    ASSERT_EQ(run({"login", "--token-stdin", "--insecure-storage"}, "tok-123"), exit_ok) << err.str();
    EXPECT_EQ(out.str(), "已登录：amy（amy@example.com）\n");
    // The store's label comes from the platform code, so the expected text is built from it and is
    // not tied to one system's wording.
    EXPECT_EQ(err.str(), "注意：" + std::string(platform::system_store_label()) +
                             "不可用，会话未加密，保存在 /home/amy/.config/kelvor-toolbox/session.json"
                             "（仅本人可读写）\n");

    // Where the system refuses the file, the switch is refused before the token is read or sent.
    calls.clear();
    // The refusal arrives before the command runs, which the empty calls prove. It ends as a usage
    // error, with the pointer to the help, rather than as a failed login.
    allow_file = fail("此系统不支持 --insecure-storage");
    EXPECT_EQ(run({"login", "--token-stdin", "--insecure-storage"}, "tok-123", true), exit_usage);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(err.str(), "此系统不支持 --insecure-storage\n"
                         "详见 kelvor login --help\n");
}

TEST_F(CliSubcommands, StatusSaysWhereTheSessionIsKept) {
    location = std::optional(platform::SessionLocation{true, "/h/.config/kelvor-toolbox/session.json"});
    answer("get_overview", Json::parse(R"({"profile":{"balance":1},"keys":{"total":0}})"));
    answer("get_tool_statuses", Json::array());
    ASSERT_EQ(run({"status"}), exit_ok) << err.str();
    EXPECT_THAT(out.str(), HasSubstr("请求数\t暂无数据\n会话位置\t/h/.config/kelvor-toolbox/session.json\n"));

    // For the system store the location is a label rather than a path, and under --json it is
    // passed on as the same text.
    location = std::optional(platform::SessionLocation{false, "系统密钥服务"});
    answer("get_overview", Json::object());
    answer("get_tool_statuses", Json::array());
    ASSERT_EQ(run({"status", "--json"}), exit_ok) << err.str();
    EXPECT_EQ(Json::parse(out.str())["sessionLocation"], "系统密钥服务");
}

TEST_F(CliSubcommands, KeyListingNamesGroupsFromTheAccountsGroupList) {
    // One row for each source of the group cell: a numeric id, a text id under the other spelling,
    // an id beside the key's own name, and no group at all.
    const Json listing{{"items",
                        {{{"id", 1}, {"name", "a"}, {"group_id", 7}},
                         {{"id", 2}, {"name", "b"}, {"groupId", "9"}},
                         {{"id", 3}, {"name", "c"}, {"group_id", 7}, {"group_name", "own"}},
                         {{"id", 4}, {"name", "d"}}}}};
    // Picks the group column out of the last piped listing and joins it with semicolons, so one
    // comparison covers every row. Index 3 follows id, name and masked key. at() throws on a row
    // with too few cells instead of reading past it.
    const auto groups_column = [this] {
        std::string column;
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> cells;
            std::istringstream row(line);
            for (std::string cell; std::getline(row, cell, '\t');) {
                cells.push_back(cell);
            }
            column += cells.at(3) + ";";
        }
        return column;
    };
    answer("list_api_keys", listing);
    answer("get_overview", Json{{"groups", {{{"id", 7}, {"name", " default "}}, {{"id", 8}, {"name", "vip"}}}}});
    ASSERT_EQ(run({"keys"}), exit_ok) << err.str();
    // Id 7 is found and its name trimmed. Id 9 is not among the groups 7 and 8, so it stays a
    // number with its prefix, and the name the third key carries wins over the list.
    EXPECT_EQ(groups_column(), "default;分组 9;own;未分组;");

    // Without the group list the ids are shown and the listing still succeeds.
    answer("list_api_keys", listing);
    answer("get_overview", fail("请求失败（HTTP 500）"));
    ASSERT_EQ(run({"keys"}), exit_ok) << err.str();
    EXPECT_EQ(groups_column(), "分组 7;分组 9;own;未分组;");

    // Keys that carry their names need no second request.
    calls.clear();
    answer("list_api_keys", Json::array({{{"id", 5}, {"group_id", 7}, {"group_name", "x"}}}));
    ASSERT_EQ(run({"keys"}), exit_ok) << err.str();
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(CliSubcommands, StatusShowsWhatItGotAndFailsForWhatItDidNot) {
    const Json tools = Json::parse(R"([
        {"executablePath":"/usr/bin/codex","id":"codex","installed":true,"name":"Codex 命令行","supportsConfig":true,"supportsInstall":true,"version":"0.9.1"},
        {"executablePath":null,"id":"pi","installed":false,"name":"Pi","supportsConfig":true,"supportsInstall":true,"version":null}])");
    // The two halves of status are fetched independently. A failed overview still leaves the tools
    // table on standard output, while the message and the exit status report the failure.
    answer("get_overview", fail("尚未登录"));
    answer("get_tool_statuses", tools);
    EXPECT_EQ(run({"status"}), exit_failure);
    EXPECT_EQ(err.str(), "尚未登录\n登录：kelvor login --token-stdin（令牌从标准输入读取）\n");
    EXPECT_EQ(out.str(), "Codex 命令行\tcodex\t已安装\t0.9.1\t/usr/bin/codex\nPi\tpi\t未安装\t-\t-\n");

    answer("get_overview",
           Json::parse(
               R"({"profile":{"balance":12.5},"keys":{"total":4},"usage":{"today_cost":0.2,"request_count":12000}})"));
    answer("get_tool_statuses", tools);
    // On a terminal the labels are padded and the table has a header; in the piped run above the
    // same cells are separated by tabs. The missing version and path appear as "-" in both.
    ASSERT_EQ(run({"status"}, "", true), exit_ok) << err.str();
    EXPECT_EQ(out.str(), "账户余额  US$12.50\n"
                         "API 密钥  4\n"
                         "今日消费  US$0.20\n"
                         "请求数    12,000\n"
                         "\n"
                         "工具          ID     状态    版本   路径\n"
                         "Codex 命令行  codex  已安装  0.9.1  /usr/bin/codex\n"
                         "Pi            pi     未安装  -      -\n");

    answer("get_overview", Json::object());
    answer("get_tool_statuses", fail("本机工具检测失败：boom"));
    EXPECT_EQ(run({"status", "--json"}), exit_failure);
    // The half that failed stays in the document as null, so a script finds the same three fields
    // whether or not everything worked.
    EXPECT_EQ(Json::parse(out.str()),
              (Json{{"overview", Json::object()}, {"sessionLocation", nullptr}, {"tools", nullptr}}));
    EXPECT_EQ(err.str(), "本机工具检测失败：boom\n");
}

TEST_F(CliSubcommands, InstallAndDesktopLaunchGoThroughTheCommands) {
    answer("install_tool",
           Json{{"message", "Codex 命令行 安装完成"}, {"details", nullptr}, {"changedFiles", Json::array()}});
    ASSERT_EQ(run({"install", "codex"}), exit_ok);
    EXPECT_EQ(out.str(), "Codex 命令行 安装完成\n");
    EXPECT_EQ(err.str(), "") << "no progress line when standard error is not a terminal";

    // The tool id is passed on as typed, with its capital letter. It is the command that refuses
    // it, and the command line shows that message unchanged.
    answer("uninstall_tool", fail("不支持的工具"));
    EXPECT_EQ(run({"uninstall", "Codex"}), exit_failure);
    EXPECT_EQ(err.str(), "不支持的工具\n");

    answer("launch_tool", fail("Claude 桌面版仅支持 Windows"));
    EXPECT_EQ(run({"launch", "claude-desktop", "--resume"}), exit_failure);
    // --resume is accepted on the line, but for the desktop program the command still receives
    // resumePrevious as false.
    EXPECT_EQ(calls.back().args, (Json{{"toolId", "claude-desktop"}, {"resumePrevious", false}}));
}

TEST_F(CliSubcommands, BackupsListAndRestoreWithConfirmation) {
    const Json listed = Json::array({Json{{"toolId", "codex"},
                                          {"label", "codex"},
                                          {"target", "/h/.codex/config.toml"},
                                          {"path", "/d/backups/codex/config.toml.1765803845123000000.bak"},
                                          {"createdAt", "2025-12-15T13:04:05.123Z"},
                                          {"size", 2048}}});
    answer("list_backups", listed);
    ASSERT_EQ(run({"backups", "codex"}), exit_ok);
    EXPECT_EQ(calls.back().args, (Json{{"toolId", "codex"}}));
    // 2048 bytes are written as 2.0 KB. The match starts at the tab after the first cell, so the
    // text of that cell is not pinned here.
    EXPECT_THAT(out.str(), HasSubstr("\tcodex\t2.0 KB\t/d/backups/codex/config.toml.1765803845123000000.bak\n"));
    // The copy leaves listed intact, since the undamaged form is queued again below and compared
    // with the JSON output.
    Json damaged = listed;
    damaged[0]["damaged"] = true;
    answer("list_backups", damaged);
    ASSERT_EQ(run({"backups", "codex"}), exit_ok);
    EXPECT_THAT(out.str(), HasSubstr("\tcodex\t2.0 KB（备份已损坏）\t/d/backups/"));
    answer("list_backups", listed);
    ASSERT_EQ(run({"backups", "--json"}), exit_ok);
    // Without a tool the arguments are an empty object; there is no toolId set to null.
    EXPECT_EQ(calls.back().args, Json::object());
    EXPECT_EQ(Json::parse(out.str()), listed);
    // The word "list" may be left out, as in the runs above. The notice about an empty result goes
    // to standard error, away from the rows a script would read.
    answer("list_backups", Json::array());
    ASSERT_EQ(run({"backups", "list", "grok"}), exit_ok);
    EXPECT_EQ(calls.back().args, (Json{{"toolId", "grok"}}));
    EXPECT_EQ(err.str(), "暂无备份\n");

    const std::string path = "/d/backups/codex/config.toml.1.bak";
    const Json restored{{"message", "已恢复备份"}, {"details", nullptr}, {"changedFiles", {"/h/.codex/config.toml"}}};
    // A script must say --yes; at a terminal the person is asked, with the target named.
    calls.clear();
    EXPECT_EQ(run({"backups", "restore", path}), exit_usage);
    EXPECT_TRUE(calls.empty());
    // The preview supplies the target named in the question. Because it is the last call after the
    // answer "n", nothing was restored.
    answer("preview_backup", Json{{"target", "/h/.codex/config.toml"}, {"backup", ""}, {"current", nullptr}});
    EXPECT_EQ(run({"backups", "restore", path}, "n\n", true), exit_failure);
    EXPECT_THAT(err.str(), HasSubstr("将用此备份替换 /h/.codex/config.toml"));
    EXPECT_EQ(calls.back().command, "preview_backup");
    answer("preview_backup", fail("备份文件不存在，未进行恢复"));
    EXPECT_EQ(run({"backups", "restore", path}, "y\n", true), exit_failure);
    EXPECT_EQ(err.str(), "备份文件不存在，未进行恢复\n") << "a bad path is refused before anyone is asked";
    answer("preview_backup", Json{{"target", "/h/.codex/config.toml"}, {"backup", ""}, {"current", nullptr}});
    answer("restore_backup", restored);
    EXPECT_EQ(run({"backups", "restore", path}, "y\n", true), exit_ok);
    EXPECT_EQ(out.str(), "已恢复备份：/h/.codex/config.toml\n");
    // With --yes no preview is queued and none may be asked for: the restore command runs directly
    // with the path.
    answer("restore_backup", restored);
    EXPECT_EQ(run({"backups", "restore", path, "--yes"}), exit_ok);
    EXPECT_EQ(calls.back().args, (Json{{"path", path}}));
    EXPECT_EQ(run({"backups", "restore"}), exit_usage);
    EXPECT_EQ(run({"backups", "codex", "extra"}), exit_usage);
}

// Each check-up entry with the verdict the back end gives it, shown as it is; only a problem makes the
// exit status 1.
TEST_F(CliSubcommands, DoctorNamesEachStateAndExitsOneOnlyForProblems) {
    // Builds a healthy entry and lets a case replace parts of it. update() swaps top-level fields
    // whole, so a case that changes "test" has to repeat its message and duration.
    const auto configured = [](Json more) {
        Json entry = {
            {"toolId", "codex"},
            {"path", "/h/.codex/config.toml"},
            {"state", "configured"},
            {"model", "gpt-5.6"},
            {"keyId", 3},
            {"keyName", "主密钥"},
            {"keyStatus", "active"},
            {"keyUnknown", false},
            {"keyHint", "sk-ab••••••••wxyz"},
            {"test",
             {{"ok", true}, {"message", "KELVOR 连接与密钥验证成功"}, {"durationMs", 12}, {"modelListed", true}}}};
        // configured({}) passes a null value, not an empty object, and update() throws on null, so
        // the merge is skipped for it.
        if (more.is_object()) {
            entry.update(more);
        }
        return entry;
    };
    // Some rows spell out the whole line and others stop at the tab after the state, leaving the
    // remaining cells unchecked. The 504 case differs from the plain connection failure in its
    // wording, though both count as problems.
    const struct {
        Json entry;
        std::string row; // the row after the tool's name
        bool problem;
    } cases[] = {
        {configured({}), "\t已连接 · 主密钥 · gpt-5.6\t主密钥\tgpt-5.6\t成功（12 ms）\n", false},
        {Json{{"toolId", "codex"}, {"path", "p"}, {"state", "not_installed"}}, "\t未安装\t-\t-\t-\n", false},
        {Json{{"toolId", "codex"}, {"path", "p"}, {"state", "not_configured"}}, "\t未配置\t-\t-\t-\n", false},
        {configured({{"keyStatus", "disabled"}}), "\t密钥已停用\t", true},
        {configured({{"keyStatus", "expired"}}), "\t密钥已过期\t", true},
        {configured({{"keyStatus", "quota_exhausted"}}), "\t密钥额度已用尽\t", true},
        {Json{{"toolId", "codex"},
              {"path", "p"},
              {"state", "configured"},
              {"model", nullptr},
              {"keyUnknown", true},
              {"keyHint", "sk-ab••••••••wxyz"},
              {"test", nullptr}},
         "\t密钥已删除或不属于此账户\tsk-ab••••••••wxyz\t-\t-\n", true},
        {configured({{"test", {{"ok", false}, {"message", "无法连接 KELVOR，请检查网络"}, {"durationMs", 5}}}}),
         "\t连接失败：无法连接 KELVOR，请检查网络\t主密钥\tgpt-5.6\t无法连接 KELVOR，请检查网络（5 ms）\n", true},
        {configured({{"test", {{"ok", true}, {"message", "x"}, {"durationMs", 1}, {"modelListed", false}}}}),
         "\t模型不在此密钥的可用列表中\t", true},
        {Json{{"toolId", "codex"}, {"path", "p"}, {"state", "points_elsewhere"}}, "\t指向其他服务\t", true},
        {Json{{"toolId", "codex"}, {"path", "p"}, {"state", "unreadable"}, {"line", 7}, {"column", 2}},
         "\t配置文件无法读取（第 7 行第 2 列）：p\t", true},
        {Json{{"toolId", "codex"}, {"path", "p"}, {"state", "unreadable"}, {"line", nullptr}, {"column", nullptr}},
         "\t配置文件无法读取：p\t", true},
        {configured({{"test", {{"ok", false}, {"message", "网关超时（HTTP 504）"}, {"durationMs", 30000}}}}),
         "\tKELVOR 服务未响应，请稍后重试：网关超时（HTTP 504）\t主密钥\t", true},
    };
    for (const auto& c : cases) {
        Json entry = c.entry;
        // The verdict comes from the real rule and not from a text typed in here, so these rows
        // check the judgement together with its printing. A change to either can fail them.
        entry["verdict"] = toolconfig::setup_verdict(c.entry);
        answer("check_tool_setups", Json::array({entry}));
        EXPECT_EQ(run({"doctor"}), c.problem ? exit_failure : exit_ok) << c.entry.dump();
        EXPECT_THAT(out.str(), HasSubstr("Codex 命令行" + c.row)) << out.str();
        // skipTest is sent even when it is false, and --no-test below turns it to true.
        EXPECT_EQ(calls.back().args, (Json{{"skipTest", false}}));
    }
    answer("check_tool_setups", Json::array({configured({})}));
    EXPECT_EQ(run({"doctor", "--no-test", "--json"}), exit_ok);
    EXPECT_EQ(calls.back().args, (Json{{"skipTest", true}}));
    EXPECT_EQ(Json::parse(out.str())[0]["keyName"], "主密钥");
    answer("check_tool_setups", fail("尚未登录"));
    EXPECT_EQ(run({"doctor"}), exit_failure);
    EXPECT_EQ(err.str(), "尚未登录\n");
}

TEST_F(CliSubcommands, EverySubcommandHasHelp) {
    // Each line is split at spaces into arguments, so "keys create" becomes two of them before
    // --help is added.
    for (const std::string line :
         {"login", "logout", "whoami", "status", "keys", "keys list", "keys create", "keys enable", "keys disable",
          "keys delete", "test", "configure", "doctor", "install", "uninstall", "launch", "backups restore"}) {
        std::vector<std::string> args;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            args.push_back(word);
        }
        args.push_back("--help");
        EXPECT_EQ(run(args), exit_ok) << line;
        // "keys" and "keys list" are the same action and share one usage line, where "[list]" is
        // optional. The others repeat the words as typed.
        EXPECT_THAT(out.str(), HasSubstr("用法：kelvor " +
                                         (line == "keys" || line == "keys list" ? std::string("keys [list]") : line)));
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(run({"help", "keys", "create"}), exit_ok);
    EXPECT_THAT(out.str(), HasSubstr("--quota"));
    EXPECT_EQ(run({"--help"}), exit_ok);
    EXPECT_THAT(out.str(), HasSubstr("kelvor configure <工具>"));
    EXPECT_THAT(out.str(), HasSubstr("\n  kelvor configure --all "));
}

// What follows a name and its padding on a line of the help.
std::string text_after_name(const std::string& line, const std::string& name) {
    // The search starts right behind the name, so "login   text" gives "text". A line with nothing
    // but padding there yields npos, and the empty string returned for it makes the caller's check
    // fail.
    const auto start = line.find_first_not_of(' ', name.size());
    return start == std::string::npos ? std::string() : line.substr(start);
}

// The help names every subcommand with its one line; a group's help goes on to its actions, each
// with its line; `completion` alone names the shells it writes for.
TEST_F(CliSubcommands, HelpTextsDescribeEachSubcommandInOneLine) {
    ASSERT_EQ(run({"--help"}), exit_ok);
    const std::string overview = out.str();
    for (const std::string& name : {std::string("login"), std::string("keys delete"), std::string("configure"),
                                    std::string("backups restore"), std::string("completion")}) {
        // "  name   summary": the name, spaces, then a description on the same line.
        const auto at = overview.find("\n  " + name + " ");
        ASSERT_NE(at, std::string::npos) << name;
        // The match begins at the line break before the name, so 3 skips that break and the two
        // spaces of indent. With a match at 10 and the next break at 40, the line is the 27
        // characters from 13 on.
        const std::string line = overview.substr(at + 3, overview.find('\n', at + 1) - at - 3);
        EXPECT_NE(text_after_name(line, name), "") << line;
    }
    EXPECT_THAT(overview, HasSubstr("  status            显示账户概览和本机 AI 工具\n"));

    // Both ways of asking for a group's help have to give the same list of actions.
    for (const auto& args : {std::vector<std::string>{"help", "keys"}, {"keys", "--help"}}) {
        ASSERT_EQ(run(args), exit_ok) << testing::PrintToString(args);
        EXPECT_THAT(out.str(), HasSubstr("keys 的子命令：\n  kelvor keys list      列出 API 密钥\n"));
        for (const char* action : {"create", "enable", "disable", "delete"}) {
            EXPECT_THAT(out.str(), HasSubstr(std::string("\n  kelvor keys ") + action + " ")) << action;
        }
    }
    ASSERT_EQ(run({"keys", "create", "--help"}), exit_ok);
    // The help of a single action does not repeat the list that belongs to its group.
    EXPECT_THAT(out.str(), Not(HasSubstr("keys 的子命令")));

    EXPECT_EQ(run({"completion"}), exit_usage);
    EXPECT_EQ(err.str(),
              "请给出 shell：bash、zsh 或 fish（例如 kelvor completion bash）\n详见 kelvor completion --help\n");
    EXPECT_TRUE(calls.empty());
}

// What a person types first: the version, help, and the slips of the fingers that get a suggestion.
// None of these reaches a command.
TEST_F(CliSubcommands, VersionHelpAndMisspeltSubcommands) {
    // The suggestions cover swapped letters, a dropped letter and a wrong capital, and for a group
    // they name the full two-word command. "frobnicate" is close to nothing, so its message ends
    // without a question.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string first_out_line;
        std::string first_err_line;
    } cases[] = {
        {{"--version"}, exit_ok, "kelvor 0.1.0", ""},
        {{"-V"}, exit_ok, "kelvor 0.1.0", ""},
        {{"help", "keys"}, exit_ok, "用法：kelvor keys [list] [--page <页码>] [--page-size <每页数量>]", ""},
        {{"help", "keys", "create"},
         exit_ok,
         "用法：kelvor keys create --name <名称> [--group <分组>] [--quota <美元>]",
         ""},
        {{"-h", "launch"}, exit_ok, "用法：kelvor launch <工具> [--dir <目录>] [--resume]", ""},
        {{"stauts"}, exit_usage, "", "未知的子命令：stauts。是否要运行 kelvor status？"},
        {{"Login"}, exit_usage, "", "未知的子命令：Login。是否要运行 kelvor login？"},
        {{"confgure", "codex"}, exit_usage, "", "未知的子命令：confgure。是否要运行 kelvor configure？"},
        {{"keys", "lsit"}, exit_usage, "", "未知的子命令：keys lsit。是否要运行 kelvor keys list？"},
        {{"help", "stauts"}, exit_usage, "", "未知的子命令：stauts。是否要运行 kelvor status？"},
        {{"--verison"}, exit_usage, "", "未知的子命令：--verison。是否要运行 kelvor --version？"},
        {{"frobnicate"}, exit_usage, "", "未知的子命令：frobnicate"},
        {{"help", "nothing", "here"}, exit_usage, "", "未知的子命令：nothing here"},
        {{"completion", "tcsh"}, exit_usage, "", "不支持的 shell：tcsh（可选 bash、zsh、fish）"},
    };
    for (const auto& c : cases) {
        // Without a line break find gives npos and substr returns the whole text, so empty output
        // compares as an empty line.
        const auto first_line = [](const std::string& text) { return text.substr(0, text.find('\n')); };
        EXPECT_EQ(run(c.args), c.exit_code) << testing::PrintToString(c.args);
        EXPECT_EQ(first_line(out.str()), c.first_out_line) << testing::PrintToString(c.args);
        EXPECT_EQ(first_line(err.str()), c.first_err_line) << testing::PrintToString(c.args);
    }
    // A suggestion is the whole answer; without one the list of subcommands follows.
    run({"stauts"});
    EXPECT_EQ(err.str(), "未知的子命令：stauts。是否要运行 kelvor status？\n");
    run({"frobnicate"});
    EXPECT_THAT(err.str(), HasSubstr("kelvor configure <工具>"));
    EXPECT_TRUE(calls.empty());
}

TEST_F(CliSubcommands, CommandsListsTheTableForPeopleAndScripts) {
    ASSERT_EQ(run({"commands"}), exit_ok);
    // Each line holds the name, the way it runs and then its arguments, separated by tabs; a
    // question mark marks an argument that may be left out.
    EXPECT_THAT(out.str(), HasSubstr("launch_tool\tblocking\ttoolId\tworkingDirectory?\tresumePrevious?\ttarget?\n"));
    ASSERT_EQ(run({"commands", "--json"}), exit_ok);
    const Json listed = Json::parse(out.str());
    // Compared with the table itself, so adding a command does not break the test. The next check
    // does fix which entry comes first.
    ASSERT_EQ(listed.size(), shell::command_table().size());
    EXPECT_EQ(listed[0], (Json{{"name", "restore_session"}, {"execution", "async"}, {"args", Json::array()}}));
    EXPECT_TRUE(calls.empty());
}

TEST_F(CliSubcommands, AnExceptionEndsTheSubcommandWithItsMessageNotAnAbort) {
    // The throw happens before the queue is looked at, so no answer is needed. It lasts until it
    // is assigned again, as the second half does.
    throws_on = "check_tool_setups";
    EXPECT_EQ(run({"doctor", "--no-test"}), exit_failure);
    EXPECT_EQ(err.str(), "任务异常结束：内存不足\n");
    // The key lookup of `test` pages through the list: the exception ends it the same way.
    throws_on = "list_api_keys";
    EXPECT_EQ(run({"test", "codex", "--key-id", "7"}), exit_failure);
    EXPECT_EQ(err.str(), "任务异常结束：内存不足\n");
}

TEST_F(CliSubcommands, TheKeyLookupStopsAfterAHundredFullPages) {
    // A hundred full pages cover ids 1 to 10000, so 999999 is not found and no short page ends the
    // search early. No answer is queued for page 101, so asking for it would fail the test.
    for (int page = 0; page < 100; ++page) {
        answer("list_api_keys", key_page(1 + page * 100, 100));
    }
    EXPECT_EQ(run({"test", "codex", "--key-id", "999999"}), exit_failure);
    // Giving up has its own message: the account was not read to its end, so saying that the key
    // does not exist would claim too much.
    EXPECT_EQ(err.str(), "无法读取账户的全部 API 密钥：超过 100 页仍未读完\n");
    EXPECT_EQ(calls.size(), 100u);
}

TEST_F(CliSubcommands, CallKeepsItsContract) {
    answer("list_api_keys", Json{{"items", {{{"key", full_key}}}}});
    // "-" takes the JSON arguments from standard input.
    ASSERT_EQ(run({"call", "list_api_keys", "-"}, R"({"page":1})"), exit_ok);
    EXPECT_EQ(calls.back().args, (Json{{"page", 1}}));
    EXPECT_THAT(out.str(), HasSubstr(full_key)) << "call answers the raw result";
    answer("logout_local", fail("x"));
    EXPECT_EQ(run({"call", "logout_local"}), exit_failure);
    EXPECT_EQ(err.str(), "x\n");
    // The arguments have to be a JSON object. An array is refused as a usage error before the
    // command runs, so no answer is queued for it.
    EXPECT_EQ(run({"call", "logout_local", "[1]"}), exit_usage);
    EXPECT_EQ(run({"call"}), exit_usage);
}

} // namespace
} // namespace kelvor::cli
