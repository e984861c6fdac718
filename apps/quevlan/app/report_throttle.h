#pragma once
// Keeps a flood of one kind of report from flooding every place reports go.
// A kind is a level, a code and the source place (file and line) that made
// it. Of each kind the first few reports of an interval pass; the rest of
// that interval are held back and counted, and one summary report says how
// many, with the last one's text, once the interval is over (when the next report of the
// kind comes, when Due is asked, or at Drain). Intervals run on the
// project's clock (platform::CurrentClock).
//
// Thread-safe: reports come from the link's thread and the host's.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/error_handler.h"

namespace quevlan {

struct ThrottleOptions {
    int burst = 5;  // reports of a kind passed per interval
    std::uint64_t interval_ms = 60000;  // the interval, milliseconds
};

class ReportThrottle {
public:
    explicit ReportThrottle(ThrottleOptions options = {}) : options_(options) {}

    // Appends what is to be shown for this report: nothing when it is held
    // back; itself, after the summary of the kind's last interval if that
    // held some back.
    void Admit(const Report& report, std::vector<Report>& out);
    // Appends the summaries of kinds whose interval is over with reports
    // held back.
    void Due(std::vector<Report>& out);
    // Appends the summaries of every kind with reports held back (the end
    // of a run).
    void Drain(std::vector<Report>& out);

    // Reports held back so far, summarised or not.
    long held() const;
    const ThrottleOptions& options() const { return options_; }

private:
    using Kind = std::tuple<int, int, std::string, int>;  // level, code, file, line
    struct State {
        std::uint64_t since_ms = 0;  // start of the current interval
        int passed = 0;
        long held = 0;
        Report last;  // the last report held back
    };
    // The summary of a kind's held reports; resets its interval to now.
    void Close(State& s, std::uint64_t now_ms, std::vector<Report>& out);

    ThrottleOptions options_;
    mutable std::mutex mutex_;
    std::map<Kind, State> kinds_;
    long held_total_ = 0;
};

}  // namespace quevlan
