#pragma once
// The kernel's error handler. A report is made in two calls, as the decoders
// write it: Set(file, line) names the place, Print_Out(level, code, format,
// ...) formats and emits it. The place is kept per thread, so reports from a
// stream thread and a host thread never mix their locations.
//
// Reports go to a sink. The default sink prints to stderr with the level; the
// host routes them elsewhere and tests capture them.

#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct Report {
    int level = 0;
    int code = 0;
    std::string text;
    std::string file;
    int line = 0;
    // A summary of reports of this kind held back (not shown one by one):
    // how many; 0 for a report of its own.
    long suppressed = 0;
};

class Error_Handler {
public:
    using Sink = std::function<void(const Report&)>;

    Error_Handler() = default;
    virtual ~Error_Handler() = default;

    // Names the source place of the next Print_Out on this thread.
    void Set(const char* file, int line);
    // Formats the text printf-style with the arguments and emits the report.
    void Print_Out(int level, int code, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void VPrint_Out(int level, int code, const char* format, va_list args);

    // The process-wide handler that objects use unless given their own.
    static Error_Handler& Default();

    // Replaces the process-wide sink (null restores stderr); returns the old.
    static Sink SetSink(Sink sink);

protected:
    virtual void Emit(const Report& report);
};

// The default stderr presentation of a report: "level N code C: text".
std::string FormatReport(const Report& report);

// Collects every report made while it lives, for tests and summaries.
class ReportCapture {
public:
    ReportCapture();
    ~ReportCapture();
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    std::vector<Report> Reports() const;
    void Clear();
    // Number of reports with this code (and level, when level >= 0).
    int Count(int code, int level = -1) const;
    bool Contains(const std::string& fragment) const;

private:
    // Shared with the installed sink: a report that a stream thread is
    // emitting while the capture goes away lands in a live object.
    struct State {
        std::mutex mutex;
        std::vector<Report> reports;
    };
    std::shared_ptr<State> state_;
    Error_Handler::Sink previous_;
};

// Catalogue text of kernel message n: a printf format. Unknown numbers give
// a generic text that still names the number.
const char* CST(int n);
