// Conversion of NSX-V NAT rules into NSX-T edge NAT rules.

#include <algorithm>

#include "common/format.h"
#include "logger/logger.h"
#include "vtot/internal.h"
#include "vtot/vtot.h"

namespace gw::vtot {

namespace {

// Used as the priority of SNAT rules whose original address is a prefix.
constexpr std::int64_t kPrefixSNATPriority = 99;

// The original address is the outside one for DNAT. An original port of "any" leaves
// DnatExternalPort unset.
void convertDNAT(const model::NatRulesDtos& rule, model::NSXTEdgeNatRule& out) {
    out.ExternalAddresses = rule.OriginalAddress;
    out.InternalAddresses = rule.TranslatedAddress;
    if (rule.OriginalPort != "any") out.DnatExternalPort = rule.OriginalPort;
}

// SNAT reverses the roles: the translated address becomes external, and FirewallMatch overrides
// the default set by the caller.
void convertSNAT(const model::NatRulesDtos& rule, model::NSXTEdgeNatRule& out) {
    out.ExternalAddresses = rule.TranslatedAddress;
    out.InternalAddresses = rule.OriginalAddress;
    out.FirewallMatch = "MATCH_INTERNAL_ADDRESS";
    if (rule.SnatMatchDestinationAddress != "any") out.SnatDestinationAddresses = rule.SnatMatchDestinationAddress;
    // A network in prefix notation (exactly one "/") is matched before single addresses.
    if (std::count(rule.OriginalAddress.begin(), rule.OriginalAddress.end(), '/') == 1) {
        out.Priority = kPrefixSNATPriority;
    }
}

}  // namespace

Result<std::vector<model::NSXTEdgeNatRule>> ConvertToNSXTNATRules(
    const std::vector<model::NatRulesDtos>& nsxvRules,
    const std::vector<model::ApplicationPortProfile>& appPortProfiles) {
    const ProfileIndex profiles(appPortProfiles);

    std::vector<model::NSXTEdgeNatRule> out;
    out.reserve(nsxvRules.size());
    for (const model::NatRulesDtos& rule : nsxvRules) {
        if (rule.OriginalAddress.find('-') != std::string::npos) {
            logger::PrintWarningf("skipping NAT rule %d: IP ranges are not supported in NSXT. Range: %s", rule.RuleID,
                                  rule.OriginalAddress);
            continue;
        }

        // These fields are set for every rule. The DNAT and SNAT helpers below then overwrite or
        // add the fields specific to each type.
        model::NSXTEdgeNatRule& converted = out.emplace_back();
        converted.Enabled = true;
        converted.FirewallMatch = "MATCH_EXTERNAL_ADDRESS";
        converted.Name = std::to_string(rule.RuleID);
        converted.Description = Sprintf("Migrated NAT rule from NSXV %s", rule.Description);
        // Upper-casing lets "dnat" and "snat" match below. Any other action gets only the common
        // fields.
        converted.RuleType = toUpper(rule.Action);
        converted.Type = converted.RuleType;
        converted.Logging = rule.LoggingEnabled;

        if (converted.RuleType == "DNAT") {
            convertDNAT(rule, converted);
            if (rule.Protocol != "any") {
                // The profile name is built from the translated port, so protocol "tcp" with port
                // "8080" looks up "tcp_8080". A missing profile aborts the whole conversion.
                Result<std::string> id =
                    getAppPortProfileURN(serviceName(rule.Protocol, rule.TranslatedPort), profiles);
                if (!id) return id.error();
                converted.ApplicationPortProfile = refTo(std::move(id).value());
            }
        } else if (converted.RuleType == "SNAT") {
            convertSNAT(rule, converted);
        }
    }
    return out;
}

}  // namespace gw::vtot
