// The firewall run: reads the source edge gateway's NSX-V firewall rules and what
// they refer to, creates the port profiles, networks and groups they need on the
// destination, reads those back for their ids and writes the destination's whole
// rule document once.

#include <map>
#include <string>
#include <utility>

#include "logger/logger.h"
#include "migration/run_support.h"
#include "migration/runs.h"
#include "vtot/vtot.h"

namespace gw::migration {

namespace {

using namespace model;
using json::List;

// True for a rule that lets anything from anywhere to anywhere.
bool allowsAnyToAny(const Rule& rule) {
    return rule.Action == "ALLOW" && rule.SourceFirewallGroups.empty() && rule.DestinationFirewallGroups.empty() &&
           rule.ApplicationPortProfiles.empty();
}

// The rules without those that allow any to any, each of which gets a WARNING line.
List<Rule> withoutAnyToAnyAllow(const List<Rule>& rules) {
    List<Rule> kept;
    if (!rules.absent()) kept.markPresent();
    for (const auto& rule : rules) {
        if (allowsAnyToAny(rule)) {
            logger::PrintWarningf("skipping rule %s: source: any, destination: any, protocol: any, action: allow",
                                  rule.Name);
            continue;
        }
        kept.push_back(rule);
    }
    return kept;
}

class FirewallRun {
public:
    FirewallRun(const RunContext& w, const EdgeGateway& nsxvEGW, const EdgeGateway& nsxtEGW, Progress& progress)
        : m_w(w),
          m_replacements(fillReplacements(w.renumbering)),
          m_nsxvEGW(nsxvEGW),
          m_nsxtEGW(nsxtEGW),
          m_progress(progress) {}

    gw::Status run();

private:
    void label(const char* step) { setLabel(step, m_progress.label); }
    void progress(double fraction) { setProgress(fraction, m_progress.progress); }

    gw::Status readSource();
    gw::Status createProfiles();
    gw::Status createNetworks();
    gw::Status createIPSetGroups();
    gw::Status readDestination();
    gw::Status createStaticGroups();
    gw::Status putRules();

    const RunContext& m_w;
    const std::map<std::string, std::string> m_replacements;  // old public address -> new one
    const EdgeGateway& m_nsxvEGW;
    const EdgeGateway& m_nsxtEGW;
    Progress& m_progress;

    std::vector<vtot::FWRule> m_fwRules;
    std::vector<IPSet> m_nsxvIPSets;
    std::vector<ApplicationPortProfile> m_nsxtAppPortProfiles;
    FirewallRules m_nsxtRules;
    std::vector<FirewallGroup> m_ipSetGroups;
    std::vector<NetworkGroup> m_networks;
    std::vector<ApplicationPortProfile> m_profiles;
    std::vector<FirewallGroup> m_staticGroups;
};

gw::Status FirewallRun::run() {
    for (auto step : {&FirewallRun::readSource, &FirewallRun::createProfiles, &FirewallRun::createNetworks,
                      &FirewallRun::createIPSetGroups, &FirewallRun::readDestination, &FirewallRun::createStaticGroups,
                      &FirewallRun::putRules}) {
        if (auto status = (this->*step)(); !status) return status;
    }
    progress(1.0);
    logger::PrintInfo("Migration of firewall rules finished");
    return {};
}

gw::Status FirewallRun::readSource() {
    vcd::Client& source = *m_w.source;
    const std::string edgeID = edgeShortID(m_nsxvEGW.ID);

    label("retrieving NSXV firewall rules");
    auto nsxvRules = source.GetNSXVFirewallRules(edgeID);
    if (!nsxvRules) return nsxvRules.error();
    const auto nsxvUserRules = getUserGeneratedNSXVFirewallRules(*nsxvRules);

    label("getting NSXV org vdc networks");
    auto nsxvNetworks = source.GetOrgVDCNetworks(m_nsxvEGW.OrgVdc.ID);
    if (!nsxvNetworks) return nsxvNetworks.error();
    auto nsxvIPSets = source.GetNSXVIPSets(vdcShortID(m_nsxvEGW.OrgVdc.ID));
    if (!nsxvIPSets) return nsxvIPSets.error();
    m_nsxvIPSets = std::move(*nsxvIPSets);

    label("converting NSXV FW rules");
    auto fwRules = vtot::ConvertFWRules(nsxvUserRules, m_nsxvIPSets, *nsxvNetworks);
    if (!fwRules) return fwRules.error();
    m_fwRules = std::move(*fwRules);
    auto nsxvNATRules = source.GetNSXVNATRules(edgeID);
    if (!nsxvNATRules) return nsxvNATRules.error();
    const auto nsxvNATUserRules = getUserGeneratedNSXVNATRules(*nsxvNATRules);
    m_nsxtAppPortProfiles = vtot::GetUniqueAppPortProfiles(m_fwRules, nsxvNATUserRules, m_nsxtEGW);
    progress(0.05);
    return {};
}

gw::Status FirewallRun::createProfiles() {
    label("creating app port profiles");
    return detail::createEach(
        m_w, m_nsxtAppPortProfiles,
        [this](const ApplicationPortProfile& profile) { return m_w.destination->CreateAppPortProfile(profile); }, 0.05,
        0.25, m_progress);
}

gw::Status FirewallRun::createNetworks() {
    label("getting unique networks");
    const vtot::NetworkMap uniqueNetworks = vtot::GetUniqueNetworks(m_fwRules);
    label("converting networks to org vdc networks");
    const auto nsxtNetworks = vtot::ConvertToOrgVDCNetwork(uniqueNetworks, m_nsxtEGW);
    progress(0.35);
    label("creating org vdc networks");
    return detail::createEach(
        m_w, nsxtNetworks,
        [this](const NetworkGroup& network) { return m_w.destination->CreateOrgVDCNetwork(network); }, 0.35, 0.15,
        m_progress);
}

gw::Status FirewallRun::createIPSetGroups() {
    label("converting NSXV IP sets to NSXT firewall groups");
    std::vector<FirewallGroup> nsxtIPSets = vtot::ConvertToNSXTFWGroup(m_nsxvIPSets, m_nsxtEGW.ID);
    label("extracting IP sets from NSXT rules");
    auto extracted = vtot::ExtractIPSetsFromRules(m_fwRules, m_nsxtEGW.ID);
    nsxtIPSets.insert(nsxtIPSets.end(), std::make_move_iterator(extracted.begin()),
                      std::make_move_iterator(extracted.end()));
    if (!m_replacements.empty()) {
        label("replacing IPs in firewall rules and IP sets");
        auto replaced = vtot::ReplaceIPs(std::move(nsxtIPSets), std::move(m_fwRules), m_replacements);
        nsxtIPSets = std::move(replaced.first);
        m_fwRules = std::move(replaced.second);
    }
    progress(0.55);
    label("creating firewall groups");
    return detail::createEach(
        m_w, nsxtIPSets, [this](const FirewallGroup& group) { return m_w.destination->CreateNewFirewallGroup(group); },
        0.55, 0.15, m_progress);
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

    label("retrieving Org VDC networks from NSXT");
    auto networks = destination.GetOrgVDCNetworks(m_nsxtEGW.OrgVdc.ID);
    if (!networks) return networks.error();
    m_networks = std::move(*networks);
    progress(0.75);

    label("retrieving NSXT app port profiles");
    auto profiles = destination.GetApplicationPortProfiles(m_nsxtEGW.OrgVdc.ID);
    if (!profiles) return profiles.error();
    m_profiles = detail::withoutOtherTenants(std::move(*profiles), m_nsxtEGW);
    progress(0.8);
    return {};
}

gw::Status FirewallRun::createStaticGroups() {
    label("extracting static groups from NSXT rules");
    auto nsxtStaticGroups = vtot::ExtractStaticGroupsFromRules(m_fwRules, m_networks, m_nsxtEGW.ID);
    if (!nsxtStaticGroups) return nsxtStaticGroups.error();

    label("creating static groups in NSXT");
    auto created = detail::createEach(
        m_w, *nsxtStaticGroups,
        [this](const FirewallGroup& group) {
            logger::PrintDebug("creating static group", group.Name);
            return m_w.destination->CreateNewFirewallGroup(group);
        },
        0.8, 0.1, m_progress);
    if (!created) return created;

    label("retrieving static groups from NSXT");
    auto staticGroups = m_w.destination->GetFirewallGroups(m_nsxtEGW.ID, {"STATIC_MEMBERS"});
    if (!staticGroups) return staticGroups.error();
    m_staticGroups = std::move(*staticGroups);
    progress(0.95);
    return {};
}

gw::Status FirewallRun::putRules() {
    label("converting rules to NSXT rules");
    auto newRules =
        vtot::ConvertToNSXTFWRules(std::move(m_nsxtRules), m_fwRules, m_ipSetGroups, m_staticGroups, m_profiles);
    if (!newRules) return newRules.error();
    newRules->UserDefinedRules = withoutAnyToAnyAllow(newRules->UserDefinedRules);

    label("putting firewall rules to NSXT");
    if (auto status = detail::beforeChange(m_w, m_progress); !status) return status;
    return m_w.destination->PutFirewallRules(std::move(*newRules), m_nsxtEGW.ID);
}

}  // namespace

gw::Status migrateFirewall(const RunContext& w, EdgeGateway nsxvEGW, EdgeGateway nsxtEGW, const ShowProgress& show) {
    if (auto chosen = checkChosenVDCs(w, nsxvEGW, nsxtEGW); !chosen) return chosen;
    auto progress = detail::startRun("Please wait for the FW migration to finish...", show);
    if (auto status = detail::beforeRun(w, "the firewall run"); !status) return status;
    return FirewallRun(w, nsxvEGW, nsxtEGW, *progress).run();
}

}  // namespace gw::migration
