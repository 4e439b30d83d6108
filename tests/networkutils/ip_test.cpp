/*
 * Checks the address type's parsing and canonical text, the 16-byte form it keeps for every
 * address, byte-wise ordering, increment with carry, and prefix containment. IPv4 is held in
 * IPv4-mapped form, so order and increment work on the same 16 bytes for both families while is4()
 * tells them apart. A default-constructed IP is empty, prints as an empty string, sorts before
 * "::" and lies in no prefix.
 */
#include "networkutils/ip.h"

#include <gtest/gtest.h>

using gw::net::IP;
using gw::net::NextIP;
using gw::net::Prefix;

namespace {

// A parse failure is reported with the text, and an empty IP is returned so the case still runs
// and fails visibly.
IP ip(std::string_view text) {
    auto p = IP::parse(text);
    EXPECT_TRUE(p.has_value()) << text;
    return p.value_or(IP{});
}

TEST(IP, RoundTrips) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"192.0.2.1", "192.0.2.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"::ffff:192.0.2.1", "192.0.2.1"},               // mapped form is IPv4
        {"2001:db8:0:0:0:0:0:1", "2001:db8::1"},         // longest run compressed
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group is not compressed
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},   // first of two equal runs
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},         // the longer run wins
        {"2001:DB8::ABCD", "2001:db8::abcd"},            // lower case
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"::102:304", "::102:304"},                      // not shown as IPv4
        {"fe80::1:2:3:4", "fe80::1:2:3:4"},
    };
    for (const auto& c : cases) EXPECT_EQ(ip(c.in).toString(), c.out) << c.in;
}

TEST(IP, RejectsNonAddresses) {
    // Parsing is strict: leading zeros, prefix lengths, zones, surrounding space and ranges all
    // fail.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4/24", " 1.2.3.4", "fe80::1%eth0",
                            "2001:db8:::1", "abc", "1.2.3.4-1.2.3.5"}) {
        EXPECT_FALSE(IP::parse(bad).has_value()) << bad;
    }
}

TEST(IP, SixteenByteFormAndOrder) {
    const IP v4 = ip("10.0.0.1");
    EXPECT_TRUE(v4.is4());
    const IP::Bytes want{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};
    EXPECT_EQ(v4.bytes(), want);
    const std::uint8_t four[] = {10, 0, 0, 1};
    // Four bytes build the same value as the parsed text, so fromBytes also stores IPv4 in mapped
    // form.
    EXPECT_EQ(IP::fromBytes(four), v4);
    EXPECT_LT(ip("10.0.0.1"), ip("10.0.0.2"));
    EXPECT_LT(ip("9.255.255.255"), ip("10.0.0.0"));
    EXPECT_LT(ip("::1"), ip("10.0.0.0"));  // byte-wise: ::1 < ::ffff:10.0.0.0
    EXPECT_LT(IP{}, ip("::"));
    EXPECT_TRUE(IP{}.empty());
    EXPECT_EQ(IP{}.toString(), "");
}

TEST(NextIP, CarriesThroughEveryByteAndReturnsSixteenBytes) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"10.0.0.1", "10.0.0.2"},
        {"10.0.0.255", "10.0.1.0"},
        {"10.255.255.255", "11.0.0.0"},
        {"2001:db8::ffff", "2001:db8::1:0"},
        {"2001:db8:0:0:ffff:ffff:ffff:ffff", "2001:db8:0:1::"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::"},
    };
    for (const auto& c : cases) {
        // NextIP adds one to the 16 bytes, carrying from the last byte up. The all-ones address
        // wraps to "::" rather than failing.
        const IP next = NextIP(ip(c.in));
        EXPECT_EQ(next.toString(), c.out) << c.in;
        EXPECT_EQ(next.bytes().size(), 16u);
    }
    const std::uint8_t four[] = {10, 0, 0, 255};
    const IP next = NextIP(IP::fromBytes(four));
    EXPECT_TRUE(next.is4());
    EXPECT_EQ(next, ip("10.0.1.0"));
    EXPECT_TRUE(NextIP(IP{}).empty());
}

TEST(Prefix, ContainmentAcrossFamilies) {
    struct Case {
        const char* prefix;
        const char* address;
        bool inside;
    };
    const Case cases[] = {
        {"192.0.2.1/24", "192.0.2.200", true},
        {"192.0.2.1/24", "192.0.3.1", false},
        {"192.0.2.0/32", "192.0.2.0", true},
        {"192.0.2.0/32", "192.0.2.1", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::1", false},   // IPv4 prefix never holds IPv6
        {"::/0", "192.0.2.1", false},           // nor an IPv6 prefix IPv4
        {"::/0", "2001:db8::1", true},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"10.0.0.1/8", "10.255.0.1", true},
    };
    // Families must match before bits are compared. For 2001:db8::/33, bit 33 is the top bit of
    // the third group, so 2001:db8:8000::1 falls outside.
    for (const auto& c : cases) {
        auto p = Prefix::parse(c.prefix);
        ASSERT_TRUE(p) << c.prefix;
        EXPECT_EQ(p->contains(ip(c.address)), c.inside) << c.prefix << " " << c.address;
    }
    EXPECT_EQ(Prefix::parse("10.1.2.3/8")->toString(), "10.0.0.0/8");
    EXPECT_FALSE(Prefix::parse("192.0.2.1/24")->contains(IP{}));
}

TEST(Prefix, RejectsMalformed) {
    for (const char* bad : {"192.0.2.1", "192.0.2.1/33", "192.0.2.1/", "/24", "2001:db8::/129", "192.0.2.1/-1",
                            "192.0.2.1/2a", "x/8", "/"}) {
        auto p = Prefix::parse(bad);
        ASSERT_FALSE(p) << bad;
        // Each rejection has the same message with the input appended verbatim.
        EXPECT_EQ(p.error().message(), std::string("invalid CIDR address: ") + bad);
    }
}

}  // namespace
