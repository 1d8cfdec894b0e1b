// Edits in the form "given this text, this edit, exactly this text".

#include "toml/document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace toml = kelvor::toml;

namespace {

struct EditCase {
    // Becomes the end of the test's name in gtest, so it must be unique and hold only letters,
    // digits or underscores.
    const char* name;
    std::string input;
    std::function<void(toml::Table)> edit;
    std::string expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of EditCase.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

// Parses input, runs edit on the root table and returns the printed text. That text is parsed
// again on the way, so a case fails if its result is not valid TOML, even when it equals the
// expected text.
std::string edited(const std::string& input, const std::function<void(toml::Table)>& edit) {
    auto document = toml::parse(input);
    EXPECT_TRUE(document) << document.error().describe();
    if (!document)
        return {};
    // The table is passed by value but works on the document it came from, which is why to_string
    // sees the edit.
    edit(document->root());
    std::string out = document->to_string();
    auto again = toml::parse(out);
    EXPECT_TRUE(again) << "edited text does not parse: " << again.error().describe() << "\n" << out;
    return out;
}

// Steps into a table that must already exist. The result still edits the same document, so calls
// can be nested: table(table(root, "p"), "h") reaches p.h.
toml::Table table(toml::Table t, std::string_view key) {
    auto sub = t.get_table(key);
    EXPECT_TRUE(sub) << key;
    return *sub;
}

class TomlEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(TomlEdit, ChangesOnlyWhatWasEdited) {
    EXPECT_EQ(edited(GetParam().input, GetParam().edit), GetParam().expected);
}

// The expected texts fix the layout as well as the values. When a string replaces [model], its
// [model.sub] goes too, and the new key lands above the headers, because below one it would belong
// to that section. A table known only through [a.b.c] has no place for a key, so it gets an [a]
// header of its own in front of its subsections.
const EditCase edit_cases[] = {
    {"SetKeepsCommentsAboveAndBeside", "# top\nmodel = \"old\"   # chosen model\nother = 1\n",
     [](toml::Table root) { root.set_string("model", "new"); }, "# top\nmodel = \"new\"   # chosen model\nother = 1\n"},
    {"SetReplacesAValueOfAnotherKindInPlace", "model = { a = 1 } # c\nx = [1,\n  2]\n",
     [](toml::Table root) {
         root.set_string("model", "m");
         // The old array covers two lines; the whole value is replaced, so its second line goes as
         // well.
         root.set_bool("x", false);
     },
     "model = \"m\" # c\nx = false\n"},
    {"SetOnASectionMakesItAKeyOfTheParent", "a = 1\n\n[model]\nx = 1\n[model.sub]\ny = 2\n",
     [](toml::Table root) { root.set_string("model", "m"); }, "a = 1\nmodel = \"m\"\n\n"},
    {"NewKeyFollowsTheLastKeyWithItsIndentation", "[a]\n  x = 1 # one\n\n# about b\n[b]\n",
     [](toml::Table root) { table(root, "a").set_string("y", "v"); },
     "[a]\n  x = 1 # one\n  y = \"v\"\n\n# about b\n[b]\n"},
    {"NewKeyAtTheEndOfATextWithoutFinalNewline", "[a]\nx = 1",
     [](toml::Table root) { table(root, "a").set_integer("y", -2); }, "[a]\nx = 1\ny = -2\n"},
    {"InlineTablesStayInline", "p = { name = \"a\" }\nh = {}\n",
     [](toml::Table root) {
         // The new pair goes in before the closing brace, with a comma in front. In the empty
         // table of the next line no comma is needed, and the braces get inner spaces.
         table(root, "p").set_string("url", "u");
         table(root, "h").set_string("k", "v");
     },
     "p = { name = \"a\", url = \"u\" }\nh = { k = \"v\" }\n"},
    {"CrlfStaysCrlf", "a = 1\r\n[t]\r\nx = 1\r\n",
     [](toml::Table root) {
         // New lines take the line ending of the text, the blank line before a new section
         // included.
         table(root, "t").set_bool("y", true);
         root.insert_table("n").set_string("k", "v");
     },
     "a = 1\r\n[t]\r\nx = 1\r\ny = true\r\n\r\n[n]\r\nk = \"v\"\r\n"},
    {"ByteOrderMarkKept",
     "\xEF\xBB\xBF"
     "a = 1\n",
     [](toml::Table root) { root.set_integer("b", 2); },
     "\xEF\xBB\xBF"
     "a = 1\nb = 2\n"},
    {"NewSectionLandsAfterItsSiblings", "[mp]\n[mp.openai]\nx = 1\n\n[other]\ny = 2\n",
     [](toml::Table root) { table(root, "mp").insert_table("kelvor").set_string("name", "K"); },
     "[mp]\n[mp.openai]\nx = 1\n\n[mp.kelvor]\nname = \"K\"\n\n[other]\ny = 2\n"},
    {"NewRootSectionGoesAfterClosingComments", "[a]\nx = 1\n# old = 2\n",
     [](toml::Table root) { root.insert_table("b"); }, "[a]\nx = 1\n# old = 2\n\n[b]\n"},
    {"DottedKeyTableGrowsWithTheSamePrefix", "[p]\nh . a = 1\nz = 2\n",
     [](toml::Table root) { table(table(root, "p"), "h").set_string("b", "v"); },
     "[p]\nh . a = 1\nh . b = \"v\"\nz = 2\n"},
    {"ImplicitTableGetsSubsectionAfterItsLastSection", "[a.b.c]\nx = 1\n[z]\n",
     [](toml::Table root) { table(root, "a").insert_table("d"); }, "[a.b.c]\nx = 1\n\n[a.d]\n[z]\n"},
    {"KeyOnImplicitTableGetsAHeader", "top = 1\n[a.b.c]\nx = 1\n",
     [](toml::Table root) { table(root, "a").set_string("k", "v"); }, "top = 1\n[a]\nk = \"v\"\n[a.b.c]\nx = 1\n"},
    {"RemoveTakesTheLineAndItsCommentButNotTheCommentAbove", "a = 1\n# about b\nb = 2 # two\nc = 3\n",
     [](toml::Table root) { EXPECT_TRUE(root.remove("b")); }, "a = 1\n# about b\nc = 3\n"},
    {"RemoveFromInlineTableFixesCommas", "h = { a = 1, b = 2, c = 3 }\ne = { x = 1 }\n",
     [](toml::Table root) {
         // Which comma goes depends on the place: removing a takes the one after it, removing c
         // the one before it, and { b = 2 } is left. A trailing comma would not be valid in a TOML
         // 1.0 inline table.
         table(root, "h").remove("a");
         table(root, "h").remove("c");
         table(root, "e").remove("x");
     },
     "h = { b = 2 }\ne = {}\n"},
    {"RemoveASectionWithItsSubsections", "[a]\nx = 1\n[a.b]\ny = 2\n[c]\n", [](toml::Table root) { root.remove("a"); },
     "[c]\n"},
    {"EmptiedDottedTableStaysAsEmptyInlineTable", "[p]\nh.\"X-Auth\" = \"z\" # relay\nq = 1\n",
     [](toml::Table root) { table(table(root, "p"), "h").remove("X-Auth"); }, "[p]\nh = {} # relay\nq = 1\n"},
    {"KeysThatAreNotBareAreQuotedAndStringsEscaped", "",
     [](toml::Table root) {
         root.table_or_create_inline("model")->set_string("gpt-5.1", "a\"b\\c\nd\x01\xE4\xB8\xAD");
         root.set_string("", "");
     },
     "model = { \"gpt-5.1\" = \"a\\\"b\\\\c\\nd\\u0001\xE4\xB8\xAD\" }\n\"\" = \"\"\n"},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, TomlEdit, ::testing::ValuesIn(edit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The edit sequence of a provider configuration on a file that does not exist yet.
TEST(TomlEditFlows, ProviderSectionsOnAnEmptyDocument) {
    toml::Document document;
    toml::Table root = document.root();
    root.set_string("model", "gpt-5");
    root.set_string("model_provider", "kelvor");
    // The section prints its own header although it gets no keys, and the subsection's header
    // carries the full path.
    toml::Table providers = root.insert_table("model_providers");
    toml::Table provider = providers.insert_table("kelvor");
    provider.set_string("name", "KELVOR");
    provider.set_bool("requires_openai_auth", false);
    provider.insert_inline_table("http_headers").set_string("x-openai-actor-authorization", "zanthorix");
    EXPECT_EQ(document.to_string(),
              "model = \"gpt-5\"\nmodel_provider = \"kelvor\"\n\n[model_providers]\n\n[model_providers.kelvor]\n"
              "name = \"KELVOR\"\nrequires_openai_auth = false\n"
              "http_headers = { x-openai-actor-authorization = \"zanthorix\" }\n");
}

// Index-or-create along paths: absent keys become inline tables, existing tables of any kind are used.
TEST(TomlEditFlows, PathsCreateInlineTablesAndReuseExistingOnes) {
    auto document = toml::parse("[models]\nother = \"x\"\n");
    ASSERT_TRUE(document);
    toml::Table root = document->root();
    // endpoints is absent, so it becomes an inline table, placed above [models]: a root key
    // written below that header would belong to models.
    ASSERT_TRUE(root.set_string_at({"endpoints", "base"}, "u"));
    ASSERT_TRUE(root.set_string_at({"models", "default"}, "m.1"));
    // Each element of the path is one key, dots included, so m.1 is a single quoted key and not m
    // with 1 inside. The next call finds both tables made here and adds to them.
    ASSERT_TRUE(root.set_string_at({"model", "m.1", "model"}, "m.1"));
    ASSERT_TRUE(root.set_string_at({"model", "m.1", "name"}, "m.1 via K"));
    EXPECT_EQ(document->to_string(),
              "endpoints = { base = \"u\" }\nmodel = { \"m.1\" = { model = \"m.1\", name = \"m.1 via K\" } }\n"
              "[models]\nother = \"x\"\ndefault = \"m.1\"\n");
    EXPECT_EQ(root.get_table("model")->get_table("m.1")->get("name")->as_string(), "m.1 via K");
}

TEST(TomlEditFlows, PathThroughANonTableIsRefusedWithoutChange) {
    const std::string text = "model = \"x\"\n[[endpoints]]\n";
    auto document = toml::parse(text);
    ASSERT_TRUE(document);
    auto result = document->root().set_string_at({"model", "m", "k"}, "v");
    ASSERT_FALSE(result);
    // index counts path elements from 0 and names the one that stands in the way: model itself,
    // not m or k.
    EXPECT_EQ(result.error().index, 0u);
    EXPECT_EQ(result.error().found, toml::Kind::string);
    EXPECT_EQ(result.error().describe(), "key \"model\" holds a string, not a table");
    auto array = document->root().set_string_at({"endpoints", "x"}, "v");
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error().found, toml::Kind::array_of_tables);
    // Neither refusal leaves a trace; a path made halfway would show up here as extra text.
    EXPECT_EQ(document->to_string(), text);
}

// holdings looks kinds up with at(), which throws for one not listed. array_of_tables needs no
// entry, because it is not a table to as_table and gets a fixed mark instead.
const std::map<toml::Kind, std::string> table_tags = {{toml::Kind::standard_table, "standard"},
                                                      {toml::Kind::implicit_table, "implicit"},
                                                      {toml::Kind::dotted_table, "dotted"},
                                                      {toml::Kind::inline_table, "inline"}};

// What a table holds, kinds of tables included, as one comparable text (keys sorted: the order of
// keys in the model and in a reparse may differ).
std::string holdings(const toml::Table& table) {
    std::string out = "{";
    std::vector<std::string> keys = table.keys();
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
        toml::Node node = *table.get(key);
        // a = { b = 1 } comes out as {a:inline{b:1,},}. Plain values are shown by their source
        // text, so 1 and 0x1 would count as different; the entries of an array of tables are not
        // looked into.
        out += key + ":";
        if (auto sub = node.as_table())
            out += table_tags.at(node.kind()) + holdings(*sub);
        else
            out += node.kind() == toml::Kind::array_of_tables ? "[[...]]" : node.source();
        out += ",";
    }
    return out + "}";
}

struct FlowCase {
    const char* name;
    std::string input;
    std::function<void(toml::Table)> edit;
    std::string expected;
    // Checked apart from the text, as one can be right while the other has lost a key.
    std::string holds;
};

// A dotted-key table whose last line goes while a [header] below it stays is from then on made by
// that header alone. The editor must treat it so: replacing its last sub-table used to drop the whole
// table from the model while the new key was still printed (`a.c = "v"` in the text, nothing in the
// document), so a key the adapter removed could stay in a tool's file.
TEST(TomlEditFlows, DottedTableKeptOnlyByASubsection) {
    const FlowCase cases[] = {
        {"ReplaceTheSubsection", "a.b = 1\n[a.c]\n",
         [](toml::Table root) {
             // Takes out the line a.b = 1, so [a.c] is all that still makes a, and its kind goes
             // from dotted to implicit.
             ASSERT_TRUE(table(root, "a").remove("b"));
             EXPECT_EQ(root.get("a")->kind(), toml::Kind::implicit_table);
             // Replaces the section [a.c] by a key. An implicit table has no header to put a key
             // under, so a gets one and becomes a standard table.
             table(root, "a").set_string("c", "v");
         },
         "[a]\nc = \"v\"\n", "{a:standard{c:\"v\",},}"},
        {"ParentsWithoutLinesChangeToo", "top = 1\nx.y.z = 1\nx.w = 2\n[x.y.k]\n",
         [](toml::Table root) {
             // y loses its only dotted line and now hangs on [x.y.k] alone.
             ASSERT_TRUE(table(table(root, "x"), "y").remove("z"));
             EXPECT_EQ(root.get("x")->kind(), toml::Kind::dotted_table); // x.w keeps it dotted
             table(table(root, "x"), "y").set_bool("k", true);
         },
         "top = 1\nx.w = 2\n[x.y]\nk = true\n", "{top:1,x:dotted{w:2,y:standard{k:true,},},}"},
        {"RemovingTheSubsectionAfterwardsKeepsTheTable", "s.t.u = 1\n[s.t.v]\nq = 2\n",
         [](toml::Table root) {
             toml::Table t = table(table(root, "s"), "t");
             ASSERT_TRUE(t.remove("u"));
             ASSERT_TRUE(t.remove("v"));
             // s has no line of its own by now, so n brings an [s] header, put before [s.t]. The
             // emptied t stays as a bare header.
             table(root, "s").set_integer("n", 3);
         },
         "[s]\nn = 3\n[s.t]\n", "{s:standard{n:3,t:standard{},},}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = toml::parse(c.input);
        ASSERT_TRUE(document);
        // An ASSERT inside the edit leaves only the lambda; the checks below still run.
        c.edit(document->root());
        const std::string text = document->to_string();
        EXPECT_EQ(text, c.expected);
        auto again = toml::parse(text);
        ASSERT_TRUE(again) << again.error().describe() << "\n" << text;
        EXPECT_EQ(holdings(document->root()), c.holds);
        // The edited model must equal what a fresh parse makes of its text, table kinds included.
        // Otherwise a further edit would start from a structure that the file does not have.
        EXPECT_EQ(holdings(again->root()), holdings(document->root())) << text;
    }
}

TEST(TomlRead, KindsOfTablesAndValues) {
    auto document = toml::parse("d.x = 1\ni = { y = 2 }\nt = 1979-05-27T07:32:00-08:00\n[s]\n[a.b]\n[[aot]]\n");
    ASSERT_TRUE(document);
    toml::Table root = document->root();
    // Keys come in order of first appearance; a is listed although only [a.b] mentions it.
    EXPECT_EQ(root.keys(), (std::vector<std::string>{"d", "i", "t", "s", "a", "aot"}));
    EXPECT_EQ(root.get("d")->kind(), toml::Kind::dotted_table);
    EXPECT_EQ(root.get("i")->kind(), toml::Kind::inline_table);
    EXPECT_EQ(root.get("s")->kind(), toml::Kind::standard_table);
    EXPECT_EQ(root.get("a")->kind(), toml::Kind::implicit_table);
    EXPECT_EQ(root.get("aot")->kind(), toml::Kind::array_of_tables);
    EXPECT_FALSE(root.get("aot")->is_table());
    EXPECT_EQ(root.get("t")->as_datetime()->offset_minutes, -480);
    EXPECT_EQ(root.get("i")->source(), "{ y = 2 }");
}

// line and column count from 1, and column counts characters, not bytes.
struct ErrorCase {
    std::string text;
    std::size_t line;
    std::size_t column;
};

TEST(TomlParseErrors, SayWhere) {
    // The text "b = " has four characters with its last space, so the missing value is reported at
    // column 5; a = "x has six, so the missing quote is noticed at 7. In the last case the line
    // break after the comma, at column 13, is the error, since a TOML 1.0 inline table may not be
    // broken there.
    const ErrorCase cases[] = {
        {"a = 1\nb = \n", 2, 5},     // missing value
        {"[a]\nx = 1\n[a]\n", 3, 1}, // table defined twice
        {"a = \"x\nb = 1\n", 1, 7},  // string not closed on its line
        {"a = 1 2\n", 1, 7},         // junk after a value
        {"\xEF\xBB\xBF"
         "a = \xFF\n",
         1, 6}, // invalid UTF-8 (the mark counts as one character)
        {"x = { a = 1,\n b = 2 }\n", 1, 13},
    };
    for (const auto& c : cases) {
        auto document = toml::parse(c.text);
        ASSERT_FALSE(document) << c.text;
        EXPECT_EQ(document.error().line, c.line) << c.text << ": " << document.error().describe();
        EXPECT_EQ(document.error().column, c.column) << c.text << ": " << document.error().describe();
        EXPECT_FALSE(document.error().message.empty());
    }
}

} // namespace
