// The document API: lookups, printing and the edits that keep everything they do not touch.

#include "toml/model.hpp"

#include <algorithm>
#include <charconv>

namespace kelvor::toml {

namespace detail {

namespace {
// Tables with more keys than this get a hash index; small ones are scanned.
constexpr std::size_t index_threshold = 8;
} // namespace

// The index is non-empty only while the table holds more than eight keys, so an empty index means
// scanning. The returned pointer goes into slots, so a later add() or erase() can invalidate it;
// finish using it before calling either.
Slot* TableNode::find(std::string_view key) {
    if (!index.empty()) {
        auto it = index.find(key);
        return it == index.end() ? nullptr : &slots[it->second];
    }
    for (auto& slot : slots) {
        if (slot.key == key)
            return &slot;
    }
    return nullptr;
}

// Does not look for an existing key, so callers remove or rule out a duplicate first. The ninth
// key builds the index over all nine slots at once; from the tenth on, just the new position is
// added.
void TableNode::add(Slot slot) {
    slots.push_back(std::move(slot));
    if (slots.size() > index_threshold) {
        if (index.empty()) {
            for (std::size_t i = 0; i < slots.size(); ++i)
                index.emplace(slots[i].key, i);
        } else {
            index.emplace(slots.back().key, slots.size() - 1);
        }
    }
}

void TableNode::erase(std::string_view key) {
    auto it = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) { return s.key == key; });
    if (it == slots.end())
        return;
    slots.erase(it);
    // Every slot after the erased one has moved down by one, so stored positions are stale and the
    // index is rebuilt. Going from nine keys to eight leaves it empty, which switches find() back
    // to scanning.
    index.clear();
    if (slots.size() > index_threshold) {
        for (std::size_t i = 0; i < slots.size(); ++i)
            index.emplace(slots[i].key, i);
    }
}

// The first section has no header and belongs to the root table: it holds the keys written before
// any [header]. Code that places the first sections or keys relies on it being there even in an
// empty document.
DocumentState::DocumentState() {
    root = new_table(Kind::standard_table, nullptr, {});
    root->root = true;
    Section* body = new_section();
    body->table = root;
    root->section = body;
    sections.push_back(body);
}

// Slots, entries and handles keep the raw pointer returned here, so the pool must not move its
// nodes as it grows. Nodes dropped from the text stay in the pool, and the same goes for the other
// new_ methods.
ValueNode* DocumentState::new_value(Kind kind) {
    ValueNode& v = values.emplace_back();
    v.kind = kind;
    return &v;
}

Entry* DocumentState::new_entry() {
    return &entries.emplace_back();
}
Section* DocumentState::new_section() {
    return &section_pool.emplace_back();
}

TableNode* DocumentState::new_table(Kind kind, TableNode* parent, std::string name) {
    TableNode& t = tables.emplace_back();
    t.kind = kind;
    t.parent = parent;
    t.name = std::move(name);
    return &t;
}

ArrayOfTablesNode* DocumentState::new_array_of_tables() {
    return &arrays.emplace_back();
}

// The spacing around each part is kept apart from its spelling. Parts `a` with post " " and `b`
// with pre " " come out as `a . b`, just as they were written.
void render_key(const std::vector<KeyPart>& key, std::string& out) {
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i > 0)
            out += '.';
        out += key[i].pre;
        out += key[i].raw;
        out += key[i].post;
    }
}

void render_entry(const Entry& entry, std::string& out) {
    // The leading text is printed even for a removed entry, so comments and blank lines above a
    // deleted line survive. Its key, value and trailing text, including the line end, go.
    out += entry.leading;
    if (entry.removed)
        return;
    render_key(entry.key, out);
    out += '=';
    out += entry.value_pre;
    render_value(*entry.value, out);
    out += entry.trailing;
}

void render_value(const ValueNode& value, std::string& out) {
    if (value.kind == Kind::array) {
        out += '[';
        for (std::size_t i = 0; i < value.elements.size(); ++i) {
            const ArrayElement& element = value.elements[i];
            out += element.pre;
            render_value(*element.value, out);
            out += element.post;
            // A comma follows each element but the last, and the last one too when trailing_comma
            // is set. Two elements thus print one comma without the flag and two with it.
            if (i + 1 < value.elements.size() || value.trailing_comma)
                out += ',';
        }
        out += value.inner_trailing;
        out += ']';
    } else if (value.kind == Kind::inline_table) {
        out += '{';
        // A comma is printed before each entry but the first, with no check for removed ones. That
        // is why erase_inline() takes entries out of this list instead of flagging them.
        for (std::size_t i = 0; i < value.entries.size(); ++i) {
            if (i > 0)
                out += ',';
            render_entry(*value.entries[i], out);
        }
        out += value.inner_trailing;
        out += '}';
    } else {
        // Scalars print from raw, never from the decoded field, so whoever creates or changes a
        // value has to keep the two in agreement.
        out += value.raw;
    }
}

} // namespace detail

using namespace detail;

// Builds handles; the only place that touches their private members.
struct NodeAccess {
    static Node from_value(DocumentState* st, ValueNode* v) {
        Node n;
        n.m_state = st;
        n.m_value = v;
        return n;
    }
    static Node from_table(DocumentState* st, TableNode* t) {
        Node n;
        n.m_state = st;
        n.m_table = t;
        return n;
    }
    // The value pointer is copied out of the entry. A Node fetched before Editor::set() replaces
    // the value therefore goes on showing the old value; fetch it again to see the new one.
    static Node from_slot(DocumentState* st, const Slot& slot) {
        Node n;
        n.m_state = st;
        if (slot.entry)
            n.m_value = slot.entry->value;
        n.m_table = slot.table;
        n.m_tables = slot.tables;
        return n;
    }
    static Table table(DocumentState* st, TableNode* t) { return Table(st, t); }
};

namespace {

// Replaces bytes that are not well-formed UTF-8 by U+FFFD, so that whatever is written parses again.
std::string valid_utf8(std::string_view s) {
    std::string out;
    std::size_t from = 0;
    while (true) {
        // Each reported byte gets its own replacement and the search resumes one byte later. For
        // `a`, 0xFF, `b` the offset is 1: `a` is copied, U+FFFD is added, and the next pass starts
        // at 2 and copies `b`.
        std::size_t bad = invalid_utf8_offset(s, from);
        if (bad == std::string_view::npos) {
            out.append(s.substr(from));
            return out;
        }
        out.append(s.substr(from, bad - from));
        out += "\xEF\xBF\xBD";
        from = bad + 1;
    }
}

// Bare keys are limited to ASCII letters, digits, `_` and `-`. An empty key is not bare and has to
// be written as `""`; a key such as `a.b` needs quotes too, or its dot would split it in two.
bool is_bare(std::string_view key) {
    if (key.empty())
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}

// Edits on one document.
class Editor {
public:
    explicit Editor(DocumentState& st) : m_st(st) {}

    ValueNode* make_string(std::string_view value) {
        ValueNode* v = m_st.new_value(Kind::string);
        // The repaired text is what as_string() returns and what raw is built from, so reading the
        // value back gives the same string as parsing the printed document.
        v->text = valid_utf8(value);
        v->raw = format_string(v->text);
        return v;
    }

    ValueNode* make_bool(bool value) {
        ValueNode* v = m_st.new_value(Kind::boolean);
        v->boolean = value;
        v->raw = value ? "true" : "false";
        return v;
    }

    ValueNode* make_integer(std::int64_t value) {
        ValueNode* v = m_st.new_value(Kind::integer);
        v->integer = value;
        v->raw = std::to_string(value);
        return v;
    }

    // The value and its table point at each other: rendering goes through the value's entries,
    // lookups through the table's slots. Parent and name stay empty until adopt() fills them in
    // when the value is attached to a key.
    ValueNode* make_inline_table() {
        ValueNode* v = m_st.new_value(Kind::inline_table);
        TableNode* t = m_st.new_table(Kind::inline_table, nullptr, {});
        t->inline_value = v;
        t->in_value = true;
        v->table = t;
        return v;
    }

    // Sets `key` in `table` to `value`: in place when it is a key-value, else as a new line.
    void set(TableNode* table, std::string_view key_text, ValueNode* value) {
        // The key is repaired before the lookup, so that setting the same malformed key twice
        // finds the first line instead of adding a second one.
        std::string key = valid_utf8(key_text);
        if (Slot* slot = table->find(key); slot && slot->entry) {
            // Only the value is swapped. The key's spelling, the spacing around `=` and any
            // comment after the value belong to the entry and stay.
            slot->entry->value = value;
            adopt(table, key, value);
            return;
        }
        // The key exists but has no line of its own: it is a table or an array of tables, whose
        // text must go before a plain line can take the name. append() reads the table's kind
        // afterwards, since remove() can change it.
        if (table->find(key))
            remove(table, key);
        append(table, key, value);
    }

    TableNode* insert_table(TableNode* table, std::string_view key_text) {
        // A [header] cannot be written inside an inline value, so anything living in one gets an
        // inline table instead.
        if (table->in_value || table->kind == Kind::inline_table ||
            (table->kind == Kind::dotted_table && table->dotted_inline)) {
            ValueNode* v = make_inline_table();
            set(table, key_text, v);
            return v->table;
        }
        std::string key = valid_utf8(key_text);
        if (table->find(key))
            remove(table, key);
        // The table may have changed kind (an emptied dotted table becomes inline).
        if (table->kind == Kind::inline_table) {
            ValueNode* v = make_inline_table();
            set(table, key, v);
            return v->table;
        }
        // The new header carries the full path from the root: inserting `c` into table `a.b`
        // writes `[a.b.c]`.
        TableNode* created = m_st.new_table(Kind::standard_table, table, key);
        std::vector<std::string> names = path_names(table);
        names.push_back(key);
        Section* section = make_header(names, created);
        std::size_t last = 0;
        if (table->root) {
            last = m_st.sections.size() - 1;
        } else {
            // The header goes after the last live section of this table's region. With the root
            // body, `[a]`, `[a.b]` and `[c]` at 0 to 3, a new `[a.d]` follows index 2 and lands
            // before `[c]`. For an element of an array of tables this placement is essential,
            // because a header further down would attach to a later element.
            for (std::size_t i = 0; i < m_st.sections.size(); ++i) {
                Section* s = m_st.sections[i];
                if (s->removed)
                    continue;
                if (in_region(s, table))
                    last = i;
            }
        }
        insert_section(last + 1, section, true);
        // A slot fills one of its three pointers: entry for a key-value line, table for a table,
        // tables for an array of tables. Here the header is the table's text, so there is no
        // entry.
        table->add(Slot{key, nullptr, created, nullptr});
        return created;
    }

    bool remove(TableNode* table, std::string_view key) {
        Slot* slot = table->find(key);
        if (!slot)
            return false;
        // Take `a.b = 1` as the only line of `a`. Removing `b` picks that line as keep,
        // remove_text() leaves it alone, the slot for `b` goes, and collapse_to_inline() rewrites
        // the line as `a = {}`.
        if (table->kind == Kind::dotted_table && table->slots.size() == 1) {
            // The table would be left without any line of its own and so vanish from the text; keep
            // it as `prefix = {}` in the place of its first line, or drop it when it has no line.
            Entry* keep = first_entry_of(table);
            if (!keep)
                return remove(table->parent, table->name);
            remove_text(*slot, keep);
            table->erase(key);
            collapse_to_inline(table, keep);
            return true;
        }
        // The text goes first because erase() invalidates slot. The returned index stays usable
        // afterwards, since removed sections are flagged and keep their place in the list.
        std::size_t first_ghost = remove_text(*slot, nullptr);
        table->erase(key);
        // With only `[a.b]` in the text, `a` exists through that header alone. Removing `b` would
        // make `a` disappear as well, so `[a]` is written where `[a.b]` stood.
        if (table->kind == Kind::implicit_table && !has_section(table))
            materialize(table, first_ghost);
        if (table->kind == Kind::dotted_table)
            settle_dotted(table);
        return true;
    }

    // Expects that the key is not in the table yet; set() makes sure of that. The table's kind
    // decides where the line goes: inside the braces, next to the other dotted lines, or in the
    // body of its section.
    void append(TableNode* table, const std::string& key, ValueNode* value) {
        adopt(table, key, value);
        Entry* entry = m_st.new_entry();
        // The space after the key and the one in value_pre give `key = value`. append_dotted()
        // relies on the entry having exactly this one key part when it adds the prefix.
        entry->key.push_back(KeyPart{key, format_key(key), "", " "});
        entry->value_pre = " ";
        entry->value = value;
        if (table->kind == Kind::inline_table) {
            ValueNode* owner = table->inline_value;
            insert_inline(owner, owner->entries.size(), entry);
        } else if (table->kind == Kind::dotted_table) {
            append_dotted(table, entry);
        } else {
            // An implicit table has no section to hold a line, so it gets a header first. Passing
            // npos is fine: materialize() goes by the sub-tables' sections and insert_section()
            // clamps an index past the end.
            if (!table->section)
                materialize(table, std::string_view::npos);
            append_to_body(table->section, entry);
        }
        table->add(Slot{key, entry, nullptr, nullptr});
    }

private:
    DocumentState& m_st;

    void adopt(TableNode* table, const std::string& key, ValueNode* value) {
        // An inline table needs its parent and name later: path_names() walks the parents, and
        // collapse_to_inline() finds the table's slot by its name in the parent.
        if (value->table) {
            value->table->parent = table;
            value->table->name = key;
        }
    }

    // Key names from the root to `table` (an [[array]] element is named by its array).
    static std::vector<std::string> path_names(TableNode* table) {
        std::vector<std::string> names;
        for (TableNode* t = table; t && !t->root; t = t->parent)
            names.push_back(t->name);
        std::reverse(names.begin(), names.end());
        return names;
    }

    // Key names from the place where a dotted table's lines are written to the table itself.
    static std::vector<std::string> dotted_names(TableNode* table) {
        // Filled from the back while climbing the parents. For `a.b.c = 1` under `[x]`, table `b`
        // has depth 2 and yields `a`, `b`; `x` is left out because the header already supplies it.
        std::vector<std::string> names(table->dotted_depth);
        TableNode* t = table;
        for (std::size_t i = table->dotted_depth; i-- > 0; t = t->parent)
            names[i] = t->name;
        return names;
    }

    // A table counts as its own descendant, so callers cover a table's own section and those below
    // it with one test.
    static bool descends_from(TableNode* t, TableNode* ancestor) {
        for (; t; t = t->parent) {
            if (t == ancestor)
                return true;
        }
        return false;
    }

    // Sections whose content belongs to `table`: its own, its sub-tables', and for a dotted table the
    // section its lines are written in.
    static bool in_region(Section* s, TableNode* table) {
        return descends_from(s->table, table) || (table->kind == Kind::dotted_table && s == table->dotted_section);
    }

    // Removed sections stay in the list, so they have to be skipped here; otherwise a table whose
    // last header is gone would still seem to have text.
    bool has_section(TableNode* table) const {
        return std::any_of(m_st.sections.begin(), m_st.sections.end(),
                           [&](Section* s) { return !s->removed && descends_from(s->table, table); });
    }

    static bool has_prefix(const Entry* e, const std::vector<std::string>& names) {
        // The key must be longer than the prefix: `a.b` is a line of table `a`, while `a` alone
        // would be the key itself. Names are compared rather than raw spelling, so `"a".b` matches
        // as well.
        if (e->key.size() <= names.size())
            return false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (e->key[i].name != names[i])
                return false;
        }
        return true;
    }

    // For dotted tables only: one of the two owners must be set. settle_dotted() and
    // collapse_to_inline() clear them, so the lines have to be looked up before that.
    std::vector<Entry*>& container_of(TableNode* dotted) {
        return dotted->dotted_inline ? dotted->dotted_inline->entries : dotted->dotted_section->body;
    }

    // Lines of nested dotted tables count too: `a.b.c = 1` is a line of both `a` and `a.b`.
    Entry* first_entry_of(TableNode* dotted) {
        std::vector<std::string> names = dotted_names(dotted);
        for (Entry* e : container_of(dotted)) {
            if (!e->removed && has_prefix(e, names))
                return e;
        }
        return nullptr;
    }

    // Links the section and the table both ways but does not place the section; nothing is printed
    // until insert_section() puts it in the list. Names `a` and `b c` give `[a."b c"]`.
    Section* make_header(const std::vector<std::string>& names, TableNode* table) {
        Section* section = m_st.new_section();
        section->has_header = true;
        for (const auto& name : names)
            section->key.push_back(KeyPart{name, format_key(name), "", ""});
        section->trailing = m_st.newline;
        section->table = table;
        table->section = section;
        return section;
    }

    // The piece of text that ends everything printed before sections[index], or null at the start.
    std::string* last_piece(std::size_t index) {
        // Walks backwards through exactly what to_string() prints: a live item ends in its
        // trailing text, a removed one prints just its leading text, and the body of a removed
        // section prints nothing. A change to one of the two functions needs the same change in
        // the other.
        for (std::size_t i = index; i-- > 0;) {
            Section* s = m_st.sections[i];
            if (!s->removed) {
                for (auto it = s->body.rbegin(); it != s->body.rend(); ++it) {
                    Entry* e = *it;
                    if (!e->removed)
                        return &e->trailing;
                    if (!e->leading.empty())
                        return &e->leading;
                }
            }
            if (s->has_header) {
                if (!s->removed)
                    return &s->trailing;
                if (!s->leading.empty())
                    return &s->leading;
            }
        }
        return nullptr;
    }

    // The last line of a document may have no line end, and text added after it would join that
    // line. Testing for `\n` accepts both `\n` and `\r\n`; what gets added follows the document's
    // own style.
    void end_line(std::string& s) {
        if (!s.ends_with('\n'))
            s += m_st.newline;
    }

    // Puts a new section before sections[index]; a new last section takes over the text after the last
    // line so that comments closing the previous section stay with it.
    void insert_section(std::size_t index, Section* section, bool blank_line) {
        std::string leading;
        if (index >= m_st.sections.size()) {
            index = m_st.sections.size();
            // The text after the last line would otherwise print below the new section. It becomes
            // the new section's leading text, and clearing the tail keeps it from printing twice.
            leading = std::move(m_st.tail);
            m_st.tail.clear();
        }
        std::string* before = last_piece(index);
        if (!leading.empty()) {
            end_line(leading);
        } else if (before) {
            end_line(*before);
        }
        if (blank_line && (before || !leading.empty())) {
            // A blank line is there when the preceding text ends in two line ends. After `x = 1`
            // and its newline one more is added; if the tail already held an empty line, nothing
            // is. The first text of a document gets no blank line above it.
            std::string combined = (before ? *before : std::string()) + leading;
            std::string blank = m_st.newline + m_st.newline;
            if (!ends_with(combined, blank))
                leading += m_st.newline;
        }
        section->leading = std::move(leading);
        m_st.sections.insert(m_st.sections.begin() + static_cast<std::ptrdiff_t>(index), section);
    }

    // Gives an implicit table a [header] of its own so it can hold keys: before the first section of
    // its sub-tables, or at `position` when it has none left.
    void materialize(TableNode* table, std::size_t position) {
        std::size_t index = std::string_view::npos;
        for (std::size_t i = 0; i < m_st.sections.size(); ++i) {
            if (!m_st.sections[i]->removed && descends_from(m_st.sections[i]->table, table)) {
                index = i;
                break;
            }
        }
        if (index == std::string_view::npos)
            index = position;
        // The new header stands above the comments of the sub-table it precedes, because those are
        // in that section's leading text and stay with it.
        Section* section = make_header(path_names(table), table);
        // From now on the table has a header of its own and no longer depends on its sub-tables,
        // so removing the last of them leaves `[a]` in place.
        table->kind = Kind::standard_table;
        insert_section(index, section, false);
    }

    static std::string indentation_of(const Entry* e) {
        // Leading text may hold whole comment lines, and only the part after its last line end is
        // indentation: `# note`, a newline and two spaces give two spaces. Anything other than
        // spaces and tabs there means no indentation is copied.
        std::size_t nl = e->leading.rfind('\n');
        std::string_view indent = std::string_view(e->leading).substr(nl == std::string::npos ? 0 : nl + 1);
        if (indent.find_first_not_of(" \t") != std::string_view::npos)
            return {};
        return std::string(indent);
    }

    // The index counts removed entries as well. The anchor is the live line the new one follows;
    // without one, the line comes right after the header, or at the start of the root body, where
    // there is nothing to end.
    void insert_body(Section* section, std::size_t index, Entry* anchor, Entry* entry) {
        entry->section = section;
        entry->trailing = m_st.newline;
        if (anchor) {
            entry->leading = indentation_of(anchor);
            end_line(anchor->trailing);
        } else if (section->has_header) {
            end_line(section->trailing);
        }
        section->body.insert(section->body.begin() + static_cast<std::ptrdiff_t>(index), entry);
    }

    void append_to_body(Section* section, Entry* entry) {
        std::size_t index = 0;
        Entry* anchor = nullptr;
        // Searches from the end for the last line that still prints, so new keys come after the
        // existing ones. If none is left, the new line goes to the front, ahead of comments that
        // removed lines left behind.
        for (std::size_t i = section->body.size(); i-- > 0;) {
            if (!section->body[i]->removed) {
                anchor = section->body[i];
                index = i + 1;
                break;
            }
        }
        insert_body(section, index, anchor, entry);
    }

    void insert_inline(ValueNode* owner, std::size_t index, Entry* entry) {
        entry->inline_owner = owner;
        entry->leading = " ";
        entry->trailing.clear();
        auto& entries = owner->entries;
        if (entries.empty()) {
            // The first entry has to bring both spaces: its leading one and this one before the
            // brace turn `{}` into `{ k = 1 }`.
            owner->inner_trailing = " ";
        } else if (index == entries.size()) {
            // The space before the closing brace belongs to the last entry, so it moves on to the
            // new last one. `{ a = 1 }` becomes `{ a = 1, b = 2 }` rather than `{ a = 1 , b = 2}`.
            entry->trailing = std::move(entries.back()->trailing);
            entries.back()->trailing.clear();
        }
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index), entry);
    }

    void erase_inline(Entry* entry) {
        auto& entries = entry->inline_owner->entries;
        auto it = std::find(entries.begin(), entries.end(), entry);
        if (it == entries.end())
            return;
        std::size_t i = static_cast<std::size_t>(it - entries.begin());
        // The outer spacing is handed to whichever entry takes the removed one's place at the
        // edge. Removing `a` from `{a = 1, b = 2}` gives `b` the empty leading text of `a`, hence
        // `{b = 2}`. Removing the only entry leaves `{}`.
        if (entries.size() == 1) {
            entry->inline_owner->inner_trailing.clear();
        } else if (i + 1 == entries.size()) {
            entries[i - 1]->trailing = entry->trailing;
        } else {
            entries[i + 1]->leading = entry->leading;
        }
        entries.erase(it);
    }

    // A new key of a dotted table is written after the table's last line, with the same key prefix.
    void append_dotted(TableNode* table, Entry* entry) {
        std::vector<std::string> names = dotted_names(table);
        auto& container = container_of(table);
        std::size_t index = container.size();
        Entry* anchor = nullptr;
        // With `a.x = 1` followed by `b = 2`, a new `y` in `a` goes between them. Without a live
        // line to follow, it goes to the end of the container.
        for (std::size_t i = container.size(); i-- > 0;) {
            if (!container[i]->removed && has_prefix(container[i], names)) {
                anchor = container[i];
                index = i + 1;
                break;
            }
        }
        std::vector<KeyPart> key;
        if (anchor) {
            // The prefix is copied from the neighbouring line together with its quoting and
            // spacing, so `"a".x` is followed by `"a".y`.
            key.assign(anchor->key.begin(), anchor->key.begin() + static_cast<std::ptrdiff_t>(names.size()));
        } else {
            for (const auto& name : names)
                key.push_back(KeyPart{name, format_key(name), "", ""});
        }
        key.push_back(std::move(entry->key.back()));
        // has_prefix() guarantees the anchor one more part than the prefix, so this index exists.
        // Copying its pre keeps a space after the dot: `a. x` leads to `a. y`.
        key.back().pre = anchor ? anchor->key[names.size()].pre : std::string();
        entry->key = std::move(key);
        if (table->dotted_inline) {
            insert_inline(table->dotted_inline, index, entry);
        } else {
            insert_body(table->dotted_section, index, anchor, entry);
        }
    }

    void remove_entry_text(Entry* e) {
        // Inline entries leave the list because of the commas; body lines are just flagged, which
        // keeps their leading comments and the indexes of the lines around them.
        if (e->inline_owner) {
            erase_inline(e);
        } else {
            e->removed = true;
        }
    }

    // Removes from the text everything `slot` holds except the line `keep`; returns the index of the
    // first section removed (npos when none).
    std::size_t remove_text(const Slot& slot, Entry* keep) {
        // npos is the largest index, so std::min() replaces it with the first section found and
        // keeps the lowest one after that.
        std::size_t first = std::string_view::npos;
        auto remove_table = [&](TableNode* t) {
            for (std::size_t i = 0; i < m_st.sections.size(); ++i) {
                Section* s = m_st.sections[i];
                // Flagging the section is enough. Its entries are left unflagged, since neither
                // to_string() nor last_piece() looks into the body of a removed section.
                if (!s->removed && descends_from(s->table, t)) {
                    s->removed = true;
                    first = std::min(first, i);
                }
            }
            if (t->kind == Kind::dotted_table) {
                std::vector<std::string> names = dotted_names(t);
                // The lines are collected first because remove_entry_text() can erase from the
                // very list being walked.
                std::vector<Entry*> lines;
                for (Entry* e : container_of(t)) {
                    if (!e->removed && e != keep && has_prefix(e, names))
                        lines.push_back(e);
                }
                for (Entry* e : lines)
                    remove_entry_text(e);
            }
        };
        if (slot.entry) {
            if (slot.entry != keep)
                remove_entry_text(slot.entry);
        } else if (slot.table) {
            remove_table(slot.table);
        } else if (slot.tables) {
            for (TableNode* t : slot.tables->tables)
                remove_table(t);
        }
        return first;
    }

    // A dotted table whose last line went away while a [header] below it remains (`a.b = 1` removed
    // beside `[a.c]`) is from now on made only by that header, as a reparse of the text would make it:
    // an implicit table. Its dotted parents that kept no line either change with it. Left dotted, a
    // later edit would take it for a table without any text of its own, drop it from its parent, and
    // then write new keys as lines the document no longer holds.
    void settle_dotted(TableNode* table) {
        for (TableNode* t = table; t && t->kind == Kind::dotted_table && t->dotted_section; t = t->parent) {
            // A line of this table is a line of its dotted parents too, since their prefixes are
            // shorter. Once one table on the way up still has a line, the rest do as well and the
            // walk can stop.
            if (first_entry_of(t))
                return;
            // first_entry_of() needs the section and the depth, so they are reset only after it
            // has answered.
            t->kind = Kind::implicit_table;
            t->dotted_section = nullptr;
            t->dotted_depth = 0;
        }
    }

    // Turns the line `keep` (one of the emptied dotted table's own lines) into `prefix = {}` and the
    // table into that inline table.
    void collapse_to_inline(TableNode* table, Entry* keep) {
        // The last part carries the space before `=`. In `a.b = 1` that is `b`, which is cut off,
        // so its post moves to `a`; otherwise the line would read `a= {}`.
        std::string post = keep->key.back().post;
        keep->removed = false;
        // Cuts the key back to the table itself: for `a.b.c = 1` and table `a.b` the depth is 2,
        // which leaves `a.b = {}`. Table `a` still has that line and remains dotted.
        keep->key.resize(table->dotted_depth);
        keep->key.back().post = post;
        ValueNode* v = m_st.new_value(Kind::inline_table);
        v->table = table;
        keep->value = v;
        // The same table node is reused instead of making a new one, so Table handles held by
        // callers still refer to this table and can add keys to it.
        table->kind = Kind::inline_table;
        table->inline_value = v;
        table->in_value = true;
        table->dotted_section = nullptr;
        table->dotted_inline = nullptr;
        // The table is now the value of a line, so the parent's slot has to point to the entry.
        // set() can then replace it in place, and remove() deletes the one line.
        if (Slot* slot = table->parent->find(table->name)) {
            slot->table = nullptr;
            slot->entry = keep;
        }
    }
};

} // namespace

// ---- small free functions

bool is_table(Kind kind) {
    return kind == Kind::standard_table || kind == Kind::implicit_table || kind == Kind::dotted_table ||
           kind == Kind::inline_table;
}

std::string_view kind_name(Kind kind) {
    switch (kind) {
    case Kind::string:
        return "string";
    case Kind::integer:
        return "integer";
    case Kind::floating:
        return "float";
    case Kind::boolean:
        return "boolean";
    case Kind::offset_datetime:
        return "offset date-time";
    case Kind::local_datetime:
        return "local date-time";
    case Kind::local_date:
        return "local date";
    case Kind::local_time:
        return "local time";
    case Kind::array:
        return "array";
    case Kind::inline_table:
        return "inline table";
    case Kind::standard_table:
        return "table";
    // How a table was written matters to the editor but not in messages, so header, implicit and
    // dotted tables share one name.
    case Kind::implicit_table:
        return "table";
    case Kind::dotted_table:
        return "table";
    case Kind::array_of_tables:
        return "array of tables";
    }
    return "value";
}

std::string ParseError::describe() const {
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

std::string PathError::describe() const {
    std::string_view name = kind_name(found);
    // None of the kind names starts with `e` or `u`, so three letters suffice: `key "port" holds
    // an integer, not a table`.
    std::string_view article = name.front() == 'a' || name.front() == 'i' || name.front() == 'o' ? "an " : "a ";
    return "key " + format_string(key) + " holds " + std::string(article) + std::string(name) + ", not a table";
}

std::string format_key(std::string_view key) {
    return is_bare(key) ? std::string(key) : format_string(key);
}

// Produces a one-line double-quoted string, with line breaks escaped. It does not repair UTF-8;
// make_string() and the key setters do that before calling it.
std::string format_string(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (char c : value) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                static constexpr char hex[] = "0123456789ABCDEF";
                out += "\\u00";
                out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
                out += hex[static_cast<unsigned char>(c) & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// ---- Node

Kind Node::kind() const {
    // A node holds one of three pointers. An array written in brackets is a value, so what remains
    // at the end is the [[array]] form.
    if (m_value)
        return m_value->kind;
    if (m_table)
        return m_table->kind;
    return Kind::array_of_tables;
}

// An inline table is reached through its value and the other kinds directly, but the handle is the
// same, so callers need not care how the table was written. Arrays of tables give nothing.
std::optional<Table> Node::as_table() const {
    if (m_value && m_value->kind == Kind::inline_table)
        return NodeAccess::table(m_state, m_value->table);
    if (m_table)
        return NodeAccess::table(m_state, m_table);
    return std::nullopt;
}

// The view points into the value node and copies nothing, so it must not outlive the document.
std::optional<std::string_view> Node::as_string() const {
    if (m_value && m_value->kind == Kind::string)
        return std::string_view(m_value->text);
    return std::nullopt;
}

std::optional<std::int64_t> Node::as_integer() const {
    if (m_value && m_value->kind == Kind::integer)
        return m_value->integer;
    return std::nullopt;
}

// Integers are not converted: a value written as `1` gives nothing here, so callers that accept
// both also ask as_integer().
std::optional<double> Node::as_float() const {
    if (m_value && m_value->kind == Kind::floating)
        return m_value->floating;
    return std::nullopt;
}

std::optional<bool> Node::as_bool() const {
    if (m_value && m_value->kind == Kind::boolean)
        return m_value->boolean;
    return std::nullopt;
}

std::optional<Datetime> Node::as_datetime() const {
    if (m_value && (m_value->kind == Kind::offset_datetime || m_value->kind == Kind::local_datetime ||
                    m_value->kind == Kind::local_date || m_value->kind == Kind::local_time)) {
        return m_value->datetime;
    }
    return std::nullopt;
}

// Counts array elements or the tables of an array of tables. A table reports 0 here however many
// keys it has; Table::size() counts those.
std::size_t Node::size() const {
    if (m_value && m_value->kind == Kind::array)
        return m_value->elements.size();
    if (m_tables)
        return m_tables->tables.size();
    return 0;
}

// Meant for the two array kinds only, as anything that is not an array is taken to have m_tables.
// An index past the end throws std::out_of_range.
Node Node::at(std::size_t index) const {
    if (m_value && m_value->kind == Kind::array)
        return NodeAccess::from_value(m_state, m_value->elements.at(index).value);
    return NodeAccess::from_table(m_state, m_tables->tables.at(index));
}

// Only values have source text of their own; tables and arrays of tables return an empty string.
std::string Node::source() const {
    std::string out;
    if (m_value)
        render_value(*m_value, out);
    return out;
}

// ---- Table

Kind Table::kind() const {
    return m_table->kind;
}

std::size_t Table::size() const {
    return m_table->slots.size();
}

std::vector<std::string> Table::keys() const {
    std::vector<std::string> keys;
    keys.reserve(m_table->slots.size());
    for (const auto& slot : m_table->slots)
        keys.push_back(slot.key);
    return keys;
}

bool Table::contains(std::string_view key) const {
    return m_table->find(key) != nullptr;
}

std::optional<Node> Table::get(std::string_view key) const {
    const Slot* slot = m_table->find(key);
    if (!slot)
        return std::nullopt;
    return NodeAccess::from_slot(m_state, *slot);
}

std::optional<Table> Table::get_table(std::string_view key) const {
    auto node = get(key);
    if (!node)
        return std::nullopt;
    return node->as_table();
}

void Table::set_string(std::string_view key, std::string_view value) {
    Editor editor(*m_state);
    editor.set(m_table, key, editor.make_string(value));
}

void Table::set_bool(std::string_view key, bool value) {
    Editor editor(*m_state);
    editor.set(m_table, key, editor.make_bool(value));
}

void Table::set_integer(std::string_view key, std::int64_t value) {
    Editor editor(*m_state);
    editor.set(m_table, key, editor.make_integer(value));
}

bool Table::remove(std::string_view key) {
    return Editor(*m_state).remove(m_table, key);
}

Table Table::insert_table(std::string_view key) {
    return Table(m_state, Editor(*m_state).insert_table(m_table, key));
}

Table Table::insert_inline_table(std::string_view key) {
    Editor editor(*m_state);
    ValueNode* v = editor.make_inline_table();
    // Whatever the key held before is replaced by the empty table. set() also gives the new table
    // its parent and name, so it is ready for edits once this returns.
    editor.set(m_table, key, v);
    return Table(m_state, v->table);
}

std::optional<Table> Table::table_or_create_inline(std::string_view key) {
    // An existing value that is not a table gives nothing and is left untouched; creation happens
    // only when the key is missing.
    if (auto node = get(key))
        return node->as_table();
    return insert_inline_table(key);
}

// An empty path returns this table. A failure leaves the document unchanged: once one table has
// been created it is empty, so every later step creates too and can no longer meet a value of
// another kind.
expected<Table, PathError> Table::table_at(std::span<const std::string_view> path) {
    Table table = *this;
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto node = table.get(path[i]);
        // The error names the step that blocked the way. For the path `a`, `b`, `c` with `a.b = 1`
        // it holds index 1, key `b` and the kind integer.
        if (node && !node->is_table())
            return unexpected(PathError{i, std::string(path[i]), node->kind()});
        table = node ? *node->as_table() : table.insert_inline_table(path[i]);
    }
    return table;
}

expected<void, PathError> Table::set_string_at(std::span<const std::string_view> path, std::string_view value) {
    // An empty path names no key, so nothing is written and the call still succeeds.
    if (path.empty())
        return {};
    auto table = table_at(path.first(path.size() - 1));
    if (!table)
        return unexpected(table.error());
    // Only the steps before the last must be tables. The last key is overwritten whatever it held,
    // even a whole table.
    table->set_string(path.back(), value);
    return {};
}

// ---- Document

Document::Document() : m_state(std::make_unique<DocumentState>()) {}
// Handles point to the heap-allocated state, not to the Document, so they stay valid when the
// document is moved. Assigning over a document destroys its old state and with it the handles into
// that state.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Table Document::root() const {
    return NodeAccess::table(m_state.get(), m_state->root);
}

std::string_view Document::newline() const {
    return m_state->newline;
}

std::string Document::to_string() const {
    const DocumentState& st = *m_state;
    std::string out;
    // Leaves room for edits on top of the source size: 8000 bytes reserve 8000 + 1000 + 256. It is
    // only a hint, and longer output still grows the string.
    out.reserve(st.source_size + st.source_size / 8 + 256);
    out += st.bom;
    for (const Section* section : st.sections) {
        if (section->has_header) {
            out += section->leading;
            // Comments above a removed header stay in the output, while its whole body is skipped,
            // including comments between its keys.
            if (section->removed)
                continue;
            out += section->array ? "[[" : "[";
            render_key(section->key, out);
            out += section->array ? "]]" : "]";
            out += section->trailing;
        }
        for (const Entry* entry : section->body)
            render_entry(*entry, out);
    }
    // What follows the last line, such as closing comments, belongs to no entry or section and is
    // printed last.
    out += st.tail;
    return out;
}

} // namespace kelvor::toml
