// The firewall run: reads the source edge gateway's NSX-V firewall rules and what
// they refer to, creates the port profiles, networks and groups they need on the
// destination, reads those back for their ids and writes the destination's whole
// rule document once.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "json/codec.h"
#include "logger/logger.h"
#include "migration/planner.h"
#include "migration/run_support.h"
#include "migration/runs.h"
#include "model/schema.h"
#include "vcd/endpoints.h"
#include "vtot/vtot.h"

namespace gw::migration {

namespace {

using namespace model;

// Carries out the planned creates in order, moving the fraction from `base` to `base + span`
// (base + span·k/n after the k-th of n); stops at the first error.
template <class T, class Create>
gw::Status createPlanned(const RunContext& w, Plan& plan, const std::vector<detail::PlannedWrite<T>>& writes,
                         const std::string& path, Create create, double base, double span, Progress& progress) {
    // The fraction is base + span·k/n. With base 0.05, span 0.25 and n = 5, it reads 0.10 after
    // the first create and exactly 0.30 after the last. With no writes, the loop does not run,
    // success is returned and the progress does not move.
    const std::size_t n = writes.size();
    for (std::size_t k = 1; k <= n; ++k) {
        const auto& planned = writes[k - 1];
        // Each create reaches the server only through detail::carryOut. carryOut gets a Write
        // holding the plan item, the path and the encoded body, plus a callback that performs the
        // create.
        auto status = detail::carryOut(w, plan, Write{"POST", path, {planned.item}, {}, json::encode(planned.object)},
                                       [&] { return create(planned.object); });
        // Later writes are not attempted, and the progress stays at the last success.
        if (!status) return status;
        progress.advance(base + span * static_cast<double>(k) / static_cast<double>(n));
    }
    return {};
}

// Holds references to the context, both edge gateways and the progress. These must outlive run(),
// which migrateFirewall ensures by running a temporary inside its own call.
class FirewallRun {
public:
    FirewallRun(const RunContext& w, const EdgeGateway& nsxvEGW, const EdgeGateway& nsxtEGW, Progress& progress)
        : m_w(w),
          m_nsxvEGW(nsxvEGW),
          m_nsxtEGW(nsxtEGW),
          m_progress(progress),
          m_plan(detail::emptyPlan(w, nsxvEGW, nsxtEGW, true, false)) {}

    gw::Status run();

private:
    void label(const char* step) { m_progress.step(step); }
    void progress(double fraction) { m_progress.advance(fraction); }

    gw::Status readSource();
    gw::Status createProfiles();
    gw::Status createNetworks();
    gw::Status createIPSetGroups();
    gw::Status readDestination();
    gw::Status createStaticGroups();
    gw::Status putRules();
    // The rule document to write: `current` with the rules of the plan appended and no rule
    // that allows anything.
    Result<FirewallRules> ruleDocument(FirewallRules current) const;

    const RunContext& m_w;
    const EdgeGateway& m_nsxvEGW;
    const EdgeGateway& m_nsxtEGW;
    Progress& m_progress;
    Plan m_plan;
    detail::FirewallWork m_work;

    FirewallRules m_nsxtRules;
    std::vector<FirewallGroup> m_ipSetGroups;
    std::vector<NetworkGroup> m_networks;
    std::vector<ApplicationPortProfile> m_profiles;
    std::vector<FirewallGroup> m_staticGroups;
};

gw::Status FirewallRun::run() {
    // The order matters: readSource fills m_work, and readDestination reads back the ids that
    // createStaticGroups and putRules need. Failure or success, detail::finish is reached exactly
    // once with the plan and the status.
    for (auto step : {&FirewallRun::readSource, &FirewallRun::createProfiles, &FirewallRun::createNetworks,
                      &FirewallRun::createIPSetGroups, &FirewallRun::readDestination, &FirewallRun::createStaticGroups,
                      &FirewallRun::putRules}) {
        if (auto status = (this->*step)(); !status) return detail::finish(m_w, m_plan, status);
    }
    // The progress reaches 1.0 only after every step has succeeded.
    progress(1.0);
    logger::PrintInfo("Migration of firewall rules finished");
    return detail::finish(m_w, m_plan, {});
}

// Reads both sides and plans the run; nothing is written when the plan has problems.
gw::Status FirewallRun::readSource() {
    label("retrieving NSXV firewall rules");
    auto work = detail::planFirewall(m_w, m_nsxvEGW, m_nsxtEGW, m_plan);
    if (!work) return work.error();
    m_work = std::move(*work);
    if (m_w.observer != nullptr) m_w.observer->planned(m_plan);
    // With problems in the plan, nothing is written. settleUnwritten runs only on a plan without
    // problems.
    if (!m_plan.ok()) return detail::planProblems(m_plan);
    detail::settleUnwritten(m_plan);

    label("getting NSXV org vdc networks");
    label("converting NSXV FW rules");
    progress(0.05);
    return {};
}

gw::Status FirewallRun::createProfiles() {
    label("creating app port profiles");
    // Profiles fill the range 0.05 to 0.30.
    return createPlanned(
        m_w, m_plan, m_work.profiles, vcd::journalPath(vcd::Resource::ApplicationPortProfiles),
        [this](const ApplicationPortProfile& profile) { return m_w.destination->CreateAppPortProfile(profile); }, 0.05,
        0.25, m_progress);
}

gw::Status FirewallRun::createNetworks() {
    label("getting unique networks");
    label("converting networks to org vdc networks");
    // Before the networks, the fraction jumps from 0.30 to 0.35. The networks then fill 0.35 to
    // 0.50.
    progress(0.35);
    label("creating org vdc networks");
    return createPlanned(
        m_w, m_plan, m_work.networks, vcd::journalPath(vcd::Resource::OrgVdcNetworks),
        [this](const NetworkGroup& network) { return m_w.destination->CreateOrgVDCNetwork(network); }, 0.35, 0.15,
        m_progress);
}

gw::Status FirewallRun::createIPSetGroups() {
    label("converting NSXV IP sets to NSXT firewall groups");
    label("extracting IP sets from NSXT rules");
    if (m_work.renumbered) label("replacing IPs in firewall rules and IP sets");
    // The IP set groups fill 0.55 to 0.70.
    progress(0.55);
    label("creating firewall groups");
    return createPlanned(
        m_w, m_plan, m_work.ipSetGroups, vcd::journalPath(vcd::Resource::FirewallGroups),
        [this](const FirewallGroup& group) { return m_w.destination->CreateNewFirewallGroup(group); }, 0.55, 0.15,
        m_progress);
}

gw::Status FirewallRun::readDestination() {
    vcd::Client& destination = *m_w.destination;

    label("retrieving firewall rules from NSXT");
    auto nsxtRules = destination.GetFirewallRules(m_nsxtEGW.ID);
    if (!nsxtRules) return nsxtRules.error();
    m_nsxtRules = std::move(*nsxtRules);

    label("retrieving IP sets from NSXT");
    auto ipSetGroups = destination.GetFirewallGroups(m_nsxtEGW.ID, {"IP_SET"});
    if (!ipSetGroups) return ipSetGroups.error();
    m_ipSetGroups = std::move(*ipSetGroups);
    // Each list is read back after all creates of its kind have run, and is handed to
    // detail::takeIDs with that kind.
    detail::takeIDs(m_plan, ObjectKind::IPSetGroup, m_ipSetGroups);

    label("retrieving Org VDC networks from NSXT");
    auto networks = destination.GetOrgVDCNetworks(m_nsxtEGW.OrgVdc.ID);
    if (!networks) return networks.error();
    m_networks = std::move(*networks);
    detail::takeIDs(m_plan, ObjectKind::Network, m_networks);
    progress(0.75);

    label("retrieving NSXT app port profiles");
    auto profiles = destination.GetApplicationPortProfiles(m_nsxtEGW.OrgVdc.ID);
    if (!profiles) return profiles.error();
    // Profiles belonging to other tenants are dropped before takeIDs sees them and before they
    // reach the conversion of rules.
    m_profiles = detail::withoutOtherTenants(std::move(*profiles), m_nsxtEGW);
    detail::takeIDs(m_plan, ObjectKind::PortProfile, m_profiles);
    progress(0.8);
    return {};
}

gw::Status FirewallRun::createStaticGroups() {
    label("extracting static groups from NSXT rules");
    // Built again from the networks read back, which now carry the ids of those just created.
    auto nsxtStaticGroups = vtot::ExtractStaticGroupsFromRules(m_work.fwRules, m_networks, m_nsxtEGW.ID);
    if (!nsxtStaticGroups) return nsxtStaticGroups.error();
    std::vector<detail::PlannedWrite<FirewallGroup>> toCreate;
    // The loop follows the order of staticGroupsToCreate, with staticGroupItems[i] as the matching
    // plan item, so both lists are read in parallel. A name with no extracted group is skipped,
    // and for a name that matches several groups only the first is used.
    for (std::size_t i = 0; i < m_work.staticGroupsToCreate.size(); ++i) {
        for (auto& group : *nsxtStaticGroups) {
            if (group.Name == m_work.staticGroupsToCreate[i]) {
                toCreate.push_back({m_work.staticGroupItems[i], std::move(group), {}});
                break;
            }
        }
    }

    label("creating static groups in NSXT");
    auto created = createPlanned(
        m_w, m_plan, toCreate, vcd::journalPath(vcd::Resource::FirewallGroups),
        [this](const FirewallGroup& group) {
            logger::PrintDebug("creating static group", group.Name);
            return m_w.destination->CreateNewFirewallGroup(group);
        },
        0.8, 0.1, m_progress);
    // If a create fails, the static groups are not read back.
    if (!created) return created;

    label("retrieving static groups from NSXT");
    // Reads every STATIC_MEMBERS group of the edge gateway, those that existed before the run as
    // well as the ones just made.
    auto staticGroups = m_w.destination->GetFirewallGroups(m_nsxtEGW.ID, {"STATIC_MEMBERS"});
    if (!staticGroups) return staticGroups.error();
    m_staticGroups = std::move(*staticGroups);
    detail::takeIDs(m_plan, ObjectKind::StaticGroup, m_staticGroups);
    progress(0.95);
    return {};
}

Result<FirewallRules> FirewallRun::ruleDocument(FirewallRules current) const {
    auto newRules =
        vtot::ConvertToNSXTFWRules(std::move(current), m_work.rulesToAppend, m_ipSetGroups, m_staticGroups, m_profiles);
    if (!newRules) return newRules.error();
    // The plan has named (and warned about) each rule that allows anything.
    auto& userRules = newRules->UserDefinedRules;
    // The filter runs over all user-defined rules of the result, including those already in
    // `current`, not only the appended ones.
    userRules.erase(std::remove_if(userRules.begin(), userRules.end(), detail::allowsAnyToAny), userRules.end());
    return newRules;
}

// The document is written with the versions of its rules as read; Cloud Director refuses it
// when another writer changed the document since. Then it is read again and our rules are
// appended to what the other writer left, which is kept.
gw::Status FirewallRun::putRules() {
    label("converting rules to NSXT rules");
    // Converted before the empty check, so a conversion error is reported even when there is
    // nothing to write.
    auto newRules = ruleDocument(m_nsxtRules);
    if (!newRules) return newRules.error();

    label("putting firewall rules to NSXT");
    // No plan item is settled by the document, so the PUT is left out.
    if (m_work.documentItems.empty()) return {};
    const std::string path = vcd::journalPath(vcd::Resource::FirewallRules, {m_nsxtEGW.ID});
    // A refusal is retried at most kRacedWriteRetries times. If that constant were 2, attempts 1,
    // 2 and 3 would be made, the warning would read "2 of 3" and then "3 of 3", and the refusal of
    // attempt 3 would be returned.
    for (int attempt = 1;; ++attempt) {
        // This is the document as read. The journal records it as the state the PUT replaces, and
        // it is compared below with a fresh read.
        const std::string previous = json::encode(m_nsxtRules);
        Write write{"PUT", path, m_work.documentItems, previous, json::encode(*newRules)};
        write.attempt = attempt;
        auto status = detail::carryOut(m_w, m_plan, std::move(write),
                                       [&] { return m_w.destination->PutFirewallRules(*newRules, m_nsxtEGW.ID); });
        if (status || !detail::refusedUpdate(status) || attempt > detail::kRacedWriteRetries) return status;
        auto again = m_w.destination->GetFirewallRules(m_nsxtEGW.ID);
        // If the fresh read fails, the PUT's refusal is returned, not the read error.
        if (!again || json::encode(*again) == previous) return status;  // refused for a reason of its own
        logger::PrintWarningf(
            "the firewall rule document of edge gateway %s was changed by another writer after it was read; "
            "writing it again with that change kept (attempt %d of %d)",
            m_nsxtEGW.Name, attempt + 1, detail::kRacedWriteRetries + 1);
        // The re-read document brings the other writer's versions with it, so the next attempt is
        // sent against them.
        m_nsxtRules = std::move(*again);
        newRules = ruleDocument(m_nsxtRules);
        if (!newRules) return newRules.error();
    }
}

}  // namespace

gw::Status migrateFirewall(const RunContext& w, const EdgeGateway& nsxvEGW, const EdgeGateway& nsxtEGW) {
    // The chosen VDCs are checked before the run begins.
    if (auto chosen = checkChosenVDCs(w, nsxvEGW, nsxtEGW); !chosen) return chosen;
    std::optional<Progress> progress;
    if (auto status = detail::beginRun(w, RunKind::Firewall, "Please wait for the FW migration to finish...", progress);
        !status) {
        return status;
    }
    // Dereferences progress, relying on beginRun having filled it when it reports success.
    return FirewallRun(w, nsxvEGW, nsxtEGW, *progress).run();
}

}  // namespace gw::migration
