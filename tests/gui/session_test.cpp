// The environment order and the per-side environment lists.
#include "gui/session.h"

#include <gtest/gtest.h>

#include "capture.h"

namespace gw::gui {
namespace {

PRGConfig configOf(std::initializer_list<const char*> names) {
    PRGConfig out;
    for (const char* name : names) out.emplace(name, config::PRG{name, config::Status::Legacy, "https://h", ""});
    return out;
}

TEST(PRGConfigList, OrdersByTheNumberInTheName) {
    struct Case {
        const char* what;
        PRGConfig prgs;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"numbers, not text", configOf({"de-42", "de-11", "de-2", "de-1"}), {"de-1", "de-2", "de-11", "de-42"}},
        {"the letters do not count", configOf({"fr-3", "de-20", "at-10"}), {"fr-3", "at-10", "de-20"}},
        {"equal numbers keep the map's order", configOf({"fr-7", "de-7", "at-8"}), {"de-7", "fr-7", "at-8"}},
        {"leading zeros", configOf({"de-010", "de-9"}), {"de-9", "de-010"}},
        {"names without a number follow", configOf({"lab", "de-5", "DE-1", "de-x"}), {"de-5", "DE-1", "de-x", "lab"}},
        {"empty", PRGConfig{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.prgs.List(), c.want) << c.what;
}

TEST(PRGConfigList, ReadsTheNumberOfTheFirstMatch) {
    struct Case {
        std::string name;
        std::optional<long long> want;
    };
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

TEST(PRGConfigList, ANumberTooLargeIsAnErrorAndEndsTheList) {
    auto got = environmentNumber("de-9223372036854775808");
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("9223372036854775808"), std::string::npos) << got.error().message();

    EXPECT_EXIT(
        {
            ::setenv("NO_COLOR", "1", 1);
            (void)configOf({"de-1", "de-99999999999999999999"}).List();
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(GetPRGConfigs, KeepsTheStatusAndLeavesOutEnvironmentsWithoutURL) {
    std::map<std::string, config::PRG> table = {
        {"de-1", {"de-1", config::Status::Legacy, "https://one", ""}},
        {"de-2", {"de-2", config::Status::Legacy, "", ""}},
        {"de-5", {"de-5", config::Status::Active, "https://five", ""}},
        {"de-6", {"de-6", config::Status::Active, "https://six", ""}},
        {"lab-1", {"lab-1", config::Status::Lab, "https://lab", ""}},
    };
    test::ScopedEnv level("LOGLEVEL", "DEBUG");
    test::CaptureStdout out;
    const PRGConfig legacy = getPRGConfigs(config::Status::Legacy, table);
    const PRGConfig active = getPRGConfigs(config::Status::Active, table);
    EXPECT_EQ(legacy.List(), (std::vector<std::string>{"de-1"}));
    EXPECT_EQ(active.List(), (std::vector<std::string>{"de-5", "de-6"}));
    EXPECT_EQ(legacy.at("de-1").VCloudHost, "https://one");
    const std::string log = out.text();
    EXPECT_NE(log.find("[DEBUG] environment de-2 has no Cloud Director URL"), std::string::npos) << log;
    EXPECT_EQ(log.find("de-1 has no"), std::string::npos) << log;
}

}  // namespace
}  // namespace gw::gui
