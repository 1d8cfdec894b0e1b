/*
 * Runs the browser sign-in from opening the authorize page to storing the session.
 * start_browser_login puts a state and a verifier into NativeAuthState and opens the page; the
 * callback URL later arrives at handle_oauth_callback, on its own path. There finish_callback
 * takes the pending sign-in out by its state, exchanges the code together with the verifier, saves
 * the tokens and returns the user value, which is sent to the page as an event. The pending entry
 * is the one piece of state both halves share, and it serves a single callback.
 */
#include "session/browser_login.hpp"

#include "commands/services.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "relay/relay_request.hpp"
#include "session/pkce.hpp"
#include "session/session_store.hpp"
#include "session/url.hpp"

namespace kelvor::session {

namespace {

bool is_base64url_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// 43 characters is what 32 bytes take in base64url without padding: 256 bits at 6 per character is
// 42.67, rounded up. Anything else is refused before a request is made.
bool is_valid_code(std::string_view code) {
    if (code.size() != 43) {
        return false;
    }
    for (char c : code) {
        if (!is_base64url_char(c)) {
            return false;
        }
    }
    return true;
}

// The outcome of one callback before it becomes an event: the user value, or the failure message.
using CallbackOutcome = Result<Json>;

// Everything of the callback up to the event; nothing means the callback is ignored silently.
std::optional<CallbackOutcome> finish_callback(const relay::KelvorClient& client, platform::CredentialStore& store,
                                               NativeAuthState& auth, std::string_view url) {
    // A URL that does not parse or has no query leaves this empty, and the state check below then
    // rejects it.
    std::vector<std::pair<std::string, std::string>> pairs;
    if (auto parsed = parse_url(url); parsed && parsed->query) {
        pairs = parse_form_urlencoded(*parsed->query);
    }
    // Collects every value of a name so that repeats can be counted. The pointers refer into
    // `pairs`, which must stay unchanged while they are in use.
    auto values_of = [&pairs](std::string_view name) {
        std::vector<const std::string*> values;
        for (const auto& [key, value] : pairs) {
            if (key == name) {
                values.push_back(&value);
            }
        }
        return values;
    };

    const auto states = values_of("state");
    // A missing or repeated state cannot be matched to one sign-in, so the callback fails here and
    // the pending sign-in stays as it was.
    if (states.size() != 1) {
        return fail("登录回调 state 无效，已拒绝本次登录");
    }
    // From here the sign-in is used up, whatever follows: a bad code or a failed exchange needs a
    // new start, and a second delivery of the same URL finds nothing and is ignored.
    auto taken = take_pending_login(auth, *states.front());
    if (!taken) {
        return std::unexpected(taken.error());
    }
    if (!*taken) {
        return std::nullopt;
    }
    const PendingBrowserLogin pending = std::move(**taken);

    // Looked at before the code, since a refused sign-in normally carries no code and would
    // otherwise be reported as having an invalid one.
    if (const auto errors = values_of("error"); !errors.empty()) {
        return fail("浏览器登录未完成：" + text::clean_outside_text(*errors.front()));
    }
    const auto codes = values_of("code");
    if (codes.size() != 1 || !is_valid_code(*codes.front())) {
        return fail("登录回调授权码无效，请重新发起");
    }

    Json body = Json::object();
    body["grant_type"] = "authorization_code";
    body["code"] = *codes.front();
    // The relay saw just the S256 challenge of this verifier in the authorize URL; sending the
    // verifier now shows that the exchange comes from the program that began the sign-in. The
    // redirect URI is the same constant as in that URL, as OAuth requires.
    body["code_verifier"] = pending.code_verifier;
    body["client_id"] = oauth_client_id;
    body["redirect_uri"] = oauth_redirect_uri;
    // No token exists yet, so an empty one is passed and the call goes out without Authorization.
    auto exchanged = relay::relay_request(client, relay::Method::post, "auth/desktop/token", "", body,
                                          relay::EmptySuccess::unreadable, relay::token_answer_limit);
    if (!exchanged) {
        return std::unexpected(exchanged.error());
    }
    const Json& answer = *exchanged;
    // An empty token is no session: calls made with it would go out without Authorization.
    const auto access = answer.is_object() ? answer.find("access_token") : answer.end();
    // For an answer that is not an object, `access` equals end() and the first test stops the
    // chain before anything is dereferenced.
    if (access == answer.end() || !access->is_string() || access->get_ref<const std::string&>().empty()) {
        return fail("登录交换响应缺少访问令牌");
    }
    SessionSecret secret{access->get<std::string>(), std::nullopt};
    // The refresh token is optional: when it is absent or not a string, the session is saved with
    // the access token alone.
    if (const auto refresh = answer.find("refresh_token"); refresh != answer.end() && refresh->is_string()) {
        secret.refresh_token = refresh->get<std::string>();
    }
    // Tokens issued by the relay meet the rule of a typed one: a line break or NUL would end the
    // Authorization header early and let the rest pass as headers of its own.
    if (text::holds_control(secret.access_token) ||
        (secret.refresh_token && text::holds_control(*secret.refresh_token))) {
        return fail("登录交换响应中的令牌无效");
    }
    // Saving comes before the user value is returned, so a success event means the session is
    // already in the store.
    if (auto saved = save_session(store, secret); !saved) {
        return std::unexpected(saved.error());
    }
    // "user" wins whenever the key exists, even with a null value; "profile" is read only without
    // it. With neither, the sign-in still succeeds and reports null.
    if (const auto user = answer.find("user"); user != answer.end()) {
        return *user;
    }
    if (const auto profile = answer.find("profile"); profile != answer.end()) {
        return *profile;
    }
    return Json(nullptr);
}

} // namespace

Result<std::string> authorize_url(std::string_view relay_origin, std::string_view state,
                                  std::string_view code_challenge) {
    const std::string address = std::string(relay_origin) + "/oauth/authorize";
    const auto parsed = parse_url(address);
    // The parsed form serves only as a check; the URL returned is built from the text itself.
    if (!parsed || !parsed->host || parsed->host->empty()) {
        return fail("授权地址配置无效");
    }
    return address + "?" +
           form_urlencode_pairs({
               {"client_id", oauth_client_id},
               {"redirect_uri", oauth_redirect_uri},
               {"response_type", "code"},
               {"scope", "account"},
               {"state", std::string(state)},
               {"code_challenge", std::string(code_challenge)},
               {"code_challenge_method", "S256"},
           });
}

Result<Json> start_browser_login(NativeAuthState& auth, platform::UrlOpener& opener, std::string_view relay_origin) {
    auto idle = auth.with_pending([](std::optional<PendingBrowserLogin>& pending) { return !pending.has_value(); });
    if (!idle) {
        return std::unexpected(idle.error());
    }
    // A sign-in whose time has run out still blocks a new one until it is cancelled or answered.
    if (!*idle) {
        return fail("已有浏览器登录正在进行");
    }

    // Two independent random values: the state travels through the browser and back to identify
    // the callback, while the verifier stays in memory and just its challenge goes into the URL.
    auto verifier = random_token();
    if (!verifier) {
        return std::unexpected(verifier.error());
    }
    auto state = random_token();
    if (!state) {
        return std::unexpected(state.error());
    }
    auto challenge = code_challenge(*verifier);
    if (!challenge) {
        return std::unexpected(challenge.error());
    }
    auto url = authorize_url(relay_origin, *state, *challenge);
    if (!url) {
        return std::unexpected(url.error());
    }

    // Stored before the browser opens, because a quick callback would otherwise find nothing
    // pending and be dropped. The 600 seconds start here, so they include the time the user spends
    // on the page.
    const auto expires_at = auth.now() + pending_login_lifetime;
    auto stored = auth.with_pending([&](std::optional<PendingBrowserLogin>& pending) {
        pending = PendingBrowserLogin{*state, *verifier, expires_at};
    });
    if (!stored) {
        return std::unexpected(stored.error());
    }

    if (auto opened = opener.open(*url); !opened) {
        // Only this sign-in is withdrawn: should another start have replaced it meanwhile, that one stays.
        (void)auth.with_pending([&](std::optional<PendingBrowserLogin>& pending) {
            if (pending && pending->state == *state) {
                pending.reset();
            }
        });
        return fail("无法打开系统浏览器：" + opened.error().message);
    }
    Json answer = Json::object();
    answer["state"] = *state;
    return answer;
}

// Succeeds with nothing pending as well. A callback that has already taken the sign-in out is not
// stopped by this, and its exchange runs on.
Result<Json> cancel_browser_login(NativeAuthState& auth) {
    auto cancelled = auth.with_pending([](std::optional<PendingBrowserLogin>& pending) { pending.reset(); });
    if (!cancelled) {
        return std::unexpected(cancelled.error());
    }
    return Json(nullptr);
}

Result<std::optional<PendingBrowserLogin>> take_pending_login(NativeAuthState& auth, std::string_view state) {
    const auto now = auth.now();
    // Two results are nested: the outer one fails when the state is unusable, the inner one when
    // the match has expired.
    auto taken = auth.with_pending(
        [&](std::optional<PendingBrowserLogin>& pending) -> Result<std::optional<PendingBrowserLogin>> {
            if (!pending || pending->state != state) {
                return std::optional<PendingBrowserLogin>();
            }
            // Moved out before the reset, which destroys the stored value; the expiry test then
            // works on the copy, so an expired entry is gone too.
            PendingBrowserLogin match = std::move(*pending);
            pending.reset();
            // The limit itself counts as expired: a callback 599 seconds after the start passes,
            // one at exactly 600 does not.
            if (now >= match.expires_at) {
                return fail("浏览器登录已过期，请重新发起");
            }
            return std::optional<PendingBrowserLogin>(std::move(match));
        });
    if (!taken) {
        return std::unexpected(taken.error());
    }
    return std::move(*taken);
}

void emit_oauth_completed(shell::EventSink& events, bool success, const Json& user,
                          const std::optional<std::string>& error) {
    // All three keys are present in every event, with null for a missing error, so the page can
    // read them without testing for them.
    Json payload = Json::object();
    payload["success"] = success;
    payload["user"] = user;
    payload["error"] = error ? Json(text::clean_message(*error)) : Json(nullptr);
    events.emit(oauth_completed_event, payload);
}

void handle_oauth_callback(const relay::KelvorClient& client, platform::CredentialStore& store, NativeAuthState& auth,
                           shell::EventSink& events, std::string_view url) {
    // The task has no caller to answer: what it meets, an exception included, reaches the page
    // through the event, as every other outcome does.
    std::optional<CallbackOutcome> outcome;
    try {
        outcome = finish_callback(client, store, auth, url);
    } catch (...) {
        emit_oauth_completed(events, false, Json(nullptr), describe_exception(std::current_exception()));
        return;
    }
    // Three cases: no outcome sends no event, a value sends success, an error sends its message.
    // The double dereference below goes through the optional and then the result.
    if (!outcome) {
        return;
    }
    if (*outcome) {
        emit_oauth_completed(events, true, **outcome, std::nullopt);
    } else {
        emit_oauth_completed(events, false, Json(nullptr), outcome->error().message);
    }
}

void handle_oauth_callback(shell::Services& services, std::string_view url) {
    handle_oauth_callback(services.client, services.credentials, services.auth, services.events, url);
}

} // namespace kelvor::session
