// Relay calls through a forward proxy on loopback (tests/relay/forward_proxy.py): the proxy variables
// of the environment, as libcurl reads them, and in the desktop app the desktop's own settings
// through GIO's proxy resolver (GNOME's settings, kept here in a key file of the test's own).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "../relay_fixture.hpp"
#include "platform/proxy.hpp"
#include "relay/relay_request.hpp"

namespace kelvor::relay::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The proxy in a process of its own, stopped with the test.
class ForwardProxy {
public:
    explicit ForwardProxy(const fs::path& folder) : m_log(folder / "proxy.log") {
        const fs::path port_file = folder / "proxy.port";
        const std::string script = std::string(KELVOR_SOURCE_DIR) + "/tests/relay/forward_proxy.py";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execlp("python3", "python3", script.c_str(), port_file.c_str(), m_log.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 200 && !fs::exists(port_file); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        m_port = read_file(port_file);
    }
    ~ForwardProxy() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::string address() const { return "http://127.0.0.1:" + m_port; }
    bool ready() const { return !m_port.empty(); }
    std::string log() const { return read_file(m_log); }

private:
    fs::path m_log;
    pid_t m_pid = -1;
    std::string m_port;
};

// Variables set for one test and put back afterwards.
class Environment {
public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!m_saved.contains(name)) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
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

class ProxyTest : public RelayFixture {
protected:
    void SetUp() override {
        RelayFixture::SetUp();
        scratch = fs::temp_directory_path() / ("kelvor-proxy-" + std::to_string(::getpid()));
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        proxy.emplace(scratch);
        ASSERT_TRUE(proxy->ready()) << "the forward proxy did not start";
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY", "HTTP_PROXY"}) {
            environment.set(name, std::nullopt);
        }
    }
    void TearDown() override {
        platform::use_desktop_proxy_settings(false);
        proxy.reset();
        fs::remove_all(scratch);
    }

    // One relay call with a client made now, and whether the proxy saw it.
    bool call_went_through_proxy() {
        const std::string before = proxy->log();
        auto fresh = KelvorClient::create(sim->origin(), quick_options());
        EXPECT_TRUE(fresh.has_value());
        const auto profile = relay_get(**fresh, "auth/me", token);
        EXPECT_TRUE(profile.has_value()) << profile.error().message;
        const std::string seen = proxy->log().substr(before.size());
        return seen == "GET " + sim->origin() + "/api/v1/auth/me\n";
    }

    static std::string shown(const platform::ProxyChoice& choice) {
        switch (choice.source) {
        case platform::ProxyChoice::Source::direct:
            return "direct";
        case platform::ProxyChoice::Source::environment:
            return "environment " + choice.proxy;
        case platform::ProxyChoice::Source::system:
            return "system " + choice.proxy;
        }
        return "";
    }

    std::string choice_for_relay() {
        const auto choice = platform::proxy_for(account_api_base(*client) + "/");
        EXPECT_TRUE(choice.has_value()) << choice.error().message;
        return choice ? shown(*choice) : "";
    }

    fs::path scratch;
    std::optional<ForwardProxy> proxy;
    Environment environment;
};

TEST_F(ProxyTest, TheEnvironmentsProxyCarriesRelayCallsUnlessTheHostIsExcluded) {
    EXPECT_FALSE(call_went_through_proxy());
    EXPECT_EQ(choice_for_relay(), "direct");

    // The settings page names the proxy without the credentials the variable holds.
    environment.set("http_proxy", "http://amy:Hunter2@" + proxy->address().substr(7));
    EXPECT_TRUE(call_went_through_proxy());
    EXPECT_EQ(choice_for_relay(), "environment " + proxy->address());

    environment.set("no_proxy", "example.com, 127.0.0.0/8");
    EXPECT_FALSE(call_went_through_proxy());
    EXPECT_EQ(choice_for_relay(), "direct");
}

// The desktop's settings as GNOME keeps them, read by GIO's GNOME resolver from a key file.
TEST_F(ProxyTest, TheDesktopAppFollowsTheDesktopsProxySettingsUnlessTheEnvironmentNamesOne) {
    const fs::path settings = scratch / "config/glib-2.0/settings";
    fs::create_directories(settings);
    std::ofstream(settings / "keyfile") << "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                                        << "[system/proxy/http]\nhost='127.0.0.1'\nport=" << proxy->address().substr(17)
                                        << "\n";
    environment.set("XDG_CONFIG_HOME", (scratch / "config").string());
    environment.set("GSETTINGS_BACKEND", "keyfile");
    environment.set("GIO_USE_PROXY_RESOLVER", "gnome");
    environment.set("XDG_CURRENT_DESKTOP", "GNOME");

    // GNOME's resolver comes with glib-networking, which WebKitGTK brings along.
    const std::string resolver = G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default());
    if (resolver != "GProxyResolverGnome") {
        GTEST_SKIP() << "GIO's GNOME proxy resolver is not installed (the default is " << resolver << ")";
    }

    // The command line keeps to the environment.
    EXPECT_FALSE(call_went_through_proxy());
    EXPECT_EQ(choice_for_relay(), "direct");

    platform::use_desktop_proxy_settings();
    EXPECT_TRUE(call_went_through_proxy());
    EXPECT_EQ(choice_for_relay(), "system " + proxy->address());

    // A proxy variable of the environment, an exclusion included, takes precedence.
    environment.set("NO_PROXY", "127.0.0.1");
    EXPECT_FALSE(call_went_through_proxy());
    EXPECT_EQ(choice_for_relay(), "direct");
}

} // namespace
} // namespace kelvor::relay::testing
