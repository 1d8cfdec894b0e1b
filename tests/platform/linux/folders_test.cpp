// The user's folders follow HOME and the XDG variables only when they hold absolute paths; a relative
// value would put the session and the configurations under whatever folder the program started in.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/folders.hpp"
#include "platform/linux/xdg_folders.hpp"
#include "platform/session_file.hpp"

namespace kelvor::platform {
namespace {

namespace fs = std::filesystem;

// Sets variables for one test and puts the old values back afterwards.
class Environment {
public:
    void set(const char* name, const std::optional<std::string>& value) {
        if (!m_saved.contains(name)) {
            const char* old = std::getenv(name);
            m_saved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~Environment() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

fs::path password_home() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? fs::path(entry->pw_dir) : fs::path();
}

TEST(UserFolders, RelativeHomeAndXdgVariablesAreIgnored) {
    const fs::path passwd_home = password_home();
    ASSERT_FALSE(passwd_home.empty());
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> xdg; // the same value for XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME
        fs::path expected_home;
        fs::path expected_config;
    };
    const Case cases[] = {
        {"/srv/me", std::nullopt, "/srv/me", "/srv/me/.config"},
        {"/srv/me", "/srv/xdg", "/srv/me", "/srv/xdg"},
        {"relhome", std::nullopt, passwd_home, passwd_home / ".config"},
        {"./relhome", "relxdg", passwd_home, passwd_home / ".config"},
        {"", "", passwd_home, passwd_home / ".config"},
        {std::nullopt, "relxdg", passwd_home, passwd_home / ".config"},
        {"relhome", "/srv/xdg", passwd_home, "/srv/xdg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home.value_or("(unset)") + " / " + c.xdg.value_or("(unset)"));
        Environment environment;
        environment.set("HOME", c.home);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            environment.set(name, c.xdg);
        }
        EXPECT_EQ(user_profile_dir(), c.expected_home);
        EXPECT_EQ(user_config_dir(), c.expected_config);
        const fs::path xdg_root = c.expected_config == c.expected_home / ".config" ? fs::path() : c.expected_config;
        EXPECT_EQ(user_data_dir(), xdg_root.empty() ? c.expected_home / ".local/share" : xdg_root);
        EXPECT_EQ(user_cache_dir(), xdg_root.empty() ? c.expected_home / ".cache" : xdg_root);
        EXPECT_EQ(session_file::path(), c.expected_config / "kelvor-toolbox/session.json");
    }
}

} // namespace
} // namespace kelvor::platform
