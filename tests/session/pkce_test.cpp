/*
 * Checks the unpadded URL-safe encoding, the challenge derived from a verifier, and the random
 * tokens, using fixed expected texts and repeated draws.
 */
#include <gtest/gtest.h>

#include <set>

#include "session/pkce.hpp"

namespace kelvor::session {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64url, UsesTheUrlAlphabetWithoutPadding) {
    struct Case {
        std::vector<std::uint8_t> input;
        const char* expected;
    };
    // FB FF BF splits into the six-bit values 62, 63, 62, 63, the two whose characters differ from
    // plain base64. Lengths not divisible by three end without an equals sign.
    const Case cases[] = {
        {{}, ""},
        {bytes_of("f"), "Zg"},
        {bytes_of("fo"), "Zm8"},
        {bytes_of("foo"), "Zm9v"},
        {bytes_of("foob"), "Zm9vYg"},
        {{0xFB, 0xFF, 0xBF}, "-_-_"},
        {{0x00, 0x00, 0x00, 0xFF}, "AAAA_w"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64url(c.input), c.expected);
    }
}

// The example of the PKCE standard (RFC 7636, appendix B).
TEST(Pkce, ChallengeOfTheStandardsExample) {
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").value(),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, RandomTokensAre43UrlSafeCharactersAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string token = random_token().value();
        EXPECT_EQ(token.size(), 43u);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << token;
        seen.insert(token);
    }
    // The set drops duplicates, so eight entries mean that no two tokens were equal.
    EXPECT_EQ(seen.size(), 8u);
}

} // namespace
} // namespace kelvor::session
