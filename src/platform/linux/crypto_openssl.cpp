/*
 * Random bytes and SHA-256 from OpenSSL's libcrypto, with a failed call turned into a Status or
 * Result that carries the text of OpenSSL's queued error.
 */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/crypto.hpp"

namespace kelvor::platform {

namespace {

std::string openssl_error_text() {
    // Takes the oldest queued error and removes it; 0 means the queue was empty.
    const unsigned long code = ERR_get_error();
    if (code == 0) {
        return "OpenSSL 未给出原因";
    }
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

} // namespace

Status secure_random(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // RAND_bytes takes its length as an int, so a larger span is filled in pieces of at most
        // INT_MAX bytes.
        const std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
        if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
            return fail(openssl_error_text());
        }
        out = out.subspan(chunk);
    }
    return {};
}

Result<Sha256Digest> sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        return fail(openssl_error_text());
    }
    return digest;
}

} // namespace kelvor::platform
