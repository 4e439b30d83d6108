// checkTPM against gatewright-sim: the service account, and every way it ends the process.
#include "startup/checktpm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "capture.h"
#include "password_manager_suite.h"
#include "sim_process.h"

using gw::test::SimProcess;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char* const kPublicKey = gw::test::kPasswordManagerPublicKey;
const char* const kPrivateKey = gw::test::kPasswordManagerPrivateKey;
const char* const kFirstPassword = "pw-first-4c1d";

struct ChildResult {
    bool exited = false;
    int code = -1;
    std::string output;
};

// Runs `fn` in a child process with standard output on a pipe; the child is
// killed when it has not ended within 30 seconds.
ChildResult runChild(const std::function<void()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], STDOUT_FILENO);
        fn();
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        result.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exited = WIFEXITED(status);
    result.code = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

class CheckTpm : public gw::test::PasswordManagerSuite {
protected:
    static gw::settings::PasswordManagerSettings settings() {
        gw::settings::PasswordManagerSettings s;
        s.baseURL = s_sim->passwordManagerUrl();
        s.publicKey = kPublicKey;
        s.privateKey = gw::Secret(kPrivateKey);
        s.caFile = s_sim->caFile();
        return s;
    }
};

TEST_F(CheckTpm, FirstOfSeveralEntriesIsTheServiceAccountAndNoSecretIsLogged) {
    gw::test::ScopedEnv level("LOGLEVEL", "DEBUG");
    gw::test::ScopedEnv noColour("NO_COLOR", "1");
    gw::test::CaptureStdout out;
    const auto account = gw::startup::checkTPM(settings());
    EXPECT_EQ(account.Username, "svc-gatewright");
    EXPECT_EQ(account.Password.reveal(), kFirstPassword);
    const std::string log = out.text();
    EXPECT_THAT(log, HasSubstr("[DEBUG] service account svc-gatewright"));
    EXPECT_THAT(log, Not(HasSubstr(kFirstPassword)));
    EXPECT_THAT(log, Not(HasSubstr("pw-second")));
    EXPECT_THAT(log, Not(HasSubstr(kPrivateKey)));
    // The search, then the details of the first of its three matches alone: the other
    // passwords never leave the password manager.
    std::vector<std::string> paths;
    for (const auto& r : s_sim->requests()) paths.push_back(r.value("path", ""));
    EXPECT_THAT(paths, ::testing::ElementsAre("/tpm/index.php/api/v5/passwords/search/any:zedudu-duviziri.json",
                                              "/tpm/index.php/api/v5/passwords/21.json"));
}

TEST_F(CheckTpm, EveryFailureEndsThroughTheFatalPath) {
    struct Case {
        const char* what;
        std::function<void(gw::settings::PasswordManagerSettings&)> change;
        nlohmann::json fault;  // null: none
        std::string message;
        std::size_t requests;
    };
    const Case cases[] = {
        {"no public key", [](auto& s) { s.publicKey.clear(); }, nullptr,
         "[ERROR] the program must be provided with both password-manager API keys", 0},
        {"no private key", [](auto& s) { s.privateKey = gw::Secret(); }, nullptr,
         "[ERROR] the program must be provided with both password-manager API keys", 0},
        {"no entry", [](auto& s) { s.searchTerm = "nothing-matches-this"; }, nullptr,
         "[ERROR] no password-manager entry matched the search term \"nothing-matches-this\"", 1},
        {"bad status",
         [](auto&) {},
         {{"path", "/search/"}, {"action", "status"}, {"status", 401}},
         "[ERROR] got bad HTTP status code 401\n",
         1},
        // A broken detail answer cut inside the password: the error must not quote it.
        {"broken detail",
         [](auto&) {},
         {{"path", "/passwords/21\\.json$"},
          {"action", "status"},
          {"status", 200},
          {"body", std::string(R"({"id": 21, "username": "svc-gatewright", "password": ")") + kFirstPassword}},
         "[ERROR] cannot decode JSON: syntax error at byte",
         2},
    };
    for (const auto& c : cases) {
        s_sim->clearFaults();
        s_sim->clearRequests();
        if (!c.fault.is_null()) {
            auto rule = c.fault;
            rule["service"] = "passwordManager";
            s_sim->addFault(rule);
        }
        auto s = settings();
        c.change(s);
        const auto child = runChild([&] {
            ::setenv("LOGLEVEL", "DEBUG", 1);
            ::setenv("NO_COLOR", "1", 1);
            gw::startup::checkTPM(s);
            std::printf("returned\n");
        });
        EXPECT_TRUE(child.exited) << c.what;
        EXPECT_EQ(child.code, 1) << c.what;
        EXPECT_THAT(child.output, HasSubstr(c.message)) << c.what;
        EXPECT_THAT(child.output, Not(HasSubstr("returned"))) << c.what;
        EXPECT_THAT(child.output, Not(HasSubstr(kPrivateKey))) << c.what;
        EXPECT_THAT(child.output, Not(HasSubstr(kFirstPassword))) << c.what;
        EXPECT_EQ(s_sim->requests().size(), c.requests) << c.what;
    }
}

}  // namespace
