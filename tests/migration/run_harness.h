#pragma once
// What the run tests share: gatewright-sim with a fixture, a logged-in client per
// side, the chosen edge gateways, a progress recorder and a log capture.

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture.h"
#include "migration/runs.h"
#include "sim_process.h"
#include "vcd/client.h"

namespace gw::migration::testing {

using Json = nlohmann::json;

// The fixture files of these tests.
std::string fixturePath(const std::string& name);
Json readFixture(const std::string& name);

// The environments of every fixture here: the NSX-V source and the NSX-T destination.
inline constexpr const char* kSourceEnv = "de-1";
inline constexpr const char* kDestinationEnv = "de-5";

// Two tenants with the same names: the demo fixture (tasks that end at once) with a copy of
// its organisation "acme-corp", named kOtherTenant, after it in both environments. The copy
// has ids of its own, other public addresses, and in its "acme-vdc-01" one more edge gateway
// (kOtherOnlyEdge), so that everything a choice by name would find twice is found in the
// other tenant last. "acme-corp" of the source environment also holds the VDCs of
// kFilterCharacterVDCs, each with its one edge gateway.
inline constexpr const char* kOtherTenant = "other-corp";
inline constexpr const char* kOtherOnlyEdge = "other-edge-02";
struct NamedVDC {
    const char* vdc;
    const char* edge;
};
// Names that hold the characters of the filter syntax; each would select "acme-vdc-01" as
// well if the character were read as syntax.
inline constexpr NamedVDC kFilterCharacterVDCs[] = {
    {"acme-vdc-0*", "edge-star"},
    {"acme-vdc-x,orgVdc.name==acme-vdc-01", "edge-comma"},
    {"acme-vdc-01;orgVdc.name!=x", "edge-semicolon"},
    {"acme-vdc-0\\1", "edge-backslash"},
};
Json twoTenantsFixture();

// The ids (URNs, and the UUIDs inside them) of every object of organisation `org` in the
// environment's state: the organisation, its VDCs, edge gateways, networks, firewall groups
// and tenant port profiles.
std::vector<std::string> idsOfOrg(const Json& environmentState, const std::string& org);

// Everything the environment's state holds of organisation `org`, to compare before and after.
Json stateOfOrg(const Json& environmentState, const std::string& org);

// A client of environment `env` of the running simulator, logged in with the fixture's
// service account of that environment.
std::unique_ptr<vcd::Client> login(const test::SimProcess& sim, const Json& fixture, const std::string& env,
                                   const std::string& loginVersion);

// An environment's collections without ids, tasks and counters: what an undo gives back
// (the rule document keeps its rules' ids, which a restore puts back).
Json undoComparable(const Json& environmentState);

// The renumbering as the options page's form holds it: every public address of the source
// with its chosen new address, or "" to keep it.
using Renumbering = std::vector<RenumberRow>;

// Sets the run's replacements and kept addresses from the rows, taking the texts as given,
// so that a test may replace any text a rule holds (a prefix, too).
void renumber(RunContext& ctx, const Renumbering& renumbering);

class RunHarness {
public:
    // Starts the simulator with the fixture and logs in on both sides with the
    // service account of each environment.
    // `requestTimeout` bounds every request of both clients.
    explicit RunHarness(const Json& fixture, std::chrono::seconds requestTimeout = std::chrono::seconds(10));
    // The same with the clients' options as given (the CA file is the simulator's).
    RunHarness(const Json& fixture, vcd::ClientOptions options);

    test::SimProcess& sim() { return *m_sim; }
    vcd::Client& source() { return *m_source; }
    vcd::Client& destination() { return *m_destination; }

    // The edge gateway named `name` as the listing of `vdc` gives it; its VDC becomes the
    // side's chosen VDC.
    model::EdgeGateway sourceEdge(const std::string& vdc, const std::string& name);
    model::EdgeGateway destinationEdge(const std::string& vdc, const std::string& name);

    // Both clients, the renumbering, the destination VDC name and the ids of the VDCs of the
    // edge gateways last handed out, as the selection leaves them.
    RunContext context(const std::string& destinationVDC, Renumbering renumbering = {});

    // The destination environment's collections as the simulator holds them now.
    Json destinationState() const;
    // The requests the simulator logged for the Cloud Director environments, in order.
    std::vector<Json> cloudDirectorRequests() const;
    // Waits until the simulator has answered every request it logged (one held back by a
    // delay goes on after its client gave up); false after `timeout`.
    bool waitUntilAnswered(std::chrono::milliseconds timeout) const;

private:
    std::unique_ptr<test::SimProcess> m_sim;
    std::unique_ptr<vcd::Client> m_source;
    std::unique_ptr<vcd::Client> m_destination;
    std::string m_sourceVDCID;
    std::string m_destinationVDCID;
};

// A renumbering that replaces exactly these addresses (none keeps its number).
Renumbering replacing(const std::map<std::string, std::string>& replacements);

// The destination's firewall configuration with every id replaced by the name of what it
// names: the tenant port profiles of the VDC, its org VDC networks, the edge gateway's
// firewall groups and its rule document. Lists of references that are absent, null or
// empty all read []. Used to compare a run's outcome with a golden file.
Json normalisedFirewallState(const Json& destinationState, const std::string& edgeID, const std::string& vdcID);

// The edge gateway's NAT rules, in order, with the port profile named instead of its id.
Json normalisedNATRules(const Json& destinationState, const std::string& edgeID);

// The address ranges of every subnet of the external networks and of the edge
// gateway's uplinks, as "start-end" texts: {"network name": [[ranges of subnet 1], ...]}.
Json rangesOf(const Json& destinationState, const std::string& edgeID);

// True for a request that changes something in Cloud Director (a task poll is a read).
bool isWrite(const Json& request);

// Records what a run shows: its greeting when it starts, then every label and fraction it
// pushes, in order.
class ProgressRecorder : public RunObserver {
public:
    void runStarted(RunKind run, const ProgressState& greeting) override;
    void progressed(RunKind run, const ProgressState& state) override;

    int shows() const { return m_shows; }
    const std::string& greeting() const { return m_greeting; }
    const std::vector<std::string>& labels() const { return m_labels; }
    const std::vector<double>& fractions() const { return m_fractions; }
    // The step texts without the fixed prefix (labels without it are left out).
    std::vector<std::string> steps() const;
    double last() const { return m_fractions.empty() ? 0.0 : m_fractions.back(); }
    bool fractionsNeverFall() const;

private:
    int m_shows = 0;
    std::string m_greeting;
    std::vector<std::string> m_labels;
    std::vector<double> m_fractions;
};

// The firewall run and the NAT run with `observer` told after ctx.observer (either may be null).
Status runFirewall(const RunContext& ctx, const model::EdgeGateway& source, const model::EdgeGateway& destination,
                   RunObserver* observer = nullptr);
Status runNAT(const RunContext& ctx, const model::EdgeGateway& source, const model::EdgeGateway& destination,
              RunObserver* observer = nullptr);

// Captures standard output at LOGLEVEL DEBUG without colour; lines as "LEVEL message".
// finish() ends the capture, so that what a test reports after it is seen again.
class LogCapture {
public:
    explicit LogCapture(const char* level = "DEBUG");
    ~LogCapture();
    void finish();
    std::vector<std::string> lines() const;
    std::string text() const;
    // The lines that begin with `prefix` (e.g. "WARNING ").
    std::vector<std::string> linesStartingWith(const std::string& prefix) const;

private:
    test::ScopedEnv m_level;
    test::ScopedEnv m_colour{"NO_COLOR", "1"};
    std::unique_ptr<test::CaptureStdout> m_out;
    std::string m_text;
};

}  // namespace gw::migration::testing
