/*
 * Tests how search endpoints are built from search text and parameters, and the paging helpers.
 * nextEndpoint finds the next page in a Link header, collectPages follows a chain of pages through
 * a PageSource, and joinPages merges the JSON arrays of several pages into one. Chain serves pages
 * from a map and records each endpoint asked for, so tests check the order and number of requests
 * as well as the result.
 */
#include <gtest/gtest.h>

#include <map>

#include "tpmclient/tpm.h"

using namespace gw::tpmclient;

namespace {

// Sets the named flags through pointers to members, so a case lists only the flags it needs.
SearchParams flags(std::initializer_list<bool SearchFlags::*> set) {
    SearchParams p;
    for (auto f : set) p.Flags.*f = true;
    return p;
}

TEST(SearchEndpoint, EncodesSearchTextFieldsAndFlags) {
    SearchParams fields;
    fields.Fields.Username = "svc user";
    fields.Fields.Any = "y";
    fields.Fields.Tag = "a=b";
    // All eleven flags, to check each one's term and where it falls in the order.
    SearchParams all =
        flags({&SearchFlags::HasExpiry, &SearchFlags::HasExternal, &SearchFlags::HasFile, &SearchFlags::HasLinked,
               &SearchFlags::IsActive, &SearchFlags::IsArchived, &SearchFlags::IsFavorite, &SearchFlags::IsLinked,
               &SearchFlags::IsLocked, &SearchFlags::IsNotLinked, &SearchFlags::IsNotLocked});
    struct Case {
        std::string search;
        std::vector<SearchParams> params;
        std::string endpoint;
    };
    // The empty search gives no any: term at all. Terms are joined with "+", a space becomes "+",
    // and "&" becomes %26. The characters "~", ".", "_" and "-" stay as they are, while "+", "/"
    // and ":" are escaped. UTF-8 is escaped byte by byte.
    const Case cases[] = {
        {"zedudu-duviziri", {}, "/passwords/search/any:zedudu-duviziri.json"},
        {"", {}, "/passwords/search/.json"},
        {"abc",
         {flags({&SearchFlags::IsActive, &SearchFlags::HasFile})},
         "/passwords/search/any:abc+has:file+is:active.json"},
        {"a b&c", {}, "/passwords/search/any:a+b%26c.json"},
        {"x+y/z:1~._-", {}, "/passwords/search/any:x%2By%2Fz%3A1~._-.json"},
        {"\xC3\xA4", {}, "/passwords/search/any:%C3%A4.json"},
        // Keys in byte order: capitals before lower case; a key's values in the order added.
        {"abc", {fields}, "/passwords/search/Any:y+Tag:a%3Db+Username:svc+user+any:abc.json"},
        {"",
         {all},
         "/passwords/search/has:expiry+has:external+has:file+has:linked+is:active+is:archived+is:favorite+"
         "is:linked+is:locked+is:notlinked+is:notlocked.json"},
        // Only the first parameters count.
        {"q",
         {flags({&SearchFlags::IsLocked}), flags({&SearchFlags::IsActive})},
         "/passwords/search/any:q+is:locked.json"},
    };
    // The search text is also the failure label, since it tells the cases apart except where two
    // share "abc" or "".
    for (const auto& c : cases) EXPECT_EQ(searchEndpoint(c.search, c.params), c.endpoint) << c.search;
}

// UsernameEmail is set before Access, yet Access comes first. IsNotLocked is named before
// HasExpiry, yet has:expiry comes first. Fields come before flags, and each group keeps a fixed
// order of its own rather than the order in which values were set.
TEST(SearchEndpoint, AddSearchValuesKeepsFieldOrderThenFlagOrder) {
    SearchParams p = flags({&SearchFlags::IsNotLocked, &SearchFlags::HasExpiry});
    p.Fields.UsernameEmail = "u@e";
    p.Fields.Access = "acc";
    QueryTerms terms;
    addSearchValues(terms, p);
    const QueryTerms expected{{"Access", "acc"}, {"UsernameEmail", "u@e"}, {"has", "expiry"}, {"is", "notlocked"}};
    EXPECT_EQ(terms, expected);
}

// The endpoint runs from just after the first "/v5" to the last ">". The second case shows that a
// "/v5" in the base path wins, and the third shows that a header with several links is not split.
// A missing "/v5", a missing ">", or a ">" before the "/v5" gives a Paging error.
TEST(Paging, NextEndpointIsBetweenTheFirstV5AndTheLastAngleBracket) {
    struct Case {
        std::string link;
        std::string endpoint;  // empty: an error
    };
    const Case cases[] = {
        {"<https://pm/index.php/api/v5/passwords/search/any:x/page/2.json>; rel=\"next\"",
         "/passwords/search/any:x/page/2.json"},
        {"<https://pm/v5/index.php/api/v5/p/2.json>", "/index.php/api/v5/p/2.json"},
        {"<https://pm/index.php/api/v5/a.json>; rel=\"next\", <https://pm/x>; rel=\"last\"",
         "/a.json>; rel=\"next\", <https://pm/x"},
        {"<https://pm/index.php/api/v4/p/2.json>; rel=\"next\"", ""},
        {"https://pm/index.php/api/v5/p/2.json", ""},
        {"> /v5", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto next = paging::nextEndpoint(c.link);
        if (c.endpoint.empty()) {
            ASSERT_FALSE(next.ok()) << c.link;
            EXPECT_EQ(next.error().code(), gw::Errc::Paging);
            EXPECT_NE(next.error().message().find("names no next page"), std::string::npos);
        } else {
            ASSERT_TRUE(next.ok()) << c.link;
            EXPECT_EQ(*next, c.endpoint);
        }
    }
}

// Each join drops the closing "]" of one page and the opening "[" of the next and puts a comma
// between them. For example, "[1]", "[2,3]" and "[4]" become "[1" + "," + "2,3" + "," + "4]". A
// single page is never checked.
TEST(Paging, JoinPagesMakesOneListOrTheFirstJoinError) {
    const std::string suffix = "can't cut suffix from response, this should really not happen";
    const std::string prefix = "can't cut prefix from next response, this should really not happen";
    struct Case {
        std::vector<std::string> pages;
        std::string joined;  // or the error text
        bool ok;
    };
    const Case cases[] = {
        {{"[1,2]"}, "[1,2]", true},
        {{"not json"}, "not json", true},  // one page is returned unchanged
        {{"[1,2]", "[3]"}, "[1,2,3]", true},
        {{"[1]", "[2,3]", "[4]"}, "[1,2,3,4]", true},
        {{"[1] ", "[2]"}, suffix, false},  // no white space is trimmed
        {{"[1]", " [2]"}, prefix, false},
        {{"[1]", ""}, prefix, false},
        {{"", "[2]"}, suffix, false},
        {{"[1]", "]", "[3]"}, prefix, false},
        // The last join is checked first: the broken third page wins over the broken first.
        {{"[1", "[2]", "3]"}, prefix, false},
        {{"[1]", "[2", "[3]"}, suffix, false},
    };
    for (const auto& c : cases) {
        auto joined = paging::joinPages(c.pages);
        ASSERT_EQ(joined.ok(), c.ok) << c.joined;
        if (c.ok) {
            EXPECT_EQ(*joined, c.joined);
        } else {
            EXPECT_EQ(joined.error().message(), c.joined);
            EXPECT_EQ(joined.error().code(), gw::Errc::Paging);
        }
    }
}

// Pages served from a table; "" means no Link header.
struct Chain {
    // Maps an endpoint to its body and Link header; an empty link is served as no header.
    std::map<std::string, std::pair<std::string, std::string>> pages;  // endpoint → (body, link)
    std::vector<std::string> asked;
    paging::PageSource source() {
        return [this](const std::string& endpoint) -> gw::Result<paging::Page> {
            asked.push_back(endpoint);
            const auto it = pages.find(endpoint);
            // An unknown endpoint gives a 404 HttpStatus error, which collectPages passes on; the
            // failing second page case relies on this.
            if (it == pages.end()) return gw::Error("no page " + endpoint, gw::Errc::HttpStatus, 404);
            paging::Page page{it->second.first, std::nullopt};
            if (!it->second.second.empty()) page.link = it->second.second;
            return page;
        };
    }
};

std::string linkTo(const std::string& endpoint) {
    return "<https://pm/tpm/index.php/api/v5" + endpoint + ">; rel=\"next\"";
}

// collectPages updates the endpoint argument in place, leaving the last page it fetched.
TEST(Paging, CollectPagesFollowsLinksInOrder) {
    Chain chain;
    chain.pages["/s.json"] = {"[1]", linkTo("/s/page/2.json")};
    chain.pages["/s/page/2.json"] = {"[2]", linkTo("/s/page/3.json")};
    chain.pages["/s/page/3.json"] = {"[3]", ""};
    std::string endpoint = "/s.json";
    auto pages = paging::collectPages(endpoint, chain.source());
    ASSERT_TRUE(pages.ok()) << pages.error().message();
    EXPECT_EQ(*pages, (std::vector<std::string>{"[1]", "[2]", "[3]"}));
    EXPECT_EQ(chain.asked, (std::vector<std::string>{"/s.json", "/s/page/2.json", "/s/page/3.json"}));
    EXPECT_EQ(endpoint, "/s/page/3.json");
}

// collectPages remembers the endpoints it has asked for and fails on a repeat before asking again.
// The page linking to itself is fetched once, and the two-page cycle is fetched twice.
TEST(Paging, CollectPagesEndsChainsThatDoNotEnd) {
    struct Case {
        const char* what;
        std::map<std::string, std::pair<std::string, std::string>> pages;
        std::string message;
        std::size_t asked;
    };
    const Case cases[] = {
        {"a page linking to itself",
         {{"/a.json", {"[1]", linkTo("/a.json")}}},
         "the password manager's pages link back to \"/a.json\"",
         1},
        {"two pages linking to each other",
         {{"/a.json", {"[1]", linkTo("/b.json")}}, {"/b.json", {"[2]", linkTo("/a.json")}}},
         "the password manager's pages link back to \"/a.json\"",
         2},
        {"a link without a next page",
         {{"/a.json", {"[1]", "<https://pm/index.php/api/v4/b.json>"}}},
         "names no next page",
         1},
        {"a failing second page", {{"/a.json", {"[1]", linkTo("/gone.json")}}}, "no page /gone.json", 2},
    };
    for (const auto& c : cases) {
        Chain chain;
        chain.pages = c.pages;
        std::string endpoint = "/a.json";
        auto pages = paging::collectPages(endpoint, chain.source());
        ASSERT_FALSE(pages.ok()) << c.what;
        EXPECT_NE(pages.error().message().find(c.message), std::string::npos) << pages.error().message();
        EXPECT_EQ(chain.asked.size(), c.asked) << c.what;
    }
}

// The bound is on the total bytes collected. With 9, all three pages fit, since 3+3+3 = 9. With 8,
// the third page fails (9 > 8), with 5 the second (6 > 5), and with 2 already the first. The
// failing page is fetched before it is counted, and the message names it.
TEST(Paging, CollectPagesStopsAtTheByteBound) {
    struct Case {
        std::size_t maxBytes;
        std::size_t asked;
        bool ok;
    };
    // Three pages of three bytes each.
    const Case cases[] = {{9, 3, true}, {8, 3, false}, {5, 2, false}, {2, 1, false}};
    for (const auto& c : cases) {
        Chain chain;
        chain.pages["/s.json"] = {"[1]", linkTo("/s/page/2.json")};
        chain.pages["/s/page/2.json"] = {"[2]", linkTo("/s/page/3.json")};
        chain.pages["/s/page/3.json"] = {"[3]", ""};
        std::string endpoint = "/s.json";
        auto pages = paging::collectPages(endpoint, chain.source(), c.maxBytes);
        EXPECT_EQ(chain.asked.size(), c.asked) << c.maxBytes;
        if (c.ok) {
            ASSERT_TRUE(pages.ok()) << pages.error().message();
            EXPECT_EQ(pages->size(), 3u);
            continue;
        }
        ASSERT_FALSE(pages.ok()) << c.maxBytes;
        EXPECT_EQ(pages.error().code(), gw::Errc::ResponseTooLarge);
        EXPECT_EQ(pages.error().message(), "the password manager's answer to \"" + chain.asked.back() +
                                               "\" holds more than " + std::to_string(c.maxBytes) + " bytes");
    }
}

// Each link appends an "x", so no endpoint repeats and only the page limit stops the chain.
// Exactly kMaxPages requests are made before the error.
TEST(Paging, CollectPagesStopsAfterTheLastAllowedPage) {
    // An endless chain of distinct pages.
    std::size_t asked = 0;
    auto endless = [&](const std::string& endpoint) -> gw::Result<paging::Page> {
        ++asked;
        return paging::Page{"[0]", linkTo(endpoint + "x")};
    };
    std::string endpoint = "/p";
    auto pages = paging::collectPages(endpoint, endless);
    ASSERT_FALSE(pages.ok());
    EXPECT_EQ(pages.error().message(), "the password manager's answer runs past 1000 pages");
    EXPECT_EQ(asked, kMaxPages);

    // A chain of exactly the allowed length is fine.
    std::size_t served = 0;
    auto bounded = [&](const std::string& e) -> gw::Result<paging::Page> {
        ++served;
        paging::Page page{"[0]", std::nullopt};
        // The kMaxPages-th page has no link, so a chain of exactly the limit passes: the limit is
        // inclusive.
        if (served < kMaxPages) page.link = linkTo(e + "x");
        return page;
    };
    endpoint = "/p";
    auto all = paging::collectPages(endpoint, bounded);
    ASSERT_TRUE(all.ok()) << all.error().message();
    EXPECT_EQ(all->size(), kMaxPages);
}

}  // namespace
