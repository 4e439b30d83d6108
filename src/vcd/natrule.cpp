// NAT rules of an NSX-T edge gateway (CloudAPI 1.0.0).

#include "vcd/operations.h"

namespace gw::vcd {

gw::Status Client::CreateNSXTNATRule(model::NSXTEdgeNatRule rule, const std::string& edgeID) {
    auto created = detail::createAndWait(*this, Resource::NatRules, {edgeID}, json::encode(rule), "creating NAT rule",
                                         "", rule.Name);
    if (!created) return created.error();
    return {};
}

// Every page of the edge's NAT rules: the existing rules are compared by name before new
// ones are made, so a rule missing from this list would be created a second time. The
// rules are paged by a cursor that only the nextPage link carries; their page numbers and
// totals mean nothing.
Result<std::vector<model::NSXTEdgeNatRule>> Client::GetNSXTNATRules(const std::string& edgeID) {
    logger::PrintDebug("getting NAT rules for", edgeID);
    return detail::getAllItems<model::NSXTEdgeNatRule>(*this, Resource::NatRules, {edgeID}, {},
                                                       vcdapi::Paging::LinksOnly);
}

gw::Status Client::DeleteNSXTNATRule(const std::string& ruleID, const std::string& edgeID) {
    return detail::deleteAndWait(*this, Resource::NatRule, {edgeID, ruleID}, "Deleting NAT rule", "Deleted NAT rule",
                                 ruleID);
}

Result<model::NSXTEdgeNatRule> Client::GetNSXTNATRule(const std::string& ruleID, const std::string& edgeID) {
    return detail::getItem<model::NSXTEdgeNatRule>(*this, Resource::NatRule, {edgeID, ruleID});
}

}  // namespace gw::vcd
