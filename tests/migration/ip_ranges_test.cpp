/*
 * Tests for how migration code joins, orders and compares IP ranges. Each case builds ranges from
 * address text with range(), runs mergeIPRanges on them, and compares the result as "start-end"
 * strings through texts(). The merge cases show ranges sorted by start, joined when they overlap
 * or when one starts at the successor of another's end, and kept apart by any gap. A JSON round
 * trip shows that a decoded range which absorbs others keeps its unknown fields. The comparator is
 * checked on byte order, and equality on addresses given in different forms.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/codec.h"
#include "migration/public_ips.h"
#include "model/schema.h"

namespace {

using gw::migration::equalIPRange;
using gw::migration::mergeIPRanges;
using gw::migration::sortIPRangesByStartAddress;
using gw::model::IPRange;

// Both parse results are dereferenced without a check, so every address literal these tests pass
// must parse.
IPRange range(const std::string& start, const std::string& end) {
    return IPRange{*gw::net::IP::parse(start), *gw::net::IP::parse(end)};
}

// Turns a merge result into one vector of strings, so EXPECT_EQ compares the whole result and
// prints any difference readably.
std::vector<std::string> texts(const std::vector<IPRange>& ranges) {
    std::vector<std::string> out;
    for (const auto& r : ranges) out.push_back(r.StartAddress.toString() + "-" + r.EndAddress.toString());
    return out;
}

// The name is streamed into the failure message, so a failing case can be told apart from the
// others in the one test.
struct MergeCase {
    const char* name;
    std::vector<IPRange> in;
    std::vector<std::string> want;
};

TEST(MergeIPRanges, JoinsRangesThatOverlapOrTouchAndSortsTheRest) {
    const std::vector<MergeCase> cases = {
        {"empty", {}, {}},
        {"one range", {range("10.0.0.9", "10.0.0.3")}, {"10.0.0.9-10.0.0.3"}},
        {"touching", {range("10.0.0.1", "10.0.0.5"), range("10.0.0.6", "10.0.0.10")}, {"10.0.0.1-10.0.0.10"}},
        {"inside", {range("10.0.0.1", "10.0.0.10"), range("10.0.0.5", "10.0.0.7")}, {"10.0.0.1-10.0.0.10"}},
        {"gap of one",
         {range("10.0.0.1", "10.0.0.5"), range("10.0.0.7", "10.0.0.10")},
         {"10.0.0.1-10.0.0.5", "10.0.0.7-10.0.0.10"}},
        {"equal single addresses",
         {range("10.0.0.4", "10.0.0.4"), range("10.0.0.4", "10.0.0.4")},
         {"10.0.0.4-10.0.0.4"}},
        {"unsorted, apart",
         {range("10.0.0.20", "10.0.0.20"), range("10.0.0.1", "10.0.0.2"), range("10.0.0.10", "10.0.0.11")},
         {"10.0.0.1-10.0.0.2", "10.0.0.10-10.0.0.11", "10.0.0.20-10.0.0.20"}},
        {"a chain joined by its last link",
         {range("10.0.0.8", "10.0.0.8"), range("10.0.0.1", "10.0.0.3"), range("10.0.0.5", "10.0.0.7"),
          range("10.0.0.4", "10.0.0.4")},
         {"10.0.0.1-10.0.0.8"}},
        {"carry into the next octet",
         {range("10.0.0.250", "10.0.0.255"), range("10.0.1.0", "10.0.1.3")},
         {"10.0.0.250-10.0.1.3"}},
        {"the later end wins",
         {range("10.0.0.1", "10.0.0.9"), range("10.0.0.2", "10.0.0.3"), range("10.0.0.4", "10.0.0.12")},
         {"10.0.0.1-10.0.0.12"}},
        {"ipv6 touching",
         {range("2001:db8::10", "2001:db8::1f"), range("2001:db8::20", "2001:db8::20")},
         {"2001:db8::10-2001:db8::20"}},
        // The successor of the highest address wraps to zero; overlapping ranges there still join.
        {"overlap at the top of the space",
         {range("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff0", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
          range("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff8", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")},
         {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff0-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}},
    };
    // Non-fatal checks, so one failing case still lets the later cases run and report.
    for (const auto& c : cases) {
        EXPECT_EQ(texts(mergeIPRanges(c.in)), c.want) << c.name;
    }
}

TEST(MergeIPRanges, EqualStartsKeepTheirOrder) {
    // Apart from each other only by their ends: a stable sort keeps the second behind the first.
    const auto merged = mergeIPRanges({range("10.0.0.5", "10.0.0.5"), range("10.0.0.1", "10.0.0.1"),
                                       range("10.0.0.3", "10.0.0.3"), range("10.0.0.3", "10.0.0.3")});
    EXPECT_EQ(texts(merged), (std::vector<std::string>{"10.0.0.1-10.0.0.1", "10.0.0.3-10.0.0.3", "10.0.0.5-10.0.0.5"}));
}

// A range read from Cloud Director that a new one absorbs still sends back what else it had.
TEST(MergeIPRanges, AJoinedRangeKeepsWhatTheRangeReadHad) {
    // The decoded ranges carry keys the model does not name ("x-label", "x-other").
    const auto read = gw::json::decode<std::vector<IPRange>>(
        R"([{"startAddress":"10.0.0.5","endAddress":"10.0.0.9","x-label":"pool"},)"
        R"({"x-other":1,"startAddress":"10.0.0.20","endAddress":"10.0.0.20"}])");
    // ASSERT stops the test before the failed result would be dereferenced on the next line.
    ASSERT_TRUE(read) << read.error().message();
    std::vector<IPRange> ranges = *read;
    ranges.push_back(range("10.0.0.4", "10.0.0.4"));    // joins the first from below
    ranges.push_back(range("10.0.0.21", "10.0.0.21"));  // joins the second from above
    ranges.push_back(range("10.0.0.30", "10.0.0.30"));
    // The first range keeps "x-label" with its start lowered to .4. The second keeps "x-other",
    // still ahead of the address keys, with its end raised to .21. The .30 range, which joined
    // nothing, is encoded with no extra keys.
    EXPECT_EQ(gw::json::encode(mergeIPRanges(ranges)),
              R"([{"startAddress":"10.0.0.4","endAddress":"10.0.0.9","x-label":"pool"},)"
              R"({"x-other":1,"startAddress":"10.0.0.20","endAddress":"10.0.0.21"},)"
              R"({"startAddress":"10.0.0.30","endAddress":"10.0.0.30"}])");
}

// The comparator returns a negative, zero or positive value.
TEST(RangeOrder, ComparesStartAddressesByteWiseAndEqualityIgnoresTheInputForm) {
    EXPECT_LT(sortIPRangesByStartAddress(range("10.0.0.2", "10.0.0.2"), range("10.0.0.10", "10.0.0.10")), 0);
    EXPECT_GT(sortIPRangesByStartAddress(range("10.0.1.0", "10.0.1.0"), range("10.0.0.255", "10.0.0.255")), 0);
    // Only the starts are compared: the differing ends still give 0.
    EXPECT_EQ(sortIPRangesByStartAddress(range("10.0.0.1", "10.0.0.9"), range("10.0.0.1", "10.0.0.2")), 0);
    // IPv4 addresses (held IPv4-mapped) sort before ordinary IPv6 addresses above ::ffff:0:0.
    EXPECT_LT(sortIPRangesByStartAddress(range("10.0.0.1", "10.0.0.1"), range("2001:db8::1", "2001:db8::1")), 0);

    // A four-byte address, built without parsing any text.
    const std::uint8_t four[] = {10, 0, 0, 1};
    const IPRange fromFourBytes{gw::net::IP::fromBytes(four), gw::net::IP::fromBytes(four)};
    // The four-byte form, the IPv4-mapped text and the plain dotted text all compare equal.
    EXPECT_TRUE(equalIPRange(fromFourBytes, range("::ffff:10.0.0.1", "10.0.0.1")));
    // Ranges differing only in the end are unequal, and so are ranges differing only in the start.
    EXPECT_FALSE(equalIPRange(range("10.0.0.1", "10.0.0.2"), range("10.0.0.1", "10.0.0.3")));
    EXPECT_FALSE(equalIPRange(range("10.0.0.0", "10.0.0.2"), range("10.0.0.1", "10.0.0.2")));
}

}  // namespace
