#include "platform/session_storage.hpp"

#include "platform/session_store_system.hpp"
#include "platform/windows/credential_manager.hpp"
#include "platform/windows/wide.hpp"

// The Credential Manager as the system's side of the session store. Only a process without a logon
// session with a credential store (a key-based SSH login) counts as having no store.
namespace kelvor::platform {

namespace {

bool unreachable(const credential_manager::Failure& failure) {
    return failure.code == credential_manager::no_logon_session;
}

} // namespace

std::string_view system_store_label() {
    return "Windows 凭据管理器";
}

namespace session_system {

Outcome<std::optional<std::string>> read(const CredentialName& name) {
    return outcome_of(credential_manager::read(widen(name.target)), unreachable);
}

Outcome<void> write(const CredentialName& name, std::string_view bytes) {
    return outcome_of(credential_manager::write(widen(name.target), widen(name.user), bytes), unreachable);
}

Outcome<void> remove(const CredentialName& name) {
    return outcome_of(credential_manager::remove(widen(name.target)), unreachable);
}

std::string_view file_hint() {
    return "；通过 SSH 等没有交互式登录会话的方式运行时无法使用 Windows 凭据管理器，可以用 kelvor login --token-stdin "
           "--insecure-storage 把会话保存到仅本人可读写的文件";
}

std::string_view no_file_folder() {
    return "；无法确定本地应用数据目录，会话文件无处保存";
}

std::string file_text(const std::filesystem::path& file) {
    return narrow(file.native());
}

} // namespace session_system

} // namespace kelvor::platform
