#pragma once
// When to poll a Cloud Director task, and what the session learned of how long its
// tasks take.
//
// Tasks of one kind (the same method on the same resource pattern, e.g. every POST to
// 1.0.0/firewallGroups) take much the same time. Once a few have been seen, the first
// poll of the next one is made when it is expected to end, and then, while it still runs,
// in short steps that grow as the fixed schedule does. Before anything is learned of a
// kind, its tasks are polled on the fixed schedule: the first poll after firstPoll, each
// interval half as long again as the one before, up to maxPoll.
//
//   PollSchedule schedule(timing, times.of(kind));
//   sleep(schedule.next(elapsed));   // before each poll, `elapsed` since the task was accepted
//   ...
//   times.record(kind, took);        // once the task succeeded
//
// No pause is ever longer than maxPoll; the task time limit is the caller's.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace gw::vcdapi {

struct PollTiming {
    std::chrono::milliseconds firstPoll{50};
    std::chrono::milliseconds maxPoll{3000};
    // False: always the fixed schedule, whatever was learned.
    bool adaptive = true;
};

// What was learned of the recent tasks of one kind.
struct TaskHistory {
    int samples = 0;                       // 0: nothing learned
    std::chrono::milliseconds typical{0};  // the median of their durations
    std::chrono::milliseconds spread{0};   // half the distance between their quartiles
};

// The pauses before the polls of one task.
class PollSchedule {
public:
    PollSchedule(const PollTiming& timing, const TaskHistory& history);

    // The pause before the next poll of a task that was accepted `elapsed` ago.
    std::chrono::milliseconds next(std::chrono::milliseconds elapsed);

    // The first step after the expected end (the shortest pause once a task runs late).
    static std::chrono::milliseconds firstStep(const PollTiming& timing, const TaskHistory& history);

private:
    PollTiming m_timing;
    TaskHistory m_history;
    bool m_learned;
    std::chrono::milliseconds m_interval;  // fixed schedule: the next pause; learned: the next step
};

// The kind of the task that a write started: the method and the path of its URL, every
// segment that names one object (a URN, a UUID, a number) written as "{id}".
std::string taskKind(std::string_view method, std::string_view path);

// How long a task took by its own start and end times (ISO 8601, as Cloud Director
// writes them); nullopt when either is missing or unreadable or the end lies before the start.
std::optional<std::chrono::milliseconds> taskDuration(std::string_view startTime, std::string_view endTime);

// The durations of the recent tasks of each kind. Safe to use from several threads.
class TaskTimes {
public:
    // The recent tasks of a kind that are kept, and the kinds that are learned at most.
    static constexpr std::size_t kRecent = 16;
    static constexpr std::size_t kKinds = 256;

    TaskHistory of(const std::string& kind) const;
    void record(const std::string& kind, std::chrono::milliseconds took);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::deque<std::chrono::milliseconds>, std::less<>> m_recent;
};

}  // namespace gw::vcdapi
