// NSX-V documents, read through Cloud Director's NSX-V proxy. The proxy lives on the
// CloudAPI host, outside /cloudapi, and takes short ids (no URN prefix).

#include "vcd/operations.h"

namespace gw::vcd {

namespace {

// The proxy URL of `path`: the CloudAPI URL with its leading "/cloudapi" removed.
Result<vcdapi::Url> proxyUrl(Client& client, const std::string& path) {
    auto api = detail::session(client);
    if (!api) return api.error();
    auto url = (*api)->cloudApiUrl(path);
    if (!url) return url.error();
    if (url->path.starts_with("/cloudapi")) url->path.erase(0, 9);
    return url;
}

template <class R>
Result<R> readProxy(Client& client, const vcdapi::Url& url) {
    auto api = detail::session(client);
    if (!api) return api.error();
    return (*api)->getItem<R>(url);
}

}  // namespace

Result<std::vector<model::IPSet>> Client::GetNSXVIPSets(const std::string& orgVDCShortID) {
    auto url = proxyUrl(*this, "network/services/ipset/scope/");
    if (!url) return url.error();
    url->path += vcdapi::encodePathSegment(orgVDCShortID);
    auto sets = readProxy<json::List<model::IPSet>>(*this, *url);
    if (!sets) return sets.error();
    std::vector<model::IPSet> out;
    for (auto& set : *sets) {
        if (set.Name != "sys-empty-ipset") out.push_back(std::move(set));
    }
    return out;
}

// The rules between the edge's own first rule and the default rule at the end.
Result<std::vector<model::FirewallRule>> Client::GetNSXVFirewallRules(const std::string& edgeGWShortID) {
    auto url = proxyUrl(*this, "network/edges/" + vcdapi::encodePathSegment(edgeGWShortID) + "/firewall/config");
    if (!url) return url.error();
    auto firewall = readProxy<model::Firewall>(*this, *url);
    if (!firewall) return firewall.error();
    const auto& rules = firewall->FirewallRules.FirewallRules.items();
    if (rules.size() <= 2) return std::vector<model::FirewallRule>{};
    return std::vector<model::FirewallRule>(rules.begin() + 1, rules.end() - 1);
}

Result<std::vector<model::NatRulesDtos>> Client::GetNSXVNATRules(const std::string& edgeID) {
    auto url = proxyUrl(*this, "network/edges/" + vcdapi::encodePathSegment(edgeID) + "/nat/config");
    if (!url) return url.error();
    auto nat = readProxy<model::NSXVNATConfig>(*this, *url);
    if (!nat) return nat.error();
    return nat->Rules.NatRulesDtos.items();
}

}  // namespace gw::vcd
