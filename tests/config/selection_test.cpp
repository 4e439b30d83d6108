// The environments each side offers and the order in which it offers them.
#include "config/selection.h"

#include <gtest/gtest.h>

#include "capture.h"

namespace gw::config {
namespace {

// Each entry gets the same status and a placeholder host; for ordering, only the keys matter.
std::map<std::string, PRG> environments(std::initializer_list<const char*> names) {
    std::map<std::string, PRG> out;
    for (const char* name : names) out.emplace(name, PRG{name, Status::Legacy, "https://h", ""});
    return out;
}

TEST(EnvironmentOrder, OrdersByTheNumberInTheName) {
    struct Case {
        const char* what;
        std::map<std::string, PRG> prgs;
        std::vector<std::string> want;
    };
    // Worked cases: de-11 sorts after de-2 because the numbers are compared, not the text. The
    // prefix is ignored, so fr-3 comes before at-10. When numbers are equal, the map's key order
    // decides, so de-7 comes before fr-7. "010" reads as 10, so it follows 9. Names without a
    // number come last in map order, with uppercase "DE-1" before "de-x" and "lab".
    const std::vector<Case> cases = {
        {"numbers, not text", environments({"de-42", "de-11", "de-2", "de-1"}), {"de-1", "de-2", "de-11", "de-42"}},
        {"the letters do not count", environments({"fr-3", "de-20", "at-10"}), {"fr-3", "at-10", "de-20"}},
        {"equal numbers keep the map's order", environments({"fr-7", "de-7", "at-8"}), {"de-7", "fr-7", "at-8"}},
        {"leading zeros", environments({"de-010", "de-9"}), {"de-9", "de-010"}},
        {"names without a number follow",
         environments({"lab", "de-5", "DE-1", "de-x"}),
         {"de-5", "DE-1", "de-x", "lab"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        const auto got = environmentOrder(c.prgs);
        ASSERT_TRUE(got.ok()) << c.what;
        EXPECT_EQ(*got, c.want) << c.what;
    }
}

TEST(EnvironmentOrder, ReadsTheNumberOfTheFirstMatch) {
    struct Case {
        std::string name;
        std::optional<long long> want;
    };
    // The number is read after the first lowercase "de-" anywhere in the name. "d-5", "DE-5", a
    // bare "de-" and digits without the prefix give no number, and the largest long long still
    // parses.
    const std::vector<Case> cases = {
        {"de-1", 1},
        {"de-42", 42},
        {"xde-7y", 7},
        {"de-3-de-4", 3},
        {"d-5", std::nullopt},
        {"DE-5", std::nullopt},
        {"de-", std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"de-9223372036854775807", 9223372036854775807LL},
    };
    for (const auto& c : cases) {
        auto got = environmentNumber(c.name);
        ASSERT_TRUE(got.ok()) << c.name;
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// One past the long long maximum is an error, not an absent number, and the message quotes the
// digits.
TEST(EnvironmentOrder, ANumberTooLargeIsAnError) {
    auto number = environmentNumber("de-9223372036854775808");
    ASSERT_FALSE(number.ok());
    EXPECT_NE(number.error().message().find("9223372036854775808"), std::string::npos) << number.error().message();

    // environmentOrder passes the error on and names the whole environment name.
    auto order = environmentOrder(environments({"de-1", "de-99999999999999999999"}));
    ASSERT_FALSE(order.ok());
    EXPECT_NE(order.error().message().find("de-99999999999999999999"), std::string::npos) << order.error().message();
}

// Source is offered only Legacy entries and Destination only Active ones, so lab-1 is in neither.
// An entry with an empty URL is dropped.
TEST(OfferedEnvironments, KeepsTheStatusAndLeavesOutEnvironmentsWithoutURL) {
    const std::map<std::string, PRG> table = {
        {"de-1", {"de-1", Status::Legacy, "https://one", ""}},  {"de-2", {"de-2", Status::Legacy, "", ""}},
        {"de-5", {"de-5", Status::Active, "https://five", ""}}, {"de-6", {"de-6", Status::Active, "https://six", ""}},
        {"lab-1", {"lab-1", Status::Lab, "https://lab", ""}},
    };
    // A DEBUG level is needed so the dropped-entry line reaches the captured output.
    test::ScopedEnv level("LOGLEVEL", "DEBUG");
    test::CaptureStdout out;
    const auto legacy = offeredEnvironments(statusOf(Side::Source), table);
    const auto active = offeredEnvironments(statusOf(Side::Destination), table);
    EXPECT_EQ(*environmentOrder(legacy), (std::vector<std::string>{"de-1"}));
    EXPECT_EQ(*environmentOrder(active), (std::vector<std::string>{"de-5", "de-6"}));
    EXPECT_EQ(legacy.at("de-1").VCloudHost, "https://one");
    const std::string log = out.text();
    EXPECT_NE(log.find("[DEBUG] environment de-2 has no Cloud Director URL"), std::string::npos) << log;
    // Entries that are kept produce no such log line.
    EXPECT_EQ(log.find("de-1 has no"), std::string::npos) << log;
}

}  // namespace
}  // namespace gw::config
