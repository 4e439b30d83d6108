#include "common/format.h"

#include <gtest/gtest.h>

#include "common/secret.h"

namespace {

TEST(Sprintf, Placeholders) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {gw::Sprintf("got bad HTTP status code %d", 401), "got bad HTTP status code 401"},
        {gw::Sprintf("%s_%s", "tcp", "443"), "tcp_443"},
        {gw::Sprintf("%s_%s", "tcp", ""), "tcp_"},
        {gw::Sprintf("100%% of %s", "it"), "100% of it"},
        {gw::Sprintf("Search error %q", "(a=b)"), "Search error \"(a=b)\""},
        {gw::Sprintf("missing %s and %d", "one"), "missing one and %!d(MISSING)"},
        {gw::Sprintf("extra", 1, "two"), "extra 1 two"},
        {gw::Sprintf("%x stays", 1), "%x stays 1"},
        {gw::Sprintf("trailing %"), "trailing %"},
        {gw::Sprintf("%d", -9223372036854775807LL - 1), "-9223372036854775808"},
        {gw::Sprintf("%v", 0.3), "0.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Secret, ComparesAndMoves) {
    gw::Secret a("s3cret");
    gw::Secret b("s3cret");
    EXPECT_TRUE(a == b);
    gw::Secret c(std::move(a));
    EXPECT_EQ(c.reveal(), "s3cret");
    EXPECT_TRUE(a.empty());  // NOLINT: moved-from secrets are wiped
    c = gw::Secret("other");
    EXPECT_FALSE(c == b);
}

}  // namespace
