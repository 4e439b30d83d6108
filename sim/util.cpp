/*
 * Implements the simulator's small helpers: reproducible UUIDs and random token text, query and
 * percent coding, case-insensitive text tests, HMAC and Base64 through OpenSSL, IP address parsing
 * and range arithmetic, JSON member lookup and UTC timestamps. Addresses travel as 16-byte arrays
 * with IPv4 in IPv4-mapped form, so parseAddress, parseAddressSet, inSubnet, rangeSize and
 * formatAddress handle both families with one byte layout. countUplinkAddresses chains memberAt,
 * text, parseAddress and rangeSize to fill the address counts of an edge gateway document.
 * nextUuid keeps the one piece of state of its own, a seeded generator behind its own mutex.
 */
#include "util.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <stdexcept>

namespace gw::sim {

namespace {

// Masks to the low four bits, so callers pass a whole byte for its low digit and the byte shifted
// right by four for its high one.
char hexDigit(unsigned v) { return "0123456789abcdef"[v & 0xF]; }

// Value of one hexadecimal digit in either case, or -1 so that percentDecode can refuse a
// malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string nextUuid() {
    // The fixed seed makes every run give the same UUID sequence; the mutex keeps concurrent
    // callers from interleaving draws of the shared generator.
    static std::mutex mu;
    static std::mt19937_64 gen(0x6761746577726974ULL);
    std::array<std::uint8_t, 16> b{};
    {
        std::lock_guard lock(mu);
        // Two 64-bit draws fill the 16 bytes, each spread lowest byte first.
        for (std::size_t i = 0; i < b.size(); i += 8) {
            std::uint64_t v = gen();
            for (std::size_t j = 0; j < 8; ++j) b[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
        }
    }
    // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, the layout of a
    // version 4 UUID.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hexDigit(b[i] >> 4);
        out += hexDigit(b[i]);
    }
    return out;
}

std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    // RAND_bytes returns 1 only on success; on any other result the function throws instead of
    // returning text, which otherwise holds two hex characters per byte.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("no random bytes available");
    }
    std::string out;
    for (unsigned char c : raw) {
        out += hexDigit(c >> 4);
        out += hexDigit(c);
    }
    return out;
}

std::string urnTail(const std::string& urn) {
    // rfind takes the last colon, so "urn:vcloud:vdc:abc" gives "abc".
    auto pos = urn.rfind(':');
    return pos == std::string::npos ? urn : urn.substr(pos + 1);
}

std::string queryOf(const std::string& target) {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

std::string percentDecode(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escape needs two valid hex digits after the '%'; "%4" at the end or "%zz" is copied
        // as written, while "a%2Fb" gives "a/b".
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Skips the two digits just consumed.
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string percentEncode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // These are the unreserved characters of RFC 3986; every other byte, those above 0x7F
        // included, becomes %XX with upper-case digits, so a blank becomes %20.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += static_cast<char>(std::toupper(hexDigit(c >> 4)));
            out += static_cast<char>(std::toupper(hexDigit(c)));
        }
    }
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // Sizes are compared first so std::equal never reads past b; the cast to unsigned char keeps
    // tolower defined for bytes above 0x7F.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool containsIgnoreCase(std::string_view haystack, std::string_view needle) {
    // Lower-cases both sides and then searches; an empty needle matches any text.
    return toLower(haystack).find(toLower(needle)) != std::string::npos;
}

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // For SHA-256 the length comes back as 32, giving 64 hex characters.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), digest, &length);
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hexDigit(digest[i] >> 4);
        out += hexDigit(digest[i]);
    }
    return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // Differing sizes give false at once; otherwise CRYPTO_memcmp reads every byte whatever the
    // first difference.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64Decode(std::string_view text) {
    // EVP_DecodeBlock writes three bytes per four characters, and the extra block leaves room; it
    // returns a negative count on invalid input, which gives an empty string.
    std::string out((text.size() / 4 + 1) * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    // EVP_DecodeBlock counts padding as zero bytes, so the trailing '=' signs are taken off the
    // length: "QQ==" decodes to 3 bytes, of which 2 are dropped.
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    out.resize(static_cast<std::size_t>(n) - std::min<std::size_t>(padding, static_cast<std::size_t>(n)));
    return out;
}

std::optional<Address> parseAddress(const std::string& text) {
    Address a{};
    in_addr v4{};
    // IPv4 text becomes ::ffff:a.b.c.d, with bytes 10 and 11 set to 0xFF and the four address
    // bytes last.
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        a[10] = 0xFF;
        a[11] = 0xFF;
        std::memcpy(&a[12], &v4, 4);
        return a;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(a.data(), &v6, 16);
        return a;
    }
    return std::nullopt;
}

bool isIPv4(const Address& address) {
    static constexpr std::array<std::uint8_t, 12> prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::equal(prefix.begin(), prefix.end(), address.begin());
}

std::string formatAddress(const Address& address) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (isIPv4(address)) {
        // Only the last four bytes are formatted, so mapped addresses print in dotted form.
        inet_ntop(AF_INET, &address[12], buf, sizeof buf);
    } else {
        inet_ntop(AF_INET6, address.data(), buf, sizeof buf);
    }
    return buf;
}

bool inSubnet(const Address& address, const Address& gateway, int prefixLength) {
    // Addresses of different families never match.
    if (isIPv4(address) != isIPv4(gateway)) return false;
    // An IPv4 prefix counts bits of the four-byte tail, so 96 is added and /24 compares the first
    // 120 bits; negative prefixes and prefixes past 32 for IPv4 or 128 for IPv6 give false.
    int bits = isIPv4(gateway) ? 96 + prefixLength : prefixLength;
    if (prefixLength < 0 || bits > 128) return false;
    for (int i = 0; i < bits; ++i) {
        int byte = i / 8;
        int mask = 0x80 >> (i % 8);
        if ((address[static_cast<std::size_t>(byte)] & mask) != (gateway[static_cast<std::size_t>(byte)] & mask)) {
            return false;
        }
    }
    return true;
}

std::optional<std::pair<Address, Address>> parseAddressSet(const std::string& text) {
    // A dash is tried first: both ends must parse, be of one family and ascend, and the byte-wise
    // comparison of Address matches numeric order.
    if (auto dash = text.find('-'); dash != std::string::npos) {
        auto a = parseAddress(text.substr(0, dash));
        auto b = parseAddress(text.substr(dash + 1));
        if (!a || !b || isIPv4(*a) != isIPv4(*b) || *b < *a) return std::nullopt;
        return std::pair{*a, *b};
    }
    if (auto slash = text.find('/'); slash != std::string::npos) {
        auto a = parseAddress(text.substr(0, slash));
        const std::string len = text.substr(slash + 1);
        // At most three digits, so stoi cannot overflow, and a sign or blank is refused.
        if (!a || len.empty() || len.size() > 3 || !std::all_of(len.begin(), len.end(), ::isdigit)) {
            return std::nullopt;
        }
        int n = std::stoi(len);
        int bits = isIPv4(*a) ? 96 + n : n;
        if (n < 0 || bits > 128 || (isIPv4(*a) && n > 32)) return std::nullopt;
        Address low = *a;
        Address high = *a;
        for (int i = bits; i < 128; ++i) {
            auto byte = static_cast<std::size_t>(i / 8);
            auto mask = static_cast<std::uint8_t>(0x80 >> (i % 8));
            low[byte] = static_cast<std::uint8_t>(low[byte] & ~mask);
            high[byte] = static_cast<std::uint8_t>(high[byte] | mask);
        }
        return std::pair{low, high};
    }
    // A lone address is a range of one.
    auto a = parseAddress(text);
    if (!a) return std::nullopt;
    return std::pair{*a, *a};
}

std::int64_t rangeSize(const Address& start, const Address& end) {
    constexpr std::int64_t cap = std::int64_t{1} << 62;
    // An end below the start counts 0; ends whose upper eight bytes differ count as the cap.
    if (!std::equal(start.begin(), start.begin() + 8, end.begin()) || end < start) return end < start ? 0 : cap;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    for (std::size_t i = 8; i < 16; ++i) {
        a = (a << 8) | start[i];
        b = (b << 8) | end[i];
    }
    std::uint64_t n = b - a;
    return n >= static_cast<std::uint64_t>(cap) ? cap : static_cast<std::int64_t>(n) + 1;
}

void countUplinkAddresses(Json& edge, bool overwrite) {
    auto uplinks = edge.find("edgeGatewayUplinks");
    // An edge without an array of uplinks is left unchanged; malformed uplinks and subnets are
    // skipped one by one.
    if (uplinks == edge.end() || !uplinks->is_array()) return;
    for (auto& uplink : *uplinks) {
        if (!uplink.is_object() || !uplink.contains("subnets") || !uplink["subnets"].is_object() ||
            !uplink["subnets"].contains("values") || !uplink["subnets"]["values"].is_array()) {
            continue;
        }
        for (auto& subnet : uplink["subnets"]["values"]) {
            // Without overwrite, a count already present is kept.
            if (!subnet.is_object() || (!overwrite && subnet.contains("totalIpCount"))) continue;
            std::int64_t total = 0;
            const Json* ranges = memberAt(subnet, "ipRanges.values");
            if (ranges && ranges->is_array()) {
                for (const auto& r : *ranges) {
                    auto start = parseAddress(text(r, "startAddress"));
                    auto end = parseAddress(text(r, "endAddress"));
                    // Ranges whose ends do not parse add nothing, and a subnet without ranges gets
                    // 0.
                    if (start && end) total += rangeSize(*start, *end);
                }
            }
            subnet["totalIpCount"] = total;
        }
    }
}

std::string scalarText(const Json& value) {
    // null becomes "null" and other values their JSON dump, so 5 gives "5" and true gives "true".
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "null";
    return value.dump();
}

const Json* memberAt(const Json& object, std::string_view dottedPath) {
    const Json* cur = &object;
    // Walks one dot-separated key at a time; a missing key or a non-object on the way gives
    // nullptr, and an empty path returns the object itself.
    while (!dottedPath.empty()) {
        auto dot = dottedPath.find('.');
        std::string key(dottedPath.substr(0, dot));
        if (!cur->is_object()) return nullptr;
        auto it = cur->find(key);
        if (it == cur->end()) return nullptr;
        cur = &*it;
        dottedPath = dot == std::string_view::npos ? std::string_view{} : dottedPath.substr(dot + 1);
    }
    return cur;
}

std::string text(const Json& object, const std::string& key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

std::string isoNow() { return isoTime(std::chrono::system_clock::now()); }

std::string isoTime(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    std::time_t t = system_clock::to_time_t(now);
    // Milliseconds come from the same time point because time_t drops them.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // gmtime_r renders in UTC into a local tm instead of a shared buffer.
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    // Appends the three-digit milliseconds and a Z, so 7 ms gives ".007Z".
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
    return out;
}

}  // namespace gw::sim
