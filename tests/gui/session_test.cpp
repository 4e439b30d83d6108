// The session state's environment list: the environment order of the config library,
// and the end of the program when an environment's number cannot be read.
#include "gui/session.h"

#include <gtest/gtest.h>

namespace gw::gui {
namespace {

PRGConfig configOf(std::initializer_list<const char*> names) {
    PRGConfig out;
    for (const char* name : names) out.emplace(name, config::PRG{name, config::Status::Legacy, "https://h", ""});
    return out;
}

TEST(PRGConfigList, GivesTheEnvironmentOrder) {
    EXPECT_EQ(configOf({"de-42", "de-11", "de-2"}).List(), (std::vector<std::string>{"de-2", "de-11", "de-42"}));
}

TEST(PRGConfigList, ANumberTooLargeEndsTheProgram) {
    EXPECT_EXIT(
        {
            ::setenv("NO_COLOR", "1", 1);
            (void)configOf({"de-1", "de-99999999999999999999"}).List();
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace gw::gui
