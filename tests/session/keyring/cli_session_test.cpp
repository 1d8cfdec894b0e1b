// Runs inside scripts/test-env: the `kelvor` program signs in, restores and signs out against the
// relay simulator, keeping the session in the private keyring of this test.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "platform/credential_store.hpp"
#include "relay_sim/relay_sim.hpp"
#include "session/session_store.hpp"

namespace kelvor::session {
namespace {

namespace fs = std::filesystem;

struct CliRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The keyring item alone. The program's own store would also reach the session file, which lies in
// this test process's real home, not in the throw-away home the program runs with.
std::unique_ptr<platform::CredentialStore> keyring() {
    return platform::make_system_credential_store(platform::session_credential_name());
}

class CliSession : public testing::Test {
protected:
    void SetUp() override {
        scratch = fs::temp_directory_path() / ("kelvor-cli-session-" + std::to_string(::getpid()));
        fs::remove_all(scratch);
        fs::create_directories(scratch / "home");
        (void)keyring()->remove();
    }
    void TearDown() override {
        (void)keyring()->remove();
        fs::remove_all(scratch);
    }

    // Runs `kelvor call <command> [-]` with `input` on standard input (when given) in a throw-away
    // home; `environment` adds or replaces variables.
    CliRun call(const std::string& command, const std::optional<std::string>& input = std::nullopt,
                const std::string& environment = "") {
        std::ofstream(scratch / "in", std::ios::binary) << input.value_or("");
        std::string line = "env -u DISPLAY HOME=" + quoted((scratch / "home").string()) +
                           " XDG_CONFIG_HOME=" + quoted((scratch / "home/.config").string()) +
                           " XDG_DATA_HOME=" + quoted((scratch / "home/.local/share").string()) +
                           " KELVOR_DEV_RELAY_ORIGIN=" + quoted(sim->origin()) + " " + environment + " " +
                           quoted(KELVOR_CLI_PATH) + " call " + command + (input ? " -" : "") + " <" +
                           quoted((scratch / "in").string()) + " >" + quoted((scratch / "out").string()) + " 2>" +
                           quoted((scratch / "err").string());
        const int status = std::system(line.c_str());
        CliRun run;
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = read_file(scratch / "out");
        run.err = read_file(scratch / "err");
        return run;
    }

    static Json result_of(const CliRun& run) {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return Json::parse(run.out, nullptr, false);
    }

    std::optional<SessionSecret> stored() {
        auto store = keyring();
        auto loaded = load_session(*store);
        EXPECT_TRUE(loaded.has_value()) << loaded.error().message;
        return loaded ? *loaded : std::nullopt;
    }

    std::unique_ptr<relay_sim::RelaySim> sim = relay_sim::RelaySim::start();
    fs::path scratch;
};

TEST_F(CliSession, TokenFromStandardInputSignsInThenSignOutForgetsIt) {
    const auto tokens = sim->issue_tokens();
    const Json profile = result_of(call("login_with_token", R"({"token": " )" + tokens.access_token + R"(\n"})"));
    ASSERT_TRUE(profile.is_object()) << profile.dump();
    EXPECT_EQ(stored(), (SessionSecret{tokens.access_token, std::nullopt}));
    EXPECT_EQ(sim->requests_to("/api/v1/auth/me").back().header("authorization"), "Bearer " + tokens.access_token);

    EXPECT_EQ(result_of(call("restore_session")), profile);

    EXPECT_EQ(result_of(call("logout_local")), Json(nullptr));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(result_of(call("logout_local")), Json(nullptr));
    sim->clear_requests();
    EXPECT_EQ(result_of(call("restore_session")), Json(nullptr));
    EXPECT_EQ(sim->total_requests(), 0u);
}

TEST_F(CliSession, SignOutRemovesTheKeyringItemWhenTheSessionFolderIsALink) {
    const auto tokens = sim->issue_tokens();
    ASSERT_EQ(call("login_with_token", R"({"token": ")" + tokens.access_token + R"("})").exit_code, 0);
    ASSERT_TRUE(stored());
    // The session folder is a link to a folder of someone else's choosing.
    fs::create_directories(scratch / "elsewhere");
    fs::create_directories(scratch / "home/.config");
    fs::create_directory_symlink(scratch / "elsewhere", scratch / "home/.config/kelvor-toolbox");

    const CliRun logout = call("logout_local");
    EXPECT_EQ(logout.exit_code, 1);
    EXPECT_EQ(logout.err, "清除会话失败：会话文件夹 " + (scratch / "home/.config/kelvor-toolbox").string() +
                              " 是符号链接，已拒绝使用\n");
    EXPECT_EQ(stored(), std::nullopt) << "the keyring item is gone all the same";
}

TEST_F(CliSession, RestoreRefreshesAnExpiredAccessTokenOnce) {
    const auto tokens = sim->issue_tokens();
    ASSERT_TRUE(save_session(*keyring(), {tokens.access_token, tokens.refresh_token}));
    sim->expire_access_token(tokens.access_token);

    const Json profile = result_of(call("restore_session"));
    EXPECT_TRUE(profile.is_object()) << profile.dump();
    EXPECT_EQ(sim->count("/api/v1/auth/me"), 2u);
    EXPECT_EQ(sim->count("/api/v1/auth/refresh"), 1u);
    const auto renewed = stored();
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->access_token, tokens.access_token);
    EXPECT_NE(renewed->refresh_token, tokens.refresh_token);
    EXPECT_TRUE(renewed->refresh_token);
}

// Without a reachable Secret Service, and without the command line's switch that allows the session
// file, the commands fail with a message that says so, and nothing is written anywhere instead (the
// home folder stays empty).
TEST_F(CliSession, WithoutSecretServiceNothingIsStoredAnywhere) {
    const std::string no_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (scratch / "no-bus").string();
    const auto tokens = sim->issue_tokens();

    const CliRun login = call("login_with_token", R"({"token":")" + tokens.access_token + R"("})", no_bus);
    EXPECT_EQ(login.exit_code, 1);
    EXPECT_TRUE(login.err.starts_with("保存会话失败：无法访问系统密钥服务（Secret Service）：")) << login.err;

    const CliRun restore = call("restore_session", std::nullopt, no_bus);
    EXPECT_EQ(restore.exit_code, 1);
    EXPECT_TRUE(restore.err.starts_with("读取会话失败：无法访问系统密钥服务（Secret Service）：")) << restore.err;

    EXPECT_TRUE(fs::is_empty(scratch / "home"));
    EXPECT_EQ(stored(), std::nullopt);
}

// A damaged record in the keyring is reported as damaged; nothing of what it holds (a token, most
// likely) reaches the output, whatever the parser would have quoted.
TEST_F(CliSession, ADamagedRecordIsReportedWithoutItsText) {
    const std::vector<std::string> damaged{
        R"({"access_token":"stored-secret-0123456789","refresh_token":)",
        R"({"access_token":5,"refresh_token":"stored-secret-0123456789"})",
        "stored-secret-0123456789\xff\xfe",
        R"(["stored-secret-0123456789"])",
    };
    for (const auto& record : damaged) {
        SCOPED_TRACE(record);
        ASSERT_TRUE(keyring()->write(record));
        const CliRun restore = call("restore_session");
        EXPECT_NE(restore.exit_code, 0);
        EXPECT_FALSE(restore.err.empty());
        EXPECT_EQ((restore.out + restore.err).find("stored-secret"), std::string::npos) << restore.out << restore.err;
    }
}

} // namespace
} // namespace kelvor::session
