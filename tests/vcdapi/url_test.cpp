#include "vcdapi/url.h"

#include <gtest/gtest.h>

namespace gw::vcdapi {
namespace {

TEST(FilterValue, ReservedCharactersAreEscaped) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"vdc-1", "vdc-1"},
        {"a,b", "a\\,b"},
        {"a;b", "a\\;b"},
        {"f(x)", "f\\(x\\)"},
        {"back\\slash", "back\\\\slash"},
        {"a,b;c(d)\\e", "a\\,b\\;c\\(d\\)\\\\e"},
        {"==!=*", "==!=*"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escapeFilterValue(c.in), c.out) << c.in;
}

TEST(Query, EveryKeyAndValueIsPercentEncoded) {
    EXPECT_EQ(encodeQuery({{"filter", "orgVdc.name==a\\,b"}, {"pageSize", "128"}}),
              "filter=orgVdc.name%3D%3Da%5C%2Cb&pageSize=128");
    // Characters that would end or split the value, or start a fragment.
    EXPECT_EQ(encodeQueryComponent("a&b=c+d e#f?g/h%"), "a%26b%3Dc%2Bd%20e%23f%3Fg%2Fh%25");
    EXPECT_EQ(encodeQueryComponent("Grüße"), "Gr%C3%BC%C3%9Fe");
    EXPECT_EQ(encodeQuery({}), "");
}

TEST(PathSegment, CannotAddSegmentsOrAQuery) {
    EXPECT_EQ(encodePathSegment("urn:vcloud:gateway:1234-ab"), "urn:vcloud:gateway:1234-ab");
    EXPECT_EQ(encodePathSegment("../x/y?z#w"), "..%2Fx%2Fy%3Fz%23w");
}

TEST(UrlParse, SplitsAndRebuilds) {
    auto url = Url::parse("https://VCD.example.com:8443/api?x=1");
    ASSERT_TRUE(url.ok()) << url.error().message();
    EXPECT_EQ(url->host, "VCD.example.com");
    EXPECT_EQ(url->port, "8443");
    EXPECT_EQ(url->path, "/api");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->origin(), "https://VCD.example.com:8443");
    EXPECT_EQ(url->withoutQuery(), "https://VCD.example.com:8443/api");
    EXPECT_EQ(url->str(), "https://VCD.example.com:8443/api?x=1");
}

TEST(UrlParse, RefusesWhatIsNotAPlainHttpsUrl) {
    for (const char* text : {"", "/api", "not a url", "http://vcd.example.com/api", "ftp://vcd.example.com/",
                             "https://user:secret@vcd.example.com/api", "https://"}) {
        auto url = Url::parse(text);
        EXPECT_FALSE(url.ok()) << text;
        if (!url.ok()) {
            EXPECT_EQ(url.error().message().find("secret"), std::string::npos) << url.error().message();
        }
    }
}

TEST(UrlResolve, RelativeAndAbsoluteReferences) {
    auto base = Url::parse("https://127.0.0.1:4443/cloudapi/1.0.0/edgeGateways?pageSize=128");
    ASSERT_TRUE(base.ok());
    auto relative = base->resolve("/api/task/abc");
    ASSERT_TRUE(relative.ok());
    EXPECT_EQ(relative->str(), "https://127.0.0.1:4443/api/task/abc");
    auto absolute = base->resolve("https://other.example.com/x?page=2");
    ASSERT_TRUE(absolute.ok());
    EXPECT_FALSE(absolute->sameOrigin(*base));
    EXPECT_EQ(absolute->query, "page=2");
}

TEST(UrlOrigin, DefaultPortAndLetterCase) {
    auto a = Url::parse("https://VCD.example.com/api");
    auto b = Url::parse("https://vcd.example.com:443/cloudapi/x");
    auto c = Url::parse("https://vcd.example.com:8443/api");
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_TRUE(a->sameOrigin(*b));
    EXPECT_FALSE(a->sameOrigin(*c));
}

TEST(LinkHeader, FindsTargetsOfOneRelation) {
    const std::vector<std::string> fields{
        "<https://h/c?page=1&pageSize=2>;rel=\"firstPage\";type=\"application/json\"",
        "<https://h/c?page=3&pageSize=2>;rel=\"nextPage\";type=\"application/json\", "
        "<https://h/c?page=9&pageSize=2>;rel=\"lastPage\"",
        "<https://h/c?filter=a%2Cb>; rel=nextPage",
        "<https://h/other>;rel=\"nextPageToken\"",
    };
    EXPECT_EQ(linkTargets(fields, "nextPage"),
              (std::vector<std::string>{"https://h/c?page=3&pageSize=2", "https://h/c?filter=a%2Cb"}));
    EXPECT_EQ(linkTargets(fields, "lastPage"), (std::vector<std::string>{"https://h/c?page=9&pageSize=2"}));
    EXPECT_TRUE(linkTargets(fields, "previousPage").empty());
    EXPECT_TRUE(linkTargets({"garbage", "<unterminated"}, "nextPage").empty());
}

TEST(LinkHeader, ReadsEveryLinkOfEveryField) {
    struct Case {
        const char* what;
        std::vector<std::string> fields;
        std::vector<std::string> nextPages;
    };
    const Case cases[] = {
        {"several relations in one rel",
         {"<https://h/c?cursor=abc&pageSize=25>;rel=\"lastPage nextPage\""},
         {"https://h/c?cursor=abc&pageSize=25"}},
        {"relations in other letter case and blanks around",
         {"<https://h/n> ; REL = \"  firstpage   NEXTPAGE \" "},
         {"https://h/n"}},
        {"several links in one field, then another field",
         {"<https://h/1>;rel=\"firstPage previousPage\";type=\"application/json\", "
          "<https://h/3>;rel=\"lastPage nextPage\";type=\"application/json\"",
          "<https://h/c>;rel=add;type=\"application/json\"", "<https://h/edge>;rel=\"up\""},
         {"https://h/3"}},
        {"a comma and a link inside a quoted parameter",
         {"<https://h/a>;title=\"one, <https://h/evil>;rel=nextPage\";rel=lastPage, <https://h/b>;rel=nextPage"},
         {"https://h/b"}},
        {"escaped quote inside a quoted parameter",
         {"<https://h/a>;title=\"say \\\"hi\\\", rel=nextPage\";rel=\"previousPage\", <https://h/b>;rel=nextPage"},
         {"https://h/b"}},
        {"only the first rel counts", {"<https://h/a>;rel=lastPage;rel=nextPage"}, {}},
        {"a relation is a whole word", {"<https://h/a>;rel=\"nextPageToken\"", "<https://h/b>;rel=next"}, {}},
        {"a comma inside the target", {"<https://h/c?filter=a,b>;rel=nextPage"}, {"https://h/c?filter=a,b"}},
        {"malformed links are skipped, the rest read",
         {"garbage;rel=nextPage, <https://h/ok>;rel=nextPage",
          "<https://h/x> junk;rel=nextPage, <https://h/y>;rel=nextPage"},
         {"https://h/ok", "https://h/y"}},
        {"no links", {"", " , ,"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(linkTargets(c.fields, "nextPage"), c.nextPages) << c.what;

    const auto links = parseLinks({"<https://h/3>;rel=\"lastPage nextPage\", <https://h/c>;rel=add"});
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].target, "https://h/3");
    EXPECT_EQ(links[0].relations, (std::vector<std::string>{"lastPage", "nextPage"}));
    EXPECT_EQ(links[1].relations, (std::vector<std::string>{"add"}));
}

}  // namespace
}  // namespace gw::vcdapi
