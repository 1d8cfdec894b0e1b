/*
 * Checks the contract between a command's declared arguments and what its handler may read through
 * CommandArgs. Each fixture case wraps a captureless lambda in a one-off command, parses a JSON
 * literal as the caller's arguments and sends both through decode_and_run, so decoding and error
 * reporting are exercised together. One test covers reads that match the declaration, the next
 * covers reads that break it, and the last queries a default-built CommandArgs directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "commands/command_table.hpp"
#include "commands/dispatch.hpp"
#include "commands/event_sink.hpp"
#include "core/task_runtime.hpp"
#include "platform/fake/memory_credential_store.hpp"
#include "platform/fake/recording_url_opener.hpp"
#include "relay/kelvor_client.hpp"
#include "session/native_auth_state.hpp"

namespace kelvor::shell {
namespace {

class NoEvents final : public EventSink {
public:
    void emit(std::string_view, const Json&) override {}
};

// One required string, one optional string and one optional u32, so the misuse cases can break
// each kind of declaration. The expected texts below depend on these names and types.
constexpr std::array<ArgSpec, 3> probe_args{
    {{"toolId", ArgType::string, true}, {"workingDirectory", ArgType::string, false}, {"page", ArgType::u32, false}}};

// A handler sees the arguments its entry declares, and nothing else: whatever it reads beyond the
// declaration, or against it, is answered as an internal error on every call, even when the caller
// happened to send a value under that name.
class HandlerReads : public ::testing::Test {
protected:
    // The args text must be valid JSON, since Json::parse throws on malformed input before the
    // command is reached.
    Result<Json> run(Handler handler, const char* args) {
        const CommandSpec probe{"probe", Execution::synchronous, probe_args, handler};
        Services services{*client, auth, store, opener, events, runtime, {}};
        return decode_and_run(services, probe, Json::parse(args));
    }

    // The handlers in these tests ignore their Services parameter, so they send nothing to this
    // loopback address.
    std::unique_ptr<relay::KelvorClient> client = relay::KelvorClient::create("http://127.0.0.1:9").value();
    session::NativeAuthState auth;
    platform::fake::MemoryCredentialStore store;
    platform::fake::RecordingUrlOpener opener;
    NoEvents events;
    TaskRuntime runtime;
};

TEST_F(HandlerReads, WhatTheEntryDeclaresAsItDeclaresIt) {
    const auto read = run(
        [](Services&, const CommandArgs& args) -> Result<Json> {
            Json out = Json::object();
            out["toolId"] = args.string("toolId");
            out["workingDirectory"] = args.optional_string("workingDirectory").value_or("none");
            out["page"] = args.optional_u32("page").value_or(0);
            out["hasPage"] = args.has("page");
            return out;
        },
        R"({"toolId":"codex","page":3})");
    ASSERT_TRUE(read) << read.error().message;
    // The comparison is on text, so members must come out in insertion order. The absent
    // workingDirectory shows its fallback, while page was sent and gives 3 and true.
    EXPECT_EQ(read->dump(), R"({"toolId":"codex","workingDirectory":"none","page":3,"hasPage":true})");
}

TEST_F(HandlerReads, NothingElseAndNothingOtherwise) {
    struct Misuse {
        const char* what;
        Handler handler;
        const char* key;
        // Selects the expected message: true for a declared key read the wrong way, false for a
        // key outside probe_args.
        bool declared;
    };
    const std::string undeclared = "内部错误：命令 probe 读取了未声明的参数 ";
    const std::string against = "内部错误：命令 probe 的参数 ";
    const Misuse misuses[] = {
        {"a key the caller sent but the entry does not declare",
         [](Services&, const CommandArgs& args) -> Result<Json> { return Json(args.string("path")); }, "path", false},
        {"asking whether an undeclared key was given",
         [](Services&, const CommandArgs& args) -> Result<Json> { return Json(args.has("apiKey")); }, "apiKey", false},
        {"an undeclared flag",
         [](Services&, const CommandArgs& args) -> Result<Json> { return Json(args.flag("elevate")); }, "elevate",
         false},
        {"a string read as a number",
         [](Services&, const CommandArgs& args) -> Result<Json> { return Json(args.u64("toolId")); }, "toolId", true},
        {"an optional argument read as if always there, though given",
         [](Services&, const CommandArgs& args) -> Result<Json> { return Json(args.string("workingDirectory")); },
         "workingDirectory", true},
        {"an optional integer read as a whole value",
         [](Services&, const CommandArgs& args) -> Result<Json> { return args.value("page"); }, "page", true},
        {"a 32-bit integer read as a string",
         [](Services&, const CommandArgs& args) -> Result<Json> {
             // A nullopt answer for the mismatched type would become a successful empty string
             // here, and the test would fail.
             return Json(args.optional_string("page").value_or(""));
         },
         "page", true},
    };
    for (const Misuse& misuse : misuses) {
        // All three declared arguments are sent with valid values, so a refusal can't come from
        // decoding. Of the undeclared keys only path is sent; apiKey and elevate are absent and
        // must be refused alike.
        const auto answered =
            run(misuse.handler, R"({"toolId":"codex","workingDirectory":"/tmp","page":3,"path":"/etc/passwd"})");
        // Stops the test on an unexpected success, because error() may only be read from a failed
        // result.
        ASSERT_FALSE(answered) << misuse.what;
        const std::string key = misuse.key;
        EXPECT_EQ(answered.error().message, misuse.declared ? against + key + " 未按声明读取" : undeclared + key)
            << misuse.what;
    }
}

TEST(CommandArgs, OfACommandWithoutArgumentsExposeNone) {
    const CommandArgs none;
    // With no decode_and_run around the call, the exception itself reaches the test instead of an
    // error result.
    EXPECT_THROW((void)none.has("toolId"), UndeclaredArgument);
    EXPECT_THROW((void)none.optional_string("toolId"), UndeclaredArgument);
}

} // namespace
} // namespace kelvor::shell
