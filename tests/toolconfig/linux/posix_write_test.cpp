#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "../support.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/backups.hpp"
#include "toolconfig/checkup.hpp"
#include "toolconfig/configure.hpp"

namespace kelvor::toolconfig::testing {
namespace {

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

using PosixWrite = TempHome;

TEST_F(PosixWrite, KeysAreReadableByTheOwnerOnly) {
    // A new file, and an existing one that allowed everyone to read it.
    ASSERT_TRUE(configure_tool(env(), "claude", test_key, "m"));
    const auto claude = home() / ".claude" / "settings.json";
    EXPECT_EQ(mode_of(claude), 0600u);

    const auto pi = home() / ".pi" / "agent" / "models.json";
    write_bytes(pi, "{}");
    ASSERT_EQ(::chmod(pi.c_str(), 0664), 0);
    ASSERT_TRUE(configure_tool(env(), "pi", test_key, "m"));
    EXPECT_EQ(mode_of(pi), 0600u);
    // An owner-only file keeps its bits exactly.
    ASSERT_EQ(::chmod(pi.c_str(), 0700), 0);
    ASSERT_TRUE(configure_tool(env(), "pi", test_key, "m2"));
    EXPECT_EQ(mode_of(pi), 0700u);

    const auto app = data() / std::string(platform::app_data_folder_name());
    for (const auto& folder : {app, app / "backups", app / "backups" / "pi"}) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
    for (const auto& name : files_ending(app / "backups" / "pi", ".bak")) {
        EXPECT_EQ(mode_of(app / "backups" / "pi" / name), 0600u) << name;
    }
}

// The link's file is written where it lives, and its backups and temporary files are named after
// that file, not after the link.
TEST_F(PosixWrite, ALinkedConfigurationIsUpdatedWhereItLives) {
    const auto real = m_root / "dotfiles" / "codex.toml";
    write_bytes(real, "# kept in git\n");
    write_bytes(m_root / "dotfiles" / ".codex.toml.1734171234567890123.tmp", "left by a killed write");
    fs::create_directories(home() / ".codex");
    fs::create_symlink(real, home() / ".codex" / "config.toml");
    const auto configured = configure_tool(env(), "codex", test_key, "gpt-5.6");
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->changed_files,
              std::vector<std::string>{platform::path_text(home() / ".codex" / "config.toml") + " → " +
                                       platform::path_text(real)});
    EXPECT_TRUE(fs::is_symlink(home() / ".codex" / "config.toml"));
    const auto text = read_bytes(real);
    EXPECT_NE(text.find("# kept in git\n"), std::string::npos) << text;
    EXPECT_EQ(toml_string(parse_toml(text), {"model"}), "gpt-5.6");
    EXPECT_EQ(files_ending(backups("codex"), ".bak").size(), 1u);
    EXPECT_EQ(files_ending(backups("codex"), ".bak").at(0).rfind("codex.toml.", 0), 0u);
    EXPECT_EQ(tree(m_root / "dotfiles").size(), 1u) << "only codex.toml is left: its stale temporary file is gone";

    // Its backups are listed under the link's path and go back through the link.
    const auto entries = list_backups(env(), std::string("codex"));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->at(0).target, platform::path_text(home() / ".codex" / "config.toml"));
    EXPECT_EQ(read_bytes(platform::path_from_text(entries->at(0).path)), "# kept in git\n");
    ASSERT_TRUE(restore_backup(env(), entries->at(0).path));
    EXPECT_EQ(read_bytes(real), "# kept in git\n");
    EXPECT_TRUE(fs::is_symlink(home() / ".codex" / "config.toml"));
}

// A link planted in the store, as a backup or as a label folder, could make a restore copy any file
// of the user's into a configuration: neither is listed or read.
TEST_F(PosixWrite, LinksInTheBackupStoreAreNeitherListedNorRestored) {
    write_bytes(m_root / "private.txt", "not a configuration\n");
    write_bytes(m_root / "planted" / "config.toml.8.bak", "model = \"planted\"\n");
    fs::create_directories(backups("codex"));
    fs::create_symlink(m_root / "private.txt", backups("codex") / "config.toml.7.bak");
    fs::create_symlink(m_root / "planted", backups("grok"));
    const auto before = tree(home());

    // The store's own folders above the label folder count too: here "backups" is a link.
    const auto other_data = m_root / "other-data";
    const auto other_store = other_data / std::string(platform::app_data_folder_name()) / "backups";
    write_bytes(m_root / "planted-store" / "codex" / "config.toml.9.bak", "model = \"planted\"\n");
    fs::create_directories(other_store.parent_path());
    fs::create_symlink(m_root / "planted-store", other_store);
    auto linked_store = env();
    linked_store.data_dir = [other_data] { return std::optional(other_data); };

    const std::pair<ConfigEnvironment, std::pair<std::string, fs::path>> cases[] = {
        {env(), {"codex", backups("codex") / "config.toml.7.bak"}},
        {env(), {"grok", backups("grok") / "config.toml.8.bak"}},
        {linked_store, {"codex", other_store / "codex" / "config.toml.9.bak"}},
    };
    // A linked backup is skipped; a linked folder of the store refuses the list and the restore by name.
    const std::string linked_folder[] = {"", platform::path_text(backups("grok")), platform::path_text(other_store)};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [environment, backup] = cases[i];
        const auto& [tool, path] = backup;
        SCOPED_TRACE(platform::path_text(path));
        const auto entries = list_backups(environment, tool);
        auto restored = restore_backup(environment, platform::path_text(path));
        auto preview = preview_backup(environment, platform::path_text(path));
        ASSERT_FALSE(restored);
        ASSERT_FALSE(preview);
        if (linked_folder[i].empty()) {
            ASSERT_TRUE(entries);
            EXPECT_TRUE(entries->empty());
            EXPECT_EQ(restored.error().message, "备份路径不是普通文件（目录或链接），未进行恢复");
            EXPECT_EQ(preview.error().message, "备份路径不是普通文件（目录或链接），未进行恢复");
        } else {
            ASSERT_FALSE(entries);
            EXPECT_EQ(entries.error().message, "备份目录是符号链接，无法列出备份：" + linked_folder[i]);
            EXPECT_EQ(restored.error().message, "备份目录是符号链接，未进行恢复：" + linked_folder[i]);
            EXPECT_EQ(preview.error().message, "备份目录是符号链接，未进行恢复：" + linked_folder[i]);
        }
    }
    EXPECT_EQ(tree(home()), before);
}

// A file the user made read-only is left as it is, by configure and restore alike, before any backup;
// the check-up still reads it and says it is read-only. The tests run as root, whom access() lets write
// anything: the mode bits decide.
TEST_F(PosixWrite, AReadOnlyTargetIsRefusedBeforeAnyBackup) {
    const auto target = home() / ".codex" / "config.toml";
    write_bytes(target, "model = \"mine\"\n");
    ASSERT_TRUE(configure_tool(env(), "codex", test_key, "m"));
    const auto backup = list_backups(env(), std::string("codex")).value().at(0).path;
    const std::string configured = read_bytes(target);
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    const auto before = tree(m_root);
    const std::string message = "配置文件为只读，未进行覆盖：" + platform::path_text(target);
    auto outcome = configure_tool(env(), "codex", "sk-another-0123456789", "m2");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, message);
    auto restored = restore_backup(env(), backup);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message, message);
    EXPECT_EQ(tree(m_root), before);
    EXPECT_EQ(read_bytes(target), configured);
    EXPECT_EQ(mode_of(target), 0444u);

    const std::string_view ids[] = {"codex"};
    const auto setups = read_tool_setups(env(), ids, [](std::string_view) { return true; });
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].state, SetupState::configured);
    EXPECT_TRUE(setups[0].read_only);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    EXPECT_FALSE(read_tool_setups(env(), ids, [](std::string_view) { return true; }).at(0).read_only);
    EXPECT_TRUE(configure_tool(env(), "codex", "sk-another-0123456789", "m2"));
}

// A backups folder (or the store above it) that is a link would take backups where the list never
// looks: configure is refused before anything is written, the target and the link's far side untouched.
TEST_F(PosixWrite, ALinkedBackupsFolderIsRefusedAndNothingIsWritten) {
    const auto target = home() / ".claude" / "settings.json";
    write_bytes(target, "{\"theme\": \"dark\"}");
    fs::create_directories(m_root / "elsewhere");
    const auto app = data() / std::string(platform::app_data_folder_name());
    const std::vector<fs::path> links{app / "backups", app / "backups" / "claude"};
    for (const auto& link : links) {
        SCOPED_TRACE(platform::path_text(link));
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(m_root / "elsewhere", link);
        const auto before = tree(m_root);
        auto outcome = configure_tool(env(), "claude", test_key, "m");
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, "备份目录是符号链接，未进行配置：" + platform::path_text(link));
        EXPECT_EQ(tree(m_root), before);
        fs::remove(link);
    }
    EXPECT_TRUE(configure_tool(env(), "claude", test_key, "m"));
}

// Runs `call` on a thread of its own and answers nothing when it has not returned within ten seconds:
// a call that hangs fails the test instead of hanging it (the thread is left to the end of the process).
template <class T>
std::optional<T> within_ten_seconds(std::function<T()> call) {
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    std::thread([promise, call = std::move(call)] { promise->set_value(call()); }).detach();
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return std::nullopt;
    }
    return answer.get();
}

// Something that is not a plain file, or a file far larger than any configuration, at the target or in
// the store is refused at once with a message: nothing waits for a writer that never comes, nothing
// reads without end, and nothing is written.
TEST_F(PosixWrite, OnlyRegularFilesOfBoundedSizeAreRead) {
    const auto target = home() / ".claude" / "settings.json";
    write_bytes(target, "{}");
    ASSERT_TRUE(configure_tool(env(), "claude", test_key, "m"));
    const auto backup = list_backups(env(), std::string("claude")).value().at(0).path;
    const auto oversized = [](const fs::path& path) {
        write_bytes(path, "");
        fs::resize_file(path, 16 * 1024 * 1024 + 1);
    };

    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    const std::vector<Case> cases{
        {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "不是普通文件"},
        {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }, "不是普通文件"},
        {"a file over 16 MiB", oversized, "文件过大"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(target);
        c.make(target);
        const auto backups_before = files_ending(backups("claude"), ".bak").size();
        using Answer = std::optional<std::string>;
        const std::vector<std::pair<std::string, std::function<Answer()>>> calls{
            {"configure",
             [e = env()]() -> Answer {
                 auto outcome = configure_tool(e, "claude", test_key, "m");
                 return outcome ? std::nullopt : Answer(outcome.error().message);
             }},
            {"preview",
             [e = env(), backup]() -> Answer {
                 auto preview = preview_backup(e, backup);
                 return preview ? std::nullopt : Answer(preview.error().message);
             }},
            {"restore",
             [e = env(), backup]() -> Answer {
                 auto restored = restore_backup(e, backup);
                 return restored ? std::nullopt : Answer(restored.error().message);
             }},
        };
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            const auto answered = within_ten_seconds<Answer>(call);
            ASSERT_TRUE(answered) << "no answer within ten seconds";
            ASSERT_TRUE(*answered) << "succeeded";
            EXPECT_EQ(**answered, "读取配置失败：" + c.error);
        }
        EXPECT_EQ(files_ending(backups("claude"), ".bak").size(), backups_before);
    }

    // The same limit holds for a backup.
    fs::remove(target);
    write_bytes(target, "{}");
    const auto large = backups("claude") / "settings.json.5.bak";
    oversized(large);
    auto preview = preview_backup(env(), platform::path_text(large));
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().message, "读取备份失败：文件过大");
    auto restored = restore_backup(env(), platform::path_text(large));
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message, "读取备份失败：文件过大");
    EXPECT_EQ(read_bytes(target), "{}");
}

TEST_F(PosixWrite, ClaudeDesktopIsRefusedWithoutARegistryAndNothingIsWritten) {
    const auto before = tree(m_root);
    auto outcome = configure_tool(env(nullptr), "claude-desktop", test_key, "m");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, std::string(claude_desktop_windows_only));
    EXPECT_NE(outcome.error().message.find("Windows"), std::string::npos);
    EXPECT_TRUE(tree(m_root) == before);
}

// A second process configuring while this one holds the lock on the target's folder waits for it.
TEST_F(PosixWrite, WritersInOtherProcessesTakeTurns) {
    const auto folder = home() / ".claude";
    fs::create_directories(folder);
    // The child is started before the lock is taken, so it shares nothing of it, and then told to go.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char signal = 0;
        ::close(go[1]);
        if (::read(go[0], &signal, 1) != 1) {
            ::_exit(2);
        }
        const bool ok = configure_tool(env(), "claude", test_key, "m").has_value();
        ::_exit(ok ? 0 : 1);
    }
    ::close(go[0]);
    auto held = platform::FolderLock::acquire(folder);
    ASSERT_TRUE(held);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    const auto target = home() / ".claude" / "settings.json";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(target)) << "the child wrote while the lock was held";
    held = std::unexpected(std::string()); // releases the lock
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(target));
}

// A process killed at any moment of a write leaves the old or the new configuration, never a damaged
// or missing one.
TEST_F(PosixWrite, KillingAWriterAtRandomMomentsNeverDamagesTheFile) {
    const auto target = home() / ".codex" / "config.toml";
    const std::string initial = "# user settings\napproval_policy = \"never\"\n\n[profiles.a]\nmodel = \"o3\"\n";
    write_bytes(target, initial);

    // The writer alternates between two models; every complete state is one of these three texts.
    const RelaySettings a{test_key, "model-a", test_origin, test_gateway};
    const RelaySettings b{test_key, "model-b", test_origin, test_gateway};
    const auto text_a = merge_codex_config(initial, a);
    ASSERT_TRUE(text_a);
    const auto text_b = merge_codex_config(*text_a, b);
    ASSERT_TRUE(text_b);
    ASSERT_EQ(merge_codex_config(*text_b, a).value_or(""), *text_a);
    const std::set<std::string> valid{initial, *text_a, *text_b};

    std::mt19937 random(12345);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int kills = 0;
    std::set<std::string> seen;
    while (kills < 200 && std::chrono::steady_clock::now() < deadline) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned round = 0;; ++round) {
                (void)configure_tool(env(), "codex", test_key, round % 2 == 0 ? "model-a" : "model-b");
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 80000)(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ++kills;

        const auto now = read_bytes(target);
        ASSERT_TRUE(valid.contains(now)) << "after kill " << kills << ":\n" << now;
        parse_toml(now);
        seen.insert(now);
    }
    EXPECT_GE(kills, 50);
    // The kills landed at different moments: more than one state was observed.
    EXPECT_GE(seen.size(), 2u);
    // A kill in the middle of a write leaves its temporary file, which the next write removes: at most
    // the last kill's file is there, and none after one more write.
    EXPECT_LE(files_ending(target.parent_path(), ".tmp").size(), 1u);
    ASSERT_TRUE(configure_tool(env(), "codex", test_key, "model-a"));
    EXPECT_TRUE(files_ending(target.parent_path(), ".tmp").empty());
}

} // namespace
} // namespace kelvor::toolconfig::testing
