/*
 * Learns how long Cloud Director tasks take and turns that into pauses between polls. TaskTimes
 * keeps, under one mutex, up to kRecent durations for each of up to kKinds kinds; of() sorts a
 * copy of them to give a median and half the distance between the quartiles. PollSchedule uses
 * that history: when it is adaptive and has samples, it waits until the typical end and then takes
 * growing steps that start at firstStep; otherwise it starts at firstPoll. taskKind builds the key
 * and taskDuration the value that callers pass to record().
 */
#include "vcdapi/polling.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <vector>

namespace gw::vcdapi {
namespace {

using std::chrono::milliseconds;

// Each pause is half as long again, capped at `most`, and always at least 1 ms longer: 50 → 75 →
// 112 → 168. At 1 ms, half of it rounds to 0, so the +1 gives 2.
milliseconds grow(milliseconds interval, milliseconds most) {
    return std::min(most, std::max(interval + interval / 2, interval + milliseconds(1)));
}

// The cast to unsigned char keeps isxdigit defined for bytes above 127. isDigit accepts ASCII
// digits only.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// 8-4-4-4-12 hexadecimal digits.
bool isUUID(std::string_view s) {
    // Dashes are required exactly at positions 8, 13, 18 and 23, and every other position must be
    // a hexadecimal digit.
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !isHex(s[i])) return false;
    }
    return true;
}

// A path segment that names one object rather than a kind of them.
bool namesOneObject(std::string_view segment) {
    if (segment.empty()) return false;
    // A colon (a URN) or a percent sign (escaped text) marks a single object. Otherwise the
    // segment must be a UUID or all digits, so "1.0.0" and "firewallGroups" stay as written.
    if (segment.find(':') != std::string_view::npos || segment.find('%') != std::string_view::npos) return true;
    if (isUUID(segment)) return true;
    return std::all_of(segment.begin(), segment.end(), isDigit);
}

// Reads `count` digits at `at` into `out`; false when they are not all there.
bool digits(std::string_view s, std::size_t& at, std::size_t count, int& out) {
    // The digits must lie entirely within the string; `at` moves forward only on success.
    if (at + count > s.size()) return false;
    const auto [ptr, ec] = std::from_chars(s.data() + at, s.data() + at + count, out);
    if (ec != std::errc() || ptr != s.data() + at + count) return false;
    at += count;
    return true;
}

bool literal(std::string_view s, std::size_t& at, char c) {
    if (at >= s.size() || s[at] != c) return false;
    ++at;
    return true;
}

// An ISO 8601 time "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" as milliseconds since
// the epoch.
std::optional<std::int64_t> isoMillis(std::string_view s) {
    std::size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // A 'T', a 't' or a space is accepted between the date and the time.
    if (!digits(s, at, 4, year) || !literal(s, at, '-') || !digits(s, at, 2, month) || !literal(s, at, '-') ||
        !digits(s, at, 2, day) || !(literal(s, at, 'T') || literal(s, at, 't') || literal(s, at, ' ')) ||
        !digits(s, at, 2, hour) || !literal(s, at, ':') || !digits(s, at, 2, minute) || !literal(s, at, ':') ||
        !digits(s, at, 2, second)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // date.ok() rejects dates such as February 30. A second of 60 is allowed so that a leap second
    // still parses.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::int64_t fraction = 0;
    if (literal(s, at, '.')) {
        // The first fraction digit counts hundreds of milliseconds: ".5" gives 500 and ".123456"
        // gives 123, because the scale reaches 0 after the third digit.
        int scale = 100;
        const std::size_t first = at;
        while (at < s.size() && isDigit(s[at])) {
            fraction += (s[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) return std::nullopt;
    }
    std::int64_t offsetMinutes = 0;
    if (literal(s, at, 'Z') || literal(s, at, 'z')) {
        // UTC
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        const int sign = s[at] == '+' ? 1 : -1;
        ++at;
        int oh = 0, om = 0;
        if (!digits(s, at, 2, oh)) return std::nullopt;
        // The colon in the offset is optional, so "+05:30" and "+0530" give the same result.
        literal(s, at, ':');
        if (!digits(s, at, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    // The number of days since 1970-01-01 in the proleptic Gregorian calendar.
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    // The offset is subtracted to reach UTC: "10:00:00+02:00" counts as 08:00:00.
    const std::int64_t secondsOfDay = hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    return (days * 86400 + secondsOfDay) * 1000 + fraction;
}

// The value at the fraction numerator/denominator of sorted values, by the nearest rank below.
milliseconds rank(const std::vector<milliseconds>& sorted, std::size_t numerator, std::size_t denominator) {
    // Picks an index by rounding down: with 4 values, the median index is 3*1/2 = 1, the second
    // smallest. The vector must not be empty.
    return sorted[(sorted.size() - 1) * numerator / denominator];
}

}  // namespace

PollSchedule::PollSchedule(const PollTiming& timing, const TaskHistory& history)
    : m_timing(timing), m_history(history), m_learned(timing.adaptive && history.samples > 0) {
    // Raising firstPoll to at least 1 ms and maxPoll to at least firstPoll lets grow() always move
    // toward the cap.
    m_timing.firstPoll = std::max(m_timing.firstPoll, milliseconds(1));
    m_timing.maxPoll = std::max(m_timing.maxPoll, m_timing.firstPoll);
    m_interval = m_learned ? firstStep(m_timing, m_history) : m_timing.firstPoll;
}

milliseconds PollSchedule::firstStep(const PollTiming& timing, const TaskHistory& history) {
    const milliseconds shortest = std::max(timing.firstPoll / 10, milliseconds(1));
    const milliseconds longest = std::min(timing.firstPoll, timing.maxPoll);
    // With typical 2000, spread 100, firstPoll 50 and maxPoll 3000: the larger of 200 and 100 is
    // 200, and clamping it to [5, 50] gives 50.
    return std::clamp(std::max(history.typical / 10, history.spread), shortest, std::max(shortest, longest));
}

milliseconds PollSchedule::next(milliseconds elapsed) {
    // Before the typical end, the pause is the time that remains, capped at maxPoll, and
    // m_interval is left unchanged: with typical 2000 and elapsed 300, the pause is 1700.
    if (m_learned && elapsed < m_history.typical) return std::min(m_history.typical - elapsed, m_timing.maxPoll);
    // After that, the current step is returned and then grown for the next call.
    const milliseconds pause = m_interval;
    m_interval = grow(m_interval, m_timing.maxPoll);
    return pause;
}

std::string taskKind(std::string_view method, std::string_view path) {
    std::string kind(method);
    kind += ' ';
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        // ("DELETE", "1.0.0/firewallGroups/urn:a:b") gives "DELETE 1.0.0/firewallGroups/{id}".
        // Empty segments stay empty, so a leading "/" is kept.
        kind += namesOneObject(segment) ? std::string_view("{id}") : segment;
        if (slash == std::string_view::npos) break;
        kind += '/';
        path.remove_prefix(slash + 1);
    }
    return kind;
}

std::optional<milliseconds> taskDuration(std::string_view startTime, std::string_view endTime) {
    const auto start = isoMillis(startTime);
    const auto end = isoMillis(endTime);
    // An end before the start gives nullopt; equal times give 0.
    if (!start || !end || *end < *start) return std::nullopt;
    return milliseconds(*end - *start);
}

TaskHistory TaskTimes::of(const std::string& kind) const {
    std::vector<milliseconds> sorted;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_recent.find(kind);
        // An unknown kind gives a default TaskHistory with zero samples, which PollSchedule treats
        // as nothing learned.
        if (it == m_recent.end() || it->second.empty()) return {};
        // The durations are copied while the lock is held and sorted after it is released.
        sorted.assign(it->second.begin(), it->second.end());
    }
    std::sort(sorted.begin(), sorted.end());
    TaskHistory history;
    history.samples = static_cast<int>(sorted.size());
    history.typical = rank(sorted, 1, 2);
    // For 10 samples, the quartiles sit at indices 9/4 = 2 and 27/4 = 6, so spread = (s[6] - s[2])
    // / 2.
    history.spread = (rank(sorted, 3, 4) - rank(sorted, 1, 4)) / 2;
    return history;
}

void TaskTimes::record(const std::string& kind, milliseconds took) {
    // Negative durations are dropped without being stored.
    if (took < milliseconds(0)) return;
    const std::lock_guard lock(m_mutex);
    auto it = m_recent.find(kind);
    if (it == m_recent.end()) {
        // Once kKinds kinds are held, new kinds are ignored, while kinds already held keep
        // updating.
        if (m_recent.size() >= kKinds) return;
        it = m_recent.emplace(kind, std::deque<milliseconds>()).first;
    }
    it->second.push_back(took);
    // Only the newest kRecent durations are kept; the oldest is dropped first.
    if (it->second.size() > kRecent) it->second.pop_front();
}

}  // namespace gw::vcdapi
