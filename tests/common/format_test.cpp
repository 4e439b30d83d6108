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

// Text from servers may hold control characters and escape sequences; what is escaped is
// made visible, ordinary text (UTF-8 and backslashes too) stays as it is.
TEST(EscapeControls, MakesControlsVisibleAndLeavesTextAlone) {
    struct Case {
        const char* what;
        std::string text, want;
    };
    const Case cases[] = {
        {"plain text", "web-servers 10.0.0.1/24 100%", "web-servers 10.0.0.1/24 100%"},
        {"backslashes and quotes", R"(CN=Smith\, John "x")", R"(CN=Smith\, John "x")"},
        {"UTF-8", "Gr\303\274\303\237e \342\202\254 \360\237\224\245",
         "Gr\303\274\303\237e \342\202\254 \360\237\224\245"},
        {"line ends and tab", "a\nb\r\tc", R"(a\nb\r\tc)"},
        {"colour and screen clearing", "\x1b[31mred\x1b[2J", R"(\x1b[31mred\x1b[2J)"},
        {"window title", "\x1b]0;owned\x07", R"(\x1b]0;owned\x07)"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), R"(a\x00b\x7f)"},
        {"C1 controls", "\302\2332J\302\205", R"(\u009b2J\u0085)"},
        {"a lone 8-bit CSI", "\2332J", R"(\x9b2J)"},
        {"cut and overlong sequences", "\xe2\x82 \xc0\xaf", R"(\xe2\x82 \xc0\xaf)"},
        {"surrogates and beyond U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80", R"(\xed\xa0\x80\xf4\x90\x80\x80)"},
    };
    for (const auto& c : cases) EXPECT_EQ(gw::escapeControls(c.text), c.want) << c.what;
}

// %q quotes and escapes, so that the quoted text reads back without doubt.
TEST(Sprintf, QuotedTextIsEscaped) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {gw::Sprintf("no edge gateway %q", "edge-01"), R"(no edge gateway "edge-01")"},
        {gw::Sprintf("%q", R"(say "hi")"), R"("say \"hi\"")"},
        {gw::Sprintf("%q", R"(a\b)"), R"("a\\b")"},
        {gw::Sprintf("%q", "edge\x1b[2J\n"), R"("edge\x1b[2J\n")"},
        {gw::Sprintf("%q", "\xc3\xa9t\xc3\xa9"), "\"\xc3\xa9t\xc3\xa9\""},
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
