// Name lists of the selection maps, sorted without regard to letter case.

#include "model/maps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace model = gw::model;

namespace {

using Names = std::vector<std::string>;

model::Orgs orgs(const Names& names) {
    model::Orgs out;
    for (const auto& n : names) out[n] = model::OrgReference{n, "urn:vcloud:org:" + n, "", ""};
    return out;
}

TEST(NameLists, AreSortedWithoutRegardToCase) {
    const struct {
        Names keys;
        Names sorted;
    } cases[] = {
        {{}, {}},
        {{"beta", "Alpha", "alpha2"}, {"Alpha", "alpha2", "beta"}},
        {{"Ab", "A_b"}, {"Ab", "A_b"}},  // '_' sorts after the upper-case letters
        {{"zulu", "Émile", "Zeta", "echo"}, {"echo", "Zeta", "zulu", "Émile"}},
        {{"b", "B", "a"}, {"a", "B", "b"}},  // equal but for case: the map's order stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orgs(c.keys).List(), c.sorted);
        model::OrgVDCs vdcs;
        model::Edges edges;
        for (const auto& k : c.keys) {
            vdcs[k] = model::VDCRecord{k, "", "", "org"};
            edges[k].Name = k;
        }
        EXPECT_EQ(vdcs.List(), c.sorted);
        EXPECT_EQ(edges.List(), c.sorted);
    }
}

TEST(SortCaseInsensitive, ComparesUpperCaseForms) {
    const struct {
        const char* i;
        const char* j;
        int want;
    } cases[] = {
        {"abc", "ABC", 0},         {"abc", "abd", -1}, {"b", "A", 1}, {"Ab", "A_b", -1}, {"", "", 0}, {"", "a", -1},
        {"straße", "STRASSE", 1},  // the simple mapping keeps ß as it is
        {"σίσυφος", "ΣΊΣΥΦΟΣ", 0}, {"ǆ", "Ǆ", 0},      {"é", "É", 0}, {"\xff", "a", 1},  // invalid UTF-8 is compared
                                                                                         // byte by byte
        {"a\xc3", "A\xc3", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model::sortCaseInsensitive(c.i, c.j), c.want) << c.i << " vs " << c.j;
        EXPECT_EQ(model::sortCaseInsensitive(c.j, c.i), -c.want) << c.j << " vs " << c.i;
    }
}

TEST(SortCaseInsensitive, UpperCaseFormKeepsInvalidBytes) {
    EXPECT_EQ(model::upperCaseForm("ab\xe2\x82"), "AB\xe2\x82");
    EXPECT_EQ(model::upperCaseForm("ñu"), "ÑU");
}

}  // namespace
