// The task poll schedule as a function of what was learned, the kinds of tasks, their
// durations by their own times, and the store of recent durations.

#include "vcdapi/polling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gw::vcdapi {
namespace {

using ms = std::chrono::milliseconds;

// One run of a PollSchedule: each pair gives the milliseconds since the task was accepted, passed
// to next(), and the pause in milliseconds that next() must return for it.
struct ScheduleCase {
    const char* name;
    PollTiming timing;
    TaskHistory history;
    // The time since the task was accepted before each poll, and the pause expected then.
    std::vector<std::pair<int, int>> steps;
};

TEST(PollScheduleTest, PausesFollowWhatWasLearned) {
    // Going by the case names, the first field is firstPoll and the second maxPoll. A false third
    // field makes the schedule ignore what was learned, as the second case shows with twoHundred.
    const PollTiming usual{ms(50), ms(3000), true};
    const PollTiming fixed{ms(50), ms(3000), false};
    const TaskHistory nothing{};
    // Five samples, a typical duration of 200 ms and no spread, in the field order that
    // TaskTimes::of() fills.
    const TaskHistory twoHundred{5, ms(200), ms(0)};
    // Without history each pause is 1.5 times the one before, cut to whole milliseconds: 50, 75,
    // 112 (from 112.5), 168, 252, 378. With a maxPoll of 100 the third pause would be 112, so it
    // stops at 100. The requested times do not change these pauses, which is why the first case
    // passes 0, 52, 130 and so on.
    const ScheduleCase cases[] = {
        {"nothing learned: the fixed schedule, whatever the time",
         usual,
         nothing,
         {{0, 50}, {52, 75}, {130, 112}, {245, 168}, {420, 252}, {700, 378}}},
        {"learned but the fixed schedule chosen", fixed, twoHundred, {{0, 50}, {52, 75}, {130, 112}, {245, 168}}},
        {"fixed schedule: pauses stop growing at maxPoll",
         PollTiming{ms(50), ms(100), true},
         nothing,
         {{0, 50}, {50, 75}, {125, 100}, {225, 100}, {325, 100}}},
        {"learned: the first poll at the expected end, then steps of a tenth, growing",
         usual,
         twoHundred,
         {{3, 197}, {201, 20}, {222, 30}, {253, 45}, {299, 67}}},
        {"learned, accepted past the expected end: steps at once", usual, twoHundred, {{250, 20}, {271, 30}}},
        {"learned, wide spread: steps as long as the spread",
         usual,
         TaskHistory{8, ms(200), ms(35)},
         {{0, 200}, {200, 35}, {236, 52}}},
        {"learned long tasks: never more than maxPoll apart, steps no longer than firstPoll",
         usual,
         TaskHistory{3, ms(10000), ms(0)},
         {{0, 3000}, {3001, 3000}, {6002, 3000}, {9003, 997}, {10001, 50}, {10052, 75}}},
        {"learned short tasks: the step no shorter than a tenth of firstPoll",
         usual,
         TaskHistory{4, ms(12), ms(0)},
         {{1, 11}, {13, 5}, {19, 7}, {26, 10}}},
        {"learned, maxPoll below the expected end and the step",
         PollTiming{ms(50), ms(60), true},
         TaskHistory{2, ms(1000), ms(400)},
         {{0, 60}, {940, 60}, {1000, 50}, {1050, 60}, {1110, 60}}},
    };
    // With history the first pause reaches the expected end (200 − 3 = 197). After that the steps
    // start at a tenth of typical (20) and grow by 1.5 (30, 45, 67). A spread of 35 gives steps of
    // 35 and then 52. A typical of 10000 is reached in maxPoll pauses of 3000 and a last pause of
    // 997, then steps of firstPoll (50, 75). A typical of 12 gives a tenth of 1.2, which is raised
    // to a tenth of firstPoll, 5.
    for (const ScheduleCase& c : cases) {
        PollSchedule schedule(c.timing, c.history);
        // In the last case the pauses stay at maxPoll 60 even though the expected end is at 1000.
        // At the end the step is firstPoll (50), and its growth to 75 is cut back to 60.
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            // next() takes elapsed time, not the pause slept, so the times are chosen freely; the
            // message names the case and the poll.
            EXPECT_EQ(schedule.next(ms(c.steps[i].first)).count(), c.steps[i].second)
                << c.name << ", poll " << i + 1 << " at " << c.steps[i].first << " ms";
        }
    }
}

// A kind is the method plus the path, with each object identifier replaced by {id}. That covers
// plain or percent-encoded URNs, UUIDs and all-digit segments. Versions, names with digits and a
// short UUID stay as written, and a trailing slash makes a separate kind.
TEST(PollScheduleTest, TaskKindNamesTheResourceNotTheObject) {
    const struct {
        const char* method;
        const char* path;
        const char* kind;
    } cases[] = {
        {"POST", "/cloudapi/1.0.0/firewallGroups", "POST /cloudapi/1.0.0/firewallGroups"},
        {"POST", "/cloudapi/1.0.0/firewallGroups/", "POST /cloudapi/1.0.0/firewallGroups/"},
        {"PUT", "/cloudapi/1.0.0/edgeGateways/urn:vcloud:gateway:0b0d0000-0000-4000-8000-000000000001/firewall/rules",
         "PUT /cloudapi/1.0.0/edgeGateways/{id}/firewall/rules"},
        {"POST", "/cloudapi/1.0.0/edgeGateways/urn%3Avcloud%3Agateway%3A1/nat/rules",
         "POST /cloudapi/1.0.0/edgeGateways/{id}/nat/rules"},
        {"DELETE", "/cloudapi/1.0.0/edgeGateways/urn:vcloud:gateway:1/nat/rules/0b0d0000-0000-4000-8000-00000000000a",
         "DELETE /cloudapi/1.0.0/edgeGateways/{id}/nat/rules/{id}"},
        {"PUT", "/api/admin/edgeGateway/1234/action", "PUT /api/admin/edgeGateway/{id}/action"},
        // Not an object: a version, a name with digits, a UUID of the wrong length.
        {"GET", "/cloudapi/2.1.0/orgs/org42/0b0d0000-0000-4000-8000",
         "GET /cloudapi/2.1.0/orgs/org42/0b0d0000-0000-4000-8000"},
    };
    for (const auto& c : cases) EXPECT_EQ(taskKind(c.method, c.path), c.kind) << c.path;
    // The method belongs to the kind, so POST and PUT on one path are learned apart.
    EXPECT_NE(taskKind("POST", "/cloudapi/1.0.0/firewallGroups"), taskKind("PUT", "/cloudapi/1.0.0/firewallGroups"));
}

// taskDuration gives whole milliseconds between two timestamps. Fractions of any length are
// truncated, so 100.543 ms gives 100. Offsets such as +02:00 and -0130 are applied, and days,
// months and years roll over.
TEST(PollScheduleTest, DurationByTheTasksOwnTimes) {
    const struct {
        const char* start;
        const char* end;
        std::optional<long long> ms;
    } cases[] = {
        {"2024-01-02T03:04:05.678Z", "2024-01-02T03:04:05.878Z", 200},
        {"2024-01-02T03:04:05.678Z", "2024-01-02T03:04:06.000Z", 322},
        {"2024-01-02T03:04:05Z", "2024-01-02T03:04:07Z", 2000},
        {"2024-01-02T03:04:05.5Z", "2024-01-02T03:04:05.75Z", 250},
        {"2024-01-02T03:04:05.123456Z", "2024-01-02T03:04:05.223999Z", 100},
        // Offsets: the same instant written in two zones.
        {"2024-01-02T05:04:05.000+02:00", "2024-01-02T03:04:05.100Z", 100},
        {"2024-01-02T03:04:05.000-0130", "2024-01-02T04:34:06.000Z", 1000},
        // Over midnight, the end of a month, a leap day and the end of a year.
        {"2024-02-29T23:59:59.900Z", "2024-03-01T00:00:00.100Z", 200},
        {"2023-12-31T23:59:59.000Z", "2024-01-01T00:00:01.000Z", 2000},
        {"2024-01-02T03:04:05.000Z", "2024-01-02T03:04:05.000Z", 0},
        // Nothing to go by.
        {"2024-01-02T03:04:05.878Z", "2024-01-02T03:04:05.678Z", std::nullopt},
        {"2024-01-02T03:04:05.678Z", "", std::nullopt},
        {"", "2024-01-02T03:04:05.678Z", std::nullopt},
        {"2024-01-02T03:04:05.678", "2024-01-02T03:04:05.878Z", std::nullopt},
        {"2024-02-30T03:04:05.678Z", "2024-03-01T03:04:05.878Z", std::nullopt},
        {"2024-01-02T24:04:05.678Z", "2024-01-03T03:04:05.878Z", std::nullopt},
        {"2024-01-02T03:04:05.Z", "2024-01-02T03:04:05.878Z", std::nullopt},
        {"2024-01-02T03:04:05.678Zjunk", "2024-01-02T03:04:05.878Z", std::nullopt},
        {"yesterday", "today", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto took = taskDuration(c.start, c.end);
        // ASSERT rather than EXPECT, so a missing value is never dereferenced on the next line.
        ASSERT_EQ(took.has_value(), c.ms.has_value()) << c.start << " .. " << c.end;
        if (c.ms) {
            EXPECT_EQ(took->count(), *c.ms) << c.start << " .. " << c.end;
        }
    }
}

// typical is the median; for an even count it is the lower middle value, so 100, 200, 300, 400
// gives 200. spread is 100 there and 20 for 10 to 90. In the longest case 26 durations are
// recorded and 16 are kept, all of them 100, so the ten 900s no longer count.
TEST(PollScheduleTest, TaskTimesKeepTheRecentDurationsOfEachKind) {
    const struct {
        const char* name;
        std::vector<int> recorded;
        int samples;
        int typical;
        int spread;
    } cases[] = {
        {"nothing", {}, 0, 0, 0},
        {"one", {120}, 1, 120, 0},
        {"the median, not the mean", {100, 100, 1000}, 3, 100, 0},
        {"even count: the lower middle", {300, 100, 400, 200}, 4, 200, 100},
        {"quartiles apart", {10, 20, 30, 40, 50, 60, 70, 80, 90}, 9, 50, 20},
        {"only the recent ones count",
         {900, 900, 900, 900, 900, 900, 900, 900, 900, 900, 100, 100, 100,
          100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
         16,
         100,
         0},
        {"negative durations are dropped", {-5, 40}, 1, 40, 0},
    };
    for (const auto& c : cases) {
        TaskTimes times;
        // Every case records under one kind only.
        for (int took : c.recorded) times.record("POST /x", ms(took));
        const TaskHistory h = times.of("POST /x");
        EXPECT_EQ(h.samples, c.samples) << c.name;
        EXPECT_EQ(h.typical.count(), c.typical) << c.name;
        EXPECT_EQ(h.spread.count(), c.spread) << c.name;
        // A kind never recorded reads as zero samples.
        EXPECT_EQ(times.of("POST /y").samples, 0) << c.name;
    }
}

// Once kKinds kinds are known, a new kind is not recorded at all and its samples stay 0. A kind
// already known goes on learning.
TEST(PollScheduleTest, TaskTimesLearnABoundedNumberOfKinds) {
    TaskTimes times;
    // Ten kinds past the bound, each with one duration of 7 ms.
    for (std::size_t i = 0; i < TaskTimes::kKinds + 10; ++i) times.record("POST /k" + std::to_string(i), ms(7));
    EXPECT_EQ(times.of("POST /k0").samples, 1);
    EXPECT_EQ(times.of("POST /k" + std::to_string(TaskTimes::kKinds - 1)).samples, 1);
    EXPECT_EQ(times.of("POST /k" + std::to_string(TaskTimes::kKinds)).samples, 0);
    // A kind already known is still learned.
    times.record("POST /k0", ms(9));
    EXPECT_EQ(times.of("POST /k0").samples, 2);
}

// Two threads per kind record and read 2000 times each. Every read must show between 1 and kRecent
// samples and the one duration that kind ever records; anything else counts in odd.
TEST(PollScheduleTest, TaskTimesAreSharedBetweenThreads) {
    TaskTimes times;
    std::vector<std::thread> threads;
    // One counter per thread, each written only by its own thread, so the counters need no lock.
    std::vector<int> odd(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&times, &odd, t] {
            const std::string kind = t % 2 == 0 ? "POST /even" : "PUT /odd";
            for (int i = 0; i < 2000; ++i) {
                times.record(kind, ms(100 + t % 2));
                const TaskHistory h = times.of(kind);
                if (h.samples < 1 || h.samples > static_cast<int>(TaskTimes::kRecent) || h.typical != ms(100 + t % 2)) {
                    ++odd[t];
                }
            }
        });
    }
    // Joining before reading odd makes the threads' counts visible here.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(odd[t], 0) << "thread " << t;
    // 4000 records of the even kind leave its window full.
    EXPECT_EQ(times.of("POST /even").samples, static_cast<int>(TaskTimes::kRecent));
    EXPECT_EQ(times.of("PUT /odd").typical, ms(101));
}

}  // namespace
}  // namespace gw::vcdapi
