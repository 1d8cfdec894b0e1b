/*
 * Keeps one optional secret behind a mutex that the methods defined here take, so threads see
 * whole values. The failure texts are plain public fields, so set them before other threads use
 * the store.
 */
#include "platform/fake/memory_credential_store.hpp"

namespace kelvor::platform::fake {

std::optional<std::string> MemoryCredentialStore::stored() const {
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

void MemoryCredentialStore::plant(std::optional<std::string> bytes) {
    std::lock_guard lock(m_mutex);
    m_bytes = std::move(bytes);
}

int MemoryCredentialStore::writes() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}

Result<std::optional<std::string>> MemoryCredentialStore::read_secret() {
    std::lock_guard lock(m_mutex);
    if (read_failure) {
        return fail(*read_failure);
    }
    return m_bytes;
}

Status MemoryCredentialStore::write_secret(std::string_view bytes) {
    std::lock_guard lock(m_mutex);
    if (write_failure) {
        return fail(*write_failure);
    }
    m_bytes = std::string(bytes);
    // Failed writes return earlier, so neither they nor plant change this count.
    ++m_writes;
    return {};
}

Status MemoryCredentialStore::remove_secret() {
    std::lock_guard lock(m_mutex);
    if (remove_failure) {
        return fail(*remove_failure);
    }
    // Resetting an empty store also succeeds, as the base class requires.
    m_bytes.reset();
    return {};
}

} // namespace kelvor::platform::fake
