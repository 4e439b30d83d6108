// The session state's environment list: the environment order of the config library,
// and the error when an environment's number cannot be read (the window ends the program
// with it: tests/gui/window_test.cpp).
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
    const auto names = configOf({"de-42", "de-11", "de-2"}).List();
    ASSERT_TRUE(names) << names.error().message();
    EXPECT_EQ(*names, (std::vector<std::string>{"de-2", "de-11", "de-42"}));
}

TEST(PRGConfigList, ANumberTooLargeIsAnError) {
    const auto names = configOf({"de-1", "de-99999999999999999999"}).List();
    ASSERT_FALSE(names);
    EXPECT_NE(names.error().message().find("cannot read the number of environment"), std::string::npos)
        << names.error().message();
    EXPECT_NE(names.error().message().find("99999999999999999999 is out of range"), std::string::npos)
        << names.error().message();
}

}  // namespace
}  // namespace gw::gui
