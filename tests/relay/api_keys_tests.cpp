/*
 * Exercises the functions that identify, list, merge and change the relay's API keys. The helper
 * tests feed literal JSON to functions that need no server, and the key state test also passes in
 * a fixed time. The ApiKeys tests call the commands through a real client against the fixture's
 * simulator, then compare both the returned value and the requests the simulator recorded.
 * Overrides and recorded requests stay in the simulator until cleared, so tests that loop over
 * cases clear what the next case would otherwise inherit.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "relay/api_keys.hpp"
#include "relay_fixture.hpp"

namespace kelvor::relay {
namespace {

using testing::CannedResponse;
using testing::RelayFixture;

// This matches the collection path alone. Calls on one key go to this path plus "/" and the id,
// and are looked up separately.
const std::string keys_route = "/api/v1/keys";
const std::string usage_route = "/api/v1/usage/dashboard/api-keys-usage";

// Candidates are tried in the order of the name list, and one that is blank after trimming or of
// the wrong type is passed over. In the third case "id" is empty and "key_id" holds just an
// ideographic space, so "keyId" gives "5". Numbers become their JSON text, which keeps
// 18446744073709551615 exact where a double would round it.
TEST(KeyIdOf, TakesTheFirstUsableCandidate) {
    struct Case {
        const char* record;
        // Empty when no candidate gives a usable id: an array under "id" does not count, and
        // "name" is not a candidate.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"({"id":12})", "12"},
        {R"({"id":" 12 "})", "12"},
        {R"({"id":"","key_id":"\u3000","keyId":5})", "5"},
        {R"({"id":null,"key_id":true,"api_key_id":"k-1"})", "k-1"},
        {R"({"id":-3})", "-3"},
        {R"({"id":1.5})", "1.5"},
        {R"({"id":18446744073709551615})", "18446744073709551615"},
        {R"({"id":[1],"name":"x"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key_id_of(Json::parse(c.record), key_record_id_names), c.expected) << c.record;
    }
    // Usage entries name their key first by "api_key_id".
    EXPECT_EQ(key_id_of(Json::parse(R"({"id":1,"api_key_id":"7"})"), usage_entry_id_names), "7");
}

// One leading plus is accepted, which is how a record with the id "+12" can be sent to the usage
// route as 12.
TEST(NumericKeyId, AcceptsUnsignedDecimalOnly) {
    EXPECT_EQ(numeric_key_id("12"), 12u);
    EXPECT_EQ(numeric_key_id("+12"), 12u);
    EXPECT_EQ(numeric_key_id("18446744073709551615"), UINT64_MAX);
    // The first text is one more than UINT64_MAX and must give nothing rather than wrap to 0. The
    // text " 1" is refused as well, so blanks have to be trimmed before this function is called.
    for (const char* text : {"18446744073709551616", "-1", "1a", "", "+", " 1", "1.0", "++1"}) {
        EXPECT_EQ(numeric_key_id(text), std::nullopt) << text;
    }
}

// Empty containers do not end the search: with "items" as [] and "list" as {}, the records come
// from "records". An object whose values are objects counts as a list too, ordered by member name
// as text. So "a" comes before "b" although it was written later, "20" comes before "3", and the
// number and the array beside them are left out.
TEST(ExtractKeyList, FindsTheRecordsInTheUsualShapes) {
    struct Case {
        const char* value;
        const char* expected; // the found records as a JSON array
    };
    const Case cases[] = {
        {R"([{"id":1},2])", R"([{"id":1},2])"},
        {R"({"items":[{"id":1}],"total":1})", R"([{"id":1}])"},
        {R"({"data":{"items":[{"id":1}]}})", R"([{"id":1}])"},
        {R"({"items":[],"list":{},"records":[{"id":2}]})", R"([{"id":2}])"},
        {R"({"stats":{"20":{"id":20},"3":{"id":3}}})", R"([{"id":20},{"id":3}])"},
        {R"({"b":{"id":"b"},"a":{"id":"a"},"n":1,"l":[{"id":"l"}]})", R"([{"id":"a"},{"id":"b"}])"},
        {R"({"items":[]})", "[]"},
        {R"("items")", "[]"},
    };
    for (const auto& c : cases) {
        // The records come back as pointers, so the parsed value is held in a variable while they
        // are read and copied.
        const Json value = Json::parse(c.value);
        Json found = Json::array();
        for (const Json* record : extract_key_list(value)) {
            found.push_back(*record);
        }
        EXPECT_EQ(found.dump(), c.expected) << c.value;
    }
}

using ApiKeys = RelayFixture;

// Missing values become page 1 and size 50. Given values are clamped: page 0 becomes 1, size 0
// becomes 1 and size 500 becomes 100, while 100 itself is kept.
TEST_F(ApiKeys, PageAndPageSizeAreNormalised) {
    struct Case {
        std::optional<std::uint32_t> page;
        std::optional<std::uint32_t> size;
        const char* query;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "page=1&page_size=50"},
        {0, 0, "page=1&page_size=1"},
        {3, 500, "page=3&page_size=100"},
        {2, 100, "page=2&page_size=100"},
    };
    for (const auto& c : cases) {
        // Without this, requests()[0] would still be the first case's call. A usage call may
        // follow the key call, which is why the count below is checked as at least one.
        sim->clear_requests();
        ASSERT_TRUE(list_api_keys(*client, token, c.page, c.size).has_value());
        ASSERT_GE(sim->requests().size(), 1u);
        // The target includes the query, so this also fixes the order of the parameters and the
        // encoding of the slash in the time zone as %2F.
        EXPECT_EQ(sim->requests()[0].target, "/api/v1/keys?" + std::string(c.query) +
                                                 "&sort_by=created_at&sort_order=desc&timezone=Asia%2FShanghai");
    }
}

// With no overrides set, both answers are the simulator's own, so this covers the whole path:
// fetch the page, collect the ids, ask for usage once and attach each entry to its key.
TEST_F(ApiKeys, MergesUsageIntoTheSimulatorsKeyPage) {
    const auto keys = list_api_keys(*client, token, std::nullopt, std::nullopt);
    ASSERT_TRUE(keys.has_value()) << keys.error().message;
    EXPECT_EQ((*keys)["total"], 2);
    ASSERT_EQ((*keys)["items"].size(), 2u);
    for (const auto& key : (*keys)["items"]) {
        ASSERT_TRUE(key.contains("usage")) << key.dump();
        // Both sides are JSON values, so the number 2 would not equal the text "2".
        EXPECT_EQ(key["usage"]["api_key_id"], key["id"]);
    }
    const auto usage_requests = sim->requests_to(usage_route);
    ASSERT_EQ(usage_requests.size(), 1u);
    // Ids are sent as numbers in the order in which the page lists the keys, here 2 before 1.
    EXPECT_EQ(usage_requests[0].body, R"({"api_key_ids":[2,1]})");
}

// Each case replaces the answers of both routes and checks two things separately: which ids are
// sent, and where usage ends up. They can differ, because just the numeric ids are sent while
// merging compares ids as trimmed text.
TEST_F(ApiKeys, KeyAnswersOfEveryShapeGetTheirUsage) {
    struct Case {
        Json keys;
        const char* ids_sent; // body of the usage request, or nullptr when none is expected
        Json usage;
        const char* expected; // the command's answer
    };
    // Usage as an object under "stats", with one numeric id and one padded text id under another
    // name. There is no entry for 14, so that record must come back without a "usage" member.
    const Json usage_12_13 = {
        {"stats", {{"12", {{"api_key_id", 12}, {"cost", 1}}}, {"13", {{"key_id", " 13 "}, {"cost", 2}}}}}};
    const Case cases[] = {
        // A bare array; "13" and " 13 " name the same key.
        {Json::parse(R"([{"id":12},{"id":"13"},{"id":14}])"), R"({"api_key_ids":[12,13,14]})", usage_12_13,
         R"([{"id":12,"usage":{"api_key_id":12,"cost":1}},{"id":"13","usage":{"key_id":" 13 ","cost":2}},{"id":14}])"},
        // Under "items": the other members stay as they were.
        {Json::parse(R"({"total":9,"items":[{"key_id":"+12","usage":"old"}]})"), R"({"api_key_ids":[12]})",
         Json::parse(R"([{"api_key_id":"+12","n":1}])"),
         R"({"total":9,"items":[{"key_id":"+12","usage":{"api_key_id":"+12","n":1}}]})"},
        // Under "data"."items": usage is asked for but "data" is not the array, so nothing is merged.
        {Json::parse(R"({"data":{"items":[{"id":12}]}})"), R"({"api_key_ids":[12]})", usage_12_13,
         R"({"data":{"items":[{"id":12}]}})"},
        // Ids with letters are not sent, yet a usage entry carrying one is merged; the later entry wins.
        {Json::parse(R"({"records":[{"id":"ab"},{"id":7}]})"), R"({"api_key_ids":[7]})",
         Json::parse(R"([{"api_key_id":"ab","n":1},{"api_key_id":7,"n":2},{"api_key_id":7,"n":3}])"),
         R"({"records":[{"id":"ab","usage":{"api_key_id":"ab","n":1}},{"id":7,"usage":{"api_key_id":7,"n":3}}]})"},
        // No numeric id at all: no usage request.
        {Json::parse(R"([{"id":"ab"},{"name":"x"}])"), nullptr, Json(), R"([{"id":"ab"},{"name":"x"}])"},
    };
    for (const auto& c : cases) {
        // Both the requests and the overrides of the previous case have to go, or the usage count
        // below would include earlier calls.
        sim->clear_requests();
        sim->clear_overrides();
        // The key answer is wrapped in "code" and "data". The expected texts lack this wrapper
        // because the client removes it before the merge.
        sim->override_route("GET", keys_route, CannedResponse::json(200, {{"code", 0}, {"data", c.keys}}));
        sim->override_route("POST", usage_route, CannedResponse::json(200, {{"data", c.usage}}));
        const auto result = list_api_keys(*client, token, 1, 20);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        // Comparing the dumped text makes member order count: a new "usage" goes to the end of the
        // record, and an existing one such as "old" is replaced.
        EXPECT_EQ(result->dump(), c.expected) << c.keys.dump();
        const auto usage_requests = sim->requests_to(usage_route);
        // With no numeric id there is nothing to ask about, so the call must be left out rather
        // than sent with an empty list.
        if (c.ids_sent == nullptr) {
            EXPECT_TRUE(usage_requests.empty()) << c.keys.dump();
        } else {
            ASSERT_EQ(usage_requests.size(), 1u) << c.keys.dump();
            EXPECT_EQ(usage_requests[0].body, c.ids_sent);
        }
    }
}

// Usage is an extra: a 500, a 200 that is not JSON and a 200 with empty "stats" all still give a
// successful key list. The keys route is not overridden, so the list is the simulator's own.
TEST_F(ApiKeys, AFailingUsageCallLeavesTheKeysAsTheyCame) {
    for (const auto& usage : {CannedResponse::json(500, {{"message", "忙"}}), CannedResponse::not_json(200),
                              CannedResponse::json(200, {{"data", {{"stats", Json::object()}}}})}) {
        sim->clear_overrides();
        sim->override_route("POST", usage_route, usage);
        const auto keys = list_api_keys(*client, token, std::nullopt, std::nullopt);
        ASSERT_TRUE(keys.has_value()) << keys.error().message;
        for (const auto& key : (*keys)["items"]) {
            EXPECT_FALSE(key.contains("usage"));
        }
    }
}

// The opposite of a failing usage call: without keys there is no result, and the relay's message
// is passed on with the status appended.
TEST_F(ApiKeys, TheKeysCallFailingIsTheCommandsFailure) {
    sim->expire_access_token(token);
    const auto keys = list_api_keys(*client, token, std::nullopt, std::nullopt);
    ASSERT_FALSE(keys.has_value());
    EXPECT_EQ(keys.error().message, "访问令牌无效或已过期（HTTP 401）");
    // Usage is asked for after the key list has arrived, so a refused list must leave this route
    // untouched.
    EXPECT_EQ(sim->count(usage_route), 0u);
}

// The steps build on each other: the id from the create answer is used by the update and by both
// deletes, so their order matters.
TEST_F(ApiKeys, CreateUpdateAndDeleteChangeTheRelaysKeys) {
    const auto created = create_api_key(*client, token, Json{{"name", "新密钥"}, {"group_id", 2}});
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const std::uint64_t id = (*created)["id"].get<std::uint64_t>();
    EXPECT_EQ((*created)["name"], "新密钥");
    EXPECT_EQ(sim->requests_to(keys_route).at(0).body, R"({"name":"新密钥","group_id":2})");

    const auto updated = update_api_key(*client, token, id, Json{{"name", "改过的名字"}, {"status", "inactive"}});
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    EXPECT_EQ((*updated)["status"], "inactive");
    EXPECT_EQ(sim->requests_to("/api/v1/keys/" + std::to_string(id)).at(0).method, "PUT");

    // Reads the simulator's own state, to show that the update was stored and not just echoed in
    // the answer. The new key is the last one.
    const auto snapshot = sim->keys_snapshot();
    EXPECT_EQ(snapshot.back()["name"], "改过的名字");

    ASSERT_TRUE(delete_api_key(*client, token, id).has_value());
    // Back to the two keys the simulator started with.
    EXPECT_EQ(sim->keys_snapshot().size(), 2u);

    // Deleting the same id again is an error, not a quiet success, so callers see the relay's 404.
    const auto missing = delete_api_key(*client, token, id);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "API Key 不存在（HTTP 404）");
}

// The client does not check payloads itself. Even null is sent, as the body "null", and the
// refusal is the relay's own answer.
TEST_F(ApiKeys, PayloadsPassUnchanged) {
    const auto refused = create_api_key(*client, token, Json(nullptr));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "名称不能为空（HTTP 400）");
    EXPECT_EQ(sim->requests_to(keys_route).at(0).body, "null");
}

TEST_F(ApiKeys, EmptySuccessesMeanDoneForUpdateAndDeleteOnly) {
    // Updating and deleting need no answer beyond the status: an empty 2xx is a success with null.
    // Creating needs the new record, so there an empty success stays unreadable; a body that is not
    // JSON stays unreadable for all of them.
    struct Case {
        const char* what;
        const char* method;
        CannedResponse answer;
        // The lambdas capture the fixture by reference and run later, inside the loop, while the
        // test object still exists.
        std::function<Result<Json>()> call;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"delete 204", "DELETE", CannedResponse::empty(204), [&] { return delete_api_key(*client, token, 1); }, true},
        {"delete 200 empty", "DELETE", CannedResponse::empty(200), [&] { return delete_api_key(*client, token, 1); },
         true},
        {"update 204", "PUT", CannedResponse::empty(204),
         [&] {
             return update_api_key(*client, token, 1, Json{{"name", "x"}});
         },
         true},
        {"update 200 not JSON", "PUT", CannedResponse::not_json(200),
         [&] {
             return update_api_key(*client, token, 1, Json{{"name", "x"}});
         },
         false},
        {"delete 200 not JSON", "DELETE", CannedResponse::not_json(200),
         [&] { return delete_api_key(*client, token, 1); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The answer is set for the case's own method on key 1, so the delete cases do not depend
        // on that key still being there.
        sim->override_route(c.method, "/api/v1/keys/1", c.answer);
        const auto answer = c.call();
        if (c.succeeds) {
            ASSERT_TRUE(answer.has_value()) << answer.error().message;
            // Success without a body is a JSON null, so a caller must not expect the changed
            // record here.
            EXPECT_TRUE(answer->is_null());
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error().message, "KELVOR 返回了无法解析的数据");
        }
        sim->clear_overrides();
    }

    sim->override_route("POST", keys_route, CannedResponse::empty(201));
    const auto created = create_api_key(*client, token, Json{{"name", "x"}});
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().message, "KELVOR 返回了无法解析的数据");
}

// The time is a parameter, so the results do not depend on the clock. A missing status counts as
// active, an unknown one such as "banned" as disabled, and letter case is ignored. "inactive" is
// reported ahead of a used-up quota.
TEST(KeyState, ReadsTheKeyRecordsOwnFields) {
    // 2026-12-15 12:00:00 UTC, which is 20:00 in the relay's own zone.
    const auto now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{12};
    struct Case {
        const char* record;
        KeyState expected;
    };
    // A quota is exhausted once usage reaches it, so 10 of 10 counts but 10.4 of 10.5 does not,
    // and a quota of 0 means no limit. Times without a zone are read as UTC+8: "20:01:00" is 12:01
    // UTC and still ahead, "19:59:00.5" is just past 11:59 UTC and over. An unreadable date, 30
    // February included, does not expire the key.
    const Case cases[] = {
        {R"({"status":"active"})", KeyState::active},
        {R"({})", KeyState::active},
        {R"({"status":"inactive"})", KeyState::disabled},
        {R"({"status":"banned"})", KeyState::disabled},
        {R"({"status":"Expired"})", KeyState::expired},
        {R"({"status":"quota_exhausted"})", KeyState::quota_exhausted},
        {R"({"status":"inactive","quota":1,"quota_used":5})", KeyState::disabled},
        {R"({"status":"active","quota":10,"quota_used":10})", KeyState::quota_exhausted},
        {R"({"status":"active","quota":"10.5","quota_used":"10.4"})", KeyState::active},
        {R"({"status":"active","quota":0,"quota_used":99})", KeyState::active},
        {R"({"expires_at":"2026-12-15T11:59:59Z"})", KeyState::expired},
        {R"({"expires_at":"2026-12-15T12:00:01Z"})", KeyState::active},
        {R"({"expires_at":"2026-12-15T19:59:00+08:00"})", KeyState::expired},
        {R"({"expires_at":"2026-12-15 20:01:00"})", KeyState::active},
        {R"({"expires_at":"2026-12-15 19:59:00.5"})", KeyState::expired},
        {R"({"expires_at":null})", KeyState::active},
        {R"({"expires_at":"soon"})", KeyState::active},
        {R"({"expires_at":"2026-02-30T00:00:00Z"})", KeyState::active},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key_state(Json::parse(c.record), now), c.expected) << c.record;
    }
}

} // namespace
} // namespace kelvor::relay
