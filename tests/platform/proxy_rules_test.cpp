// The rules that decide and show the proxy of an address, from the settings' own texts.
#include <gtest/gtest.h>

#include "platform/proxy.hpp"

namespace kelvor::platform {
namespace {

TEST(ProxyRules, AProxyIsShownWithoutCredentialsOrPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:7890", "http://127.0.0.1:7890"},
        {"127.0.0.1:7890", "http://127.0.0.1:7890"},
        {"http://amy:Hunter2@proxy.example:3128/", "http://proxy.example:3128"},
        {"SOCKS5H://user@[::1]:1080/x?y", "socks5h://[::1]:1080"},
        {" http://a:b:c@d@host:1 ", "http://host:1"},
    };
    for (const auto& [proxy, shown] : cases) {
        EXPECT_EQ(shown_proxy(proxy), shown) << proxy;
    }
}

TEST(ProxyRules, NoProxyListsExcludeNamesBelowThemAndAddressRanges) {
    struct Case {
        const char* host;
        const char* list;
        bool excluded;
    };
    const Case cases[] = {
        {"relay.example.com", "*", true},
        {"relay.example.com", "example.com", true},
        {"relay.example.com", ".example.com", true},
        {"RELAY.Example.com.", "relay.example.com", true},
        {"badexample.com", "example.com", false},
        {"example.com", "other.org, example.com", true},
        {"127.0.0.1", "10.0.0.0/8,127.0.0.0/8", true},
        {"128.0.0.1", "127.0.0.0/8", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"[::1]", "::1", true},
        {"relay.example.com", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(excluded_by_no_proxy(c.host, c.list), c.excluded) << c.host << " / " << c.list;
    }
}

TEST(ProxyRules, WindowsProxyListsAndBypassLists) {
    EXPECT_EQ(proxy_from_list("127.0.0.1:7890", "https"), "127.0.0.1:7890");
    EXPECT_EQ(proxy_from_list("http=a:1;https=b:2", "https"), "b:2");
    EXPECT_EQ(proxy_from_list("HTTP=a:1 c:3", "https"), "c:3");
    EXPECT_EQ(proxy_from_list("http=a:1", "https"), std::nullopt);
    EXPECT_EQ(proxy_from_list("", "https"), std::nullopt);

    EXPECT_TRUE(excluded_by_bypass_list("intranet", "<local>"));
    EXPECT_FALSE(excluded_by_bypass_list("relay.example.com", "<local>"));
    EXPECT_TRUE(excluded_by_bypass_list("Relay.Example.com", "*.example.com;<local>"));
    EXPECT_FALSE(excluded_by_bypass_list("example.community", "*.example.com"));
    EXPECT_TRUE(excluded_by_bypass_list("10.1.2.3", "10.*"));
}

} // namespace
} // namespace kelvor::platform
