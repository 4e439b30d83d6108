#pragma once
// IP addresses and prefixes for IPv4 and IPv6.
//
// An address is held in 16-byte form; an IPv4 address as its IPv4-mapped IPv6
// form (::ffff:a.b.c.d). An IPv4 address is written in dotted decimal, an IPv6
// address in the compressed form of RFC 5952. A default-constructed address is
// the empty address: it parses from "" and writes as "".

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace gw::net {

class IP {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    IP() = default;
    // Takes 4 bytes (IPv4) or 16 bytes; any other length gives the empty address.
    static IP fromBytes(std::span<const std::uint8_t> bytes);
    // Parses dotted decimal IPv4 or textual IPv6 (no zone); nullopt when it is neither.
    static std::optional<IP> parse(std::string_view text);

    bool empty() const { return !m_valid; }
    // True for IPv4 addresses (held IPv4-mapped).
    bool is4() const;
    const Bytes& bytes() const { return m_bytes; }
    std::string toString() const;

    // Byte-wise order of the 16-byte forms; the empty address sorts first.
    friend std::strong_ordering operator<=>(const IP& a, const IP& b);
    friend bool operator==(const IP& a, const IP& b) { return (a <=> b) == 0; }

private:
    Bytes m_bytes{};
    bool m_valid = false;
};

// An address prefix "address/length". The address is masked to the prefix.
class Prefix {
public:
    // Parses "a.b.c.d/n" (n 0..32) or "ipv6/n" (n 0..128).
    static Result<Prefix> parse(std::string_view text);

    const IP& address() const { return m_address; }
    // Prefix length in the address's own family (0..32 for IPv4).
    int bits() const { return m_bits; }
    // True when `ip` is of the prefix's family and lies inside it.
    bool contains(const IP& ip) const;
    std::string toString() const;

private:
    IP m_address;
    int m_bits = 0;
};

// The address that follows `ip`, as a 128-bit increment of the 16-byte form with
// the carry running towards the first byte. The empty address stays empty.
IP NextIP(const IP& ip);

}  // namespace gw::net
