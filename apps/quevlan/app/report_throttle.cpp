/*
 * Limits how many reports of one kind get through in an interval and sums up the rest. Each kind
 * has its own state in a map, guarded by one mutex because reports come from several threads.
 * Output is appended to the caller's list, so nothing is shown while the lock is held.
 */
#include "app/report_throttle.h"

#include <cstdio>

#include "platform/clock.h"

namespace quevlan {

// Takes no lock itself: callers already hold mutex_. With a burst of 5, 12 reports in an interval
// leave 7 held, and the summary says 7.
void ReportThrottle::Close(State& s, std::uint64_t now_ms, std::vector<Report>& out) {
    if (s.held > 0) {
        Report summary = s.last;
        char head[160];
        const double span_s = static_cast<double>(now_ms - s.since_ms) / 1000.0;
        std::snprintf(head, sizeof head,
                      "%ld more reports like this in the last %.0f s were not shown; the last: ", s.held, span_s);
        summary.text = head + s.last.text;
        summary.suppressed = s.held;
        out.push_back(std::move(summary));
    }
    s.since_ms = now_ms;
    s.passed = 0;
    s.held = 0;
}

void ReportThrottle::Admit(const Report& report, std::vector<Report>& out) {
    const std::uint64_t now = platform::CurrentClock().NowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, added] = kinds_.try_emplace(Kind{report.level, report.code, report.file, report.line});
    State& s = it->second;
    // A new state starts at 0, which would make its first interval look long over.
    if (added) s.since_ms = now;
    // Done before counting, so the old summary precedes this report, which then opens the new
    // interval.
    if (now - s.since_ms >= options_.interval_ms) Close(s, now, out);
    if (s.passed < options_.burst) {
        ++s.passed;
        out.push_back(report);
        return;
    }
    ++s.held;
    ++held_total_;
    s.last = report;
}

void ReportThrottle::Due(std::vector<Report>& out) {
    const std::uint64_t now = platform::CurrentClock().NowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [kind, s] : kinds_)
        if (s.held > 0 && now - s.since_ms >= options_.interval_ms) Close(s, now, out);
}

void ReportThrottle::Drain(std::vector<Report>& out) {
    const std::uint64_t now = platform::CurrentClock().NowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    // Held reports are summed up even in mid-interval, as no later call may come.
    for (auto& [kind, s] : kinds_)
        if (s.held > 0) Close(s, now, out);
}

long ReportThrottle::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_total_;
}

}  // namespace quevlan
