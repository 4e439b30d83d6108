#pragma once
// Running the real gatewright-cli as a child process against gatewright-sim and the test
// directory: a settings file naming both, the child's environment, its output and exit
// code; and the same on a pseudo-terminal for the prompt and the progress line.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "sim_process.h"
#include "test_directory.h"

namespace gw::cli::testing {

using Json = nlohmann::json;

// The demo fixture, with tasks that end at once.
Json demoFixture();

struct CliOutcome {
    int code = -1;  // exit code; 128 + the signal when one ended it
    std::string out;
    std::string err;
    // The log lines of standard output that carry this level ("[ERROR]" etc.).
    std::vector<std::string> linesWith(const std::string& level) const;
};

// The simulator, the test directory and a settings file for the two.
class CliSetup {
public:
    // Starts the simulator with `fixture`; fails the test (throws) without the test directory.
    explicit CliSetup(const Json& fixture);

    test::SimProcess& sim() const { return *m_sim; }
    const test::TestDirectory& directory() const { return *m_directory; }
    std::string password() const { return std::string(m_directory->password.reveal()); }

    struct SettingsOptions {
        bool privateKey = true;
        // More environments, each pointing at the URL of a simulated one (name -> simulated name).
        std::map<std::string, std::string> aliases;
    };
    std::string writeSettings(const SettingsOptions& options) const;
    std::string settingsFile() const { return m_settings; }

    // The child's environment: PATH, HOME (a temporary directory), NO_COLOR, LOGLEVEL and the
    // sanitizers' options, then `extra` ("NAME=value").
    std::vector<std::string> environment(const std::vector<std::string>& extra) const;
    // Runs gatewright-cli with `args` after "--config FILE", the operator's login from the
    // environment (`user` empty: none given). Killed after 60 s.
    CliOutcome run(const std::vector<std::string>& args, const std::string& user = "gw-cli",
                   const std::optional<std::string>& password = std::nullopt,
                   const std::vector<std::string>& extra = {}) const;

    // As run, with standard output a pipe of which the test reads the first `keep` bytes and
    // then closes, as `| head -c KEEP` does; SIGPIPE has its default action in the child.
    // `out` holds what was read.
    CliOutcome runIntoClosedPipe(const std::vector<std::string>& args, std::size_t keep) const;

    // The Cloud Director requests the simulator logged (the password manager's left out).
    std::vector<Json> cloudDirectorRequests() const;
    // Waits until the simulator has logged a request of `method` on `path` (it logs a request
    // as it arrives, before a delay holds it back); false after `timeout`.
    bool waitForRequest(const std::string& method, const std::string& path,
                        std::chrono::seconds timeout = std::chrono::seconds(60)) const;

private:
    struct Command {
        std::vector<std::string> argv;
        std::vector<std::string> env;
    };
    Command command(const std::vector<std::string>& args, const std::string& user,
                    const std::optional<std::string>& password, const std::vector<std::string>& extra) const;

    std::unique_ptr<test::SimProcess> m_sim;
    std::optional<test::TestDirectory> m_directory;
    Json m_fixture;
    test::TempDir m_dir;
    std::string m_settings;
};

std::string cliProgram();

// gatewright-cli on a pseudo-terminal of `rows` rows and 100 columns that is its controlling
// terminal, standard input, output and error. `ordinary`: it runs as an ordinary process
// of its user, without capabilities (test::becomeOrdinaryProcess).
class TerminalRun {
public:
    TerminalRun(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                bool ordinary = false, unsigned short rows = 24);
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads until `text` has appeared since the start; false after `timeout`.
    bool waitFor(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(30));
    void type(const std::string& text);
    // Whether the terminal echoes what is typed right now.
    bool echoing() const;
    pid_t pid() const { return m_pid; }
    // Reads until the child has ended and returns its exit code (128 + signal); -1 after the time-out.
    int finish(std::chrono::seconds timeout = std::chrono::seconds(60));
    const std::string& output() const { return m_output; }

private:
    void readSome(int timeoutMs);

    int m_master = -1;
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_output;
};

}  // namespace gw::cli::testing
