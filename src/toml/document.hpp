#pragma once

// A format-preserving TOML 1.0 document.
//
// Every byte of the parsed text belongs either to a token (key, value, table header) or to the
// whitespace and comments around it, so printing an untouched document gives back its input byte for
// byte (line endings and a UTF-8 byte-order mark included). Edits change only what they touch: a value
// replaced in place keeps its key, the key's comment and the spacing around it; new keys, tables and
// lines are written in a plain default layout with the document's own line ending.
//
// Typical use:
//
//     auto document = kelvor::toml::parse(text);
//     if (!document) return document.error().describe();
//     kelvor::toml::Table root = document->root();
//     root.set_string("model", "gpt-5");
//     std::optional<kelvor::toml::Node> providers = root.get("model_providers");
//     kelvor::toml::Table table = providers ? *providers->as_table() : root.insert_table("model_providers");
//     ...
//     std::string out = document->to_string();
//
// Handles (`Table`, `Node`) are small values that point into their document. Moving the document keeps
// them valid. A handle to something that was replaced or removed must not be used any more. A document
// is not thread-safe; use one thread at a time.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toml/expected.hpp"

namespace kelvor::toml {

namespace detail {
struct DocumentState;
struct TableNode;
struct ValueNode;
struct ArrayOfTablesNode;
} // namespace detail

// Why a text is not a TOML document: the position (1-based line and column, the column counted in
// characters) where reading stopped and what was expected there.
struct ParseError {
    std::size_t line = 1;
    std::size_t column = 1;
    std::string message;

    // "line 3, column 7: expected '=' after a key"
    std::string describe() const;
};

// What a key (or an array element) holds. Tables come in four kinds that behave the same for lookups
// and edits but are written differently:
//   standard_table  - has a [header] of its own (the root table and [[array]] elements report this too)
//   implicit_table  - exists only because a deeper header names it ([a.b.c] creates a and a.b)
//   dotted_table    - defined by dotted keys (a.b = 1 creates the table a)
//   inline_table    - written as a value: { a = 1 }
enum class Kind {
    string,
    integer,
    floating,
    boolean,
    offset_datetime, // 1979-05-27T07:32:00Z
    local_datetime,  // 1979-05-27T07:32:00
    local_date,      // 1979-05-27
    local_time,      // 07:32:00
    array,
    inline_table,
    standard_table,
    implicit_table,
    dotted_table,
    array_of_tables,
};

// True for the four table kinds (not for arrays of tables).
bool is_table(Kind kind);
// A short English name of the kind ("string", "inline table", "array of tables", ...).
std::string_view kind_name(Kind kind);

struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
    friend bool operator==(const Date&, const Date&) = default;
};

struct Time {
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0; // digits below a nanosecond are dropped
    friend bool operator==(const Time&, const Time&) = default;
};

// The four date-time kinds: an offset date-time has all three parts, a local date-time has no offset,
// a local date only a date and a local time only a time.
struct Datetime {
    std::optional<Date> date;
    std::optional<Time> time;
    std::optional<int> offset_minutes; // Z is 0
    friend bool operator==(const Datetime&, const Datetime&) = default;
};

class Table;

// Read access to what a key or an array element holds.
class Node {
public:
    Kind kind() const;
    bool is_table() const { return toml::is_table(kind()); }

    // The table, for the four table kinds; nullopt otherwise.
    std::optional<Table> as_table() const;

    // The decoded value when the node is of that kind; nullopt otherwise.
    std::optional<std::string_view> as_string() const;
    std::optional<std::int64_t> as_integer() const;
    std::optional<double> as_float() const;
    std::optional<bool> as_bool() const;
    std::optional<Datetime> as_datetime() const; // any of the four date-time kinds

    // Elements of an array or the tables of an array of tables; 0 for every other kind.
    std::size_t size() const;
    // Element `index` (< size()). The elements of an array of tables are tables (standard_table).
    Node at(std::size_t index) const;

    // The exact source text of a value (string, number, date-time, bool, array, inline table) as it is
    // written now; empty for the table kinds that are not values and for arrays of tables.
    std::string source() const;

private:
    friend class Table;
    friend struct NodeAccess;
    detail::DocumentState* m_state = nullptr;
    detail::ValueNode* m_value = nullptr;          // a value, or
    detail::TableNode* m_table = nullptr;          // a table that is not a value, or
    detail::ArrayOfTablesNode* m_tables = nullptr; // an array of tables
};

// Failure of `set_string_at` / `table_at`: the key at `path[index]` exists and holds `found`, which is
// not a table, so the path cannot be followed. Nothing was changed.
struct PathError {
    std::size_t index = 0;
    std::string key;
    Kind found = Kind::string;
    std::string describe() const; // "key \"model\" holds a string, not a table"
};

// A table of any kind: the root, a [section], an implicit table, a dotted-key table or an inline table.
// Lookups and edits work the same on all of them; new content is written the way the kind requires.
class Table {
public:
    Kind kind() const;

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The keys in the order they first appear in the document (decoded, unquoted).
    std::vector<std::string> keys() const;
    bool contains(std::string_view key) const;
    std::optional<Node> get(std::string_view key) const;
    // The key's table when it holds one of the four table kinds; nullopt when absent or not a table.
    std::optional<Table> get_table(std::string_view key) const;

    // Sets `key` to a value. An existing key-value keeps its place, the spacing around it and its
    // comment, whatever kind of value it held; a key that held a [section] or dotted-key table loses that
    // table (with its sub-tables) and becomes a plain key-value line in this table. A new key is appended
    // after this table's last key as `key = value`. Strings are written as basic strings ("...") with
    // the needed escapes; keys that are not bare are quoted.
    void set_string(std::string_view key, std::string_view value);
    void set_bool(std::string_view key, bool value);
    void set_integer(std::string_view key, std::int64_t value);

    // Removes `key` and whatever it holds. A key-value line goes with its line ending and trailing
    // comment; comment lines above it stay. A section goes with its sub-sections. False when absent.
    bool remove(std::string_view key);

    // Inserts a new empty standard table under `key`, replacing whatever the key held. It is written as
    // a [a.b] header placed after the last section that belongs to this table, with a blank line before
    // it. Inside an inline table (which cannot hold sections) the new table is inline instead.
    Table insert_table(std::string_view key);
    // Inserts a new empty inline table `key = {}` (appended like a new key), replacing whatever the key
    // held. Keys set in it later are written inside the braces: { a = "x", b = true }.
    Table insert_inline_table(std::string_view key);

    // Index-or-create: the table held by `key` if it holds one (of any table kind, used unchanged); a new
    // empty inline table if the key is absent; nullopt (and no change) if the key holds anything else.
    std::optional<Table> table_or_create_inline(std::string_view key);

    // Follows `path` from this table with table_or_create_inline for every key, returning the last
    // table. On a key that holds a non-table nothing is changed and the error names that key.
    expected<Table, PathError> table_at(std::span<const std::string_view> path);
    expected<Table, PathError> table_at(std::initializer_list<std::string_view> path) {
        return table_at(std::span<const std::string_view>(path.begin(), path.size()));
    }
    // Follows all keys of `path` but the last like table_at, then sets the last key to `value`
    // (replacing whatever it held). `path` must not be empty.
    expected<void, PathError> set_string_at(std::span<const std::string_view> path, std::string_view value);
    expected<void, PathError> set_string_at(std::initializer_list<std::string_view> path, std::string_view value) {
        return set_string_at(std::span<const std::string_view>(path.begin(), path.size()), value);
    }

    friend bool operator==(const Table& a, const Table& b) { return a.m_table == b.m_table; }

private:
    friend class Node;
    friend class Document;
    friend struct NodeAccess;
    Table(detail::DocumentState* state, detail::TableNode* table) : m_state(state), m_table(table) {}
    detail::DocumentState* m_state = nullptr;
    detail::TableNode* m_table = nullptr;
};

class Document {
public:
    // An empty document (what an empty file parses to).
    Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    Table root() const;

    // The document as text: the parsed input byte for byte where nothing was edited.
    std::string to_string() const;

    // The line ending used for new lines: the first one of the parsed text, "\n" when it had none.
    std::string_view newline() const;

private:
    friend expected<Document, ParseError> parse(std::string_view text);
    std::unique_ptr<detail::DocumentState> m_state;
};

// Parses a whole TOML 1.0 document (UTF-8, optionally with a byte-order mark). An empty text is an
// empty document.
expected<Document, ParseError> parse(std::string_view text);

// `key` as it must be written in a document: bare when it consists only of A-Z a-z 0-9 _ -, otherwise
// as a basic string.
std::string format_key(std::string_view key);
// `value` as a TOML basic string with its quotes and escapes ("a\"b\n").
std::string format_string(std::string_view value);

} // namespace kelvor::toml
