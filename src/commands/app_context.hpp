#pragma once

#include <memory>
#include <string>

#include "commands/event_sink.hpp"
#include "commands/services.hpp"
#include "core/result.hpp"
#include "core/task_runtime.hpp"
#include "platform/credential_store.hpp"
#include "platform/url_opener.hpp"
#include "relay/kelvor_client.hpp"
#include "session/early_restore.hpp"
#include "session/native_auth_state.hpp"

namespace kelvor::shell {

// The long-lived state of one running program (desktop app or command line): the relay client, the
// pending browser sign-in, the system's credential store and URL opener, and the runtime. Built once
// at start; commands reach it through services().
class AppContext {
public:
    // Fails with the HTTP client's error when the relay client cannot be built.
    static Result<std::unique_ptr<AppContext>> create(EventSink& events, FolderPicker pick_folder);

    Services& services() { return m_services; }

private:
    AppContext(std::unique_ptr<relay::KelvorClient> client, std::unique_ptr<platform::CredentialStore> credentials,
               std::unique_ptr<platform::UrlOpener> url_opener, EventSink& events, FolderPicker pick_folder);

    std::unique_ptr<relay::KelvorClient> m_client;
    session::NativeAuthState m_auth;
    std::unique_ptr<platform::CredentialStore> m_credentials;
    std::unique_ptr<platform::UrlOpener> m_url_opener;
    session::EarlyRestore m_early_restore;
    TaskRuntime m_runtime;
    Services m_services;
};

// The relay origin this program talks to: the build-time constant. Development builds let the
// environment variable KELVOR_DEV_RELAY_ORIGIN replace it (tests run the simulator on a free port);
// shipped builds have no such hook.
std::string effective_relay_origin();

} // namespace kelvor::shell
