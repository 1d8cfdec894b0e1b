#include "session/token_login.hpp"

#include "core/text.hpp"
#include "relay/relay_request.hpp"
#include "session/session_store.hpp"

namespace kelvor::session {

namespace {

constexpr std::size_t min_token_bytes = 32;
constexpr std::size_t max_token_bytes = 8192;
constexpr std::uint16_t unauthorized = 401;

bool is_unauthorized(const Error& error) {
    return error.status == unauthorized;
}

// The session is no longer accepted: forget it and answer null, unless forgetting fails (what is
// stored then is not known).
RestoreOutcome forget_session(platform::CredentialStore& store) {
    if (auto cleared = clear_session(store); !cleared) {
        return {std::unexpected(cleared.error()), false, std::nullopt};
    }
    return {Json(nullptr), true, std::nullopt};
}

// The answer, with the session left stored as it was read.
RestoreOutcome kept(Result<Json> answer, const SessionSecret& stored) {
    return {std::move(answer), true, stored};
}

} // namespace

Result<Json> login_with_token(const relay::KelvorClient& client, platform::CredentialStore& store,
                              std::string_view token) {
    // The limits apply to the trimmed text, which is also what is sent and stored.
    const std::string_view trimmed = text::trim(token);
    // The token travels in the Authorization header, where a line break or NUL cannot be sent.
    if (trimmed.size() < min_token_bytes || trimmed.size() > max_token_bytes || text::holds_control(trimmed)) {
        return fail("Token 格式无效");
    }
    // Tried before anything is saved, so a refused token leaves the existing session in place.
    auto profile = relay::relay_get(client, "auth/me", trimmed);
    if (!profile) {
        return profile;
    }
    if (auto saved = save_session(store, SessionSecret{std::string(trimmed), std::nullopt}); !saved) {
        return std::unexpected(saved.error());
    }
    return profile;
}

RestoreOutcome restore_session_reporting(const relay::KelvorClient& client, platform::CredentialStore& store) {
    auto loaded = load_session(store);
    if (!loaded) {
        return {std::unexpected(loaded.error()), false, std::nullopt};
    }
    if (!*loaded) {
        return {Json(nullptr), true, std::nullopt};
    }
    const SessionSecret stored = std::move(**loaded);

    auto profile = relay::relay_get(client, "auth/me", stored.access_token);
    if (profile || !is_unauthorized(profile.error())) {
        return kept(std::move(profile), stored);
    }
    if (!stored.refresh_token) {
        return forget_session(store);
    }

    Json body = Json::object();
    body["refresh_token"] = *stored.refresh_token;
    auto refreshed = relay::relay_request(client, relay::Method::post, "auth/refresh", "", body,
                                          relay::EmptySuccess::unreadable, relay::token_answer_limit);
    if (!refreshed) {
        if (is_unauthorized(refreshed.error())) {
            return forget_session(store);
        }
        return kept(std::unexpected(refreshed.error()), stored);
    }
    const Json& answer = *refreshed;
    const auto access = answer.is_object() ? answer.find("access_token") : answer.end();
    if (access == answer.end() || !access->is_string() || access->get_ref<const std::string&>().empty()) {
        return kept(fail("刷新响应缺少访问令牌，原会话已保留"), stored);
    }
    SessionSecret renewed{access->get<std::string>(), stored.refresh_token};
    if (const auto refresh = answer.find("refresh_token");
        refresh != answer.end() && refresh->is_string() && !refresh->get_ref<const std::string&>().empty()) {
        renewed.refresh_token = refresh->get<std::string>();
    }
    // The relay's tokens meet the rule of a typed one before anything is stored (see login_with_token).
    if (text::holds_control(renewed.access_token) ||
        (renewed.refresh_token != stored.refresh_token && text::holds_control(*renewed.refresh_token))) {
        return kept(fail("刷新响应中的令牌无效，原会话已保留"), stored);
    }
    if (auto saved = save_session(store, renewed); !saved) {
        return {std::unexpected(saved.error()), false, std::nullopt};
    }
    // No second refresh: whatever this answers is the outcome, and the renewed session stays stored.
    return {relay::relay_get(client, "auth/me", renewed.access_token), true, std::move(renewed)};
}

Result<Json> restore_session(const relay::KelvorClient& client, platform::CredentialStore& store) {
    return restore_session_reporting(client, store).answer;
}

Result<Json> logout_local(platform::CredentialStore& store) {
    // A failed removal is reported, so that the user is not told of a logout while the record may
    // remain.
    if (auto cleared = clear_session(store); !cleared) {
        return std::unexpected(cleared.error());
    }
    return Json(nullptr);
}

} // namespace kelvor::session
