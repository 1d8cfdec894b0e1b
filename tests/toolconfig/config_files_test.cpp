/*
 * Checks how configuration files are loaded, merged and put on disk, working on real files under a
 * temporary home. write_config_file takes the new text plus the content its caller expects to
 * find, with nullopt for a file that does not exist yet. Its steps are folder creation, backup,
 * temporary file, flush and replacement, and a failure in one of them must leave the target as it
 * was. update_config_file takes a merge callback instead of finished text and runs it again when
 * the file changed meanwhile. The loaders and render_json_config are the two ends of such a merge:
 * what may be read in, and how it is laid out again.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/files.hpp"
#include "support.hpp"
#include "toolconfig/config_files.hpp"
#include "toolconfig/configure.hpp"

namespace kelvor::toolconfig::testing {
namespace {

using ConfigFiles = TempHome;

// Neither a nor b exists beforehand, so the write has to create both levels itself. The nullopt
// states that no earlier file is expected, which is also why there is nothing to back up.
TEST_F(ConfigFiles, NewTargetIsCreatedWithItsFoldersAndWithoutBackup) {
    const auto target = home() / "a" / "b" / "config.toml";
    auto written = write_config_file(env(), "codex", target, "x = 1\n", std::nullopt);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, WriteOutcome::written);
    EXPECT_EQ(read_bytes(target), "x = 1\n");
    // No backup was needed, so the backup store was not even created.
    EXPECT_FALSE(fs::exists(data() / std::string(platform::app_data_folder_name())));
    EXPECT_TRUE(files_ending(target.parent_path(), ".tmp").empty());
}

TEST_F(ConfigFiles, EveryReplacementIsBackedUpUnderItsOwnStamp) {
    const auto target = home() / ".codex" / "config.toml";
    write_bytes(target, "first");
    // The last argument has to match what is on disk at that moment, so the calls form a chain:
    // the second one expects "second", the content that the first one wrote.
    ASSERT_TRUE(write_config_file(env(), "codex", target, "second", "first"));
    ASSERT_TRUE(write_config_file(env(), "codex", target, "third", "second"));
    EXPECT_EQ(read_bytes(target), "third");

    const auto names = files_ending(backups("codex"), ".bak");
    ASSERT_EQ(names.size(), 2u);
    // Collecting the contents in a set makes the check independent of the order in which the names
    // are listed. If the second backup had overwritten the first, there would be one name instead
    // of two, and "first" would be lost.
    std::set<std::string> contents;
    for (const auto& name : names) {
        // config.toml.<nanoseconds>.bak
        ASSERT_TRUE(name.starts_with("config.toml.")) << name;
        // Cuts out the stamp between the 12 characters of "config.toml." and the 4 of ".bak". For
        // config.toml.123.bak, 19 characters long, that leaves 19 - 12 - 4 = 3 characters from
        // position 12: "123".
        const auto stamp = name.substr(12, name.size() - 12 - 4);
        EXPECT_FALSE(stamp.empty());
        EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << name;
        contents.insert(read_bytes(backups("codex") / name));
    }
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
    auto leftovers = files_ending(target.parent_path(), ".tmp");
    auto previous = files_ending(target.parent_path(), ".previous");
    EXPECT_TRUE(leftovers.empty());
    EXPECT_TRUE(previous.empty());
}

TEST_F(ConfigFiles, PathWithoutFolderIsRefused) {
    // A bare file name has an empty parent path, so there is no folder in which to create the
    // temporary file beside the target. It is refused rather than resolved against the working
    // directory.
    auto written = write_config_file(env(), "codex", "config.toml", "x", std::nullopt);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "配置路径无效");
}

// The data folder holds only the backups: a first write never needs it, and when it is missing or
// unusable, replacing a file fails with the message of its own step and the system's text.
TEST_F(ConfigFiles, TheDataFolderMattersOnlyForBackups) {
    // A regular file takes the place of the data folder, so creating the backup folders beneath it
    // fails in the file system, even for a user with full rights.
    const auto blocked = m_root / "blocked";
    write_bytes(blocked, "a file where the data folder should be");
    struct Case {
        const char* what;
        std::optional<fs::path> data;
        bool existing;
        std::string message; // empty: written; else the message's start
    };
    const Case cases[] = {
        {"first write, no data folder", std::nullopt, false, ""},
        {"first write, data folder unusable", blocked, false, ""},
        {"replace, no data folder", std::nullopt, true, "无法确定应用数据目录"},
        {"replace, data folder unusable", blocked, true, "创建备份目录失败："},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, case0 to case3, so a file written by one case cannot
        // turn the first write of a later case into a replacement.
        const auto target = home() / ("case" + std::to_string(index++)) / "config.toml";
        if (c.existing) {
            write_bytes(target, "old");
        }
        auto environment = env();
        environment.data_dir = [d = c.data] { return d; };
        const auto written = write_config_file(environment, "codex", target, "new",
                                               c.existing ? std::optional<std::string>("old") : std::nullopt);
        if (c.message.empty()) {
            ASSERT_TRUE(written) << written.error().message;
            EXPECT_EQ(read_bytes(target), "new");
            continue;
        }
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().message.starts_with(c.message)) << written.error().message;
        // Only the case that names a folder gets as far as a failing system call, so only its
        // message has to carry the system's error number. With no folder at all there is no such
        // error to quote.
        if (c.data) {
            EXPECT_NE(written.error().message.find("(os error "), std::string::npos) << written.error().message;
        }
        EXPECT_EQ(read_bytes(target), "old");
    }
    // The whole command too: a first configuration with no data folder at all.
    auto environment = env();
    environment.data_dir = [] { return std::optional<fs::path>(); };
    const auto configured = configure_tool(environment, "claude", test_key, "m");
    ASSERT_TRUE(configured) << configured.error().message;
    EXPECT_TRUE(fs::exists(home() / ".claude" / "settings.json"));
}

// A writer killed halfway leaves its temporary file; the next write of that target clears the
// temporary files of its own pattern and nothing else.
TEST_F(ConfigFiles, TheNextWriteRemovesStaleTemporaryFilesOfItsTarget) {
    const auto folder = home() / ".codex";
    const auto target = folder / "config.toml";
    write_bytes(target, "old");
    // Names count as stale only if they consist of a dot, the target's file name, a dot, digits
    // alone and .tmp. The length of the number does not matter: a single 1 is matched as well as a
    // 19-digit stamp.
    const std::vector<std::string> stale = {".config.toml.1734171234567890123.tmp", ".config.toml.1.tmp"};
    // Each of these misses the pattern in one way: no stamp, a letter in the stamp, another
    // target's name, no leading dot, another extension. Deleting one of them would destroy a file
    // that belongs to somebody else.
    const std::vector<std::string> kept = {".config.toml.tmp", ".config.toml.12a.tmp",
                                           ".other.toml.1734171234567890123.tmp", "config.toml.1734171234567890123.tmp",
                                           ".config.toml.1734171234567890123.bak"};
    for (const auto& name : stale) {
        write_bytes(folder / name, "half");
    }
    for (const auto& name : kept) {
        write_bytes(folder / name, "someone else's");
    }
    const auto written = write_config_file(env(), "codex", target, "new", "old");
    ASSERT_TRUE(written) << written.error().message;
    // Comparing the whole folder with a map catches both mistakes at once: a stale file that
    // survived and a kept file that was removed or changed.
    std::map<std::string, std::string> expected{{"config.toml", "new"}};
    for (const auto& name : kept) {
        expected[name] = "someone else's";
    }
    EXPECT_EQ(tree(folder), expected);
}

// Each step of the write can fail; each says which with its own prefix, the target keeps its old
// content and no temporary file stays behind.
TEST_F(ConfigFiles, AFailureAtAnyStepKeepsTheOldFileAndLeavesNoTemporaryFile) {
    struct Case {
        platform::FileStep step;
        bool existing;
        std::string prefix;
    };
    // The folder step can only fail for a new target, because an existing file already has its
    // folder, and the backup step needs an old file to copy. Write and flush share one prefix.
    // Replacement is tried both with and without an old file, since there may be nothing to
    // replace.
    const Case cases[] = {
        {platform::FileStep::create_folder, false, "创建配置目录失败："},
        {platform::FileStep::backup_copy, true, "备份旧配置失败："},
        {platform::FileStep::temporary_file, true, "创建临时文件失败："},
        {platform::FileStep::write, true, "写入临时配置失败："},
        {platform::FileStep::flush, true, "写入临时配置失败："},
        {platform::FileStep::replace, true, "替换配置失败："},
        {platform::FileStep::replace, false, "替换配置失败："},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix + (c.existing ? " (existing)" : " (new)"));
        const auto folder = home() / ("case" + std::to_string(index++));
        const auto target = folder / "settings.json";
        if (c.existing) {
            write_bytes(target, "{\"old\": true}");
        }
        const auto before = tree(folder);
        // Declared outside the inner block so that the result outlives the guard. The fault is
        // limited to the one write: the checks below and the setup of the next case touch the disk
        // too and must not run into it.
        Result<WriteOutcome> written;
        {
            FaultGuard fault(c.step);
            written = write_config_file(env(), "claude", target, "{\"new\": true}",
                                        c.existing ? std::optional<std::string>("{\"old\": true}") : std::nullopt);
        }
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().message.starts_with(c.prefix)) << written.error().message;
        EXPECT_TRUE(written.error().message.find("(os error ") != std::string::npos) << written.error().message;
        // The target's folder holds exactly what it held before: the old file and nothing else.
        EXPECT_EQ(tree(folder), before);
    }
}

TEST_F(ConfigFiles, LoadingRefusesWhatIsNotAJsonObject) {
    struct Case {
        std::string text;
        std::string message_start;
    };
    // The reader is strict: empty text, comments, trailing commas and anything after the first
    // value are parse errors, while the byte 0xff is invalid UTF-8 and already fails as a read
    // error. -9223372036854775809 is one below the smallest signed 64-bit integer, and
    // 1.00000000000000001 would become 1.0 as a double. The 5000 bare arrays get the nesting
    // message and not the "not an object" one, so depth is judged before the type of the root.
    const Case cases[] = {
        {"", "现有 JSON 配置无法解析，未进行覆盖："},
        {" \n\t ", "现有 JSON 配置无法解析，未进行覆盖："},
        {"{\n  // comment\n  \"a\": 1\n}", "现有 JSON 配置无法解析，未进行覆盖："},
        {"{\"a\": 1,}", "现有 JSON 配置无法解析，未进行覆盖："},
        {"{\"a\": 1} {", "现有 JSON 配置无法解析，未进行覆盖："},
        {"[1, 2]", "现有 JSON 配置不是对象，未进行覆盖"},
        {"null", "现有 JSON 配置不是对象，未进行覆盖"},
        {"\"text\"", "现有 JSON 配置不是对象，未进行覆盖"},
        {std::string("{\"a\": \"\xff\"}"), "读取配置失败："},
        // Numbers that would come back with another value, and nesting too deep to write back.
        {"{\"id\": 12345678901234567890123}",
         "现有 JSON 配置中的数字 12345678901234567890123 无法原样保留，未进行覆盖"},
        {"{\"id\": -9223372036854775809}", "现有 JSON 配置中的数字 -9223372036854775809 无法原样保留，未进行覆盖"},
        {"{\"x\": 1.00000000000000001}", "现有 JSON 配置中的数字 1.00000000000000001 无法原样保留，未进行覆盖"},
        {"{\"a\":" + std::string(513, '[') + std::string(513, ']') + "}", "现有 JSON 配置嵌套超过 512 层，未进行覆盖"},
        {std::string(5000, '[') + std::string(5000, ']'), "现有 JSON 配置嵌套超过 512 层，未进行覆盖"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto path = home() / "x.json";
        write_bytes(path, c.text);
        auto loaded = load_json_object(path);
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().message.starts_with(c.message_start)) << loaded.error().message;
    }
    // What is written back with the same value loads.
    const std::string deep = "{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}";
    // Only the value has to survive, not the spelling: 1E2 and 2.50 load although they may be
    // written back differently. The integers are the largest unsigned and the smallest signed
    // 64-bit values, the last ones that fit.
    for (const std::string& text :
         std::vector<std::string>{"{\"n\": 18446744073709551615, \"m\": -9223372036854775808}",
                                  "{\"f\": 0.1, \"g\": 1.5e300, \"h\": 1E2, \"i\": -0.0, \"j\": 2.50}", deep}) {
        SCOPED_TRACE(text.substr(0, 80));
        write_bytes(home() / "x.json", text);
        const auto loaded = load_json_object(home() / "x.json");
        EXPECT_TRUE(loaded) << loaded.error().message;
    }
    // A missing file is no error but an empty object, so a first configuration can go through the
    // same merge as a later one.
    auto missing = load_json_object(home() / "missing.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, nlohmann::json::object());
}

TEST_F(ConfigFiles, LoadingTomlAcceptsAnEmptyFileAndRefusesBrokenOnes) {
    const auto path = home() / "config.toml";
    // An empty file is a valid TOML document with no keys, unlike JSON, where empty text is
    // refused.
    write_bytes(path, "");
    auto empty = load_toml_document(path);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->root().empty());

    write_bytes(path, "a = \n");
    auto broken = load_toml_document(path);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("现有 TOML 配置无法解析，未进行覆盖：line 1"))
        << broken.error().message;

    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The text is rejected
    // as unreadable before TOML syntax matters, hence the different message from the broken
    // document above.
    write_bytes(path, "a = \"\xc3\x28\"\n");
    auto invalid = load_toml_document(path);
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().message.starts_with("读取配置失败：")) << invalid.error().message;

    EXPECT_TRUE(load_toml_document(home() / "missing" / "config.toml"));
}

TEST(StripAuthHeaders, RemovesCompetingAuthorizationInAnyCaseAndKeepsTheRest) {
    // JSON keys are case-sensitive, so Authorization and authorization are separate members and
    // both have to go. proxy-authorization stays because whole names are compared, not parts of
    // them.
    nlohmann::json headers = {{"Authorization", "Bearer a"},
                              {"X-OPENAI-ACTOR-AUTHORIZATION", "b"},
                              {"authorization", "c"},
                              {"X-Trace", "keep"},
                              {"proxy-authorization", "keep too"}};
    strip_auth_headers(headers);
    EXPECT_EQ(headers, (nlohmann::json{{"X-Trace", "keep"}, {"proxy-authorization", "keep too"}}));

    auto document = toml::parse("h = { Authorization = \"a\", \"X-OpenAI-Actor-Authorization\" = \"b\", x = 1 }\n");
    ASSERT_TRUE(document);
    auto table = *document->root().get_table("h");
    strip_auth_headers(table);
    EXPECT_EQ(table.keys(), std::vector<std::string>{"x"});
}

// Another program rewriting the file between the read and the replacement is not overwritten blindly:
// the merge is repeated once from what it wrote; a second change refuses.
TEST_F(ConfigFiles, AConcurrentRewriteIsMergedAgainOnceThenRefused) {
    const auto target = home() / "settings.json";
    write_bytes(target, "v1");
    int calls = 0;
    // The first call receives v1 and changes the file to v2 behind the writer's back, so its
    // result "v1+merged" must be thrown away. The second call receives v2, and nothing changes
    // after it, which gives "v2+merged".
    auto rewritten_once = update_config_file(env(), "claude", target, [&](const std::optional<std::string>& current) {
        if (calls++ == 0) {
            write_bytes(target, "v2");
        }
        return Result<std::string>(*current + "+merged");
    });
    ASSERT_TRUE(rewritten_once) << rewritten_once.error().message;
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(read_bytes(target), "v2+merged");

    int round = 0;
    // Here the file changes during each merge, so the second attempt is outdated as well. The
    // final "other program 2" shows that the callback ran exactly twice and that "mine" was never
    // written.
    auto always = update_config_file(env(), "claude", target, [&](const std::optional<std::string>&) {
        write_bytes(target, "other program " + std::to_string(++round));
        return Result<std::string>("mine");
    });
    ASSERT_FALSE(always);
    EXPECT_TRUE(always.error().message.ends_with("未进行覆盖")) << always.error().message;
    EXPECT_EQ(read_bytes(target), "other program 2");
    EXPECT_TRUE(files_ending(home(), ".tmp").empty());
}

TEST_F(ConfigFiles, JsonOutputKeepsByteOrderMarkAndCrlf) {
    const std::string original = "\xEF\xBB\xBF{\r\n  \"b\": 1,\r\n  \"a\": {\"x\": \"line\\nbreak\"}\r\n}\r\n";
    auto object = parse_json_object(original);
    ASSERT_TRUE(object) << object.error().message;
    // The original text supplies only the style, here a byte order mark and CRLF; the members come
    // from the object, sorted by key. The \n inside the string is a JSON escape of two characters
    // and must not become a line ending. The final line break of the original is not carried over.
    auto text = render_json_config(*object, original, "Claude");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "\xEF\xBB\xBF{\r\n  \"a\": {\r\n    \"x\": \"line\\nbreak\"\r\n  },\r\n  \"b\": 1\r\n}");

    // The same object with an original that has neither mark nor line breaks: the output falls
    // back to plain LF, so the style really follows the text passed in and is not remembered by
    // the object.
    auto plain = render_json_config(*object, std::string("{\"b\": 1}"), "Claude");
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "{\n  \"a\": {\n    \"x\": \"line\\nbreak\"\n  },\n  \"b\": 1\n}");
}

} // namespace
} // namespace kelvor::toolconfig::testing
