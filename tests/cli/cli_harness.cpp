/*
 * Runs gatewright-cli as a child process for the end-to-end tests, either with its output sent to
 * files or on a pseudo-terminal. CliSetup finds the test directory, starts the simulator from a
 * fixture and writes a settings file naming both. command() builds the argument list and the
 * environment that run() and runIntoClosedPipe() pass to runToEnd. TerminalRun forks the program
 * onto a pseudo-terminal and collects everything it writes into m_output. That happens only inside
 * waitFor and finish, and the child is reaped either by finish or by the destructor.
 */
#include "cli_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "process_probe.h"
#include "run_to_end.h"

namespace gw::cli::testing {

using test::ChildEnd;
using test::ChildRun;
using test::runToEnd;

namespace {

// Throws if the file cannot be opened; parse errors from nlohmann propagate.
Json readJson(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Json::parse(in);
}

// A file that cannot be opened yields an empty string rather than an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pointers refer into the buffers of `texts`, so `texts` must outlive the result and stay
// unchanged; the trailing null ends the array for execve.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// For example, a child killed by SIGKILL (9) gives 137.
int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

Json demoFixture() {
    Json fixture = readJson(test::sourceDir() + "/sim/fixtures/demo.json");
    fixture["settings"]["taskDurationMs"] = 0;  // the demo lets tasks take their time; the tests do not
    return fixture;
}

// The pattern "] [LEVEL] " matches the level field after the timestamp. A level word that appears
// only inside a message is not matched.
std::vector<std::string> CliOutcome::linesWith(const std::string& level) const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.find("] [" + level + "] ") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

std::string cliProgram() { return test::binaryDir() + "/src/cli/gatewright-cli"; }

// writeSettings reads both m_sim and m_directory, so it must run after both are set.
CliSetup::CliSetup(const Json& fixture) : m_fixture(fixture) {
    std::string problem;
    m_directory = test::findTestDirectory(problem);
    if (!m_directory) throw std::runtime_error("the test directory is not running: " + problem);
    m_sim = test::SimProcess::fromJson(fixture.dump());
    m_settings = writeSettings({});
}

std::string CliSetup::writeSettings(const SettingsOptions& options) const {
    const Json& manager = m_fixture.at("passwordManager");
    std::ostringstream toml;
    toml << "[password_manager]\n"
         << "url = \"" << m_sim->passwordManagerUrl() << "\"\n"
         << "tpmPubKey = \"" << manager.at("publicKey").get<std::string>() << "\"\n";
    // The key file is written with mode 0600 and its returned path goes into the settings.
    if (options.privateKey) {
        toml << "tpmPrivKeyFile = \""
             << m_dir.write("tpm.key", manager.at("privateKey").get<std::string>() + "\n", 0600) << "\"\n";
    }
    toml << "ca_file = \"" << m_sim->caFile() << "\"\n"
         << "\n[directory]\n"
         << "host = \"" << m_directory->host << "\"\n"
         << "port = " << m_directory->port << "\n"
         << "base_dn = \"" << m_directory->baseDN << "\"\n"
         << "ca_file = \"" << m_directory->caFile << "\"\n"
         << "timeout_seconds = 5\n"
         << "\n[cloud_director]\n"
         << "ca_file = \"" << m_sim->caFile() << "\"\n"
         << "request_timeout_seconds = 30\n"
         << "task_timeout_seconds = 30\n";
    // The map keeps the sections sorted by name. An alias with the same name as a fixture
    // environment replaces its URL, for example de-2 -> de-1 takes de-1's URL.
    std::map<std::string, std::string> urls;
    for (const auto& env : m_fixture.at("environments")) {
        const std::string name = env.at("name");
        urls[name] = m_sim->environmentUrl(name);
    }
    for (const auto& [alias, simulated] : options.aliases) urls[alias] = m_sim->environmentUrl(simulated);
    for (const auto& [name, url] : urls) toml << "\n[environments." << name << "]\nurl = \"" << url << "\"\n";
    // Only the default options write config.toml; every other combination overwrites the same
    // config-variant.toml.
    const std::string name = options.privateKey && options.aliases.empty() ? "config.toml" : "config-variant.toml";
    return m_dir.write(name, toml.str(), 0600);
}

std::vector<std::string> CliSetup::environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> env = {"HOME=" + m_dir.path(), "NO_COLOR=1", "LOGLEVEL=INFO"};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    // Each extra entry removes any earlier variable of the same name, so "LOGLEVEL=DEBUG" replaces
    // "LOGLEVEL=INFO".
    for (const auto& e : extra) {
        const std::string name = e.substr(0, e.find('='));
        std::erase_if(env, [&](const std::string& have) { return have.starts_with(name + "="); });
        env.push_back(e);
    }
    return env;
}

CliSetup::Command CliSetup::command(const std::vector<std::string>& args, const std::string& user,
                                    const std::optional<std::string>& password,
                                    const std::vector<std::string>& extra) const {
    std::vector<std::string> more;
    // With an empty user no login variables are set at all, and `password` is ignored.
    if (!user.empty()) {
        more.push_back("GATEWRIGHT_USERNAME=" + user);
        more.push_back("GATEWRIGHT_PASSWORD=" + password.value_or(this->password()));
    }
    more.insert(more.end(), extra.begin(), extra.end());

    std::vector<std::string> argvText = {cliProgram()};
    // Any "--config" among the arguments suppresses the default settings file.
    const bool ownConfig = std::find(args.begin(), args.end(), "--config") != args.end();
    if (!ownConfig) argvText.insert(argvText.end(), {"--config", m_settings});
    argvText.insert(argvText.end(), args.begin(), args.end());
    return {std::move(argvText), environment(more)};
}

CliOutcome CliSetup::run(const std::vector<std::string>& args, const std::string& user,
                         const std::optional<std::string>& password, const std::vector<std::string>& extra) const {
    Command c = command(args, user, password, extra);
    ChildRun child{std::move(c.argv), std::move(c.env)};
    child.outPath = m_dir.path() + "/cli.out";
    child.errPath = m_dir.path() + "/cli.err";
    child.newSession = true;  // no controlling terminal to ask on
    const ChildEnd end = runToEnd(child);
    return {end.code, readFile(child.outPath), readFile(child.errPath)};
}

CliOutcome CliSetup::runIntoClosedPipe(const std::vector<std::string>& args, std::size_t keep) const {
    Command c = command(args, "gw-cli", std::nullopt, {});
    ChildRun child{std::move(c.argv), std::move(c.env)};
    // Output goes through a pipe, of which runToEnd keeps `keep` bytes in end.output.
    child.keepOutput = keep;
    child.errPath = m_dir.path() + "/cli.err";
    child.newSession = true;
    const ChildEnd end = runToEnd(child);
    return {end.code, end.output, readFile(child.errPath)};
}

std::vector<Json> CliSetup::cloudDirectorRequests() const {
    std::vector<Json> out;
    for (const auto& r : m_sim->requests()) {
        // Requests without a "service" field count as Cloud Director requests.
        if (r.value("service", "") != "passwordManager") out.push_back(r);
    }
    return out;
}

bool CliSetup::waitForRequest(const std::string& method, const std::string& path, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Fetches the simulator's request log again on each pass, every 20 ms, until the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& r : cloudDirectorRequests()) {
            if (r.value("method", "") == method && r.value("path", "") == path) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// ---- TerminalRun --------------------------------------------------------------------------

TerminalRun::TerminalRun(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                         bool ordinary, unsigned short rows) {
    std::vector<std::string> argvText = {cliProgram()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<std::string> envText = environment;
    // TERM is appended, so a TERM already in `environment` stays as well.
    envText.push_back("TERM=xterm");
    // Built before the fork, so the child does no allocation between fork and execve.
    auto argv = pointers(argvText);
    auto envp = pointers(envText);
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = 100;
    m_pid = ::forkpty(&m_master, nullptr, nullptr, &size);
    if (m_pid < 0) throw std::runtime_error("forkpty failed");
    if (m_pid == 0) {
        // 126 means becoming an ordinary process failed and 127 means execve failed; finish
        // reports these as exit codes.
        if (ordinary && !test::becomeOrdinaryProcess()) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

TerminalRun::~TerminalRun() {
    // A negative m_status means finish never reaped the child. The child is killed and waited for
    // so that no zombie remains.
    if (m_status < 0 && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0) ::close(m_master);
}

// At most one read of 4096 bytes per call. A timeout, a poll error or a failed read adds nothing.
void TerminalRun::readSome(int timeoutMs) {
    struct pollfd p {
        m_master, POLLIN, 0
    };
    if (::poll(&p, 1, timeoutMs) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n > 0) m_output.append(buffer, static_cast<std::size_t>(n));
}

bool TerminalRun::waitFor(const std::string& text, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Searches all output since the start, so text that appeared before this call also counts.
    while (m_output.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        readSome(50);
    }
    return true;
}

void TerminalRun::type(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        // Repeats until everything is written, since write may take only part of the text.
        const ssize_t n = ::write(m_master, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot write to the terminal");
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool TerminalRun::echoing() const {
    struct termios t {};
    if (::tcgetattr(m_master, &t) != 0) throw std::runtime_error("tcgetattr on the terminal failed");
    // The master reports the terminal's settings, so this shows whether the child has turned echo
    // off.
    return (t.c_lflag & ECHO) != 0;
}

int TerminalRun::finish(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // Keeps reading while waiting so that the child does not block on a full terminal buffer. On
    // timeout it returns -1 without killing, and the destructor does that later.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        readSome(20);
    }
    for (int i = 0; i < 10; ++i) readSome(10);  // what is left in the terminal
    m_status = exitCode(status);
    return m_status;
}

}  // namespace gw::cli::testing
