#pragma once
// The name-keyed maps that the selection page keeps, and their sorted name lists.
//
// Each map is a std::map keyed by name with a `List()` member that returns the
// keys sorted by `sortCaseInsensitive` (stable, so keys equal but for letter case
// keep the map's order).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/nsxt.h"

namespace gw::model {

// An organisation reference as the Cloud Director client returns it.
struct OrgReference {
    std::string Name;
    std::string ID;
    std::string HREF;
    std::string Type;

    friend bool operator==(const OrgReference&, const OrgReference&) = default;
};

// A virtual datacenter query record as the Cloud Director client returns it.
struct VDCRecord {
    std::string Name;
    std::string ID;
    std::string HREF;
    std::string OrgName;

    friend bool operator==(const VDCRecord&, const VDCRecord&) = default;
};

// Organisation name -> reference.
struct Orgs : std::map<std::string, OrgReference> {
    using std::map<std::string, OrgReference>::map;
    std::vector<std::string> List() const;
};

// Virtual datacenter name -> query record.
struct OrgVDCs : std::map<std::string, VDCRecord> {
    using std::map<std::string, VDCRecord>::map;
    std::vector<std::string> List() const;
};

// Edge gateway name -> edge gateway.
struct Edges : std::map<std::string, EdgeGateway> {
    using std::map<std::string, EdgeGateway>::map;
    std::vector<std::string> List() const;
};

// -1, 0 or 1 as the upper-case form of `i` sorts before, equal to or after that of
// `j`. The upper-case form applies the Unicode simple upper-case mapping to each
// character; the forms are then compared byte by byte. Bytes that are not part of
// valid UTF-8 are left as they are and compared as bytes.
int sortCaseInsensitive(std::string_view i, std::string_view j);

// The upper-case form that sortCaseInsensitive compares.
std::string upperCaseForm(std::string_view text);

}  // namespace gw::model
