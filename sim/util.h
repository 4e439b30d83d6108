#pragma once
// Small helpers of the simulator: JSON alias, identifiers, text and address helpers.

#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace gw::sim {

// Documents keep the member order in which they were received or loaded.
using Json = nlohmann::ordered_json;

// A random-looking but reproducible UUID (version 4 layout) from the simulator's sequence.
std::string nextUuid();
// Hexadecimal text of `bytes` bytes from the system's random source (for tokens).
std::string randomHex(std::size_t bytes);

// The UUID at the end of a URN ("urn:vcloud:vdc:<uuid>" gives "<uuid>"); text without ':' is returned whole.
std::string urnTail(const std::string& urn);

// The raw query of a request target ("/path?a=1" gives "a=1"; "" without one).
std::string queryOf(const std::string& target);
// Percent-decoding; '+' becomes a blank only when `plusIsBlank`. Malformed escapes are kept as they are.
std::string percentDecode(std::string_view text, bool plusIsBlank);
// Percent-encoding of a query component: unreserved characters kept, everything else %XX.
std::string percentEncode(std::string_view text);

bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string toLower(std::string_view text);
bool containsIgnoreCase(std::string_view haystack, std::string_view needle);

// Lower-case hexadecimal HMAC-SHA256 of `message` keyed with `key`.
std::string hmacSha256Hex(std::string_view key, std::string_view message);
// Comparison whose time does not depend on where the texts differ.
bool constantTimeEquals(std::string_view a, std::string_view b);
std::string base64Decode(std::string_view text);

// An IP address in 16-byte form; IPv4 as IPv4-mapped IPv6.
using Address = std::array<std::uint8_t, 16>;
std::optional<Address> parseAddress(const std::string& text);
bool isIPv4(const Address& address);
// The usual text of an address ("192.0.2.1", "2001:db8::1").
std::string formatAddress(const Address& address);
// True when `address` lies in the network of `gateway`/`prefixLength` (IPv4 prefixes count IPv4 bits).
bool inSubnet(const Address& address, const Address& gateway, int prefixLength);
// One address, a range "a-b" or a network "a/n", as an inclusive range; nullopt when malformed.
std::optional<std::pair<Address, Address>> parseAddressSet(const std::string& text);

// Number of addresses in an inclusive range (capped at 2^62).
std::int64_t rangeSize(const Address& start, const Address& end);
// Sets each uplink subnet's "totalIpCount" to the number of addresses in its ranges, as Cloud
// Director computes it; with `overwrite` false only where the member is absent.
void countUplinkAddresses(Json& edge, bool overwrite);

// Text of a JSON value as a filter compares it (strings unquoted, numbers and booleans as written).
std::string scalarText(const Json& value);
// Member of `object` at a dotted path ("orgVdc.name"); nullptr when absent.
const Json* memberAt(const Json& object, std::string_view dottedPath);
// The string member `key` of `object`, or "" when absent or not a string.
std::string text(const Json& object, const std::string& key);

// Current UTC time as Cloud Director writes it (2024-01-02T03:04:05.678Z).
std::string isoNow();
// The same for another moment.
std::string isoTime(std::chrono::system_clock::time_point t);

}  // namespace gw::sim
