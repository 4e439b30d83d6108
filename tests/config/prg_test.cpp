/*
 * Tests how settings become the environment table, how API versions are chosen and how the
 * per-environment clients are built. Every test starts from the same sampleSettings, which
 * configures only two environments. The table tests check that a fixed set of ten names always
 * comes back and that each call returns an independent map. The version test checks
 * apiVersionFor's mapping from status to version. The client tests check that NewMassClient makes
 * one fresh, unauthenticated client for each table entry, carrying the shared timeouts and the CA
 * file that applies to it.
 */
#include "config/prg.h"

#include <gtest/gtest.h>

#include "capture.h"
#include "vcd/operations.h"

namespace gw::config {
namespace {

// Only de-1 and de-5 have entries here. de-1 has its own CA file, while de-5's empty CA path makes
// it fall back to the shared caFile, as checked later.
settings::Settings sampleSettings() {
    settings::Settings s;
    s.cloudDirector.requestTimeoutSeconds = 42;
    s.cloudDirector.taskTimeoutSeconds = 900;
    s.cloudDirector.busyRetryAttempts = 3;
    s.cloudDirector.busyRetryMaxWaitSeconds = 45;
    s.cloudDirector.caFile = "/etc/gatewright/vcd-ca.pem";
    s.cloudDirector.environments["de-1"] = {"https://vcd-de-1.example.com", "/etc/gatewright/de-1.pem"};
    s.cloudDirector.environments["de-5"] = {"https://vcd-de-5.example.com:8443", ""};
    return s;
}

TEST(LoadPRGConfigs, TheTableWithHostsFromTheSettings) {
    const auto table = LoadPRGConfigs(sampleSettings());
    // Ten names come back although the settings name only two, so the table's names and statuses
    // do not come from the settings.
    const std::map<std::string, Status> expected{
        {"de-1", Status::Legacy},  {"de-2", Status::Legacy},  {"de-3", Status::Legacy}, {"de-4", Status::Legacy},
        {"de-5", Status::Active},  {"de-6", Status::Active},  {"de-9", Status::Active}, {"de-11", Status::Active},
        {"de-42", Status::Legacy}, {"de-43", Status::Active},
    };
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& [name, status] : expected) {
        ASSERT_EQ(table.count(name), 1u) << name;
        const PRG& prg = table.at(name);
        EXPECT_EQ(prg.Name, name);
        EXPECT_EQ(prg.Status, status) << name;
        // The table leaves APIVersion empty; apiVersionFor chooses the version from the status
        // when a client is made.
        EXPECT_EQ(prg.APIVersion, "") << name;
    }
    EXPECT_EQ(table.at("de-1").VCloudHost, "https://vcd-de-1.example.com");
    EXPECT_EQ(table.at("de-5").VCloudHost, "https://vcd-de-5.example.com:8443");
    // An environment with no entry in the settings still appears in the table, with an empty host.
    EXPECT_EQ(table.at("de-2").VCloudHost, "");
}

TEST(LoadPRGConfigs, EveryCallBuildsAFreshMap) {
    auto first = LoadPRGConfigs(sampleSettings());
    const auto second = LoadPRGConfigs(sampleSettings());
    ASSERT_EQ(first.size(), second.size());
    for (const auto& [name, prg] : first) {
        const PRG& other = second.at(name);
        EXPECT_EQ(prg.Status, other.Status);
        EXPECT_EQ(prg.VCloudHost, other.VCloudHost);
    }
    // Changing and erasing entries in the first map must leave the second untouched, and a third
    // load must still see the original host, so loads share no state.
    first["de-1"].VCloudHost = "https://changed.example.com";
    first.erase("de-5");
    EXPECT_EQ(second.at("de-1").VCloudHost, "https://vcd-de-1.example.com");
    EXPECT_EQ(second.count("de-5"), 1u);
    EXPECT_EQ(LoadPRGConfigs(sampleSettings()).at("de-1").VCloudHost, "https://vcd-de-1.example.com");
}

TEST(APIVersion, ChosenByTheEnvironmentsStatus) {
    EXPECT_EQ(apiVersionFor(Status::Active), "37.1");
    EXPECT_EQ(apiVersionFor(Status::Legacy), "36.0");
    EXPECT_EQ(apiVersionFor(Status::Lab), "35.0");
    // A status value cast from an integer gets 35.0, the same version as Lab.
    EXPECT_EQ(apiVersionFor(static_cast<Status>(7)), "35.0");
}

TEST(NewMassClient, OneUnauthenticatedClientPerEnvironment) {
    const VCDClients clients = NewMassClient(sampleSettings());
    const auto table = LoadPRGConfigs(sampleSettings());
    ASSERT_EQ(clients.size(), table.size());
    for (const auto& [name, prg] : table) {
        const auto& client = clients.at(name);
        ASSERT_NE(client, nullptr) << name;
        EXPECT_EQ(client->Endpoint, prg.VCloudHost) << name;
        EXPECT_EQ(client->LoginAPIVersion, apiVersionFor(prg.Status)) << name;
        EXPECT_FALSE(client->Authenticated) << name;
        // No session exists yet because the clients are created without logging in.
        EXPECT_FALSE(vcd::detail::session(*client).ok()) << name;
        EXPECT_EQ(client->Options.requestTimeout, std::chrono::seconds(42)) << name;
        EXPECT_EQ(client->Options.taskTimeout, std::chrono::seconds(900)) << name;
        EXPECT_EQ(client->Options.busyRetryAttempts, 3) << name;
        EXPECT_EQ(client->Options.busyRetryMaxWait, std::chrono::seconds(45)) << name;
    }
    // The environment's CA file, else the one for every environment.
    EXPECT_EQ(clients.at("de-1")->Options.caFile, "/etc/gatewright/de-1.pem");
    // de-5's empty CA path and de-6's missing settings entry both lead to the shared CA file.
    EXPECT_EQ(clients.at("de-5")->Options.caFile, "/etc/gatewright/vcd-ca.pem");
    EXPECT_EQ(clients.at("de-6")->Options.caFile, "/etc/gatewright/vcd-ca.pem");

    const VCDClients again = NewMassClient(sampleSettings());
    // A second call builds new client objects instead of reusing the first call's clients.
    EXPECT_NE(again.at("de-1").get(), clients.at("de-1").get());
}

// The example settings file is valid for the environment table.
TEST(EnvironmentNames, TheExampleSettingsFileIsValid) {
    // Both variables are cleared for this scope so they cannot change the file that is read or
    // override de-5's URL, which is checked below.
    test::ScopedEnv config("GATEWRIGHT_CONFIG", nullptr);
    test::ScopedEnv url("GATEWRIGHT_ENV_DE_5_URL", nullptr);
    // The table's names are passed to the loader, which must accept the file's environments
    // against them.
    auto s = settings::loadSettingsFile(test::sourceDir() + "/config.example.toml", environmentNames());
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->cloudDirector.environments.at("de-5").url, "https://vcd-de-5.example.com");
}

}  // namespace
}  // namespace gw::config
