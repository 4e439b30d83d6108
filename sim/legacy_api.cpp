// The /api resources Gatewright reads (organisations, the query service, tasks) and the NSX-V proxy.

#include "cloud_director.h"

namespace gw::sim {

namespace {

// These media types serve both as the type field of references and, with the version appended, as
// the Content-Type of replies.
const char* const kOrgType = "application/vnd.vmware.vcloud.org+json";
const char* const kVdcType = "application/vnd.vmware.vcloud.vdc+json";

}  // namespace

// Registers the read-only organisation, VDC, query and task routes of one environment. They read
// m_env.data["orgs"] and ["vdcs"], and build every href from m_env.baseUrl, so the base URL must
// be set before requests arrive. orgRef turns an organisation's URN into a reference whose href
// ends in the URN's tail.
void CloudDirectorService::addLegacyRoutes() {
    auto orgRef = [this](const Json& org) {
        return Json{{"otherAttributes", Json::object()},
                    {"href", m_env.baseUrl + "/api/org/" + urnTail(org["id"])},
                    {"id", org["id"]},
                    {"type", kOrgType},
                    {"name", org["name"]},
                    {"vCloudExtension", Json::array()}};
    };
    // The optional trailing slash lets both /api/org and /api/org/ list every organisation of this
    // environment.
    m_routes.add("GET", "/api/org/?", [this, orgRef](Call& c) {
        Json orgs = Json::array();
        for (const auto& org : m_env.data["orgs"]) orgs.push_back(orgRef(org));
        reply(c, 200,
              Json{{"otherAttributes", Json::object()},
                   {"href", m_env.baseUrl + "/api/org/"},
                   {"type", "application/vnd.vmware.vcloud.orgList+json"},
                   {"link", Json::array()},
                   {"org", orgs}},
              "application/vnd.vmware.vcloud.orgList+json;version=" + m_version);
    });
    // c.match[1] is the UUID from the path. It is compared with the tail of each organisation's
    // URN, and the reply links down to each VDC whose orgRef id equals that URN. An unknown UUID
    // gets forbidden() with the URN rebuilt from the path. The same handler serves the admin path
    // too, so both return the same document.
    auto getOrg = [this](Call& c) {
        const std::string uuid = c.match[1];
        for (const auto& org : m_env.data["orgs"]) {
            if (urnTail(org["id"]) != uuid) continue;
            Json links = Json::array();
            for (const auto& vdc : m_env.data["vdcs"]) {
                if (vdc["orgRef"]["id"] != org["id"]) continue;
                links.push_back(Json{{"otherAttributes", Json::object()},
                                     {"href", m_env.baseUrl + "/api/vdc/" + urnTail(vdc["id"])},
                                     {"id", nullptr},
                                     {"type", kVdcType},
                                     {"name", vdc["name"]},
                                     {"rel", "down"}});
            }
            reply(c, 200,
                  Json{{"otherAttributes", Json::object()},
                       {"href", m_env.baseUrl + "/api/org/" + uuid},
                       {"type", kOrgType},
                       {"id", org["id"]},
                       {"name", org["name"]},
                       {"description", ""},
                       {"fullName", org.value("fullName", "")},
                       {"isEnabled", true},
                       {"link", links},
                       {"tasks", nullptr}},
                  std::string(kOrgType) + ";version=" + m_version);
            return;
        }
        forbidden(c, "urn:vcloud:org:" + uuid);
    };
    m_routes.add("GET", "/api/org/([^/]+)", getOrg);
    m_routes.add("GET", "/api/admin/org/([^/]+)", getOrg);
    // Finds a VDC by the tail of its URN and links up to the organisation named in its orgRef.
    // Like getOrg, it answers both paths and replies forbidden for an unknown UUID.
    auto getVdc = [this](Call& c) {
        const std::string uuid = c.match[1];
        for (const auto& vdc : m_env.data["vdcs"]) {
            if (urnTail(vdc["id"]) != uuid) continue;
            reply(c, 200,
                  Json{{"otherAttributes", Json::object()},
                       {"href", m_env.baseUrl + "/api/vdc/" + uuid},
                       {"type", kVdcType},
                       {"id", vdc["id"]},
                       {"name", vdc["name"]},
                       {"description", ""},
                       {"isEnabled", true},
                       {"link", Json::array({Json{{"href", m_env.baseUrl + "/api/org/" + urnTail(vdc["orgRef"]["id"])},
                                                  {"type", kOrgType},
                                                  {"name", vdc["orgRef"]["name"]},
                                                  {"rel", "up"}}})}},
                  std::string(kVdcType) + ";version=" + m_version);
            return;
        }
        forbidden(c, "urn:vcloud:vdc:" + uuid);
    };
    m_routes.add("GET", "/api/vdc/([^/]+)", getVdc);
    m_routes.add("GET", "/api/admin/vdc/([^/]+)", getVdc);

    m_routes.add("GET", "/api/query/?", [this](Call& c) { query(c); });

    // taskDoc returns null for a task id it does not know, and that becomes forbidden instead of a
    // 404.
    m_routes.add("GET", "/api/task/([^/]+)", [this](Call& c) {
        Json doc = m_sim.taskDoc(m_env, c.match[1]);
        if (doc.is_null()) return forbidden(c, "urn:vcloud:task:" + c.match[1].str());
        reply(c, 200, doc, "application/vnd.vmware.vcloud.task+json;version=" + m_version);
    });
}

// The query service for VDCs: type adminOrgVdc or orgVdc, a FIQL filter on the record's
// attributes ("org" matches the organisation's href, URN or UUID), page and pageSize.
void CloudDirectorService::query(Call& c) {
    // Only the two VDC query types are served. A format parameter, if given, must be "records".
    const std::string type = c.req.get_param_value("type");
    if (type != "adminOrgVdc" && type != "orgVdc") {
        return badRequest(c, "Unsupported query type \"" + type + "\"");
    }
    if (c.req.has_param("format") && c.req.get_param_value("format") != "records") {
        return badRequest(c, "Unsupported query format");
    }
    // A missing filter is parsed as the empty string.
    auto filter = parseFilter(c.req.has_param("filter") ? c.req.get_param_value("filter") : "");
    if (!filter) return badRequest(c, filter.error().message());
    const bool admin = type == "adminOrgVdc";
    Json records = Json::array();
    for (const auto& vdc : m_env.data["vdcs"]) {
        const std::string orgHref = m_env.baseUrl + "/api/org/" + urnTail(vdc["orgRef"]["id"]);
        // The admin and user variants differ only in _type, href path and type. The org field is
        // the organisation's href, which the special matcher also checks.
        Json record{{"_type", admin ? "QueryResultAdminVdcRecordType" : "QueryResultOrgVdcRecordType"},
                    {"otherAttributes", Json::object()},
                    {"href", m_env.baseUrl + (admin ? "/api/admin/vdc/" : "/api/vdc/") + urnTail(vdc["id"])},
                    {"id", vdc["id"]},
                    {"type", admin ? "application/vnd.vmware.admin.vdc+json" : kVdcType},
                    {"name", vdc["name"]},
                    {"orgName", vdc["orgRef"]["name"]},
                    {"org", orgHref},
                    {"isEnabled", true},
                    {"status", "READY"},
                    {"allocationModel", "Flex"},
                    {"isNsxTBacked", vdc["nsxtBacked"]},
                    {"link", Json::array()}};
        // The callback decides only the "org" property. It compares both the raw value and its
        // percent-decoded form with the organisation's href, URN and UUID. For every other
        // property it returns no answer, leaving the comparison to matches.
        auto special = [&](const Comparison& cmp, const Json&) -> std::optional<bool> {
            if (cmp.property != "org") return std::nullopt;
            for (const std::string& v : {cmp.value, percentDecode(cmp.value, false)}) {
                if (v == orgHref || v == vdc["orgRef"]["id"] || v == urnTail(vdc["orgRef"]["id"])) return true;
            }
            return false;
        };
        if (matches(*filter, record, special)) records.push_back(record);
    }
    // The default page size is min(25, settings.pageSize), and a requested size is cut down to
    // settings.pageSize. For example, with a setting of 128, pageSize=500 serves 128 records per
    // page, and the links and href repeat that served size.
    const int largest = m_sim.settings.pageSize;
    auto page = positiveParam(c.req, "page", 1);
    auto size = positiveParam(c.req, "pageSize", std::min(25, largest));
    if (!page || !size) return badRequest(c, "page and pageSize must be positive integers");
    const int pageSize = std::min(*size, largest);
    const auto total = static_cast<std::int64_t>(records.size());
    const PageSlice part = pageSlice(total, *page, pageSize);
    const auto pageCount = static_cast<int>(part.pageCount);
    Json slice = Json::array();
    for (std::int64_t i = part.first; i < part.end; ++i) slice.push_back(records[static_cast<std::size_t>(i)]);
    const std::string recordsType = "application/vnd.vmware.vcloud.query.records+json";
    Json links = Json::array();
    auto link = [&](int target, const char* rel) {
        const std::string url = pageUrl(m_env.baseUrl, c.req, target, pageSize);
        links.push_back(Json{{"otherAttributes", Json::object()}, {"href", url}, {"type", recordsType}, {"rel", rel}});
        c.res.set_header("Link", "<" + url + ">;rel=\"" + rel + "\";type=\"" + recordsType + "\"");
    };
    // For example, if pageSlice gives 3 pages, page 2 gets previous 1, next 3, first 1 and last 3.
    // A page past the last gets only first and last, and an empty result gets no links. Each link
    // goes both into the body and into a Link header.
    if (*page > 1 && *page <= pageCount) link(*page - 1, "previousPage");
    if (*page < pageCount) link(*page + 1, "nextPage");
    if (pageCount > 0) {
        link(1, "firstPage");
        link(pageCount, "lastPage");
    }
    reply(c, 200,
          Json{{"otherAttributes", Json::object()},
               {"link", links},
               {"href", pageUrl(m_env.baseUrl, c.req, *page, pageSize)},
               {"type", recordsType},
               {"name", type},
               {"page", *page},
               {"pageSize", pageSize},
               {"total", total},
               {"record", slice}},
          recordsType + ";version=" + m_version);
}

// The NSX-V proxy: the documents of NSX-V edges and the IP sets of a VDC, by short id.
void CloudDirectorService::addNsxvRoutes() {
    // document() returns a handler bound to one collection of m_env.data, which is keyed by the
    // edge gateway's short UUID. A UUID that is not present gets forbidden() with a gateway URN.
    // The stored document is returned as it is, without a version in its Content-Type.
    auto document = [this](const char* collection) {
        return [this, collection](Call& c) {
            const std::string uuid = c.match[1];
            const Json& docs = m_env.data[collection];
            if (!docs.contains(uuid)) return forbidden(c, "urn:vcloud:gateway:" + uuid);
            reply(c, 200, docs[uuid]);
        };
    };
    m_routes.add("GET", "/network/edges/([^/]+)/firewall/config", document("nsxvFirewall"));
    m_routes.add("GET", "/network/edges/([^/]+)/nat/config", document("nsxvNat"));
    // IP sets are keyed by the VDC's UUID, not the edge gateway's, so the forbidden reply names a
    // VDC URN.
    m_routes.add("GET", "/network/services/ipset/scope/([^/]+)", [this](Call& c) {
        const std::string uuid = c.match[1];
        const Json& sets = m_env.data["ipSets"];
        if (!sets.contains(uuid)) return forbidden(c, "urn:vcloud:vdc:" + uuid);
        reply(c, 200, sets[uuid]);
    });
}

}  // namespace gw::sim
