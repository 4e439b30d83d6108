// Network references of NSX-V rules, the networks to create on the destination, and the
// lookup of a destination network's id by its name.

#include "common/format.h"
#include "json/codec.h"
#include "logger/logger.h"
#include "model/schema.h"
#include "vtot/internal.h"
#include "vtot/vtot.h"

namespace gw::vtot {

namespace {

// There is no trailing colon, so any id that merely begins with this text is treated as a network.
constexpr std::string_view kNetworkPrefix = "urn:vcloud:network";
const std::string kRouted = "NAT_ROUTED";

// Only the first subnet is read. NetworkIDIndex keeps only networks that have a subnet, so front
// is reached only through checkNetworks.
Network toNetwork(const model::NetworkGroup& group) {
    const model::Subnet& subnet = group.Subnets.Values.front();
    Network network;
    network.DNS1 = subnet.DNSServer1;
    network.DNS2 = subnet.DNSServer2;
    network.DNSSuffix = subnet.DNSSuffix;
    network.Gateway = subnet.Gateway;
    network.IPRanges = subnet.IPRanges.Values;
    network.Name = group.Name;
    network.PrefixLength = subnet.PrefixLength;
    network.Type = group.NetworkType;
    return network;
}

Error networkNotFound(const std::string& name) {
    return Error(Sprintf("no network was found with name %s", name), Errc::NetworkNotFound);
}

}  // namespace

void NetworkMap::insertOrAssign(Network network) {
    // A new name is given the next position. A repeated name keeps its first position, but its
    // data is replaced by the later network.
    const auto [it, added] = m_positions.try_emplace(network.Name, m_entries.size());
    if (added) {
        m_entries.push_back(std::move(network));
    } else {
        m_entries[it->second] = std::move(network);
    }
}

const Network* NetworkMap::find(std::string_view name) const {
    // The view is copied into a string to form the key for the lookup.
    const auto it = m_positions.find(std::string(name));
    return it == m_positions.end() ? nullptr : &m_entries[it->second];
}

std::vector<Network> checkforNetworks(const model::Target& targetToCheck, const NetworkIDIndex& networks) {
    std::vector<Network> out;
    for (const std::string& object : targetToCheck.GroupingObjectID) {
        // Grouping objects without the network prefix, such as IP sets or machines, are ignored
        // here without a warning.
        if (!object.starts_with(kNetworkPrefix)) continue;
        std::optional<Network> network = checkNetworks(networks, object);
        if (!network) {
            logger::PrintWarning("could not find network", object, "skipping it...");
            continue;
        }
        // Only NAT_ROUTED networks pass. Others are logged with their name and type.
        if (network->Type != kRouted) {
            logger::PrintWarning("network", network->Name, "is of unsupported type", network->Type, "skipping it...");
            continue;
        }
        out.push_back(std::move(*network));
    }
    return out;
}

std::optional<Network> checkNetworks(const NetworkIDIndex& networks, const std::string& networkURN) {
    const model::NetworkGroup* group = networks.find(networkURN);
    // A network that exists but has no subnet is not in the index, so it is reported the same way
    // as an unknown id.
    if (group == nullptr) return std::nullopt;
    return toNetwork(*group);
}

// Source networks of each rule are inserted before its destination networks. For a repeated name,
// the last copy's data wins while the first position stays.
NetworkMap GetUniqueNetworks(const std::vector<FWRule>& rules) {
    NetworkMap out;
    for (const FWRule& rule : rules) {
        for (const Network& network : rule.Source.Networks) out.insertOrAssign(network);
        for (const Network& network : rule.Destination.Networks) out.insertOrAssign(network);
    }
    return out;
}

std::vector<model::NetworkGroup> ConvertToOrgVDCNetwork(const NetworkMap& networks, const model::EdgeGateway& edgeGW) {
    std::vector<model::NetworkGroup> out;
    out.reserve(networks.size());
    for (const Network& network : networks) {
        // The default network is not created. ExtractStaticGroupsFromRules points its group at the
        // destination's existing "default-network" instead.
        if (network.Gateway == kDefaultGateway) continue;

        model::Subnet subnet;
        subnet.Gateway = network.Gateway;
        subnet.PrefixLength = network.PrefixLength;
        subnet.DNSSuffix = network.DNSSuffix;
        subnet.DNSServer1 = network.DNS1;
        subnet.DNSServer2 = network.DNS2;
        subnet.IPRanges.Values = network.IPRanges;
        // The ranges come from the source network as read; the new network gets them as built.
        json::forgetReceived(subnet.IPRanges.Values);

        model::NetworkGroup& group = out.emplace_back();
        // The new network is owned by the gateway's owner, while a routed one is connected to the
        // gateway itself.
        group.OwnerRef = refTo(edgeGW.OwnerRef.ID);
        group.Name = network.Name;
        group.NetworkType = network.Type;
        group.Description = kMigratedDescription;
        group.Subnets.Values.push_back(std::move(subnet));
        if (network.Type == kRouted) {
            group.Connection.RouterRef = refTo(edgeGW.ID);
            group.Connection.ConnectionTypeValue = "INTERNAL";
        }
    }
    return out;
}

Result<std::string> getNetworkURN(const std::string& name, const NetworkNameIndex& networks) {
    // The result is the id of the first network with that name, copied before the index goes away.
    const auto id = networks.findValue(name);
    if (!id) return networkNotFound(name);
    return std::string(*id);
}

}  // namespace gw::vtot
