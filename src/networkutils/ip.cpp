/*
 * Converts IPv4 and IPv6 text to the 16-byte form and back, orders addresses, and masks and tests
 * prefixes. parse hands the 4 or 16 bytes from inet_pton to fromBytes, which places IPv4 behind
 * the 12-byte mapped prefix. is4 and toString read that prefix back to choose the family.
 * Prefix::parse and contains apply the same per-byte mask, adding 96 to IPv4 lengths so the mapped
 * prefix is always kept.
 */
#include "networkutils/ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/format.h"

namespace gw::net {
namespace {

// fromBytes writes this prefix and is4 tests for it, so a 16-byte input that begins with it also
// counts as IPv4.
constexpr std::array<std::uint8_t, 12> kV4Prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

IP IP::fromBytes(std::span<const std::uint8_t> bytes) {
    IP ip;
    if (bytes.size() == 4) {
        std::copy(kV4Prefix.begin(), kV4Prefix.end(), ip.m_bytes.begin());
        std::copy(bytes.begin(), bytes.end(), ip.m_bytes.begin() + 12);
        ip.m_valid = true;
    } else if (bytes.size() == 16) {
        std::copy(bytes.begin(), bytes.end(), ip.m_bytes.begin());
        ip.m_valid = true;
    }
    return ip;
}

std::optional<IP> IP::parse(std::string_view text) {
    // inet_pton needs a terminated string; addresses are short.
    if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string s(text);
    std::uint8_t buf[16];
    if (::inet_pton(AF_INET, s.c_str(), buf) == 1) return fromBytes(std::span<const std::uint8_t>(buf, 4));
    if (::inet_pton(AF_INET6, s.c_str(), buf) == 1) return fromBytes(std::span<const std::uint8_t>(buf, 16));
    return std::nullopt;
}

bool IP::is4() const {
    return m_valid && std::equal(kV4Prefix.begin(), kV4Prefix.end(), m_bytes.begin());
}

std::string IP::toString() const {
    if (!m_valid) return "";
    if (is4()) {
        return Sprintf("%d.%d.%d.%d", m_bytes[12], m_bytes[13], m_bytes[14], m_bytes[15]);
    }
    // RFC 5952: lower-case hex without leading zeros; the longest run of two or
    // more zero groups (the first of equal runs) becomes "::".
    std::array<unsigned, 8> groups{};
    for (int i = 0; i < 8; ++i) groups[i] = (unsigned{m_bytes[2 * i]} << 8) | m_bytes[2 * i + 1];
    int bestStart = -1, bestLen = 0;
    // Only a strictly longer run replaces the best one, so of equal runs the first stays. For
    // 2001:db8:0:0:1:0:0:1 the runs at groups 2 and 5 both have length 2, and the text is
    // "2001:db8::1:0:0:1".
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLen) {
            bestStart = i;
            bestLen = j - i;
        }
        i = j;
    }
    if (bestLen < 2) bestStart = -1;
    std::string out;
    char hex[8];
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            // Skips the rest of the run. The next group gets no extra colon, because the check
            // below sees the trailing ':'. Eight zero groups give just "::".
            i += bestLen - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        auto [end, ec] = std::to_chars(hex, hex + sizeof hex, groups[i], 16);
        (void)ec;
        out.append(hex, end);
    }
    return out;
}

std::strong_ordering operator<=>(const IP& a, const IP& b) {
    if (a.m_valid != b.m_valid) return a.m_valid ? std::strong_ordering::greater : std::strong_ordering::less;
    const int c = std::memcmp(a.m_bytes.data(), b.m_bytes.data(), a.m_bytes.size());
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

Result<Prefix> Prefix::parse(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return Error(Sprintf("invalid CIDR address: %s", text));
    const auto ip = IP::parse(text.substr(0, slash));
    const std::string_view lenText = text.substr(slash + 1);
    int bits = -1;
    // Allowing at most three digits keeps from_chars within int and refuses signs and spaces; "32"
    // and "032" both give 32.
    const bool digitsOnly = !lenText.empty() && lenText.size() <= 3 &&
                            std::all_of(lenText.begin(), lenText.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digitsOnly) std::from_chars(lenText.data(), lenText.data() + lenText.size(), bits);
    if (!ip || !digitsOnly || bits < 0 || bits > (ip->is4() ? 32 : 128)) {
        return Error(Sprintf("invalid CIDR address: %s", text));
    }
    Prefix p;
    p.m_bits = bits;
    const int bits16 = ip->is4() ? bits + 96 : bits;
    IP::Bytes masked = ip->bytes();
    for (int i = 0; i < 16; ++i) {
        const int keep = std::clamp(bits16 - 8 * i, 0, 8);
        masked[i] &= static_cast<std::uint8_t>(0xff00u >> keep);
    }
    p.m_address = IP::fromBytes(masked);
    return p;
}

bool Prefix::contains(const IP& ip) const {
    if (ip.empty() || m_address.empty() || ip.is4() != m_address.is4()) return false;
    const int bits16 = m_address.is4() ? m_bits + 96 : m_bits;
    const auto& a = m_address.bytes();
    const auto& b = ip.bytes();
    for (int i = 0; i < 16; ++i) {
        const int keep = std::clamp(bits16 - 8 * i, 0, 8);
        const auto mask = static_cast<std::uint8_t>(0xff00u >> keep);
        if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
}

std::string Prefix::toString() const { return m_address.toString() + "/" + std::to_string(m_bits); }

IP NextIP(const IP& ip) {
    if (ip.empty()) return ip;
    IP::Bytes b = ip.bytes();
    for (int i = 15; i >= 0; --i) {
        if (++b[i] != 0) break;
    }
    return IP::fromBytes(b);
}

}  // namespace gw::net
