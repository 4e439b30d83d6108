// Expansion of an edge gateway's uplink ranges into single addresses, and its bounds.

#include "vcd/edgegateway_ips.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "capture.h"

namespace json = gw::json;
namespace model = gw::model;
using gw::test::CaptureStdout;
using gw::test::ScopedEnv;
using Texts = std::vector<std::string>;

namespace {

// Builds a range from two address texts. An empty text leaves that end as a default address, which
// the warnings print as "". Any other text must parse, because the parse result is dereferenced
// without a check.
model::IPRange range(const char* start, const char* end) {
    model::IPRange r;
    if (*start) r.StartAddress = *gw::net::IP::parse(start);
    if (*end) r.EndAddress = *gw::net::IP::parse(end);
    return r;
}

// Packs one subnet for the expansion tests. total becomes TotalIPCount, and the tests show that a
// count of zero or below makes the whole subnet, ranges included, add nothing. Ranges keep the
// order they are given in.
model::Subnet subnet(const char* primary, std::int64_t prefix, std::int64_t total, std::vector<model::IPRange> ranges) {
    model::Subnet s;
    s.PrimaryIP = primary;
    s.PrefixLength = prefix;
    s.TotalIPCount = total;
    for (auto& r : ranges) s.IPRanges.Values.push_back(r);
    return s;
}

// Each inner vector becomes one uplink, in order. An empty inner vector still adds an uplink with
// no subnets, which lets a test check that such an uplink is passed over.
model::EdgeGateway edge(std::vector<std::vector<model::Subnet>> uplinks) {
    model::EdgeGateway e;
    for (auto& subnets : uplinks) {
        auto& uplink = e.EdgeGatewayUplinks.emplace_back();
        for (auto& s : subnets) uplink.Subnets.Values.push_back(s);
    }
    return e;
}

// Log lines without their time stamps.
Texts lines(const std::string& text) {
    // Splits the text at each newline. The loop stops once pos reaches the end, so a trailing
    // newline adds no empty element: "a\nb\n" gives {"a", "b"}, with pos going 0, 2, then 4, the
    // length.
    Texts out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // Everything up to and including the first "] " is cut, so "<stamp>] [DEBUG] x" becomes
        // "[DEBUG] x". A line with no stamp but with a level tag would lose the tag instead, so
        // the helper needs every logged line to carry a stamp.
        const auto stamp = line.find("] ");
        out.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
        pos = end + 1;
    }
    return out;
}

// Every test here runs with DEBUG logging, so DEBUG lines can be compared, and with NO_COLOR set,
// so no colour codes end up in the captured text. The values are members, so they are in place for
// the whole of each test body.
class Expansion : public ::testing::Test {
protected:
    ScopedEnv m_level{"LOGLEVEL", "DEBUG"};
    ScopedEnv m_noColour{"NO_COLOR", "1"};
};

// The cases cross an octet boundary, hold a single address, and reach the top of the IPv4 space
// without wrapping. They also cross a 16-bit IPv6 group and pass a long IPv6 form, which comes
// back compressed: "2001:0db8:...:0001" gives "2001:db8::1".
TEST_F(Expansion, CalcIPsBetween) {
    const struct {
        const char* start;
        const char* end;
        Texts want;
    } cases[] = {
        {"10.0.0.254", "10.0.1.1", {"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"}},
        {"192.0.2.7", "192.0.2.7", {"192.0.2.7"}},
        {"255.255.255.254", "255.255.255.255", {"255.255.255.254", "255.255.255.255"}},
        {"2001:db8::fffe", "2001:db8::1:1", {"2001:db8::fffe", "2001:db8::ffff", "2001:db8::1:0", "2001:db8::1:1"}},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::2", {"2001:db8::1", "2001:db8::2"}},
    };
    // Each case gets a fresh capture, so its log is checked on its own.
    for (const auto& c : cases) {
        CaptureStdout out;
        EXPECT_EQ(gw::vcd::calcIPsBetween(c.start, c.end), c.want) << c.start;
        // Each call writes exactly one DEBUG line, and that line carries the texts as passed, not
        // their normalised form, as the long IPv6 case shows.
        EXPECT_EQ(lines(out.text()),
                  Texts{std::string("[DEBUG] calculating IP range from ") + c.start + " to " + c.end});
    }
}

TEST_F(Expansion, Increment) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"10.0.0.255", "10.0.1.0"},
        {"10.0.255.255", "10.1.0.0"},
        {"192.0.2.1", "192.0.2.2"},
        {"255.255.255.255", "0.0.0.0"},
        {"2001:db8::ffff", "2001:db8::1:0"},
        {"::", "::1"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::"},
        {"not an address", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(gw::vcd::increment(c.in), c.want) << c.in;
}

TEST_F(Expansion, SubnetsAndRangesKeepTheirOrder) {
    const auto gw = edge({
        {subnet("192.0.2.10", 24, 3, {range("192.0.2.10", "192.0.2.11"), range("192.0.2.20", "192.0.2.20")}),
         subnet("198.51.100.1", 28, 0, {range("198.51.100.2", "198.51.100.3")})},
        {},
        {subnet("2001:db8::10", 64, 2, {range("2001:db8::10", "2001:db8::11")}),
         subnet("192.0.2.30", 24, 1, {range("192.0.2.11", "192.0.2.11")})},
    });
    CaptureStdout out;
    EXPECT_EQ(gw::vcd::GetEdgeGWPublicIPs(gw),
              (Texts{"192.0.2.10", "192.0.2.11", "192.0.2.20", "2001:db8::10", "2001:db8::11", "192.0.2.11"}));
    // The subnet with totalIpCount 0 adds no address and no line.
    EXPECT_EQ(lines(out.text()), (Texts{
                                     "[DEBUG] looping IP ranges of subnet 192.0.2.10 24",
                                     "[DEBUG] calculating IP range from 192.0.2.10 to 192.0.2.11",
                                     "[DEBUG] calculating IP range from 192.0.2.20 to 192.0.2.20",
                                     "[DEBUG] looping IP ranges of subnet 2001:db8::10 64",
                                     "[DEBUG] calculating IP range from 2001:db8::10 to 2001:db8::11",
                                     "[DEBUG] looping IP ranges of subnet 192.0.2.30 24",
                                     "[DEBUG] calculating IP range from 192.0.2.11 to 192.0.2.11",
                                 }));
}

TEST_F(Expansion, EdgeWithoutUplinksHasNoAddresses) {
    CaptureStdout out;
    // A default gateway has no uplinks, so it has no addresses.
    EXPECT_TRUE(gw::vcd::GetEdgeGWPublicIPs(model::EdgeGateway{}).empty());
    json::List<model::Subnet> negative;
    // A negative total count is treated like zero, so the subnet's range adds nothing.
    negative.push_back(subnet("10.0.0.1", 24, -5, {range("10.0.0.1", "10.0.0.1")}));
    EXPECT_TRUE(gw::vcd::loopSubnets(negative).empty());
    // Neither call writes anything, not even the DEBUG line that a counted subnet gets.
    EXPECT_EQ(out.text(), "");
}

TEST_F(Expansion, UnwalkableRangesAreSkippedWithOneWarning) {
    const struct {
        const char* name;
        model::IPRange bad;
        const char* warning;
    } cases[] = {
        {"EndBelowStart", range("10.0.0.9", "10.0.0.1"),
         R"([WARNING] skipping IP range from "10.0.0.9" to "10.0.0.1": its end lies below its start)"},
        {"MixedFamilies", range("10.0.0.1", "2001:db8::1"),
         R"([WARNING] skipping IP range from "10.0.0.1" to "2001:db8::1": its ends are of different address families)"},
        {"MixedFamiliesTheOtherWay", range("::1", "10.0.0.1"),
         R"([WARNING] skipping IP range from "::1" to "10.0.0.1": its ends are of different address families)"},
        {"NoStart", range("", "10.0.0.1"),
         R"([WARNING] skipping IP range from "" to "10.0.0.1": "" is not an IP address)"},
        {"NoEnd", range("10.0.0.1", ""),
         R"([WARNING] skipping IP range from "10.0.0.1" to "": "" is not an IP address)"},
    };
    // Each bad range sits between two good ones, so each case checks both that the bad range adds
    // nothing and that the walk goes on past it.
    for (const auto& c : cases) {
        json::List<model::IPRange> ranges;
        ranges.push_back(range("192.0.2.1", "192.0.2.2"));
        ranges.push_back(c.bad);
        ranges.push_back(range("192.0.2.9", "192.0.2.9"));
        CaptureStdout out;
        EXPECT_EQ(gw::vcd::loopIPRanges(ranges), (Texts{"192.0.2.1", "192.0.2.2", "192.0.2.9"})) << c.name;
        Texts warnings;
        for (const auto& l : lines(out.text())) {
            // rfind from position 0 only looks at the start, so this keeps the lines that begin
            // with "[WARNING]" and drops the DEBUG lines of the good ranges.
            if (l.rfind("[WARNING]", 0) == 0) warnings.push_back(l);
        }
        // Each bad range gives exactly one warning, with both ends quoted and an unset end printed
        // as "".
        EXPECT_EQ(warnings, Texts{c.warning}) << c.name;
    }
}

TEST_F(Expansion, TextsThatAreNotAddressesAreSkipped) {
    CaptureStdout out;
    // A non-address on either end yields no addresses.
    EXPECT_TRUE(gw::vcd::calcIPsBetween("10.0.0.1", "10.0.0.x").empty());
    EXPECT_TRUE(gw::vcd::calcIPsBetween("garbage", "10.0.0.1").empty());
    // The DEBUG line still comes first, with the raw texts unquoted. The warning then quotes both
    // texts and names the one that failed to parse.
    EXPECT_EQ(lines(out.text()),
              (Texts{"[DEBUG] calculating IP range from 10.0.0.1 to 10.0.0.x",
                     R"([WARNING] skipping IP range from "10.0.0.1" to "10.0.0.x": "10.0.0.x" is not an IP address)",
                     "[DEBUG] calculating IP range from garbage to 10.0.0.1",
                     R"([WARNING] skipping IP range from "garbage" to "10.0.0.1": "garbage" is not an IP address)"}));
}

// The first range spans a whole /64, which is 2^64 addresses. The time bound checks that the
// expansion stops at the cap instead of walking on through the range.
TEST_F(Expansion, AnIPv6SlashSixtyFourIsCappedQuickly) {
    // Declared after the fixture's members, this raises the level to WARNING for this test only,
    // so the capture holds just the warning.
    ScopedEnv quiet("LOGLEVEL", "WARNING");
    const auto gw =
        edge({{subnet("2001:db8::1", 64, 1000,
                      {range("2001:db8::", "2001:db8::ffff:ffff:ffff:ffff"), range("10.0.0.1", "10.0.0.1")})}});
    CaptureStdout out;
    const auto started = std::chrono::steady_clock::now();
    const Texts ips = gw::vcd::GetEdgeGWPublicIPs(gw);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_EQ(ips.size(), gw::vcd::kDefaultMaxPublicAddresses);
    EXPECT_EQ(ips.front(), "2001:db8::");
    EXPECT_EQ(ips.back(), "2001:db8::ffff");
    EXPECT_EQ(lines(out.text()),
              Texts{"[WARNING] public IP address list cut at 65536 addresses in IP range from \"2001:db8::\" to "
                    "\"2001:db8::ffff:ffff:ffff:ffff\"; later addresses are not listed"});
}

TEST_F(Expansion, TheCapCountsEveryUplinkOfTheGateway) {
    ScopedEnv quiet("LOGLEVEL", "WARNING");
    // The gateway holds five addresses over two uplinks, 2 + 2 + 1, so the tests below show that
    // the cap is shared by the whole gateway, not counted per uplink or per subnet.
    const auto gw = edge({{subnet("192.0.2.1", 24, 2, {range("192.0.2.1", "192.0.2.2")})},
                          {subnet("198.51.100.1", 24, 2, {range("198.51.100.1", "198.51.100.2")}),
                           subnet("203.0.113.1", 24, 1, {range("203.0.113.1", "203.0.113.1")})}});
    {
        CaptureStdout out;
        EXPECT_EQ(gw::vcd::GetEdgeGWPublicIPs(gw, 3), (Texts{"192.0.2.1", "192.0.2.2", "198.51.100.1"}));
        EXPECT_EQ(lines(out.text()),
                  Texts{"[WARNING] public IP address list cut at 3 addresses in IP range from \"198.51.100.1\" to "
                        "\"198.51.100.2\"; later addresses are not listed"});
    }
    {
        // A cap that the list just fits is not reached.
        CaptureStdout out;
        // Five addresses under a cap of 5 leave nothing out, so no warning is written.
        EXPECT_EQ(gw::vcd::GetEdgeGWPublicIPs(gw, 5).size(), 5u);
        EXPECT_EQ(out.text(), "");
    }
    {
        // Reached exactly at a range's end, the cap cuts the next range.
        CaptureStdout out;
        EXPECT_EQ(gw::vcd::GetEdgeGWPublicIPs(gw, 4).size(), 4u);
        EXPECT_EQ(lines(out.text()),
                  Texts{"[WARNING] public IP address list cut at 4 addresses in IP range from \"203.0.113.1\" to "
                        "\"203.0.113.1\"; later addresses are not listed"});
    }
}

}  // namespace
