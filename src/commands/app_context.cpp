/*
 * Builds the program's shared services. create makes the relay client first, since only that step
 * can report failure, and then passes it to the private constructor with the system's credential
 * store and URL opener.
 */
#include "commands/app_context.hpp"

#include <cstdlib>

#include "kelvor/build_config.hpp"

namespace kelvor::shell {

std::string effective_relay_origin() {
    if constexpr (build::development_build) {
        // An empty variable counts as unset, so the built-in origin is used.
        if (const char* origin = std::getenv("KELVOR_DEV_RELAY_ORIGIN"); origin != nullptr && *origin != '\0') {
            return origin;
        }
    }
    return build::relay_origin;
}

Result<std::unique_ptr<AppContext>> AppContext::create(EventSink& events, FolderPicker pick_folder) {
    auto client = relay::KelvorClient::create(effective_relay_origin());
    if (!client) {
        return fail("HTTP 客户端初始化失败：" + client.error().message);
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<AppContext>(new AppContext(std::move(*client), platform::make_system_credential_store(),
                                                      platform::make_system_url_opener(), events,
                                                      std::move(pick_folder)));
}

// m_services is built from the other members, so it has to stay declared last. It holds the
// address of m_early_restore, which ties it to this object's place in memory.
AppContext::AppContext(std::unique_ptr<relay::KelvorClient> client,
                       std::unique_ptr<platform::CredentialStore> credentials,
                       std::unique_ptr<platform::UrlOpener> url_opener, EventSink& events, FolderPicker pick_folder)
    : m_client(std::move(client)), m_credentials(std::move(credentials)),
      m_url_opener(std::move(url_opener)), m_services{*m_client, m_auth,    *m_credentials,         *m_url_opener,
                                                      events,    m_runtime, std::move(pick_folder), &m_early_restore} {}

} // namespace kelvor::shell
