#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_protocol.hpp"
#include "shell/bundle.hpp"
#include "shell/launch_arguments.hpp"

namespace kelvor::shell {
namespace {

TEST(BridgeProtocol, ReadsRequestsAndRefusesWhatIsNotOne) {
    struct Case {
        const char* text;
        bool needs_id;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"id":7,"command":"get_overview","args":{"a":1}})", true, true},
        {R"({"command":"get_overview"})", false, true},
        {R"({"command":"get_overview"})", true, false},          // the Windows channel matches replies by id
        {R"({"id":"7","command":"get_overview"})", true, false}, // an id must be a number
        {R"({"id":7,"command":""})", true, false},
        {R"({"id":7,"command":3})", true, false},
        {R"({"id":7})", true, false},
        {R"([1,2])", false, false},
        {R"("get_overview")", false, false},
        {R"({"id":7,"command":"x")", true, false}, // cut short
        {"", false, false},
    };
    for (const auto& c : cases) {
        const auto request = parse_bridge_request(c.text, c.needs_id);
        EXPECT_EQ(request.has_value(), c.accepted) << c.text;
        if (!request) {
            // The malformed shapes in this table share one message, so it does not tell which rule
            // was broken; the fraction test below expects a more specific text.
            EXPECT_EQ(request.error().message, invalid_request_message) << c.text;
        }
    }
    const auto full = parse_bridge_request(R"({"id":7,"command":"get_overview","args":{"a":1}})", true);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id, Json(7));
    EXPECT_EQ(full->command, "get_overview");
    EXPECT_EQ(full->args, Json::parse(R"({"a":1})"));
    // Without arguments the command decodes an empty object; arguments of another type reach the
    // command table, which names the command when it refuses them.
    EXPECT_EQ(parse_bridge_request(R"({"command":"x"})", false)->args, Json::object());
    EXPECT_EQ(parse_bridge_request(R"({"command":"x","args":[1]})", false)->args, Json::parse("[1]"));
}

TEST(BridgeProtocol, IntegerArgumentsWrittenWithAFractionAreRefusedFromTheirText) {
    // Read as a double, 5.0000000000000001 becomes exactly 5, because doubles near 5 lie about
    // 9e-16 apart. The fraction is gone once the JSON is parsed, so the refusal has to come from
    // the original text.
    const auto fraction =
        parse_bridge_request(R"({"id":1,"command":"delete_api_key","args":{"id":5.0000000000000001}})", true);
    ASSERT_FALSE(fraction);
    EXPECT_EQ(fraction.error().message,
              "命令 delete_api_key 的参数 id 无效：应为不超过 18446744073709551615 的非负整数");
    // Only the arguments' own members count: the request's id, a payload's numbers and unknown
    // commands are left alone.
    for (const char* text : {R"({"id":1.5,"command":"delete_api_key","args":{"id":5}})",
                             R"({"command":"create_api_key","args":{"payload":{"id":5.0000000000000001}}})",
                             R"({"command":"nope","args":{"id":5.5}})"}) {
        EXPECT_TRUE(parse_bridge_request(text, false)) << text;
    }
}

TEST(BridgeProtocol, KeepsTheIdOfARequestItCannotReadSoTheCallIsStillAnswered) {
    EXPECT_EQ(bridge_request_id(R"({"id":9,"command":""})"), Json(9));
    EXPECT_TRUE(bridge_request_id(R"({"id":"9"})").is_null());
    EXPECT_TRUE(bridge_request_id("not json").is_null());
    EXPECT_TRUE(bridge_request_id(R"({"args":{"id":4}})").is_null()) << "only the request's own id";
    EXPECT_EQ(bridge_request_id(R"({"id":1,"args":[{"id":2}],"id":3})"), Json(3)) << "the last one, as parsed";
}

TEST(BridgeProtocol, ArgumentsNestedTooDeeplyAreRefusedAsAnInvalidRequestAndStillAnswered) {
    // The shape of the reported crash: about 87,000 levels of arrays in a key's payload.
    std::string deep = R"({"id":12,"command":"create_api_key","args":{"payload":)";
    deep += std::string(87'000, '[') + std::string(87'000, ']') + "}}";
    for (const bool needs_id : {false, true}) {
        const auto request = parse_bridge_request(deep, needs_id);
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error().message, invalid_request_message);
    }
    EXPECT_EQ(bridge_request_id(deep), Json(12));
    // 256 levels in all, the request and its arguments included, are still a request; 257 are not.
    const auto with_payload_levels = [](std::size_t levels) {
        return R"({"command":"create_api_key","args":{"payload":)" + std::string(levels, '[') +
               std::string(levels, ']') + "}}";
    };
    EXPECT_TRUE(parse_bridge_request(with_payload_levels(254), false));
    EXPECT_FALSE(parse_bridge_request(with_payload_levels(255), false));
}

TEST(BridgeProtocol, WritesRepliesAndEventsAsJsonValues) {
    EXPECT_EQ(Json::parse(bridge_reply_message(Json(3), Json::parse(R"({"b":[1,null]})"))),
              Json::parse(R"({"kind":"reply","id":3,"ok":true,"value":{"b":[1,null]}})"));
    // A null result keeps its value member, so a successful reply has the same shape with or
    // without a result.
    EXPECT_EQ(Json::parse(bridge_reply_message(Json(4), Json())),
              Json::parse(R"({"kind":"reply","id":4,"ok":true,"value":null})"));
    EXPECT_EQ(Json::parse(bridge_reply_message(Json(5), fail("未找到命令：x"))),
              Json::parse(R"({"kind":"reply","id":5,"ok":false,"error":"未找到命令：x"})"));
    // A message holding text that is not UTF-8 still goes out, with replacement characters.
    const auto broken = Json::parse(bridge_event_message("oauth://completed", Json(std::string("a\xff"))));
    EXPECT_EQ(broken["kind"], "event");
    EXPECT_EQ(broken["event"], "oauth://completed");
    // The byte ff cannot occur in UTF-8, so U+FFFD takes its place, encoded as ef bf bd; the
    // letter before it is kept.
    EXPECT_EQ(broken["payload"], "a\xef\xbf\xbd");
}

TEST(Bundle, ServesFilesWithTheirTypesAndNothingElse) {
    // A braced list has no closing zero, so the body size expected below is 3 and not 4.
    static constexpr unsigned char page[] = {'<', 'p', '>'};
    static constexpr unsigned char script[] = {'1'};
    const EmbeddedFile files[] = {{"/index.html", page}, {"/assets/app.js", script}};
    struct Case {
        const char* path;
        int status;
        const char* type;
    };
    const Case cases[] = {
        {"", 200, "text/html; charset=utf-8"},
        {"/", 200, "text/html; charset=utf-8"},
        {"/index.html", 200, "text/html; charset=utf-8"},
        {"/assets/app.js", 200, "text/javascript; charset=utf-8"},
        {"/assets/../index.html", 404, "text/plain; charset=utf-8"},
        {"/ASSETS/app.js", 404, "text/plain; charset=utf-8"},
        {"/missing.css", 404, "text/plain; charset=utf-8"},
    };
    // The path is compared as written: /assets/../index.html is not reduced to /index.html, and
    // case counts. An empty path and a single slash both give the index page.
    for (const auto& c : cases) {
        const auto answer = serve_bundle_path(files, c.path);
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.content_type, c.type) << c.path;
    }
    EXPECT_EQ(serve_bundle_path(files, "/").body.size(), 3u);
    EXPECT_EQ(serve_bundle_path({}, "/index.html").status, 404);
    bool has_csp = false;
    for (const auto& header : bundle_response_headers()) {
        // The header may stand at any position, but name and value have to match in the same
        // entry.
        has_csp = has_csp || (header.name == "Content-Security-Policy" && header.value == content_security_policy);
    }
    EXPECT_TRUE(has_csp);
}

TEST(LaunchArguments, TakeTheFirstArgumentWhenItIsALinkOfTheAppsScheme) {
    using Arguments = std::vector<std::string>;
    const std::string callback = "plexuna://oauth/callback?code=a&state=b";
    EXPECT_EQ(deep_link_urls({"app", callback}), Arguments{callback});
    // The scheme is recognised in capitals too, and the link comes back exactly as given.
    EXPECT_EQ(deep_link_urls({"app", "PLEXUNA://oauth/callback"}), Arguments{"PLEXUNA://oauth/callback"});
    // A malformed percent escape is the sign-in's to report; it is not dropped here.
    const std::string bad_escape = "plexuna://oauth/callback?error=x&error_description=100%";
    EXPECT_EQ(deep_link_urls({"app", bad_escape}), Arguments{bad_escape});
    EXPECT_TRUE(deep_link_urls({"app"}).empty());
    EXPECT_TRUE(deep_link_urls({"app", "https://example.com/"}).empty());
    // The argument right after the program name decides; a link in second place is ignored.
    EXPECT_TRUE(deep_link_urls({"app", "--flag", callback}).empty());
    EXPECT_TRUE(deep_link_urls({"app", "plexuna"}).empty());
}

} // namespace
} // namespace kelvor::shell
