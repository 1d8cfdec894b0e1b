/*
 * Produces the random values and the hash that a browser sign-in sends, as text that needs no
 * escaping in a URL. When the random source or the hash fails, the caller gets an error and no
 * value.
 */
#include "session/pkce.hpp"

#include <array>

#include "platform/crypto.hpp"

namespace kelvor::session {

std::string base64url(std::span<const std::uint8_t> bytes) {
    constexpr const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact length, rounded up: 32 bytes give (128 + 2) / 3 = 43.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One leftover byte needs two characters and two need three, with the missing low bits taken
    // as zero. The single byte 0xFF gives "_w".
    const std::size_t left = bytes.size() - i;
    if (left == 1) {
        const std::uint32_t n = bytes[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
    } else if (left == 2) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
    }
    return out;
}

Result<std::string> random_token() {
    std::array<std::uint8_t, 32> bytes{};
    if (auto drawn = platform::secure_random(bytes); !drawn) {
        return fail("无法生成安全随机数：" + drawn.error().message);
    }
    return base64url(bytes);
}

Result<std::string> code_challenge(std::string_view verifier) {
    auto digest = platform::sha256(verifier);
    if (!digest) {
        return fail("无法计算 SHA-256：" + digest.error().message);
    }
    return base64url(*digest);
}

} // namespace kelvor::session
