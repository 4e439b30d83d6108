// NAT rules of an NSX-T edge gateway (CloudAPI 1.0.0).

#include "vcd/operations.h"

namespace gw::vcd {

namespace {
std::string natRulesPath(const std::string& edgeID) {
    return "1.0.0/edgeGateways/" + vcdapi::encodePathSegment(edgeID) + "/nat/rules";
}
}  // namespace

gw::Status Client::CreateNSXTNATRule(model::NSXTEdgeNatRule rule, const std::string& edgeID) {
    auto created = detail::createAndWait(*this, natRulesPath(edgeID), json::encode(rule), "creating NAT rule", "",
                                         rule.Name);
    if (!created) return created.error();
    return {};
}

// Every page of the edge's NAT rules: the existing rules are compared by name before new
// ones are made, so a rule missing from this list would be created a second time. The
// rules are paged by a cursor that only the nextPage link carries; their page numbers and
// totals mean nothing.
Result<std::vector<model::NSXTEdgeNatRule>> Client::GetNSXTNATRules(const std::string& edgeID) {
    logger::PrintDebug("getting NAT rules for", edgeID);
    return detail::getAllItems<model::NSXTEdgeNatRule>(*this, natRulesPath(edgeID), {}, vcdapi::Paging::LinksOnly);
}

gw::Status Client::DeleteNSXTNATRule(const std::string& ruleID, const std::string& edgeID) {
    return detail::deleteAndWait(*this, natRulesPath(edgeID) + "/" + vcdapi::encodePathSegment(ruleID),
                                 "Deleting NAT rule", "Deleted NAT rule", ruleID);
}

}  // namespace gw::vcd
