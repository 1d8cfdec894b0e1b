#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>

#include <thread>

#include "platform/windows/url_opener_shell.hpp"

namespace kelvor::platform {
namespace {

// The apartment of the calling thread, or nothing when COM is not initialised there. The first
// single-threaded apartment of a process reports itself as the main one; it is single-threaded all
// the same.
std::optional<APTTYPE> apartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(CoGetApartmentType(&type, &qualifier))) {
        return std::nullopt;
    }
    return type == APTTYPE_MAINSTA ? APTTYPE_STA : type;
}

TEST(ShellUrlOpener, TheShellRunsWithComOnTheCallingThreadAndTheThreadIsLeftAsItWas) {
    struct Case {
        const char* what;
        std::optional<DWORD> thread_model; // COM of the thread before the call; nothing: none
        APTTYPE during;
    };
    const Case cases[] = {
        {"a worker without COM", std::nullopt, APTTYPE_STA},
        {"a thread in the multi-threaded apartment", COINIT_MULTITHREADED, APTTYPE_MTA},
        {"a thread in its own apartment", COINIT_APARTMENTTHREADED, APTTYPE_STA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<APTTYPE> seen;
        std::optional<APTTYPE> before;
        std::optional<APTTYPE> after;
        Status opened;
        std::thread worker([&] {
            if (c.thread_model) {
                ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, *c.thread_model)));
            }
            before = apartment();
            auto opener = make_shell_url_opener([&](const std::wstring& url) -> long long {
                EXPECT_EQ(url, L"https://relay.example/oauth/authorize?state=\u4e2d");
                seen = apartment();
                return 42;
            });
            opened = opener->open("https://relay.example/oauth/authorize?state=\xE4\xB8\xAD");
            after = apartment();
            if (c.thread_model) {
                CoUninitialize();
            }
        });
        worker.join();
        EXPECT_TRUE(opened.has_value());
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(*seen, c.during);
        EXPECT_EQ(after, before);
    }
}

TEST(ShellUrlOpener, AFailedOpenReportsTheSystemsReason) {
    auto opener = make_shell_url_opener([](const std::wstring&) -> long long {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 2;
    });
    const auto opened = opener->open("https://relay.example/");
    ASSERT_FALSE(opened.has_value());
    EXPECT_FALSE(opened.error().message.empty());
}

} // namespace
} // namespace kelvor::platform
