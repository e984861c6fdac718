/*
 * Turns each event into one line and writes it to standard error and, when a file is open, to a
 * rotating spdlog file as well. Write takes the time, drops events below the threshold and has
 * Format build the line from a cleaned station name and text. One mutex guards the threshold, the
 * journal flag and the file logger, so lines from several threads do not mix and settings can
 * change while others write.
 */
#include "service/log.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <ctime>

namespace service {
namespace {

// Levels outside the table are clamped, so -1 reads "info" and 7 reads "fatal".
const char* LevelName(int level) {
    static const char* const kNames[] = {"info", "note", "warning", "error", "fatal"};
    return kNames[level < 0 ? 0 : level > 4 ? 4 : level];
}

// syslog priorities: info 6, notice 5, warning 4, err 3, crit 2.
int Priority(int level) { return 6 - (level < 0 ? 0 : level > 4 ? 4 : level); }

std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n' || c == '\r') break;
        // Compared as unsigned, since a signed char would make UTF-8 bytes negative and turn them
        // into '?'. "a\tb\r\nc" gives "a?b".
        const auto u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7F ? '?' : c;
    }
    return out;
}

std::string Stamp(long long unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

Log::Log() = default;
Log::~Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) file_->flush();
}

void Log::SetLevel(int level) {
    std::lock_guard<std::mutex> lock(mutex_);
    level_ = level;
}

int Log::Level() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return level_;
}

void Log::SetJournal(bool journal) {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_ = journal;
}

bool Log::OpenFile(const std::string& path, int max_mb, int files, std::string& why) {
    std::shared_ptr<spdlog::logger> logger;
    if (!path.empty()) {
        try {
            // The new logger is built before the lock is taken and file_ is touched, so a throw
            // here leaves the current file in use. Widening max_mb first keeps the product out of
            // int range limits: 10 gives 10485760 bytes.
            auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                path, static_cast<std::size_t>(max_mb) * 1024u * 1024u, static_cast<std::size_t>(files));
            logger = std::make_shared<spdlog::logger>("quevlan", sink);
            // Format has already added time and level, so spdlog must add nothing.
            logger->set_pattern("%v");
            logger->set_level(spdlog::level::trace);
            logger->flush_on(spdlog::level::trace);
        } catch (const std::exception& e) {
            why = "the log file " + path + " cannot be opened (" + e.what() + "); check the folder and its rights";
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) file_->flush();
    file_ = std::move(logger);
    path_ = path;
    return true;
}

std::string Log::Format(int level, const std::string& station, const std::string& text, bool journal,
                        long long unix_seconds) {
    const std::string body = std::string(LevelName(level)) + " " + OneLine(station) + ": " + OneLine(text);
    if (journal) return "<" + std::to_string(Priority(level)) + ">" + body;
    return Stamp(unix_seconds) + " " + body;
}

void Log::Write(int level, const std::string& station, const std::string& text) {
    const long long now = static_cast<long long>(std::time(nullptr));
    std::lock_guard<std::mutex> lock(mutex_);
    if (level < level_) return;
    const std::string line = Format(level, station, text, journal_, now);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (file_) {
        try {
            // The file keeps the time-stamped form even when standard error uses journald's, as
            // nothing else would date its lines.
            const std::string entry = journal_ ? Format(level, station, text, false, now) : line;
            // Filtering is done by level_ above, so one fixed spdlog level serves all. Passed as a
            // view, the text is not read as a format string, and braces in it stay as they are.
            file_->log(spdlog::level::info, spdlog::string_view_t(entry.data(), entry.size()));
        } catch (const std::exception&) {
            // spdlog reports its own write errors through its error handler.
        }
    }
}

}  // namespace service
