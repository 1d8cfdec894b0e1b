#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace kelvor {
class TaskRuntime;
}
namespace kelvor::relay {
class KelvorClient;
}
namespace kelvor::session {
class EarlyRestore;
class NativeAuthState;
} // namespace kelvor::session
namespace kelvor::platform {
class CredentialStore;
class UrlOpener;
} // namespace kelvor::platform

namespace kelvor::shell {

class EventSink;

// Shows the desktop's folder chooser and answers the chosen folder, or nothing when the user
// cancelled. Called on a blocking-pool thread; the desktop shell runs the dialog on its main thread.
using FolderPicker = std::function<Result<std::optional<std::string>>()>;

// Everything a command reaches besides its arguments: the managed state (the relay client and the
// pending browser sign-in), the operating-system services chosen at start, the event sink and the
// runtime. One instance lives as long as the program.
struct Services {
    relay::KelvorClient& client;
    session::NativeAuthState& auth;
    platform::CredentialStore& credentials;
    platform::UrlOpener& url_opener;
    EventSink& events;
    TaskRuntime& runtime;
    FolderPicker pick_folder;
    // The session restore started as the desktop program started, which the page's first
    // restore_session takes over; none on the command line.
    session::EarlyRestore* early_restore = nullptr;
};

} // namespace kelvor::shell
