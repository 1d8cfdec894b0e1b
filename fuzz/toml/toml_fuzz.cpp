// Whatever parses prints back byte for byte; random edits on it print a text that parses again to
// exactly the values the edited document holds, each table of the same kind. The kind is compared as
// well because the editor chooses how to write a table's new keys by its kind: a kind that no longer
// matches the text shows a fault edits earlier than the values that later go astray.

#include "toml/document.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace toml = kelvor::toml;

namespace {

// Aborting is what makes the fuzzer record the current input as a failure; the message goes out
// first because abort does not return.
[[noreturn]] void fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "toml fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// Declared ahead because dump_table and dump call each other for nested tables.
void dump(const toml::Node& node, std::string& out);

// A canonical text of a table's values: keys sorted, each table marked with its kind.
void dump_table(const toml::Table& table, std::string& out) {
    // Sorting removes the order of keys from the comparison: a table listing b before a dumps the
    // same as one listing a before b.
    std::map<std::string, toml::Node> sorted;
    for (const auto& key : table.keys())
        sorted.emplace(key, *table.get(key));
    out += '{';
    for (const auto& [key, node] : sorted) {
        out += toml::format_string(key);
        out += '=';
        dump(node, out);
        out += ',';
    }
    out += '}';
}

void dump(const toml::Node& node, std::string& out) {
    // Tables are handled before the switch, whatever their kind. The kind's number goes in front,
    // so equal values in tables of different kinds give different dumps. The root has no such
    // number, since dump_document enters through dump_table.
    if (auto table = node.as_table()) {
        out += std::to_string(static_cast<int>(node.kind()));
        return dump_table(*table, out);
    }
    switch (node.kind()) {
    // Both array kinds are written alike; table elements still show their own kind through dump.
    case toml::Kind::array:
    case toml::Kind::array_of_tables:
        out += '[';
        for (std::size_t i = 0; i < node.size(); ++i) {
            dump(node.at(i), out);
            out += ',';
        }
        out += ']';
        return;
    case toml::Kind::string:
        out += toml::format_string(*node.as_string());
        return;
    case toml::Kind::integer:
        out += std::to_string(*node.as_integer());
        return;
    case toml::Kind::boolean:
        out += *node.as_bool() ? "true" : "false";
        return;
    case toml::Kind::floating: {
        double v = *node.as_float();
        // NaN compares unequal to itself, so it is reduced to fixed text; its sign is dropped.
        if (std::isnan(v)) {
            out += "nan";
        } else {
            // Without a precision, to_chars writes the shortest text that reads back as the same
            // double, so different values stay different. That takes far less than 64 characters.
            char buffer[64];
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
            out.append(buffer, end);
        }
        return;
    }
    // Every kind not named above is taken for a date-time, so a new kind needs its own case.
    default: {
        toml::Datetime dt = *node.as_datetime();
        out += "dt(";
        if (dt.date)
            out += std::to_string(dt.date->year) + "-" + std::to_string(dt.date->month) + "-" +
                   std::to_string(dt.date->day);
        if (dt.time) {
            out += "T" + std::to_string(dt.time->hour) + ":" + std::to_string(dt.time->minute) + ":" +
                   std::to_string(dt.time->second) + "." + std::to_string(dt.time->nanosecond);
        }
        // An offset of 0 still writes "@0", which keeps it apart from a date-time without any
        // offset.
        if (dt.offset_minutes)
            out += "@" + std::to_string(*dt.offset_minutes);
        out += ")";
    }
    }
}

std::string dump_document(const toml::Document& document) {
    std::string out;
    dump_table(document.root(), out);
    return out;
}

void collect_tables(const toml::Table& table, std::vector<toml::Table>& out) {
    // The table itself goes in before its children, so the result always has at least one entry
    // and random_edit can take a remainder by its size.
    out.push_back(table);
    for (const auto& key : table.keys()) {
        toml::Node node = *table.get(key);
        if (auto sub = node.as_table()) {
            collect_tables(*sub, out);
        } else if (node.kind() == toml::Kind::array_of_tables) {
            for (std::size_t i = 0; i < node.size(); ++i)
                collect_tables(*node.at(i).as_table(), out);
        }
    }
}

// Keys that test quoting: a dot inside one key, an empty key, a space, non-ASCII letters, quotes
// and a lone digit.
const char* const new_keys[] = {"model", "a", "b.c", "", "x y", "ключ", "\"q\"", "1", "a-b_c"};

void random_edit(toml::Document& document, std::minstd_rand& random) {
    // Collected afresh for each edit, because the previous edit may have added or removed tables.
    std::vector<toml::Table> tables;
    collect_tables(document.root(), tables);
    toml::Table table = tables[random() % tables.size()];
    std::vector<std::string> keys = table.keys();
    // About half the edits hit an existing key and the rest use one from new_keys. Testing for an
    // empty list first avoids a remainder by zero.
    std::string key =
        !keys.empty() && random() % 2 ? keys[random() % keys.size()] : new_keys[random() % std::size(new_keys)];
    switch (random() % 8) {
    case 0:
        // Holds a quote, a backslash, a newline, a control character and a non-ASCII letter, so
        // the printer has to escape or pass on each of them.
        table.set_string(key, "v\"\\\n\x01é");
        break;
    case 1:
        table.set_bool(key, random() % 2);
        break;
    case 2:
        // The cast to a signed type comes before the subtraction, so a draw of 1 gives -999
        // instead of wrapping around.
        table.set_integer(key, static_cast<std::int64_t>(random()) - 1000);
        break;
    case 3:
        table.remove(key);
        break;
    case 4:
        table.insert_table(key);
        break;
    case 5:
        table.insert_inline_table(key);
        break;
    case 6:
        (void)table.table_or_create_inline(key);
        break;
    // Only the remainder 7 arrives here. The path has three steps, for example "a", "x y", "leaf".
    // The result is dropped, since the caller compares whatever the document holds afterwards.
    default: {
        std::string_view path[] = {key, new_keys[random() % std::size(new_keys)], "leaf"};
        (void)table.set_string_at(path, "p");
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto document = toml::parse(text);
    if (!document) {
        // Rejected input is no fault in itself, but its error must have a message and a line and
        // column counted from 1.
        const auto& error = document.error();
        if (error.line < 1 || error.column < 1 || error.message.empty())
            fault("error without position", text);
        return 0;
    }
    if (document->to_string() != text)
        fault("does not print back byte for byte", text);

    // Seeding from the text makes the same input replay the same edits, so a recorded failure can
    // be reproduced.
    std::minstd_rand random(static_cast<std::uint32_t>(std::hash<std::string>{}(text)));
    const int edits = 1 + static_cast<int>(random() % 6);
    // Between 1 and 6 edits, with all checks repeated after each, so a fault stops at the first
    // edit that shows it.
    for (int i = 0; i < edits; ++i) {
        random_edit(*document, random);
        std::string printed = document->to_string();
        auto again = toml::parse(printed);
        if (!again)
            fault(("edited text does not parse: " + again.error().describe()).c_str(), text + "\n-----\n" + printed);
        if (dump_document(*again) != dump_document(*document)) {
            fault("edited text holds other values", text + "\n-----\n" + printed + "\n-----\n" +
                                                        dump_document(*document) + "\n-----\n" + dump_document(*again));
        }
        // The printed text is itself valid input, so it has to meet the same byte-for-byte rule.
        if (again->to_string() != printed)
            fault("edited text does not print back", printed);
    }
    return 0;
}
