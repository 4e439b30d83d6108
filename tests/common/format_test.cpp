#include "common/format.h"

#include <gtest/gtest.h>

#include "common/secret.h"

namespace {

// Formats that do not fit their arguments do not compile; format_misuse.cpp holds them.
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
        {gw::Sprintf("%d", -9223372036854775807LL - 1), "-9223372036854775808"},
        {gw::Sprintf("%v", 0.3), "0.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A format known only at run time is not checked; a wrong one never reads past the arguments.
TEST(Sprintf, RuntimeFormatsThatDoNotFit) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {gw::Sprintf(gw::RuntimeFormat("%s_%s"), "tcp", "443"), "tcp_443"},
        {gw::Sprintf(gw::RuntimeFormat("missing %s and %d"), "one"), "missing one and %!d(MISSING)"},
        {gw::Sprintf(gw::RuntimeFormat("extra"), 1, "two"), "extra 1 two"},
        {gw::Sprintf(gw::RuntimeFormat("%x stays"), 1), "%x stays 1"},
        {gw::Sprintf(gw::RuntimeFormat("trailing %")), "trailing %"},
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
