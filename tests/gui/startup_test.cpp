// Start-up of the desktop program, run as a child process: the command line, the
// settings, LOGLEVEL, the password manager and the window's fatal path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "capture.h"
#include "process_probe.h"
#include "run_to_end.h"
#include "sim_process.h"

using ::testing::HasSubstr;
using ::testing::Not;

extern char** environ;

namespace {

const char* const kPublicKey = "3f1c9a7e5b2d4f6081a3c5e7f9b1d3e5a7c9e1f3b5d7f9a1c3e5b7d9f1a3c5e7";
const char* const kPrivateKey = "9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e4d3c2b1a0f9e8d";

struct Outcome {
    int code = -1;  // exit code; 128 + signal when killed
    std::string out;
    std::string err;  // standard error, when it was kept apart (else it is in `out`)
};

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// This process's environment with the changes `env` ("NAME=value", or "NAME" alone to
// remove it), and NO_COLOR.
std::vector<std::string> environmentWith(const std::vector<std::string>& env) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& change : env) {
            const std::string name = change.substr(0, change.find('='));
            if (entry.rfind(name + "=", 0) == 0) replaced = true;
        }
        if (!replaced) environment.push_back(entry);
    }
    for (const auto& change : env)
        if (change.find('=') != std::string::npos) environment.push_back(change);
    environment.push_back("NO_COLOR=1");
    return environment;
}

// Runs `program` with `args` and the environment changes `env` (environmentWith); standard
// output and error go to one file, or with `closedOutput` to a pipe that nobody reads
// (closed at once, SIGPIPE at its default action in the child); with `apart`, standard
// error goes to a file of its own. Killed after 60 s.
Outcome run(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const gw::test::TempDir& dir, bool closedOutput = false, bool apart = false) {
    gw::test::ChildRun child{{program}, environmentWith(env)};
    child.argv.insert(child.argv.end(), args.begin(), args.end());
    if (!closedOutput) child.outPath = dir.path() + "/child.out";
    if (apart) child.errPath = dir.path() + "/child.err";
    Outcome outcome;
    outcome.code = gw::test::runToEnd(child).code;
    if (closedOutput) return outcome;
    outcome.out = readText(child.outPath);
    if (apart) outcome.err = readText(child.errPath);
    return outcome;
}

std::string program(const char* name) { return gw::test::binaryDir() + "/" + name; }

class StartupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_sim = gw::test::SimProcess::fromFile(gw::test::sourceDir() + "/tests/sim/fixtures/password_manager.json")
                    .release();
    }
    static void TearDownTestSuite() {
        delete s_sim;
        s_sim = nullptr;
    }
    void SetUp() override {
        s_sim->clearRequests();
        s_sim->clearFaults();
    }

    // A settings file for the simulator's password manager; `publicKey` may be empty.
    std::string settingsFile(const std::string& publicKey = kPublicKey) const {
        std::ostringstream toml;
        toml << "[password_manager]\n"
             << "url = \"" << s_sim->passwordManagerUrl() << "\"\n"
             << "tpmPubKey = \"" << publicKey << "\"\n"
             << "tpmPrivKeyFile = \"" << m_dir.write("tpm.key", std::string(kPrivateKey) + "\n", 0600) << "\"\n"
             << "ca_file = \"" << s_sim->caFile() << "\"\n"
             << "[directory]\nhost = \"127.0.0.2\"\nbase_dn = \"OU=Gatewright,DC=example,DC=test\"\n";
        return m_dir.write("config.toml", toml.str());
    }
    Outcome start(const char* binary, const std::vector<std::string>& args, std::vector<std::string> env = {},
                  bool closedOutput = false, bool apart = false) {
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("GATEWRIGHT_TPM_PRIV_KEY");  // only the file's key
        return run(program(binary), args, env, m_dir, closedOutput, apart);
    }

    gw::test::TempDir m_dir;
    static gw::test::SimProcess* s_sim;
};

gw::test::SimProcess* StartupTest::s_sim = nullptr;

const char* const kProgram = "src/main/gatewright";
const char* const kChild = "tests/gui/gui_startup_child";

TEST_F(StartupTest, HelpAndVersionPrintAndEndWithZero) {
    // No settings are needed (and no window is made) to answer these.
    const Outcome help = start(kProgram, {"--help"}, {"QT_QPA_PLATFORM=no-such-platform", "GATEWRIGHT_CONFIG=/none"});
    EXPECT_EQ(help.code, 0) << help.out;
    EXPECT_THAT(help.out, HasSubstr("usage: gatewright [--config FILE]"));
    const Outcome version = start(kProgram, {"--version"}, {"QT_QPA_PLATFORM=no-such-platform"});
    EXPECT_EQ(version.code, 0) << version.out;
    // The version and the revision of the sources: "gatewright 0.1.0 (git 1a2b3c4)".
    EXPECT_THAT(version.out, ::testing::MatchesRegex(
                                 "gatewright [0-9]+\\.[0-9]+\\.[0-9]+ \\((git [0-9a-f]{7,}(-dirty)?|unknown)\\)\n"));
    const Outcome missing = start(kProgram, {"--config"});
    EXPECT_EQ(missing.code, 2) << missing.out;
}

// Every program answers --help with its usage on standard output and exit code 0, and
// nothing on standard error.
TEST_F(StartupTest, EveryProgramPrintsItsHelpOnStandardOutput) {
    struct Case {
        const char* binary;
        const char* usage;
    };
    for (const Case& c : std::vector<Case>{{kProgram, "usage: gatewright [--config FILE]"},
                                           {"src/cli/gatewright-cli", "gatewright-cli"},
                                           {"sim/gatewright-sim", "usage: gatewright-sim --fixture FILE"}}) {
        SCOPED_TRACE(c.binary);
        const Outcome o = start(c.binary, {"--help"}, {"GATEWRIGHT_CONFIG=/none"}, false, true);
        EXPECT_EQ(o.code, 0) << o.out << o.err;
        EXPECT_THAT(o.out, HasSubstr(c.usage));
        EXPECT_EQ(o.err, "");
    }
    // Without its fixture the simulator still refuses, on standard error.
    const Outcome bare = start("sim/gatewright-sim", {"--cert-dir", m_dir.path()}, {}, false, true);
    EXPECT_EQ(bare.code, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_THAT(bare.err, HasSubstr("usage: gatewright-sim"));
}

// An argument that is neither the program's nor Qt's is refused before anything else
// (the settings are not read, no platform is loaded): exit code 2, the reason and the
// usage line on standard error.
TEST_F(StartupTest, UnknownArgumentsAreRefusedWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const std::vector<Case> cases{
        {{"--frobnicate"}, "gatewright: unknown option --frobnicate\n"},
        {{"-x"}, "gatewright: unknown option -x\n"},
        {{"--config=/none", "--verbose"}, "gatewright: unknown option --verbose\n"},
        {{"-platform", "offscreen", "leftover"}, "gatewright: unexpected argument leftover\n"},
        {{"--platformtheme"}, "gatewright: --platformtheme needs a value\n"},
        {{"--nonsense\x1b[2J"}, "gatewright: unknown option --nonsense\\x1b[2J\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome o =
            start(kProgram, c.args, {"QT_QPA_PLATFORM=no-such-platform", "GATEWRIGHT_CONFIG=/none"}, false, true);
        EXPECT_EQ(o.code, 2) << o.out << o.err;
        EXPECT_EQ(o.err, c.reason + "usage: gatewright [--config FILE] [--help] [--version] [Qt options]\n");
        EXPECT_EQ(o.out, "");
    }
}

// Qt's own options still reach Qt, with one dash or two: the window opens on the platform
// they name (offscreen, while the environment names one that does not exist), in the
// direction they ask for, and closes with 0.
TEST_F(StartupTest, QtsOwnOptionsStillWork) {
    struct Case {
        std::vector<std::string> qtArgs;
        std::string direction;
    };
    const std::string settings = settingsFile();
    for (const Case& c : std::vector<Case>{
             {{"-platform", "offscreen"}, "direction=left-to-right"},
             {{"--platform", "offscreen", "-reverse"}, "direction=right-to-left"},
             {{"-style", "Fusion", "-platform", "offscreen", "-qwindowtitle", "GW"}, "direction=left-to-right"}}) {
        SCOPED_TRACE(::testing::PrintToString(c.qtArgs));
        std::vector<std::string> args{"--config", settings};
        args.insert(args.end(), c.qtArgs.begin(), c.qtArgs.end());
        const Outcome o =
            run(program(kChild), args,
                {"QT_QPA_PLATFORM=no-such-platform", "GATEWRIGHT_TPM_PRIV_KEY", "GW_STARTUP_CHILD_MODE=report"}, m_dir);
        EXPECT_EQ(o.code, 0) << o.out;
        EXPECT_THAT(o.out, HasSubstr("platform=offscreen\n"));
        EXPECT_THAT(o.out, HasSubstr(c.direction + "\n"));
        EXPECT_THAT(o.out, HasSubstr("page=loginPage"));
    }
}

// A settings error ends through the fatal path before the application exists: even a
// platform that cannot be loaded is never reached.
TEST_F(StartupTest, SettingsErrorEndsBeforeAnyWindow) {
    const std::string bad = m_dir.write("bad.toml", "[password_manager]\nurl = \"http://plain/\"\n");
    for (const auto& args : std::vector<std::vector<std::string>>{{"--config", bad}, {"--config=" + bad}}) {
        const Outcome o = start(kProgram, args, {"QT_QPA_PLATFORM=no-such-platform"});
        EXPECT_EQ(o.code, 1) << o.out;
        EXPECT_THAT(o.out, HasSubstr("[ERROR] settings file " + bad + ": password_manager.url must be an https"));
        EXPECT_EQ(countOf(o.out, "[ERROR]"), 1) << o.out;
        EXPECT_THAT(o.out, Not(HasSubstr("platform")));
    }
    EXPECT_TRUE(s_sim->requests().empty());
}

// LOGLEVEL is set to INFO when unset or empty, and left alone otherwise. The window shows
// the login page with the service account from the password manager; closing it ends
// the program with 0.
TEST_F(StartupTest, LogLevelAndTheLoginPage) {
    const std::string settings = settingsFile();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"LOGLEVEL", "INFO"}, {"LOGLEVEL=", "INFO"}, {"LOGLEVEL=DEBUG", "DEBUG"}, {"LOGLEVEL=verbose", "verbose"}};
    for (const auto& [env, want] : cases) {
        const Outcome o = start(kChild, {"--config", settings}, {env, "GW_STARTUP_CHILD_MODE=report"});
        EXPECT_EQ(o.code, 0) << env << "\n" << o.out;
        EXPECT_THAT(o.out, HasSubstr("LOGLEVEL=" + want + "\n")) << env;
        EXPECT_THAT(o.out, HasSubstr("title=Gatewright\nvisible=1\npage=loginPage\nauth=svc-gatewright\n")) << env;
        // The program's own icon, drawn at every size it offers, and the desktop entry it belongs to.
        EXPECT_THAT(o.out, HasSubstr("icon=8 sizes, corner alpha 0, middle alpha 255\ndesktop=gatewright\n")) << env;
        EXPECT_THAT(o.out, Not(HasSubstr("s3cret-one"))) << env;
        EXPECT_EQ(countOf(o.out, "[ERROR]"), 0) << o.out;
    }
    EXPECT_FALSE(s_sim->requests().empty());
}

// A console that has gone away (the program's output piped into a reader that has ended)
// does not end the program: what cannot be written is dropped, and closing the window
// still ends it with 0.
TEST_F(StartupTest, AClosedOutputPipeDoesNotEndTheProgram) {
    const Outcome o = start(kChild, {"--config", settingsFile()}, {"GW_STARTUP_CHILD_MODE=report"}, true);
    EXPECT_EQ(o.code, 0);
    EXPECT_FALSE(s_sim->requests().empty());  // it got as far as the password manager
}

// Either key empty: one ERROR line, exit code 1, no request and no window.
TEST_F(StartupTest, EmptyKeyEndsBeforeAnyRequest) {
    const Outcome o = start(kChild, {"--config", settingsFile("")}, {"GW_STARTUP_CHILD_MODE=report"});
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_EQ(countOf(o.out, "[ERROR]"), 1) << o.out;
    EXPECT_THAT(o.out, Not(HasSubstr("page=")));
    EXPECT_TRUE(s_sim->requests().empty()) << s_sim->requests().dump();
}

TEST_F(StartupTest, PasswordManagerFailureIsFatal) {
    s_sim->addFault({{"service", "passwordManager"},
                     {"path", "search"},
                     {"action", "status"},
                     {"status", 500},
                     {"body", "down for maintenance"}});
    const Outcome o = start(kChild, {"--config", settingsFile()}, {"GW_STARTUP_CHILD_MODE=report"});
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_THAT(o.out, HasSubstr("[ERROR] got bad HTTP status code 500"));
    EXPECT_EQ(countOf(o.out, "[ERROR]"), 1) << o.out;
    EXPECT_THAT(o.out, Not(HasSubstr("page=")));
}

// Closing the window while background work is busy ends the program at once with 0:
// the work (40 s) is not waited for.
TEST_F(StartupTest, ClosingTheWindowWhileWorkIsBusyEndsTheProgramAtOnce) {
    const auto begin = std::chrono::steady_clock::now();
    const Outcome o = start(kChild, {"--config", settingsFile()}, {"GW_STARTUP_CHILD_MODE=close-while-busy"});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_THAT(o.out, HasSubstr("closing with work busy\n"));
    EXPECT_THAT(o.out, Not(HasSubstr("returned")));
    EXPECT_EQ(countOf(o.out, "[ERROR]"), 0) << o.out;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(25));
}

// An error handed to the window's fatal path: one ERROR line with its text, exit code 1.
TEST_F(StartupTest, ErrorOnTheFatalPathEndsTheProgram) {
    const auto begin = std::chrono::steady_clock::now();
    const Outcome o = start(kChild, {"--config", settingsFile()}, {"GW_STARTUP_CHILD_MODE=send-error", "LOGLEVEL"});
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_THAT(o.out, HasSubstr("[ERROR] could not create firewall group web-servers: task ended in error\n"));
    EXPECT_EQ(countOf(o.out, "[ERROR]"), 1) << o.out;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(25));
}

// While the window is open, the program's memory stays its own: no core file can be
// written, no other process of its user may read its memory or environment, and the
// private key given in the environment is gone from its environment block.
TEST_F(StartupTest, KeepsItsSecretsFromCoreFilesPeersAndItsEnvironment) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // The key from the environment wins over the file's. The sanitizer would turn core
    // files off by itself: it is told not to.
    const std::vector<std::string> environment =
        environmentWith({"QT_QPA_PLATFORM=offscreen", std::string("GATEWRIGHT_TPM_PRIV_KEY=") + kPrivateKey,
                         std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") +
                             "disable_coredump=0"});
    gw::test::ChildProcess gatewright({program(kProgram), "--config", settingsFile()}, environment,
                                      m_dir.path() + "/gatewright.out", gw::test::ChildProcess::Ordinary);
    // The window opens once the service account was fetched with the key.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (countOf(s_sim->requests().dump(), "/passwords/11.json") == 0) {
        ASSERT_TRUE(gatewright.running()) << "gatewright ended";
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no password-manager detail request";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string block = gw::test::environmentBlock(gatewright.pid());
    EXPECT_THAT(block, HasSubstr("QT_QPA_PLATFORM=offscreen"));  // the block was read
    EXPECT_THAT(block, Not(HasSubstr(kPrivateKey)));
    EXPECT_EQ(gw::test::coreLimits(gatewright.pid()), "0 0");
    EXPECT_FALSE(gw::test::peerCanRead(gatewright.pid()));
    EXPECT_TRUE(gatewright.running());

    // The same start for a program that does none of this: a peer reads it, and its core
    // limit is the one it was started with.
    gw::test::ChildProcess plain({"/bin/sleep", "30"}, environment, m_dir.path() + "/sleep.out",
                                 gw::test::ChildProcess::Ordinary);
    ASSERT_TRUE(plain.waitUntilStarted());
    EXPECT_TRUE(gw::test::peerCanRead(plain.pid()));
    EXPECT_NE(gw::test::coreLimits(plain.pid()), "0 0");
    EXPECT_THAT(gw::test::environmentBlock(plain.pid()), HasSubstr(kPrivateKey));
}

}  // namespace
