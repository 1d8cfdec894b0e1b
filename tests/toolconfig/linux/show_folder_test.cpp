/*
 * Runs the show_config_folder command the way a caller would, from a JSON request to the URL
 * handed to the opener, with HOME pointed at a temporary folder and a recording opener that opens
 * nothing. The fixture prepares the folders, show() decodes and runs one request, and the tests
 * then compare the recorded URLs or the error message. HOME belongs to the whole process, so SetUp
 * sets it again before each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "commands/command_table.hpp"
#include "commands/event_sink.hpp"
#include "commands/handlers.hpp"
#include "commands/services.hpp"
#include "core/task_runtime.hpp"
#include "platform/fake/memory_credential_store.hpp"
#include "platform/fake/recording_url_opener.hpp"
#include "relay/kelvor_client.hpp"
#include "session/native_auth_state.hpp"

namespace kelvor::toolconfig {
namespace {

namespace fs = std::filesystem;

class NoEvents final : public shell::EventSink {
public:
    void emit(std::string_view, const Json&) override {}
};

// "Show in the folder" of a file the check-up could not read: the opener gets the folder of the tool's
// own file, and nothing that names another place.
class ShowConfigFolder : public ::testing::Test {
protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("kelvor-show-folder-" + std::to_string(::getpid()));
        fs::remove_all(home);
        // Of the tools' own folders only this one is made, so "codex" can succeed while "claude"
        // meets a missing folder.
        fs::create_directories(home / ".codex");
        fs::create_directories(home / "my files" / "x#y");
        ::setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(home); }

    // A decoding error and a handler error come back through the same Result. The opener is a
    // fixture member, so its record adds up over several calls in one test.
    Result<Json> show(const std::string& tool_id) {
        TaskRuntime runtime;
        shell::Services services{*client, auth, store, opener, events, runtime, {}};
        Json request = Json::object();
        request["toolId"] = tool_id;
        const auto args = shell::decode_arguments(*shell::find_command("show_config_folder"), request);
        if (!args) {
            return std::unexpected(args.error());
        }
        return show_config_folder_command(services, *args);
    }

    fs::path home;
    std::unique_ptr<relay::KelvorClient> client = relay::KelvorClient::create("http://127.0.0.1:9").value();
    session::NativeAuthState auth;
    platform::fake::MemoryCredentialStore store;
    platform::fake::RecordingUrlOpener opener;
    NoEvents events;
};

TEST_F(ShowConfigFolder, OpensTheFolderOfTheToolsOwnFile) {
    const auto shown = show("codex");
    ASSERT_TRUE(shown.has_value()) << shown.error().message;
    ASSERT_EQ(opener.opened().size(), 1u);
    EXPECT_EQ(opener.opened()[0], "file://" + (home / ".codex").string());
}

TEST_F(ShowConfigFolder, RefusesWhatHasNoFileAndAFolderThatIsNotThere) {
    // The path-shaped "../codex" must get the same answer as an unknown id.
    for (const char* id : {"openclaw", "claude-desktop", "nope", "../codex"}) {
        const auto shown = show(id);
        ASSERT_FALSE(shown.has_value()) << id;
        EXPECT_EQ(shown.error().message, "该工具没有配置文件") << id;
    }
    const auto missing = show("claude");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "配置文件所在的文件夹不存在：" + (home / ".claude").string());
    // Covers all five refused calls above: none may reach the opener.
    EXPECT_TRUE(opener.opened().empty());

    opener.fail_with("no handler");
    const auto failed = show("codex");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "无法打开文件夹：no handler");
}

TEST_F(ShowConfigFolder, ThePathIsPercentEncodedInTheUrl) {
    ::setenv("HOME", (home / "my files" / "x#y").c_str(), 1);
    fs::create_directories(home / "my files" / "x#y" / ".codex");
    const auto shown = show("codex");
    ASSERT_TRUE(shown.has_value()) << shown.error().message;
    ASSERT_EQ(opener.opened().size(), 1u);
    // The space becomes %20 and the # becomes %23, while slashes stay; a bare # would start the
    // URL's fragment and cut the path off at "x".
    EXPECT_EQ(opener.opened()[0], "file://" + home.string() + "/my%20files/x%23y/.codex");
}

} // namespace
} // namespace kelvor::toolconfig
