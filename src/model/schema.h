/*
 * Declares one table for each model record of nsxt.h and nsxv.h, and for the shared parts of
 * types.h, through the GW_SCHEMA shorthand, which fixes the record namespace to ::gw::model. Each
 * table names a member by a pointer to its struct field, so the wire key never comes from the
 * field's name: EdgeGatewayUplink::UplinkID travels as "uplinkId" and Target::IPAddresses as
 * "ipAddress". Tables refer to one another only through field types: a member whose type is
 * another record is handled through that record's own table. The Received members that the nsxt.h
 * records carry appear in no table. The shorthand is undefined at the end of the file so that it
 * stays local to it.
 */
#pragma once
// The wire form of every Cloud Director record: one member table per record, in
// the order in which the members are written, with the JSON key and whether the
// member is left out when empty (kYes) or always written (kNo). The generic
// reader and writer of json/codec.h walk these tables; a new record needs only
// its struct and its table here.
//
// Members of record type are always written, whatever their Omit value says.

#include "json/schema.h"
#include "model/nsxt.h"
#include "model/nsxv.h"
#include "model/types.h"

namespace gw::json {

// clang-format off
#define GW_SCHEMA(R, ...) GW_JSON_SCHEMA(::gw::model, R, __VA_ARGS__)

// ---- Shared parts ----------------------------------------------------------

GW_SCHEMA(NameID,
          Member{"name", &NameID::Name, kYes},
          Member{"id", &NameID::ID, kYes});

// Both addresses are kYes, so a range whose start or end is empty is written without that key, and
// a default IPRange writes neither.
GW_SCHEMA(IPRange,
          Member{"startAddress", &IPRange::StartAddress, kYes},
          Member{"endAddress", &IPRange::EndAddress, kYes});

// The values list is kNo, so the member is written even when it holds no range. NetworkBackings
// uses kYes for the same key.
GW_SCHEMA(IPRanges,
          Member{"values", &IPRanges::Values, kNo});

// Every scalar member of a subnet is kYes. ipRanges is kNo, and since it is a record member it is
// written either way. The keys do not follow the field names' letter case: AutoAllocateIPRanges is
// "autoAllocateIpRanges" and PrimaryIP is "primaryIp", so a new member's key must be copied from
// the wire, not derived from the field.
GW_SCHEMA(Subnet,
          Member{"autoAllocateIpRanges", &Subnet::AutoAllocateIPRanges, kYes},
          Member{"dnsServer1", &Subnet::DNSServer1, kYes},
          Member{"dnsServer2", &Subnet::DNSServer2, kYes},
          Member{"dnsSuffix", &Subnet::DNSSuffix, kYes},
          Member{"enabled", &Subnet::Enabled, kYes},
          Member{"gateway", &Subnet::Gateway, kYes},
          Member{"ipRanges", &Subnet::IPRanges, kNo},
          Member{"prefixLength", &Subnet::PrefixLength, kYes},
          Member{"primaryIp", &Subnet::PrimaryIP, kYes},
          Member{"totalIpCount", &Subnet::TotalIPCount, kYes},
          Member{"usedIpCount", &Subnet::UsedIPCount, kYes});

// Same shape as IPRanges: a single always-written "values" list, here of Subnet records.
GW_SCHEMA(Subnets,
          Member{"values", &Subnets::Values, kNo});

// ---- Edge gateways -----------------------------------------------------------

GW_SCHEMA(EdgeGateway,
          Member{"status", &EdgeGateway::Status, kNo},
          Member{"id", &EdgeGateway::ID, kNo},
          Member{"name", &EdgeGateway::Name, kNo},
          Member{"description", &EdgeGateway::Description, kNo},
          Member{"edgeGatewayUplinks", &EdgeGateway::EdgeGatewayUplinks, kNo},
          Member{"distributedRoutingEnabled", &EdgeGateway::DistributedRoutingEnabled, kNo},
          Member{"orgVdcNetworkCount", &EdgeGateway::OrgVdcNetworkCount, kNo},
          Member{"gatewayBacking", &EdgeGateway::GatewayBacking, kNo},
          Member{"orgVdc", &EdgeGateway::OrgVdc, kNo},
          Member{"ownerRef", &EdgeGateway::OwnerRef, kNo},
          Member{"orgRef", &EdgeGateway::OrgRef, kNo},
          Member{"serviceNetworkDefinition", &EdgeGateway::ServiceNetworkDefinition, kNo},
          Member{"edgeClusterConfig", &EdgeGateway::EdgeClusterConfig, kNo});

// All seven entries are kNo, so every uplink member is written, including the two opaque values
// QuickAddAllocatedIPCount and VrfLiteBacked. The opaque values are handed back as they were held,
// not rebuilt from typed fields.
GW_SCHEMA(EdgeGatewayUplink,
          Member{"uplinkId", &EdgeGatewayUplink::UplinkID, kNo},
          Member{"uplinkName", &EdgeGatewayUplink::UplinkName, kNo},
          Member{"subnets", &EdgeGatewayUplink::Subnets, kNo},
          Member{"connected", &EdgeGatewayUplink::Connected, kNo},
          Member{"quickAddAllocatedIpCount", &EdgeGatewayUplink::QuickAddAllocatedIPCount, kNo},
          Member{"dedicated", &EdgeGatewayUplink::Dedicated, kNo},
          Member{"vrfLiteBacked", &EdgeGatewayUplink::VrfLiteBacked, kNo});

// The backing of an edge gateway. networkProvider is a NameID record, and NameID's own table drops
// an empty name or id inside it.
GW_SCHEMA(GatewayBacking,
          Member{"backingId", &GatewayBacking::BackingID, kNo},
          Member{"gatewayType", &GatewayBacking::GatewayType, kNo},
          Member{"networkProvider", &GatewayBacking::NetworkProvider, kNo});

// ---- Provider gateways -------------------------------------------------------

GW_SCHEMA(ExternalNetwork,
          Member{"id", &ExternalNetwork::ID, kYes},
          Member{"name", &ExternalNetwork::Name, kYes},
          Member{"description", &ExternalNetwork::Description, kYes},
          Member{"subnets", &ExternalNetwork::Subnets, kNo},
          Member{"status", &ExternalNetwork::Status, kYes},
          Member{"networkBackings", &ExternalNetwork::NetworkBackings, kNo},
          Member{"totalIpCount", &ExternalNetwork::TotalIPCount, kYes},
          Member{"usedIpCount", &ExternalNetwork::UsedIPCount, kYes},
          Member{"dedicatedOrg", &ExternalNetwork::DedicatedOrg, kNo},
          Member{"dedicatedEdgeGateway", &ExternalNetwork::DedicatedEdgeGateway, kNo},
          Member{"usingIpSpace", &ExternalNetwork::UsingIPSpace, kYes});

// Unlike IPRanges and Subnets, this values list is kYes, so an empty backing list may be left out
// of the written document rather than sent as a member.
GW_SCHEMA(NetworkBackings,
          Member{"values", &NetworkBackings::Values, kYes});

// networkProvider and parentTier0Ref are NameID records and are always written. The five scalar
// members are kYes and follow the empty rule.
GW_SCHEMA(NetworkBacking,
          Member{"backingId", &NetworkBacking::BackingID, kYes},
          Member{"backingType", &NetworkBacking::BackingType, kYes},
          Member{"backingTypeValue", &NetworkBacking::BackingTypeValue, kYes},
          Member{"networkProvider", &NetworkBacking::NetworkProvider, kNo},
          Member{"name", &NetworkBacking::Name, kYes},
          Member{"isNsxTVlanSegment", &NetworkBacking::IsNsxTVlanSegment, kYes},
          Member{"parentTier0Ref", &NetworkBacking::ParentTier0Ref, kNo});

// ---- Firewall groups ---------------------------------------------------------

GW_SCHEMA(FirewallGroup,
          Member{"orgRef", &FirewallGroup::OrgRef, kYes},
          Member{"edgeGatewayRef", &FirewallGroup::EdgeGatewayRef, kYes},
          Member{"ownerRef", &FirewallGroup::OwnerRef, kNo},
          Member{"networkProviderScope", &FirewallGroup::NetworkProviderScope, kYes},
          Member{"id", &FirewallGroup::ID, kYes},
          Member{"status", &FirewallGroup::Status, kYes},
          Member{"name", &FirewallGroup::Name, kNo},
          Member{"description", &FirewallGroup::Description, kYes},
          Member{"type", &FirewallGroup::Type, kYes},
          Member{"typeValue", &FirewallGroup::TypeValue, kNo},
          Member{"ipAddresses", &FirewallGroup::IPAddresses, kNo},
          Member{"members", &FirewallGroup::Members, kYes},
          Member{"vmCriteria", &FirewallGroup::VMCriteria, kYes});

// rules is kYes, so a criterion block with an empty rule list can be written without the member.
GW_SCHEMA(VMCriteria,
          Member{"rules", &VMCriteria::Rules, kYes});

// One criterion of a dynamic firewall group. All three members are kYes, so a criterion with an
// empty operator is written with attributeType and attributeValue only.
GW_SCHEMA(FWRules,
          Member{"attributeType", &FWRules::AttributeType, kYes},
          Member{"attributeValue", &FWRules::AttributeValue, kYes},
          Member{"operator", &FWRules::Operator, kYes});

// ---- Edge firewall rules -----------------------------------------------------

GW_SCHEMA(FirewallRules,
          Member{"status", &FirewallRules::Status, kNo},
          Member{"systemRules", &FirewallRules::SystemRules, kNo},
          Member{"userDefinedRules", &FirewallRules::UserDefinedRules, kNo},
          Member{"defaultRules", &FirewallRules::DefaultRules, kNo});

// id is kYes, so a rule whose ID is empty is written with no "id" key at all, while name,
// direction, ipProtocol, logging and enabled are always written. version is a
// std::optional<Version> marked kYes. networkContextProfiles is an opaque value and, unlike the
// opaque members of EdgeGatewayUplink, is kYes.
GW_SCHEMA(Rule,
          Member{"id", &Rule::ID, kYes},
          Member{"name", &Rule::Name, kNo},
          Member{"description", &Rule::Description, kYes},
          Member{"sourceFirewallGroups", &Rule::SourceFirewallGroups, kNo},
          Member{"destinationFirewallGroups", &Rule::DestinationFirewallGroups, kNo},
          Member{"applicationPortProfiles", &Rule::ApplicationPortProfiles, kNo},
          Member{"ipProtocol", &Rule::IPProtocol, kNo},
          Member{"action", &Rule::Action, kYes},
          Member{"actionValue", &Rule::ActionValue, kYes},
          Member{"direction", &Rule::Direction, kNo},
          Member{"logging", &Rule::Logging, kNo},
          Member{"networkContextProfiles", &Rule::NetworkContextProfiles, kYes},
          Member{"enabled", &Rule::Enabled, kNo},
          Member{"version", &Rule::Version, kYes},
          Member{"comments", &Rule::Comments, kYes});

// The only member is a std::optional<std::int64_t> under the key "version". A Rule or NAT rule
// that holds a Version record therefore nests it as {"version": ...} inside its own "version"
// member.
GW_SCHEMA(Version,
          Member{"version", &Version::Version, kYes});

// ---- Application port profiles -----------------------------------------------

GW_SCHEMA(ApplicationPortProfile,
          Member{"orgRef", &ApplicationPortProfile::OrgRef, kNo},
          Member{"contextEntityId", &ApplicationPortProfile::ContextEntityID, kNo},
          Member{"networkProviderScope", &ApplicationPortProfile::NetworkProviderScope, kYes},
          Member{"status", &ApplicationPortProfile::Status, kYes},
          Member{"id", &ApplicationPortProfile::ID, kYes},
          Member{"name", &ApplicationPortProfile::Name, kNo},
          Member{"description", &ApplicationPortProfile::Description, kYes},
          Member{"scope", &ApplicationPortProfile::Scope, kNo},
          Member{"applicationPorts", &ApplicationPortProfile::ApplicationPorts, kNo},
          Member{"usableForNAT", &ApplicationPortProfile::UsableForNAT, kNo});

// All three members are kNo, so name, protocol and the destinationPorts list are written for every
// port set, whether or not they are empty.
GW_SCHEMA(ApplicationPorts,
          Member{"name", &ApplicationPorts::Name, kNo},
          Member{"protocol", &ApplicationPorts::Protocol, kNo},
          Member{"destinationPorts", &ApplicationPorts::DestinationPorts, kNo});

// ---- Org VDC networks --------------------------------------------------------

GW_SCHEMA(NetworkGroup,
          Member{"id", &NetworkGroup::ID, kYes},
          Member{"name", &NetworkGroup::Name, kNo},
          Member{"description", &NetworkGroup::Description, kYes},
          Member{"subnets", &NetworkGroup::Subnets, kNo},
          Member{"backingNetworkId", &NetworkGroup::BackingNetworkID, kYes},
          Member{"backingNetworkType", &NetworkGroup::BackingNetworkType, kYes},
          Member{"parentNetworkId", &NetworkGroup::ParentNetworkID, kYes},
          Member{"networkType", &NetworkGroup::NetworkType, kNo},
          Member{"orgVdc", &NetworkGroup::OrgVdc, kYes},
          Member{"ownerRef", &NetworkGroup::OwnerRef, kNo},
          Member{"orgVdcIsNsxTBacked", &NetworkGroup::OrgVdcIsNsxTBacked, kNo},
          Member{"orgRef", &NetworkGroup::OrgRef, kYes},
          Member{"connection", &NetworkGroup::Connection, kNo},
          Member{"isDefaultNetwork", &NetworkGroup::IsDefaultNetwork, kYes},
          Member{"shared", &NetworkGroup::Shared, kYes},
          Member{"enableDualSubnetNetwork", &NetworkGroup::EnableDualSubnetNetwork, kYes},
          Member{"status", &NetworkGroup::Status, kYes},
          Member{"lastTaskFailureMessage", &NetworkGroup::LastTaskFailureMessage, kYes},
          Member{"guestVlanTaggingAllowed", &NetworkGroup::GuestVlanTaggingAllowed, kYes},
          Member{"retainNicResources", &NetworkGroup::RetainNicResources, kYes},
          Member{"crossVdcNetworkId", &NetworkGroup::CrossVdcNetworkID, kYes},
          Member{"crossVdcNetworkLocationId", &NetworkGroup::CrossVdcNetworkLocationID, kYes},
          Member{"overlayId", &NetworkGroup::OverlayID, kYes},
          Member{"totalIpCount", &NetworkGroup::TotalIPCount, kYes},
          Member{"usedIpCount", &NetworkGroup::UsedIPCount, kYes},
          Member{"routeAdvertised", &NetworkGroup::RouteAdvertised, kYes},
          Member{"securityGroups", &NetworkGroup::SecurityGroups, kYes},
          Member{"segmentProfileTemplateRef", &NetworkGroup::SegmentProfileTemplateRef, kYes});

// routerRef is the NameID of the gateway the network attaches to and is always written.
// connectionTypeValue is kYes and is left out when empty.
GW_SCHEMA(Connection,
          Member{"routerRef", &Connection::RouterRef, kNo},
          Member{"connectionTypeValue", &Connection::ConnectionTypeValue, kYes});

// ---- NAT rules ---------------------------------------------------------------

GW_SCHEMA(NSXTEdgeNatRule,
          Member{"id", &NSXTEdgeNatRule::ID, kYes},
          Member{"name", &NSXTEdgeNatRule::Name, kNo},
          Member{"description", &NSXTEdgeNatRule::Description, kYes},
          Member{"enabled", &NSXTEdgeNatRule::Enabled, kNo},
          Member{"ruleType", &NSXTEdgeNatRule::RuleType, kYes},
          Member{"type", &NSXTEdgeNatRule::Type, kYes},
          Member{"applicationPortProfile", &NSXTEdgeNatRule::ApplicationPortProfile, kYes},
          Member{"externalAddresses", &NSXTEdgeNatRule::ExternalAddresses, kNo},
          Member{"internalAddresses", &NSXTEdgeNatRule::InternalAddresses, kNo},
          Member{"internalPort", &NSXTEdgeNatRule::InternalPort, kYes},
          Member{"dnatExternalPort", &NSXTEdgeNatRule::DnatExternalPort, kYes},
          Member{"logging", &NSXTEdgeNatRule::Logging, kNo},
          Member{"systemRule", &NSXTEdgeNatRule::SystemRule, kNo},
          Member{"snatDestinationAddresses", &NSXTEdgeNatRule::SnatDestinationAddresses, kYes},
          Member{"firewallMatch", &NSXTEdgeNatRule::FirewallMatch, kYes},
          Member{"priority", &NSXTEdgeNatRule::Priority, kYes},
          Member{"version", &NSXTEdgeNatRule::Version, kYes},
          Member{"appliedTo", &NSXTEdgeNatRule::AppliedTo, kYes});

// A page of NAT rules. Both status and the values list are always written, so an empty page still
// carries both keys.
GW_SCHEMA(EdgeNatRules,
          Member{"status", &EdgeNatRules::Status, kNo},
          Member{"values", &EdgeNatRules::Values, kNo});

// ---- NSX-V firewall configuration --------------------------------------------

GW_SCHEMA(Firewall,
          Member{"featureType", &Firewall::FeatureType, kNo},
          Member{"version", &Firewall::Version, kNo},
          Member{"enabled", &Firewall::Enabled, kNo},
          Member{"globalConfig", &Firewall::GlobalConfig, kNo},
          Member{"defaultPolicy", &Firewall::DefaultPolicy, kNo},
          Member{"firewallRules", &Firewall::FirewallRules, kNo});

// Nineteen entries, one for each GlobalConfig field and in the struct's order, all kNo. The tcp*
// keys start in lower case while the fields start with TCP.
GW_SCHEMA(GlobalConfig,
          Member{"tcpPickOngoingConnections", &GlobalConfig::TCPPickOngoingConnections, kNo},
          Member{"enableFtpLooseMode", &GlobalConfig::EnableFtpLooseMode, kNo},
          Member{"tcpAllowOutOfWindowPackets", &GlobalConfig::TCPAllowOutOfWindowPackets, kNo},
          Member{"tcpSendResetForClosedVsePorts", &GlobalConfig::TCPSendResetForClosedVsePorts, kNo},
          Member{"dropInvalidTraffic", &GlobalConfig::DropInvalidTraffic, kNo},
          Member{"logInvalidTraffic", &GlobalConfig::LogInvalidTraffic, kNo},
          Member{"tcpTimeoutOpen", &GlobalConfig::TCPTimeoutOpen, kNo},
          Member{"tcpTimeoutEstablished", &GlobalConfig::TCPTimeoutEstablished, kNo},
          Member{"tcpTimeoutClose", &GlobalConfig::TCPTimeoutClose, kNo},
          Member{"udpTimeout", &GlobalConfig::UDPTimeout, kNo},
          Member{"icmpTimeout", &GlobalConfig::IcmpTimeout, kNo},
          Member{"icmp6Timeout", &GlobalConfig::Icmp6Timeout, kNo},
          Member{"ipGenericTimeout", &GlobalConfig::IPGenericTimeout, kNo},
          Member{"enableSynFloodProtection", &GlobalConfig::EnableSynFloodProtection, kNo},
          Member{"logIcmpErrors", &GlobalConfig::LogIcmpErrors, kNo},
          Member{"dropIcmpReplays", &GlobalConfig::DropIcmpReplays, kNo},
          Member{"enableSnmpAlg", &GlobalConfig::EnableSnmpAlg, kNo},
          Member{"enableFtpAlg", &GlobalConfig::EnableFtpAlg, kNo},
          Member{"enableTftpAlg", &GlobalConfig::EnableTftpAlg, kNo});

// Both members are kNo, so action and loggingEnabled are always written.
GW_SCHEMA(DefaultPolicy,
          Member{"action", &DefaultPolicy::Action, kNo},
          Member{"loggingEnabled", &DefaultPolicy::LoggingEnabled, kNo});

// The lower-case wrapper record. Its single entry uses the same key "firewallRules" that the
// Firewall table gives the member holding it, which is why the rule list sits two levels deep
// under that key.
GW_SCHEMA(firewallRules,
          Member{"firewallRules", &firewallRules::FirewallRules, kNo});

// Only description is kYes. Rule id, tag and type, and the source, destination and application
// records, are always written.
GW_SCHEMA(FirewallRule,
          Member{"ruleId", &FirewallRule::RuleID, kNo},
          Member{"ruleTag", &FirewallRule::RuleTag, kNo},
          Member{"name", &FirewallRule::Name, kNo},
          Member{"ruleType", &FirewallRule::RuleType, kNo},
          Member{"enabled", &FirewallRule::Enabled, kNo},
          Member{"loggingEnabled", &FirewallRule::LoggingEnabled, kNo},
          Member{"description", &FirewallRule::Description, kYes},
          Member{"action", &FirewallRule::Action, kNo},
          Member{"source", &FirewallRule::Source, kNo},
          Member{"destination", &FirewallRule::Destination, kNo},
          Member{"application", &FirewallRule::Application, kNo});

// id and exclude are always written. The three lists are kYes, so a Target with none of them set
// is written as just its id and exclude. The addresses list travels under the singular key
// "ipAddress" while the field is IPAddresses.
GW_SCHEMA(Target,
          Member{"id", &Target::ID, kNo},
          Member{"exclude", &Target::Exclude, kNo},
          Member{"vnicGroupId", &Target::VnicGroupID, kYes},
          Member{"groupingObjectId", &Target::GroupingObjectID, kYes},
          Member{"ipAddress", &Target::IPAddresses, kYes});

// The services of a rule, as a single "service" list that is always written.
GW_SCHEMA(Application,
          Member{"service", &Application::Service, kNo});

// port and sourcePort are lists of strings and, like protocol, are kNo, so each service carries
// all three keys.
GW_SCHEMA(FWService,
          Member{"protocol", &FWService::Protocol, kNo},
          Member{"port", &FWService::Port, kNo},
          Member{"sourcePort", &FWService::SourcePort, kNo});

// ---- NSX-V NAT configuration ---------------------------------------------------

GW_SCHEMA(NSXVNATConfig,
          Member{"featureType", &NSXVNATConfig::FeatureType, kNo},
          Member{"version", &NSXVNATConfig::Version, kNo},
          Member{"enabled", &NSXVNATConfig::Enabled, kNo},
          Member{"rules", &NSXVNATConfig::Rules, kNo},
          Member{"nat64Rules", &NSXVNATConfig::Nat64Rules, kNo});

// Rules are held under "natRulesDtos", which NSXVNATConfig nests inside its own "rules" member.
GW_SCHEMA(NSXVNATRules,
          Member{"natRulesDtos", &NSXVNATRules::NatRulesDtos, kNo});

// Four members are kYes: the DNAT match source address and port, and the SNAT match destination
// address and port. Every other member is always written. action is the model::Action alias of
// std::string, so its entry is handled like any other string member.
GW_SCHEMA(NatRulesDtos,
          Member{"action", &NatRulesDtos::Action, kNo},
          Member{"description", &NatRulesDtos::Description, kNo},
          Member{"dnatMatchSourceAddress", &NatRulesDtos::DnatMatchSourceAddress, kYes},
          Member{"dnatMatchSourcePort", &NatRulesDtos::DnatMatchSourcePort, kYes},
          Member{"enabled", &NatRulesDtos::Enabled, kNo},
          Member{"icmpType", &NatRulesDtos::ICMPType, kNo},
          Member{"loggingEnabled", &NatRulesDtos::LoggingEnabled, kNo},
          Member{"originalAddress", &NatRulesDtos::OriginalAddress, kNo},
          Member{"originalPort", &NatRulesDtos::OriginalPort, kNo},
          Member{"protocol", &NatRulesDtos::Protocol, kNo},
          Member{"ruleId", &NatRulesDtos::RuleID, kNo},
          Member{"ruleTag", &NatRulesDtos::RuleTag, kNo},
          Member{"ruleType", &NatRulesDtos::RuleType, kNo},
          Member{"snatMatchDestinationAddress", &NatRulesDtos::SnatMatchDestinationAddress, kYes},
          Member{"snatMatchDestinationPort", &NatRulesDtos::SnatMatchDestinationPort, kYes},
          Member{"translatedAddress", &NatRulesDtos::TranslatedAddress, kNo},
          Member{"translatedPort", &NatRulesDtos::TranslatedPort, kNo},
          Member{"vnic", &NatRulesDtos::VNIC, kNo});

// ---- NSX-V IP sets -------------------------------------------------------------

GW_SCHEMA(IPSet,
          Member{"objectId", &IPSet::ObjectID, kNo},
          Member{"objectTypeName", &IPSet::ObjectTypeName, kNo},
          Member{"vsmUuid", &IPSet::VsmUUID, kNo},
          Member{"nodeId", &IPSet::NodeID, kNo},
          Member{"revision", &IPSet::Revision, kNo},
          Member{"type", &IPSet::Type, kNo},
          Member{"name", &IPSet::Name, kNo},
          Member{"scope", &IPSet::Scope, kNo},
          Member{"clientHandle", &IPSet::ClientHandle, kNo},
          Member{"extendedAttributes", &IPSet::ExtendedAttributes, kNo},
          Member{"isUniversal", &IPSet::IsUniversal, kNo},
          Member{"universalRevision", &IPSet::UniversalRevision, kNo},
          Member{"isTemporal", &IPSet::IsTemporal, kNo},
          Member{"inheritanceAllowed", &IPSet::InheritanceAllowed, kNo},
          Member{"value", &IPSet::Value, kNo});

// Type and Scope are named here inside gw::json, but GW_SCHEMA places them in ::gw::model, so
// these tables are for model::Type and model::Scope from nsxv.h.
GW_SCHEMA(Type,
          Member{"name", &Type::Name, kNo});

// All three scope members are kNo, so id, objectTypeName and name are written for every IP set's
// scope.
GW_SCHEMA(Scope,
          Member{"id", &Scope::ID, kNo},
          Member{"objectTypeName", &Scope::ObjectTypeName, kNo},
          Member{"name", &Scope::Name, kNo});

#undef GW_SCHEMA
// clang-format on

}  // namespace gw::json
