#pragma once
// Records exchanged with Cloud Director's CloudAPI (1.0.0 endpoints): edge
// gateways, provider gateways, firewall groups, the edge firewall rule document,
// application port profiles, org VDC networks and NAT rules. Field types and the
// meaning of absent/empty values are described in types.h; the wire keys, their
// order and which members are left out when empty are in schema.h. Each record keeps
// what it was read from in `Received` (see types.h).

#include <cstdint>
#include <optional>
#include <string>

#include "model/types.h"

namespace gw::model {

// ---- Edge gateways -------------------------------------------------------

struct GatewayBacking {
    std::string BackingID;
    std::string GatewayType;
    NameID NetworkProvider;
    json::Received Received;

    friend bool operator==(const GatewayBacking&, const GatewayBacking&) = default;
};

struct EdgeGatewayUplink {
    std::string UplinkID;
    std::string UplinkName;
    model::Subnets Subnets;
    bool Connected = false;
    json::Opaque QuickAddAllocatedIPCount;
    bool Dedicated = false;
    json::Opaque VrfLiteBacked;
    json::Received Received;

    friend bool operator==(const EdgeGatewayUplink&, const EdgeGatewayUplink&) = default;
};

// An edge gateway as the CloudAPI edge gateway list returns it (NSX-V and NSX-T backed).
struct EdgeGateway {
    std::string Status;
    std::string ID;  // urn:vcloud:gateway:uuid
    std::string Name;
    json::Opaque Description;
    json::List<EdgeGatewayUplink> EdgeGatewayUplinks;
    bool DistributedRoutingEnabled = false;
    std::int64_t OrgVdcNetworkCount = 0;
    model::GatewayBacking GatewayBacking;
    NameID OrgVdc;
    NameID OwnerRef;
    NameID OrgRef;
    json::Opaque ServiceNetworkDefinition;
    json::Opaque EdgeClusterConfig;
    json::Received Received;

    friend bool operator==(const EdgeGateway&, const EdgeGateway&) = default;
};

// ---- Provider gateways ---------------------------------------------------

struct NetworkBacking {
    std::string BackingID;
    std::string BackingType;
    std::string BackingTypeValue;
    NameID NetworkProvider;
    std::string Name;
    bool IsNsxTVlanSegment = false;
    NameID ParentTier0Ref;
    json::Received Received;

    friend bool operator==(const NetworkBacking&, const NetworkBacking&) = default;
};

struct NetworkBackings {
    json::List<NetworkBacking> Values;
    json::Received Received;

    friend bool operator==(const NetworkBackings&, const NetworkBackings&) = default;
};

// A provider gateway (external network) as the CloudAPI external network list returns it.
struct ExternalNetwork {
    std::string ID;
    std::string Name;
    std::string Description;
    model::Subnets Subnets;
    std::string Status;
    model::NetworkBackings NetworkBackings;
    std::int64_t TotalIPCount = 0;
    std::int64_t UsedIPCount = 0;
    NameID DedicatedOrg;
    NameID DedicatedEdgeGateway;
    bool UsingIPSpace = false;
    json::Received Received;

    friend bool operator==(const ExternalNetwork&, const ExternalNetwork&) = default;
};

// ---- Firewall groups -----------------------------------------------------

// One criterion of a dynamic group.
struct FWRules {
    std::string AttributeType;
    std::string AttributeValue;
    std::string Operator;
    json::Received Received;

    friend bool operator==(const FWRules&, const FWRules&) = default;
};

struct VMCriteria {
    json::List<FWRules> Rules;
    json::Received Received;

    friend bool operator==(const VMCriteria&, const VMCriteria&) = default;
};

struct FirewallGroup {
    std::optional<NameID> OrgRef;
    std::optional<NameID> EdgeGatewayRef;
    std::optional<NameID> OwnerRef;
    std::string NetworkProviderScope;
    std::string ID;
    std::string Status;
    std::string Name;
    std::string Description;
    std::string Type;
    std::string TypeValue;
    json::List<std::string> IPAddresses;
    json::List<NameID> Members;
    json::List<model::VMCriteria> VMCriteria;
    json::Received Received;

    friend bool operator==(const FirewallGroup&, const FirewallGroup&) = default;
};

// ---- Edge firewall rules -------------------------------------------------

// The version number that Cloud Director keeps for a rule or NAT rule.
struct Version {
    std::optional<std::int64_t> Version;
    json::Received Received;

    friend bool operator==(const model::Version&, const model::Version&) = default;
};

// One NSX-T edge firewall rule. An absent group or profile list means "any".
struct Rule {
    std::string ID;
    std::string Name;
    std::string Description;
    json::List<NameID> SourceFirewallGroups;
    json::List<NameID> DestinationFirewallGroups;
    json::List<NameID> ApplicationPortProfiles;
    std::string IPProtocol;
    std::string Action;
    std::string ActionValue;
    std::string Direction;
    bool Logging = false;
    json::Opaque NetworkContextProfiles;
    bool Enabled = false;
    std::optional<model::Version> Version;
    std::string Comments;
    json::Received Received;

    friend bool operator==(const Rule&, const Rule&) = default;
};

// The complete firewall rule document of one edge gateway.
struct FirewallRules {
    std::string Status;
    json::List<Rule> SystemRules;
    json::List<Rule> UserDefinedRules;
    json::List<Rule> DefaultRules;
    json::Received Received;

    friend bool operator==(const FirewallRules&, const FirewallRules&) = default;
};

// ---- Application port profiles -------------------------------------------

// One protocol and port set of a profile.
struct ApplicationPorts {
    std::string Name;
    std::string Protocol;
    json::List<std::string> DestinationPorts;
    json::Received Received;

    friend bool operator==(const ApplicationPorts&, const ApplicationPorts&) = default;
};

struct ApplicationPortProfile {
    NameID OrgRef;
    std::string ContextEntityID;
    std::string NetworkProviderScope;
    std::string Status;
    std::string ID;
    std::string Name;
    std::string Description;
    std::string Scope;
    json::List<model::ApplicationPorts> ApplicationPorts;
    bool UsableForNAT = false;
    json::Received Received;

    friend bool operator==(const ApplicationPortProfile&, const ApplicationPortProfile&) = default;
};

// ---- Org VDC networks ----------------------------------------------------

// How a network attaches to an edge gateway.
struct Connection {
    NameID RouterRef;
    std::string ConnectionTypeValue;
    json::Received Received;

    friend bool operator==(const Connection&, const Connection&) = default;
};

// An org VDC network.
struct NetworkGroup {
    std::string ID;
    std::string Name;
    std::string Description;
    model::Subnets Subnets;
    std::string BackingNetworkID;
    std::string BackingNetworkType;
    json::Opaque ParentNetworkID;
    std::string NetworkType;
    std::optional<NameID> OrgVdc;
    NameID OwnerRef;
    bool OrgVdcIsNsxTBacked = false;
    std::optional<NameID> OrgRef;
    model::Connection Connection;
    json::Opaque IsDefaultNetwork;
    bool Shared = false;
    bool EnableDualSubnetNetwork = false;
    std::string Status;
    json::Opaque LastTaskFailureMessage;
    bool GuestVlanTaggingAllowed = false;
    bool RetainNicResources = false;
    json::Opaque CrossVdcNetworkID;
    json::Opaque CrossVdcNetworkLocationID;
    json::Opaque OverlayID;
    std::int64_t TotalIPCount = 0;
    std::int64_t UsedIPCount = 0;
    bool RouteAdvertised = false;
    json::Opaque SecurityGroups;
    json::Opaque SegmentProfileTemplateRef;
    json::Received Received;

    friend bool operator==(const NetworkGroup&, const NetworkGroup&) = default;
};

// ---- NAT rules -----------------------------------------------------------

// One NSX-T edge NAT rule.
struct NSXTEdgeNatRule {
    std::string ID;
    std::string Name;
    std::string Description;
    bool Enabled = false;
    std::string RuleType;
    std::string Type;
    std::optional<NameID> ApplicationPortProfile;
    std::string ExternalAddresses;
    std::string InternalAddresses;
    std::string InternalPort;
    std::string DnatExternalPort;
    bool Logging = false;
    bool SystemRule = false;
    std::string SnatDestinationAddresses;
    std::string FirewallMatch;
    std::int64_t Priority = 0;
    std::optional<model::Version> Version;
    std::optional<NameID> AppliedTo;
    json::Received Received;

    friend bool operator==(const NSXTEdgeNatRule&, const NSXTEdgeNatRule&) = default;
};

// One page of an edge gateway's NAT rules.
struct EdgeNatRules {
    std::string Status;
    json::List<NSXTEdgeNatRule> Values;
    json::Received Received;

    friend bool operator==(const EdgeNatRules&, const EdgeNatRules&) = default;
};

}  // namespace gw::model
