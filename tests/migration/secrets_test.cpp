// A whole migration at LOGLEVEL DEBUG, as the program makes it: the service account from
// the password manager, the operator's directory login, both Cloud Director logins, the
// firewall run and the NAT run. Nothing secret may appear in what is logged.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "auth/auth.h"
#include "run_harness.h"
#include "startup/checktpm.h"
#include "test_directory.h"

namespace gw::migration::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The key pair and the password are the secrets searched for in the log; the public key is also
// the one long hexadecimal value the log may hold, as the check at the end allows.
constexpr const char* kPublicKey = "0d3c5e7a9b1f2d4c6e8a0b2d4f6a8c0e2b4d6f8a0c2e4a6b8d0f2a4c6e8b0d2f";
constexpr const char* kPrivateKey = "e1ccb451220678b4610b7d6406afcd49620cf72efc11ba759868a6a74738d7e6";
constexpr const char* kServicePassword = "Svc-Pass-4b7e-Q9";

// The common fixture, with a password manager that holds the service account, and the
// same account on both environments.
Json fixtureWithPasswordManager() {
    Json fixture = readFixture("runs.json");
    // Every environment gets the same account with kServicePassword, so a leak from either Cloud
    // Director login shows up as the one text searched for.
    for (auto& env : fixture["environments"]) {
        env["admin"] = {{"user", "svc-gatewright"}, {"password", kServicePassword}};
    }
    // The manager's entry holds that same user and password, so the account checkTPM fetches is
    // one both environments accept.
    fixture["passwordManager"] = {{"publicKey", kPublicKey},
                                  {"privateKey", kPrivateKey},
                                  {"entries", Json::array({{{"id", 7},
                                                            {"name", "Cloud Director service account"},
                                                            {"username", "svc-gatewright"},
                                                            {"password", kServicePassword},
                                                            {"tags", "zedudu-duviziri"}}})}};
    return fixture;
}

TEST(Secrets, AWholeMigrationAtDebugLevelLogsNoSecret) {
    std::string problem;
    // The operator's directory login needs a test directory; when none is found, `problem` says
    // why and the test stops.
    const auto directory = test::findTestDirectory(problem);
    ASSERT_TRUE(directory) << problem;

    const Json fixture = fixtureWithPasswordManager();
    auto sim = test::SimProcess::fromJson(fixture.dump());
    settings::PasswordManagerSettings passwords;
    passwords.baseURL = sim->passwordManagerUrl();
    passwords.publicKey = kPublicKey;
    // Only the private key is wrapped in Secret; the public key is passed as plain text.
    passwords.privateKey = Secret(kPrivateKey);
    passwords.caFile = sim->caFile();

    // The capture starts before the password manager is asked, so every step from fetching the
    // account to the NAT run logs into it.
    LogCapture log("DEBUG");
    const auto account = startup::checkTPM(passwords);
    ASSERT_TRUE(account) << account.error().message();
    const Status login = auth::TryLogin(directory->settings(), "gw-operator", directory->password);

    vcd::ClientOptions options;
    options.caFile = sim->caFile();
    // The source logs in at API version 36.0 and is switched to 37.1 after its login, the version
    // the destination logs in with.
    vcd::Client source(sim->environmentUrl(kSourceEnv), "36.0", options);
    vcd::Client destination(sim->environmentUrl(kDestinationEnv), "37.1", options);
    const Status sourceLogin = source.Authenticate(account->Username, account->Password, kSourceEnv);
    const Status destinationLogin = destination.Authenticate(account->Username, account->Password, kDestinationEnv);
    source.SetAPIVersion("37.1");

    // Both start as an error, so that when a login or an edge listing fails the assertions below
    // report "not run" instead of passing.
    Status firewall = Error("not run");
    Status nat = Error("not run");
    // Nothing is asserted while the capture runs: a failed step only skips the rest, and the
    // checks come after finish().
    if (sourceLogin && destinationLogin) {
        auto sourceEdges = source.GetEdgeGatewaysForVDC("vdc-v");
        auto destinationEdges = destination.GetEdgeGatewaysForVDC("vdc-t");
        if (sourceEdges && destinationEdges) {
            RunContext ctx;
            ctx.source = &source;
            ctx.destination = &destination;
            ctx.destinationVDCName = "vdc-t";
            renumber(ctx, {{"203.0.113.10", "203.0.113.105"}, {"203.0.113.11", ""}});
            const auto& nsxv = sourceEdges->at("edge-v");
            const auto& nsxt = destinationEdges->at("edge-gateway");
            ctx.sourceVDCID = nsxv.OrgVdc.ID;
            ctx.destinationVDCID = nsxt.OrgVdc.ID;
            firewall = runFirewall(ctx, nsxv, nsxt, {});
            nat = runNAT(ctx, nsxv, nsxt, {});
        }
    }
    // Ending the capture first makes the assertion messages below visible in the test's output
    // again.
    log.finish();

    ASSERT_TRUE(login.ok()) << login.error().message();
    ASSERT_TRUE(sourceLogin.ok()) << sourceLogin.error().message();
    ASSERT_TRUE(destinationLogin.ok()) << destinationLogin.error().message();
    ASSERT_TRUE(firewall.ok()) << firewall.error().message();
    ASSERT_TRUE(nat.ok()) << nat.error().message();
    // The password checkTPM returned is the fixture's, so the searches below look for the value
    // really used in both logins.
    EXPECT_EQ(account->Password.reveal(), kServicePassword);

    const std::string out = log.text();
    // The log did record the whole migration, down to its DEBUG lines.
    EXPECT_THAT(out, HasSubstr("Migration of firewall rules finished"));
    EXPECT_THAT(out, HasSubstr("Migration of NAT rules finished"));
    EXPECT_THAT(out, HasSubstr("[DEBUG] creating static group app-net"));
    EXPECT_THAT(out, HasSubstr("[DEBUG] Try to PUT network provider-1"));

    // Neither key nor password nor the operator's directory password may appear, and no
    // authorization header name or bearer token prefix either.
    EXPECT_THAT(out, Not(HasSubstr(kPrivateKey)));
    EXPECT_THAT(out, Not(HasSubstr(kServicePassword)));
    EXPECT_THAT(out, Not(HasSubstr(std::string(directory->password.reveal()))));
    EXPECT_THAT(out, Not(HasSubstr("Bearer")));
    EXPECT_THAT(out, Not(HasSubstr("x-vcloud-authorization")));
    // The simulator's session tokens are 64 hexadecimal digits, like the password
    // manager's keys; none may show up, whatever its value.
    const std::regex longHex("[0-9a-fA-F]{40,}");
    // Every run of 40 or more hexadecimal digits must be the public key: a 64-digit session token
    // in any line would match the pattern and fail here.
    for (auto it = std::sregex_iterator(out.begin(), out.end(), longHex); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(it->str(), kPublicKey) << "a long hexadecimal value was logged";
    }
}

}  // namespace
}  // namespace gw::migration::testing
