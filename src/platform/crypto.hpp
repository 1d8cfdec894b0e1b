#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace kelvor::platform {

// Fills `out` from the operating system's cryptographically secure random generator. The failure's
// message is the system's description.
Status secure_random(std::span<std::uint8_t> out);

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes. Failure only when the system's implementation is unusable.
Result<Sha256Digest> sha256(std::string_view bytes);

} // namespace kelvor::platform
