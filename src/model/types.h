#pragma once
// Building blocks of the Cloud Director records and their shared parts.
//
// Field types of the records:
//   text       std::string            empty: length 0
//   integer    std::int64_t           empty: 0
//   boolean    bool                   empty: false
//   X record   X, held by value       always written as an object ({} when all its members are left out)
//   optional X std::optional<X>       empty: absent (written as null)
//   address    gw::net::IP            empty: the empty address (written as "")
//   list of X  json::List<X>          empty: absent or no elements (absent and [] are kept apart)
//   opaque     json::Opaque           empty: absent or null
// (see json/types.h and json/codec.h).
//
// Every CloudAPI record (here and in nsxt.h) ends in `Received`, the memory of the
// object it was read from: a record read from Cloud Director and written back sends
// every member it received, those it does not list included, in the received order;
// a record the program builds is written by its table alone. The memory is not part
// of the record's value (== compares the fields); json::forgetReceived drops it.

#include <cstdint>
#include <optional>
#include <string>

#include "json/types.h"
#include "networkutils/ip.h"

namespace gw::model {

// A reference to another Cloud Director object; ids are URNs (urn:vcloud:kind:uuid).
struct NameID {
    std::string Name;
    std::string ID;
    json::Received Received;

    friend bool operator==(const NameID&, const NameID&) = default;
};

// An inclusive range of addresses; a single address has equal start and end.
struct IPRange {
    gw::net::IP StartAddress;
    gw::net::IP EndAddress;
    json::Received Received;

    friend bool operator==(const IPRange&, const IPRange&) = default;
};

struct IPRanges {
    json::List<model::IPRange> Values;
    json::Received Received;

    friend bool operator==(const IPRanges&, const IPRanges&) = default;
};

// One subnet of a network or of an edge uplink.
struct Subnet {
    bool AutoAllocateIPRanges = false;
    std::string DNSServer1;
    std::string DNSServer2;
    std::string DNSSuffix;
    bool Enabled = false;
    std::string Gateway;
    model::IPRanges IPRanges;
    std::int64_t PrefixLength = 0;
    std::string PrimaryIP;
    std::int64_t TotalIPCount = 0;
    std::int64_t UsedIPCount = 0;
    json::Received Received;

    friend bool operator==(const Subnet&, const Subnet&) = default;
};

struct Subnets {
    json::List<model::Subnet> Values;
    json::Received Received;

    friend bool operator==(const Subnets&, const Subnets&) = default;
};

}  // namespace gw::model
