// The first-match lookup table against a plain walk of its list, and the hashed replacement map.

#include "vtot/index.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "fixtures.h"
#include "vtot/internal.h"

namespace gw::vtot {
namespace {

using namespace gw::vtot::testing;

// wanted defaults to true, so only items that set it to false are filtered out.
struct Item {
    std::string key;
    std::string value;
    bool wanted = true;
};

bool isWanted(const Item& item) { return item.wanted; }

// The answer a walk of the list gives.
std::optional<std::size_t> walk(const std::vector<Item>& items, const std::string& key, bool filtered) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].key == key && (!filtered || items[i].wanted)) return i;
    }
    return std::nullopt;
}

TEST(FirstMatchIndex, AgreesWithAWalkOfTheList) {
    // Many keys (the table grows past several sizes), repeated keys with other values,
    // empty keys and values, keys that differ only at the end, and filtered-out elements.
    std::vector<Item> items;
    // Keys repeat every 1700 items, so name-0 to name-1299 appear twice and the rest once. Since
    // 1700 is a multiple of 5, both copies of a key share the same wanted flag; for example,
    // name-3 at items 3 and 1703 is filtered out both times.
    for (int i = 0; i < 3000; ++i) {
        items.push_back({"name-" + std::to_string(i % 1700), "id-" + std::to_string(i), i % 5 != 3});
    }
    items.push_back({"", "empty-key"});
    items.push_back({"long-" + std::string(300, 'x'), ""});
    items.push_back({"long-" + std::string(300, 'x') + "y", "other"});

    for (const bool filtered : {false, true}) {
        // A null filter keeps every item; otherwise only items the filter accepts can match.
        const FirstMatchIndex index(items, &Item::key, &Item::value, filtered ? &isWanted : nullptr);
        // Queries include keys never stored (the bare prefix, name-17000, and name-1700 to
        // name-1799) and the long key whose stored neighbour differs only by a trailing y.
        std::vector<std::string> keys = {"", "name-", "name-17000", "long-" + std::string(300, 'x')};
        for (int i = 0; i < 1800; ++i) keys.push_back("name-" + std::to_string(i));
        for (const std::string& key : keys) {
            const auto expected = walk(items, key, filtered);
            const auto hit = index.find(key);
            ASSERT_EQ(hit.has_value(), expected.has_value()) << key;
            if (hit) {
                // position is the index in the list, matching the walk's first hit.
                EXPECT_EQ(hit->position, *expected) << key;
                EXPECT_EQ(hit->value, items[*expected].value) << key;
            }
        }
    }
}

TEST(FirstMatchIndex, EmptyListFindsNothing) {
    const FirstMatchIndex index(std::vector<Item>{}, &Item::key, &Item::value);
    EXPECT_FALSE(index.find("").has_value());
    EXPECT_FALSE(index.find("x").has_value());
}

using WantedItems = FirstMatch<Item, &Item::key, &Item::value, &isWanted>;

// The typed index refers to its list, so a temporary list is refused at compile time.
static_assert(std::is_constructible_v<WantedItems, const std::vector<Item>&>);
static_assert(!std::is_constructible_v<WantedItems, std::vector<Item>&&>);

// Traced: the a at 0 is unwanted, so the first kept a is at 2, and the later a at 3 is never
// returned. c exists only as unwanted and gives nothing. find returns a pointer into the list
// itself.
TEST(FirstMatch, GivesTheElementAndValueOfTheFirstKeptMatch) {
    const std::vector<Item> items = {{"a", "1", false}, {"b", "2"}, {"a", "3"}, {"a", "4"}, {"c", "5", false}};
    const WantedItems index(items);
    const std::pair<const char*, int> cases[] = {{"a", 2}, {"b", 1}, {"c", -1}, {"A", -1}, {"", -1}};
    for (const auto& [key, position] : cases) {
        SCOPED_TRACE(key);
        if (position < 0) {
            EXPECT_EQ(index.find(key), nullptr);
            EXPECT_FALSE(index.findValue(key).has_value());
        } else {
            EXPECT_EQ(index.find(key), &items[position]);
            EXPECT_EQ(index.findValue(key), items[position].value);
        }
    }
}

// Keys match only the whole text. The /32 form, a longer address and a leading blank pass
// unchanged, while an empty key does match the empty string.
TEST(ReplacementIndex, MatchesWholeTextsOnly) {
    const ReplacementMap map = {{"203.0.113.5", "198.51.100.5"}, {"", "198.51.100.0"}};
    const ReplacementIndex index(map);
    const std::pair<std::string, std::string> cases[] = {
        {"203.0.113.5", "198.51.100.5"},
        {"203.0.113.50", "203.0.113.50"},
        {"203.0.113.5/32", "203.0.113.5/32"},
        {" 203.0.113.5", " 203.0.113.5"},
        {"", "198.51.100.0"},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(index.replace(address), expected) << address;
        EXPECT_EQ(checkReplacementIP(address, index), expected) << address;
    }
    std::string changed = "203.0.113.5";
    // apply changes the string in place and reports whether it did.
    EXPECT_TRUE(index.apply(changed));
    EXPECT_EQ(changed, "198.51.100.5");
    std::string kept = "10.0.0.1";
    EXPECT_FALSE(index.apply(kept));
    EXPECT_EQ(kept, "10.0.0.1");
    const ReplacementMap none;
    // changed now holds the new address, and an empty map leaves it as it is and returns false.
    EXPECT_FALSE(ReplacementIndex(none).apply(changed));

    FWTarget target;
    target.IPAddresses = {"203.0.113.5", "10.0.0.1", "203.0.113.5-203.0.113.9"};
    target.IPSets = {"203.0.113.5"};
    // Only IPAddresses entries that equal a key are replaced; the range and the IP set name stay.
    replaceTargetIPs(target, index);
    EXPECT_EQ(target.IPAddresses, (Strings{"198.51.100.5", "10.0.0.1", "203.0.113.5-203.0.113.9"}));
    EXPECT_EQ(target.IPSets, Strings{"203.0.113.5"});
}

}  // namespace
}  // namespace gw::vtot
