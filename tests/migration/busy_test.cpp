// The runs against an edge gateway that another task keeps busy, and against task polls
// that fail on the way: the run waits and finishes, or ends after the configured attempts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "run_harness.h"

namespace gw::migration::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The destination edge gateway that busyRule has the other task hold. The golden comparisons
// normalise the destination state against this id and the VDC id below.
constexpr const char* kDestinationEdgeID = "urn:vcloud:gateway:b5000000-0000-4000-8000-000000000004";
constexpr const char* kDestinationVDCID = "urn:vcloud:vdc:b5000000-0000-4000-8000-000000000003";

// Opens the file relative to test::sourceDir(). If the file cannot be opened it throws a
// runtime_error naming it, so a missing golden file fails with that message and not with a JSON
// parse error.
Json readGolden(const std::string& name) {
    std::ifstream in(test::sourceDir() + "/tests/migration/golden/" + name);
    if (!in) throw std::runtime_error("cannot read golden file " + name);
    return Json::parse(in);
}

// Short pauses, so that a busy edge costs the test little time.
vcd::ClientOptions quickRetries(int attempts) {
    // The ten-second request limit and twenty-second task limit stay generous; only the busy
    // retries are shortened. The NAT test's log shows the waits going 150 ms then 300 ms from
    // busyRetryFirstWait.
    vcd::ClientOptions options;
    options.requestTimeout = std::chrono::seconds(10);
    options.taskTimeout = std::chrono::seconds(20);
    options.busyRetryAttempts = attempts;
    options.busyRetryFirstWait = std::chrono::milliseconds(150);
    return options;
}

// A task of another client that holds the destination edge gateway for `ms`, started when
// the `nth` request of `method` to `path` arrives.
Json busyRule(const std::string& method, const std::string& path, int nth, int ms) {
    // One simulator fault rule for the destination environment. It matches requests by method and
    // by path as a regular expression, and fires on the nth match. The busy task then holds
    // kDestinationEdgeID for durationMs.
    return {{"service", kDestinationEnv}, {"method", method},           {"path", path},    {"nth", nth},
            {"action", "busy"},           {"edge", kDestinationEdgeID}, {"durationMs", ms}};
}

// Returns the recorded status of each request whose method matches exactly and whose path the
// regular expression finds, in request order. regex_search is unanchored, so a pattern without ^
// or $ matches anywhere in the path. A missing method, path or status reads as "", "" or 0.
std::vector<int> statusesOf(const std::vector<Json>& requests, const std::string& method, const std::string& path) {
    std::vector<int> out;
    const std::regex pattern(path);
    for (const auto& r : requests) {
        if (r.value("method", "") == method && std::regex_search(r.value("path", ""), pattern)) {
            out.push_back(r.value("status", 0));
        }
    }
    return out;
}

// The edge is held for 700 ms from the first group POST. With eight attempts starting at a 150 ms
// wait, the run outlasts the hold and then succeeds.
TEST(BusyEdge, ABusyEdgeDelaysTheFirewallRunAndItFinishesWithTheSameResult) {
    RunHarness h(readFixture("runs.json"), quickRetries(8));
    const auto source = h.sourceEdge("vdc-v", "edge-v");
    const auto destination = h.destinationEdge("vdc-t", "edge-gateway");
    // nth 1 starts the busy task on the very first POST to firewallGroups, so that request is
    // already refused.
    h.sim().addFault(busyRule("POST", "^/cloudapi/1\\.0\\.0/firewallGroups$", 1, 700));
    ProgressRecorder progress;
    LogCapture log;
    // The clock surrounds only the run, so harness setup does not count toward the 700 ms check
    // below.
    const auto start = std::chrono::steady_clock::now();
    const Status status = runFirewall(h.context("vdc-t"), source, destination, &progress);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    log.finish();
    ASSERT_TRUE(status.ok()) << status.error().message();
    // The other task holds the edge for 700 ms, so the run cannot finish sooner however the
    // retries are spaced.
    EXPECT_GE(elapsed, std::chrono::milliseconds(700));
    EXPECT_EQ(progress.last(), 1.0);

    const Json want = readGolden("runs_firewall.json");
    const Json got = normalisedFirewallState(h.destinationState(), kDestinationEdgeID, kDestinationVDCID);
    // The outcome matches the same golden file as an undisturbed run, so the retries left no
    // duplicate or missing objects.
    EXPECT_TRUE(got == want) << "changes from the golden file to the outcome: " << Json::diff(want, got).dump(1);

    // The first group was refused while the other task ran, once per WARNING line.
    const auto statuses = statusesOf(h.cloudDirectorRequests(), "POST", "^/cloudapi/1\\.0\\.0/firewallGroups$");
    const auto refused = static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), 400));
    // At least one refusal must occur, and at least one more POST must follow: the one that went
    // through.
    ASSERT_GE(refused, 1u);
    ASSERT_GT(statuses.size(), refused);
    // All refusals come first; no group POST succeeded before the edge was released.
    for (std::size_t i = 0; i < refused; ++i) EXPECT_EQ(statuses[i], 400) << i;
    std::vector<std::string> busy;
    for (const auto& line : log.linesStartingWith("WARNING ")) {
        if (line.find("the entity is busy") != std::string::npos) busy.push_back(line);
    }
    // Each refused request produces exactly one busy WARNING line, no more and no less.
    ASSERT_EQ(busy.size(), refused);
    for (std::size_t i = 0; i < busy.size(); ++i) {
        // Attempts are numbered from 1, and "of 8" comes from quickRetries(8). Each line also
        // carries the simulator's busy message naming the other client.
        EXPECT_THAT(busy[i], AllOf(StartsWith("WARNING POST " + h.sim().environmentUrl(kDestinationEnv) +
                                              "/cloudapi/1.0.0/firewallGroups: attempt " + std::to_string(i + 1) +
                                              " of 8 refused, the entity is busy; trying again in "),
                                   HasSubstr("is busy completing an operation Updating edge gateway edge-gateway "
                                             "(another client).")));
    }
    EXPECT_EQ(log.lines().back(), "INFO Migration of firewall rules finished");
}

// The edge stays busy for 60 s, far longer than three attempts take, so the NAT run must give up.
TEST(BusyEdge, AnEdgeThatStaysBusyEndsTheNATRunAfterTheAttempts) {
    RunHarness h(readFixture("runs.json"), quickRetries(3));
    const auto source = h.sourceEdge("vdc-v", "edge-v");
    const auto destination = h.destinationEdge("vdc-t", "edge-gateway");
    // Three public addresses are listed, each with an empty choice, so they are kept rather than
    // renumbered.
    const RunContext ctx = h.context("vdc-t", {{"203.0.113.10", ""}, {"203.0.113.11", ""}, {"203.0.113.12", ""}});
    // The firewall migration runs first without faults. Its requests are then cleared so the
    // checks below see only the NAT run's.
    ASSERT_TRUE(runFirewall(ctx, source, destination, {}).ok());
    h.sim().clearRequests();
    // The pattern has no leading ^, so it matches the NAT rules path of any edge gateway.
    h.sim().addFault(busyRule("POST", "/nat/rules$", 1, 60000));
    ProgressRecorder progress;
    LogCapture log;
    const Status status = runNAT(ctx, source, destination, &progress);
    log.finish();
    ASSERT_FALSE(status.ok());
    // The error keeps the HTTP status of the last refusal.
    EXPECT_EQ(status.error().status(), 400);
    EXPECT_THAT(status.error().message(),
                AllOf(HasSubstr("is busy completing an operation Updating edge gateway edge-gateway (another client)."),
                      HasSubstr("(still busy after 3 attempts)")));
    // Progress stops short of 1.0 when the run fails.
    EXPECT_LT(progress.last(), 1.0);

    std::vector<std::string> busy;
    for (const auto& line : log.linesStartingWith("WARNING ")) {
        if (line.find("the entity is busy") != std::string::npos) busy.push_back(line);
    }
    // Three attempts give only two warnings: the third refusal ends the run instead of waiting.
    // The waits double, 150 ms then 300 ms.
    EXPECT_THAT(busy, ElementsAre(HasSubstr("attempt 1 of 3 refused, the entity is busy; trying again in 150 ms"),
                                  HasSubstr("attempt 2 of 3 refused, the entity is busy; trying again in 300 ms")));
    // The first rule was sent three times and refused each time; nothing was written after it.
    const auto requests = h.cloudDirectorRequests();
    EXPECT_EQ(statusesOf(requests, "POST", "/nat/rules$"), (std::vector<int>{400, 400, 400}));
    // The flag turns on at the first NAT rule POST. From then on, any request other than the
    // retried POSTs themselves must be a read.
    bool afterFirstRule = false;
    for (const auto& r : requests) {
        const bool natPost = r.value("method", "") == "POST" && r.value("path", "").ends_with("/nat/rules");
        if (afterFirstRule && !natPost) {
            EXPECT_FALSE(isWrite(r)) << "written after the failure: " << r.dump();
        }
        afterFirstRule = afterFirstRule || natPost;
    }
    // The destination edge gateway ends with no NAT rules at all.
    EXPECT_TRUE(h.destinationState().at("edgeNatRules").at(kDestinationEdgeID).empty());
}

// Task polls are disturbed: polls 1 to 4 are dropped, poll 5 answers 503 and poll 8 answers 500
// with a message body. The run must still finish with the golden outcome.
TEST(TaskPolls, PollsThatFailOnTheWayDoNotEndTheRun) {
    RunHarness h(readFixture("runs.json"), quickRetries(8));
    const auto source = h.sourceEdge("vdc-v", "edge-v");
    const auto destination = h.destinationEdge("vdc-t", "edge-gateway");
    // The rules below carry no method, so they apply to every request whose path starts with
    // /api/task/.
    const std::string task = "^/api/task/";
    // The transport itself sends a read once more when a kept-open connection closes without
    // an answer, so a dropped poll may go unseen; of four drops in a row, one at least is not.
    Json rules = Json::array();
    // nth counts matching requests as the simulator sees them, so a transport resend of a dropped
    // poll takes the next number.
    for (int nth = 1; nth <= 4; ++nth) {
        rules.push_back({{"service", kDestinationEnv}, {"path", task}, {"nth", nth}, {"action", "drop"}});
    }
    rules.push_back({{"service", kDestinationEnv}, {"path", task}, {"nth", 5}, {"action", "status"}, {"status", 503}});
    // The body's message is what the warning shows after the status, as checked at the end of the
    // test.
    rules.push_back({{"service", kDestinationEnv},
                     {"path", task},
                     {"nth", 8},
                     {"action", "status"},
                     {"status", 500},
                     {"body", {{"message", "internal error"}}}});
    h.sim().addFault(rules);
    LogCapture log;
    const Status status = runFirewall(h.context("vdc-t"), source, destination, {});
    log.finish();
    ASSERT_TRUE(status.ok()) << status.error().message();

    const Json want = readGolden("runs_firewall.json");
    const Json got = normalisedFirewallState(h.destinationState(), kDestinationEdgeID, kDestinationVDCID);
    EXPECT_TRUE(got == want) << "changes from the golden file to the outcome: " << Json::diff(want, got).dump(1);

    std::vector<std::string> polls;
    for (const auto& line : log.linesStartingWith("WARNING ")) {
        if (line.find("the status of a task could not be read") != std::string::npos) polls.push_back(line);
    }
    // At least three warnings: one for a drop that the transport did not hide, then the 503 and
    // the 500.
    ASSERT_GE(polls.size(), 3u);
    // Every warning except the last two comes from a dropped poll and names the task path.
    for (std::size_t i = 0; i + 2 < polls.size(); ++i) EXPECT_THAT(polls[i], HasSubstr("/api/task/")) << i;
    // The 503 warning comes second to last and the 500 warning last, following nth 5 and nth 8.
    EXPECT_THAT(polls[polls.size() - 2], HasSubstr(": status 503"));
    EXPECT_THAT(polls.back(), HasSubstr(": status 500: internal error"));
    EXPECT_EQ(log.lines().back(), "INFO Migration of firewall rules finished");
}

}  // namespace
}  // namespace gw::migration::testing
