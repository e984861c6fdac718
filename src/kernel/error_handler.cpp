/*
 * Turns a place, a level, a code and a printf format into a Report and delivers it to one
 * process-wide sink, or to stderr when none is set. Set leaves the place in thread-local
 * variables, which VPrint_Out copies into the report before the virtual Emit. ReportCapture
 * installs its own sink on construction and puts the previous one back on destruction, so nested
 * captures must end in reverse order.
 */
#include "kernel/error_handler.h"

#include <cstdio>
#include <cstring>

namespace {

// Only the pointer is kept, so the name given to Set must stay alive until the report is made;
// string literals such as __FILE__ do.
thread_local const char* t_file = "";
thread_local int t_line = 0;

// A function-local static is built on first use, so reports made during static initialisation of
// other files find a working mutex and sink.
std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}
Error_Handler::Sink& CurrentSink() {
    static Error_Handler::Sink sink;
    return sink;
}

}  // namespace

// Trailing line ends are stripped because Emit adds its own. Level 2, code 7 and text "x\n" give
// "warning [level 2, code 7]: x"; a level outside 0..4 is named "report".
std::string FormatReport(const Report& r) {
    static const char* const kLevel[] = {"info", "note", "warning", "error", "fatal"};
    const char* name = (r.level >= 0 && r.level <= 4) ? kLevel[r.level] : "report";
    std::string text = r.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    char head[64];
    std::snprintf(head, sizeof head, "%s [level %d, code %d]: ", name, r.level, r.code);
    return head + text;
}

void Error_Handler::Set(const char* file, int line) {
    t_file = file ? file : "";
    t_line = line;
}

void Error_Handler::Print_Out(int level, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrint_Out(level, code, format, args);
    va_end(args);
}

void Error_Handler::VPrint_Out(int level, int code, const char* format, va_list args) {
    Report r;
    r.level = level;
    r.code = code;
    r.file = t_file;
    r.line = t_line;
    if (format) {
        char buf[1024];
        va_list copy;
        // Formatting consumes the copy, leaving the caller's args untouched for its own va_end.
        va_copy(copy, args);
        const int n = std::vsnprintf(buf, sizeof buf, format, copy);
        va_end(copy);
        // vsnprintf returns the length the full text needs, not what it wrote: for 2000 the first
        // 1023 characters are kept. A negative result leaves the text empty, and the report still
        // goes out.
        if (n >= 0) r.text.assign(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    }
    Emit(r);
}

void Error_Handler::Emit(const Report& report) {
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(SinkMutex());
        // The sink is copied under the lock and called after its release, so a sink may itself
        // report or call SetSink without deadlock.
        sink = CurrentSink();
    }
    if (sink) {
        sink(report);
        return;
    }
    std::fprintf(stderr, "%s\n", FormatReport(report).c_str());
}

Error_Handler& Error_Handler::Default() {
    static Error_Handler handler;
    return handler;
}

Error_Handler::Sink Error_Handler::SetSink(Sink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    Sink old = std::move(CurrentSink());
    CurrentSink() = std::move(sink);
    return old;
}

ReportCapture::ReportCapture() : state_(std::make_shared<State>()) {
    // The lambda holds its own reference to the state rather than to this object.
    previous_ = Error_Handler::SetSink([state = state_](const Report& r) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->reports.push_back(r);
    });
}

ReportCapture::~ReportCapture() { Error_Handler::SetSink(std::move(previous_)); }

std::vector<Report> ReportCapture::Reports() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->reports;
}

void ReportCapture::Clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->reports.clear();
}

// A negative level matches every level.
int ReportCapture::Count(int code, int level) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    int n = 0;
    for (const auto& r : state_->reports)
        if (r.code == code && (level < 0 || r.level == level)) ++n;
    return n;
}

bool ReportCapture::Contains(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& r : state_->reports)
        if (r.text.find(fragment) != std::string::npos) return true;
    return false;
}
