/*
 * Starts the simulator program as a child of the test process and drives it over its HTTPS control
 * interface. fromFile and fromJson make a temporary work directory and call start. start builds
 * the command line around the shared certificate directory from certDir, forks, and polls until
 * the child writes a ready file that parses, dies, or runs out of time. The parsed ready JSON in
 * m_ready is the state that every URL accessor and control call reads. control sends one
 * authenticated curl request per call and parses the answer, and the destructor stops the child
 * and removes the work directory.
 */
#include "sim_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "capture.h"

namespace gw::test {

namespace {

// kReadyTimeout bounds start's polling for the ready file, and kStopTimeout bounds the
// destructor's wait between SIGTERM and SIGKILL.
constexpr auto kReadyTimeout = std::chrono::seconds(30);
constexpr auto kStopTimeout = std::chrono::seconds(5);

// No error is raised for a missing or unreadable file; the result is then empty. That lets start
// put a log that was never written into its exception text.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// mkdtemp replaces the six X characters in place and creates the directory with mode 0700, so the
// template must be a writable array rather than a string literal.
std::string makeTempDir() {
    char tmpl[] = "/tmp/gw-sim-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("SimProcess: mkdtemp failed");
    return tmpl;
}

// Runs argv to completion with a bound; true when it exited with 0.
bool runQuietly(const std::vector<std::string>& args) {
    // execv wants a null-terminated array of mutable pointers. The const_cast only fits that
    // signature, and the strings stay owned by args until the child has exec'd.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // In the child, standard output and standard error both go to /dev/null. The status 127
        // after a failed execv reaches the parent as a non-zero exit.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Polling every 20 ms instead of blocking lets a hung script be killed after 60 seconds. The
    // blocking waitpid after the kill reaps the child.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Only a normal exit with status 0 counts as success; a signal or any other code gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// libcurl write callback: it appends each chunk to the std::string passed as WRITEDATA and returns
// the full byte count, because returning less makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

std::string SimProcess::programPath() { return binaryDir() + "/sim/gatewright-sim"; }

// Returns the shared certificate directory and makes it when it is missing. The mutex only orders
// threads of this process; other processes are handled by building in a temporary directory and
// renaming it.
std::string SimProcess::certDir() {
    static std::mutex mu;
    std::lock_guard lock(mu);
    const std::string dir = binaryDir() + "/sim-certs";
    // server.key marks a finished directory, because a complete directory only appears here
    // through the rename.
    if (std::filesystem::exists(dir + "/server.key")) return dir;
    // Made in a directory of its own and moved into place, so that tests running in parallel
    // never see half-written files; the loser of a race keeps the winner's certificates.
    const std::string tmp = dir + ".tmp-" + std::to_string(::getpid());
    // Clears leftovers of an earlier run that happened to have the same process id.
    std::filesystem::remove_all(tmp);
    if (!runQuietly({"/bin/bash", sourceDir() + "/scripts/make-certs", tmp, "127.0.0.1", "localhost"})) {
        throw std::runtime_error("SimProcess: scripts/make-certs failed");
    }
    std::error_code ec;
    // The rename fails when another process has already put its directory in place. The error is
    // ignored, the local copy is removed, and the existence check below decides.
    std::filesystem::rename(tmp, dir, ec);
    std::filesystem::remove_all(tmp, ec);
    if (!std::filesystem::exists(dir + "/server.key"))
        throw std::runtime_error("SimProcess: no certificates in " + dir);
    return dir;
}

// The work directory must exist before start, which puts the ready file and the log in it. If
// start throws, the unique_ptr destroys the object, and its destructor stops any running child and
// removes the directory.
std::unique_ptr<SimProcess> SimProcess::fromFile(const std::string& path, const std::vector<std::string>& extraArgs) {
    std::unique_ptr<SimProcess> sim(new SimProcess());
    sim->m_workDir = makeTempDir();
    sim->start(path, extraArgs);
    return sim;
}

std::unique_ptr<SimProcess> SimProcess::fromJson(const std::string& fixtureJson) {
    std::unique_ptr<SimProcess> sim(new SimProcess());
    sim->m_workDir = makeTempDir();
    const std::string path = sim->m_workDir + "/fixture.json";
    // Writing the fixture into the work directory means the destructor removes it together with
    // the log.
    std::ofstream(path) << fixtureJson;
    sim->start(path);
    return sim;
}

void SimProcess::start(const std::string& fixturePath, const std::vector<std::string>& extraArgs) {
    const std::string program = programPath();
    // Checking before the fork gives an error that names the missing build dependency, instead of
    // a child that exits with 127.
    if (::access(program.c_str(), X_OK) != 0) {
        throw std::runtime_error("SimProcess: " + program + " is not built (add_dependencies(<test> gatewright-sim))");
    }
    const std::string certs = certDir();
    const std::string readyFile = m_workDir + "/ready.json";
    const std::string logFile = m_workDir + "/sim.log";
    // Tests run in parallel: fixed ports that a fixture may name (for the demo) are ignored.
    std::vector<std::string> args{program, "--fixture",    fixturePath, "--cert-dir",
                                  certs,   "--ready-file", readyFile,   "--ephemeral-ports"};
    // Caller arguments come after the fixed ones on the command line.
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // argv points into args, so args must stay alive until execv; std::string::data gives mutable
    // pointers.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The pid is taken before the fork so that the child can compare its parent's pid against it.
    const pid_t parent = ::getpid();

    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("SimProcess: fork failed");
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // PR_SET_PDEATHSIG only fires for a parent that dies afterwards. A child whose parent died
        // before prctl has already been reparented, so it exits instead of running on unattended.
        if (::getppid() != parent) ::_exit(1);
        // The simulator's output goes to sim.log in the work directory, and both failure messages
        // below include its contents.
        int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    // The loop ends in one of three ways: a ready file that parses, an exit of the child, or the
    // 30-second deadline.
    auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    while (true) {
        if (std::filesystem::exists(readyFile)) {
            // Passing false disables exceptions, so a half-written ready file becomes a discarded
            // value and the loop retries until the writer has finished.
            m_ready = nlohmann::json::parse(readFile(readyFile), nullptr, false);
            if (!m_ready.is_discarded()) return;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The child is already reaped here, so m_pid is cleared to keep the destructor from
            // signalling a pid that may have been reused.
            m_pid = -1;
            throw std::runtime_error("SimProcess: gatewright-sim ended before it was ready: " + readFile(logFile));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // On timeout m_pid stays set, so the destructor kills the still-running child.
            throw std::runtime_error("SimProcess: gatewright-sim not ready in time: " + readFile(logFile));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Sends SIGTERM and polls every 10 ms for up to kStopTimeout, then sends SIGKILL and waits
// blocking so that no zombie is left. Removal errors are caught in ec, because a destructor must
// not throw.
SimProcess::~SimProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::error_code ec;
    if (!m_workDir.empty()) std::filesystem::remove_all(m_workDir, ec);
}

std::string SimProcess::environmentUrl(const std::string& name) const {
    // at throws nlohmann's out_of_range when the ready JSON has no environments object; only an
    // unknown name inside it gets the runtime_error below.
    const auto& envs = m_ready.at("environments");
    if (!envs.contains(name)) throw std::runtime_error("SimProcess: no environment " + name);
    return envs.at(name).get<std::string>();
}

std::string SimProcess::passwordManagerUrl() const {
    if (!m_ready.contains("passwordManager")) throw std::runtime_error("SimProcess: fixture has no password manager");
    return m_ready.at("passwordManager").get<std::string>();
}

std::string SimProcess::controlUrl() const { return m_ready.at("control").get<std::string>(); }
std::string SimProcess::caFile() const { return m_ready.at("ca").get<std::string>(); }

// Builds a fresh curl handle for each call. CURLOPT_NOSIGNAL stops curl from using signals for its
// 10-second timeout, which matters when tests run threads. The header list and the handle are
// freed before either check below can throw.
nlohmann::json SimProcess::control(const std::string& method, const std::string& path, const std::string& body) const {
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("SimProcess: curl_easy_init failed");
    std::string answer;
    const std::string url = controlUrl() + path;
    // The bearer token comes from the ready file, so control works only after start has succeeded.
    const std::string auth = "Authorization: Bearer " + m_ready.at("controlToken").get<std::string>();
    const std::string ca = caFile();
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // GET sends no body. Any other verb sends body with an explicit size, which is empty for the
    // DELETE calls. CUSTOMREQUEST keeps the verb that setting POSTFIELDS would otherwise turn into
    // POST.
    if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // The status stays 0 when no response arrived, but a transport error is reported first, by the
    // rc check.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) throw std::runtime_error("SimProcess: control " + path + ": " + curl_easy_strerror(rc));
    if (status < 200 || status > 299) {
        throw std::runtime_error("SimProcess: control " + method + " " + path + " answered " + std::to_string(status) +
                                 ": " + answer);
    }
    // parse throws on an empty or non-JSON answer, so even calls whose result is dropped, such as
    // clearFaults, need a JSON body to succeed.
    return nlohmann::json::parse(answer);
}

nlohmann::json SimProcess::state() const { return control("GET", "/state"); }
// requests and taskCount each make their own GET /requests, so the two values can come from
// different moments.
nlohmann::json SimProcess::requests() const { return control("GET", "/requests").at("requests"); }
std::int64_t SimProcess::taskCount() const { return control("GET", "/requests").at("taskCount").get<std::int64_t>(); }
void SimProcess::clearRequests() const { control("DELETE", "/requests"); }
void SimProcess::addFault(const nlohmann::json& rule) const { control("POST", "/faults", rule.dump()); }
void SimProcess::clearFaults() const { control("DELETE", "/faults"); }
void SimProcess::setSettings(const nlohmann::json& settings) const { control("POST", "/settings", settings.dump()); }
// Each setter posts a settings object with one member, leaving the other settings as they are.
void SimProcess::setTaskDuration(int ms) const { setSettings({{"taskDurationMs", ms}}); }
void SimProcess::setPageSize(int n) const { setSettings({{"pageSize", n}}); }
void SimProcess::setTpmPageSize(int n) const { setSettings({{"tpmPageSize", n}}); }
void SimProcess::setPutStatus(int status) const { setSettings({{"putStatus", status}}); }

}  // namespace gw::test
