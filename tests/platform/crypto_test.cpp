#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "platform/crypto.hpp"

namespace kelvor::platform {
namespace {

std::string hex(const Sha256Digest& digest) {
    std::string out;
    for (auto byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

TEST(Sha256, KnownVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& c : cases) {
        auto digest = sha256(c.input);
        ASSERT_TRUE(digest.has_value()) << digest.error().message;
        EXPECT_EQ(hex(*digest), c.digest) << c.input.size() << " bytes";
    }
}

TEST(SecureRandom, FillsTheWholeBufferWithFreshValues) {
    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    ASSERT_TRUE(secure_random(first).has_value());
    ASSERT_TRUE(secure_random(second).has_value());
    EXPECT_NE(first, second);
    // A generator that only wrote a prefix would leave the zero tail of the buffer in place.
    std::array<std::uint8_t, 8> tail{};
    EXPECT_FALSE(std::equal(first.end() - 8, first.end(), tail.begin()) &&
                 std::equal(second.end() - 8, second.end(), tail.begin()));
}

} // namespace
} // namespace kelvor::platform
