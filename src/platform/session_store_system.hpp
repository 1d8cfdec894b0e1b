#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/credential_store.hpp"

// The system's own side of the session store, one definition per system (the Secret Service on Linux,
// the Credential Manager on Windows). The session store in platform/session_storage.cpp decides between
// it and the session file with these calls alone, so both systems fall back to the file by one rule.
namespace kelvor::platform::session_system {

struct Failure {
    // True when this process has no store to ask (no Secret Service answered; no logon session with a
    // credential store): only then may the session file stand in. False when the store itself answered
    // with an error, which is the user's store failing and is reported as it is.
    bool unreachable = false;
    std::string text;
};

template <class T>
using Outcome = std::expected<T, Failure>;

// A system call's outcome in these terms: `unreachable` tells from the system's failure whether there
// was no store to ask; the failure's text is kept.
template <class T, class SystemFailure, class Unreachable>
Outcome<T> outcome_of(std::expected<T, SystemFailure> outcome, Unreachable unreachable) {
    if (!outcome) {
        const bool no_store = unreachable(outcome.error());
        return std::unexpected(Failure{no_store, std::move(outcome.error().text)});
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*outcome);
    }
}

// The stored bytes, or nothing when no item carries this name.
Outcome<std::optional<std::string>> read(const CredentialName& name);
// Creates or replaces the item.
Outcome<void> write(const CredentialName& name, std::string_view bytes);
// Deletes the item; an item that does not exist counts as deleted.
Outcome<void> remove(const CredentialName& name);

// Ends a failure to reach the store in a process that may not write the file, so that the user learns
// the way out.
std::string_view file_hint();
// Ends a failure to reach the store when the session file has no folder to go in.
std::string_view no_file_folder();
// The session file's path as the command line shows it.
std::string file_text(const std::filesystem::path& file);

} // namespace kelvor::platform::session_system
