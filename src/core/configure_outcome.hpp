#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace kelvor {

// The result record of configure_tool, install_tool and uninstall_tool.
struct ConfigureOutcome {
    std::string message;
    std::optional<std::string> details;
    std::vector<std::string> changed_files;

    // {"message", "details", "changedFiles"}, in this order.
    Json to_json() const {
        Json object = Json::object();
        object["message"] = message;
        object["details"] = details ? Json(*details) : Json(nullptr);
        object["changedFiles"] = changed_files;
        return object;
    }
};

} // namespace kelvor
