#include "session/session_store.hpp"

#include <set>

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace kelvor::session {

namespace {

// Notes the first member name that occurs twice in the top-level object. The tree keeps the last of
// duplicate members silently, which would let a damaged or tampered record pass as a different one.
struct TopLevelDuplicateCheck {
    std::set<std::string> seen;
    std::optional<std::string> duplicate;

    void operator()(const std::string& key) {
        if (!duplicate && !seen.insert(key).second) {
            duplicate = key;
        }
    }
};

} // namespace

Result<std::string> stored_form(const SessionSecret& secret) {
    Json record = Json::object();
    record["access_token"] = secret.access_token;
    if (secret.refresh_token) {
        record["refresh_token"] = *secret.refresh_token;
    }
    // dump throws when a token is not valid UTF-8.
    try {
        return record.dump();
    } catch (const Json::exception& e) {
        return fail(std::string("会话序列化失败：") + e.what());
    }
}

Result<SessionSecret> parse_stored_form(std::string_view bytes) {
    if (auto position = text::invalid_utf8_position(bytes)) {
        return fail("系统凭据不是有效 UTF-8：第 " + std::to_string(*position) + " 字节处的序列无效");
    }
    constexpr const char* invalid = "本机会话格式无效：";
    TopLevelDuplicateCheck check;
    json_reader::ReadOptions options;
    options.top_level_key = std::ref(check);
    // The record holds the tokens: the messages name the fault and where it is, never the stored text.
    auto parsed = json_reader::parse_json_bounded<nlohmann::json>(bytes, options);
    if (!parsed) {
        return fail(std::string(invalid) + (parsed.error().fault == json_reader::Fault::number_range
                                                ? std::string("不是有效的 JSON")
                                                : json_reader::describe(bytes, parsed.error())));
    }
    const nlohmann::json document = std::move(*parsed);
    if (check.duplicate) {
        const bool known = *check.duplicate == "access_token" || *check.duplicate == "refresh_token";
        return fail(std::string(invalid) +
                    (known ? "成员 \"" + *check.duplicate + "\" 出现了两次" : "有成员出现了两次"));
    }
    if (!document.is_object()) {
        return fail(std::string(invalid) + "会话记录必须是 JSON 对象");
    }
    const auto access = document.find("access_token");
    if (access == document.end()) {
        return fail(std::string(invalid) + "缺少成员 \"access_token\"");
    }
    if (!access->is_string()) {
        return fail(std::string(invalid) + "成员 \"access_token\" 必须是字符串");
    }
    SessionSecret secret{access->get<std::string>(), std::nullopt};
    if (const auto refresh = document.find("refresh_token"); refresh != document.end() && !refresh->is_null()) {
        if (!refresh->is_string()) {
            return fail(std::string(invalid) + "成员 \"refresh_token\" 必须是字符串或 null");
        }
        secret.refresh_token = refresh->get<std::string>();
    }
    return secret;
}

Result<std::optional<SessionSecret>> load_session(platform::CredentialStore& store) {
    auto bytes = store.read();
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    // A successful read may still hold nothing, which means signed out; a failed read must not be
    // taken for that.
    if (!*bytes) {
        return std::optional<SessionSecret>();
    }
    auto secret = parse_stored_form(**bytes);
    if (!secret) {
        return std::unexpected(secret.error());
    }
    return std::optional<SessionSecret>(std::move(*secret));
}

Status save_session(platform::CredentialStore& store, const SessionSecret& secret) {
    auto bytes = stored_form(secret);
    // A session that cannot be serialised stops here, before the store is touched, so the previous
    // record remains.
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return store.write(*bytes);
}

Status clear_session(platform::CredentialStore& store) {
    return store.remove();
}

Result<std::string> require_session(platform::CredentialStore& store) {
    auto secret = load_session(store);
    if (!secret) {
        return std::unexpected(secret.error());
    }
    // Being signed out is an error here, whereas load_session answers the same case with an empty
    // value.
    if (!*secret) {
        return fail("尚未登录");
    }
    return std::move((*secret)->access_token);
}

} // namespace kelvor::session
