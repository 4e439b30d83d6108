// The JSON value that keeps numbers and member order as received.

#include "json/json.h"

#include <gtest/gtest.h>

namespace json = gw::json;

namespace {

TEST(Json, DumpsCompactlyWhatItParsed) {
    const struct {
        const char* input;
        const char* dumped;
    } cases[] = {
        {" null ", "null"},
        {"true", "true"},
        {"[ 1 , -2 , 3.0 , 4e-3 , 5E+10 , 123456789012345678901234567890 ]",
         "[1,-2,3.0,4e-3,5E+10,123456789012345678901234567890]"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {R"({ "b" : { } , "a" : [ ] , "b" : "\u0041\n" })", R"({"b":{},"a":[],"b":"A\n"})"},
        {R"("\u001f\u007f")", "\"\\u001f\x7f\""},
    };
    for (const auto& c : cases) {
        auto parsed = json::Json::parse(c.input);
        ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().message();
        EXPECT_EQ(parsed->dump(), c.dumped) << c.input;
    }
}

// Numbers are equal only when their texts are, so 1.0 and 1 differ.
TEST(Json, NumbersCompareByTheirText) {
    auto a = json::Json::parse("1.0");
    auto b = json::Json::parse("1");
    auto c = json::Json::parse("1.0");
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*a, *c);
    EXPECT_EQ(json::Json::fromInt(-42).numberText(), "-42");
    // fromInt produces the same text a parse gives, so the two compare equal.
    EXPECT_EQ(*json::Json::parse("-42"), json::Json::fromInt(-42));
}

// With "a" given twice, find returns the later one.
TEST(Json, FindGivesTheLastMemberOfThatName) {
    auto j = json::Json::parse(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(j);
    ASSERT_NE(j->find("a"), nullptr);
    EXPECT_EQ(j->find("a")->numberText(), "3");
    EXPECT_EQ(j->find("c"), nullptr);
    // find on a value that is not an object gives nullptr.
    EXPECT_EQ(json::Json::fromInt(1).find("a"), nullptr);
}

// Accessors of the wrong kind give empty values rather than failing.
TEST(Json, AccessorsOfAnotherKindGiveEmptyValues) {
    const json::Json s = json::Json::fromString("x");
    EXPECT_EQ(s.numberText(), "");
    EXPECT_FALSE(s.boolValue());
    EXPECT_TRUE(s.arrayValue().empty());
    EXPECT_EQ(json::Json().stringValue(), "");
    EXPECT_EQ(json::Json::fromObject({{"k", json::Json::fromBool(true)}}).dump(), R"({"k":true})");
}

}  // namespace
