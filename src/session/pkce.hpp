#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kelvor::session {

// Base64 with the URL-safe alphabet ("-" and "_") and without "=" padding.
std::string base64url(std::span<const std::uint8_t> bytes);

// 32 bytes from the system's secure random generator as base64url: 43 characters.
Result<std::string> random_token();

// The S256 code challenge of a verifier: base64url of the SHA-256 of its ASCII bytes.
Result<std::string> code_challenge(std::string_view verifier);

} // namespace kelvor::session
