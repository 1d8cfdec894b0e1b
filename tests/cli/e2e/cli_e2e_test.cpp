// The `kelvor` program against the relay simulator, as a user on a machine without a desktop (an SSH
// session) and as a script would run it. Every test process runs inside scripts/test-env, so the
// session lands in a private keyring; each test has its own home folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "relay_sim/relay_sim.hpp"

// Runs the built program as a child process against a relay simulator and compares its exit
// status, its output, the files it leaves and the requests the relay saw. The fixture prepares a
// scratch folder and builds the child's environment from this process's own plus the test's
// changes. A run has either files or a pseudo-terminal as its standard streams, and both kinds
// come back as a Finished. Runs inside one test build on each other through the home folder, the
// stored session and the simulator's state, so their order matters.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = kelvor::relay_sim::Json;
using testing::HasSubstr;
using testing::Not;

// exit_code holds what exit_status() makes of the wait status, so a death by signal shows up as a
// number above 128. A run on a pseudo-terminal has both of its output streams mixed in out and
// leaves err empty.
struct Finished {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, just like an empty file, so a test that
// cares about absence has to ask fs::exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary that closes at the end of its statement. The script is therefore
// complete before it becomes executable, and running it cannot fail with ETXTBSY because this
// process still has it open for writing.
void write_script(const fs::path& path, const std::string& body) {
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

// Follows the shell's convention: a normal exit gives its own code, and a child killed by SIGKILL
// (9) gives 137.
int exit_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class CliEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart, while tests inside one
        // process reuse the name one after the other. Removing the folder first clears what an
        // earlier run with the same id left when it ended without TearDown.
        scratch = fs::temp_directory_path() / ("kelvor-cli-e2e-" + std::to_string(::getpid()));
        fs::remove_all(scratch);
        // The blank in the last name is deliberate: the launch tests would notice a path that gets
        // split at spaces.
        for (const char* dir : {"home", "bin", "work dir"}) {
            fs::create_directories(scratch / dir);
        }
        env_overrides = {
            {"HOME", (scratch / "home").string()},
            {"XDG_CONFIG_HOME", (scratch / "home/.config").string()},
            {"XDG_DATA_HOME", (scratch / "home/.local/share").string()},
            {"KELVOR_DEV_RELAY_ORIGIN", sim->origin()},
            // Only the fake tools of this test and the system's programs; no login shell to ask.
            {"PATH", (scratch / "bin").string() + ":/usr/bin:/bin"},
            {"SHELL", "/nonexistent"},
            {"KELVOR_TEST_RECORD", (scratch / "record").string()},
        };
    }
    void TearDown() override { fs::remove_all(scratch); }

    // The environment of a run: ours without a desktop, with the test's overrides.
    std::vector<std::string> environment() const {
        std::vector<std::string> items;
        // An inherited variable that the test overrides is left out here, so that its name does
        // not occur twice and the old value cannot win the lookup. The three desktop variables are
        // dropped from the inherited set only; a test brings them back by putting them in
        // env_overrides.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string item = *entry;
            const std::string name = item.substr(0, item.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "TERMINAL" && !env_overrides.contains(name) &&
                !env_removed.contains(name)) {
                items.push_back(item);
            }
        }
        for (const auto& [name, value] : env_overrides) {
            items.push_back(name + "=" + value);
        }
        return items;
    }

    // The result points into the given strings, so items must outlive it and must not be changed
    // before the exec. The closing null pointer is how execve finds the end of the list.
    static std::vector<char*> pointers(std::vector<std::string>& items) {
        std::vector<char*> result;
        for (auto& item : items) {
            result.push_back(item.data());
        }
        result.push_back(nullptr);
        return result;
    }

    // Runs kelvor with pipes and files as its standard streams (a script's view).
    Finished kelvor(std::vector<std::string> args, const std::string& input = "", const fs::path& cwd = {}) {
        // Input and output go through files instead of pipes. The child meets the end of its input
        // by itself, and it cannot block on a full pipe, which is why the parent may wait for it
        // first and read its output afterwards.
        std::ofstream(scratch / "in", std::ios::binary) << input;
        args.insert(args.begin(), KELVOR_CLI_PATH);
        auto argv_items = args;
        auto env_items = environment();
        auto argv = pointers(argv_items);
        auto envp = pointers(env_items);
        // These strings, like the pointer lists above, are built before the fork. A child forked
        // from a process with several threads must not allocate before execve, because another
        // thread may have held the allocator's lock at that moment.
        const std::string in_path = (scratch / "in").string(), out_path = (scratch / "out").string(),
                          err_path = (scratch / "err").string(), dir = cwd.empty() ? scratch.string() : cwd.string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open(in_path.c_str(), O_RDONLY);
            // The same paths serve each run, so O_TRUNC is what keeps the output of an earlier,
            // longer run from showing behind a shorter one.
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // The child leaves through _exit, so it neither runs the test program's exit handlers
            // nor flushes its copies of buffered output. As in a shell, 126 means that the setup
            // failed and 127 that execve did; a test sees them as the exit code.
            if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
                ::chdir(dir.c_str()) != 0) {
                ::_exit(126);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The files are read only after waitpid has returned, when the program has written all it
        // is going to write, and their contents are copied because the next run overwrites them.
        return {exit_status(status), read_file(out_path), read_file(err_path)};
    }

    // Runs kelvor on a pseudo-terminal (a person's view): everything it writes, as the terminal got it.
    Finished kelvor_on_terminal(std::vector<std::string> args) {
        args.insert(args.begin(), KELVOR_CLI_PATH);
        auto argv_items = args;
        auto env_items = environment();
        env_items.push_back("TERM=xterm");
        auto argv = pointers(argv_items);
        auto envp = pointers(env_items);
        const std::string dir = scratch.string();
        // Without a size passed to forkpty the new terminal would report zero columns and zero
        // rows.
        winsize size{};
        size.ws_col = 200;
        size.ws_row = 50;
        int master = -1;
        // forkpty makes the new terminal the child's controlling terminal and its standard input,
        // output and error at once, so the child needs no dup2 and only has to change folder
        // before execve.
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) {
                ::_exit(126);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        EXPECT_GT(pid, 0);
        std::string output;
        // Checked between polls of at most a second each. When the time is up the loop ends, and
        // closing the master hangs up the terminal; a child still running then gets SIGHUP, whose
        // default action ends it and shows as exit code 129.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Output is drained while the child runs, and waitpid comes only afterwards. The terminal
        // buffers little, so a child with much to print would block in its write and never exit if
        // the order were reversed.
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{master, POLLIN, 0};
            // Zero is a quiet second and a negative value an interrupted or failed poll; both go
            // back to the deadline check.
            if (::poll(&ready, 1, 1000) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0) {
                break; // EIO once the child and its terminal are gone
            }
            output.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(master);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {exit_status(status), output, ""};
    }

    // An ASSERT returns only from the function it stands in, so after a failed sign-in the calling
    // test still carries on, with the failure already recorded.
    void login() {
        const Finished run = kelvor({"login", "--token-stdin"}, sim->issue_tokens().access_token + "\n");
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }

    // The id of the account's key with this name, from the (masked) JSON listing.
    std::string key_id_named(const std::string& name) {
        const Finished run = kelvor({"keys", "--json", "--page-size", "100"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const Json listing = Json::parse(run.out, nullptr, false);
        // Accepts a bare array as well as a page object that holds its keys under items. The
        // conditional yields a temporary in both cases, and the range loop keeps it alive until it
        // ends.
        for (const auto& key : listing.is_array() ? listing : listing.value("items", Json::array())) {
            if (key.value("name", "") == name) {
                // dump() turns the numeric id into the plain digits that the command line takes
                // and that sim_key() compares with.
                return key["id"].dump();
            }
        }
        // ADD_FAILURE does not leave the function, which has to return something; the test goes on
        // with the id 0 and is reported as failed whatever follows.
        ADD_FAILURE() << "no key named " << name << " in " << run.out;
        return "0";
    }

    // Moves the account's key to the OpenAI group, whose models are gpt-5, gpt-5-codex and gpt-5-mini.
    void to_openai_group(const std::string& id) {
        const Finished moved = kelvor({"call", "update_api_key", R"({"id":)" + id + R"(,"payload":{"group_id":2}})"});
        ASSERT_EQ(moved.exit_code, 0) << moved.err;
    }

    // Asks the simulator directly, not through kelvor, so a test can confirm that a command really
    // changed the relay. The record is a copy from the moment of the call, and a key that does not
    // exist gives JSON null, which is how the tests recognise a deletion.
    Json sim_key(const std::string& id) {
        for (const auto& key : sim->keys_snapshot()) {
            if (key["id"].dump() == id) {
                return key;
            }
        }
        return nullptr;
    }

    // A machine reached over SSH: no session bus at its address, none in the runtime folder, and no
    // display to start one, so no Secret Service can be reached.
    void without_secret_service() {
        // The environment is put together anew for each run, so this has to be called before the
        // first run that should find no keyring; runs made earlier in the test are not affected.
        env_removed.insert("DBUS_SESSION_BUS_ADDRESS");
        fs::create_directories(scratch / "runtime");
        env_overrides["XDG_RUNTIME_DIR"] = (scratch / "runtime").string();
    }

    // Started while the fixture is being constructed, hence already listening at a known origin
    // when SetUp puts that origin into the environment.
    std::unique_ptr<kelvor::relay_sim::RelaySim> sim = kelvor::relay_sim::RelaySim::start();
    fs::path scratch;
    std::map<std::string, std::string> env_overrides;
    // Filters inherited variables only. A name that is also in env_overrides is still passed on
    // with the override's value.
    std::set<std::string> env_removed;
};

// symlink_status describes the link itself and not its target. The mask keeps the set-id and
// sticky bits too, so comparing with 0700 also rules those out.
unsigned mode_of(const fs::path& path) {
    return static_cast<unsigned>(fs::symlink_status(path).permissions() & fs::perms::mask);
}

TEST_F(CliEndToEnd, SignInConfigureAndStatusWithoutADesktop) {
    const std::string secret = sim->issue_api_key("codex on ssh");
    const std::string token = sim->issue_tokens().access_token;

    const Finished signed_in = kelvor({"login", "--token-stdin"}, token + "\n");
    ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
    EXPECT_EQ(signed_in.out, "已登录：演示用户（demo@kelvor.test）\n");
    EXPECT_THAT(signed_in.out + signed_in.err, Not(HasSubstr(token)));

    const Finished who = kelvor({"whoami", "--json"});
    ASSERT_EQ(who.exit_code, 0) << who.err;
    EXPECT_EQ(Json::parse(who.out)["email"], "demo@kelvor.test");

    const std::string id = key_id_named("codex on ssh");
    to_openai_group(id);
    const Finished configured = kelvor({"configure", "codex", "--key-id", id, "--model", "gpt-5-codex"});
    ASSERT_EQ(configured.exit_code, 0) << configured.err;
    const fs::path config = scratch / "home/.codex/config.toml";
    EXPECT_EQ(configured.out, "KELVOR 配置已写入：" + config.string() + "\n");
    EXPECT_THAT(read_file(config), HasSubstr(secret));
    EXPECT_THAT(read_file(config), HasSubstr("gpt-5-codex"));
    EXPECT_THAT(configured.out + configured.err, Not(HasSubstr(secret)));

    const Finished tested = kelvor({"test", "codex", "--key-id", id, "--json"});
    ASSERT_EQ(tested.exit_code, 0) << tested.err;
    EXPECT_FALSE(Json::parse(tested.out)["models"].empty());

    const Finished status = kelvor({"status", "--json"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    const Json shown = Json::parse(status.out);
    EXPECT_EQ(shown["overview"]["profile"]["email"], "demo@kelvor.test");
    ASSERT_EQ(shown["tools"].size(), 8u);
    EXPECT_EQ(shown["tools"][0]["id"], "codex");
    EXPECT_THAT(status.out, Not(HasSubstr(secret)));

    const Finished plain = kelvor({"status"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_THAT(plain.out, HasSubstr("账户余额\tUS$"));
    EXPECT_THAT(plain.out, HasSubstr("Codex 命令行\tcodex\t未安装\t-\t-\n"));
    EXPECT_EQ(plain.err, "") << "no progress line for scripts";
}

// True when the text is one line, ended by its line feed, without anything that steers a terminal
// or reorders the text: no other C0 control, no DEL, no C1 control, no bidirectional override.
testing::AssertionResult one_clean_line(const std::string& text) {
    if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) {
        return testing::AssertionFailure() << "not one line: " << testing::PrintToString(text);
    }
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        const bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
        const bool bidi = byte == 0xE2 && i + 2 < text.size() &&
                          ((next == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0xAA &&
                            static_cast<unsigned char>(text[i + 2]) <= 0xAE) ||
                           (next == 0x81 && static_cast<unsigned char>(text[i + 2]) >= 0xA6 &&
                            static_cast<unsigned char>(text[i + 2]) <= 0xA9));
        if (byte < 0x20 || byte == 0x7F || c1 || bidi) {
            return testing::AssertionFailure() << "control at byte " << i << ": " << testing::PrintToString(text);
        }
    }
    return testing::AssertionSuccess();
}

// A relay whose error message would retitle the window, clear the screen, colour the text, start a
// CSI through its C1 form, reverse what follows and break the line: every command that shows it
// prints one clean line, cut to a sensible length.
TEST_F(CliEndToEnd, ARelaysHostileErrorTextReachesTheTerminalAsOneCleanLine) {
    login();
    const std::string hostile =
        R"({"message":"\u001b]0;pwned\u0007\u001b[2J\u001b[31m余额\r\n不足\u001b[0m\u009b2J\u202e)" +
        std::string(1000, 'x') + R"("})";
    const kelvor::relay_sim::CannedResponse answer{kelvor::relay_sim::CannedResponse::Kind::body, 500, hostile,
                                                   "application/json", std::nullopt};
    for (const char* path : {"/api/v1/auth/me", "/api/v1/user/profile", "/api/v1/keys"}) {
        sim->override_route("*", path, answer);
    }
    const std::vector<std::vector<std::string>> commands{{"whoami"},
                                                         {"status"},
                                                         {"keys"},
                                                         {"keys", "list", "--json"},
                                                         {"doctor"},
                                                         {"call", "list_api_keys"},
                                                         {"login", "--token-stdin"}};
    for (const auto& args : commands) {
        const Finished run = kelvor(args, std::string(40, 't') + "\n");
        EXPECT_EQ(run.exit_code, 1) << testing::PrintToString(args);
        EXPECT_TRUE(one_clean_line(run.err)) << testing::PrintToString(args);
        EXPECT_THAT(run.err, HasSubstr("余额 不足")) << testing::PrintToString(args);
        EXPECT_THAT(run.err, HasSubstr("x…（HTTP 500）")) << testing::PrintToString(args);
        EXPECT_LT(run.err.size(), 1000u) << "cut to a sensible length";
    }
}

// Backups through the real program: two configures of a user's own file leave two backups, listed
// newest first; a path outside the store changes nothing and says why; the first backup goes back.
TEST_F(CliEndToEnd, BackupsAreListedAndRestored) {
    const fs::path config = scratch / "home/.codex/config.toml";
    fs::create_directories(config.parent_path());
    std::ofstream(config, std::ios::binary) << "# the user's own\nmodel = \"o3\"\n";
    // The first configure backs up the user's own text, the second the file that the first one
    // wrote. That makes two backups with different contents.
    for (const char* key : {"sk-first-0123456789", "sk-second-0123456789"}) {
        const Finished configured =
            kelvor({"call", "configure_tool", "-"}, Json{{"toolId", "codex"}, {"apiKey", key}, {"model", "m"}}.dump());
        ASSERT_EQ(configured.exit_code, 0) << configured.err;
    }
    const Finished listed = kelvor({"call", "list_backups", R"({"toolId":"codex"})"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const Json entries = Json::parse(listed.out);
    ASSERT_EQ(entries.size(), 2u);
    // Compared as text: a timestamp that begins with 2026 is longer than the bare year and
    // therefore greater, and later years sort after it too.
    EXPECT_GT(entries[0]["createdAt"].get<std::string>(), "2026");
    // Equality is allowed because two backups made in quick succession may carry the same time.
    EXPECT_GE(entries[0]["createdAt"].get<std::string>(), entries[1]["createdAt"].get<std::string>());
    // With the newest first, the last of the two entries is the backup of the user's own file.
    const fs::path first = entries[1]["path"].get<std::string>();
    EXPECT_EQ(first.parent_path(), scratch / "home/.local/share/kelvor-toolbox/backups/codex");
    EXPECT_EQ(read_file(first), "# the user's own\nmodel = \"o3\"\n");

    // Kept as the reference for both refusals below, which must leave the file byte for byte as it
    // is, and for the backup that the restore makes at the end.
    const std::string configured = read_file(config);
    const Finished outside = kelvor({"call", "restore_backup", Json{{"path", "/etc/hostname"}}.dump()});
    EXPECT_EQ(outside.exit_code, 1);
    EXPECT_EQ(outside.err, "该路径不是本应用备份目录中的备份文件，未进行恢复\n");
    EXPECT_EQ(read_file(config), configured);

    const Finished table = kelvor({"backups"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    EXPECT_THAT(table.out, HasSubstr("\tcodex\t"));
    EXPECT_THAT(table.out, HasSubstr(first.string()));

    // Without --yes a script gets the usage status 2 and nothing is restored, unlike the path from
    // outside the store, which is a failure with status 1.
    const Finished unconfirmed = kelvor({"backups", "restore", first.string()});
    EXPECT_EQ(unconfirmed.exit_code, 2);
    EXPECT_EQ(read_file(config), configured);
    const Finished restored = kelvor({"backups", "restore", first.string(), "--yes"});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(restored.out, "已恢复备份：" + config.string() + "\n");
    EXPECT_EQ(read_file(config), "# the user's own\nmodel = \"o3\"\n");
    const Finished after = kelvor({"backups", "codex", "--json"});
    // Restoring first saves the file it is about to overwrite, so two backups become three, and
    // the newest holds the configuration from just before the restore. A mistaken restore can thus
    // be undone.
    ASSERT_EQ(Json::parse(after.out).size(), 3u);
    EXPECT_EQ(read_file(Json::parse(after.out)[0]["path"].get<std::string>()), configured);
}

TEST_F(CliEndToEnd, KeyLifecycleShowsTheFullKeyOnlyWhenCreated) {
    login();
    const Finished created = kelvor({"keys", "create", "--name", "脚本密钥", "--quota", "2.5"});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    // The first line of standard output is the key and nothing else, while the friendly message
    // goes to standard error, so a script can capture the key without parsing prose.
    const std::string secret = created.out.substr(0, created.out.find('\n'));
    ASSERT_TRUE(secret.starts_with("sk-")) << created.out;
    EXPECT_THAT(created.err, HasSubstr("密钥已创建"));

    const std::string id = key_id_named("脚本密钥");
    EXPECT_EQ(sim_key(id)["key"], secret);
    std::string posted;
    // Looking up the id has sent listing requests to the same path, so the loop skips whatever is
    // not a POST and ends with the body of the last one.
    for (const auto& request : sim->requests_to("/api/v1/keys")) {
        posted = request.method == "POST" ? request.body : posted;
    }
    // The quota must travel as the number 2.5, not as a string, and no option that was left out
    // may appear in the body.
    EXPECT_EQ(Json::parse(posted, nullptr, false), (Json{{"name", "脚本密钥"}, {"quota", 2.5}}));
    for (const auto& args : {std::vector<std::string>{"keys"}, {"keys", "list", "--json"}, {"status", "--json"}}) {
        const Finished listed = kelvor(args);
        EXPECT_THAT(listed.out, Not(HasSubstr(secret))) << testing::PrintToString(args);
    }

    ASSERT_EQ(kelvor({"keys", "disable", id}).exit_code, 0);
    EXPECT_EQ(sim_key(id)["status"], "inactive");
    // The key's state is checked before anything is written, which is why not even the tool's
    // folder exists after the refusal.
    const Finished refused = kelvor({"configure", "codex", "--key-id", id});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "密钥 " + id + " 已停用，请先运行 kelvor keys enable " + id + "\n");
    EXPECT_FALSE(fs::exists(scratch / "home/.codex"));
    ASSERT_EQ(kelvor({"keys", "enable", id}).exit_code, 0);
    EXPECT_EQ(sim_key(id)["status"], "active");

    EXPECT_EQ(kelvor({"keys", "delete", id}).exit_code, 2) << "a script must confirm with --yes";
    EXPECT_FALSE(sim_key(id).is_null());
    const Finished deleted = kelvor({"keys", "delete", id, "--yes"});
    ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
    EXPECT_TRUE(sim_key(id).is_null());
    // The second deletion passes the confirmation and reaches the relay, whose 404 comes back as
    // status 1 with the HTTP code in the message.
    const Finished again = kelvor({"keys", "delete", id, "--yes"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_THAT(again.err, HasSubstr("（HTTP 404）"));
}

// The settings page shows the origin the calls go to, which a development build takes from
// KELVOR_DEV_RELAY_ORIGIN rather than from the build.
TEST_F(CliEndToEnd, TheNetworkAnswerNamesTheOriginInUse) {
    const Finished answer = kelvor({"call", "network_proxy"});
    ASSERT_EQ(answer.exit_code, 0) << answer.err;
    EXPECT_EQ(Json::parse(answer.out)["origin"], sim->origin());
}

// The groups are listed, and a key is made in one by its name.
TEST_F(CliEndToEnd, GroupsAreListedAndNamedWhenAKeyIsMade) {
    login();
    const Finished groups = kelvor({"groups"});
    ASSERT_EQ(groups.exit_code, 0) << groups.err;
    EXPECT_THAT(groups.out, HasSubstr("1\tClaude 默认\n2\tOpenAI 标准\n"));
    const Finished created = kelvor({"keys", "create", "--name", "按名称", "--group", "openai 标准"});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    EXPECT_EQ(sim_key(key_id_named("按名称"))["group_id"], 2);
    const Finished unknown = kelvor({"keys", "create", "--name", "无此分组", "--group", "Gemini"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_THAT(unknown.err, HasSubstr("未找到分组“Gemini”；可用分组：Claude 默认、OpenAI 标准"));
}

TEST_F(CliEndToEnd, SignedOutCommandsSayTheAppsWords) {
    const Finished who = kelvor({"whoami"});
    EXPECT_EQ(who.exit_code, 1);
    EXPECT_EQ(who.err, "尚未登录\n");
    const Finished keys = kelvor({"keys"});
    EXPECT_EQ(keys.exit_code, 1);
    EXPECT_EQ(keys.err, "尚未登录\n");
    // The tool table does not need an account and is still shown.
    const Finished status = kelvor({"status"});
    EXPECT_EQ(status.exit_code, 1);
    EXPECT_EQ(status.err, "尚未登录\n登录：kelvor login --token-stdin（令牌从标准输入读取）\n");
    EXPECT_THAT(status.out, HasSubstr("Claude Code\tclaude\t"));
    // The desktop apps are Windows programs, as the app says too.
    EXPECT_THAT(status.out, HasSubstr("\tclaude-desktop\t仅适用于 Windows\t"));

    login();
    ASSERT_EQ(kelvor({"logout"}).out, "已退出登录\n");
    EXPECT_EQ(kelvor({"whoami"}).err, "尚未登录\n");
    EXPECT_EQ(sim->total_requests() > 0, true);
}

// A token the relay no longer takes: the one renewal clears the session (it has no refresh token), the
// command says how to sign in again, and afterwards the session is gone.
TEST_F(CliEndToEnd, AnExpiredTokenEndsTheSessionWithTheWayBackIn) {
    const auto tokens = sim->issue_tokens();
    ASSERT_EQ(kelvor({"login", "--token-stdin"}, tokens.access_token + "\n").exit_code, 0);
    sim->expire_access_token(tokens.access_token);
    const Finished keys = kelvor({"keys"});
    EXPECT_EQ(keys.exit_code, 1);
    EXPECT_THAT(keys.err, testing::EndsWith("（HTTP 401）；运行 kelvor login 重新登录\n"));
    EXPECT_EQ(kelvor({"whoami"}).err, "尚未登录\n");
}

TEST_F(CliEndToEnd, LaunchRunsTheToolInThisTerminalWithoutADesktop) {
    // Records the folder it was started in and then its arguments, one per line. Status 7 is none
    // of the 0, 1 and 2 that these tests expect from kelvor itself, so seeing it proves that the
    // tool's status was handed through.
    write_script(scratch / "bin/codex", R"(printf '%s\n' "$PWD" "$@" > "$KELVOR_TEST_RECORD"; exit 7
)");
    write_script(scratch / "bin/pi", "exit 0\n");

    const Finished resumed = kelvor({"launch", "codex", "--dir", (scratch / "work dir").string(), "--resume"});
    EXPECT_EQ(resumed.exit_code, 7) << resumed.err << " — the tool's own exit status comes back";
    // The general --resume switch is translated into the tool's own words, here `resume --last`,
    // and the folder with a blank arrives in one piece.
    EXPECT_EQ(read_file(scratch / "record"), (scratch / "work dir").string() + "\nresume\n--last\n");

    // A relative folder is taken from the current one; without --dir the current folder is used.
    fs::remove(scratch / "record");
    EXPECT_EQ(kelvor({"launch", "codex", "--dir", "work dir"}, "", scratch).exit_code, 7);
    EXPECT_EQ(read_file(scratch / "record"), (scratch / "work dir").string() + "\n");
    EXPECT_EQ(kelvor({"launch", "codex"}, "", scratch / "work dir").exit_code, 7);
    EXPECT_EQ(read_file(scratch / "record"), (scratch / "work dir").string() + "\n");

    // One reason for refusal per row. The pi script exists, so that row gets past the installation
    // check and fails on resuming, while claude has no script at all. `Codex` shows that tool ids
    // are case-sensitive.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        {{"launch", "pi", "--resume"}, "此工具尚未提供会话恢复适配器\n"},
        {{"launch", "claude"}, "工具尚未安装\n"},
        {{"launch", "Codex"}, "不支持的工具\n"},
        {{"launch", "codex", "--dir", (scratch / "missing").string()}, "请选择存在的绝对工作目录\n"},
    };
    for (const auto& c : refused) {
        const Finished run = kelvor(c.args);
        EXPECT_EQ(run.exit_code, 1) << c.message;
        EXPECT_EQ(run.err, c.message);
    }
}

// A command refused for its arguments starts no child process: npm (asked for its global folder when
// a tool is looked for beyond PATH) writes logs of its own, even after kelvor has ended. A tool that
// is looked for and not found shows the fake npm does record when it is asked.
TEST_F(CliEndToEnd, ARefusedCommandStartsNoChildProcess) {
    const fs::path calls = scratch / "npm-calls";
    write_script(scratch / "bin/npm", "printf '%s\\n' \"$*\" >> '" + calls.string() + "'\necho /opt/npm-global\n");
    const std::vector<std::vector<std::string>> refused{
        {"call", "launch_tool", R"({"toolId":"nope"})"},
        {"call", "launch_tool", R"({"toolId":"claude-desktop"})"},
        {"call", "install_tool", R"({"toolId":"Codex"})"},
        {"call", "uninstall_tool", R"({"toolId":"nope"})"},
        {"call", "uninstall_tool", R"({"toolId":"chatgpt-desktop"})"},
        {"install", "nope"},
        {"uninstall", "nope"},
        {"launch", "nope"},
        {"configure", "nope", "--key-stdin"},
        {"configure", "--all", "--model", "nope=m", "--key-stdin"},
        {"call", "configure_tools", R"({"apiKey":"sk-0123456789","tools":[{"toolId":"nope","model":"m"}]})"},
    };
    for (const auto& args : refused) {
        const Finished run = kelvor(args, "sk-0123456789abcdef\n");
        EXPECT_NE(run.exit_code, 0) << testing::PrintToString(args);
    }
    // A child started just before kelvor ended has had time to write.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(calls)) << read_file(calls);
    // Nor was the key sent to the relay for configure_tools' refused entries.
    EXPECT_EQ(sim->count("/v1/models"), 0u);
    const Finished unconfigurable =
        kelvor({"call", "configure_tools", R"({"apiKey":"sk-0123456789","tools":[{"toolId":"nope","model":"m"}]})"});
    EXPECT_EQ(unconfigurable.exit_code, 1);
    EXPECT_EQ(unconfigurable.err, "该工具尚未提供配置适配器\n");

    const Finished missing = kelvor({"launch", "codex"});
    EXPECT_EQ(missing.err, "工具尚未安装\n");
    EXPECT_EQ(read_file(calls), "prefix --global\n");
}

TEST_F(CliEndToEnd, LaunchOpensATerminalWindowOnADesktop) {
    write_script(scratch / "bin/codex", "exit 0\n");
    // The record is written under another name and then renamed. A rename within one folder is
    // atomic, so the waiting loop below cannot find a half-written file.
    write_script(scratch / "bin/fake-terminal", R"(printf '%s\n' "$PWD" "$@" > "$KELVOR_TEST_RECORD.tmp"
mv "$KELVOR_TEST_RECORD.tmp" "$KELVOR_TEST_RECORD"
)");
    // No display server is needed behind this address, as the fake terminal never connects to one;
    // the variable only makes kelvor take the desktop path.
    env_overrides["DISPLAY"] = ":99";
    env_overrides["TERMINAL"] = "fake-terminal";
    const Finished run = kelvor({"launch", "codex", "--dir", (scratch / "work dir").string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // kelvor may return before the terminal has written its record, so the test waits up to 100
    // times 50 ms, five seconds. If nothing turns up, read_file gives an empty string and the
    // expectations below fail.
    for (int i = 0; i < 100 && !fs::exists(scratch / "record"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string record = read_file(scratch / "record");
    EXPECT_TRUE(record.starts_with((scratch / "work dir").string() + "\n")) << record;
    EXPECT_THAT(record, HasSubstr((scratch / "bin/codex").string()));
}

TEST_F(CliEndToEnd, TerminalShowsTablesAndProgress) {
    // A tool whose version takes a moment, so that detection lasts long enough to be seen.
    write_script(scratch / "bin/codex", "sleep 0.5; echo 'codex-cli 0.9.1'\n");
    // Answers the two npm subcommands with canned output, so the installation needs no network,
    // and the pause gives the progress line time to appear.
    write_script(scratch / "bin/npm", R"(case "$1" in
  prefix) echo "$HOME/npm-global" ;;
  install) sleep 0.5; echo "added 1 package" ;;
esac
)");
    login();

    const Finished status = kelvor_on_terminal({"status"});
    EXPECT_EQ(status.exit_code, 0) << status.out;
    EXPECT_THAT(status.out, HasSubstr("正在检测本机工具…"));
    // A carriage return followed by the escape sequence that clears to the end of the line; the
    // next output then starts on a clean line.
    EXPECT_THAT(status.out, HasSubstr("\r\x1b[K")) << "the progress line is erased";
    // The same row is separated by a tab when the output goes to a file; on a terminal it is
    // padded with spaces to line up.
    EXPECT_THAT(status.out, HasSubstr("账户余额  US$"));
    // The program writes a plain newline, and the terminal turns it into carriage return and
    // newline on the way out.
    EXPECT_THAT(status.out, HasSubstr("会话位置  系统密钥服务\r\n"));
    EXPECT_THAT(status.out, testing::ContainsRegex("\n工具 +ID +状态 +版本 +路径\r?\n"));
    EXPECT_THAT(status.out, testing::ContainsRegex("\nCodex 命令行 +codex +已安装 +codex-cli 0\\.9\\.1 +/"));
    EXPECT_THAT(status.out, HasSubstr((scratch / "bin/codex").string()));

    const Finished install = kelvor_on_terminal({"install", "codex"});
    EXPECT_EQ(install.exit_code, 0) << install.out;
    EXPECT_THAT(install.out, HasSubstr("正在安装 Codex 命令行…"));
    EXPECT_THAT(install.out, HasSubstr("安装完成"));

    const Finished keys = kelvor_on_terminal({"keys"});
    EXPECT_EQ(keys.exit_code, 0) << keys.out;
    EXPECT_THAT(keys.out, testing::ContainsRegex("ID +名称 +密钥 +分组 +额度 +使用量 +状态"));
    // A listed key shows its prefix with two characters, eight dots and the last four characters,
    // also to a person at a terminal.
    EXPECT_THAT(keys.out, testing::ContainsRegex("sk-[0-9a-f]{2}••••••••[0-9a-f]{4}"));
}

TEST_F(CliEndToEnd, WithoutAKeyringTheSwitchKeepsTheSessionInAnOwnerOnlyFile) {
    without_secret_service();
    const fs::path folder = scratch / "home/.config/kelvor-toolbox";
    const fs::path file = folder / "session.json";
    const std::string token = sim->issue_tokens().access_token;

    // Without the switch nothing is stored, and the message names the switch.
    const Finished refused = kelvor({"login", "--token-stdin"}, token);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, testing::StartsWith("保存会话失败：无法访问系统密钥服务（Secret Service）："));
    EXPECT_THAT(refused.err, testing::EndsWith("kelvor login --token-stdin --insecure-storage "
                                               "把会话保存到仅本人可读写的文件\n"));
    EXPECT_FALSE(fs::exists(scratch / "home/.config"));

    const Finished signed_in = kelvor({"login", "--token-stdin", "--insecure-storage"}, " " + token + "\n");
    ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
    EXPECT_EQ(signed_in.out, "已登录：演示用户（demo@kelvor.test）\n");
    EXPECT_EQ(signed_in.err, "注意：系统密钥服务不可用，会话未加密，保存在 " + file.string() + "（仅本人可读写）\n");
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_file(file), R"({"access_token":")" + token + R"("})");
    EXPECT_EQ(fs::directory_iterator(folder)->path(), file) << "no temporary file is left behind";

    const Finished status = kelvor({"status", "--json"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    const Json shown = Json::parse(status.out);
    EXPECT_EQ(shown["overview"]["profile"]["email"], "demo@kelvor.test");
    EXPECT_EQ(shown["sessionLocation"], file.string());

    // The desktop app restores with the same command and so finds the same session.
    const Finished restored = kelvor({"call", "restore_session"});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(Json::parse(restored.out)["email"], "demo@kelvor.test");

    const std::string secret = sim->issue_api_key("on the server");
    const Finished keys = kelvor({"keys"});
    ASSERT_EQ(keys.exit_code, 0) << keys.err;
    EXPECT_THAT(keys.out, HasSubstr("\ton the server\t"));
    EXPECT_THAT(keys.out, HasSubstr("\tClaude 默认\t")) << "the group's name, not its id";
    to_openai_group(key_id_named("on the server"));
    const Finished configured =
        kelvor({"configure", "codex", "--key-id", key_id_named("on the server"), "--model", "gpt-5"});
    ASSERT_EQ(configured.exit_code, 0) << configured.err;
    EXPECT_THAT(read_file(scratch / "home/.codex/config.toml"), HasSubstr(secret));

    const Finished logout = kelvor({"logout"});
    ASSERT_EQ(logout.exit_code, 0) << logout.err;
    EXPECT_FALSE(fs::exists(file));
    const Finished who = kelvor({"whoami"});
    EXPECT_EQ(who.exit_code, 1);
    EXPECT_THAT(who.err, testing::StartsWith("读取会话失败：无法访问系统密钥服务（Secret Service）："));
    EXPECT_THAT(who.err, testing::EndsWith("\n系统密钥服务已锁定或不可用，会话仍保存在本机：解锁后请重试\n"));
}

// An SSH session with X forwarding: a display is named but no session bus runs. Whether the keyring
// can be reached is decided by the bus, so no dbus-launch is tried: the switch keeps the session in
// the file and, without it, the message names the switch.
TEST_F(CliEndToEnd, ADisplayWithoutASessionBusIsAMachineWithoutAKeyring) {
    without_secret_service();
    env_overrides["DISPLAY"] = ":4242"; // no X server answers there
    const std::string token = sim->issue_tokens().access_token;

    const Finished refused = kelvor({"login", "--token-stdin"}, token);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, testing::StartsWith("保存会话失败：无法访问系统密钥服务（Secret Service）："));
    EXPECT_THAT(refused.err, testing::EndsWith("--insecure-storage 把会话保存到仅本人可读写的文件\n"));
    EXPECT_THAT(refused.err, Not(HasSubstr("dbus-launch")));

    const Finished signed_in = kelvor({"login", "--token-stdin", "--insecure-storage"}, token);
    ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
    EXPECT_EQ(signed_in.out, "已登录：演示用户（demo@kelvor.test）\n");
    EXPECT_THAT(signed_in.err, testing::StartsWith("注意：系统密钥服务不可用，会话未加密"));
    const Finished who = kelvor({"whoami"});
    EXPECT_EQ(who.exit_code, 0) << who.err;
    EXPECT_EQ(kelvor({"logout"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(scratch / "home/.config/kelvor-toolbox/session.json"));
}

TEST_F(CliEndToEnd, TemporaryFilesOfAKilledWriterAreSweptByTheNextWriteAndBySignOut) {
    without_secret_service();
    const fs::path folder = scratch / "home/.config/kelvor-toolbox";
    fs::create_directories(folder);
    // create_directories leaves the mode to the umask, often 0755, and a session folder that
    // others can enter is refused. Without this line the sign-in below could fail for a reason
    // this test is not about.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    // What a login killed between writing its temporary file and renaming it leaves behind.
    const auto leave = [&](const std::string& name) {
        std::ofstream(folder / name, std::ios::binary) << R"({"access_token":"LEFT-BEHIND"})";
        fs::permissions(folder / name, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    };
    // Two leftovers, one named like the program's own temporary files and one that merely ends the
    // same way, show that the sweep goes by the whole pattern and not by the extension.
    leave(".session.json.1765810000000000001.tmp");
    leave("notes.tmp");
    const Finished signed_in =
        kelvor({"login", "--token-stdin", "--insecure-storage"}, sim->issue_tokens().access_token);
    ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
    EXPECT_FALSE(fs::exists(folder / ".session.json.1765810000000000001.tmp"));
    EXPECT_TRUE(fs::exists(folder / "notes.tmp")) << "a file of another name is not ours";

    // Planted after the sign-in, whose write has already swept once, so that only the sign-out can
    // have removed this one.
    leave(".session.json.1765810000000000002.tmp");
    const Finished logout = kelvor({"logout"});
    ASSERT_EQ(logout.exit_code, 0) << logout.err;
    EXPECT_FALSE(fs::exists(folder / ".session.json.1765810000000000002.tmp"));
    EXPECT_FALSE(fs::exists(folder / "session.json"));
}

TEST_F(CliEndToEnd, ASessionFileOthersCouldReadOrReplaceIsRefusedAndLeftAlone) {
    without_secret_service();
    const fs::path folder = scratch / "home/.config/kelvor-toolbox";
    const fs::path file = folder / "session.json";
    const fs::path elsewhere = scratch / "elsewhere.json";
    // The same text that a sign-in writes, with a valid token, so the refusals below can only come
    // from the file's surroundings and not from its contents.
    const std::string record = R"({"access_token":")" + sim->issue_tokens().access_token + R"("})";
    const auto plant = [&](const fs::path& path) {
        std::ofstream(path, std::ios::binary) << record;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    };
    const std::string shown_file = "会话文件 " + file.string();
    // make runs on a freshly planted, acceptable session and spoils one property of it; reason is
    // the part of the message that reading and saving have in common.
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string reason;
    };
    // The lambdas refer to the paths above and run later, in the loop, within the lifetime of
    // those locals. In the first case adding read for group and others turns 0600 into 0644.
    std::vector<Case> cases{
        {"0644", [&] { fs::permissions(file, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add); },
         shown_file + " 的权限为 0644，只允许 0600（仅本人可读写），已拒绝使用"},
        {"symlink",
         [&] {
             fs::rename(file, elsewhere);
             fs::create_symlink(elsewhere, file);
         },
         shown_file + " 是符号链接，已拒绝使用"},
        {"folder 0755",
         [&] {
             fs::permissions(folder,
                             fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec,
                             fs::perm_options::add);
         },
         "会话文件夹 " + folder.string() + " 的权限为 0755，只允许 0700（仅本人可访问），已拒绝使用"},
    };
    // Giving a file away to another user takes root's rights, so this case joins the list only
    // when the tests run as root.
    if (::geteuid() == 0) {
        cases.push_back({"other owner", [&] { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); },
                         shown_file + " 属于其他用户（uid 65534），已拒绝使用"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from nothing, as the one before has changed modes, moved the file or
        // signed out.
        fs::remove_all(folder);
        fs::remove(elsewhere);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        plant(file);
        c.make();
        // Forgets the requests of the previous case, so that the count below covers just the two
        // commands of this one.
        sim->clear_requests();

        const Finished who = kelvor({"whoami"});
        EXPECT_EQ(who.exit_code, 1);
        EXPECT_EQ(who.err, "读取会话失败：" + c.reason + "\n");
        const Finished login =
            kelvor({"login", "--token-stdin", "--insecure-storage"}, sim->issue_tokens().access_token);
        EXPECT_EQ(login.exit_code, 1);
        EXPECT_EQ(login.err, "保存会话失败：" + c.reason + "\n");
        // whoami gives up on the file before contacting the relay. Login first has the token
        // checked there and only then fails to save it, which accounts for the single request.
        EXPECT_EQ(sim->count("/api/v1/auth/me"), 1u) << "only the sign-in's token check reached the relay";
        // Reading follows a link, so in the symlink case this also shows that the target was not
        // overwritten.
        EXPECT_EQ(read_file(file), record) << "left as it was";

        // Signing out removes the file, or the link and never what it leads to.
        ASSERT_EQ(kelvor({"logout"}).exit_code, 0);
        // symlink_status looks at the name itself; a plain fs::exists would follow a dangling link
        // and report it as gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        // The file elsewhere exists only in the symlink case, and there it has to survive the
        // sign-out.
        EXPECT_EQ(fs::exists(elsewhere), c.name == "symlink");
    }
}

TEST_F(CliEndToEnd, WithAKeyringTheSwitchChangesNothing) {
    const Finished signed_in =
        kelvor({"login", "--token-stdin", "--insecure-storage"}, sim->issue_tokens().access_token);
    ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
    EXPECT_EQ(signed_in.err, "");
    // When the keyring takes the session, the fallback must leave no trace: neither the folder nor
    // the warning that comes with it.
    EXPECT_FALSE(fs::exists(scratch / "home/.config/kelvor-toolbox"));

    const Finished status = kelvor({"status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    EXPECT_THAT(status.out, HasSubstr("会话位置\t系统密钥服务\n"));
    ASSERT_EQ(kelvor({"logout"}).exit_code, 0);
    EXPECT_EQ(kelvor({"whoami"}).err, "尚未登录\n");
    EXPECT_FALSE(fs::exists(scratch / "home/.config/kelvor-toolbox"));
}

// `doctor` answers with its exit status: 0 while every configured tool is healthy, 1 once one is not,
// 2 for a wrong command line. The key itself never shows.
TEST_F(CliEndToEnd, DoctorExitsByWhatItFinds) {
    login();
    const std::string secret = sim->issue_api_key("体检密钥");
    const std::string id = key_id_named("体检密钥");
    to_openai_group(id);

    const Finished nothing = kelvor({"doctor", "--json"});
    EXPECT_EQ(nothing.exit_code, 0) << nothing.err;
    for (const auto& entry : Json::parse(nothing.out)) {
        EXPECT_EQ(entry["state"], "not_installed") << entry.dump();
    }

    const Finished tested = kelvor({"test", "codex", "--key-id", id, "--json"});
    ASSERT_EQ(tested.exit_code, 0) << tested.err;
    const std::string model = Json::parse(tested.out)["models"][0];
    ASSERT_EQ(kelvor({"configure", "codex", "--key-id", id, "--model", model}).exit_code, 0);

    const Finished healthy = kelvor({"doctor"});
    EXPECT_EQ(healthy.exit_code, 0) << healthy.err;
    EXPECT_THAT(healthy.out,
                HasSubstr("Codex 命令行\t已连接 · 体检密钥 · " + model + "\t体检密钥\t" + model + "\t成功（"));
    const Finished listed = kelvor({"doctor", "--json"});
    EXPECT_EQ(Json::parse(listed.out)[0]["keyName"], "体检密钥");
    EXPECT_THAT(healthy.out + listed.out, Not(HasSubstr(secret)));

    ASSERT_EQ(kelvor({"keys", "delete", id, "--yes"}).exit_code, 0);
    const Finished broken = kelvor({"doctor"});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_THAT(broken.out, HasSubstr("Codex 命令行\t密钥已删除或不属于此账户\t"));

    sim->clear_requests();
    const Finished untested = kelvor({"doctor", "--no-test", "--json"});
    EXPECT_EQ(untested.exit_code, 1);
    EXPECT_TRUE(Json::parse(untested.out)[0]["test"].is_null());
    EXPECT_EQ(sim->count("/v1/models"), 0u);

    EXPECT_EQ(kelvor({"doctor", "codex"}).exit_code, 2);
    EXPECT_EQ(kelvor({"doctor", "--fast"}).exit_code, 2);
}

// Settings beside ours that make a configured tool fail anyway are problems for `doctor`, named with
// where they are; the repair command puts them right and `doctor` is content again.
TEST_F(CliEndToEnd, DoctorNamesTheSettingsThatMakeAConfiguredToolFailAnyway) {
    login();
    sim->issue_api_key("旁边的设置");
    const std::string id = key_id_named("旁边的设置");
    // Each tool gets a model the key lists: a Claude model while the key is in its first group, then the
    // OpenAI group's for the others.
    ASSERT_EQ(kelvor({"configure", "claude", "--key-id", id, "--model", "claude-sonnet-4-5"}).exit_code, 0);
    to_openai_group(id);
    for (const char* tool : {"codex", "pi"}) {
        ASSERT_EQ(kelvor({"configure", tool, "--key-id", id, "--model", "gpt-5"}).exit_code, 0) << tool;
    }
    write_script(scratch / "bin/codex", "echo 'codex-cli 0.177.4'\n");
    const fs::path codex = scratch / "home/.codex/config.toml";
    const std::string ours = read_file(codex);
    std::ofstream(codex, std::ios::binary) << "profile = \"work\"\n" << ours;
    env_overrides["ANTHROPIC_API_KEY"] = "sk-ant-not-ours";

    const Finished found = kelvor({"doctor", "--no-test"});
    EXPECT_EQ(found.exit_code, 1) << found.err;
    EXPECT_THAT(found.out,
                HasSubstr("\tCodex 0.177.4 不再接受 profile 配置（" + codex.string() + " 第 1 行）\t旁边的设置\t"));
    EXPECT_THAT(found.out,
                HasSubstr("\tANTHROPIC_API_KEY 设置在当前进程的环境中，Claude Code 会多发送一个不属于 KELVOR "
                          "的密钥\t"));
    EXPECT_THAT(found.out, HasSubstr("\tPi 未把 KELVOR 设为默认模型，ANTHROPIC_API_KEY（当前进程的环境）"));

    for (const char* tool : {"codex", "pi"}) {
        const Finished repaired = kelvor({"call", "repair_tool_setup", "-"}, Json{{"toolId", tool}}.dump());
        EXPECT_EQ(repaired.exit_code, 0) << tool << repaired.err;
    }
    const Finished advice = kelvor({"call", "repair_tool_setup", "-"}, Json{{"toolId", "claude"}}.dump());
    EXPECT_EQ(advice.exit_code, 0) << advice.err;
    EXPECT_THAT(Json::parse(advice.out)["message"].get<std::string>(), HasSubstr("请从当前进程的环境中删除"));
    EXPECT_EQ(read_file(codex), ours);

    env_overrides.erase("ANTHROPIC_API_KEY");
    const Finished clean = kelvor({"doctor", "--no-test"});
    EXPECT_EQ(clean.exit_code, 0) << clean.out;
}

// `configure --all` configures every installed tool with one key; a tool whose family the key serves
// no model of is skipped with the reason, and a tool that cannot be written fails alone and makes the
// run end with 1.
TEST_F(CliEndToEnd, ConfigureAllConfiguresEveryInstalledTool) {
    login();
    const std::string secret = sim->issue_api_key("全部工具");
    const std::string id = key_id_named("全部工具");
    to_openai_group(id);
    for (const char* tool : {"codex", "claude", "opencode", "pi"}) {
        write_script(scratch / "bin" / tool, "echo 1.0.0\n");
    }
    // A file where OpenCode's folder belongs.
    fs::create_directories(scratch / "home/.config");
    std::ofstream(scratch / "home/.config/opencode") << "in the way";

    EXPECT_EQ(kelvor({"configure", "--all", "codex", "--key-id", id}).exit_code, 2);
    EXPECT_EQ(kelvor({"configure", "--all", "--key-id", id, "--model", "gpt-5"}).exit_code, 2);
    EXPECT_EQ(kelvor({"configure", "--all", "--key-id", id, "--model", "nope=m"}).exit_code, 2);
    EXPECT_FALSE(fs::exists(scratch / "home/.codex"));

    sim->clear_requests();
    const Finished run = kelvor({"configure", "--all", "--key-id", id, "--model", "codex=gpt-5-codex", "--model",
                                 "opencode=gpt-5", "--model", "pi=gpt-5-mini"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // One test for the key's models, one more by configure_tools before anything is written.
    EXPECT_EQ(sim->count("/v1/models"), 2u);
    const fs::path codex = scratch / "home/.codex/config.toml";
    const fs::path pi = scratch / "home/.pi/agent/models.json";
    EXPECT_THAT(run.out, HasSubstr("Codex 命令行：KELVOR 配置已写入：" + codex.string() + "\n"));
    EXPECT_THAT(run.out, HasSubstr("Claude Code：已跳过：此密钥不提供 Claude 系列模型（可用模型：gpt-5、"));
    EXPECT_THAT(run.out, HasSubstr("OpenCode：失败：创建配置目录失败："));
    EXPECT_THAT(run.out, HasSubstr("Pi：KELVOR 配置已写入：" + pi.string() + "\n"));
    EXPECT_THAT(read_file(codex), HasSubstr("model = \"gpt-5-codex\""));
    EXPECT_THAT(read_file(pi), HasSubstr("gpt-5-mini"));
    EXPECT_FALSE(fs::exists(scratch / "home/.claude")) << "an OpenAI key never goes into Claude Code";
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(secret)));

    // A model the key does not list is refused for its tool alone. Another model for Codex changes its
    // file, so its old one is backed up.
    fs::remove(scratch / "home/.config/opencode");
    const Finished again = kelvor({"configure", "--all", "--key-id", id, "--model", "codex=gpt-5", "--model",
                                   "opencode=gpt-5.6", "--model", "pi=gpt-5-mini", "--json"});
    EXPECT_EQ(again.exit_code, 1) << again.err;
    const Json results = Json::parse(again.out);
    ASSERT_EQ(results.size(), 4u) << again.out;
    std::map<std::string, Json> by_tool;
    for (const auto& result : results) {
        by_tool[result["toolId"]] = result;
    }
    EXPECT_EQ(by_tool["codex"]["ok"], true);
    EXPECT_EQ(by_tool["codex"]["backupMade"], true);
    EXPECT_EQ(by_tool["pi"]["ok"], true);
    EXPECT_EQ(by_tool["claude"]["skipped"], true);
    EXPECT_EQ(by_tool["opencode"]["ok"], false);
    EXPECT_THAT(by_tool["opencode"]["message"].get<std::string>(), HasSubstr("模型 gpt-5.6 不在此密钥的可用列表中"));
    EXPECT_THAT(read_file(codex), HasSubstr("model = \"gpt-5\""));
    EXPECT_THAT(read_file(pi), HasSubstr("gpt-5-mini"));
    EXPECT_FALSE(fs::exists(scratch / "home/.config/opencode"));

    // Without a model Codex keeps the one it has, which the key lists, and Pi is given its own again:
    // neither file changes, so neither is backed up; OpenCode's file is new and has nothing to back up.
    const Finished same = kelvor(
        {"configure", "--all", "--key-id", id, "--model", "pi=gpt-5-mini", "--model", "opencode=gpt-5", "--json"});
    EXPECT_EQ(same.exit_code, 0) << same.err;
    for (const auto& result : Json::parse(same.out)) {
        EXPECT_EQ(result["backupMade"], false) << result.dump();
    }
    EXPECT_THAT(read_file(codex), HasSubstr("model = \"gpt-5\""));
}

// `configure` writes only a model the key lists: the one asked for, else the tool's current model,
// else its default, else nothing; it says which model it replaced and that it made a backup.
TEST_F(CliEndToEnd, ConfigureWritesOnlyAModelTheKeyLists) {
    login();
    sim->issue_api_key("OpenAI 密钥");
    const std::string id = key_id_named("OpenAI 密钥");
    to_openai_group(id);
    const fs::path config = scratch / "home/.codex/config.toml";
    fs::create_directories(config.parent_path());
    const std::string own = "# mine\nmodel = \"o3\"\n";
    std::ofstream(config, std::ios::binary) << own;

    // The user's o3 and the default gpt-5.6 are both unlisted: nothing is written.
    for (const auto& args : {std::vector<std::string>{"configure", "codex", "--key-id", id},
                             {"configure", "codex", "--key-id", id, "--model", "gpt-5.6"}}) {
        const Finished refused = kelvor(args);
        EXPECT_EQ(refused.exit_code, 1) << testing::PrintToString(args);
        EXPECT_THAT(refused.err, HasSubstr("可用模型：gpt-5、gpt-5-codex、gpt-5-mini"));
        EXPECT_THAT(refused.err, HasSubstr("未写入配置"));
        EXPECT_EQ(read_file(config), own);
    }
    const Finished no_default = kelvor({"configure", "codex", "--key-id", id});
    EXPECT_THAT(no_default.err, HasSubstr("当前模型 o3 和默认模型 gpt-5.6"));

    const Finished chosen = kelvor({"configure", "codex", "--key-id", id, "--model", "gpt-5-codex"});
    ASSERT_EQ(chosen.exit_code, 0) << chosen.err;
    EXPECT_THAT(chosen.out, HasSubstr("模型 o3 → gpt-5-codex\n"));
    EXPECT_THAT(chosen.out, HasSubstr("原配置已备份\n"));
    EXPECT_THAT(read_file(config), HasSubstr("model = \"gpt-5-codex\""));
    EXPECT_THAT(read_file(config), HasSubstr("# mine"));

    // Without --model the listed current model stays.
    const Finished kept = kelvor({"configure", "codex", "--key-id", id});
    ASSERT_EQ(kept.exit_code, 0) << kept.err;
    EXPECT_THAT(kept.out, Not(HasSubstr("→")));
    EXPECT_THAT(read_file(config), HasSubstr("model = \"gpt-5-codex\""));

    // A key without a model of the tool's family is refused before anything is written.
    const Finished claude = kelvor({"configure", "claude", "--key-id", id});
    EXPECT_EQ(claude.exit_code, 1);
    EXPECT_THAT(claude.err, HasSubstr("此密钥不提供 Claude 系列模型"));
    EXPECT_FALSE(fs::exists(scratch / "home/.claude"));

    // A slip in the tool's name is answered with the nearest tool, before the key is asked for.
    sim->clear_requests();
    const Finished slip = kelvor({"configure", "codx", "--key-stdin"}, "sk-0123456789abcdef\n");
    EXPECT_EQ(slip.exit_code, 2);
    EXPECT_THAT(slip.err, HasSubstr("未知的工具：codx。是否要运行 kelvor configure codex？"));
    EXPECT_EQ(sim->count("/v1/models"), 0u);
}

} // namespace

// A user whose home folder holds Chinese characters and a space: configuring, the backups, restoring
// and both ways of launching keep every path whole. The terminal stands in for Tilix, which joins its
// command into one line and splits it again, so the quoting of that line is what runs the tool.
TEST_F(CliEndToEnd, AHomeWithChineseCharactersAndASpace) {
    // Both the home folder and the tool folder contain a blank and characters of several bytes, so
    // a path that is split or re-encoded anywhere along the way breaks a check below.
    const fs::path home = scratch / "张 三";
    const fs::path bin = home / "我的 工具";
    const fs::path work = home / "项目 一";
    fs::create_directories(bin);
    fs::create_directories(work);
    env_overrides["HOME"] = home.string();
    env_overrides["XDG_CONFIG_HOME"] = (home / ".config").string();
    env_overrides["XDG_DATA_HOME"] = (home / ".local/share").string();
    env_overrides["PATH"] = bin.string() + ":" + (scratch / "bin").string() + ":/usr/bin:/bin";
    write_script(bin / "codex", R"(printf '%s\n' "$PWD" "$@" > "$KELVOR_TEST_RECORD.tmp"
mv "$KELVOR_TEST_RECORD.tmp" "$KELVOR_TEST_RECORD"
)");

    const fs::path codex = home / ".codex/config.toml";
    fs::create_directories(codex.parent_path());
    // A file has to be there before configuring; without one there would be no backup to list and
    // restore.
    std::ofstream(codex, std::ios::binary) << "# 我的设置\nmodel = \"o3\"\n";
    for (const char* tool : {"codex", "claude"}) {
        const Finished configured =
            kelvor({"call", "configure_tool", "-"},
                   Json{{"toolId", tool}, {"apiKey", "sk-张三-0123456789"}, {"model", "m"}}.dump());
        ASSERT_EQ(configured.exit_code, 0) << configured.err;
    }
    EXPECT_THAT(read_file(codex), HasSubstr("sk-张三-0123456789"));
    EXPECT_THAT(read_file(home / ".claude/settings.json"), HasSubstr("sk-张三-0123456789"));

    const Finished listed = kelvor({"backups", "codex", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const Json backups = Json::parse(listed.out);
    // Both tools were configured, but the listing is narrowed to codex, whose existing file gives
    // the single entry.
    ASSERT_EQ(backups.size(), 1u) << listed.out;
    const fs::path backup = fs::path(backups[0]["path"].get<std::string>());
    EXPECT_EQ(backup.parent_path(), home / ".local/share/kelvor-toolbox/backups/codex");
    const Finished table = kelvor({"backups"});
    EXPECT_THAT(table.out, HasSubstr(backup.string()));
    const Finished restored = kelvor({"backups", "restore", backup.string(), "--yes"});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(restored.out, "已恢复备份：" + codex.string() + "\n");
    EXPECT_EQ(read_file(codex), "# 我的设置\nmodel = \"o3\"\n");

    // Without a desktop the tool takes over this terminal.
    const Finished here = kelvor({"launch", "codex", "--dir", work.string(), "--resume"});
    ASSERT_EQ(here.exit_code, 0) << here.err;
    EXPECT_EQ(read_file(scratch / "record"), work.string() + "\nresume\n--last\n");

    // On a desktop the terminal gets the command as one quoted line and splits it as a shell would.
    fs::remove(scratch / "record");
    // Takes the folder from its option and the whole command from the one argument after -e. The
    // eval splits that line by shell rules, so an unquoted path would break at the first blank,
    // after `张`, and no record would be written.
    write_script(scratch / "bin/tilix", R"(dir=""; line=""
while [ $# -gt 0 ]; do
  case "$1" in
    --working-directory=*) dir=${1#--working-directory=} ;;
    -e) shift; line=$1 ;;
  esac
  shift
done
cd "$dir" && eval "exec $line"
)");
    env_overrides["DISPLAY"] = ":99";
    env_overrides["TERMINAL"] = "tilix";
    const Finished windowed = kelvor({"launch", "codex", "--dir", work.string(), "--resume"});
    ASSERT_EQ(windowed.exit_code, 0) << windowed.err;
    // Waits up to 200 times 50 ms, ten seconds, for the window's tool to finish its record. The
    // old record was removed beforehand, so a file found here comes from this launch.
    for (int i = 0; i < 200 && !fs::exists(scratch / "record"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(read_file(scratch / "record"), work.string() + "\nresume\n--last\n");
}
