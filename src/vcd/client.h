#pragma once
// The Cloud Director client of one environment: its login and every read and
// write that the migration needs. One Client per environment; created
// unauthenticated, logged in once with the service account.
//
// Every operation returns its result or the first error it met, unchanged.
// Records are taken by value: the operation works on its own copy.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/secret.h"
#include "model/maps.h"
#include "model/nsxt.h"
#include "model/nsxv.h"

namespace gw::vcdapi {
class Session;
}

namespace gw::vcd {

class Client;

namespace detail {
// The client's logged-in session (vcd/operations.h): the one way to it.
Result<vcdapi::Session*> session(Client& client);
}  // namespace detail

struct ClientOptions {
    std::string caFile;  // empty: the system's trusted roots
    std::chrono::seconds requestTimeout{300};
    std::chrono::seconds taskTimeout{3600};
    // The bytes that all pages of one collection may hold together.
    std::size_t maxCollectionBytes = std::size_t{256} << 20;
    // A write refused because the edge gateway (or another entity) is busy with another
    // task is sent again: at most busyRetryAttempts attempts in all, after pauses of
    // busyRetryFirstWait, then twice as long each time up to busyRetryMaxWait. Each
    // pause is announced by a WARNING line.
    int busyRetryAttempts = 8;
    std::chrono::milliseconds busyRetryFirstWait{1000};
    std::chrono::milliseconds busyRetryMaxWait{std::chrono::seconds(60)};
    // Requests under way at once on the session, from every thread that shares it.
    int maxConcurrentRequests = 8;
    // Tasks are polled when tasks of their kind are expected to end, once some have been
    // seen; false: always on the fixed schedule (first poll after 50 ms, then each
    // interval half as long again, up to 3 s).
    bool adaptivePolling = true;
};

class Client {
public:
    // `loginAPIVersion`: the version that the login, and every request until
    // SetAPIVersion, declares.
    Client(std::string endpoint, std::string loginAPIVersion, ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::string Endpoint;  // the environment's base URL (scheme, host, port)
    std::string LoginAPIVersion;
    bool Authenticated = false;
    ClientOptions Options;

    // Logs in as username@system; prg names the environment in the log line.
    gw::Status Authenticate(const std::string& username, const Secret& password, const std::string& prg);
    // The API version every later request declares. Needs a session.
    void SetAPIVersion(const std::string& version);
    std::string APIVersion() const;

    // Listings of the selection page.
    Result<model::Orgs> GetOrgsForPRG(const std::string& prg);
    // The VDCs of the organisation of exactly that name, and only of that organisation.
    Result<model::OrgVDCs> GetVDCsForOrg(const std::string& orgName);
    // The edge gateways of every VDC named exactly vdcName, whichever organisation holds
    // it; an edge name that repeats keeps the edge received later.
    Result<model::Edges> GetEdgeGatewaysForVDC(const std::string& vdcName);
    // The edge gateways of this one VDC: the same request by the VDC's name, then every edge
    // whose orgVdc id is not vdc.ID is left out (a DEBUG line names it), so that a VDC of the
    // same name in another organisation contributes nothing. An error when vdc.ID is empty.
    Result<model::Edges> GetEdgeGatewaysForVDC(const model::VDCRecord& vdc);

    // NSX-T side (CloudAPI 1.0.0).
    Result<std::vector<model::ApplicationPortProfile>> GetApplicationPortProfiles(const std::string& vdcURN);
    // The creates wait for their task and give the new object's id as the task names it
    // ("" when it names none); a NAT rule's task names its edge gateway, so a NAT rule is
    // found by reading the edge gateway's rules back.
    Result<std::string> CreateAppPortProfile(model::ApplicationPortProfile profile);
    gw::Status PutEdgeGateway(model::EdgeGateway edgeGW);
    Result<std::vector<model::ExternalNetwork>> GetExternalNetworks();
    gw::Status PutExternalNetwork(model::ExternalNetwork network);
    // With a type value: the groups of that type owned by the edge gateway edgeGWID (any other
    // group in the answer is left out). Without: every group the session can see.
    Result<std::vector<model::FirewallGroup>> GetFirewallGroups(const std::string& edgeGWID,
                                                                const std::vector<std::string>& typeValues = {});
    // One group in full, with its addresses and members (a listing gives summaries without them).
    Result<model::FirewallGroup> GetFirewallGroup(const std::string& groupID);
    Result<model::FirewallRules> GetFirewallRules(const std::string& edgeGWID);
    gw::Status PutFirewallRules(model::FirewallRules fwRules, const std::string& edgeGWID);
    Result<std::string> CreateNewFirewallGroup(model::FirewallGroup fwGroup);
    Result<std::string> CreateOrgVDCNetwork(model::NetworkGroup network);
    // The networks owned by the VDC vdcURN (any other network in the answer is left out).
    Result<std::vector<model::NetworkGroup>> GetOrgVDCNetworks(const std::string& vdcURN);
    gw::Status CreateNSXTNATRule(model::NSXTEdgeNatRule rule, const std::string& edgeID);
    Result<std::vector<model::NSXTEdgeNatRule>> GetNSXTNATRules(const std::string& edgeID);

    // Single objects by id (URN; a NAT rule by its id on its edge gateway), as the server
    // sends them. Cloud Director answers an unknown id with 403; the error carries the status.
    Result<model::ApplicationPortProfile> GetAppPortProfile(const std::string& profileID);
    Result<model::NetworkGroup> GetOrgVDCNetwork(const std::string& networkID);
    Result<model::NSXTEdgeNatRule> GetNSXTNATRule(const std::string& ruleID, const std::string& edgeID);
    Result<model::EdgeGateway> GetEdgeGateway(const std::string& edgeGWID);
    Result<model::ExternalNetwork> GetExternalNetwork(const std::string& networkID);

    // Deletes by id (URN; a NAT rule by its id on its edge gateway), each waiting for the
    // task Cloud Director starts. Cloud Director refuses an object that others still use
    // (400) and answers an unknown id with 403; the error carries the status.
    gw::Status DeleteAppPortProfile(const std::string& profileID);
    gw::Status DeleteOrgVDCNetwork(const std::string& networkID);
    gw::Status DeleteFirewallGroup(const std::string& groupID);
    gw::Status DeleteNSXTNATRule(const std::string& ruleID, const std::string& edgeID);

    // NSX-V side (the NSX-V proxy), with short ids (no URN prefix).
    Result<std::vector<model::IPSet>> GetNSXVIPSets(const std::string& orgVDCShortID);
    Result<std::vector<model::FirewallRule>> GetNSXVFirewallRules(const std::string& edgeGWShortID);
    Result<std::vector<model::NatRulesDtos>> GetNSXVNATRules(const std::string& edgeID);

private:
    friend Result<vcdapi::Session*> detail::session(Client& client);

    // Absent until a login succeeded; afterwards the logged-in session.
    std::unique_ptr<vcdapi::Session> m_api;
};

}  // namespace gw::vcd
