#pragma once
// The migration runs: firewall, NAT with its public-IP preparation.
//
// Qt-free; Migration carries them out for every front-end. A run takes what it uses as
// values (the two sides' clients, the renumbering, the destination VDC's name, the "enable
// NAT rules" state) and reports its progress, plan and writes to its observer.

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
#include "networkutils/ip.h"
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

// What a run uses of the migration: built by Migration from its request (the tests of the
// runs build it themselves).
struct RunContext {
    vcd::Client* source = nullptr;       // the source side's client (NSX-V reads)
    vcd::Client* destination = nullptr;  // the destination side's client (NSX-T reads and writes)
    // The renumbering, as the conversions take it: address -> new address as texts, and the
    // addresses that keep their number.
    std::map<std::string, std::string> replacements;
    std::vector<net::IP> keptAddresses;
    std::string destinationVDCName;  // the VDC chosen on the destination side
    // The ids of the VDCs chosen on the two sides. A run refuses, before its first request,
    // edge gateways that do not belong to them.
    std::string sourceVDCID;
    std::string destinationVDCID;
    bool enableNATRules = false;
    // Told everything the run does (usually an Observers list: the stop request, the journal,
    // the display); none when null.
    RunObserver* observer = nullptr;
    AllocationLock* allocationLock = nullptr;  // none: no other run allocates at the same time

    // Sets the replacements and the kept addresses from the chosen renumbering.
    void renumber(const std::vector<Readdress>& renumbering);
};

// Success when the source edge gateway belongs to w.sourceVDCID and the destination edge
// gateway to w.destinationVDCID; otherwise the error that refuses the run.
gw::Status checkChosenVDCs(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW);

// The firewall run. It tells w.observer that it started (RunKind::Firewall), then its
// progress, its plan and every write.
gw::Status migrateFirewall(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW);

// The NAT run: makes the addresses that keep their number (keptAddresses of
// w.renumbering) usable on the destination, then migrates the NAT rules.
gw::Status migrateNAT(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW);

// The rules whose RuleType is exactly "user", in order; a WARNING line for every other one.
std::vector<model::FirewallRule> getUserGeneratedNSXVFirewallRules(const std::vector<model::FirewallRule>& nsxvRules);
std::vector<model::NatRulesDtos> getUserGeneratedNSXVNATRules(const std::vector<model::NatRulesDtos>& nsxvNATRules);

// The id without its URN prefix; an id that does not begin with the prefix comes back unchanged.
std::string edgeShortID(const std::string& edgeURN);
std::string vdcShortID(const std::string& vdcURN);

}  // namespace gw::migration
