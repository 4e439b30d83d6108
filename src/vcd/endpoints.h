#pragma once
// Every CloudAPI endpoint the program uses, in one table: its path template below
// /cloudapi, the operations sent to it and, for a listing, the page size asked for (never
// above the maximum Cloud Director publishes for that listing). Every Client operation
// builds its URL from this table; the journal's paths of the writes are made here and read
// back here, so that nothing above vcd spells a URL or parses one.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gw::vcd {

enum class Resource {
    SessionsProvider,
    EdgeGateways,
    EdgeGateway,
    FirewallRules,
    NatRules,
    NatRule,
    ExternalNetworks,
    ExternalNetwork,
    FirewallGroups,
    FirewallGroupSummaries,
    FirewallGroup,
    ApplicationPortProfiles,
    ApplicationPortProfile,
    OrgVdcNetworks,
    OrgVdcNetwork,
};

struct EndpointEntry {
    Resource resource;
    // Below /cloudapi, with a {name} for each id: "/1.0.0/edgeGateways/{gatewayId}/nat/rules".
    std::string_view path;
    // The operations the program sends, separated by blanks: "GET PUT".
    std::string_view methods;
    // For a listing, the page size asked for (within the published maximum); 0 for others.
    int pageSize;
};

// The whole table, in the order of Resource.
std::span<const EndpointEntry> endpoints();
const EndpointEntry& entryOf(Resource resource);

// True when the table lists `method` for the endpoint.
bool allows(Resource resource, std::string_view method);

// The endpoint's path below /cloudapi without its leading "/" ("1.0.0/edgeGateways/<id>"),
// each id filling the next {name} as one percent-encoded path segment. Ids missing for a
// {name} leave it empty; ids left over are ignored.
std::string apiPath(Resource resource, const std::vector<std::string>& ids = {});

// The path that a journal records for a write to the endpoint: "/cloudapi/" + apiPath.
std::string journalPath(Resource resource, const std::vector<std::string>& ids = {});

// A path that a journal recorded, read back: which endpoint, and its ids in order.
struct EndpointPath {
    Resource resource;
    std::vector<std::string> ids;  // percent-decoded
};

// The endpoint of a journaled path (with or without its "/cloudapi" prefix, a trailing "/"
// ignored); nullopt for a path that the table does not hold.
std::optional<EndpointPath> recognise(std::string_view path);

}  // namespace gw::vcd
