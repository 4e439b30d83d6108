#include "migration/progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "migration/observer.h"
#include "migration/stop.h"

namespace gw::migration {
namespace {

TEST(Progress, StepTextsCarryTheFixedPrefix) {
    Progress p;
    p.step("creating app port profiles");
    EXPECT_EQ(p.state().label, "Please wait for the migration to finish...\n...creating app port profiles");
    EXPECT_EQ(p.currentStep(), "creating app port profiles");
    EXPECT_EQ(kStepPrefix.size(), 46u);
}

// Every change reaches the listener at once with the whole state; the greeting is the
// first label and is not pushed (the run announces it as it starts).
TEST(Progress, EveryChangeIsPushedWithTheWholeState) {
    std::vector<ProgressState> pushed;
    Progress p([&](const ProgressState& state) { pushed.push_back(state); }, "Please wait...");
    EXPECT_EQ(p.currentStep(), "Please wait...");
    p.advance(0.25);
    p.step("a");
    p.step("a");  // the same text again is still a change the display hears of
    p.advance(1.0);
    p.advance(1.0);  // and so is the same fraction again
    const std::string a = std::string(kStepPrefix) + "a";
    using enum ProgressState::Change;
    EXPECT_EQ(pushed, (std::vector<ProgressState>{{"Please wait...", 0.25, Fraction},
                                                  {a, 0.25, Label},
                                                  {a, 0.25, Label},
                                                  {a, 1.0, Fraction},
                                                  {a, 1.0, Fraction}}));
}

// Records what it is told, as "name:call".
class Recorder : public RunObserver {
public:
    Recorder(std::string name, std::vector<std::string>& calls, bool refuse = false)
        : m_name(std::move(name)), m_calls(calls), m_refuse(refuse) {}
    gw::Status beforeRun(RunKind) override { return note("beforeRun"); }
    gw::Status before(const Plan&, const Write&) override { return note("before"); }
    void finished(const Plan&, const gw::Status&) override { (void)note("finished"); }

private:
    gw::Status note(const char* call) {
        m_calls.push_back(m_name + ":" + call);
        if (m_refuse) return Error(m_name + " refuses");
        return {};
    }
    std::string m_name;
    std::vector<std::string>& m_calls;
    bool m_refuse;
};

// The list tells its observers in order; the first refusal ends a question, and the
// observers after it are not asked.
TEST(Observers, AskInOrderUntilTheFirstRefusal) {
    std::vector<std::string> calls;
    Recorder first("first", calls), refusing("refusing", calls, true), last("last", calls);
    Observers list;
    list.add(&first);
    list.add(nullptr);  // none: left out
    list.add(&refusing);
    list.add(&last);

    const gw::Status status = list.before(Plan{}, Write{});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "refusing refuses");
    list.finished(Plan{}, status);
    EXPECT_EQ(calls, (std::vector<std::string>{"first:before", "refusing:before", "first:finished", "refusing:finished",
                                               "last:finished"}));
}

// The stop request as an observer names the step that the run's last label shows, or the
// run it keeps from beginning.
TEST(StopObserver, NamesTheStepOrTheRunOnceRequested) {
    StopRequest request;
    StopObserver stop(request);
    stop.runStarted(RunKind::NAT, {"Please wait for the NAT migration to finish...", 0.0});
    EXPECT_TRUE(stop.beforeRun(RunKind::NAT).ok());
    EXPECT_TRUE(stop.before(Plan{}, Write{}).ok());

    request.request();
    EXPECT_EQ(stop.beforeRun(RunKind::NAT).error().message(),
              "migration stopped before the NAT run: no change after it was made");
    EXPECT_EQ(stop.beforeRun(RunKind::Firewall).error().message(),
              "migration stopped before the firewall run: no change after it was made");
    EXPECT_EQ(stop.before(Plan{}, Write{}).error().message(),
              "migration stopped at step \"Please wait for the NAT migration to finish...\": no change after it "
              "was made");
    stop.progressed(RunKind::NAT, {std::string(kStepPrefix) + "creating NSXT NAT rules", 0.3});
    EXPECT_EQ(stop.before(Plan{}, Write{}).error().message(),
              "migration stopped at step \"creating NSXT NAT rules\": no change after it was made");
}

}  // namespace
}  // namespace gw::migration
