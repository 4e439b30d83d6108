#pragma once
// One Cloud Director environment: login, the /api resources (organisations, query
// service, tasks), CloudAPI 1.0.0 collections and the NSX-V proxy.

#include "apidef.h"
#include "fiql.h"
#include "server.h"

namespace gw::sim {

// Where CloudAPI 1.0.0 is served.
inline const std::string kCloudApiPath = "/cloudapi/1.0.0";

// A reference to an object, as Cloud Director writes one: its name and id.
inline Json refOf(const Json& object) {
    return Json{{"name", object.value("name", "")}, {"id", object.value("id", "")}};
}

// The published definition that the CloudAPI side follows (sim/apidef).
inline const apidef::Definition& published() { return apidef::Definition::published(); }

// Error answers in the published form (definition Error): {"minorErrorCode", "message", "stackTrace"}.
void vcdError(Call& call, int status, const std::string& minor, const std::string& message);
void badRequest(Call& call, const std::string& message, const std::string& minor = "BAD_REQUEST");
// The answer to an id that does not exist (or that the session may not see): 403.
void forbidden(Call& call, const std::string& id);
// The request's JSON body; answers 415 or 400 and returns nullopt when there is none.
std::optional<Json> jsonBody(Call& call);
// The element of `array` whose "id" is `id`, or nullptr.
Json* findById(Json& array, const std::string& id);
// The value of an integer query parameter; `fallback` when absent, nullopt when malformed or below 1.
std::optional<int> positiveParam(const httplib::Request& req, const std::string& name, int fallback);
// The URL of this request with the given parameters replaced (others kept, re-encoded).
std::string pageUrl(const std::string& base, const httplib::Request& req, int page, int pageSize);

// The part of a collection that one page shows: items [first, end) of `total`, and the
// number of pages. `page` and `pageSize` are at least 1; nothing overflows.
struct PageSlice {
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::int64_t pageCount = 0;
};
PageSlice pageSlice(std::int64_t total, std::int64_t page, std::int64_t pageSize);

// Links of a collection besides its pages: where new items are posted ("add") and the
// object the collection belongs to ("up"); empty: none.
struct CollectionLinks {
    std::string add;
    std::string up;
};

// Writes the Link header of a page as Cloud Director does: the page relations in one
// field, several links separated by commas, a link whose target serves several relations
// naming them all ("lastPage nextPage"); then "add" and "up" in fields of their own.
void setPageLinks(Call& call, const std::vector<std::pair<std::string, std::string>>& relationTargets,
                  const CollectionLinks& links, const std::string& type = "application/json");

class CloudDirectorService : public Service {
public:
    CloudDirectorService(Sim& sim, Environment& env);
    std::string name() const override { return m_env.name; }
    void handle(Call& call) override;

private:
    void login(Call& call);
    // Checks the API version that Accept declares; answers 406 and returns false when unsupported.
    bool checkVersion(Call& call);
    bool checkToken(Call& call);
    // A CloudAPI request: finds its published operation (404 for an unknown path, 405 for an
    // unpublished method) and checks its query against the published bounds and its body
    // against the published schema at the declared version (400 naming the member, 415 for a
    // body not declared as JSON); sets the answers' shaping. False when it has answered.
    bool checkPublished(Call& call);

    void addLegacyRoutes();
    void addCloudApiRoutes();
    void addCloudApiWrites();
    // The writes, one per route (sim/cloud_api_writes.cpp): creates of profiles, groups,
    // networks and NAT rules (202 + task), updates of a NAT rule, the rule document, an edge
    // gateway and a provider gateway, each with the refusals Cloud Director makes at once.
    void createProfile(Call& c);
    void createGroup(Call& c);
    void createNetwork(Call& c);
    void createNatRule(Call& c);
    void updateNatRule(Call& c);
    void updateFirewallRules(Call& c);
    void updateEdgeGateway(Call& c);
    void updateProviderGateway(Call& c);
    std::string collectionUrl(const std::string& path) const { return m_env.baseUrl + "/cloudapi/1.0.0/" + path; }
    void addNsxvRoutes();
    void query(Call& call);

    // The page size a collection request asks for: its pageSize, else the operation's published
    // default; cut to the largest page of the settings.
    int requestedPageSize(Call& call) const;
    // One page of `items` in the CloudAPI envelope, with Link headers to the other pages.
    void answerPage(Call& call, const Json& items, const CollectionLinks& links = {});
    // One page of `items` paged by an opaque cursor (EdgeNatRules: `values` only): `cursor`
    // names where the page begins, `page` is ignored, and only a nextPage link leads on.
    void answerCursorPage(Call& call, const Json& items, const CollectionLinks& links = {});
    // GET of a collection: `filter` applied, `special` resolving "_context" and the like.
    void answerCollection(Call& call, const Json& items, const SpecialProperty& special = nullptr,
                          const CollectionLinks& links = {});
    // 202 with the Location of a new task that runs `apply` when its time is up; the task
    // holds the edge gateway `edge` (a URN; empty: none) until it ends.
    void answerTask(Call& call, const std::string& operation, const Json& owner,
                    std::function<std::optional<std::string>()> apply, const std::string& edge = {});

    // 200 with the change made at once, or 202 and a task, as the settings say.
    void answerUpdate(Call& call, const std::string& operation, const Json& owner,
                      std::function<std::optional<std::string>()> apply, const std::string& edge = {});
    // A write to `edge` while one of its tasks runs: answers 400 BUSY_ENTITY and returns true.
    bool refuseWhileBusy(Call& call, const Json& edge);
    std::optional<std::string> checkRule(const Json& rule, const std::string& edgeId);
    std::optional<std::string> checkNatRule(Json& rule);

    // What still refers to an object that is to be deleted ("firewall rule X of edge Y"),
    // or nullopt when nothing does.
    std::optional<std::string> profileUser(const std::string& profileId);
    std::optional<std::string> networkUser(const std::string& networkId);
    std::optional<std::string> groupUser(const std::string& groupId);
    void addCloudApiDeletes();

    const Json* vdcById(const std::string& id) const;
    const Json* orgById(const std::string& id) const;
    Json* edgeById(const std::string& id);
    bool isNsxtEdge(const Json& edge) const;

    Sim& m_sim;
    Environment& m_env;
    Routes m_routes;
    std::string m_version;                           // version of the request being handled
    const apidef::Operation* m_operation = nullptr;  // its published operation (CloudAPI), if any
};

}  // namespace gw::sim
