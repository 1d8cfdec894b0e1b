#include "relay_sim/relay_sim.hpp"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <thread>

namespace kelvor::relay_sim {
namespace {

// The authorize page and the code exchange compare against these two values exactly, so a redirect
// address with an extra slash or query is refused. They are also the defaults when the control
// route makes a code without naming a client.
constexpr const char* desktop_client_id = "plexuna-desktop";
constexpr const char* desktop_redirect_uri = "plexuna://oauth/callback";
// The exact value gateway_models demands in the x-openai-actor-authorization header; the check
// comes before the key is looked at.
constexpr const char* actor_header_value = "zanthorix";
// A hanging request is released at the latest after this long, so a forgotten switch cannot keep a
// test process alive for ever.
constexpr auto longest_hang = std::chrono::minutes(5);

// Lowers ASCII letters so that header names compare without regard to case. The lambda takes an
// unsigned char because std::tolower is undefined for negative values, which a plain char can
// hold.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Base64 with '-' and '_' and no '=' padding, as PKCE challenges are written. Three bytes give
// four characters, and a rest of one or two bytes gives two or three. A 32-byte SHA-256 digest is
// ten triples plus two bytes: 40 + 3 = 43 characters, the length authorize_page insists on. Random
// tokens of 24 bytes come out as 32 characters, which need no escaping in an address.
std::string base64url(const unsigned char* data, std::size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left fills 8 of the 12 bits that two characters carry; the shift leaves the low
    // four as zeros.
    if (size - i == 1) {
        const unsigned v = data[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (size - i == 2) {
        // Two bytes left fill 16 of the 18 bits in three characters, so the last two bits are
        // zero.
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

// The PKCE S256 transform: SHA-256 over the verifier's bytes, then unpadded base64url.
// exchange_code compares its result with the challenge stored for the code, so it must agree
// character for character with what the client computed.
std::string s256_challenge(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    return base64url(digest, length);
}

// Makes request text fit to stand in an HTML body or in a quoted attribute. Both quote characters
// are replaced because authorize_page puts addresses inside href="...". Working on one source
// character at a time means an '&' produced here is not escaped a second time.
std::string html_escape(std::string_view s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Keeps letters, digits and the four marks '-', '_', '.', '~', and writes other bytes as %XX. "a
// b&c" becomes "a%20b%26c", so a state value holding '&' cannot start a new query parameter. The
// loop variable is unsigned so that c >> 4 stays within 0 to 15 for bytes of UTF-8 text.
std::string percent_encode(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The success form of the /api/v1 routes: code 0 marks success and the payload sits under "data".
// The gateway route /v1/models and the /__sim/ routes answer without this wrapping.
Json envelope(Json data) {
    Json body = Json::object();
    body["code"] = 0;
    body["message"] = "success";
    body["data"] = std::move(data);
    return body;
}

// The error form beside envelope: a nonzero code and a message, with no "data" member. Callers
// pass the HTTP status as the code too, so both have to be changed together.
Json failure(int code, std::string message) {
    Json body = Json::object();
    body["code"] = code;
    body["message"] = std::move(message);
    return body;
}

void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

// A fixed time, so that answers do not differ between runs. It follows that updated_at still
// equals created_at after a key was changed.
std::string now_text() {
    return "2025-06-01T09:30:00+08:00";
}

// The two accounts: the demo account, and one whose figures are as large as the interface must still
// show whole (a balance and costs of US$9,999,999.99, a billion requests less one).
struct Account {
    std::uint64_t id;
    const char* name; // as the control surface names it
    const char* email;
    const char* username;
    double balance;
    // Makes usage_of and dashboard_stats report the largest figures instead of the derived ones.
    bool large_figures;
};

constexpr Account demo_account{1, "demo", "demo@kelvor.test", "演示用户", 128.5, false};
constexpr Account large_account{2, "large", "large@kelvor.test", "大额账户", 9999999.99, true};
// Shared by usage_of, dashboard_stats and the quota of the seeded large-account keys, so the
// figures of that account agree wherever they are shown.
constexpr double largest_amount = 9999999.99;
constexpr std::int64_t largest_count = 999999999;

const Account& account_by_id(std::uint64_t id) {
    // Falls back to the demo account for an id it does not know, so the returned reference is
    // valid for whatever id comes in.
    return id == large_account.id ? large_account : demo_account;
}

// The account a control request names ("demo" when it names none).
const Account& account_named(const Json& body) {
    // A body that is not an object, or one without "account", means the demo account. An "account"
    // that is not a string makes value() throw, which the control wrapper answers with 400.
    const std::string name = body.is_object() ? body.value("account", std::string(demo_account.name)) : "demo";
    if (name == demo_account.name) {
        return demo_account;
    }
    if (name == large_account.name) {
        return large_account;
    }
    // Through a control route this becomes a 400 with this text; through RelaySim::issue_tokens it
    // reaches the caller as an exception.
    throw std::invalid_argument("unknown account " + name);
}

// The figures the simulator reports for one key, derived from its id so that they stay stable.
Json usage_of(std::uint64_t id, const Account& account) {
    Json usage = Json::object();
    usage["api_key_id"] = id;
    // The same figures for each key of the large account, whatever the id.
    if (account.large_figures) {
        usage["today_requests"] = largest_count;
        usage["today_actual_cost"] = largest_amount;
        usage["total_requests"] = largest_count;
        usage["total_actual_cost"] = largest_amount;
        return usage;
    }
    // The remainders spread neighbouring ids over different figures. For id 1: 17 % 97 + 3 = 20
    // requests today costing 0.73 + 0.12 = 0.85, and 311 % 4099 + 120 = 431 in total costing 9.31
    // + 4.2 = 13.51. For id 2 today's figures are 37 and 1.58. The added constants keep the
    // figures above zero, and rounding to cents keeps binary fractions out of the JSON.
    usage["today_requests"] = static_cast<std::int64_t>(id * 17 % 97 + 3);
    usage["today_actual_cost"] = std::round((static_cast<double>(id % 7) * 0.73 + 0.12) * 100.0) / 100.0;
    usage["total_requests"] = static_cast<std::int64_t>(id * 311 % 4099 + 120);
    usage["total_actual_cost"] = std::round((static_cast<double>(id % 11) * 9.31 + 4.2) * 100.0) / 100.0;
    return usage;
}

// A key refers to a group by id; the platform decides which models the gateway lists and under
// which heading the dashboard counts the key.
struct Group {
    std::uint64_t id;
    const char* name;
    const char* platform;
    double rate;
    const char* description;
};

constexpr Group groups[] = {
    {1, "Claude 默认", "anthropic", 1.0, "Claude 全系列模型"},
    {2, "OpenAI 标准", "openai", 1.2, "GPT 与 Codex 模型"},
    {3, "Grok 体验", "xai", 0.8, "Grok 模型"},
    {4, "Gemini 预览", "gemini", 1.5, "暂无可用模型"},
};

// Returns an empty list for a platform it has no entry for. The gemini group relies on this: a key
// of that group is accepted by the gateway but gets an empty model list.
std::vector<std::string> models_of(std::string_view platform) {
    if (platform == "anthropic") {
        return {"claude-sonnet-4-5", "claude-opus-4-1", "claude-haiku-4-5"};
    }
    if (platform == "openai") {
        return {"gpt-5", "gpt-5-codex", "gpt-5-mini"};
    }
    if (platform == "xai") {
        return {"grok-code-fast-1", "grok-4"};
    }
    return {};
}

const Group* group_by_id(const Json& id) {
    // Null, strings and fractions are no group id and yield nullptr, as does an integer that is
    // not in the table. Callers that accept a key without a group must test for null before they
    // treat nullptr as an error.
    if (!id.is_number_unsigned() && !id.is_number_integer()) {
        return nullptr;
    }
    for (const auto& group : groups) {
        if (id.get<std::int64_t>() == static_cast<std::int64_t>(group.id)) {
            return &group;
        }
    }
    return nullptr;
}

// A switch: requests whose path equals this one, and whose method equals it or meets "*", get the
// canned response. With `remaining` unset it stays until the overrides are cleared; with 2 it
// answers two requests and is then removed.
struct Override {
    std::string method;
    std::string path;
    CannedResponse response;
    std::optional<std::size_t> remaining;
};

// What a code was issued for. exchange_code holds the client, the redirect address and the hashed
// verifier against these before it gives out tokens.
struct AuthorizationCode {
    std::string challenge;
    std::string client_id;
    std::string redirect_uri;
};

} // namespace

// Tells an absent header from one sent empty, which header() reports alike. Recorded names are
// stored in lower case, so the name asked for is lowered first.
bool RecordedRequest::has_header(std::string_view name) const {
    return headers.find(lower(name)) != headers.end();
}

// Gives an empty string when the header was not sent.
std::string RecordedRequest::header(std::string_view name) const {
    const auto found = headers.find(lower(name));
    return found == headers.end() ? std::string() : found->second;
}

CannedResponse CannedResponse::json(int status, const Json& body) {
    return CannedResponse{Kind::body, status, body.dump(), "application/json", std::nullopt};
}
CannedResponse CannedResponse::html(int status) {
    return CannedResponse{Kind::body, status,
                          "<!DOCTYPE html><html><head><title>Error</title></head><body><h1>" + std::to_string(status) +
                              "</h1></body></html>",
                          "text/html; charset=utf-8", std::nullopt};
}
// answer_from_switch sets no content for an empty body, so the content type given here is not
// sent.
CannedResponse CannedResponse::empty(int status) {
    return CannedResponse{Kind::body, status, "", "application/json", std::nullopt};
}
// The content type promises JSON while the text breaks off inside an object, which makes a
// client's parser fail rather than its check of the type.
CannedResponse CannedResponse::not_json(int status) {
    return CannedResponse{Kind::body, status, "{\"data\": oops", "application/json", std::nullopt};
}
// The location is sent as given in the Location header, without a body.
CannedResponse CannedResponse::redirect(int status, std::string location) {
    return CannedResponse{Kind::body, status, "", "text/plain", std::move(location)};
}
// The status stays 0 because none is sent while the request hangs; once released it is answered
// with 503.
CannedResponse CannedResponse::hang() {
    return CannedResponse{Kind::hang, 0, "", "", std::nullopt};
}
// The status and headers arrive at once along with the first byte of the body, and then nothing
// more. This reaches a client's timeout for reading a body, where hang() reaches the one for
// waiting on an answer.
CannedResponse CannedResponse::hang_in_body(int status) {
    return CannedResponse{Kind::hang_in_body, status, "", "application/json", std::nullopt};
}
// Sends the status and then blocks of spaces, to exercise a client's limit on the size of an
// answer.
CannedResponse CannedResponse::endless(int status) {
    return CannedResponse{Kind::endless, status, "", "application/json", std::nullopt};
}

// The whole state of the simulator. It lives on the heap and keeps its address when the owning
// pointer moves, which the route handlers and the server thread depend on, since they hold raw
// pointers to it.
struct RelaySim::Impl {
    Options options;
    httplib::Server server;
    std::thread thread;
    // An int because httplib reports a failed bind as a negative number. It is set before the
    // server thread starts and not changed afterwards, so it is read without the lock.
    int port = 0;

    // Guards the members that change while the server runs. It is not recursive: code that already
    // holds it, such as a guarded handler, must not call an outer_ method, or the thread would
    // lock itself out.
    mutable std::mutex mutex;
    // Wakes hanging requests, either because overrides were cleared or because the simulator is
    // being destroyed.
    std::condition_variable released;
    bool stopping = false;
    // Counts the calls that cleared the overrides. A hanging request remembers the number it
    // started with and goes on once it differs, so one clearing frees the requests hanging then,
    // while a later one hangs anew.
    std::uint64_t hang_generation = 0;

    // Drawing from it changes its state, so it is used under the mutex like the containers beside
    // it.
    std::mt19937_64 random{std::random_device{}()};
    std::vector<RecordedRequest> recorded;
    // Newest first; the search takes the first match.
    std::deque<Override> overrides;
    // Answer delays by request path ("*" for every path).
    std::map<std::string, std::chrono::milliseconds, std::less<>> delays;

    // The simulator routes requests itself (one catch-all handler per method) so that every request
    // is recorded with its body and switches apply to any path, known or not.
    struct Route {
        std::string method;
        std::regex pattern;
        httplib::Server::Handler handler;
    };
    // Filled by install_routes before the server listens and left alone from then on, which is why
    // dispatch can walk it without the mutex.
    std::vector<Route> routes;

    std::map<std::string, bool> access_tokens; // token -> still valid
    // Keys made through the control route with a model list of their own (a group whose models
    // change, as the relay's do): the gateway lists these instead of the group's.
    std::map<std::string, std::vector<std::string>> key_models; // secret -> models
    // Token to still valid. A used or revoked token stays with the value false, and the refresh
    // route treats that like an unknown one.
    std::map<std::string, bool> refresh_tokens;
    std::map<std::string, std::uint64_t> token_accounts; // access or refresh token -> account id
    // The account of the account request being answered (set under the mutex by `guarded`).
    std::uint64_t current_account = demo_account.id;
    // Codes that were issued and not yet exchanged.
    std::map<std::string, AuthorizationCode> codes;
    Json keys = Json::array(); // newest last; listed newest first
    // Counts up and is not wound back on deletion, so the id of a deleted key does not come back
    // on a new one.
    std::uint64_t next_key_id = 1;

    // ---- helpers (mutex held) ----

    std::string random_text(std::size_t bytes) {
        std::vector<unsigned char> data(bytes);
        for (auto& b : data) {
            // Takes the low byte of a 64-bit draw. The count passed in is in bytes, not
            // characters: 24 bytes give 32 characters and 32 bytes give 43.
            b = static_cast<unsigned char>(random() & 0xff);
        }
        return base64url(data.data(), data.size());
    }

    std::string random_hex(std::size_t digits) {
        static constexpr char hex[] = "0123456789abcdef";
        std::string out;
        for (std::size_t i = 0; i < digits; ++i) {
            out += hex[random() & 15];
        }
        return out;
    }

    Json profile() const {
        // Depends on current_account having been set for this very request, by authorised or, in
        // the unguarded code exchange, by hand.
        const Account& account = account_by_id(current_account);
        Json user = Json::object();
        user["id"] = account.id;
        user["email"] = account.email;
        user["username"] = account.username;
        user["role"] = "user";
        user["balance"] = account.balance;
        user["concurrency"] = 5;
        user["status"] = "active";
        user["created_at"] = "2025-01-02T08:00:00+08:00";
        return user;
    }

    // Appends a key with a fresh id and secret and returns a reference into the array, so that
    // callers can adjust it, as seed does with the quota. The reference holds until the array next
    // grows or shrinks; use it before another key is added and before the mutex is let go. The
    // group id is stored unchecked, so routes that must refuse an unknown group check it first.
    Json& add_key(std::string name, Json group_id, std::string status, std::uint64_t account = demo_account.id) {
        Json key = Json::object();
        key["id"] = next_key_id++;
        key["user_id"] = account;
        key["key"] = "sk-" + random_hex(48);
        key["name"] = std::move(name);
        key["group_id"] = std::move(group_id);
        key["status"] = std::move(status);
        key["quota"] = 0;
        key["quota_used"] = 0;
        key["expires_at"] = nullptr;
        key["created_at"] = now_text();
        key["updated_at"] = now_text();
        keys.push_back(std::move(key));
        return keys.back();
    }

    bool owned(const Json& key, std::uint64_t account) const { return key["user_id"].get<std::uint64_t>() == account; }

    // A key of the account being served.
    Json* find_key(std::uint64_t id) {
        // Searches by id and owner together, so a key of the other account looks the same as one
        // that does not exist. The pointer leads into the array and is good only until keys are
        // added or removed.
        for (auto& key : keys) {
            if (key["id"].get<std::uint64_t>() == id && owned(key, current_account)) {
                return &key;
            }
        }
        return nullptr;
    }

    // Runs before the server starts, so it needs no lock. The order fixes the ids, and through
    // them the usage figures: the demo account has keys 1 and 2 and the large account 3 and 4,
    // while with the demo option they have 1 to 5 and 6 to 7.
    void seed() {
        add_key("Claude Code", 1, "active");
        add_key("Codex", 2, "active");
        if (options.demo) {
            add_key("Grok 测试", 3, "active");
            add_key("旧笔记本", 1, "inactive");
            add_key("Gemini 预览", 4, "active");
        }
        // These belong to the large account and are made with or without the demo option.
        for (const char* name : {"生产环境 · 全量", "批处理"}) {
            add_key(name, 2, "active", large_account.id)["quota"] = largest_amount;
        }
    }

    // The access token of the request when it is one we issued and did not expire.
    bool authorised(const httplib::Request& req) {
        // Takes the text after "Bearer ", which is seven characters and matched with its case. A
        // token passes if it is in the table and still marked true; time plays no part, since
        // tokens lapse only when a control marks them false.
        const std::string value = req.get_header_value("Authorization");
        if (value.rfind("Bearer ", 0) != 0) {
            return false;
        }
        const auto found = access_tokens.find(value.substr(7));
        if (found == access_tokens.end() || !found->second) {
            return false;
        }
        // Also points current_account at the token's owner, on which profile, find_key and the key
        // routes rely. Calling this is therefore more than a check, and it needs the mutex held
        // until the handler is done.
        current_account = token_accounts[found->first];
        return true;
    }

    // ---- routes ----

    void add_route(const char* method, const char* pattern, httplib::Server::Handler handler) {
        routes.push_back(Route{method, std::regex(pattern), std::move(handler)});
    }

    // The path of a request other than a match by httplib itself: delay, then recording and
    // switches, then the route table. Because the delay comes first, a delayed request shows up
    // among the recorded ones only after its wait, and a delay for "*" slows the control routes as
    // well.
    void dispatch(const httplib::Request& req, httplib::Response& res) {
        std::chrono::milliseconds delay{0};
        {
            std::lock_guard lock(mutex);
            // An entry for the exact path goes before "*". With 50 ms for "*" and 200 ms for one
            // path, that path waits 200 ms, not 250.
            if (const auto found = delays.find(req.path); found != delays.end()) {
                delay = found->second;
            } else if (const auto every = delays.find("*"); every != delays.end()) {
                delay = every->second;
            }
        }
        // Slept without the lock, so that delayed requests are answered side by side.
        std::this_thread::sleep_for(delay);
        if (answer_from_switch(req, res)) {
            return;
        }
        for (const auto& route : routes) {
            std::smatch matches;
            // regex_match has to cover the whole path, so the pattern for /api/v1/keys does not
            // catch /api/v1/keys/12. The query string is not part of req.path and plays no role
            // here.
            if (route.method == req.method && std::regex_match(req.path, matches, route.pattern)) {
                // The handlers read path parameters from the request, as with httplib's own routing.
                const_cast<httplib::Request&>(req).matches = matches;
                route.handler(req, res);
                return;
            }
        }
        // Reached for an unknown path and also for a known path with a method it has no route for.
        // The request was recorded before this, so a test can still see it.
        send_json(res, 404, failure(404, "接口不存在"));
    }

    void install_routes() {
        // Wraps a handler so that it runs with the mutex held and a valid access token, with
        // current_account set. The lock covers the whole handler: two requests of different
        // accounts would otherwise overwrite each other's current_account between check and
        // answer. Handlers passed in here must not lock the mutex again.
        auto guarded = [this](auto handler) {
            return [this, handler](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(mutex);
                if (!authorised(req)) {
                    send_json(res, 401, failure(401, "访问令牌无效或已过期"));
                    return;
                }
                handler(req, res);
            };
        };

        add_route("GET", "/api/v1/auth/me",
                  guarded([this](const auto&, auto& res) { send_json(res, 200, envelope(profile())); }));
        add_route("GET", "/api/v1/user/profile",
                  guarded([this](const auto&, auto& res) { send_json(res, 200, envelope(profile())); }));

        // Not guarded, as the access token has usually lapsed when a client comes here; the
        // refresh token in the body is the proof. It therefore takes the lock itself.
        add_route("POST", "/api/v1/auth/refresh", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            const Json body = Json::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string()) {
                send_json(res, 400, failure(400, "缺少 refresh_token"));
                return;
            }
            const auto found = refresh_tokens.find(body["refresh_token"].get<std::string>());
            if (found == refresh_tokens.end() || !found->second) {
                send_json(res, 401, failure(401, "刷新令牌无效或已过期"));
                return;
            }
            // Marked used before the new pair is made, so a second refresh with the same token
            // gets 401. The new pair belongs to the same account, and access tokens given out
            // earlier keep working.
            found->second = false; // refresh tokens rotate
            const Tokens tokens = new_tokens(account_by_id(token_accounts[found->first]));
            Json data = Json::object();
            data["access_token"] = tokens.access_token;
            data["refresh_token"] = tokens.refresh_token;
            data["token_type"] = "Bearer";
            // Reported to the client but not enforced here; expiry is brought about by a control
            // call.
            data["expires_in"] = 3600;
            send_json(res, 200, envelope(std::move(data)));
        });

        add_route("POST", "/api/v1/auth/desktop/token", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            exchange_code(req, res);
        });

        add_route("GET", R"(/api/v1/keys)",
                  guarded([this](const httplib::Request& req, httplib::Response& res) { list_keys(req, res); }));
        add_route("POST", R"(/api/v1/keys)",
                  guarded([this](const httplib::Request& req, httplib::Response& res) { create_key(req, res); }));
        // The digits in parentheses become matches[1], from which update_key reads the id.
        add_route("PUT", R"(/api/v1/keys/(\d+))",
                  guarded([this](const httplib::Request& req, httplib::Response& res) { update_key(req, res); }));
        add_route("DELETE", R"(/api/v1/keys/(\d+))",
                  guarded([this](const httplib::Request& req, httplib::Response& res) {
                      const auto id = std::stoull(req.matches[1].str());
                      // remove_if does not say whether it found something, so the sizes before and
                      // after are compared; equal sizes mean no such key for this account, and the
                      // answer is 404.
                      const auto before = keys.size();
                      keys.erase(std::remove_if(keys.begin(), keys.end(),
                                                [&](const Json& key) {
                                                    return key["id"].get<std::uint64_t>() == id &&
                                                           owned(key, current_account);
                                                }),
                                 keys.end());
                      if (keys.size() == before) {
                          send_json(res, 404, failure(404, "API Key 不存在"));
                          return;
                      }
                      send_json(res, 200, envelope(Json{{"message", "API Key 已删除"}}));
                  }));

        add_route("POST", "/api/v1/usage/dashboard/api-keys-usage",
                  guarded([this](const httplib::Request& req, httplib::Response& res) {
                      const Json body = Json::parse(req.body, nullptr, false);
                      if (!body.is_object() || !body.contains("api_key_ids") || !body["api_key_ids"].is_array()) {
                          send_json(res, 400, failure(400, "api_key_ids 必须是数组"));
                          return;
                      }
                      Json stats = Json::object();
                      for (const auto& id : body["api_key_ids"]) {
                          // One wrong element refuses the whole request. JSON integers without a
                          // sign parse as unsigned, so 3 passes while -1, 1.5 and "3" do not.
                          if (!id.is_number_unsigned()) {
                              send_json(res, 400, failure(400, "api_key_ids 只能包含正整数"));
                              return;
                          }
                          // Ids that are unknown or belong to the other account are left out of
                          // the stats rather than refused, so the answer may have fewer entries
                          // than were asked for. The entries are keyed by the id as text, for
                          // example "2".
                          if (find_key(id.get<std::uint64_t>()) != nullptr) {
                              stats[std::to_string(id.get<std::uint64_t>())] =
                                  usage_of(id.get<std::uint64_t>(), account_by_id(current_account));
                          }
                      }
                      send_json(res, 200, envelope(Json{{"stats", std::move(stats)}}));
                  }));

        add_route("GET", "/api/v1/usage/dashboard/stats",
                  guarded([this](const auto&, auto& res) { send_json(res, 200, envelope(dashboard_stats())); }));

        add_route("GET", "/api/v1/groups/available", guarded([](const auto&, auto& res) {
                      Json list = Json::array();
                      for (const auto& group : groups) {
                          Json item = Json::object();
                          item["id"] = group.id;
                          item["name"] = group.name;
                          item["platform"] = group.platform;
                          item["description"] = group.description;
                          item["rate_multiplier"] = group.rate;
                          item["status"] = "active";
                          list.push_back(std::move(item));
                      }
                      send_json(res, 200, envelope(std::move(list)));
                  }));

        add_route("GET", "/api/v1/groups/rates", guarded([](const auto&, auto& res) {
                      Json list = Json::array();
                      for (const auto& group : groups) {
                          list.push_back(Json{{"group_id", group.id}, {"rate_multiplier", group.rate}});
                      }
                      send_json(res, 200, envelope(std::move(list)));
                  }));

        // The same fixed plan for both accounts; it is not derived from the keys or their usage.
        add_route("GET", "/api/v1/subscriptions/summary", guarded([](const auto&, auto& res) {
                      Json plan = Json::object();
                      plan["id"] = 7;
                      plan["group_id"] = 1;
                      plan["group_name"] = "Claude 默认";
                      plan["status"] = "active";
                      plan["daily_limit_usd"] = 20;
                      plan["daily_usage_usd"] = 3.42;
                      plan["expires_at"] = "2025-12-31T23:59:59+08:00";
                      Json summary = Json::object();
                      summary["active_count"] = 1;
                      summary["total_daily_limit_usd"] = 20;
                      summary["subscriptions"] = Json::array({std::move(plan)});
                      send_json(res, 200, envelope(std::move(summary)));
                  }));

        // Goes by API key and not by access token, so it is not guarded, and current_account plays
        // no part in it.
        add_route("GET", "/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            gateway_models(req, res);
        });

        add_route("GET", "/oauth/authorize", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            authorize_page(req, res);
        });

        install_control_routes();
    }

    // Makes an access and a refresh token and enters both as valid with their account. Both need
    // their entry in token_accounts, since authorised and the refresh route look the owner up
    // there. Pairs issued earlier are not touched, so several sessions can exist side by side.
    Tokens new_tokens(const Account& account = demo_account) {
        Tokens tokens{"sim-at-" + random_text(24), "sim-rt-" + random_text(24)};
        access_tokens[tokens.access_token] = true;
        refresh_tokens[tokens.refresh_token] = true;
        token_accounts[tokens.access_token] = account.id;
        token_accounts[tokens.refresh_token] = account.id;
        return tokens;
    }

    // Trades an authorization code and its PKCE verifier for tokens. The constants are checked
    // before the code is looked up, so a request with the wrong client or address leaves the code
    // usable, whereas a wrong verifier uses it up. Errors come in the form {"error": {"code",
    // "message"}}, unlike the failure form of the other account routes.
    void exchange_code(const httplib::Request& req, httplib::Response& res) {
        const Json body = Json::parse(req.body, nullptr, false);
        auto bad = [&](const std::string& text) {
            Json error = Json::object();
            error["error"] = Json{{"code", "invalid_grant"}, {"message", text}};
            send_json(res, 400, error);
        };
        // A member that is missing or no string reads as empty, as does each one when the body is
        // not JSON. Such requests then fail in the comparisons below without a case of their own.
        auto text_member = [&](const char* name) -> std::string {
            return body.is_object() && body.contains(name) && body[name].is_string() ? body[name].get<std::string>()
                                                                                     : std::string();
        };
        if (text_member("grant_type") != "authorization_code") {
            return bad("grant_type 必须是 authorization_code");
        }
        if (text_member("client_id") != desktop_client_id) {
            return bad("client_id 无效");
        }
        if (text_member("redirect_uri") != desktop_redirect_uri) {
            return bad("redirect_uri 不匹配");
        }
        const auto found = codes.find(text_member("code"));
        if (found == codes.end()) {
            return bad("授权码无效或已使用");
        }
        // Copied out because the erase on the next line ends the life of the entry that `found`
        // points to.
        const AuthorizationCode code = found->second;
        codes.erase(found); // single use, even when the verifier is wrong
        // The request has already matched the constants, so this fails for a code that was issued
        // through a control with another client or redirect address.
        if (code.client_id != text_member("client_id") || code.redirect_uri != text_member("redirect_uri")) {
            return bad("授权码与客户端不匹配");
        }
        if (s256_challenge(text_member("code_verifier")) != code.challenge) {
            return bad("code_verifier 校验失败");
        }
        // The authorize page signs in the demo account.
        const Tokens tokens = new_tokens();
        // This route is not guarded, so current_account still holds whoever was served last;
        // profile() below would describe that account without this line.
        current_account = demo_account.id;
        Json data = Json::object();
        data["access_token"] = tokens.access_token;
        data["refresh_token"] = tokens.refresh_token;
        data["token_type"] = "Bearer";
        data["expires_in"] = 3600;
        data["user"] = profile();
        send_json(res, 200, envelope(std::move(data)));
    }

    // Checks the request as an authorization server would and answers with a page holding two
    // links, one to approve and one to deny. Refusals are shown as a page with status 400 and not
    // sent to the redirect address. The code is stored when the page is made, not when the link is
    // followed, so each valid load leaves another code waiting.
    void authorize_page(const httplib::Request& req, httplib::Response& res) {
        auto refuse = [&](const std::string& text) {
            res.status = 400;
            res.set_content(
                "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>授权失败</title></head><body><p>" +
                    html_escape(text) + "</p></body></html>",
                "text/html; charset=utf-8");
        };
        const std::string client_id = req.get_param_value("client_id");
        const std::string redirect_uri = req.get_param_value("redirect_uri");
        const std::string state = req.get_param_value("state");
        const std::string challenge = req.get_param_value("code_challenge");
        if (client_id != desktop_client_id) {
            return refuse("未知的客户端");
        }
        if (redirect_uri != desktop_redirect_uri) {
            return refuse("回调地址不匹配");
        }
        if (req.get_param_value("response_type") != "code") {
            return refuse("response_type 必须是 code");
        }
        // 43 is the length of a SHA-256 digest in unpadded base64url. A padded challenge would
        // have 44 characters and is refused here.
        if (req.get_param_value("code_challenge_method") != "S256" || challenge.size() != 43) {
            return refuse("需要 S256 的 PKCE 挑战值");
        }
        if (state.empty()) {
            return refuse("缺少 state");
        }
        const std::string code = random_text(32);
        codes[code] = AuthorizationCode{challenge, client_id, redirect_uri};
        // Two layers of escaping: the state is percent-encoded for the query here, and the
        // finished address is HTML-escaped where it goes into the href, turning "&state=" into
        // "&amp;state=". A browser undoes the second, and the client decodes the first. The code
        // needs neither, as base64url has no reserved characters.
        const std::string approve = redirect_uri + "?code=" + code + "&state=" + percent_encode(state);
        const std::string deny = redirect_uri + "?error=access_denied&state=" + percent_encode(state);
        res.set_content(
            "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>授权 KELVOR 工具箱</title>"
            "</head><body><h1>授权 KELVOR 工具箱</h1><p>KELVOR 工具箱请求访问账户 demo@kelvor.test（" +
                html_escape(req.get_param_value("scope")) + "）。</p><p><a id=\"approve\" href=\"" +
                html_escape(approve) + "\">授权</a> <a id=\"deny\" href=\"" + html_escape(deny) +
                "\">拒绝</a></p></body></html>",
            "text/html; charset=utf-8");
    }

    void gateway_models(const httplib::Request& req, httplib::Response& res) {
        auto refuse = [&](int status, const std::string& text) {
            Json error = Json::object();
            error["error"] = Json{{"message", text}, {"type", "authentication_error"}};
            send_json(res, status, error);
        };
        // Checked before the key, so a request lacking this header gets 403 even when its key is
        // good, and 401 is left to mean a problem with the key.
        if (req.get_header_value("x-openai-actor-authorization") != actor_header_value) {
            return refuse(403, "missing relay actor header");
        }
        const std::string value = req.get_header_value("Authorization");
        if (value.rfind("Bearer ", 0) != 0) {
            return refuse(401, "missing API key");
        }
        const std::string secret = value.substr(7);
        const Json* match = nullptr;
        for (const auto& key : keys) {
            // An inactive key is refused with the same 401 as an unknown one. Setting its status
            // back to active makes it work again.
            if (key["key"] == secret && key["status"] == "active") {
                match = &key;
            }
        }
        if (match == nullptr) {
            return refuse(401, "invalid API key");
        }
        std::vector<std::string> ids;
        // Three sources in order: the key's own list if the control route gave it one, then the
        // models of its group, and for a key without a group the models of the whole table one
        // after another. An own list that is empty still counts and gives an empty answer.
        if (const auto own = key_models.find(secret); own != key_models.end()) {
            ids = own->second;
        } else if (const Group* group = group_by_id((*match)["group_id"])) {
            ids = models_of(group->platform);
        } else {
            for (const auto& group : groups) {
                const auto more = models_of(group.platform);
                ids.insert(ids.end(), more.begin(), more.end());
            }
        }
        Json data = Json::array();
        for (const auto& id : ids) {
            data.push_back(Json{{"id", id}, {"object", "model"}, {"created", 1735689600}, {"owned_by", "kelvor"}});
        }
        send_json(res, 200, Json{{"object", "list"}, {"data", std::move(data)}});
    }

    void list_keys(const httplib::Request& req, httplib::Response& res) {
        // Separates three cases: an absent parameter gives the fallback, a number its value, and
        // other text nullopt, which becomes a 400. At most nine digits are taken, so std::stoull
        // cannot overflow and the product of page and size below stays far within 64 bits.
        auto number = [&](const char* name, std::uint64_t fallback) -> std::optional<std::uint64_t> {
            if (!req.has_param(name)) {
                return fallback;
            }
            const std::string text = req.get_param_value(name);
            if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit)) {
                return std::nullopt;
            }
            return std::stoull(text);
        };
        const auto page = number("page", 1);
        const auto size = number("page_size", 20);
        if (!page || !size || *page == 0 || *size == 0 || *size > 100) {
            send_json(res, 400, failure(400, "分页参数无效"));
            return;
        }
        // A filtered copy of this account's keys, so that total and pages count these and not the
        // other account's.
        const Json own = keys_of(current_account);
        Json items = Json::array();
        const std::size_t total = own.size();
        const std::size_t first = (*page - 1) * *size;
        for (std::size_t i = first; i < total && i < first + *size; ++i) {
            // Reads the oldest-first array from its end to list the newest first. With 7 keys,
            // page 2 and size 3, i runs from 3 to 5 and picks own[3], own[2] and own[1]. A page
            // past the end leaves the loop at once and answers with an empty list and the true
            // total.
            items.push_back(own[total - 1 - i]);
        }
        Json data = Json::object();
        data["items"] = std::move(items);
        data["total"] = total;
        data["page"] = *page;
        data["page_size"] = *size;
        // Division rounded up: 7 keys at 3 a page give (7 + 2) / 3 = 3 pages, 6 keys give 8 / 3 =
        // 2, and no keys give 0.
        data["pages"] = (total + *size - 1) / *size;
        send_json(res, 200, envelope(std::move(data)));
    }

    void create_key(const httplib::Request& req, httplib::Response& res) {
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
            body["name"].get<std::string>().empty()) {
            send_json(res, 400, failure(400, "名称不能为空"));
            return;
        }
        // A missing group_id and an explicit null mean the same, a key without a group. Another
        // value must name a group in the table.
        Json group_id = body.contains("group_id") ? body["group_id"] : Json(nullptr);
        if (!group_id.is_null() && group_by_id(group_id) == nullptr) {
            send_json(res, 400, failure(400, "分组不存在"));
            return;
        }
        Json& key = add_key(body["name"].get<std::string>(), std::move(group_id), "active", current_account);
        // A quota that is no number is passed over without an error, and the key keeps the 0 from
        // add_key.
        if (const auto quota = body.find("quota"); quota != body.end() && quota->is_number()) {
            key["quota"] = *quota;
        }
        send_json(res, 200, envelope(key));
    }

    void update_key(const httplib::Request& req, httplib::Response& res) {
        // Looked up before the body is parsed, so an unknown id answers 404 whatever was sent.
        Json* key = find_key(std::stoull(req.matches[1].str()));
        if (key == nullptr) {
            send_json(res, 404, failure(404, "API Key 不存在"));
            return;
        }
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object()) {
            send_json(res, 400, failure(400, "请求体必须是对象"));
            return;
        }
        // The checks below come before the first change, so a refused request leaves the key as it
        // was, even when some of its fields were valid.
        if (body.contains("name")) {
            if (!body["name"].is_string() || body["name"].get<std::string>().empty()) {
                send_json(res, 400, failure(400, "名称不能为空"));
                return;
            }
        }
        if (body.contains("status") && body["status"] != "active" && body["status"] != "inactive") {
            send_json(res, 400, failure(400, "状态只能是 active 或 inactive"));
            return;
        }
        if (body.contains("group_id") && !body["group_id"].is_null() && group_by_id(body["group_id"]) == nullptr) {
            send_json(res, 400, failure(400, "分组不存在"));
            return;
        }
        // Only these fields can be changed; others in the body, such as id, key or user_id, are
        // ignored. Fields that are absent keep their value, while a null for group_id or
        // expires_at is written and so clears it.
        for (const char* field : {"name", "status", "group_id", "quota", "expires_at"}) {
            if (body.contains(field)) {
                (*key)[field] = body[field];
            }
        }
        (*key)["updated_at"] = now_text();
        send_json(res, 200, envelope(*key));
    }

    // The account's keys, oldest first.
    Json keys_of(std::uint64_t account) const {
        Json own = Json::array();
        for (const auto& key : keys) {
            if (owned(key, account)) {
                own.push_back(key);
            }
        }
        return own;
    }

    // Adds up today's usage over the account's keys, inactive ones included, and groups it by
    // platform. With the two standard demo keys, ids 1 and 2, it gives 20 + 37 = 57 requests:
    // anthropic with 20 at 0.85 and openai with 37 at 1.58. The figures come from usage_of, so
    // they agree with the per-key route.
    Json dashboard_stats() const {
        const Account& account = account_by_id(current_account);
        const Json own = keys_of(account.id);
        std::int64_t active = 0;
        std::int64_t requests = 0;
        std::map<std::string, std::pair<std::int64_t, double>> by_platform;
        for (const auto& key : own) {
            if (key["status"] == "active") {
                ++active;
            }
            const Json usage = usage_of(key["id"].get<std::uint64_t>(), account);
            requests += usage["today_requests"].get<std::int64_t>();
            const Group* group = group_by_id(key["group_id"]);
            // A key without a group is counted under anthropic. The map keeps the platforms in
            // alphabetical order, so the list comes out the same each time.
            auto& entry = by_platform[group != nullptr ? group->platform : "anthropic"];
            entry.first += usage["today_requests"].get<std::int64_t>();
            entry.second += usage["today_actual_cost"].get<double>();
        }
        Json platforms = Json::array();
        for (const auto& [platform, figures] : by_platform) {
            Json item = Json::object();
            item["platform"] = platform;
            item["today_requests"] = figures.first;
            // Adding doubles can leave a tail such as 2.4300000000000002, so the sum is rounded to
            // cents again.
            item["today_actual_cost"] = std::round(figures.second * 100.0) / 100.0;
            platforms.push_back(std::move(item));
        }
        if (account.large_figures) {
            // One platform carries the whole day, so the derived total is exactly the largest amount.
            platforms = Json::array({Json{
                {"platform", "openai"}, {"today_requests", largest_count}, {"today_actual_cost", largest_amount}}});
            requests = largest_count;
        }
        Json stats = Json::object();
        stats["total_api_keys"] = own.size();
        stats["active_api_keys"] = active;
        stats["today_requests"] = requests;
        // A fixed number for the demo account; it does not add up from the keys' own totals.
        stats["total_requests"] = account.large_figures ? largest_count : 18234;
        stats["by_platform"] = std::move(platforms);
        return stats;
    }

    // ---- control surface ----

    void install_control_routes() {
        // Wraps a control handler: it parses the body, treating an empty one as {} so that calls
        // without arguments and GET requests work, and turns exceptions into a 400 with their
        // message. Handlers can thus use at() and get() for required members without checks of
        // their own. Unlike `guarded` it takes no lock; a handler locks for itself or goes through
        // an outer_ method, not both.
        auto control = [this](auto handler) {
            return [this, handler](const httplib::Request& req, httplib::Response& res) {
                const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
                if (body.is_discarded()) {
                    send_json(res, 400, Json{{"error", "body is not JSON"}});
                    return;
                }
                try {
                    handler(body, req, res);
                } catch (const std::exception& e) {
                    send_json(res, 400, Json{{"error", e.what()}});
                }
            };
        };
        add_route("POST", "/__sim/tokens", control([this](const Json& body, const auto&, auto& res) {
                      const Tokens tokens = outer_issue_tokens(account_named(body));
                      send_json(res, 200,
                                Json{{"access_token", tokens.access_token}, {"refresh_token", tokens.refresh_token}});
                  }));
        add_route("POST", "/__sim/expire-access-token", control([this](const Json& body, const auto&, auto& res) {
                      std::lock_guard lock(mutex);
                      // Marks the token invalid; a token that was never issued is entered as
                      // invalid too and brings no error.
                      access_tokens[body.at("access_token").get<std::string>()] = false;
                      send_json(res, 200, Json::object());
                  }));
        add_route("POST", "/__sim/revoke-refresh-token", control([this](const Json& body, const auto&, auto& res) {
                      std::lock_guard lock(mutex);
                      refresh_tokens[body.at("refresh_token").get<std::string>()] = false;
                      send_json(res, 200, Json::object());
                  }));
        add_route("POST", "/__sim/api-keys", control([this](const Json& body, const auto&, auto& res) {
                      std::lock_guard lock(mutex);
                      const std::string name = body.value("name", std::string("sim key"));
                      const Json& key =
                          add_key(name, body.value("group_id", Json(1)), "active", account_named(body).id);
                      if (body.contains("models")) {
                          // Stored by the secret, since that is what gateway_models has at hand.
                          key_models[key["key"].get<std::string>()] = body["models"].get<std::vector<std::string>>();
                      }
                      send_json(res, 200, Json{{"id", key["id"]}, {"key", key["key"]}});
                  }));
        add_route("POST", "/__sim/authorization-code", control([this](const Json& body, const auto&, auto& res) {
                      std::lock_guard lock(mutex);
                      const std::string code = random_text(32);
                      codes[code] = AuthorizationCode{body.at("code_challenge").get<std::string>(),
                                                      body.value("client_id", std::string(desktop_client_id)),
                                                      body.value("redirect_uri", std::string(desktop_redirect_uri))};
                      send_json(res, 200, Json{{"code", code}});
                  }));
        add_route("POST", "/__sim/override", control([this](const Json& body, const auto&, auto& res) {
                      // The defaults differ by kind: 500 for plain answers, but 302 for a redirect
                      // and 200 for the two kinds that begin a body, where the status is asked for
                      // again with its own default.
                      const int status = body.value("status", 500);
                      const std::string kind = body.value("kind", std::string("json"));
                      CannedResponse response;
                      if (kind == "json") {
                          response = CannedResponse::json(status, body.value("body", Json::object()));
                      } else if (kind == "text") {
                          response =
                              CannedResponse{CannedResponse::Kind::body, status, body.value("body", std::string()),
                                             body.value("content_type", std::string("text/plain")), std::nullopt};
                      } else if (kind == "html") {
                          response = CannedResponse::html(status);
                      } else if (kind == "empty") {
                          response = CannedResponse::empty(status);
                      } else if (kind == "not_json") {
                          response = CannedResponse::not_json(status);
                      } else if (kind == "redirect") {
                          response = CannedResponse::redirect(body.value("status", 302),
                                                              body.value("location", std::string("/")));
                      } else if (kind == "hang") {
                          response = CannedResponse::hang();
                      } else if (kind == "hang_in_body") {
                          response = CannedResponse::hang_in_body(body.value("status", 200));
                      } else if (kind == "endless") {
                          response = CannedResponse::endless(body.value("status", 200));
                      } else {
                          throw std::invalid_argument("unknown kind " + kind);
                      }
                      std::optional<std::size_t> times;
                      if (body.contains("times")) {
                          times = body["times"].get<std::size_t>();
                      }
                      // No lock is held here because outer_override takes it. A missing "path"
                      // makes at() throw before a switch is added, and the answer is 400.
                      outer_override(body.value("method", std::string("*")), body.at("path").get<std::string>(),
                                     std::move(response), times);
                      send_json(res, 200, Json::object());
                  }));
        add_route("POST", "/__sim/clear-overrides", control([this](const Json&, const auto&, auto& res) {
                      outer_clear_overrides();
                      send_json(res, 200, Json::object());
                  }));
        add_route("GET", "/__sim/requests", control([this](const Json&, const httplib::Request& req, auto& res) {
                      std::lock_guard lock(mutex);
                      // An empty or absent path parameter selects the whole record. The comparison
                      // is with the path without its query; the query is found in "target".
                      const std::string path = req.get_param_value("path");
                      Json list = Json::array();
                      for (const auto& r : recorded) {
                          if (!path.empty() && r.path != path) {
                              continue;
                          }
                          Json item = Json::object();
                          item["method"] = r.method;
                          item["path"] = r.path;
                          item["target"] = r.target;
                          item["headers"] = r.headers;
                          item["body"] = r.body;
                          list.push_back(std::move(item));
                      }
                      send_json(res, 200, list);
                  }));
        add_route("POST", "/__sim/clear-requests", control([this](const Json&, const auto&, auto& res) {
                      std::lock_guard lock(mutex);
                      recorded.clear();
                      send_json(res, 200, Json::object());
                  }));
        add_route("GET", "/__sim/keys", control([this](const Json&, const httplib::Request& req, auto& res) {
                      std::lock_guard lock(mutex);
                      // A GET carries no body here, so the account comes from the query and is put
                      // into an object for account_named, which then applies the same default and
                      // the same error.
                      const Json query =
                          req.has_param("account") ? Json{{"account", req.get_param_value("account")}} : Json::object();
                      send_json(res, 200, keys_of(account_named(query).id));
                  }));
    }

    Tokens outer_issue_tokens(const Account& account = demo_account) {
        std::lock_guard lock(mutex);
        return new_tokens(account);
    }

    void outer_override(std::string method, std::string path, CannedResponse response,
                        std::optional<std::size_t> times) {
        std::lock_guard lock(mutex);
        // The newest switch for a route wins.
        overrides.push_front(Override{std::move(method), std::move(path), std::move(response), times});
    }

    // Drops the switches and also frees the requests that hang because of them; removing the
    // entries alone would leave those waiting, as they work from their own copy. The generation
    // has to change before the waiters are notified and under the mutex, or a woken request would
    // find it unchanged and sleep on.
    void outer_clear_overrides() {
        std::lock_guard lock(mutex);
        overrides.clear();
        ++hang_generation;
        released.notify_all();
    }

    // Records the request and answers it from a switch when one applies.
    bool answer_from_switch(const httplib::Request& req, httplib::Response& res) {
        // Control requests are kept out of the record, so they do not disturb a test's counts, and
        // out of the switches, so a switch cannot block the route that clears it.
        if (req.path.rfind("/__sim/", 0) == 0) {
            return false;
        }
        // A unique_lock and not a lock_guard, since the hang case below gives the mutex up while
        // it waits.
        std::unique_lock lock(mutex);
        RecordedRequest record;
        record.method = req.method;
        record.path = req.path;
        record.target = req.target;
        for (const auto& [name, value] : req.headers) {
            // httplib adds the peer's address and port as pseudo headers; they were never sent.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
                continue;
            }
            // Names are lowered for the lookup in RecordedRequest. When a header was sent more
            // than once, the last value stays.
            record.headers[lower(name)] = value;
        }
        record.body = req.body;
        // Recorded before the switches are searched, so requests that hang or get a canned error
        // are counted as well.
        recorded.push_back(std::move(record));

        auto found = std::find_if(overrides.begin(), overrides.end(), [&](const Override& o) {
            return o.path == req.path && (o.method == "*" || o.method == req.method);
        });
        if (found == overrides.end()) {
            return false;
        }
        // A copy, because the entry may be erased on the next lines, and while the request hangs
        // another thread may clear the whole list.
        const CannedResponse response = found->response;
        // Counts down and removes the switch on its last use: with 2, the first request leaves 1
        // and the second reaches 0. The next request then goes to an older switch for the path or
        // to the real route.
        if (found->remaining && --*found->remaining == 0) {
            overrides.erase(found);
        }
        switch (response.kind) {
        case CannedResponse::Kind::hang: {
            const auto generation = hang_generation;
            // wait_for releases the mutex while it sleeps, so other requests and the controls go
            // on meanwhile. The predicate guards against waking without cause and returns at once
            // if the simulator is already stopping.
            released.wait_for(lock, longest_hang, [&] { return stopping || hang_generation != generation; });
            res.status = 503;
            return true;
        }
        case CannedResponse::Kind::hang_in_body: {
            res.status = response.status;
            // httplib calls the provider repeatedly after this method has returned and its lock is
            // gone, hence the separate lock inside. At offset 0 it writes one byte, which gets the
            // headers and the start of the body out; the next call, at offset 1, waits. Returning
            // false then breaks the body off, so the client sees an aborted transfer and not a
            // finished one.
            res.set_chunked_content_provider(response.content_type, [this](std::size_t offset,
                                                                           httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write("{", 1);
                    return true;
                }
                std::unique_lock wait_lock(mutex);
                const auto generation = hang_generation;
                released.wait_for(wait_lock, longest_hang, [&] { return stopping || hang_generation != generation; });
                return false;
            });
            return true;
        }
        case CannedResponse::Kind::endless: {
            res.status = response.status;
            res.set_chunked_content_provider(response.content_type, [](std::size_t offset, httplib::DataSink& sink) {
                // A client without a limit would read on; 1 GiB ends the test's wait for it all the same.
                static const std::string block(64 * 1024, ' ');
                // The offset is the number of bytes sent so far. With blocks of 64 KiB the limit
                // is reached after 16384 of them, and done() ends the body properly.
                if (offset >= (std::size_t{1} << 30)) {
                    sink.done();
                    return true;
                }
                return sink.write(block.data(), block.size());
            });
            return true;
        }
        case CannedResponse::Kind::body:
            res.status = response.status;
            if (response.location) {
                res.set_header("Location", *response.location);
            }
            if (!response.body.empty()) {
                res.set_content(response.body, response.content_type);
            }
            return true;
        }
        return false;
    }
};

// Builds a running simulator or throws when the port cannot be had. Until the thread is started
// nothing else sees the state, so the setup works without the mutex; the bind happens in this
// thread so that its failure reaches the caller as an exception.
std::unique_ptr<RelaySim> RelaySim::start(Options options) {
    auto impl = std::make_unique<Impl>();
    // Set before seed, which reads the demo option.
    impl->options = options;
    impl->seed();
    Impl* raw = impl.get();
    // Hanging requests hold a worker each; leave plenty for the rest of the traffic.
    raw->server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    raw->install_routes();
    // The patterns match whatever path comes in, which leaves the routing to dispatch; httplib's
    // own 404 would pass by the record and the switches.
    const auto dispatch = [raw](const httplib::Request& req, httplib::Response& res) { raw->dispatch(req, res); };
    raw->server.Get(".*", dispatch);
    raw->server.Post(".*", dispatch);
    raw->server.Put(".*", dispatch);
    raw->server.Delete(".*", dispatch);
    raw->server.Patch(".*", dispatch);
    if (options.port == 0) {
        // The system picks a free port, and httplib returns its number, which origin() and port()
        // then report.
        raw->port = raw->server.bind_to_any_port("127.0.0.1");
        if (raw->port <= 0) {
            throw std::runtime_error("relay simulator: no free port on 127.0.0.1");
        }
    } else {
        if (!raw->server.bind_to_port("127.0.0.1", options.port)) {
            throw std::runtime_error("relay simulator: cannot listen on 127.0.0.1:" + std::to_string(options.port));
        }
        raw->port = options.port;
    }
    raw->thread = std::thread([raw] { raw->server.listen_after_bind(); });
    // Waits until the server thread is in its listening loop, so a caller can connect as soon as
    // start returns, and a destructor that follows at once finds a running server to stop.
    while (!raw->server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::unique_ptr<RelaySim>(new RelaySim(std::move(impl)));
}

RelaySim::RelaySim(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Shuts down in a fixed order: hanging requests are released first, then the server is stopped,
// then its thread joined. The server waits for its workers as it ends, so without the release a
// hanging request could hold the join for up to longest_hang. The lock is dropped before the join
// because the woken workers need it to leave their wait.
RelaySim::~RelaySim() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
        m_impl->released.notify_all();
    }
    m_impl->server.stop();
    if (m_impl->thread.joinable()) {
        m_impl->thread.join();
    }
}

std::string RelaySim::origin() const {
    return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

std::uint16_t RelaySim::port() const {
    return static_cast<std::uint16_t>(m_impl->port);
}

Tokens RelaySim::issue_tokens(std::string_view account) {
    // Wraps the name in an object to reuse the lookup of the control routes. An unknown name
    // throws std::invalid_argument before a token is made.
    return m_impl->outer_issue_tokens(account_named(Json{{"account", std::string(account)}}));
}

void RelaySim::set_answer_delay(std::string path, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_impl->mutex);
    // Zero or less removes the entry for this path instead of storing it; the path then falls
    // under the "*" delay if one is set.
    if (delay.count() <= 0) {
        m_impl->delays.erase(path);
    } else {
        m_impl->delays.insert_or_assign(std::move(path), delay);
    }
}

void RelaySim::expire_access_token(const std::string& access_token) {
    std::lock_guard lock(m_impl->mutex);
    // Later requests with this token get 401, while its refresh token keeps working, which is how
    // a test makes a client refresh.
    m_impl->access_tokens[access_token] = false;
}

void RelaySim::revoke_refresh_token(const std::string& refresh_token) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->refresh_tokens[refresh_token] = false;
}

std::string RelaySim::issue_api_key(const std::string& name) {
    std::lock_guard lock(m_impl->mutex);
    // Makes an active key of the demo account in group 1. The secret is copied out under the lock,
    // as the reference from add_key points into shared state.
    return m_impl->add_key(name, 1, "active")["key"].get<std::string>();
}

void RelaySim::override_route(std::string method, std::string path, CannedResponse response,
                              std::optional<std::size_t> times) {
    // Takes no lock here because outer_override does.
    m_impl->outer_override(std::move(method), std::move(path), std::move(response), times);
}

void RelaySim::clear_overrides() {
    m_impl->outer_clear_overrides();
}

std::vector<RecordedRequest> RelaySim::requests() const {
    std::lock_guard lock(m_impl->mutex);
    // Returns a copy made under the lock, so the caller can go through it while further requests
    // come in.
    return m_impl->recorded;
}

std::vector<RecordedRequest> RelaySim::requests_to(std::string_view path) const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : m_impl->recorded) {
        if (r.path == path) {
            out.push_back(r);
        }
    }
    return out;
}

std::size_t RelaySim::count(std::string_view path) const {
    // Calls requests_to, which locks; taking the mutex here as well would deadlock.
    return requests_to(path).size();
}

std::size_t RelaySim::total_requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded.size();
}

void RelaySim::clear_requests() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->recorded.clear();
}

Json RelaySim::keys_snapshot() const {
    std::lock_guard lock(m_impl->mutex);
    // A copy of the demo account's keys, oldest first, the reverse of the order the key list route
    // uses.
    return m_impl->keys_of(demo_account.id);
}

std::string RelaySim::issue_authorization_code(const std::string& code_challenge, const std::string& client_id,
                                               const std::string& redirect_uri) {
    // Skips the authorize page: the code is stored with the given challenge, and exchange_code
    // will accept it once for the matching verifier. A client or redirect address other than the
    // standard ones is stored as given and leads to a refusal at the exchange.
    std::lock_guard lock(m_impl->mutex);
    const std::string code = m_impl->random_text(32);
    m_impl->codes[code] = AuthorizationCode{code_challenge, client_id, redirect_uri};
    return code;
}

} // namespace kelvor::relay_sim
