/*
 * Pins down the JSON text in which a session is kept and the calls that save, load, require and
 * clear it in a credential store. The first tests work on the text alone, the later ones go
 * through an in-memory store. A record that cannot be read is an error with a message, which is
 * kept apart from having no record. Messages may give a position but not the stored tokens.
 */
#include <gtest/gtest.h>

#include "platform/fake/memory_credential_store.hpp"
#include "session/session_store.hpp"
#include "session/session_test_support.hpp"

namespace kelvor::session {
namespace {

using testing_support::message_of;

using platform::fake::MemoryCredentialStore;

TEST(StoredForm, IsCompactWithAccessTokenFirstAndNoNullRefreshToken) {
    EXPECT_EQ(stored_form({"at", "rt"}).value(), R"({"access_token":"at","refresh_token":"rt"})");
    EXPECT_EQ(stored_form({"at", std::nullopt}).value(), R"({"access_token":"at"})");
    EXPECT_EQ(stored_form({"tök", std::nullopt}).value(), "{\"access_token\":\"tök\"}");
}

TEST(StoredForm, ReadsEveryAcceptedShape) {
    struct Case {
        const char* text;
        SessionSecret expected;
    };
    // Order and outer white space do not matter, and null equals absent. An empty refresh token is
    // kept as an empty string, not turned into nothing. Unknown members are skipped whole, so the
    // repeated id inside user does no harm.
    const Case cases[] = {
        {R"({"access_token":"a"})", {"a", std::nullopt}},
        {R"({"access_token":"a","refresh_token":null})", {"a", std::nullopt}},
        {R"({"refresh_token":"r","access_token":"a"})", {"a", "r"}},
        {R"({"access_token":"a","user":{"id":1,"id":2},"refresh_token":""})", {"a", ""}},
        {" \n{\"access_token\" : \"a\"}\n", {"a", std::nullopt}},
    };
    for (const auto& c : cases) {
        auto secret = parse_stored_form(c.text);
        ASSERT_TRUE(secret.has_value()) << c.text << ": " << secret.error().message;
        EXPECT_EQ(*secret, c.expected) << c.text;
    }
}

TEST(StoredForm, RefusesDamagedRecordsWithTheirMessage) {
    const std::string bad_utf8 = std::string("{\"access_token\":\"a\xC3") + "\"}";
    struct Case {
        std::string text;
        std::string prefix;
    };
    // A repeated member is refused rather than letting the first or last one win, even when the
    // second is null.
    const Case cases[] = {
        {R"({})", "本机会话格式无效："},
        {R"({"access_token":42})", "本机会话格式无效："},
        {R"({"access_token":null})", "本机会话格式无效："},
        {R"({"access_token":"a","refresh_token":7})", "本机会话格式无效："},
        {R"({"access_token":"a","access_token":"b"})", "本机会话格式无效："},
        {R"({"access_token":"a","refresh_token":"r","refresh_token":null})", "本机会话格式无效："},
        {R"(["access_token"])", "本机会话格式无效："},
        {R"({"access_token":"a"} trailing)", "本机会话格式无效："},
        {"", "本机会话格式无效："},
        {bad_utf8, "系统凭据不是有效 UTF-8："},
    };
    for (const auto& c : cases) {
        auto secret = parse_stored_form(c.text);
        ASSERT_FALSE(secret.has_value()) << c.text;
        EXPECT_TRUE(secret.error().message.starts_with(c.prefix)) << c.text << " → " << secret.error().message;
        EXPECT_GT(secret.error().message.size(), c.prefix.size()) << "the detail is missing for " << c.text;
    }
    // The UTF-8 detail names where the bad byte is.
    EXPECT_NE(parse_stored_form(bad_utf8).error().message.find("18"), std::string::npos);
}

TEST(StoredForm, DamagedRecordsNeverShowTheStoredText) {
    // The record holds the tokens; its faults are named with their position only.
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count from one. The first text has 30 characters, so it ends at column 31; in the
    // second the unquoted value starts at column 46. A repeated access_token is named, but a
    // repeated unknown member is not, since its name is stored text too.
    const Case cases[] = {
        {R"({"access_token":"SECRET-abcdef)", "本机会话格式无效：文本在第 1 行第 31 列意外结束"},
        {R"({"access_token":"SECRET-abc","refresh_token":SECRET-def})",
         "本机会话格式无效：第 1 行第 46 列处的内容无效"},
        {R"({"access_token":"a"} SECRET-trailing)", "本机会话格式无效：第 1 行第 22 列处的内容无效"},
        {R"({"SECRET-x":1,"SECRET-x":2,"access_token":"a"})", "本机会话格式无效：有成员出现了两次"},
        {R"({"access_token":"SECRET-1","access_token":"SECRET-2"})",
         "本机会话格式无效：成员 \"access_token\" 出现了两次"},
    };
    for (const auto& c : cases) {
        const auto secret = parse_stored_form(c.text);
        ASSERT_FALSE(secret.has_value()) << c.text;
        EXPECT_EQ(secret.error().message, c.message) << c.text;
        EXPECT_EQ(secret.error().message.find("SECRET"), std::string::npos) << secret.error().message;
    }
}

TEST(SessionStore, NothingStored) {
    MemoryCredentialStore store;
    EXPECT_EQ(load_session(store).value(), std::nullopt);
    // No record is a plain nullopt for load_session but an error for require_session, which has to
    // return a token.
    EXPECT_EQ(message_of(require_session(store)), "尚未登录");
    EXPECT_TRUE(clear_session(store).has_value());
}

TEST(SessionStore, SaveLoadRequireClear) {
    MemoryCredentialStore store;
    ASSERT_TRUE(save_session(store, {"access", "refresh"}).has_value());
    EXPECT_EQ(store.stored(), R"({"access_token":"access","refresh_token":"refresh"})");
    EXPECT_EQ(load_session(store).value(), (SessionSecret{"access", "refresh"}));
    EXPECT_EQ(require_session(store).value(), "access");

    ASSERT_TRUE(clear_session(store).has_value());
    EXPECT_EQ(load_session(store).value(), std::nullopt);
}

TEST(SessionStore, ExtraMembersAreDroppedAtTheNextSave) {
    MemoryCredentialStore store;
    store.plant(R"({"user":{"name":"x"},"access_token":"a"})");
    auto loaded = load_session(store).value();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(save_session(store, *loaded).has_value());
    EXPECT_EQ(store.stored(), R"({"access_token":"a"})");
}

TEST(SessionStore, DamagedRecordIsReportedAndLeftInPlace) {
    MemoryCredentialStore store;
    // FF cannot occur in UTF-8. Both readers report it, and neither removes or rewrites the
    // record.
    store.plant("\xff\xfe");
    EXPECT_TRUE(message_of(load_session(store)).starts_with("系统凭据不是有效 UTF-8："));
    EXPECT_TRUE(message_of(require_session(store)).starts_with("系统凭据不是有效 UTF-8："));
    EXPECT_EQ(store.stored(), "\xff\xfe");
}

TEST(SessionStore, RecordAtTheLimitIsSavedAndOneByteMoreKeepsThePrevious) {
    // {"access_token":"…"} is 19 bytes around the token.
    MemoryCredentialStore store;
    ASSERT_TRUE(save_session(store, {"old", std::nullopt}).has_value());
    // 2541 characters plus the 19 bytes around them give exactly 2560.
    const std::string largest_token(2560 - 19, 'x');
    ASSERT_TRUE(save_session(store, {largest_token, std::nullopt}).has_value());
    EXPECT_EQ(store.stored()->size(), 2560u);

    // 2561 bytes are refused without touching the stored record, so the previous token survives.
    const auto refused = save_session(store, {largest_token + "y", std::nullopt});
    EXPECT_EQ(message_of(refused), "会话超过 Windows 凭据容量上限");
    EXPECT_EQ(load_session(store).value()->access_token, largest_token);
}

} // namespace
} // namespace kelvor::session
