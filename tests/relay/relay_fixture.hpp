#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "relay/kelvor_client.hpp"
#include "relay_sim/relay_sim.hpp"

namespace kelvor::relay::testing {

using relay_sim::CannedResponse;

// Options like the shipped ones but with short timeouts, so that hanging servers end a test quickly.
inline platform::HttpClientOptions quick_options(std::chrono::milliseconds total = std::chrono::milliseconds(1500)) {
    auto options = kelvor_client_options();
    options.connect_timeout = std::chrono::milliseconds(1000);
    options.total_timeout = total;
    return options;
}

// A fresh simulator on a free loopback port, a client pointed at it and a signed-in demo session.
class RelayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sim = relay_sim::RelaySim::start();
        auto created = KelvorClient::create(sim->origin(), quick_options());
        ASSERT_TRUE(created.has_value()) << created.error().message;
        client = std::move(*created);
        token = sim->issue_tokens().access_token;
    }

    std::unique_ptr<relay_sim::RelaySim> sim;
    std::unique_ptr<KelvorClient> client;
    std::string token;
};

// An origin where nothing listens: the port of a simulator that has been stopped again.
inline std::string closed_origin() {
    auto sim = relay_sim::RelaySim::start();
    return sim->origin();
}

} // namespace kelvor::relay::testing
