#include "relay/kelvor_client.hpp"

namespace kelvor::relay {

Result<std::unique_ptr<KelvorClient>> KelvorClient::create(std::string origin) {
    return std::unique_ptr<KelvorClient>(new KelvorClient(std::move(origin)));
}

} // namespace kelvor::relay
