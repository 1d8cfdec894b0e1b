/*
 * Provides random bytes and SHA-256 through the system's BCrypt calls. Both functions split their
 * buffers into pieces whose length fits a ULONG and turn a failed status into text with
 * status_text. Each sha256 call opens and closes its own provider and hash.
 */
#include <windows.h>

#include <bcrypt.h>

#include <climits>

#include "platform/crypto.hpp"
#include "platform/os_error.hpp"

namespace kelvor::platform {

namespace {

std::string status_text(NTSTATUS status) {
    // BCrypt answers NTSTATUS values; the Win32 code the system maps them to has a readable text.
    using RtlNtStatusToDosError = ULONG(WINAPI*)(NTSTATUS);
    // Looked up once, on the first failure, and kept for later calls.
    static const auto convert = reinterpret_cast<RtlNtStatusToDosError>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
    if (convert != nullptr) {
        return os_error_text(static_cast<int>(convert(status)));
    }
    // The unsigned cast keeps failure codes positive: 0xC000000D prints as 3221225485, not
    // -1073741811.
    return "NTSTATUS " + std::to_string(static_cast<unsigned long>(status));
}

} // namespace

Status secure_random(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // For example, 5000000000 bytes take two rounds: 4294967295, then 705032705. If a later
        // round fails, the earlier part of the buffer is already filled.
        const std::size_t chunk = std::min<std::size_t>(out.size(), ULONG_MAX);
        const NTSTATUS status =
            BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(chunk), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) {
            return fail(status_text(status));
        }
        out = out.subspan(chunk);
    }
    return {};
}

Result<Sha256Digest> sha256(std::string_view bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) {
        return fail(status_text(status));
    }
    Sha256Digest digest{};
    BCRYPT_HASH_HANDLE hash = nullptr;
    // A failure from here on does not return at once: it skips the remaining hashing steps and
    // falls through to the cleanup.
    status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    // Feed the input in pieces a ULONG can count.
    std::string_view rest = bytes;
    while (BCRYPT_SUCCESS(status) && !rest.empty()) {
        const std::size_t chunk = std::min<std::size_t>(rest.size(), ULONG_MAX);
        status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())),
                                static_cast<ULONG>(chunk), 0);
        rest.remove_prefix(chunk);
    }
    // Empty input skips the loop and still gets its proper digest here.
    if (BCRYPT_SUCCESS(status)) {
        status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    }
    // The hash is destroyed before the provider it was created from is closed; it is null when
    // creation failed.
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!BCRYPT_SUCCESS(status)) {
        return fail(status_text(status));
    }
    return digest;
}

} // namespace kelvor::platform
