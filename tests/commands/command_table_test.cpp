/*
 * These tests pin down the command table and the decoding of JSON arguments against it. Lookup by
 * name yields a CommandSpec, decode_arguments checks a JSON value against that spec, and the
 * result is either typed arguments or an error whose message tells the caller what was wrong. A
 * parameterized suite runs many small inputs through that path for acceptance or refusal, and the
 * plain tests after it read the decoded values back. The tests share no mutable state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/command_table.hpp"

namespace kelvor::shell {
namespace {

// The comparison goes by position, so the order of the table is fixed as well as its contents. A
// new command needs its row at the same index in the expected list and a higher size below.
TEST(CommandTable, HoldsEveryCommandWithItsExecutionClass) {
    const auto table = command_table();
    // Must stay fatal: the loop is bounded by the table's size, so a longer table would read past
    // the end of the expected rows.
    ASSERT_EQ(table.size(), 32u);
    const std::pair<const char*, Execution> expected[] = {
        {"restore_session", Execution::asynchronous},
        {"login_with_token", Execution::asynchronous},
        {"start_browser_login", Execution::asynchronous},
        {"cancel_browser_login", Execution::synchronous},
        {"logout_local", Execution::synchronous},
        {"get_overview", Execution::asynchronous},
        {"list_api_keys", Execution::asynchronous},
        {"create_api_key", Execution::asynchronous},
        {"update_api_key", Execution::asynchronous},
        {"delete_api_key", Execution::asynchronous},
        {"test_tool_connection", Execution::asynchronous},
        {"get_tool_statuses", Execution::blocking},
        {"install_tool", Execution::blocking},
        {"uninstall_tool", Execution::blocking},
        {"configure_tool", Execution::synchronous},
        {"launch_tool", Execution::blocking},
        {"default_tool_directory", Execution::synchronous},
        {"select_tool_directory", Execution::blocking},
        {"list_backups", Execution::blocking},
        {"preview_backup", Execution::blocking},
        {"restore_backup", Execution::blocking},
        {"network_proxy", Execution::asynchronous},
        {"check_tool_setups", Execution::asynchronous},
        {"configure_tools", Execution::asynchronous},
        {"tools_using_key", Execution::asynchronous},
        {"repair_tool_setup", Execution::blocking},
        {"read_tool_setups", Execution::blocking},
        {"show_config_folder", Execution::asynchronous},
        {"get_tool_catalogue", Execution::synchronous},
        {"list_wsl_targets", Execution::asynchronous},
        {"list_wsl_distributions", Execution::asynchronous},
        {"probe_wsl_target", Execution::asynchronous},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, expected[i].first);
        // Streams the command name because the loop index does not appear in a failure, and two
        // differing execution values alone would not tell which row is wrong.
        EXPECT_EQ(table[i].execution, expected[i].second) << expected[i].first;
        EXPECT_NE(table[i].handler, nullptr);
    }
}

// A name matches only as a whole: different case, a trailing space or an empty string all give
// nullptr rather than a near match. The message for an unknown command has to repeat the name that
// was asked for.
TEST(CommandTable, LookupIsExactAndCaseSensitive) {
    EXPECT_NE(find_command("get_overview"), nullptr);
    EXPECT_EQ(find_command("Get_Overview"), nullptr);
    EXPECT_EQ(find_command("get_overview "), nullptr);
    EXPECT_EQ(find_command(""), nullptr);
    EXPECT_NE(unknown_command_message("nope").find("nope"), std::string::npos);
}

struct DecodeCase {
    const char* command;
    // Kept as raw text because it is used twice: parsed into JSON, and scanned for the way each
    // number was written, which a parsed double no longer shows.
    const char* args;
    const char* failing_key; // nullptr when decoding succeeds
};

// Empty fixture that only carries the DecodeCase parameter to the test body.
class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, AcceptsOrNamesTheCommandAndTheKey) {
    const auto& c = GetParam();
    const CommandSpec* command = find_command(c.command);
    // Fatal because the pointer is dereferenced next; a misspelled command in a case stops here
    // instead of crashing.
    ASSERT_NE(command, nullptr);
    // As the bridge and the command line do, with the source text of the numbers.
    const auto decoded = decode_arguments(*command, Json::parse(c.args), number_texts(c.args));
    if (c.failing_key == nullptr) {
        // The message is read only when decoding failed, since a successful result holds no error.
        EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().message);
        return;
    }
    // Stops before error() is read from a result that holds a value. The checks after it search
    // for substrings, so the wording may change as long as the command and the key are named.
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().message.find(c.command), std::string::npos) << decoded.error().message;
    EXPECT_NE(decoded.error().message.find(c.failing_key), std::string::npos) << decoded.error().message;
}

// Limits are tested on both sides: 4294967295 fits 32 bits and 4294967296 does not, and likewise
// 18446744073709551615 and 18446744073709551616 for 64 bits. Exponents count by value: 2.50e1 and
// 2500E-2 are both 25 and pass, while 25e-1 is 2.5 and fails. With a repeated key the last one
// decides, so an id of 5.0000000000000001 followed by 5 is accepted. A payload is not held to the
// whole-number rule, and unknown keys such as "extra" are ignored.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Decoding,
    ::testing::Values(
        // unsigned 32-bit
        DecodeCase{"list_api_keys", R"({})", nullptr}, DecodeCase{"list_api_keys", R"({"page":null})", nullptr},
        DecodeCase{"list_api_keys", R"({"page":0,"pageSize":4294967295})", nullptr},
        DecodeCase{"list_api_keys", R"({"page":4294967296})", "page"},
        DecodeCase{"list_api_keys", R"({"page":-1})", "page"}, DecodeCase{"list_api_keys", R"({"page":1.5})", "page"},
        DecodeCase{"list_api_keys", R"({"page":"1"})", "page"}, DecodeCase{"list_api_keys", R"({"page":true})", "page"},
        DecodeCase{"list_api_keys", R"({"page":1,"pageSize":-0.5})", "pageSize"},
        DecodeCase{"list_api_keys", R"({"page":2.0})", nullptr},
        // unsigned 64-bit
        DecodeCase{"delete_api_key", R"({"id":0})", nullptr},
        DecodeCase{"delete_api_key", R"({"id":18446744073709551615})", nullptr},
        DecodeCase{"delete_api_key", R"({"id":18446744073709551616})", "id"},
        DecodeCase{"delete_api_key", R"({"id":-9223372036854775808})", "id"},
        DecodeCase{"delete_api_key", R"({"id":"7"})", "id"}, DecodeCase{"delete_api_key", R"({})", "id"},
        DecodeCase{"delete_api_key", R"({"id":null})", "id"}, DecodeCase{"delete_api_key", R"({"id":1e300})", "id"},
        // A decimal stands for one whole number only below 2^53; from there on it may be a neighbouring id.
        DecodeCase{"delete_api_key", R"({"id":9007199254740991.0})", nullptr},
        DecodeCase{"delete_api_key", R"({"id":9007199254740992.0})", "id"},
        DecodeCase{"delete_api_key", R"({"id":9007199254740993.0})", "id"},
        DecodeCase{"delete_api_key", R"({"id":12345678901234567891.0})", "id"},
        DecodeCase{"delete_api_key", R"({"id":1e17})", "id"}, DecodeCase{"update_api_key", R"({"id":3})", "payload"},
        // Decided from the text: a non-zero fraction is refused even where the double is whole.
        DecodeCase{"delete_api_key", R"({"id":5.0000000000000001})", "id"},
        DecodeCase{"delete_api_key", R"({"id":9007199254740990.7})", "id"},
        DecodeCase{"list_api_keys", R"({"page":25e-1})", "page"},
        DecodeCase{"list_api_keys", R"({"page":1,"pageSize":1.00000000000000000001e2})", "pageSize"},
        DecodeCase{"list_api_keys", R"({"page":2.50e1,"pageSize":2500E-2})", nullptr},
        DecodeCase{"delete_api_key", R"({"id":-0.0})", nullptr},
        DecodeCase{"delete_api_key", R"({"id":5.0000000000000001,"id":5})", nullptr},
        DecodeCase{"update_api_key", R"({"id":7,"payload":5.0000000000000001})", nullptr},
        DecodeCase{"update_api_key", R"({"id":3,"payload":null})", nullptr},
        // strings and booleans
        DecodeCase{"configure_tool", R"({"toolId":"codex","apiKey":"k","model":"m"})", nullptr},
        DecodeCase{"configure_tool", R"({"toolId":"codex","model":"m"})", "apiKey"},
        DecodeCase{"configure_tool", R"({"toolId":"codex","apiKey":7,"model":"m"})", "apiKey"},
        DecodeCase{"launch_tool", R"({"toolId":"codex"})", nullptr},
        DecodeCase{"launch_tool", R"({"toolId":"codex","workingDirectory":null,"resumePrevious":null})", nullptr},
        DecodeCase{"launch_tool", R"({"toolId":"codex","resumePrevious":"yes"})", "resumePrevious"},
        DecodeCase{"launch_tool", R"({"toolId":"codex","resumePrevious":1})", "resumePrevious"},
        DecodeCase{"launch_tool", R"({"toolId":"codex","workingDirectory":["/tmp"]})", "workingDirectory"},
        DecodeCase{"login_with_token", R"({"token":null})", "token"},
        DecodeCase{"create_api_key", R"({"payload":{"name":"x"},"extra":1})", nullptr},
        DecodeCase{"list_backups", R"({})", nullptr}, DecodeCase{"list_backups", R"({"toolId":7})", "toolId"},
        DecodeCase{"restore_backup", R"({})", "path"},
        // arrays
        DecodeCase{"configure_tools", R"({"apiKey":"k","tools":[]})", nullptr},
        DecodeCase{"configure_tools", R"({"apiKey":"k","tools":{"toolId":"codex"}})", "tools"},
        DecodeCase{"configure_tools", R"({"apiKey":"k"})", "tools"}));

// Calls decode_arguments without the number texts, which may be left out. A null workingDirectory
// and a missing resumePrevious both read back as not set.
TEST(Decoding, OptionalArgumentsThatAreNullAreNotGivenAndTheOrderStopsAtTheFirstFailure) {
    const auto decoded =
        decode_arguments(*find_command("launch_tool"), Json::parse(R"({"toolId":"claude","workingDirectory":null})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->string("toolId"), "claude");
    EXPECT_FALSE(decoded->optional_string("workingDirectory"));
    EXPECT_FALSE(decoded->flag("resumePrevious"));

    // toolId comes before apiKey in the table, so a bad toolId is the one reported.
    const auto both_bad = decode_arguments(*find_command("test_tool_connection"), Json::parse(R"({"toolId":1})"));
    // The input is wrong twice, with a numeric toolId and no apiKey at all. Finding only toolId in
    // the message shows that decoding ended there and did not collect further errors.
    ASSERT_FALSE(both_bad);
    EXPECT_NE(both_bad.error().message.find("toolId"), std::string::npos);
    EXPECT_EQ(both_bad.error().message.find("apiKey"), std::string::npos);
}

// Reads values back through the typed accessors: 3.0 must come out as the integer 3, not merely be
// accepted.
TEST(Decoding, WholeNumbersArriveAsIntegersAndPayloadsUnchanged) {
    const auto keys = decode_arguments(*find_command("list_api_keys"), Json::parse(R"({"page":3.0,"pageSize":100})"));
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->optional_u32("page"), 3u);
    EXPECT_EQ(keys->optional_u32("pageSize"), 100u);

    const Json payload = Json::parse(R"({"z":1,"a":[null,"x"]})");
    Json args = Json::object();
    // Set directly as an unsigned integer, without JSON text. The largest 64-bit value also
    // exposes any detour through a double, which would round it up to 2^64.
    args["id"] = 18446744073709551615ull;
    args["payload"] = payload;
    const auto update = decode_arguments(*find_command("update_api_key"), args);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->u64("id"), 18446744073709551615ull);
    // Compares serialized forms, so the nested array, its null and the string must all survive
    // decoding.
    EXPECT_EQ(update->value("payload").dump(), payload.dump());
}

// A null in place of the object is accepted for this command, but an array is refused even when
// empty, and the error still names the command although no key is at fault.
TEST(Decoding, ArgumentsMustBeAnObject) {
    EXPECT_TRUE(decode_arguments(*find_command("get_overview"), Json(nullptr)));
    const auto array = decode_arguments(*find_command("get_overview"), Json::array());
    ASSERT_FALSE(array);
    EXPECT_NE(array.error().message.find("get_overview"), std::string::npos);
}

} // namespace
} // namespace kelvor::shell
