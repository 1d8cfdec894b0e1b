#include "toolconfig/backups.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/configure.hpp"
#include "toolconfig/targets.hpp"

namespace kelvor::toolconfig {

namespace {

constexpr std::string_view not_in_store = "该路径不是本应用备份目录中的备份文件，未进行恢复";

// The stamp between `prefix` and `suffix` in a backup's file name, or nothing when the name does not
// have that form (at least one digit, nothing else, and a value a 64-bit count of nanoseconds holds).
std::optional<std::string> stamp_in(std::string_view name, std::string_view prefix, std::string_view suffix) {
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return std::to_string(value);
}

std::uint64_t stamp_value(std::string_view stamp) {
    std::uint64_t value = 0;
    std::from_chars(stamp.data(), stamp.data() + stamp.size(), value);
    return value;
}

// What one label's backups are called and what they were taken from.
struct LabelStore {
    std::string label;
    std::filesystem::path folder;
    std::string target;                        // display form
    std::optional<std::filesystem::path> file; // the configuration file; nothing for the registry label
    std::vector<std::string> prefixes;         // file names start with one of these, then the stamp
    std::string suffix;
};

Result<LabelStore> label_store(const ConfigEnvironment& env, std::string_view label) {
    auto store = backup_store(env);
    if (!store) {
        return std::unexpected(store.error());
    }
    LabelStore found{std::string(label), *store / platform::path_from_text(label), {}, {}, {}, {}};
    if (label == registry_label) {
        found.target = "HKCU\\" + std::string(claude_policy_key);
        found.prefixes = {"registry."};
        found.suffix = ".json";
        return found;
    }
    auto file = config_file_of(env, label);
    if (!file) {
        return std::unexpected(file.error());
    }
    found.target = platform::path_text(*file);
    found.file = *file;
    // A linked configuration is backed up under the name of the file the link leads to.
    found.prefixes = {backup_file_name(*file) + "."};
    if (const auto linked = backup_file_name(platform::resolve_link(*file)) + "."; linked != found.prefixes.front()) {
        found.prefixes.push_back(linked);
    }
    found.suffix = ".bak";
    return found;
}

std::optional<std::string> stamp_of(const LabelStore& store, std::string_view name) {
    for (const auto& prefix : store.prefixes) {
        if (auto stamp = stamp_in(name, prefix, store.suffix)) {
            return stamp;
        }
    }
    return std::nullopt;
}

// The folders of the store from the application's folder down to `label_folder`: none may be a link.
bool store_folders_linked(const std::filesystem::path& store, const std::filesystem::path& label_folder) {
    return platform::is_link(store.parent_path()) || platform::is_link(store) || platform::is_link(label_folder);
}

// Whether `path` is a plain file reached without a link: only such files are listed. Reading one checks
// the same again on the opened handles (read_file_below), so a link planted in the store cannot make a
// preview or restore read from anywhere else.
bool plain_file(const std::filesystem::path& store, const std::filesystem::path& path) {
    return !store_folders_linked(store, path.parent_path()) && !platform::is_link(path) &&
           platform::plain_file_size(path).has_value();
}

// A backup named by the caller, checked to be one this app wrote into its own store, and its bytes.
struct NamedBackup {
    LabelStore store;
    std::filesystem::path path;
    std::string bytes;
};

Result<NamedBackup> read_backup(const ConfigEnvironment& env, std::string_view text) {
    if (text.empty() || text::invalid_utf8_position(text)) {
        return fail("备份路径无效，未进行恢复");
    }
    const auto path = platform::path_from_text(text);
    if (!path.is_absolute() || !path.has_filename()) {
        return fail("备份路径必须是备份文件的完整路径，未进行恢复");
    }
    for (const auto& part : path) {
        if (part == ".." || part == ".") {
            return fail(std::string(not_in_store));
        }
    }
    auto root = backup_store(env);
    if (!root) {
        return std::unexpected(root.error());
    }
    if (path.parent_path().parent_path() != *root) {
        return fail(std::string(not_in_store));
    }
    const std::string label = platform::path_text(path.parent_path().filename());
    const auto labels = backup_labels();
    if (std::ranges::find(labels, std::string_view(label)) == labels.end()) {
        return fail(std::string(not_in_store));
    }
    auto store = label_store(env, label);
    if (!store) {
        return std::unexpected(store.error());
    }
    if (!stamp_of(*store, platform::path_text(path.filename()))) {
        return fail("该文件不是本应用写入的 " + label + " 备份，未进行恢复");
    }
    if (!platform::metadata_readable(path)) {
        return fail("备份文件不存在，未进行恢复");
    }
    // The data folder itself is the user's to place (it may be linked); from the application's folder
    // down, nothing on the way to the backup may be a link.
    const auto top = root->parent_path().parent_path();
    const auto below = platform::path_from_text(platform::app_data_folder_name()) / "backups" /
                       platform::path_from_text(label) / path.filename();
    auto bytes = platform::read_file_below(top, below);
    if (!bytes) {
        if (bytes.error() == platform::link_on_the_way || bytes.error() == platform::not_a_regular_file) {
            return fail("备份路径不是普通文件（目录或链接），未进行恢复");
        }
        return fail("读取备份失败：" + bytes.error());
    }
    return NamedBackup{std::move(*store), path, std::move(*bytes)};
}

// A target's bytes as they are now, nothing when it does not exist.
Result<std::optional<std::string>> current_content(const std::filesystem::path& target) {
    if (!platform::metadata_readable(target)) {
        return std::optional<std::string>();
    }
    auto bytes = platform::read_file(target);
    if (!bytes) {
        return fail("读取配置失败：" + bytes.error());
    }
    return std::optional<std::string>(std::move(*bytes));
}

// A secret shown as a fixed run of dots, which says nothing of its length, and at most its last 4
// characters: never more than a quarter of it, and none of a value under 12 characters.
std::string masked(std::string_view secret) {
    constexpr std::string_view hidden = "••••••••";
    const std::size_t length = text::scalar_count(secret);
    const std::size_t shown = length < 12 ? 0 : std::min<std::size_t>(4, length / 4);
    const std::string_view all_but_tail = text::first_scalars(secret, length - shown);
    return std::string(hidden) + std::string(secret.substr(all_but_tail.size()));
}

bool ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// A name's word parts, lower-case: split at "_", "-", ".", spaces and where a lower-case letter or
// digit is followed by a capital ("apiKey", "API_KEY" and "api-key" all give "api", "key").
std::vector<std::string> word_parts(std::string_view name) {
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!ascii_letter(c) && !ascii_digit(c)) {
            if (!part.empty()) {
                parts.push_back(std::move(part));
                part.clear();
            }
            continue;
        }
        const bool capital = c >= 'A' && c <= 'Z';
        const bool after_lower = i > 0 && ((name[i - 1] >= 'a' && name[i - 1] <= 'z') || ascii_digit(name[i - 1]));
        if (capital && after_lower && !part.empty()) {
            parts.push_back(std::move(part));
            part.clear();
        }
        part += capital ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (!part.empty()) {
        parts.push_back(std::move(part));
    }
    return parts;
}

// Word parts that make what they name a secret. "tokens" is not among them: max_tokens is a number.
bool secret_word(std::string_view part) {
    for (const std::string_view word : {"key", "apikey", "token", "secret", "password", "passwd", "auth",
                                        "authorization", "credential", "credentials"}) {
        if (part == word) {
            return true;
        }
    }
    return false;
}

// A name whose value is a secret: its last word part is one of the secret words.
bool secret_name(std::string_view name) {
    const auto parts = word_parts(name);
    return !parts.empty() && secret_word(parts.back());
}

// A command-line flag whose next argument is a secret: "--api-key", "-token", "--auth-file".
bool secret_flag(std::string_view word) {
    if (!word.starts_with("-")) {
        return false;
    }
    const auto parts = word_parts(word);
    return std::ranges::any_of(parts, [](const std::string& part) { return secret_word(part); });
}

bool base64_char(char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '+' || c == '/' || c == '=' || c == '-' || c == '_';
}

// A run of base64, hex or key characters that looks like a credential whatever it is called: an "sk-"
// key, or 20 and more characters with a stretch mixing letters and digits. Model names and dates
// ("gpt-5.1-codex-max-2025-11-20") mix them only across "-" and "_", so they stay readable.
bool key_like(std::string_view run) {
    if (run.size() >= 12 && (run.starts_with("sk-") || run.starts_with("sk_"))) {
        return true;
    }
    if (run.size() < 20) {
        return false;
    }
    bool letters = false;
    bool digits = false;
    for (const char c : run) {
        if (c == '-' || c == '_') {
            letters = digits = false;
            continue;
        }
        letters = letters || ascii_letter(c) || c == '+' || c == '/';
        digits = digits || ascii_digit(c);
        if (letters && digits) {
            return true;
        }
    }
    return false;
}

// One line's tokens: quoted strings (their content), bare words and single punctuation marks.
struct Token {
    enum class Kind { quoted, word, mark } kind;
    std::size_t begin; // content, without the quotes
    std::size_t end;
};

constexpr std::string_view mark_chars = "=:,{}[]#";

std::vector<Token> tokens_of(std::string_view line, std::size_t from) {
    std::vector<Token> tokens;
    for (std::size_t i = from; i < line.size();) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < line.size() && line[j] != c) {
                j += c == '"' && line[j] == '\\' ? 2 : 1;
            }
            tokens.push_back({Token::Kind::quoted, i + 1, std::min(j, line.size())});
            i = j + 1;
        } else if (mark_chars.find(c) != std::string_view::npos) {
            tokens.push_back({Token::Kind::mark, i, i + 1});
            ++i;
        } else {
            std::size_t j = i;
            while (j < line.size() && std::string_view(" \t\r\"'").find(line[j]) == std::string_view::npos &&
                   mark_chars.find(line[j]) == std::string_view::npos) {
                ++j;
            }
            tokens.push_back({Token::Kind::word, i, j});
            i = j;
        }
    }
    return tokens;
}

using Span = std::pair<std::size_t, std::size_t>;

// User information and every query value of each URL in the line.
void url_spans(std::string_view line, std::vector<Span>& spans) {
    constexpr std::string_view stops = " \t\r\"'<>`";
    for (std::size_t at = line.find("://"); at != std::string_view::npos; at = line.find("://", at + 3)) {
        const std::size_t start = at + 3;
        std::size_t end = start;
        while (end < line.size() && stops.find(line[end]) == std::string_view::npos) {
            ++end;
        }
        const std::string_view url = line.substr(start, end - start);
        const std::size_t authority_end = std::min(url.find_first_of("/?#"), url.size());
        const auto at_sign = url.substr(0, authority_end).rfind('@');
        if (at_sign != std::string_view::npos && at_sign > 0) {
            spans.emplace_back(start, start + at_sign);
        }
        const auto query = url.find('?');
        if (query == std::string_view::npos) {
            continue;
        }
        const std::size_t query_end = std::min(url.find('#', query), url.size());
        for (std::size_t p = query + 1; p < query_end;) {
            const std::size_t amp = std::min(url.find('&', p), query_end);
            const std::size_t equals = url.substr(0, amp).find('=', p);
            if (equals != std::string_view::npos && equals + 1 < amp) {
                spans.emplace_back(start + equals + 1, start + amp);
            }
            p = amp + 1;
        }
    }
}

// Replaces the spans with their masked form, from the back so offsets stay valid; a span overlapping
// one already replaced is skipped (the longer of two starting together is taken).
std::string apply_spans(std::string_view line, std::vector<Span> spans) {
    std::ranges::sort(spans, [](const Span& a, const Span& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    std::string out(line);
    std::size_t limit = std::string::npos;
    for (const auto& [begin, end] : spans) {
        if (end > limit || begin >= end) {
            continue;
        }
        out.replace(begin, end - begin, masked(line.substr(begin, end - begin)));
        limit = begin;
    }
    return out;
}

// What one line leaves for the next: a secret's name waiting for its value, or an open multi-line
// string (its closing delimiter).
struct MaskState {
    bool value_pending = false;
    std::string_view open_string;
};

// The first multi-line string delimiter at or after `from`, and which one it is.
std::pair<std::size_t, std::string_view> multi_line_delimiter(std::string_view line, std::size_t from) {
    constexpr std::string_view basic = "\"\"\"";
    constexpr std::string_view literal = "'''";
    const auto at_basic = line.find(basic, from);
    const auto at_literal = line.find(literal, from);
    return at_basic <= at_literal ? std::pair{at_basic, basic} : std::pair{at_literal, literal};
}

// The end of a line's content before its carriage return.
std::size_t without_cr(std::string_view line, std::size_t begin, std::size_t end) {
    while (end > begin && line[end - 1] == '\r') {
        --end;
    }
    return end;
}

std::string mask_line(std::string_view line, MaskState& state) {
    std::vector<Span> spans;
    std::size_t from = 0;
    // Inside a multi-line string: every line of it is hidden, up to the closing delimiter.
    if (!state.open_string.empty()) {
        const auto close = line.find(state.open_string);
        std::size_t begin = 0;
        while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t')) {
            ++begin;
        }
        spans.emplace_back(begin, close == std::string_view::npos ? without_cr(line, begin, line.size()) : close);
        if (close == std::string_view::npos) {
            return apply_spans(line, spans);
        }
        state.open_string = {};
        from = close + 3;
    }
    // Multi-line strings opening on this line; one left open hides the rest of the line and goes on.
    std::size_t text_end = line.size();
    for (std::size_t at = from;;) {
        const auto [open, delimiter] = multi_line_delimiter(line, at);
        if (open == std::string_view::npos) {
            break;
        }
        const auto close = line.find(delimiter, open + 3);
        if (close == std::string_view::npos) {
            spans.emplace_back(open + 3, without_cr(line, open + 3, line.size()));
            state.open_string = delimiter;
            text_end = open;
            break;
        }
        spans.emplace_back(open + 3, close);
        at = close + 3;
    }
    const std::string_view text = line.substr(0, text_end);
    const auto tokens = tokens_of(text, from);
    const auto value_at = [&](std::size_t i) {
        return i < tokens.size() && tokens[i].kind != Token::Kind::mark && tokens[i].end > tokens[i].begin;
    };
    const auto content = [&](const Token& token) { return text.substr(token.begin, token.end - token.begin); };
    // The name of a secret ended the line before: its value is the first one here.
    if (state.value_pending && value_at(0)) {
        spans.emplace_back(tokens[0].begin, tokens[0].end);
    }
    state.value_pending = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        if (token.kind == Token::Kind::mark) {
            continue;
        }
        const std::string_view word = content(token);
        const bool assigned = i + 1 < tokens.size() && tokens[i + 1].kind == Token::Kind::mark &&
                              (text[tokens[i + 1].begin] == '=' || text[tokens[i + 1].begin] == ':');
        if (assigned && secret_name(word)) {
            if (value_at(i + 2)) {
                spans.emplace_back(tokens[i + 2].begin, tokens[i + 2].end);
            } else if (i + 2 == tokens.size() && state.open_string.empty()) {
                state.value_pending = true;
            }
        }
        // "--api-key=VALUE" as one argument, or "--api-key" with the value as the next one.
        const auto equals = word.find('=');
        if (token.kind == Token::Kind::quoted && word.starts_with("-") && equals != std::string_view::npos) {
            if (secret_flag(word.substr(0, equals)) && equals + 1 < word.size()) {
                spans.emplace_back(token.begin + equals + 1, token.end);
            }
        } else if (!assigned && secret_flag(word)) {
            std::size_t next = i + 1;
            while (next < tokens.size() && tokens[next].kind == Token::Kind::mark && text[tokens[next].begin] == ',') {
                ++next;
            }
            if (value_at(next)) {
                spans.emplace_back(tokens[next].begin, tokens[next].end);
            }
        }
    }
    url_spans(text, spans);
    for (std::size_t i = 0; i < text.size();) {
        if (!base64_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && base64_char(text[j])) {
            ++j;
        }
        if (key_like(text.substr(i, j - i))) {
            spans.emplace_back(i, j);
        }
        i = j;
    }
    return apply_spans(line, spans);
}

// The lines of a text as the restore dialog splits it: a leading byte-order mark is no part of the
// first line, CRLF and LF end lines alike, and a final line end starts no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (text.starts_with(byte_order_mark)) {
        text.remove_prefix(byte_order_mark.size());
    }
    std::vector<std::string_view> lines;
    if (text.empty()) {
        return lines;
    }
    while (true) {
        const auto newline = text.find('\n');
        if (newline == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        auto line = text.substr(0, newline);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text.remove_prefix(newline + 1);
    }
    if (lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// The comparison table of one changed region holds a cell per pair of lines; past this many cells the
// region is taken as replaced whole, which keeps a preview of two large unrelated files quick.
constexpr std::size_t diff_cell_limit = 2'000'000;

// Marks, for each line of `a` and of `b`, whether it is outside a longest common subsequence of the
// two: the lines a replace changes. Lines compare by their real bytes, before any masking.
void mark_changed_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                        std::vector<bool>& a_changed, std::vector<bool>& b_changed) {
    a_changed.assign(a.size(), true);
    b_changed.assign(b.size(), true);
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) {
        a_changed[head] = b_changed[head] = false;
        ++head;
    }
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
        a_changed[a.size() - 1 - tail] = b_changed[b.size() - 1 - tail] = false;
        ++tail;
    }
    const std::size_t n = a.size() - head - tail;
    const std::size_t m = b.size() - head - tail;
    if (n == 0 || m == 0 || n * m > diff_cell_limit) {
        return;
    }
    const std::size_t width = m + 1;
    // common[i * width + j]: the length of the longest common subsequence of the region's a[i..], b[j..].
    std::vector<std::uint32_t> common((n + 1) * width, 0);
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            common[i * width + j] = a[head + i] == b[head + j]
                                        ? common[(i + 1) * width + j + 1] + 1
                                        : std::max(common[(i + 1) * width + j], common[i * width + j + 1]);
        }
    }
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (a[head + i] == b[head + j]) {
            a_changed[head + i] = b_changed[head + j] = false;
            ++i;
            ++j;
        } else if (common[(i + 1) * width + j] >= common[i * width + j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
}

// Days since 1970-01-01 as a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t days, int& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

bool newer(const BackupEntry& a, const BackupEntry& b) {
    const auto x = stamp_value(a.stamp);
    const auto y = stamp_value(b.stamp);
    return x != y ? x > y : a.path > b.path;
}

} // namespace

Json BackupEntry::to_json() const {
    Json object = Json::object();
    object["toolId"] = tool_id;
    object["label"] = label;
    object["target"] = target;
    object["path"] = path;
    object["createdAt"] = created_at;
    object["size"] = size;
    return object;
}

Json BackupPreview::to_json() const {
    Json object = Json::object();
    object["target"] = target;
    object["backup"] = backup;
    object["current"] = current ? Json(*current) : Json(nullptr);
    object["identical"] = identical;
    object["backupChanged"] = backup_changed;
    object["currentChanged"] = current_changed;
    return object;
}

std::string iso_utc_from_stamp(std::string_view stamp) {
    const std::uint64_t nanoseconds = stamp_value(stamp);
    const std::uint64_t seconds = nanoseconds / 1000000000ULL;
    const auto milliseconds = static_cast<unsigned>(nanoseconds / 1000000ULL % 1000);
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(static_cast<std::int64_t>(seconds / 86400), year, month, day);
    const auto in_day = static_cast<unsigned>(seconds % 86400);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", year, month, day, in_day / 3600,
                  in_day / 60 % 60, in_day % 60, milliseconds);
    return buffer;
}

namespace {

// The backups of one target, oldest stamp first.
std::vector<std::pair<std::uint64_t, std::filesystem::path>>
series_of(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix) {
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> found;
    for (auto& path : platform::stamped_files(folder, prefix, suffix)) {
        if (const auto stamp = stamp_in(platform::path_text(path.filename()), prefix, suffix)) {
            found.emplace_back(stamp_value(*stamp), std::move(path));
        }
    }
    std::ranges::sort(found);
    return found;
}

std::filesystem::path mark_of(const std::filesystem::path& backup) {
    return backup.parent_path() /
           platform::path_from_text(platform::path_text(backup.filename()) + std::string(first_backup_mark));
}

// The backups whose first-backup marks exist, by the marks' names.
std::vector<std::filesystem::path> marked_backups(const std::filesystem::path& folder, std::string_view prefix,
                                                  std::string_view suffix) {
    std::vector<std::filesystem::path> marked;
    const std::string mark_suffix = std::string(suffix) + std::string(first_backup_mark);
    for (const auto& mark : platform::stamped_files(folder, prefix, mark_suffix)) {
        const std::string name = platform::path_text(mark.filename());
        marked.push_back(folder / platform::path_from_text(name.substr(0, name.size() - first_backup_mark.size())));
    }
    return marked;
}

} // namespace

std::optional<std::filesystem::path> newest_backup_holding(const std::filesystem::path& folder, std::string_view prefix,
                                                           std::string_view suffix, std::string_view bytes) {
    const auto series = series_of(folder, prefix, suffix);
    if (series.empty()) {
        return std::nullopt;
    }
    const auto& newest = series.back().second;
    // Read like any backup: a link planted in the store holds nothing that counts as kept.
    auto held = platform::read_file_below(folder, newest.filename());
    if (!held || *held != bytes) {
        return std::nullopt;
    }
    return newest;
}

void mark_first_backup(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                       const std::filesystem::path& added) {
    const std::string mark_suffix = std::string(suffix) + std::string(first_backup_mark);
    if (!platform::stamped_files(folder, prefix, mark_suffix).empty()) {
        return;
    }
    const auto series = series_of(folder, prefix, suffix);
    // Backups other than the one just added were written before marks existed: the oldest of them.
    auto first = std::ranges::find_if(series, [&](const auto& backup) { return backup.second != added; });
    const auto& chosen = first != series.end() ? first->second : added;
    (void)platform::write_backup_file(mark_of(chosen), "");
}

void prune_backups(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                   const std::optional<std::filesystem::path>& keep) {
    const auto series = series_of(folder, prefix, suffix);
    if (series.size() <= kept_recent_backups + 1) {
        return;
    }
    auto kept = marked_backups(folder, prefix, suffix);
    if (kept.empty()) {
        // No mark could be written yet: the oldest stamp stands for the first, as before marks existed.
        kept.push_back(series.front().second);
    }
    if (keep) {
        kept.push_back(*keep);
    }
    for (std::size_t i = 0; i + kept_recent_backups < series.size(); ++i) {
        if (std::ranges::find(kept, series[i].second) == kept.end()) {
            platform::remove_file_quietly(series[i].second);
        }
    }
}

std::string mask_secrets(std::string_view text) {
    std::string out;
    MaskState state;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const auto line = text.substr(0, newline);
        out += mask_line(line, state);
        if (newline == std::string_view::npos) {
            break;
        }
        out += '\n';
        text.remove_prefix(newline + 1);
    }
    return out;
}

Result<std::vector<BackupEntry>> list_backups(const ConfigEnvironment& env, const std::optional<std::string>& tool_id) {
    std::vector<std::string_view> labels;
    if (tool_id) {
        const auto label = backup_label_of(*tool_id);
        if (!label) {
            return fail("该工具尚未提供配置适配器");
        }
        labels.push_back(*label);
    } else {
        labels.assign(backup_labels().begin(), backup_labels().end());
    }
    auto root = backup_store(env);
    if (!root) {
        return std::unexpected(root.error());
    }
    std::vector<BackupEntry> entries;
    for (const auto label : labels) {
        auto store = label_store(env, label);
        if (!store) {
            return std::unexpected(store.error());
        }
        // A label with no backup yet has no folder either.
        const auto items = platform::folder_entries(store->folder);
        for (const auto& item : items ? *items : std::vector<std::filesystem::path>{}) {
            const auto stamp = stamp_of(*store, platform::path_text(item.filename()));
            if (!stamp || !plain_file(*root, item)) {
                continue;
            }
            const auto size = platform::plain_file_size(item);
            // Every label is also the id of the tool it belongs to.
            entries.push_back(BackupEntry{tool_id ? *tool_id : std::string(label), store->label, store->target,
                                          platform::path_text(item), *stamp, iso_utc_from_stamp(*stamp),
                                          size.value_or(0)});
        }
    }
    std::ranges::sort(entries, newer);
    return entries;
}

Result<BackupPreview> preview_backup(const ConfigEnvironment& env, std::string_view path) {
    auto backup = read_backup(env, path);
    if (!backup) {
        return std::unexpected(backup.error());
    }
    // Both sides as text, unmasked: which lines differ is decided on the real bytes, so two values that
    // differ only where the masks hide them still count as a change.
    std::string backup_text;
    std::optional<std::string> current_text;
    if (backup->store.label == registry_label) {
        auto described = describe_policy_backup(backup->bytes);
        if (!described) {
            return std::unexpected(described.error());
        }
        auto current = describe_current_policy(env);
        if (!current) {
            return std::unexpected(current.error());
        }
        backup_text = std::move(*described);
        current_text = std::move(*current);
    } else {
        auto current = current_content(*backup->store.file);
        if (!current) {
            return std::unexpected(current.error());
        }
        backup_text = std::move(backup->bytes);
        current_text = std::move(*current);
    }
    BackupPreview preview{
        backup->store.target, mask_secrets(text::utf8_lossy(backup_text)), std::nullopt, false, {}, {}};
    if (!current_text) {
        preview.backup_changed.assign(lines_of(backup_text).size(), true);
        return preview;
    }
    preview.current = mask_secrets(text::utf8_lossy(*current_text));
    preview.identical = backup_text == *current_text;
    mark_changed_lines(lines_of(*current_text), lines_of(backup_text), preview.current_changed, preview.backup_changed);
    return preview;
}

Result<ConfigureOutcome> restore_backup(const ConfigEnvironment& env, std::string_view path) {
    return under_config_write_lock([&]() -> Result<ConfigureOutcome> {
        auto backup = read_backup(env, path);
        if (!backup) {
            return std::unexpected(backup.error());
        }
        if (backup->store.label == registry_label) {
            auto changed = restore_claude_desktop_policy(env, backup->path, backup->bytes);
            if (!changed) {
                return std::unexpected(changed.error());
            }
            return ConfigureOutcome{std::string(restored_message), std::nullopt, std::move(*changed)};
        }
        // The target comes from the label alone, never from the caller.
        const std::filesystem::path& target = *backup->store.file;
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto current = current_content(target);
            if (!current) {
                return std::unexpected(current.error());
            }
            auto written = write_config_file(env, backup->store.label, target, backup->bytes, *current, backup->path);
            if (!written) {
                return std::unexpected(written.error());
            }
            if (*written == WriteOutcome::written) {
                return ConfigureOutcome{std::string(restored_message), std::nullopt, {backup->store.target}};
            }
        }
        return fail("配置文件在恢复期间被其他程序修改，未进行恢复");
    });
}

} // namespace kelvor::toolconfig
