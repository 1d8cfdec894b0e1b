#pragma once

// The lossless document model behind document.hpp. Two layers share the same nodes:
//
// - the text layer: sections (the root body, then one per [header] or [[header]]) holding key-value
//   entries; every entry and header carries the exact text around it (`leading` before it, `trailing`
//   after it up to and including the line ending), and values keep their source text. Printing
//   concatenates these pieces in order, which gives back the input byte for byte.
// - the table layer: TableNode objects with their keys in document order, pointing at the entries,
//   sub-tables and arrays of tables. Lookups and edits go through it.
//
// All nodes live in deques owned by the document, so their addresses never change and handles stay
// valid while the document is moved. Removed entries and headers are kept as "ghosts" that print only
// the text before them (comment lines above a removed key survive).

#include "toml/document.hpp"

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvor::toml::detail {

struct Entry;
struct Section;

// One part of a (possibly dotted) key: `pre` and `post` are the blanks around it.
struct KeyPart {
    std::string name; // decoded
    std::string raw;  // as written
    std::string pre;
    std::string post;
};

struct ArrayElement {
    std::string pre; // blanks, comments and line endings before the value
    ValueNode* value = nullptr;
    std::string post; // the same after it, before the comma or ']'
};

struct ValueNode {
    Kind kind = Kind::string;
    std::string raw;  // source text of scalars
    std::string text; // decoded string
    std::int64_t integer = 0;
    double floating = 0;
    bool boolean = false;
    Datetime datetime;
    // Arrays: "[" pre value post "," ... inner_trailing "]". Inline tables: "{" entry "," ... inner_trailing "}".
    std::vector<ArrayElement> elements;
    bool trailing_comma = false;
    std::vector<Entry*> entries;
    std::string inner_trailing;
    TableNode* table = nullptr; // the table of an inline table
};

// `key = value` on a line of a section body or inside the braces of an inline table:
// leading key-parts "=" value_pre value trailing.
struct Entry {
    std::string leading;
    std::vector<KeyPart> key;
    std::string value_pre;
    ValueNode* value = nullptr;
    std::string trailing;              // blanks, comment and line ending (in an inline table: blanks before ',' or '}')
    bool removed = false;              // a ghost prints only `leading`
    Section* section = nullptr;        // the body it is in, or
    ValueNode* inline_owner = nullptr; // the inline table it is in
};

struct Section {
    bool has_header = false; // false only for the root body
    bool array = false;      // [[header]]
    bool removed = false;    // a ghost prints only `leading`, without header and body
    std::string leading;
    std::vector<KeyPart> key;
    std::string trailing;
    std::vector<Entry*> body;
    TableNode* table = nullptr;
};

struct Slot {
    std::string key;
    Entry* entry = nullptr;              // a key-value (inline tables included), or
    TableNode* table = nullptr;          // a standard, implicit or dotted table, or
    ArrayOfTablesNode* tables = nullptr; // an array of tables
};

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct TableNode {
    Kind kind = Kind::standard_table;
    bool root = false;
    bool in_value = false; // inside an inline table or an array value: cannot get sections
    std::string name;      // its key in the parent (for [[array]] elements: the array's key)
    TableNode* parent = nullptr;
    std::vector<Slot> slots;
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> index; // built once there are many slots
    Section* section = nullptr;        // standard tables, the root and [[array]] elements
    ValueNode* inline_value = nullptr; // inline tables
    // Dotted tables: where their entries are written and the key path from that place's table.
    Section* dotted_section = nullptr;
    ValueNode* dotted_inline = nullptr;
    std::size_t dotted_depth = 0;

    Slot* find(std::string_view key);
    void add(Slot slot);
    void erase(std::string_view key);
};

struct ArrayOfTablesNode {
    std::vector<TableNode*> tables;
};

struct DocumentState {
    std::deque<ValueNode> values;
    std::deque<Entry> entries;
    std::deque<Section> section_pool;
    std::deque<TableNode> tables;
    std::deque<ArrayOfTablesNode> arrays;

    std::vector<Section*> sections; // in document order; [0] is the root body
    std::string bom;
    std::string tail; // blanks and comments after the last entry or header
    std::string newline = "\n";
    std::size_t source_size = 0; // to reserve the printed text at once
    TableNode* root = nullptr;

    DocumentState();
    ValueNode* new_value(Kind kind);
    Entry* new_entry();
    Section* new_section();
    TableNode* new_table(Kind kind, TableNode* parent, std::string name);
    ArrayOfTablesNode* new_array_of_tables();
};

// Offset of the first byte of `text` (from `from` on) that is not well-formed UTF-8, or npos.
std::size_t invalid_utf8_offset(std::string_view text, std::size_t from);

void render_value(const ValueNode& value, std::string& out);
void render_entry(const Entry& entry, std::string& out);
void render_key(const std::vector<KeyPart>& key, std::string& out);

} // namespace kelvor::toml::detail
