// checkTPM against gatewright-sim: the service account, and every way it fails.
#include "startup/checktpm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "capture.h"
#include "password_manager_suite.h"
#include "sim_process.h"

using gw::test::SimProcess;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The suite's own API keys; the tests check that the private key reaches neither the log nor any
// error message.
const char* const kPublicKey = gw::test::kPasswordManagerPublicKey;
const char* const kPrivateKey = gw::test::kPasswordManagerPrivateKey;
// The password the simulator holds for the first match of the search: the first test expects it
// back in the account and nowhere in the log, and the failure cases check that no error or log
// line quotes it.
const char* const kFirstPassword = "pw-first-4c1d";

// Every test in this suite shares the one simulator s_sim of PasswordManagerSuite, so each test
// clears its faults and requests before it relies on them.
class CheckTpm : public gw::test::PasswordManagerSuite {
protected:
    // Settings that let checkTPM succeed against the simulator. searchTerm keeps its default
    // value, which the expected search path in the first test depends on.
    static gw::settings::PasswordManagerSettings settings() {
        gw::settings::PasswordManagerSettings s;
        s.baseURL = s_sim->passwordManagerUrl();
        s.publicKey = kPublicKey;
        // The private key is held as a gw::Secret, and a password is read back only through
        // reveal().
        s.privateKey = gw::Secret(kPrivateKey);
        s.caFile = s_sim->caFile();
        return s;
    }
};

TEST_F(CheckTpm, FirstOfSeveralEntriesIsTheServiceAccountAndNoSecretIsLogged) {
    // DEBUG level makes the service-account line appear, and NO_COLOR keeps the log free of colour
    // codes so the plain "[DEBUG] ..." text can match.
    gw::test::ScopedEnv level("LOGLEVEL", "DEBUG");
    gw::test::ScopedEnv noColour("NO_COLOR", "1");
    // The capture must begin before checkTPM runs, or its log lines go to the real standard output
    // and escape the checks below.
    gw::test::CaptureStdout out;
    const auto account = gw::startup::checkTPM(settings());
    // ASSERT rather than EXPECT, because the lines that follow dereference account; on failure it
    // prints the returned error.
    ASSERT_TRUE(account) << account.error().message();
    EXPECT_EQ(account->Username, "svc-gatewright");
    EXPECT_EQ(account->Password.reveal(), kFirstPassword);
    const std::string log = out.text();
    EXPECT_THAT(log, HasSubstr("[DEBUG] service account svc-gatewright"));
    EXPECT_THAT(log, Not(HasSubstr(kFirstPassword)));
    EXPECT_THAT(log, Not(HasSubstr("pw-second")));
    EXPECT_THAT(log, Not(HasSubstr(kPrivateKey)));
    // The search, then the details of the first of its three matches alone: the other
    // passwords never leave the password manager.
    std::vector<std::string> paths;
    // The simulator's request log, in order; a request without a "path" counts as an empty path.
    for (const auto& r : s_sim->requests()) paths.push_back(r.value("path", ""));
    // Exactly two requests: the search, then the details of entry 21 alone.
    EXPECT_THAT(paths, ::testing::ElementsAre("/tpm/index.php/api/v5/passwords/search/any:zedudu-duviziri.json",
                                              "/tpm/index.php/api/v5/passwords/21.json"));
}

// Every failure comes back to the caller, which decides whether the process ends: nothing
// is logged at ERROR by the check itself, and no error quotes a secret.
TEST_F(CheckTpm, EveryFailureIsReturnedToTheCaller) {
    // One failure: `change` alters the good settings, `fault` is a simulator rule to inject, and
    // `requests` is how many requests must reach the simulator before the failure.
    struct Case {
        const char* what;
        std::function<void(gw::settings::PasswordManagerSettings&)> change;
        nlohmann::json fault;  // null: none
        std::string message;   // the error's text, or its beginning where it names a byte
        std::size_t requests;
    };
    // A missing key fails before any request (0), no match or a bad status fails at the search
    // (1), and the broken detail fails after the search and the detail request (2).
    const Case cases[] = {
        {"no public key", [](auto& s) { s.publicKey.clear(); }, nullptr,
         "the program must be provided with both password-manager API keys (tpmPubKey and tpmPrivKey)", 0},
        {"no private key", [](auto& s) { s.privateKey = gw::Secret(); }, nullptr,
         "the program must be provided with both password-manager API keys (tpmPubKey and tpmPrivKey)", 0},
        {"no entry", [](auto& s) { s.searchTerm = "nothing-matches-this"; }, nullptr,
         "no password-manager entry matched the search term \"nothing-matches-this\"", 1},
        {"bad status",
         [](auto&) {},
         {{"path", "/search/"}, {"action", "status"}, {"status", 401}},
         "got bad HTTP status code 401",
         1},
        // A broken detail answer cut inside the password: the error must not quote it.
        {"broken detail",
         [](auto&) {},
         {{"path", "/passwords/21\\.json$"},
          {"action", "status"},
          {"status", 200},
          {"body", std::string(R"({"id": 21, "username": "svc-gatewright", "password": ")") + kFirstPassword}},
         "cannot decode JSON: syntax error at byte",
         2},
    };
    gw::test::ScopedEnv level("LOGLEVEL", "DEBUG");
    gw::test::ScopedEnv noColour("NO_COLOR", "1");
    for (const auto& c : cases) {
        // Each case starts from an empty request log and no faults, so the count check at the end
        // sees only this case's requests.
        s_sim->clearFaults();
        s_sim->clearRequests();
        if (!c.fault.is_null()) {
            auto rule = c.fault;
            // The rule is tagged for the password-manager service of the simulator.
            rule["service"] = "passwordManager";
            s_sim->addFault(rule);
        }
        auto s = settings();
        // The change applies to a fresh copy, so no case sees another case's settings.
        c.change(s);
        gw::test::CaptureStdout out;
        const auto account = gw::startup::checkTPM(s);
        ASSERT_FALSE(account) << c.what;
        const std::string& message = account.error().message();
        // The decode error goes on to name a byte offset, so for such a message only its beginning
        // is compared.
        if (c.message.ends_with("at byte")) {
            EXPECT_THAT(message, StartsWith(c.message)) << c.what;
        } else {
            EXPECT_EQ(message, c.message) << c.what;
        }
        EXPECT_THAT(message, Not(HasSubstr(kFirstPassword))) << c.what;
        EXPECT_THAT(message, Not(HasSubstr(kPrivateKey))) << c.what;
        const std::string log = out.text();
        // The captured log is printed with the case name when this fails.
        EXPECT_THAT(log, Not(HasSubstr("[ERROR]"))) << c.what << "\n" << log;
        EXPECT_THAT(log, Not(HasSubstr(kFirstPassword))) << c.what;
        EXPECT_THAT(log, Not(HasSubstr(kPrivateKey))) << c.what;
        EXPECT_EQ(s_sim->requests().size(), c.requests) << c.what;
    }
}

}  // namespace
