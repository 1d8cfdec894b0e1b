#include "commands/number_texts.hpp"

#include <cstdint>
#include <vector>

#include "core/json.hpp"

namespace kelvor::shell {

namespace {

// Follows the document's nesting and keeps the text of each number with a fraction or exponent that
// sits directly in the chosen object.
class NumberCollector final : public nlohmann::json_sax<Json> {
public:
    explicit NumberCollector(std::string_view within) : m_within(within) {}

    NumberTexts texts;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t& text) override {
        if (in_target()) {
            texts[m_key] = text;
        }
        return true;
    }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        // The chosen object is the top-level one, or the value of the top-level member `within`.
        const bool target = m_levels.empty() ? m_within.empty()
                                             : m_levels.size() == 1 && m_levels.back().is_object && !m_within.empty() &&
                                                   m_top_key == m_within;
        if (target) {
            texts.clear(); // a later object under the same name is the one the document keeps
        }
        m_levels.push_back({true, target});
        return true;
    }
    bool key(string_t& name) override {
        if (m_levels.size() == 1) {
            m_top_key = name;
        }
        if (m_levels.back().is_target) {
            // A member given twice keeps its last value, as the document does.
            texts.erase(name);
            m_key = name;
        }
        return true;
    }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override {
        m_levels.push_back({false, false});
        return true;
    }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Level {
        bool is_object;
        bool is_target;
    };

    bool in_target() const { return !m_levels.empty() && m_levels.back().is_target; }
    bool value() { return true; }
    bool leave() {
        m_levels.pop_back();
        return true;
    }

    std::string_view m_within;
    std::vector<Level> m_levels;
    std::string m_top_key;
    std::string m_key;
};

} // namespace

NumberTexts number_texts(std::string_view json_text, std::string_view within) {
    NumberCollector collector(within);
    Json::sax_parse(json_text, &collector, Json::input_format_t::json, true, false);
    return std::move(collector.texts);
}

bool written_whole(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    std::string digits;
    std::int64_t fraction_digits = 0;
    bool in_fraction = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            in_fraction = true;
        } else {
            digits += text[i];
            fraction_digits += in_fraction ? 1 : 0;
        }
    }
    std::int64_t exponent = 0;
    if (i < text.size()) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        for (; i < text.size(); ++i) {
            // Beyond any document's length the exponent's exact value no longer matters.
            if (exponent < 1'000'000'000) {
                exponent = exponent * 10 + (text[i] - '0');
            }
        }
        exponent = negative ? -exponent : exponent;
    }
    // The digits after the decimal point once the exponent has moved it; they must all be zero.
    const std::int64_t after_point = fraction_digits - exponent;
    if (after_point <= 0) {
        return true;
    }
    const auto size = static_cast<std::int64_t>(digits.size());
    const std::int64_t first = size > after_point ? size - after_point : 0;
    for (auto k = static_cast<std::size_t>(first); k < digits.size(); ++k) {
        if (digits[k] != '0') {
            return false;
        }
    }
    return true;
}

} // namespace kelvor::shell
