// WinHTTP sessions ask for the automatic proxy type, which follows the user's system proxy and PAC
// script as the browser does; where the system refuses it (before Windows 8.1) the default type is used.
#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

#include <vector>

#include "platform/http_client.hpp"
#include "platform/windows/winhttp_open.hpp"

namespace kelvor::platform {
namespace {

std::vector<unsigned long> g_asked;
bool g_refuse_automatic = false;

void* recording_open(const wchar_t* agent, unsigned long access_type) {
    g_asked.push_back(access_type);
    if (g_refuse_automatic && access_type == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return WinHttpOpen(agent, access_type, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

TEST(WinHttpProxy, SessionsAskForTheAutomaticTypeAndFallBackWhereItIsRefused) {
    struct Case {
        bool refuse_automatic;
        std::vector<unsigned long> asked;
    };
    const Case cases[] = {
        {false, {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY}},
        {true, {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refuse_automatic ? "automatic type refused" : "automatic type accepted");
        g_asked.clear();
        g_refuse_automatic = c.refuse_automatic;
        set_winhttp_open_function(recording_open);
        auto client = make_http_client(HttpClientOptions{});
        set_winhttp_open_function(nullptr);
        EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().message);
        EXPECT_EQ(g_asked, c.asked);
    }
}

} // namespace
} // namespace kelvor::platform
