/*
 * Checks which links count as the sign-in callback, how a list of links is filtered, and how form
 * data is encoded and decoded. Links are compared after parsing, so what parsing normalises is
 * accepted, while scheme, host and path must then match exactly.
 */
#include <gtest/gtest.h>

#include "session/deep_link.hpp"
#include "session/url.hpp"

namespace kelvor::session {
namespace {

TEST(OauthCallback, RecognisesOnlySchemeHostAndPathOfTheCallback) {
    struct Case {
        const char* url;
        bool expected;
    };
    // Parsing lower-cases the scheme, resolves dot segments and drops stray tabs, but it does not
    // decode percent escapes here: oa%75th stays different from oauth.
    const Case cases[] = {
        {"plexuna://oauth/callback?code=c&state=s", true},
        {"plexuna://oauth/callback", true},
        {"PLEXUNA://oauth/callback", true}, // the scheme is lower-cased by parsing
        {"plexuna://oauth/callback#top", true},
        {"plexuna://oauth/x/../callback", true},    // dot segments resolve
        {"plexuna://user@oauth:99/callback", true}, // user info and port are not the host
        {" plexuna://oauth/call\tback ", true},     // outer spaces and tabs are dropped
        {"plexuna://oauth/other", false},
        {"plexuna://oauth/callback/", false},
        {"plexuna://oauth/Callback", false},
        {"plexuna:/callback", false}, // no host
        {"plexuna:callback", false},
        {"plexuna:///callback", false},      // empty host
        {"plexuna://OAUTH/callback", false}, // the host of this scheme keeps its case
        {"plexuna://oa%75th/callback", false},
        {"plexuna://oauth/%63allback", false},
        {"https://oauth/callback", false},
        {"plexuna2://oauth/callback", false},
        {"plexuna://oauth", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_oauth_callback(c.url), c.expected) << c.url;
    }
}

TEST(OauthCallback, ListKeepsCallbacksInOrderAndDropsAllWhenOneDoesNotParse) {
    const std::vector<std::string> urls = {"plexuna://oauth/callback?state=1", "plexuna://other/x",
                                           "https://example.test/", "plexuna://oauth/callback?state=2"};
    EXPECT_EQ(oauth_callback_urls(urls),
              (std::vector<std::string>{"plexuna://oauth/callback?state=1", "plexuna://oauth/callback?state=2"}));

    // These fail to parse at all, for example a port above 65535 or an http link without a host. A
    // link that parses but is no callback is merely left out.
    for (const char* broken : {"no scheme", "plexuna://oa uth/callback", "plexuna://oauth:99999/callback",
                               "plexuna://oauth:8x/callback", "http://", ""}) {
        auto with_broken = urls;
        // Placed after the first callback, so a result built up before the failure would show.
        with_broken.insert(with_broken.begin() + 1, broken);
        EXPECT_TRUE(oauth_callback_urls(with_broken).empty()) << '"' << broken << '"';
    }
}

TEST(FormUrlencoded, SerialisesAsTheUrlStandardDoes) {
    EXPECT_EQ(form_urlencode("aZ09*-._"), "aZ09*-._");
    EXPECT_EQ(form_urlencode("a b+c&d=e/f:~'!"), "a+b%2Bc%26d%3De%2Ff%3A%7E%27%21");
    EXPECT_EQ(form_urlencode("plexuna://oauth/callback"), "plexuna%3A%2F%2Foauth%2Fcallback");
    EXPECT_EQ(form_urlencode("中"), "%E4%B8%AD");
    // An empty value keeps its equals sign.
    EXPECT_EQ(form_urlencode_pairs({{"a", "1"}, {"b c", ""}}), "a=1&b+c=");
}

TEST(FormUrlencoded, DecodesQueries) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* query;
        Pairs expected;
    };
    // Empty pieces are skipped and only the first equals sign splits a pair. Plus becomes a space
    // before escapes are decoded, so %2B stays a plus. A malformed escape is kept as text, invalid
    // UTF-8 becomes U+FFFD, and repeated names stay in order.
    const Case cases[] = {
        {"", {}},
        {"&&a=1&", {{"a", "1"}}},
        {"a=1=2&b&c=", {{"a", "1=2"}, {"b", ""}, {"c", ""}}},
        {"x=a+b%20c%2B", {{"x", "a b c+"}}},
        {"%73tate=%E4%B8%AD", {{"state", "中"}}},
        {"bad=%zz%4&odd=%FF", {{"bad", "%zz%4"}, {"odd", "\xEF\xBF\xBD"}}},
        {"state=1&state=2", {{"state", "1"}, {"state", "2"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_form_urlencoded(c.query), c.expected) << c.query;
    }
}

} // namespace
} // namespace kelvor::session
