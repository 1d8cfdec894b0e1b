#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace kelvor {

// The one failure value of the back end: a user-facing message, shown verbatim. Relay failures also
// carry the HTTP status when the relay answered with one.
struct Error {
    std::string message;
    std::optional<std::uint16_t> status;
};

template <class T>
using Result = std::expected<T, Error>;

// Unit result for operations that produce nothing.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message), std::nullopt});
}

inline std::unexpected<Error> fail(std::string message, std::uint16_t status) {
    return std::unexpected<Error>(Error{std::move(message), status});
}

} // namespace kelvor
