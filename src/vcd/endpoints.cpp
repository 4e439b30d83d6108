/*
 * Holds the constant endpoint table and works it in both directions. apiPath and journalPath fill
 * a template's {name} segments with percent-encoded ids. recognise splits a recorded path into
 * segments, finds the first table entry whose segments match, and decodes each id. entryOf indexes
 * the table by the Resource value, which relies on the compile-time check that each entry sits at
 * its enum position. allows looks for an exact token in an entry's blank-separated method list.
 */
#include "vcd/endpoints.h"

#include <array>
#include <cstddef>

#include "vcdapi/url.h"

namespace gw::vcd {

namespace {

// Entries must follow the order of Resource. A new Resource needs an entry at the same position,
// or the static_assert below stops the build. pageSize is 0 for endpoints that are not paged
// listings.
constexpr std::array kEndpoints = {
    EndpointEntry{Resource::SessionsProvider, "/1.0.0/sessions/provider", "POST", 0},
    EndpointEntry{Resource::EdgeGateways, "/1.0.0/edgeGateways", "GET", 128},
    EndpointEntry{Resource::EdgeGateway, "/1.0.0/edgeGateways/{gatewayId}", "GET PUT", 0},
    EndpointEntry{Resource::FirewallRules, "/1.0.0/edgeGateways/{gatewayId}/firewall/rules", "GET PUT", 0},
    EndpointEntry{Resource::NatRules, "/1.0.0/edgeGateways/{gatewayId}/nat/rules", "GET POST", 128},
    EndpointEntry{Resource::NatRule, "/1.0.0/edgeGateways/{gatewayId}/nat/rules/{ruleId}", "GET DELETE", 0},
    EndpointEntry{Resource::ExternalNetworks, "/1.0.0/externalNetworks", "GET", 128},
    EndpointEntry{Resource::ExternalNetwork, "/1.0.0/externalNetworks/{externalNetworkId}", "GET PUT", 0},
    EndpointEntry{Resource::FirewallGroups, "/1.0.0/firewallGroups", "POST", 0},
    EndpointEntry{Resource::FirewallGroupSummaries, "/1.0.0/firewallGroups/summaries", "GET", 128},
    EndpointEntry{Resource::FirewallGroup, "/1.0.0/firewallGroups/{firewallGroupId}", "GET DELETE", 0},
    EndpointEntry{Resource::ApplicationPortProfiles, "/1.0.0/applicationPortProfiles", "GET POST", 128},
    EndpointEntry{Resource::ApplicationPortProfile, "/1.0.0/applicationPortProfiles/{applicationPortProfileId}",
                  "GET DELETE", 0},
    EndpointEntry{Resource::OrgVdcNetworks, "/1.0.0/orgVdcNetworks", "GET POST", 32},
    EndpointEntry{Resource::OrgVdcNetwork, "/1.0.0/orgVdcNetworks/{vdcNetworkId}", "GET DELETE", 0},
};

constexpr bool inOrder() {
    for (std::size_t i = 0; i < kEndpoints.size(); ++i) {
        if (static_cast<std::size_t>(kEndpoints[i].resource) != i) return false;
    }
    return true;
}
static_assert(inOrder(), "the endpoint table follows the order of Resource");

constexpr std::string_view kCloudApiRoot = "/cloudapi";

// Empty segments are dropped, so "/1.0.0//edgeGateways/" gives ["1.0.0", "edgeGateways"]. Leading,
// doubled and trailing slashes therefore do not count, and an empty path gives no segments.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        if (path.front() == '/') {
            path.remove_prefix(1);
            continue;
        }
        const std::size_t end = path.find('/');
        out.push_back(path.substr(0, end));
        if (end == std::string_view::npos) break;
        path.remove_prefix(end);
    }
    return out;
}

bool isParameter(std::string_view segment) { return segment.starts_with('{') && segment.ends_with('}'); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A path segment with its %XX escapes decoded; nullopt when an escape is broken.
std::optional<std::string> percentDecoded(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out += segment[i];
            continue;
        }
        // An escape needs two characters after the '%'. "a%2" fails, while "a%2F" decodes.
        if (i + 2 >= segment.size()) return std::nullopt;
        const int high = hexValue(segment[i + 1]);
        const int low = hexValue(segment[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For example, "%2F" gives 2*16+15 = 47, a '/'. A decoded id may therefore hold a slash,
        // which apiPath encodes again within one segment.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace

std::span<const EndpointEntry> endpoints() { return kEndpoints; }

// The enum value is used directly as the table index, which is correct only because inOrder ties
// each position to its Resource.
const EndpointEntry& entryOf(Resource resource) { return kEndpoints[static_cast<std::size_t>(resource)]; }

bool allows(Resource resource, std::string_view method) {
    std::string_view methods = entryOf(resource).methods;
    while (!methods.empty()) {
        const std::size_t end = methods.find(' ');
        // Tokens must match exactly and by case: "PUT" matches in "GET PUT", but "GE" matches
        // nothing.
        if (methods.substr(0, end) == method) return true;
        if (end == std::string_view::npos) break;
        methods.remove_prefix(end + 1);
    }
    return false;
}

std::string apiPath(Resource resource, const std::vector<std::string>& ids) {
    std::string out;
    std::size_t next = 0;
    for (std::string_view segment : segments(entryOf(resource).path)) {
        // A separator goes before every segment except the first, so the result has no leading
        // '/'. EdgeGateway with {"g"} gives "1.0.0/edgeGateways/g".
        if (!out.empty()) out += '/';
        if (isParameter(segment)) {
            // A missing id still adds its separator. NatRule with only {"g"} gives
            // "1.0.0/edgeGateways/g/nat/rules/".
            if (next < ids.size()) out += vcdapi::encodePathSegment(ids[next]);
            ++next;
        } else {
            out += segment;
        }
    }
    return out;
}

std::string journalPath(Resource resource, const std::vector<std::string>& ids) {
    return std::string(kCloudApiRoot) + "/" + apiPath(resource, ids);
}

std::optional<EndpointPath> recognise(std::string_view path) {
    // The prefix is removed only as a whole segment, so "/cloudapiX/..." keeps it and matches no
    // entry.
    if (path.starts_with(kCloudApiRoot) && (path.size() == kCloudApiRoot.size() || path[kCloudApiRoot.size()] == '/'))
        path.remove_prefix(kCloudApiRoot.size());
    const std::vector<std::string_view> given = segments(path);
    for (const EndpointEntry& entry : kEndpoints) {
        const std::vector<std::string_view> wanted = segments(entry.path);
        // The segment count must match, which keeps NatRules and NatRule apart. Entries are tried
        // in table order and the first match wins.
        if (wanted.size() != given.size()) continue;
        EndpointPath found{entry.resource, {}};
        bool matches = true;
        for (std::size_t i = 0; i < wanted.size() && matches; ++i) {
            if (!isParameter(wanted[i])) {
                // Literal segments are compared as written, without percent-decoding.
                matches = wanted[i] == given[i];
                continue;
            }
            // A broken escape fails this entry only, and the loop goes on to the later entries.
            auto id = percentDecoded(given[i]);
            matches = id.has_value() && !id->empty();
            if (matches) found.ids.push_back(std::move(*id));
        }
        if (matches) return found;
    }
    return std::nullopt;
}

}  // namespace gw::vcd
