// The command line's session over SSH on Windows, against the relay simulator: a key-based SSH login
// has no logon session with a credential store, so every Credential Manager call fails with 1312.
// Wine's store always works; the development build's hook makes it answer 1312 here.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli.hpp"
#include "platform/windows/session_file.hpp"
#include "platform/windows/wide.hpp"
#include "relay/wine/cli_in_process.hpp"
#include "relay/wine/remote_sim.hpp"

namespace kelvor::relay::testing {
namespace {

namespace fs = std::filesystem;

class NoLogonSession : public ::testing::Test {
protected:
    void SetUp() override {
        sim = RemoteSim::connect();
        if (!sim) {
            GTEST_SKIP() << "no relay simulator";
        }
        _putenv_s("KELVOR_DEV_RELAY_ORIGIN", sim->origin().c_str());
        _putenv_s("KELVOR_TEST_CREDENTIAL_MANAGER_ERROR", "1312");
        file = *platform::session_file::path();
        std::error_code ignored;
        fs::remove(file, ignored);
    }
    void TearDown() override {
        _putenv_s("KELVOR_TEST_CREDENTIAL_MANAGER_ERROR", "");
        std::error_code ignored;
        fs::remove(file, ignored);
    }

    std::unique_ptr<RemoteSim> sim;
    fs::path file;
};

// The owner, DACL and its protection of a file, as the system reports them.
struct Descriptor {
    bool owned_by_me = false;
    bool protected_dacl = false;
    std::vector<std::pair<BYTE, bool>> entries; // type, for this user
};

Descriptor descriptor_of(const fs::path& path) {
    Descriptor result;
    HANDLE handle = CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(handle);
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char user[256];
    DWORD size = sizeof user;
    GetTokenInformation(token, TokenUser, user, size, &size);
    CloseHandle(token);
    const PSID me = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    result.owned_by_me = owner != nullptr && EqualSid(owner, me);
    result.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        GetAce(dacl, i, &entry);
        result.entries.emplace_back(static_cast<ACE_HEADER*>(entry)->AceType,
                                    EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart, me) != FALSE);
    }
    LocalFree(descriptor);
    return result;
}

// One test, as every step shares the one session file of this user.
TEST_F(NoLogonSession, TheMessageAndTheOwnerOnlyFileRoundTrip) {
    // Without the switch: the store's failure, said, and the way out.
    const auto plain = kelvor({"login", "--token-stdin"}, sim->access_token() + "\n");
    EXPECT_EQ(plain.status, cli::exit_failure);
    EXPECT_NE(plain.err.find("保存会话失败：No such logon session. (os error 1312)"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("kelvor login --token-stdin --insecure-storage"), std::string::npos) << plain.err;
    EXPECT_FALSE(fs::exists(file));

    const auto login = kelvor({"login", "--token-stdin", "--insecure-storage"}, sim->access_token() + "\n");
    ASSERT_EQ(login.status, cli::exit_ok) << login.err;
    EXPECT_EQ(login.err, "注意：Windows 凭据管理器不可用，会话未加密，保存在 " + file.string() + "（仅本人可读写）\n");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(descriptor_of(file).owned_by_me);

    const auto whoami = kelvor({"whoami"});
    EXPECT_EQ(whoami.status, cli::exit_ok) << whoami.err;
    const auto status = kelvor({"status", "--json"});
    EXPECT_NE(status.out.find(nlohmann::json(file.string()).dump()), std::string::npos) << status.out;

    const auto logout = kelvor({"logout"});
    EXPECT_EQ(logout.status, cli::exit_ok) << logout.err;
    EXPECT_FALSE(fs::exists(file));
    // Signed out and still without a credential store: the failure, with the way out.
    const auto after = kelvor({"whoami"});
    EXPECT_EQ(after.status, cli::exit_failure);
    EXPECT_NE(after.err.find("--insecure-storage"), std::string::npos) << after.err;
}

// The descriptor the file is made with: this user's, a protected DACL, one entry for this user.
// Wine keeps no security descriptor of a file (it shows one made from the Unix mode bits, with SYSTEM
// and, for readable bits, Everyone), so on Wine only the descriptor handed to the system is checked;
// on Windows the file's own is read back.
TEST_F(NoLogonSession, TheFileIsOwnerOnly) {
    const auto sddl = platform::session_file::owner_only_descriptor();
    ASSERT_TRUE(sddl);
    PSECURITY_DESCRIPTOR built = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &built, nullptr));
    const fs::path probe = fs::temp_directory_path() / ("kelvor-descriptor-" + std::to_string(GetCurrentProcessId()));
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), built, FALSE};
    HANDLE made = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS, 0, nullptr);
    LocalFree(built);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    const auto kept = descriptor_of(probe).protected_dacl;
    fs::remove(probe);
    EXPECT_NE(sddl->find(L"D:P(A;;FA;;;S-1-"), std::wstring::npos) << platform::narrow(*sddl);
    if (!kept) {
        GTEST_SKIP() << "this system does not keep file security descriptors (Wine)";
    }
    ASSERT_TRUE(platform::session_file::write(file, R"({"access_token":"t"})"));
    const auto written = descriptor_of(file);
    EXPECT_TRUE(written.owned_by_me);
    EXPECT_TRUE(written.protected_dacl);
    EXPECT_EQ(written.entries, (std::vector<std::pair<BYTE, bool>>{{ACCESS_ALLOWED_ACE_TYPE, true}}));
}

} // namespace
} // namespace kelvor::relay::testing
