#include "platform/elevation.hpp"

namespace kelvor::platform {

// Nothing on Linux needs another user's rights: the registry policy it would serve exists on Windows
// only.
ElevatedStart start_elevated_helper() {
    return {ElevatedStart::Outcome::failed, "此系统不支持以管理员权限运行", nullptr};
}

int serve_elevated_helper(std::string_view, const std::function<std::string(std::string_view, std::string_view)>&) {
    return 2;
}

} // namespace kelvor::platform
