#pragma once

// `toml::expected` is `std::expected` wherever the standard library provides it (g++ 12 and the
// mingw-w64 compiler). Clang 14, which builds the fuzz targets, cannot instantiate libstdc++'s
// std::expected for types with non-trivial destructors, so there a minimal stand-in with the same
// interface is used.

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>

namespace kelvor::toml {
using std::expected;
using std::unexpected;
} // namespace kelvor::toml

#else
#include <utility>
#include <variant>

namespace kelvor::toml {

template <class E>
class unexpected {
public:
    explicit unexpected(E error) : m_error(std::move(error)) {}
    E& error() & { return m_error; }
    E&& error() && { return std::move(m_error); }

private:
    E m_error;
};
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
public:
    expected(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    expected(unexpected<G> error) : m_data(std::in_place_index<1>, std::move(error).error()) {}
    bool has_value() const { return m_data.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return std::get<0>(m_data); }
    const T& operator*() const { return std::get<0>(m_data); }
    T* operator->() { return &std::get<0>(m_data); }
    const T* operator->() const { return &std::get<0>(m_data); }
    T& value() { return std::get<0>(m_data); }
    const E& error() const { return std::get<1>(m_data); }

private:
    std::variant<T, E> m_data;
};

template <class E>
class expected<void, E> {
public:
    expected() = default;
    template <class G>
    expected(unexpected<G> error) : m_error(std::move(error).error()), m_failed(true) {}
    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    const E& error() const { return m_error; }

private:
    E m_error{};
    bool m_failed = false;
};

} // namespace kelvor::toml
#endif
