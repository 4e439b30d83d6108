#pragma once
// Runs gatewright-sim as a child process for one test (or one suite).
//
//   auto sim = gw::test::SimProcess::fromFile(gw::test::sourceDir() + "/tests/sim/fixtures/basic.json");
//   std::string url = sim->environmentUrl("de-5");   // https://127.0.0.1:PORT
//   sim->addFault({{"path", "^/cloudapi/1.0.0/firewallGroups$"}, {"method", "POST"}, {"action", "failTask"},
//                  {"message", "boom"}});
//   nlohmann::json state = sim->state();
//
// The certificates are made once under the build directory (sim-certs/). Tests that use this
// must depend on the program: add_dependencies(<test> gatewright-sim).
// Every failure throws std::runtime_error, which GoogleTest reports as a failed test.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace gw::test {

class SimProcess {
public:
    // Starts the simulator with the fixture file at `path`; `extraArgs` go on its command line.
    static std::unique_ptr<SimProcess> fromFile(const std::string& path,
                                                const std::vector<std::string>& extraArgs = {});
    // Starts the simulator with `fixtureJson` written to a temporary file.
    static std::unique_ptr<SimProcess> fromJson(const std::string& fixtureJson);

    // Stops the child: SIGTERM, then SIGKILL when it has not ended within 5 seconds.
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Base URL of an environment ("https://127.0.0.1:PORT", no path); throws for an unknown name.
    std::string environmentUrl(const std::string& name) const;
    // Base URL of the password manager, ending in "/" ("https://127.0.0.1:PORT/tpm/").
    std::string passwordManagerUrl() const;
    std::string controlUrl() const;
    // CA certificate (PEM) that the simulator's server certificate chains to.
    std::string caFile() const;
    // The whole ready line the simulator printed.
    const nlohmann::json& ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }

    // Control calls.
    nlohmann::json state() const;
    nlohmann::json requests() const;  // the list of logged requests
    std::int64_t taskCount() const;
    void clearRequests() const;
    void addFault(const nlohmann::json& rule) const;  // one rule object or an array of them
    void clearFaults() const;
    void setTaskDuration(int ms) const;
    void setPageSize(int n) const;        // largest CloudAPI / query page
    void setTpmPageSize(int n) const;     // password-manager results per page
    void setPutStatus(int status) const;  // 200 or 202 for PUT of edge gateways and external networks
    void setSettings(const nlohmann::json& settings) const;

    // Where the program and the shared certificates are.
    static std::string programPath();
    static std::string certDir();

private:
    SimProcess() = default;
    void start(const std::string& fixturePath, const std::vector<std::string>& extraArgs = {});
    nlohmann::json control(const std::string& method, const std::string& path, const std::string& body = "") const;

    pid_t m_pid = -1;
    std::string m_workDir;
    nlohmann::json m_ready;
};

}  // namespace gw::test
