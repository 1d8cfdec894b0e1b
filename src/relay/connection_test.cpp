#include "relay/connection_test.hpp"

#include <array>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "relay/relay_request.hpp"

namespace kelvor::relay {
namespace {

// Every tool that talks to the gateway with a key; OpenClaw is configured differently and is not tested.
constexpr std::array<std::string_view, 7> testable_tools = {
    "codex", "claude", "grok", "opencode", "pi", "chatgpt-desktop", "claude-desktop",
};

constexpr std::size_t min_key_bytes = 8;
constexpr std::size_t max_key_bytes = 8192;

bool is_testable(std::string_view tool_id) {
    for (const auto id : testable_tools) {
        if (id == tool_id) {
            return true;
        }
    }
    return false;
}

} // namespace

platform::HttpClientOptions connection_test_options() {
    return platform::HttpClientOptions{
        .user_agent = std::nullopt,
        .connect_timeout = std::chrono::seconds(10),
        .total_timeout = std::chrono::seconds(30),
    };
}

Result<Json> test_tool_connection(std::string_view tool_id, std::string_view api_key, std::string_view origin,
                                  const platform::HttpClientOptions& options) {
    if (!is_testable(tool_id)) {
        return fail("不支持的工具");
    }
    const auto key = text::trimmed_within(api_key, min_key_bytes, max_key_bytes);
    if (!key || text::holds_control(*key)) {
        return fail("API Key 格式无效");
    }

    auto client = platform::make_http_client(options);
    if (!client) {
        return fail("无法初始化连接测试");
    }
    platform::HttpRequest request;
    request.method = "GET";
    request.url = relay_api_base(origin) + "/models";
    request.headers.emplace_back("Authorization", "Bearer " + std::string(*key));
    request.headers.emplace_back("x-openai-actor-authorization", "zanthorix");
    request.read_body_of_failures = false;
    request.max_body_bytes = account_answer_limit; // a list of a few hundred model ids is a few KiB

    const auto response = (*client)->send(request);
    if (!response) {
        return fail("无法连接 KELVOR，请检查网络");
    }
    if (response->status < 200 || response->status > 299) {
        return fail("网关认证或模型查询失败（HTTP " + std::to_string(response->status) + "）");
    }
    if (!response->body_complete) {
        return fail("网关返回无效模型数据");
    }
    const auto parsed = json_reader::parse_or_nothing(response->body);
    if (!parsed) {
        return fail("网关返回无效模型数据");
    }
    const Json& body = *parsed;
    const auto data = body.is_object() ? body.find("data") : body.end();
    if (!body.is_object() || data == body.end() || !data->is_array()) {
        return fail("网关响应缺少模型列表");
    }
    Json models = Json::array();
    for (const auto& model : *data) {
        if (model.is_object()) {
            if (const auto id = model.find("id"); id != model.end() && id->is_string()) {
                models.push_back(*id);
            }
        }
    }
    if (models.empty()) {
        return fail("此 Key 没有可用模型，请检查密钥分组");
    }
    return Json{{"message", "KELVOR 连接与密钥验证成功"}, {"models", std::move(models)}};
}

} // namespace kelvor::relay
