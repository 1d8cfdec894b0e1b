// Reads TOML 1.0 into the lossless model: every byte of the input ends up in exactly one text piece.

#include "toml/model.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace kelvor::toml {

namespace {

using namespace detail;

// Arrays and inline tables nested deeper than this are refused instead of exhausting the stack.
constexpr int max_nesting = 128;

// Carries a parse error out of Parser by exception; parse() catches it. The offset is a byte
// position in the whole input, byte order mark included, and becomes a line and column only there.
struct Failure {
    std::size_t offset;
    std::string message;
};

// ASCII only, so a key with accented letters has to be quoted. Digits and '-' count too, which
// lets a bare key look like a number or a date.
bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Characters a number or date-time token may consist of; the whole run is then checked at once.
bool is_token_char(char c) {
    // '-' and '_' as well as letters such as the 'T' of a date or the 'x' of 0xFF come in through
    // the bare key set.
    return is_bare_key_char(c) || c == '+' || c == '.' || c == ':';
}

// The caller must pass a Unicode scalar value; parse_escape rejects surrogates and anything above
// 0x10FFFF first. The lead byte takes the top bits and each later byte takes six more. For U+00E9,
// 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29, which gives the bytes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

// Returns the offset of the lead byte of the first malformed sequence at or after `from`, or npos
// when there is none. `from` must sit on a character boundary, because a continuation byte in lead
// position counts as malformed.
std::size_t detail::invalid_utf8_offset(std::string_view s, std::size_t from) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = from;
    const std::size_t n = s.size();
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp;
        // C0 and C1 are left out because they could only encode values below 0x80 in two bytes.
        // With C2 as the lowest lead byte, a two-byte sequence needs no further test for overlong
        // forms.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // Lead bytes above F4 would start values beyond 0x10FFFF. They fall through to the
            // error branch along with stray continuation bytes.
            len = 4;
            cp = c & 0x07;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text is malformed; this test also keeps the
        // continuation loop inside the buffer.
        if (i + len > n)
            return i;
        // Each continuation byte must have the form 10xxxxxx and adds six bits. E2 82 AC starts
        // with cp = 2, becomes 0x82 after the second byte and 0x20AC after the third.
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The byte patterns alone still admit overlong forms, surrogates and values past the
        // Unicode range. E0 80 80 has a valid shape but decodes to 0, and ED A0 80 decodes to the
        // surrogate 0xD800.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return i;
        }
        i += len;
    }
    return std::string_view::npos;
}

namespace {

// Gregorian rule: 2024 and 2000 are leap years, while 1900 is not, because it divides by 100 but
// not by 400.
bool leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be known to lie in 1..12, since it indexes the table directly.
// parse_datetime tests the month first in the same condition, and short-circuit evaluation keeps a
// bad month from getting here.
int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// A recursive descent parser with one cursor over the input. Methods consume text by moving m_pos,
// build nodes through the document state and throw Failure at the first error. There is no
// recovery, so a half-built tree may be left behind when one throws and must be discarded.
class Parser {
public:
    // Both arguments are held by reference or view, so the text and the state must outlive the
    // parser.
    Parser(std::string_view src, DocumentState& st) : m_src(src), m_st(st) {}

    // Call once on a fresh state: the sections list must already hold the header-less first
    // section, and the root table must exist.
    void parse_document() {
        m_st.source_size = m_src.size();
        if (m_src.starts_with("\xEF\xBB\xBF")) {
            // The mark is kept apart from the text so it can be reproduced. Moving the cursor past
            // it keeps it out of the first leading text, where it would be rejected as a key.
            m_st.bom = "\xEF\xBB\xBF";
            m_pos = 3;
        }
        // Validating the whole input up front lets the later code work byte by byte. Bytes of 0x80
        // and above can then be copied into strings and comments without looking at them again.
        if (auto bad = invalid_utf8_offset(m_src, m_pos); bad != std::string_view::npos) {
            fail_at(bad, "invalid UTF-8");
        }
        // The first line ending decides the newline style of the document. Without a line feed in
        // the text, or with a plain one first, the state keeps the value it came with.
        if (auto nl = m_src.find('\n'); nl != std::string_view::npos && nl > 0 && m_src[nl - 1] == '\r') {
            m_st.newline = "\r\n";
        }
        // Key-values before the first header belong to this section and go straight into the root
        // table.
        m_section = m_st.sections.front();
        m_table = m_st.root;
        while (true) {
            // Blank lines, comment lines and the indentation of the next item collect from here.
            // They become the leading text of that item, or the document's tail if nothing
            // follows.
            std::size_t start = m_pos;
            while (true) {
                skip_blanks();
                // End of input has to be tested separately from the character, because peek() also
                // gives '\0' for a real NUL byte. Such a byte leaves this loop and is then refused
                // as a key.
                if (at_end()) {
                    m_st.tail.assign(m_src.substr(start));
                    return;
                }
                char c = peek();
                if (c == '#') {
                    skip_comment();
                    if (!at_end())
                        expect_newline("expected the end of the line after a comment");
                } else if (c == '\n' || c == '\r') {
                    expect_newline("expected a line feed after a carriage return");
                } else {
                    break;
                }
            }
            std::string_view leading = m_src.substr(start, m_pos - start);
            if (peek() == '[') {
                parse_header(leading);
            } else {
                parse_key_value_line(leading);
            }
        }
    }

    // Byte offset of the next unread character. fail() reports it, so an error points at wherever
    // the cursor stands when it is raised.
    std::size_t m_pos = 0;

private:
    std::string_view m_src;
    DocumentState& m_st;
    // The section and table that receive the next key-value line. parse_header changes them
    // together; they must stay in step because an entry is listed in the section's body and looked
    // up in the table.
    Section* m_section = nullptr;
    TableNode* m_table = nullptr;

    bool at_end() const { return m_pos >= m_src.size(); }
    // Past the end this returns '\0' instead of reading out of bounds, so comparisons with a
    // specific character simply fail there. Where the end matters in itself, use at_end().
    char peek() const { return m_pos < m_src.size() ? m_src[m_pos] : '\0'; }
    char peek_at(std::size_t k) const { return m_pos + k < m_src.size() ? m_src[m_pos + k] : '\0'; }

    // Being [[noreturn]], this can end a branch that would otherwise have to return something or
    // set a variable, such as the hexadecimal digit in parse_escape.
    [[noreturn]] void fail(std::string message) const { throw Failure{m_pos, std::move(message)}; }
    [[noreturn]] void fail_at(std::size_t offset, std::string message) const {
        throw Failure{offset, std::move(message)};
    }

    std::string_view skip_blanks() {
        std::size_t start = m_pos;
        while (m_pos < m_src.size() && (m_src[m_pos] == ' ' || m_src[m_pos] == '\t'))
            ++m_pos;
        return m_src.substr(start, m_pos - start);
    }

    bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek_at(1) == '\n'); }

    // Accepts a line feed or the pair CR LF. A carriage return on its own is an error, as is the
    // end of the input; callers that allow the end test for it first.
    void expect_newline(const char* message) {
        if (peek() == '\n') {
            ++m_pos;
        } else if (peek() == '\r' && peek_at(1) == '\n') {
            m_pos += 2;
        } else {
            fail(message);
        }
    }

    // A comment runs to the end of the line; it may hold tabs and any printable character.
    void skip_comment() {
        ++m_pos; // '#'
        while (!at_end()) {
            // The unsigned type matters: with a signed char, the bytes of a multi-byte character
            // would be negative and look like control characters below 0x20.
            unsigned char c = static_cast<unsigned char>(m_src[m_pos]);
            // The line ending is left unread, so the caller decides whether one is required and
            // which text piece it goes into.
            if (c == '\n' || (c == '\r' && peek_at(1) == '\n'))
                return;
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                fail("control character in a comment");
            ++m_pos;
        }
    }

    // Blanks, an optional comment, then a line ending or the end of the text; returns that text.
    std::string_view line_end(const char* message) {
        std::size_t start = m_pos;
        skip_blanks();
        if (peek() == '#')
            skip_comment();
        // The last line may lack a line ending. The returned text includes the line ending when
        // there is one.
        if (!at_end())
            expect_newline(message);
        return m_src.substr(start, m_pos - start);
    }

    // Blanks, comments and line endings between array elements.
    std::string_view blanks_comments_newlines() {
        std::size_t start = m_pos;
        while (!at_end()) {
            char c = peek();
            if (c == ' ' || c == '\t') {
                ++m_pos;
            } else if (c == '#') {
                skip_comment();
            } else if (c == '\n' || c == '\r') {
                expect_newline("expected a line feed after a carriage return");
            } else {
                break;
            }
        }
        return m_src.substr(start, m_pos - start);
    }

    // ---- keys

    void parse_key(std::vector<KeyPart>& parts) {
        while (true) {
            // Splits a dotted key into parts, each keeping the blanks around it, its raw spelling
            // and its decoded name. In `a . "b"`, the first part has raw `a` and post " ", the
            // second has pre " ", raw `"b"` and name `b`.
            KeyPart part;
            part.pre = skip_blanks();
            std::size_t start = m_pos;
            char c = peek();
            if (c == '"') {
                // Without this test the first two quotes would be read as an empty key, and the
                // error would come later and be harder to understand.
                if (peek_at(1) == '"' && peek_at(2) == '"')
                    fail("a key cannot be a multi-line string");
                part.name = parse_basic_string();
            } else if (c == '\'') {
                if (peek_at(1) == '\'' && peek_at(2) == '\'')
                    fail("a key cannot be a multi-line string");
                part.name = parse_literal_string();
            } else if (is_bare_key_char(c)) {
                // The dot is not a bare key character, so `3.14 = 1` gives the two parts `3` and
                // `14`, not a number.
                while (!at_end() && is_bare_key_char(m_src[m_pos]))
                    ++m_pos;
                part.name.assign(m_src.substr(start, m_pos - start));
            } else {
                fail("expected a key");
            }
            part.raw.assign(m_src.substr(start, m_pos - start));
            part.post = skip_blanks();
            parts.push_back(std::move(part));
            // A dot demands another part, so `a.` fails on the next round with "expected a key".
            // Otherwise the cursor stops at the character after the key's trailing blanks, and the
            // caller decides what must stand there.
            if (peek() != '.')
                return;
            ++m_pos;
        }
    }

    // ---- table headers

    void parse_header(std::string_view leading) {
        // Errors about the meaning of the header, such as a table defined twice, are reported at
        // its opening bracket rather than where the cursor ends up.
        std::size_t header_start = m_pos;
        Section* section = m_st.new_section();
        section->has_header = true;
        section->leading.assign(leading);
        ++m_pos;
        // The second bracket must follow directly. In `[ [a]]` the blank goes to parse_key, which
        // then fails on the bracket. The closing pair is tested in the same strict way.
        if (peek() == '[') {
            section->array = true;
            ++m_pos;
        }
        parse_key(section->key);
        if (peek() != ']')
            fail(section->array ? "expected ']]' after the table name" : "expected ']' after the table name");
        ++m_pos;
        if (section->array) {
            if (peek() != ']')
                fail("expected ']]' after the table name");
            ++m_pos;
        }
        section->trailing.assign(line_end("expected the end of the line after a table header"));
        // The whole line is parsed before the tree is touched. define_section also sets
        // section->table, which m_table needs below.
        define_section(section, header_start);
        m_st.sections.push_back(section);
        m_section = section;
        m_table = section->table;
    }

    // Connects a header to the table tree. The leading key parts are walked or created, then the
    // last part creates a table, appends to an array of tables or takes over an implicit table.
    void define_section(Section* section, std::size_t at) {
        // Header names are absolute, so the walk starts at the root whatever section came before.
        TableNode* table = m_st.root;
        const auto& key = section->key;
        for (std::size_t i = 0; i + 1 < key.size(); ++i) {
            Slot* slot = table->find(key[i].name);
            if (!slot) {
                // A parent that is merely mentioned becomes an implicit table: `[a.b]` creates `a`
                // this way, and a later `[a]` may still define it.
                TableNode* created = m_st.new_table(Kind::implicit_table, table, key[i].name);
                table->add(Slot{key[i].name, nullptr, created, nullptr});
                table = created;
            } else if (slot->table) {
                table = slot->table;
            } else if (slot->tables) {
                // A path through an array of tables means its newest element. After two
                // `[[fruit]]` headers, `[fruit.size]` adds to the second fruit. The list is not
                // empty, because an array node is created together with its first element.
                table = slot->tables->tables.back();
            } else {
                // Slots built in this parser hold exactly one of an entry, a table or an array of
                // tables. With the other two ruled out, the entry is set and can be dereferenced.
                // Inline tables also land here, as their slot holds the entry, so a header cannot
                // extend them.
                fail_at(at, "key '" + key[i].name + "' already holds " +
                                std::string(kind_name(slot->entry->value->kind)) + ", not a table");
            }
        }
        const std::string& name = key.back().name;
        Slot* slot = table->find(name);
        if (section->array) {
            TableNode* element = m_st.new_table(Kind::standard_table, table, name);
            element->section = section;
            section->table = element;
            if (!slot) {
                ArrayOfTablesNode* array = m_st.new_array_of_tables();
                array->tables.push_back(element);
                table->add(Slot{name, nullptr, nullptr, array});
            } else if (slot->tables) {
                // Repeating `[[name]]` is the one case in which a header may name something
                // already defined by a header of the same kind.
                slot->tables->tables.push_back(element);
            } else {
                fail_at(at, "key '" + name + "' is already defined and is not an array of tables");
            }
            return;
        }
        if (!slot) {
            TableNode* created = m_st.new_table(Kind::standard_table, table, name);
            created->section = section;
            section->table = created;
            table->add(Slot{name, nullptr, created, nullptr});
        } else if (slot->table && slot->table->kind == Kind::implicit_table) {
            // The implicit table is promoted in place, so the subtables it already holds stay
            // attached. Its new kind makes a second `[name]` fail below, as does a table created
            // by dotted keys.
            slot->table->kind = Kind::standard_table;
            slot->table->section = section;
            section->table = slot->table;
        } else {
            fail_at(at, "table '" + name + "' is defined more than once");
        }
    }

    // ---- key-values

    void parse_key_value_line(std::string_view leading) {
        Entry* entry = m_st.new_entry();
        entry->leading.assign(leading);
        entry->section = m_section;
        std::size_t key_start = m_pos;
        // A value on its own line starts at depth 0.
        parse_key_value(entry, 0);
        entry->trailing.assign(line_end("expected the end of the line after a value"));
        // Inserted after the rest of the line has been accepted, so a syntax error on the line is
        // reported before a duplicate key. key_start makes a duplicate point at the key and not at
        // the end of the line.
        insert_entry(m_table, entry, nullptr, m_section, key_start);
        m_section->body.push_back(entry);
    }

    void parse_key_value(Entry* entry, int depth) {
        parse_key(entry->key);
        if (peek() != '=')
            fail("expected '=' after a key");
        ++m_pos;
        // Blanks before '=' already belong to the last key part, so this piece holds just those
        // after it.
        entry->value_pre.assign(skip_blanks());
        entry->value = parse_value(depth);
    }

    // Adds `entry` to `table` through its dotted key; the intermediate tables are dotted tables.
    void insert_entry(TableNode* table, Entry* entry, ValueNode* inline_owner, Section* section, std::size_t at) {
        const auto& key = entry->key;
        for (std::size_t i = 0; i + 1 < key.size(); ++i) {
            Slot* slot = table->find(key[i].name);
            if (!slot) {
                TableNode* created = m_st.new_table(Kind::dotted_table, table, key[i].name);
                // A dotted table records where it came from: the section for a key-value line, or
                // the inline table value when inline_owner is given. The other pointer is null.
                created->dotted_section = inline_owner ? nullptr : section;
                created->dotted_inline = inline_owner;
                // Number of key parts that lead to this table. `a.b.c = 1` creates `a` with depth
                // 1 and `b` with depth 2.
                created->dotted_depth = i + 1;
                created->in_value = table->in_value;
                table->add(Slot{key[i].name, nullptr, created, nullptr});
                table = created;
            } else if (slot->table && slot->table->kind == Kind::dotted_table) {
                table = slot->table;
            } else {
                fail_at(at, "key '" + key[i].name + "' is already defined; dotted keys cannot add to it");
            }
        }
        const std::string& name = key.back().name;
        if (table->find(name))
            fail_at(at, "key '" + name + "' is defined more than once");
        // parse_inline_table creates its table before the final key is resolved, so parent and
        // name are filled in here. An inline table that is an array element does not pass through
        // this step and keeps a null parent.
        if (entry->value->table) {
            entry->value->table->parent = table;
            entry->value->table->name = name;
        }
        table->add(Slot{name, entry, nullptr, nullptr});
    }

    // ---- values

    ValueNode* parse_value(int depth) {
        // parse_value, parse_array and parse_inline_table call one another, with the depth rising
        // by one per container. A value at depth 128 is still accepted, one at 129 is refused.
        if (depth > max_nesting)
            fail("arrays and inline tables are nested too deeply");
        std::size_t start = m_pos;
        char c = peek();
        ValueNode* value;
        switch (c) {
        case '"':
            value = m_st.new_value(Kind::string);
            // An empty string `""` has two quotes as well, so the third one has to be tested too.
            if (peek_at(1) == '"' && peek_at(2) == '"') {
                value->text = parse_multiline_basic_string();
            } else {
                value->text = parse_basic_string();
            }
            break;
        case '\'':
            value = m_st.new_value(Kind::string);
            if (peek_at(1) == '\'' && peek_at(2) == '\'') {
                value->text = parse_multiline_literal_string();
            } else {
                value->text = parse_literal_string();
            }
            break;
        case '[':
            // Containers return early and get no raw text here. Their source is spread over the
            // pieces of their elements or entries, and a copy would duplicate it.
            return parse_array(depth);
        case '{':
            return parse_inline_table(depth);
        case 't':
        case 'f': {
            value = m_st.new_value(Kind::boolean);
            std::string_view word = c == 't' ? "true" : "false";
            // The word must also end here, otherwise `trueish` would be read as `true` followed by
            // junk. substr shortens itself near the end of the input, so a truncated word just
            // compares unequal.
            if (m_src.substr(m_pos, word.size()) != word || is_token_char(peek_at(word.size()))) {
                fail("expected a value");
            }
            value->boolean = c == 't';
            m_pos += word.size();
            break;
        }
        default:
            // 'i' and 'n' are let through for `inf` and `nan`. Whether the token really is one of
            // them is settled in parse_number.
            if (!is_digit(c) && c != '+' && c != '-' && c != 'i' && c != 'n')
                fail("expected a value");
            value = parse_number_or_datetime();
        }
        value->raw.assign(m_src.substr(start, m_pos - start));
        return value;
    }

    ValueNode* parse_array(int depth) {
        ValueNode* array = m_st.new_value(Kind::array);
        ++m_pos;
        while (true) {
            // Text before an element goes to that element. If the bracket closes instead, it goes
            // to inner_trailing, as in `[ ]` or after the last comma in `[1, ]`.
            std::string_view pre = blanks_comments_newlines();
            if (peek() == ']') {
                array->inner_trailing.assign(pre);
                ++m_pos;
                return array;
            }
            if (at_end())
                fail("expected ']' to close the array");
            ArrayElement element;
            element.pre.assign(pre);
            element.value = parse_value(depth + 1);
            // Line endings and comments before the comma belong to the element just read; those
            // after the comma go to the next one.
            element.post.assign(blanks_comments_newlines());
            array->elements.push_back(std::move(element));
            if (peek() == ',') {
                ++m_pos;
                // Set after each comma and cleared when ']' follows an element directly. It
                // therefore survives as true just when the last element had a comma after it.
                array->trailing_comma = true;
            } else if (peek() == ']') {
                ++m_pos;
                array->trailing_comma = false;
                return array;
            } else {
                fail("expected ',' or ']' after an array element");
            }
        }
    }

    ValueNode* parse_inline_table(int depth) {
        ValueNode* value = m_st.new_value(Kind::inline_table);
        // Parent and name are still unknown here; insert_entry supplies them if the value belongs
        // to a key. in_value is passed on to the dotted tables created inside.
        TableNode* table = m_st.new_table(Kind::inline_table, nullptr, {});
        table->inline_value = value;
        table->in_value = true;
        value->table = table;
        ++m_pos;
        // Unlike in arrays, only blanks are skipped between the pieces, so an inline table cannot
        // continue on the next line or hold comments outside a nested array.
        std::string_view pre = skip_blanks();
        if (peek() == '}') {
            value->inner_trailing.assign(pre);
            ++m_pos;
            return value;
        }
        while (true) {
            Entry* entry = m_st.new_entry();
            // The blanks were read before parse_key runs, so the pre text of the entry's first key
            // part is empty.
            entry->leading.assign(pre);
            entry->inline_owner = value;
            std::size_t key_start = m_pos;
            parse_key_value(entry, depth + 1);
            entry->trailing.assign(skip_blanks());
            // The section is null because the entry belongs to the inline value. Duplicates are
            // detected within this table just as in a normal one.
            insert_entry(table, entry, value, nullptr, key_start);
            value->entries.push_back(entry);
            if (peek() == ',') {
                ++m_pos;
                pre = skip_blanks();
                // Arrays allow a comma before the closing bracket; inline tables do not.
                if (peek() == '}')
                    fail("an inline table cannot end with a comma");
            } else if (peek() == '}') {
                ++m_pos;
                return value;
            } else if (at_end() || at_newline() || peek() == '\r') {
                fail("expected '}' to close the inline table on the same line");
            } else {
                fail("expected ',' or '}' after a value in an inline table");
            }
        }
    }

    // ---- strings

    void check_string_char(unsigned char c, bool multiline) const {
        // Tabs are allowed everywhere, line feeds in multi-line strings alone. The multi-line
        // loops handle a carriage return before calling this, so it needs no exception here.
        if ((c < 0x20 && c != '\t' && !(multiline && c == '\n')) || c == 0x7F) {
            fail(c == '\n' ? "string not closed before the end of the line" : "control character in a string");
        }
    }

    // A single-line basic string at m_pos (the opening quote); returns its decoded text.
    std::string parse_basic_string() {
        ++m_pos;
        std::string out;
        while (true) {
            if (at_end())
                fail("string not closed");
            char c = m_src[m_pos];
            if (c == '"') {
                ++m_pos;
                return out;
            }
            // Escapes have to be handled before the closing quote is looked for again, so that
            // `\"` stays inside the string. parse_escape moves the cursor past the whole sequence.
            if (c == '\\') {
                parse_escape(out);
                continue;
            }
            check_string_char(static_cast<unsigned char>(c), false);
            out += c;
            ++m_pos;
        }
    }

    // Called with the cursor on the backslash. It appends the decoded character and leaves the
    // cursor after the escape. At the end of the input peek() gives '\0', which ends up in the
    // default case.
    void parse_escape(std::string& out) {
        ++m_pos; // backslash
        char c = peek();
        switch (c) {
        case 'b':
            out += '\b';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'f':
            out += '\f';
            break;
        case 'r':
            out += '\r';
            break;
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case 'u':
        case 'U': {
            std::size_t digits = c == 'u' ? 4 : 8;
            char32_t cp = 0;
            // The cursor stays on the 'u' while the digits are read ahead. Eight hexadecimal
            // digits fill exactly 32 bits, so cp cannot overflow before the range test.
            for (std::size_t i = 1; i <= digits; ++i) {
                char h = peek_at(i);
                int v;
                if (h >= '0' && h <= '9')
                    v = h - '0';
                else if (h >= 'a' && h <= 'f')
                    v = h - 'a' + 10;
                else if (h >= 'A' && h <= 'F')
                    v = h - 'A' + 10;
                else
                    fail("expected " + std::to_string(digits) + " hexadecimal digits in a \\" + c + " escape");
                cp = cp * 16 + static_cast<char32_t>(v);
            }
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                fail("escape is not a Unicode scalar value");
            append_utf8(out, cp);
            // Moves onto the last digit; the shared increment after the switch then steps past it,
            // as it does for one-letter escapes.
            m_pos += digits;
            break;
        }
        default:
            fail("unknown escape sequence");
        }
        ++m_pos;
    }

    std::string parse_literal_string() {
        // A backslash has no meaning in a literal string, so the decoded text is simply the slice
        // between the quotes.
        ++m_pos;
        std::size_t start = m_pos;
        while (true) {
            if (at_end())
                fail("string not closed");
            char c = m_src[m_pos];
            if (c == '\'') {
                std::string out(m_src.substr(start, m_pos - start));
                ++m_pos;
                return out;
            }
            check_string_char(static_cast<unsigned char>(c), false);
            ++m_pos;
        }
    }

    // Skips the line ending right after an opening delimiter, which is not part of the value.
    void skip_first_newline() {
        // Just one line ending is dropped, so a blank first line still yields a line feed. A lone
        // carriage return is left for the caller's loop to reject.
        if (peek() == '\n') {
            ++m_pos;
        } else if (peek() == '\r' && peek_at(1) == '\n') {
            m_pos += 2;
        }
    }

    // At a run of closing quotes: up to two of them may belong to the content before the delimiter.
    bool close_multiline(char quote, std::string& out) {
        std::size_t run = 0;
        while (peek_at(run) == quote)
            ++run;
        // One or two quotes are content. Nothing is consumed, so the caller appends one quote and
        // comes back for the next.
        if (run < 3)
            return false;
        // The last three quotes of a run close the string. A run of five therefore appends two
        // quotes to the content, and six or more cannot be valid.
        if (run > 5)
            fail("too many quotes at the end of a multi-line string");
        out.append(run - 3, quote);
        m_pos += run;
        return true;
    }

    std::string parse_multiline_basic_string() {
        m_pos += 3;
        skip_first_newline();
        std::string out;
        while (true) {
            if (at_end())
                fail("multi-line string not closed");
            char c = m_src[m_pos];
            if (c == '"') {
                if (close_multiline('"', out))
                    return out;
                out += c;
                ++m_pos;
            } else if (c == '\\') {
                // A backslash at the end of a line trims the line ending and the blanks that follow.
                std::size_t k = m_pos + 1;
                // Blanks may stand between the backslash and the line ending, so look ahead
                // without moving. If no line ending follows, the cursor is still on the backslash,
                // as parse_escape expects.
                while (k < m_src.size() && (m_src[k] == ' ' || m_src[k] == '\t'))
                    ++k;
                if (k < m_src.size() &&
                    (m_src[k] == '\n' || (m_src[k] == '\r' && k + 1 < m_src.size() && m_src[k + 1] == '\n'))) {
                    m_pos = k;
                    // Trimming goes on over further blank lines until the next visible character,
                    // and none of the skipped line endings reach the value.
                    while (!at_end()) {
                        char w = peek();
                        if (w == ' ' || w == '\t' || w == '\n') {
                            ++m_pos;
                        } else if (w == '\r' && peek_at(1) == '\n') {
                            m_pos += 2;
                        } else {
                            break;
                        }
                    }
                } else {
                    parse_escape(out);
                }
            } else if (c == '\r') {
                if (peek_at(1) != '\n')
                    fail("expected a line feed after a carriage return");
                // CR LF becomes a single line feed in the decoded value, so the value does not
                // depend on the newline style of the document. The original bytes remain in the
                // raw text.
                out += "\n";
                m_pos += 2;
            } else {
                check_string_char(static_cast<unsigned char>(c), true);
                out += c;
                ++m_pos;
            }
        }
    }

    // Works like the basic form but without escapes. It still builds the string piece by piece,
    // because line endings are normalized and closing quotes may belong to the content.
    std::string parse_multiline_literal_string() {
        m_pos += 3;
        skip_first_newline();
        std::string out;
        while (true) {
            if (at_end())
                fail("multi-line string not closed");
            char c = m_src[m_pos];
            if (c == '\'') {
                if (close_multiline('\'', out))
                    return out;
                out += c;
                ++m_pos;
            } else if (c == '\r') {
                if (peek_at(1) != '\n')
                    fail("expected a line feed after a carriage return");
                out += "\n";
                m_pos += 2;
            } else {
                check_string_char(static_cast<unsigned char>(c), true);
                out += c;
                ++m_pos;
            }
        }
    }

    // ---- numbers and date-times

    ValueNode* parse_number_or_datetime() {
        std::size_t start = m_pos;
        while (!at_end() && is_token_char(m_src[m_pos]))
            ++m_pos;
        // A date followed by a space and a time is one value: 1979-05-27 07:32:00.
        if (m_pos - start == 10 && m_src[start + 4] == '-' && peek() == ' ' && is_digit(peek_at(1)) &&
            is_digit(peek_at(2)) && peek_at(3) == ':') {
            ++m_pos;
            while (!at_end() && is_token_char(m_src[m_pos]))
                ++m_pos;
        }
        std::string_view token = m_src.substr(start, m_pos - start);
        // Four digits and a hyphen cannot begin a valid number, so the token is committed to the
        // date form here and later errors speak of dates. Two digits and a colon do the same for
        // times below.
        if (token.size() >= 5 && is_digit(token[0]) && is_digit(token[1]) && is_digit(token[2]) && is_digit(token[3]) &&
            token[4] == '-') {
            return parse_datetime(token, start);
        }
        if (token.size() >= 3 && is_digit(token[0]) && is_digit(token[1]) && token[2] == ':') {
            ValueNode* value = m_st.new_value(Kind::local_time);
            Time time;
            std::size_t used = parse_time(token, 0, time, start);
            if (used != token.size())
                fail_at(start + used, "unexpected characters after a time");
            value->datetime.time = time;
            return value;
        }
        return parse_number(token, start);
    }

    // Reads exactly `count` digits at s[at]. `offset` is the position of s in the input, so an
    // error points at the first character that is missing or not a digit.
    int digits(std::string_view s, std::size_t at, std::size_t count, std::size_t offset) const {
        int v = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (at + i >= s.size() || !is_digit(s[at + i]))
                fail_at(offset + at + i, "malformed date or time");
            v = v * 10 + (s[at + i] - '0');
        }
        return v;
    }

    // HH:MM:SS[.fraction] at s[at]; returns the number of characters used.
    std::size_t parse_time(std::string_view s, std::size_t at, Time& time, std::size_t offset) const {
        time.hour = digits(s, at, 2, offset);
        if (at + 2 >= s.size() || s[at + 2] != ':')
            fail_at(offset + at + 2, "expected ':' in a time");
        time.minute = digits(s, at + 3, 2, offset);
        if (at + 5 >= s.size() || s[at + 5] != ':')
            fail_at(offset + at + 5, "expected ':' and seconds in a time");
        time.second = digits(s, at + 6, 2, offset);
        // Second 60 is accepted to allow for a leap second. The two-digit fields cannot be
        // negative, so upper limits are enough.
        if (time.hour > 23 || time.minute > 59 || time.second > 60)
            fail_at(offset + at, "time out of range");
        std::size_t i = at + 8;
        if (i < s.size() && s[i] == '.') {
            ++i;
            std::size_t first = i;
            std::uint32_t nanos = 0;
            while (i < s.size() && is_digit(s[i])) {
                // Digits beyond the ninth are read but dropped, so the fraction is truncated and
                // not rounded. It also keeps the value at or below 999999999, which fits in 32
                // bits.
                if (i - first < 9)
                    nanos = nanos * 10 + static_cast<std::uint32_t>(s[i] - '0');
                ++i;
            }
            if (i == first)
                fail_at(offset + i, "expected digits after the decimal point of the seconds");
            // Scales short fractions up to nanoseconds: `.5` gives nanos = 5 after one digit, and
            // eight multiplications by ten turn it into 500000000.
            for (std::size_t k = i - first; k < 9; ++k)
                nanos *= 10;
            time.nanosecond = nanos;
        }
        return i - at;
    }

    ValueNode* parse_datetime(std::string_view s, std::size_t offset) {
        Date date;
        date.year = digits(s, 0, 4, offset);
        // The length test comes first because s[7] and the day digits are read after it. A shorter
        // token such as `1979-05` is refused here.
        if (s.size() < 10 || s[4] != '-' || s[7] != '-')
            fail_at(offset, "malformed date");
        date.month = digits(s, 5, 2, offset);
        date.day = digits(s, 8, 2, offset);
        if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > days_in_month(date.year, date.month)) {
            fail_at(offset, "date out of range");
        }
        if (s.size() == 10) {
            ValueNode* value = m_st.new_value(Kind::local_date);
            value->datetime.date = date;
            return value;
        }
        if (s[10] != 'T' && s[10] != 't' && s[10] != ' ')
            fail_at(offset + 10, "expected 'T' between date and time");
        Time time;
        // parse_time returns a length, so the start of the time is added to get an index into s.
        // It has read at least eight characters by then.
        std::size_t i = 11 + parse_time(s, 11, time, offset);
        ValueNode* value = m_st.new_value(Kind::local_datetime);
        value->datetime.date = date;
        value->datetime.time = time;
        if (i == s.size())
            return value;
        if (s[i] == 'Z' || s[i] == 'z') {
            value->datetime.offset_minutes = 0;
            ++i;
        } else if (s[i] == '+' || s[i] == '-') {
            // The sign covers hours and minutes together: `-07:30` gives -(7 * 60 + 30) = -450.
            int sign = s[i] == '-' ? -1 : 1;
            int hours = digits(s, i + 1, 2, offset);
            if (i + 3 >= s.size() || s[i + 3] != ':')
                fail_at(offset + i + 3, "expected ':' in a time offset");
            int minutes = digits(s, i + 4, 2, offset);
            if (hours > 23 || minutes > 59)
                fail_at(offset + i, "time offset out of range");
            value->datetime.offset_minutes = sign * (hours * 60 + minutes);
            // Steps over the sign and the five characters of HH:MM.
            i += 6;
        } else {
            fail_at(offset + i, "unexpected characters after a date-time");
        }
        if (i != s.size())
            fail_at(offset + i, "unexpected characters after a date-time");
        // The value starts as a local date-time and changes kind once the offset has been read in
        // full, so the early return above leaves the right kind.
        value->kind = Kind::offset_datetime;
        return value;
    }

    // Digits with single underscores between them; `allowed` says which characters are digits.
    std::string strip_underscores(std::string_view s, std::size_t offset, bool (*allowed)(char)) const {
        std::string out;
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '_') {
                // Both neighbours must be digits: `1_000` becomes `1000`, while `_1`, `1_` and
                // `1__0` fail. The tests for the first and last position come first, so the
                // neighbour accesses stay in range.
                if (i == 0 || i + 1 == s.size() || !allowed(s[i - 1]) || !allowed(s[i + 1])) {
                    fail_at(offset + i, "an underscore in a number must stand between two digits");
                }
                continue;
            }
            if (!allowed(s[i]))
                fail_at(offset + i, "unexpected character in a number");
            out += s[i];
        }
        if (out.empty())
            fail_at(offset, "expected digits");
        return out;
    }

    // Tries the forms in a fixed order: sign, `inf` or `nan`, a base prefix, then decimal. The
    // prefix has to come before the search for an exponent, because in `0xE1` the 'E' is a digit.
    ValueNode* parse_number(std::string_view token, std::size_t offset) {
        std::string_view body = token;
        bool negative = false;
        bool signed_ = false;
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
            negative = body[0] == '-';
            signed_ = true;
            body.remove_prefix(1);
        }
        if (body == "inf" || body == "nan") {
            ValueNode* value = m_st.new_value(Kind::floating);
            double v =
                body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
            value->floating = negative ? -v : v;
            return value;
        }
        // A bare `0x` is too short for this branch and fails further down, where 'x' is not a
        // decimal digit.
        if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
            if (signed_)
                fail_at(offset, "hexadecimal, octal and binary integers cannot have a sign");
            int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
            // The unary plus turns each lambda into a plain function pointer, which gives the
            // branches of the conditional one common type that strip_underscores accepts.
            auto allowed = base == 16
                               ? +[](char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
                           : base == 8 ? +[](char c) { return c >= '0' && c <= '7'; }
                                       : +[](char c) { return c == '0' || c == '1'; };
            std::string digits_only = strip_underscores(body.substr(2), offset + 2, allowed);
            std::uint64_t v = 0;
            auto [end, ec] = std::from_chars(digits_only.data(), digits_only.data() + digits_only.size(), v, base);
            // Parsing as unsigned accepts up to 64 bits, so the signed limit is tested separately.
            // 0x7FFFFFFFFFFFFFFF is the largest value allowed; 0x8000000000000000 is refused
            // instead of wrapping to a negative number.
            if (ec != std::errc() || v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                fail_at(offset, "integer out of range");
            }
            ValueNode* value = m_st.new_value(Kind::integer);
            value->integer = static_cast<std::int64_t>(v);
            return value;
        }
        // Decimal: integer part, optional fraction, optional exponent.
        std::size_t dot = body.find('.');
        std::size_t exp = body.find_first_of("eE");
        // npos is the largest possible value, so a missing dot or exponent loses the comparison,
        // and with neither the whole body is the integer part. `12.5e3` has dot = 2 and exp = 4,
        // so int_end is 2.
        std::size_t int_end = std::min(dot, exp);
        std::string_view int_part = body.substr(0, int_end);
        if (int_part.empty() || !is_digit(int_part[0]))
            fail_at(offset, "expected a value");
        std::string digits_only = strip_underscores(int_part, offset + (signed_ ? 1 : 0), is_digit);
        // Tested after the underscores are gone, so `0_1` is refused like `01`. A single `0` is
        // fine, as in `0.5`.
        if (digits_only.size() > 1 && digits_only[0] == '0')
            fail_at(offset, "leading zeros are not allowed");
        // The number is rebuilt without underscores and without a leading '+', neither of which
        // std::from_chars accepts.
        std::string normalized = negative ? "-" + digits_only : digits_only;
        bool is_float = false;
        if (dot != std::string_view::npos) {
            if (exp != std::string_view::npos && exp < dot)
                fail_at(offset + dot, "unexpected '.' in an exponent");
            // The fraction ends at the exponent or at the end of the token. In `12.5e3` its length
            // is 4 - 2 - 1 = 1, which gives `5`.
            std::string_view fraction =
                body.substr(dot + 1, (exp == std::string_view::npos ? body.size() : exp) - dot - 1);
            if (fraction.empty() || !is_digit(fraction[0]))
                fail_at(offset + dot, "expected digits after the decimal point");
            normalized += "." + strip_underscores(fraction, offset + dot + 1, is_digit);
            is_float = true;
        }
        if (exp != std::string_view::npos) {
            std::string_view exponent = body.substr(exp + 1);
            std::string sign;
            if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
                sign = exponent[0] == '-' ? "-" : "";
                exponent.remove_prefix(1);
            }
            if (exponent.empty() || !is_digit(exponent[0]))
                fail_at(offset + exp, "expected digits in the exponent");
            normalized += "e" + sign + strip_underscores(exponent, offset + exp + 1, is_digit);
            is_float = true;
        }
        if (is_float) {
            double v = 0;
            auto [end, ec] = std::from_chars(normalized.data(), normalized.data() + normalized.size(), v);
            if (ec == std::errc::result_out_of_range) {
                // Underflow rounds to zero; overflow is refused rather than turned into infinity.
                if (normalized.find("e-") == std::string::npos)
                    fail_at(offset, "float out of range");
                v = negative ? -0.0 : 0.0;
            } else if (ec != std::errc() || end != normalized.data() + normalized.size()) {
                fail_at(offset, "malformed float");
            }
            ValueNode* value = m_st.new_value(Kind::floating);
            value->floating = v;
            return value;
        }
        std::int64_t v = 0;
        // The minus sign is part of the text being converted, so -9223372036854775808 fits.
        // Converting the digits first and negating afterwards would overflow for that value.
        auto [end, ec] = std::from_chars(normalized.data(), normalized.data() + normalized.size(), v);
        if (ec != std::errc() || end != normalized.data() + normalized.size())
            fail_at(offset, "integer out of range");
        ValueNode* value = m_st.new_value(Kind::integer);
        value->integer = v;
        return value;
    }
};

} // namespace

// Turns Failure into a returned ParseError, so syntax errors do not leave as exceptions; other
// exceptions, such as a failed allocation, pass through. On failure the partly built document is
// dropped.
expected<Document, ParseError> parse(std::string_view text) {
    Document document;
    Parser parser(text, *document.m_state);
    try {
        parser.parse_document();
    } catch (const Failure& failure) {
        ParseError error;
        // Keeps the loop below inside the text whatever offset was reported. An offset equal to
        // the size is normal and means that something was missing at the end.
        std::size_t offset = std::min(failure.offset, text.size());
        // Line and column are worked out by rescanning from the start, a cost paid just on
        // failure. In "a=1\n=2" an error at offset 4 has passed one line feed, so it is reported
        // at column 1 of the following line.
        for (std::size_t i = 0; i < offset; ++i) {
            if (text[i] == '\n') {
                ++error.line;
                error.column = 1;
            } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ++error.column; // count characters, not continuation bytes
            }
        }
        error.message = failure.message;
        return unexpected(std::move(error));
    }
    return document;
}

} // namespace kelvor::toml
