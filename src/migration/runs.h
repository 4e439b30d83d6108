#pragma once
// The migration runs: firewall, NAT with its public-IP preparation.
//
// Qt-free, so the desktop program and the headless front-end share them. A run
// takes what it uses of the window as values (the two sides' clients, the
// renumbering, the destination VDC's name, the "enable NAT rules" state)
// and reports through a Progress pair that it creates and hands to `show`.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "migration/observer.h"
#include "migration/progress.h"
#include "migration/renumbering.h"
#include "migration/stop.h"
#include "model/nsxt.h"
#include "model/nsxv.h"
#include "vcd/client.h"

namespace gw::migration {

// Taken by a NAT run from its reads of the address ranges it allocates until its allocations
// are written. A NAT run reads the provider gateways and the allocation edge gateway, adds its
// addresses and puts them back whole: two runs on one Cloud Director doing that at once would
// each write what they read, and the later write would take back the earlier one's addresses.
// Runs side by side share the one of their destination Cloud Director.
class AllocationLock {
public:
    void lock();  // says on the log when it has to wait
    void unlock() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// What a run uses of the session state.
struct RunContext {
    vcd::Client* source = nullptr;       // the source side's current client (NSX-V reads)
    vcd::Client* destination = nullptr;  // the destination side's current client (NSX-T reads and writes)
    Renumbering renumbering;             // the public addresses and their new ones
    std::string destinationVDCName;      // the VDC chosen on the destination side
    // The ids of the VDCs chosen on the two sides. A run refuses, before its first request,
    // edge gateways that do not belong to them.
    std::string sourceVDCID;
    std::string destinationVDCID;
    bool enableNATRules = false;      // the "enable NAT rules" check box, read before the run
    RunObserver* observer = nullptr;  // keeps the run's record (journal, report); none when null
    // Looked at when a run begins and before each change it makes on the destination; once
    // requested, the run ends there with stoppedAtStep / stoppedBeforeRun. None: never stopped.
    const StopRequest* stop = nullptr;
    AllocationLock* allocationLock = nullptr;  // none: no other run allocates at the same time
};

// Shows the progress of a run: called once by each run right after its greeting
// was written, before its first Cloud Director call. It returns once the
// progress is shown (the pop-up exists and its watcher runs). The shared pointer
// lets the display keep the values after the run has ended.
using ShowProgress = std::function<void(std::shared_ptr<Progress>)>;

// Success when the source edge gateway belongs to w.sourceVDCID and the destination edge
// gateway to w.destinationVDCID; otherwise the error that refuses the run.
gw::Status checkChosenVDCs(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW);

gw::Status migrateFirewall(const RunContext& w, model::EdgeGateway nsxvEGW, model::EdgeGateway nsxtEGW,
                           const ShowProgress& show);

// The NAT run: makes the addresses that keep their number (keptAddresses of
// w.renumbering) usable on the destination, then migrates the NAT rules.
gw::Status migrateNAT(const RunContext& w, model::EdgeGateway nsxvEGW, model::EdgeGateway nsxtEGW,
                      const ShowProgress& show);

// The rule part of the NAT run, reporting to the progress that migrateNAT created.
gw::Status migrateNATRules(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW,
                           Progress& progress);

// The rules whose RuleType is exactly "user", in order; a WARNING line for every other one.
std::vector<model::FirewallRule> getUserGeneratedNSXVFirewallRules(const std::vector<model::FirewallRule>& nsxvRules);
std::vector<model::NatRulesDtos> getUserGeneratedNSXVNATRules(const std::vector<model::NatRulesDtos>& nsxvNATRules);

// The id without its URN prefix; an id that does not begin with the prefix comes back unchanged.
std::string edgeShortID(const std::string& edgeURN);
std::string vdcShortID(const std::string& vdcURN);

}  // namespace gw::migration
