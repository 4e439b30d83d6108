#pragma once
// The normalised form of an NSX-V firewall rule that every conversion step works on.
//
// These records live in memory for one migration run; they are never sent to Cloud
// Director. An `FWTarget` whose five lists are all empty stands for "any".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/types.h"

namespace gw::vtot {

// One service of a rule: protocol "tcp", "udp", "icmp" or "any", and one port each way
// (a single port, a range or "any"; both empty for ICMP).
struct Service {
    std::string Protocol;
    std::string SourcePort;
    std::string DestinationPort;

    friend bool operator==(const Service&, const Service&) = default;
};

// One org VDC network, reduced to its name, type and first subnet.
struct Network {
    std::string DNS1;
    std::string DNS2;
    std::string DNSSuffix;
    std::string Gateway;
    // The first subnet's static pool, carried as read (absent stays absent).
    json::List<model::IPRange> IPRanges;
    std::string Name;
    std::int64_t PrefixLength = 0;
    std::string Type;

    friend bool operator==(const Network&, const Network&) = default;
};

// The source or destination of a rule, each list in the order its members were found.
struct FWTarget {
    std::vector<std::string> VnicGroupID;       // left empty by the conversion
    std::vector<std::string> GroupingObjectID;  // left empty by the conversion
    std::vector<std::string> IPAddresses;       // literal entries, without "any"
    std::vector<std::string> IPSets;            // IP set names
    std::vector<Network> Networks;              // routed networks

    // True when the target names nothing, i.e. it stands for any source or destination.
    bool isAny() const {
        return VnicGroupID.empty() && GroupingObjectID.empty() && IPAddresses.empty() && IPSets.empty() &&
               Networks.empty();
    }

    friend bool operator==(const FWTarget&, const FWTarget&) = default;
};

// One NSX-V firewall rule after normalisation.
struct FWRule {
    std::string Name;
    bool Enabled = false;
    bool LoggingEnabled = false;
    std::string Description;
    std::string Action;  // the NSX-V action unchanged ("accept", "deny", ...)
    std::vector<Service> Services;
    FWTarget Source;
    FWTarget Destination;

    friend bool operator==(const FWRule&, const FWRule&) = default;
};

// Networks keyed by name, iterated in the order in which their names were first stored.
// Storing a network under a name that is already present replaces the value but keeps
// the position of the name's first appearance, so that iteration (and everything made
// from it) is the same on every run.
class NetworkMap {
public:
    using const_iterator = std::vector<Network>::const_iterator;

    // Stores `network` under its `Name`.
    void insertOrAssign(Network network);
    // The network stored under `name`, nullptr when there is none.
    const Network* find(std::string_view name) const;

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

private:
    std::vector<Network> m_entries;
    std::unordered_map<std::string, std::size_t> m_positions;
};

}  // namespace gw::vtot
