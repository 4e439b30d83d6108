#pragma once
// Records of the NSX-V edge documents read through Cloud Director's NSX-V proxy:
// the edge firewall configuration, the edge NAT configuration and the IP sets of
// an org VDC. The program only reads these, so they keep nothing of what they were
// read from beyond their fields. Field types: see types.h; wire keys and omission
// rules: schema.h.

#include <cstdint>
#include <string>

#include "model/types.h"

namespace gw::model {

// ---- Firewall configuration ----------------------------------------------

// The edge firewall's global settings (read, not used).
struct GlobalConfig {
    bool TCPPickOngoingConnections = false;
    bool EnableFtpLooseMode = false;
    bool TCPAllowOutOfWindowPackets = false;
    bool TCPSendResetForClosedVsePorts = false;
    bool DropInvalidTraffic = false;
    bool LogInvalidTraffic = false;
    std::int64_t TCPTimeoutOpen = 0;
    std::int64_t TCPTimeoutEstablished = 0;
    std::int64_t TCPTimeoutClose = 0;
    std::int64_t UDPTimeout = 0;
    std::int64_t IcmpTimeout = 0;
    std::int64_t Icmp6Timeout = 0;
    std::int64_t IPGenericTimeout = 0;
    bool EnableSynFloodProtection = false;
    bool LogIcmpErrors = false;
    bool DropIcmpReplays = false;
    bool EnableSnmpAlg = false;
    bool EnableFtpAlg = false;
    bool EnableTftpAlg = false;

    friend bool operator==(const GlobalConfig&, const GlobalConfig&) = default;
};

// (read, not used)
struct DefaultPolicy {
    std::string Action;
    bool LoggingEnabled = false;

    friend bool operator==(const DefaultPolicy&, const DefaultPolicy&) = default;
};

// The source or destination of a rule. `IPAddresses` travels under the key "ipAddress".
struct Target {
    std::int64_t ID = 0;
    bool Exclude = false;
    json::List<std::string> VnicGroupID;
    json::List<std::string> GroupingObjectID;
    json::List<std::string> IPAddresses;

    friend bool operator==(const Target&, const Target&) = default;
};

// One protocol with its ports.
struct FWService {
    std::string Protocol;
    json::List<std::string> Port;
    json::List<std::string> SourcePort;

    friend bool operator==(const FWService&, const FWService&) = default;
};

// The services of a rule.
struct Application {
    json::List<FWService> Service;

    friend bool operator==(const Application&, const Application&) = default;
};

// One NSX-V edge firewall rule.
struct FirewallRule {
    std::int64_t RuleID = 0;
    std::int64_t RuleTag = 0;
    std::string Name;
    std::string RuleType;
    bool Enabled = false;
    bool LoggingEnabled = false;
    std::string Description;
    std::string Action;
    Target Source;
    Target Destination;
    model::Application Application;

    friend bool operator==(const FirewallRule&, const FirewallRule&) = default;
};

// The wrapper around the rule list: in the document the list is the member
// "firewallRules" inside the member "firewallRules".
struct firewallRules {
    json::List<FirewallRule> FirewallRules;

    friend bool operator==(const firewallRules&, const firewallRules&) = default;
};

// The answer of the edge firewall configuration path.
struct Firewall {
    std::string FeatureType;
    std::int64_t Version = 0;
    bool Enabled = false;
    model::GlobalConfig GlobalConfig;
    model::DefaultPolicy DefaultPolicy;
    model::firewallRules FirewallRules;

    friend bool operator==(const Firewall&, const Firewall&) = default;
};

// ---- NAT configuration ---------------------------------------------------

// The NAT action of an NSX-V rule ("snat", "dnat").
using Action = std::string;

// One NSX-V NAT rule.
struct NatRulesDtos {
    model::Action Action;
    std::string Description;
    std::string DnatMatchSourceAddress;
    std::string DnatMatchSourcePort;
    bool Enabled = false;
    std::string ICMPType;
    bool LoggingEnabled = false;
    std::string OriginalAddress;
    std::string OriginalPort;
    std::string Protocol;
    std::int64_t RuleID = 0;
    std::int64_t RuleTag = 0;
    std::string RuleType;
    std::string SnatMatchDestinationAddress;
    std::string SnatMatchDestinationPort;
    std::string TranslatedAddress;
    std::string TranslatedPort;
    std::string VNIC;

    friend bool operator==(const NatRulesDtos&, const NatRulesDtos&) = default;
};

struct NSXVNATRules {
    json::List<model::NatRulesDtos> NatRulesDtos;

    friend bool operator==(const NSXVNATRules&, const NSXVNATRules&) = default;
};

// The answer of the edge NAT configuration path.
struct NSXVNATConfig {
    std::string FeatureType;
    std::int64_t Version = 0;
    bool Enabled = false;
    NSXVNATRules Rules;
    json::Opaque Nat64Rules;

    friend bool operator==(const NSXVNATConfig&, const NSXVNATConfig&) = default;
};

// ---- IP sets -------------------------------------------------------------

struct Type {
    std::string Name;

    friend bool operator==(const model::Type&, const model::Type&) = default;
};

struct Scope {
    std::string ID;
    std::string ObjectTypeName;
    std::string Name;

    friend bool operator==(const model::Scope&, const model::Scope&) = default;
};

// One NSX-V IP set of an org VDC; the IP-set answer is a JSON array of these.
struct IPSet {
    std::string ObjectID;
    std::string ObjectTypeName;
    std::string VsmUUID;
    std::string NodeID;
    std::int64_t Revision = 0;
    model::Type Type;
    std::string Name;
    model::Scope Scope;
    std::string ClientHandle;
    json::List<json::Opaque> ExtendedAttributes;
    bool IsUniversal = false;
    std::int64_t UniversalRevision = 0;
    bool IsTemporal = false;
    bool InheritanceAllowed = false;
    std::string Value;  // addresses, ranges or networks separated by commas

    friend bool operator==(const IPSet&, const IPSet&) = default;
};

}  // namespace gw::model
