#include "toolconfig/secret_masking.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace kelvor::toolconfig {

namespace {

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

} // namespace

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

} // namespace kelvor::toolconfig
