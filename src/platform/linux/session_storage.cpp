/*
 * Forwards the session's read, write and remove to the Secret Service and passes each result
 * through outcome_of, so that the session store can tell a service it could not reach from one
 * that answered with an error.
 */
#include "platform/session_storage.hpp"

#include "platform/linux/secret_service.hpp"
#include "platform/session_store_system.hpp"

// The Secret Service as the system's side of the session store.
namespace kelvor::platform {

namespace {

// Called by outcome_of only on a failure; true lets the session store turn to the session file.
bool unreachable(const secret_service::Failure& failure) {
    return failure.unreachable;
}

} // namespace

std::string_view system_store_label() {
    return "系统密钥服务";
}

namespace session_system {

Outcome<std::optional<std::string>> read(const CredentialName& name) {
    return outcome_of(secret_service::read(name), unreachable);
}

Outcome<void> write(const CredentialName& name, std::string_view bytes) {
    return outcome_of(secret_service::write(name, bytes), unreachable);
}

Outcome<void> remove(const CredentialName& name) {
    return outcome_of(secret_service::remove(name), unreachable);
}

// Begins with "；" because the session store appends it directly to the failure's text.
std::string_view file_hint() {
    return "；没有系统密钥服务时（例如通过 SSH 登录），可以用 kelvor login --token-stdin --insecure-storage "
           "把会话保存到仅本人可读写的文件";
}

std::string_view no_file_folder() {
    return "；无法确定用户主目录，会话文件无处保存";
}

std::string file_text(const std::filesystem::path& file) {
    return file.string();
}

} // namespace session_system

} // namespace kelvor::platform
