#pragma once

#include <memory>
#include <string>

#include "core/result.hpp"

namespace kelvor::relay {

// The managed relay client: one pooled HTTP client and the relay origin it talks to.
class KelvorClient {
public:
    static Result<std::unique_ptr<KelvorClient>> create(std::string origin);

    const std::string& origin() const { return m_origin; }

private:
    explicit KelvorClient(std::string origin) : m_origin(std::move(origin)) {}
    std::string m_origin;
};

} // namespace kelvor::relay
