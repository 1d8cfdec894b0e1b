#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/http_client.hpp"

namespace kelvor::platform {
namespace {

bool libcurl_loaded() {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) {
        dlclose(library);
    }
    return library != nullptr;
}

// The desktop app starts signed out without libcurl and the TLS libraries it brings; making a client
// loads nothing, the first request loads it. Run in a fresh process, as other tests of this program
// load it.
TEST(CurlHttpClient, LoadsLibcurlWithTheFirstRequestOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (libcurl_loaded()) {
                std::_Exit(2);
            }
            auto client = make_http_client({});
            if (!client || libcurl_loaded()) {
                std::_Exit(3);
            }
            // Port 1 on loopback refuses the connection: the request fails, with libcurl loaded.
            auto answer = (*client)->send({.method = "GET", .url = "http://127.0.0.1:1/"});
            if (answer || !libcurl_loaded()) {
                std::_Exit(4);
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kelvor::platform
