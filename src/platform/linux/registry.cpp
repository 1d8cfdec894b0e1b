#include "platform/registry.hpp"

namespace kelvor::platform {

// Linux has no registry; what would live in it is configured elsewhere or not at all.
std::unique_ptr<Registry> make_system_registry() {
    return nullptr;
}

} // namespace kelvor::platform
