#pragma once
// A GoogleTest suite fixture with one gatewright-sim for the whole suite, serving the
// password manager of tests/tpmclient/fixtures/password_manager.json, and that
// fixture's API keys.

#include <gtest/gtest.h>

#include "capture.h"
#include "sim_process.h"

namespace gw::test {

inline constexpr const char* kPasswordManagerPublicKey =
    "7a1f0c3e5b2d4f6081a3c5e7f9b1d3e5a7c9e1f3b5d7f9a1c3e5b7d9f1a3c5e0";
inline constexpr const char* kPasswordManagerPrivateKey =
    "5e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e4d3c2b1a0f9e81";

class PasswordManagerSuite : public ::testing::Test {
protected:
    // A raw pointer: nothing but TearDownTestSuite may stop the simulator (a forked child
    // that ends must not run its destructor).
    static void SetUpTestSuite() {
        s_sim = SimProcess::fromFile(sourceDir() + "/tests/tpmclient/fixtures/password_manager.json").release();
    }
    static void TearDownTestSuite() {
        delete s_sim;
        s_sim = nullptr;
    }
    // Every test starts without faults and with an empty request log.
    void SetUp() override {
        ASSERT_NE(s_sim, nullptr);
        s_sim->clearFaults();
        s_sim->clearRequests();
    }

    inline static SimProcess* s_sim = nullptr;
};

}  // namespace gw::test
