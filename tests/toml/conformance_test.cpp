// The TOML 1.0 conformance data kept beside these tests (toml-test/): every valid document is
// accepted, holds the values of its JSON twin and prints back byte for byte; every invalid document is
// refused with a position.

#include "toml/document.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;
using nlohmann::json;
namespace toml = kelvor::toml;

namespace {

fs::path data_dir() {
    return fs::path(KELVOR_SOURCE_DIR) / "tests" / "toml" / "toml-test";
}

std::string read_bytes(const fs::path& path) {
    // Binary mode, because text mode on Windows turns CRLF into LF, and the byte-for-byte check
    // would then compare altered text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<fs::path> cases(const char* kind) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(data_dir() / kind)) {
        if (entry.is_regular_file() && entry.path().extension() == ".toml")
            found.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting makes failures appear in the same order on
    // each run and machine.
    std::sort(found.begin(), found.end());
    return found;
}

// A value written as TOML text (the twins use the same notation for date-times).
toml::Node parse_scalar(const std::string& text, toml::Document& holder) {
    auto parsed = toml::parse("v = " + text);
    if (!parsed)
        throw std::runtime_error("twin value does not parse: " + text);
    // The document moves into the caller's holder before the node is taken from it. As a local it
    // would be destroyed on return, while the node read from it is still in use.
    holder = std::move(*parsed);
    return *holder.root().get("v");
}

// An offset date-time as an instant: whole seconds since the epoch and the nanoseconds after them. The
// two stay apart because nanoseconds since the epoch overflow 64 bits before the year 1678 and after
// 2262, and TOML's dates run from 0001 to 9999.
std::pair<std::int64_t, std::int64_t> instant(const toml::Datetime& dt) {
    // Days from civil.
    int y = dt.date->year, m = dt.date->month, d = dt.date->day;
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    std::int64_t seconds = days * 86400 + dt.time->hour * 3600 + dt.time->minute * 60 + dt.time->second -
                           static_cast<std::int64_t>(dt.offset_minutes.value_or(0)) * 60;
    return {seconds, dt.time->nanosecond};
}

// Compares one node with the twin's description; returns a difference or an empty string.
std::string compare(const json& expected, const toml::Node& actual, const std::string& where);

std::string compare_table(const json& expected, const toml::Table& table, const std::string& where) {
    if (!expected.is_object())
        return where + ": expected " + expected.type_name() + ", found a table";
    // The loop below looks up just the twin's keys, so this count is what catches a key the twin
    // does not have.
    if (expected.size() != table.size()) {
        return where + ": expected " + std::to_string(expected.size()) + " keys, found " + std::to_string(table.size());
    }
    for (const auto& [key, value] : expected.items()) {
        auto node = table.get(key);
        if (!node)
            return where + ": missing key " + key;
        // The path grows on the way down, so a difference deep inside reads like root.a[2].b. The
        // first one found ends the comparison.
        if (auto diff = compare(value, *node, where + "." + key); !diff.empty())
            return diff;
    }
    return {};
}

std::string compare(const json& expected, const toml::Node& actual, const std::string& where) {
    if (expected.is_object() && expected.size() == 2 && expected.contains("type") && expected.contains("value") &&
        expected["type"].is_string() && expected["value"].is_string()) {
        const std::string type = expected["type"];
        const std::string text = expected["value"];
        static const std::map<std::string, toml::Kind> kinds = {{"string", toml::Kind::string},
                                                                {"integer", toml::Kind::integer},
                                                                {"float", toml::Kind::floating},
                                                                {"bool", toml::Kind::boolean},
                                                                {"datetime", toml::Kind::offset_datetime},
                                                                {"datetime-local", toml::Kind::local_datetime},
                                                                {"date-local", toml::Kind::local_date},
                                                                {"time-local", toml::Kind::local_time}};
        if (kinds.at(type) != actual.kind()) {
            return where + ": expected " + type + ", found " + std::string(toml::kind_name(actual.kind()));
        }
        if (type == "string") {
            return *actual.as_string() == text ? "" : where + ": string differs";
        }
        if (type == "integer") {
            std::int64_t v = 0;
            std::from_chars(text.data(), text.data() + text.size(), v);
            return *actual.as_integer() == v ? "" : where + ": integer differs";
        }
        if (type == "bool") {
            return *actual.as_bool() == (text == "true") ? "" : where + ": bool differs";
        }
        if (type == "float") {
            double a = *actual.as_float();
            std::string t = text.starts_with('+') ? text.substr(1) : text;
            double e = 0;
            std::from_chars(t.data(), t.data() + t.size(), e);
            if (std::isnan(e))
                return std::isnan(a) ? "" : where + ": expected nan";
            return a == e && std::signbit(a) == std::signbit(e) ? "" : where + ": float differs";
        }
        toml::Document holder;
        toml::Datetime e = *parse_scalar(text, holder).as_datetime();
        toml::Datetime a = *actual.as_datetime();
        if (type == "datetime")
            return instant(a) == instant(e) ? "" : where + ": instant differs";
        return a == e ? "" : where + ": date-time differs";
    }
    if (expected.is_array()) {
        if (actual.kind() != toml::Kind::array && actual.kind() != toml::Kind::array_of_tables) {
            return where + ": expected an array, found " + std::string(toml::kind_name(actual.kind()));
        }
        if (expected.size() != actual.size())
            return where + ": array length differs";
        for (std::size_t i = 0; i < actual.size(); ++i) {
            if (auto diff = compare(expected[i], actual.at(i), where + "[" + std::to_string(i) + "]"); !diff.empty()) {
                return diff;
            }
        }
        return {};
    }
    auto table = actual.as_table();
    if (!table)
        return where + ": expected a table, found " + std::string(toml::kind_name(actual.kind()));
    return compare_table(expected, *table, where);
}

TEST(TomlConformance, AcceptsEveryValidDocumentWithItsValuesAndPrintsItBack) {
    auto files = cases("valid");
    ASSERT_FALSE(files.empty()) << "no conformance data under " << data_dir();
    std::size_t passed = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        std::string text = read_bytes(path);
        auto document = toml::parse(text);
        if (!document) {
            // Failures are recorded and the loop goes on, so one run lists all the documents that
            // fail, each under its path from SCOPED_TRACE.
            ADD_FAILURE() << "refused: " << document.error().describe();
            continue;
        }
        json twin = json::parse(read_bytes(fs::path(path).replace_extension(".json")));
        if (auto diff = compare_table(twin, document->root(), "root"); !diff.empty()) {
            ADD_FAILURE() << diff;
            continue;
        }
        if (document->to_string() != text) {
            ADD_FAILURE() << "does not print back byte for byte";
            continue;
        }
        ++passed;
    }
    std::cout << "valid documents: " << passed << "/" << files.size() << "\n";
    EXPECT_EQ(passed, files.size());
}

TEST(TomlConformance, RefusesEveryInvalidDocumentWithAPosition) {
    auto files = cases("invalid");
    ASSERT_FALSE(files.empty()) << "no conformance data under " << data_dir();
    std::size_t passed = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        std::string text = read_bytes(path);
        auto document = toml::parse(text);
        if (document) {
            ADD_FAILURE() << "accepted";
            continue;
        }
        const auto& error = document.error();
        std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        // Lines and columns start at 1. A text with n newlines has n + 1 lines, the last perhaps
        // empty, since an error may lie at the very end of the text. The column is bounded only
        // from below.
        if (error.line < 1 || error.line > lines || error.column < 1 || error.message.empty()) {
            ADD_FAILURE() << "bad position or message: " << error.describe();
            continue;
        }
        ++passed;
    }
    std::cout << "invalid documents: " << passed << "/" << files.size() << "\n";
    EXPECT_EQ(passed, files.size());
}

} // namespace
