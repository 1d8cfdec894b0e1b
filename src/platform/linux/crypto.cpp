#include <glib.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/crypto.hpp"

namespace kelvor::platform {

// The kernel's random source and GLib's SHA-256: the desktop app needs both before it makes any
// request, and neither loads a TLS library into the process.

Status secure_random(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ssize_t got = getrandom(out.data(), out.size(), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(std::string("系统随机数不可用：") + std::strerror(errno));
        }
        out = out.subspan(static_cast<std::size_t>(got));
    }
    return {};
}

Result<Sha256Digest> sha256(std::string_view bytes) {
    Sha256Digest digest{};
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    if (checksum == nullptr) {
        return fail("SHA-256 不可用");
    }
    // g_checksum_update takes a signed length: feed very large inputs in pieces.
    while (!bytes.empty()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size(), G_MAXSSIZE);
        g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(piece));
        bytes.remove_prefix(piece);
    }
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    if (length != digest.size()) {
        return fail("SHA-256 摘要长度不对");
    }
    return digest;
}

} // namespace kelvor::platform
