#include "migration/progress.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Progress, StepTextsCarryTheFixedPrefix) {
    gw::migration::Progress p;
    gw::migration::setLabel("creating app port profiles", p.label);
    EXPECT_EQ(p.label.get(), "Please wait for the migration to finish...\n...creating app port profiles");
    EXPECT_EQ(gw::migration::kStepPrefix.size(), 46u);
}

TEST(Progress, ListenersHearEveryChangeFromAnyThread) {
    gw::migration::Progress p;
    std::atomic<int> labelChanges{0}, fractionChanges{0};
    p.label.onChange([&] { ++labelChanges; });
    p.progress.onChange([&] { ++fractionChanges; });
    std::thread writer([&] {
        for (int i = 1; i <= 100; ++i) {
            gw::migration::setProgress(i / 100.0, p.progress);
            gw::migration::setLabel("step", p.label);
        }
    });
    while (p.progress.get() < 1.0) std::this_thread::yield();
    writer.join();
    EXPECT_EQ(p.progress.get(), 1.0);
    EXPECT_EQ(labelChanges.load(), 100);
    EXPECT_EQ(fractionChanges.load(), 100);
}

}  // namespace
