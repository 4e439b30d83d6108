// The NAT run: makes the public addresses that keep their number usable on the
// destination, then converts the source edge gateway's NSX-V NAT rules and creates
// those that the destination edge gateway does not have yet.

#include <unordered_set>
#include <utility>

#include "logger/logger.h"
#include "migration/public_ips.h"
#include "migration/run_support.h"
#include "migration/runs.h"
#include "vtot/vtot.h"

namespace gw::migration {

gw::Status migrateNATRules(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW,
                           Progress& progress) {
    const bool enableNATRules = w.enableNATRules;
    const std::string edgeID = edgeShortID(nsxvEGW.ID);

    setLabel("retrieving NAT rules from selected source edge gateway", progress.label);
    auto nsxvNATRules = w.source->GetNSXVNATRules(edgeID);
    if (!nsxvNATRules) return nsxvNATRules.error();
    const auto nsxvNATUserRules = getUserGeneratedNSXVNATRules(*nsxvNATRules);
    setProgress(0.25, progress.progress);

    auto existingNSXTNATRules = w.destination->GetNSXTNATRules(nsxtEGW.ID);
    if (!existingNSXTNATRules) return existingNSXTNATRules.error();
    std::unordered_set<std::string> existingNames;
    for (const auto& rule : *existingNSXTNATRules) existingNames.insert(rule.Name);

    setLabel("retrieving NSXT app port profiles", progress.label);
    auto nsxtAppPortProfiles = w.destination->GetApplicationPortProfiles(nsxtEGW.OrgVdc.ID);
    if (!nsxtAppPortProfiles) return nsxtAppPortProfiles.error();
    const auto profiles = detail::withoutOtherTenants(std::move(*nsxtAppPortProfiles), nsxtEGW);
    setProgress(0.3, progress.progress);

    setLabel("converting NSXV NAT rules", progress.label);
    auto nsxtEdgeNATRules = vtot::ConvertToNSXTNATRules(nsxvNATUserRules, profiles);
    if (!nsxtEdgeNATRules) return nsxtEdgeNATRules.error();
    if (const auto replacements = fillReplacements(w.renumbering); !replacements.empty()) {
        setLabel("replacing IPs in NAT rules", progress.label);
        *nsxtEdgeNATRules = vtot::ReplaceNATIPs(std::move(*nsxtEdgeNATRules), replacements);
    }

    setLabel("creating NSXT NAT rules", progress.label);
    const std::size_t n = nsxtEdgeNATRules->size();
    for (std::size_t i = 1; i <= n; ++i) {
        auto& rule = (*nsxtEdgeNATRules)[i - 1];
        if (!enableNATRules) rule.Enabled = false;
        if (!existingNames.contains(rule.Name)) {
            if (auto status = detail::beforeChange(w, progress); !status) return status;
            if (auto created = w.destination->CreateNSXTNATRule(rule, nsxtEGW.ID); !created) return created;
        }
        setProgress(0.3 + 0.7 * static_cast<double>(i) / static_cast<double>(n), progress.progress);
    }

    setProgress(1.0, progress.progress);
    logger::PrintInfo("Migration of NAT rules finished");
    return {};
}

gw::Status migrateNAT(const RunContext& w, model::EdgeGateway nsxvEGW, model::EdgeGateway nsxtEGW,
                      const ShowProgress& show) {
    if (auto chosen = checkChosenVDCs(w, nsxvEGW, nsxtEGW); !chosen) return chosen;
    auto progress = detail::startRun("Please wait for the NAT migration to finish...", show);
    if (auto status = detail::beforeRun(w, "the NAT run"); !status) return status;

    const std::vector<net::IP> ipsToMigrate = keptAddresses(w.renumbering);
    if (auto prepared = prepareProviderGateway(w, ipsToMigrate, *progress); !prepared) {
        if (prepared.error().code() != Errc::IPNotPartOfDestSubnet) return prepared;
        logger::PrintWarning(ErrIPNotPartOfDestSubnet.message());
    }
    if (auto allocated = prepareEdgeGateway(w, ipsToMigrate, *progress); !allocated) return allocated;
    return migrateNATRules(w, nsxvEGW, nsxtEGW, *progress);
}

}  // namespace gw::migration
