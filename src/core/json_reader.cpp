#include "core/json_reader.hpp"

#include "core/json_error.hpp"

namespace kelvor::json_reader {
namespace {

// The stock tree builder, fed event by event, with the nesting and the values counted on the way in:
// the event that would open one level too many, or add one value too many, stops the reader before
// anything of it exists.
template <typename J>
class BoundedBuilder final : public nlohmann::json_sax<J> {
public:
    using Base = nlohmann::json_sax<J>;
    using typename Base::binary_t;
    using typename Base::number_float_t;
    using typename Base::number_integer_t;
    using typename Base::number_unsigned_t;
    using typename Base::string_t;

    BoundedBuilder(J& root, const ReadOptions& options) : m_builder(root, false), m_options(options) {}

    std::optional<ReadError> error;

    bool null() override { return count() && m_builder.null(); }
    bool boolean(bool value) override { return count() && m_builder.boolean(value); }
    bool number_integer(number_integer_t value) override { return count() && m_builder.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) override { return count() && m_builder.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) override {
        return count() && m_builder.number_float(value, text);
    }
    bool string(string_t& value) override { return count() && m_builder.string(value); }
    bool binary(binary_t& value) override { return count() && m_builder.binary(value); }
    bool start_object(std::size_t elements) override {
        return count() && enter(true) && m_builder.start_object(elements);
    }
    bool key(string_t& name) override {
        if (m_depth == 1 && m_top_level_object && m_options.top_level_key) {
            m_options.top_level_key(name);
        }
        return m_builder.key(name);
    }
    bool end_object() override {
        --m_depth;
        return m_builder.end_object();
    }
    bool start_array(std::size_t elements) override {
        return count() && enter(false) && m_builder.start_array(elements);
    }
    bool end_array() override {
        --m_depth;
        return m_builder.end_array();
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        // 406 is the reader's number-out-of-range refusal; everything else is a fault of syntax.
        error = e.id == 406 ? ReadError{Fault::number_range, 0} : ReadError{Fault::syntax, position};
        return false;
    }

private:
    bool count() {
        if (++m_values > m_options.max_values) {
            error = ReadError{Fault::too_many, 0};
            return false;
        }
        return true;
    }
    bool enter(bool object) {
        if (m_depth == 0) {
            m_top_level_object = object;
        }
        if (++m_depth > m_options.max_depth) {
            error = ReadError{Fault::too_deep, 0};
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<J> m_builder;
    const ReadOptions& m_options;
    std::size_t m_depth = 0;
    std::size_t m_values = 0;
    bool m_top_level_object = false;
};

// Empties a tree from the leaves up. The library's destructor flattens a container's children into a
// vector it allocates, and it cannot throw: run out of memory there and the program ends. A container
// without children allocates nothing, so a tree taken apart this way can always be destroyed. The
// recursion is as deep as the tree, which the reader keeps within its limit.
template <typename J>
void dismantle(J& value) noexcept {
    if (value.is_array()) {
        auto& elements = value.template get_ref<typename J::array_t&>();
        while (!elements.empty()) {
            dismantle(elements.back());
            elements.pop_back();
        }
    } else if (value.is_object()) {
        auto& members = value.template get_ref<typename J::object_t&>();
        for (auto& member : members) {
            dismantle(member.second);
        }
        members.clear();
    }
}

} // namespace

template <typename J>
std::expected<J, ReadError> parse_json_bounded(std::string_view text, const ReadOptions& options) {
    J root;
    BoundedBuilder<J> builder(root, options);
    bool read = false;
    try {
        read = J::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, options.ignore_comments);
    } catch (...) {
        // Memory ran out while building: what was built goes without needing any more.
        dismantle(root);
        throw;
    }
    if (!read || builder.error) {
        return std::unexpected(builder.error.value_or(ReadError{Fault::syntax, 0}));
    }
    return root;
}

template std::expected<Json, ReadError> parse_json_bounded<Json>(std::string_view, const ReadOptions&);
template std::expected<nlohmann::json, ReadError> parse_json_bounded<nlohmann::json>(std::string_view,
                                                                                     const ReadOptions&);

std::string describe(std::string_view text, const ReadError& error, const ReadOptions& options) {
    switch (error.fault) {
    case Fault::too_deep:
        return "嵌套超过 " + std::to_string(options.max_depth) + " 层";
    case Fault::too_many:
        return "其中的值超过 " + std::to_string(options.max_values) + " 个";
    case Fault::number_range:
        return "其中的数字超出可表示的范围";
    case Fault::syntax:
        break;
    }
    return json_error::place_of_byte(text, error.byte);
}

} // namespace kelvor::json_reader
