/*
 * Turns the tools' configurations into the check-up's JSON answer, and configures several tools
 * with one key. read_tool_setups reduces each adapter's reading to a ToolSetup. check_setups then
 * tests the distinct keys on a few threads while the key list loads, and joins both results to the
 * setups by comparing full key strings. tools_using_key builds its entries with the same helper,
 * so both answers carry a masked hint in place of the key. configure_tools keeps a strict order of
 * argument checks, one key test, then the writes, so that a refused key changes no configuration.
 */
#include "toolconfig/checkup.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "relay/api_keys.hpp"
#include "relay/connection_test.hpp"
#include "toolconfig/checkup_verdict.hpp"
#include "toolconfig/configure.hpp"
#include "toolconfig/targets.hpp"
#include "tools/catalogue.hpp"

namespace kelvor::toolconfig {

namespace {

// The test the check-up runs with: the key decides the answer, every configurable tool is testable.
constexpr std::string_view test_tool_id = "codex";

// The account's key record whose key string is `api_key`, or null.
const Json* record_of_key(const std::vector<Json>& keys, const std::string& api_key) {
    // Without this an empty key would match a record whose own key string is empty.
    if (api_key.empty()) {
        return nullptr;
    }
    for (const auto& record : keys) {
        if (relay::key_string(record) == api_key) {
            // The pointer refers into `keys`, so it is valid only while that vector lives
            // unchanged.
            return &record;
        }
    }
    return nullptr;
}

// The record's id as the relay gives it: the first usable id member, a number kept as a number.
Json id_value(const Json& record) {
    // The names are tried in order, and a blank string or a value of another type falls through to
    // the next name. The number 42 stays 42, the string " 42 " becomes "42", and a record with no
    // usable id gives null.
    for (const auto name : relay::key_record_id_names) {
        const auto member = record.find(name);
        if (member == record.end()) {
            continue;
        }
        if (member->is_number()) {
            return *member;
        }
        if (member->is_string()) {
            if (const auto id = text::trim(member->get_ref<const std::string&>()); !id.empty()) {
                return std::string(id);
            }
        }
    }
    return nullptr;
}

// The name the key table shows: the record's "name", else "密钥 {id}".
std::string key_name(const Json& record) {
    if (const auto name = record.find("name"); name != record.end() && name->is_string() && !name->empty()) {
        return name->get<std::string>();
    }
    return "密钥 " + relay::key_id_of(record, relay::key_record_id_names).value_or("");
}

// The entry of one setup without its test.
Json setup_entry(const ToolSetup& setup, const std::vector<Json>& keys, std::chrono::system_clock::time_point now) {
    // The state decides how far the entry is filled. Every state gets toolId, path and state, an
    // unreadable one adds the position, and only a configured one goes on to the model and key
    // members.
    Json entry = Json::object();
    entry["toolId"] = setup.tool_id;
    entry["path"] = setup.path;
    entry["state"] = setup_state_name(setup.state);
    if (setup.read_only) {
        entry["readOnly"] = true;
    }
    // Both members are present for an unreadable file even when no position is known; they are
    // null then.
    if (setup.state == SetupState::unreadable) {
        entry["line"] = setup.position ? Json(setup.position->line) : Json(nullptr);
        entry["column"] = setup.position ? Json(setup.position->column) : Json(nullptr);
    }
    if (setup.state != SetupState::configured) {
        return entry;
    }
    entry["model"] = setup.model ? Json(*setup.model) : Json(nullptr);
    // The full key serves only for this lookup. What goes into the entry is the record's id, name
    // and status, and further down the masked form.
    if (const Json* record = record_of_key(keys, setup.api_key)) {
        entry["keyId"] = id_value(*record);
        entry["keyName"] = key_name(*record);
        entry["keyStatus"] = relay::key_state_name(relay::key_state(*record, now));
        entry["keyUnknown"] = false;
    } else {
        // The key is not in the account's list. keyId, keyName and keyStatus stay absent here, so
        // a reader has to look at keyUnknown before using them.
        entry["keyUnknown"] = true;
    }
    entry["keyHint"] = relay::mask_key(setup.api_key);
    if (setup.finding) {
        entry["finding"] = *setup.finding;
    }
    return entry;
}

// modelListed is left out when the test failed or no model is set. A failed gateway test returns
// no models, so a search would report every model as unlisted.
Json test_entry(const KeyTest& test, const std::optional<std::string>& model) {
    Json entry = Json::object();
    entry["ok"] = test.ok;
    entry["message"] = test.message;
    entry["durationMs"] = test.duration.count();
    if (test.ok && model) {
        entry["modelListed"] = std::ranges::find(test.models, *model) != test.models.end();
    }
    return entry;
}

} // namespace

std::string_view setup_state_name(SetupState state) {
    switch (state) {
    case SetupState::not_installed:
        return "not_installed";
    case SetupState::not_configured:
        return "not_configured";
    case SetupState::unreadable:
        return "unreadable";
    case SetupState::points_elsewhere:
        return "points_elsewhere";
    case SetupState::configured:
        return "configured";
    }
    // The switch has no default, so a compiler can warn when a new state lacks a case. This return
    // covers a value outside the enumerators.
    return "not_configured";
}

std::vector<std::string_view> checked_tools(bool desktop_apps) {
    std::vector<std::string_view> ids;
    for (const auto& tool : tools::catalogue()) {
        // Having a backup label is what marks a tool as configurable here. A desktop app must also
        // be allowed by `desktop_apps`.
        if (backup_label_of(tool.id) && (desktop_apps || !tool.is_desktop_app())) {
            ids.push_back(tool.id);
        }
    }
    return ids;
}

std::vector<ToolSetup> read_tool_setups(const ConfigEnvironment& env, std::span<const std::string_view> tool_ids,
                                        const std::function<bool(std::string_view tool_id)>& installed) {
    // May end up shorter than `tool_ids`, because a tool whose reading fails as a whole is
    // skipped. Match the results by tool_id, not by index.
    std::vector<ToolSetup> setups;
    for (const auto tool_id : tool_ids) {
        auto reading = read_tool_config(env, tool_id);
        if (!reading) {
            continue;
        }
        ToolSetup setup;
        setup.tool_id = std::string(tool_id);
        setup.path = std::move(reading->path);
        // Asked only of an existing file: a registry policy has no file to look at. The link is
        // resolved first, so the flag describes the file a link leads to and not the link itself.
        setup.read_only = reading->exists && backup_label_of(tool_id) != registry_label &&
                          platform::is_read_only(platform::resolve_link(platform::path_from_text(setup.path)));
        // `entry` has three layers that must be tested in this order: an error means the text
        // could not be read as its format, an empty optional means there is no entry of ours, and
        // a value is the entry. The later branches dereference what the earlier ones have ruled
        // out.
        if (!reading->entry) {
            setup.state = SetupState::unreadable;
            setup.position = reading->entry.error().position;
        } else if (!*reading->entry) {
            // The condition groups as (exists || installed), so `installed` is not called when the
            // file exists.
            setup.state =
                reading->exists || installed(tool_id) ? SetupState::not_configured : SetupState::not_installed;
        } else if (!(*reading->entry)->reaches_relay) {
            // The key and model are not copied in this state, so a key meant for another service
            // stays out of the setup.
            setup.state = SetupState::points_elsewhere;
        } else {
            setup.state = SetupState::configured;
            setup.api_key = std::move((*reading->entry)->api_key);
            setup.model = std::move((*reading->entry)->model);
        }
        setups.push_back(std::move(setup));
    }
    return setups;
}

KeyTester gateway_tester(std::string origin) {
    // The closure owns its copy of `origin` and only reads it. That matters because test_keys
    // calls one tester from several threads at once.
    return [origin = std::move(origin)](const std::string& api_key) {
        const auto start = std::chrono::steady_clock::now();
        auto answer = relay::test_tool_connection(test_tool_id, api_key, origin);
        KeyTest test;
        // Taken before the answer is looked at, so a failed test reports its duration too.
        test.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        test.ok = answer.has_value();
        if (!answer) {
            test.message = answer.error().message;
            return test;
        }
        test.message = answer->value("message", "");
        // A successful answer must hold `models` with string elements: `at` throws when the member
        // is missing and `get` throws on another type.
        for (const auto& model : answer->at("models")) {
            test.models.push_back(model.get<std::string>());
        }
        return test;
    };
}

std::vector<KeyTest> test_keys(std::span<const std::string> keys, const KeyTester& test) {
    // Sized in advance so that each runner writes to a slot of its own. No lock is needed, and the
    // results keep the order of `keys` whichever test ends first.
    std::vector<KeyTest> results(keys.size());
    std::atomic<std::size_t> next{0};
    // Each runner takes the next untested key until none is left, so no more than the runners' number
    // of tests are ever in flight.
    const auto run = [&] {
        // The atomic increment hands out each index once. With six keys, four runners take 0 to 3,
        // the first two to finish take 4 and 5, and every later draw is 6 or more and ends its
        // runner.
        for (std::size_t i = next++; i < keys.size(); i = next++) {
            results[i] = test(keys[i]);
        }
    };
    {
        // The runners are joined here, before the results are handed back.
        std::vector<std::jthread> runners;
        // Two keys start two runners and no keys start none. An exception leaving a runner would
        // end the process, so a tester must report failure through KeyTest and not throw.
        const std::size_t count = std::min(keys.size(), max_parallel_tests);
        for (std::size_t i = 0; i < count; ++i) {
            runners.emplace_back(run);
        }
    }
    return results;
}

Result<Json> check_setups(const std::vector<ToolSetup>& setups, const KeyListFetch& fetch_keys, const KeyTester& test,
                          std::chrono::system_clock::time_point now) {
    // The key list is needed only to name the keys, not to test them: it is fetched meanwhile.
    auto key_list = std::async(std::launch::async, fetch_keys);

    // Tools often share a key, and each key should cost one request. The position of a key here is
    // also the position of its result in `tests`.
    std::vector<std::string> distinct;
    for (const auto& setup : setups) {
        if (setup.state == SetupState::configured && std::ranges::find(distinct, setup.api_key) == distinct.end()) {
            distinct.push_back(setup.api_key);
        }
    }
    const std::vector<KeyTest> tests = test ? test_keys(distinct, test) : std::vector<KeyTest>{};

    // Waits for the fetch if it is still running. A failed fetch fails the whole answer and drops
    // the finished tests, since the entries below cannot be built without the records.
    auto keys = key_list.get();
    if (!keys) {
        return std::unexpected(keys.error());
    }
    Json answer = Json::array();
    for (const auto& setup : setups) {
        Json entry = setup_entry(setup, *keys, now);
        if (setup.state == SetupState::configured) {
            if (test) {
                // The search cannot miss, because `distinct` was filled from these same configured
                // setups. For setups with keys A, B, A it holds A, B, and the third setup gets
                // index 0.
                const auto index = std::ranges::find(distinct, setup.api_key) - distinct.begin();
                entry["test"] = test_entry(tests[static_cast<std::size_t>(index)], setup.model);
            } else {
                entry["test"] = nullptr;
            }
        }
        // Must come last: the verdict is derived from the entry itself, including its "test"
        // member.
        entry["verdict"] = setup_verdict(entry);
        answer.push_back(std::move(entry));
    }
    return answer;
}

Result<Json> tools_using_key(const std::vector<ToolSetup>& setups, const std::vector<Json>& keys, std::uint64_t id,
                             std::chrono::system_clock::time_point now) {
    const std::string wanted = std::to_string(id);
    const auto record = std::ranges::find_if(keys, [&](const Json& key) {
        const auto key_id = relay::key_id_of(key, relay::key_record_id_names);
        const auto number = key_id ? relay::numeric_key_id(*key_id) : std::nullopt;
        // A record whose id is missing or not numeric gives an empty optional, which never equals
        // `id`, so it is passed over.
        return number == id;
    });
    if (record == keys.end()) {
        return fail("未找到密钥 " + wanted);
    }
    const std::string secret = relay::key_string(*record);
    Json answer = Json::array();
    for (const auto& setup : setups) {
        // The check for an empty secret keeps a record without a key string from matching a setup
        // whose key is empty.
        if (setup.state == SetupState::configured && !secret.empty() && setup.api_key == secret) {
            answer.push_back(setup_entry(setup, keys, now));
        }
    }
    return answer;
}

Json ToolResult::to_json() const {
    Json object = Json::object();
    object["toolId"] = tool_id;
    object["ok"] = outcome.has_value();
    if (outcome) {
        // Kept in a named value because items() refers to the object it is called on, which has to
        // outlive the loop.
        const Json fields = outcome->to_json();
        for (const auto& [name, value] : fields.items()) {
            object[name] = value;
        }
    } else {
        // A failure carried inside a result, not as the command's own failure: cleaned here instead.
        object["message"] = text::clean_message(outcome.error().message);
        object["details"] = nullptr;
        object["changedFiles"] = Json::array();
    }
    object["backupMade"] = backup_made;
    return object;
}

Result<std::vector<ToolResult>> configure_tools(const ConfigEnvironment& env, std::string_view api_key,
                                                std::span<const ToolChoice> tools, const KeyTester& test) {
    // Every entry is checked before the key leaves the machine: a key is never sent to the relay for
    // a run that could configure nothing.
    std::vector<Status> checks;
    for (const auto& choice : tools) {
        // One check per entry, at the same index as in `tools`; the loop below relies on that.
        checks.push_back(check_configure_arguments(env, choice.tool_id, api_key, choice.model));
    }
    // One usable entry is enough to go on. The refused ones are then reported each in its own
    // result.
    const auto usable = std::find_if(checks.begin(), checks.end(), [](const Status& s) { return s.has_value(); });
    if (!checks.empty() && usable == checks.end()) {
        return std::unexpected(checks.front().error());
    }
    // `test` must not be empty here. Unlike check_setups, where an empty tester means no tests,
    // calling one here would throw.
    const KeyTest tested = test(std::string(api_key));
    if (!tested.ok) {
        return fail(tested.message);
    }
    std::vector<ToolResult> results;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const auto& choice = tools[i];
        if (!checks[i]) {
            results.push_back({choice.tool_id, std::unexpected(checks[i].error()), false});
            continue;
        }
        // Only a backup file this call wrote counts: a write that changes nothing, or whose old bytes
        // the newest backup holds already, makes none.
        bool backup_made = false;
        // A copy for this tool alone. Its callback refers to the local flag, so neither may be
        // used after this iteration, and it still passes each backup on to the caller's own
        // callback.
        ConfigEnvironment watched = env;
        watched.backup_written = [&](const std::filesystem::path& backup) {
            backup_made = true;
            if (env.backup_written) {
                env.backup_written(backup);
            }
        };
        ToolResult result{choice.tool_id, configure_tool(watched, choice.tool_id, api_key, choice.model), false};
        // Set after configure_tool has returned, when the flag has its final value. A tool that
        // failed after its backup was written reports false.
        result.backup_made = result.outcome.has_value() && backup_made;
        results.push_back(std::move(result));
    }
    return results;
}

} // namespace kelvor::toolconfig
