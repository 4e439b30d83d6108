// CloudAPI 1.0.0 reads: collections (filtered, paged) and single items.

#include "cloud_director.h"

namespace gw::sim {

namespace {

// Members of a firewall group that its summary carries.
Json summaryOf(const Json& group) {
    // Only members present in the group are copied, so a member the group lacks stays absent in
    // its summary instead of turning into null.
    Json out = Json::object();
    for (const char* key : {"orgRef", "edgeGatewayRef", "ownerRef", "networkProviderScope", "id", "name", "description",
                            "type", "typeValue", "status"}) {
        if (group.contains(key)) out[key] = group[key];
    }
    return out;
}

}  // namespace

void CloudDirectorService::addCloudApiRoutes() {
    // `single` builds the GET handler for one item of a top-level collection, looked up by the id
    // in c.match[1]. An unknown id answers 403 through forbidden, not 404. The answer's content
    // type carries the simulated API version.
    auto single = [this](const char* collection) {
        return [this, collection](Call& c) {
            Json* item = findById(m_env.data[collection], c.match[1]);
            if (!item) return forbidden(c, c.match[1]);
            reply(c, 200, *item, "application/json;version=" + m_version);
        };
    };

    // Edge gateways of NSX-V and NSX-T alike; "_context" names a VDC or an organisation.
    m_routes.add("GET", kCloudApiPath + "/edgeGateways/?", [this](Call& c) {
        // The hook decides only the "_context" property and returns nullopt for every other one,
        // leaving those filter terms to answerCollection.
        answerCollection(c, m_env.data["edgeGateways"],
                         [](const Comparison& cmp, const Json& edge) -> std::optional<bool> {
                             if (cmp.property != "_context") return std::nullopt;
                             // An edge matches when the context id is either its VDC or its
                             // organisation. For example, both "_context==<vdc id>" and
                             // "_context==<org id>" list it.
                             return text(edge["orgVdc"], "id") == cmp.value || text(edge["orgRef"], "id") == cmp.value;
                         });
    });
    m_routes.add("GET", kCloudApiPath + "/edgeGateways/([^/]+)", single("edgeGateways"));

    m_routes.add("GET", kCloudApiPath + "/externalNetworks/?",
                 [this](Call& c) { answerCollection(c, m_env.data["externalNetworks"]); });
    m_routes.add("GET", kCloudApiPath + "/externalNetworks/([^/]+)", single("externalNetworks"));

    // Firewall groups; "_context" names the edge gateway (or its VDC).
    auto groupContext = [this](const Comparison& cmp, const Json& group) -> std::optional<bool> {
        if (cmp.property != "_context") return std::nullopt;
        // value() with an empty object as the fallback keeps text() from reading into a missing
        // reference. The owner reference is tried first, then edgeGatewayRef. Only when neither
        // matches is the owning edge looked up, so that a VDC id can match too.
        const std::string edgeId = text(group.value("ownerRef", Json::object()), "id");
        if (edgeId == cmp.value || text(group.value("edgeGatewayRef", Json::object()), "id") == cmp.value) return true;
        const Json* edge = edgeById(edgeId);
        return edge != nullptr && text((*edge)["orgVdc"], "id") == cmp.value;
    };
    // Summaries carry neither addresses nor members, and a filter sees only what they carry.
    // (The collection itself publishes only POST: one group is read by its id.)
    m_routes.add("GET", kCloudApiPath + "/firewallGroups/summaries/?", [this, groupContext](Call& c) {
        // Summaries are rebuilt from the stored groups on every call, so answerCollection filters
        // and pages the reduced objects, not the stored ones.
        Json summaries = Json::array();
        for (const auto& group : m_env.data["firewallGroups"]) summaries.push_back(summaryOf(group));
        answerCollection(c, summaries, groupContext, {"", collectionUrl("firewallGroups")});
    });
    m_routes.add("GET", kCloudApiPath + "/firewallGroups/([^/]+)", single("firewallGroups"));

    // Application port profiles; "_context" names a VDC and also yields every SYSTEM and PROVIDER profile.
    m_routes.add("GET", kCloudApiPath + "/applicationPortProfiles/?", [this](Call& c) {
        answerCollection(c, m_env.data["applicationPortProfiles"],
                         [this](const Comparison& cmp, const Json& profile) -> std::optional<bool> {
                             if (cmp.property != "_context") return std::nullopt;
                             // SYSTEM and PROVIDER profiles match any context.
                             const std::string scope = text(profile, "scope");
                             if (scope == "SYSTEM" || scope == "PROVIDER") return true;
                             // A tenant profile matches when its contextEntityId is the context.
                             // Failing that, it matches when it has no contextEntityId and its
                             // organisation is the context VDC's organisation. For example, a
                             // profile of org1 with no context is listed for VDC v1 in org1. A
                             // context that is not a VDC id matches no tenant profile except by
                             // contextEntityId.
                             if (text(profile, "contextEntityId") == cmp.value) return true;
                             const Json* vdc = vdcById(cmp.value);
                             return vdc && text(profile, "contextEntityId").empty() &&
                                    text(profile.value("orgRef", Json::object()), "id") == (*vdc)["orgRef"]["id"];
                         },
                         {collectionUrl("applicationPortProfiles"), ""});
    });
    m_routes.add("GET", kCloudApiPath + "/applicationPortProfiles/([^/]+)", single("applicationPortProfiles"));

    // Org VDC networks; "_context" names the VDC.
    m_routes.add("GET", kCloudApiPath + "/orgVdcNetworks/?", [this](Call& c) {
        answerCollection(c, m_env.data["orgVdcNetworks"],
                         [](const Comparison& cmp, const Json& net) -> std::optional<bool> {
                             if (cmp.property != "_context") return std::nullopt;
                             // A network matches through either its ownerRef or its orgVdc
                             // reference.
                             return text(net.value("ownerRef", Json::object()), "id") == cmp.value ||
                                    text(net.value("orgVdc", Json::object()), "id") == cmp.value;
                         },
                         {collectionUrl("orgVdcNetworks"), ""});
    });
    m_routes.add("GET", kCloudApiPath + "/orgVdcNetworks/([^/]+)", single("orgVdcNetworks"));

    // The firewall rule document and the NAT rules of an NSX-T edge gateway.
    m_routes.add("GET", kCloudApiPath + "/edgeGateways/([^/]+)/firewall/rules/?", [this](Call& c) {
        const std::string id = c.match[1];
        // The order of checks matters. An unknown edge answers 403. A known edge without a
        // firewall document answers 400, because having a key in edgeFirewallRules is what marks
        // an edge as NSX-T here.
        if (!edgeById(id)) return forbidden(c, id);
        if (!m_env.data["edgeFirewallRules"].contains(id)) {
            return badRequest(c, "Edge gateway " + id + " is not backed by NSX-T");
        }
        // The whole stored document is answered as is, without filtering or paging.
        reply(c, 200, m_env.data["edgeFirewallRules"][id], "application/json;version=" + m_version);
    });
    m_routes.add("GET", kCloudApiPath + "/edgeGateways/([^/]+)/nat/rules/?", [this](Call& c) {
        const std::string id = c.match[1];
        if (!edgeById(id)) return forbidden(c, id);
        if (!m_env.data["edgeNatRules"].contains(id)) {
            return badRequest(c, "Edge gateway " + id + " is not backed by NSX-T");
        }
        const std::string edge = collectionUrl("edgeGateways/" + id);
        // NAT rules are answered in cursor pages, unlike the rule document above.
        answerCursorPage(c, m_env.data["edgeNatRules"][id], {edge + "/nat/rules", edge});
    });
    m_routes.add("GET", kCloudApiPath + "/edgeGateways/([^/]+)/nat/rules/([^/]+)", [this](Call& c) {
        const std::string id = c.match[1];
        // For one rule, an edge without NAT rules answers 403, where the collection route answers
        // 400.
        if (!edgeById(id) || !m_env.data["edgeNatRules"].contains(id)) return forbidden(c, id);
        Json* rule = findById(m_env.data["edgeNatRules"][id], c.match[2]);
        if (!rule) return forbidden(c, c.match[2]);
        reply(c, 200, *rule, "application/json;version=" + m_version);
    });

    // Write and delete routes are registered from here, so one call of addCloudApiRoutes sets up
    // every CloudAPI route of this service.
    addCloudApiWrites();
    addCloudApiDeletes();
}

}  // namespace gw::sim
