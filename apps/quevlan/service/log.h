#pragma once
// The service's log: one line per event on standard error and, when asked,
// in a rotating file. Under systemd (JOURNAL_STREAM set) each line starts
// with its syslog priority, "<4>warning ROOF00DNK: text", which journald
// takes as the entry's priority and stamps itself; otherwise it starts with
// the UTC time, "2026-12-25T23:59:59Z warning ROOF00DNK: text".
//
// Any thread may write. A text is cut at its first line end and control
// bytes are shown as '?', so a receiver's text cannot forge a line.

#include <memory>
#include <mutex>
#include <string>

namespace spdlog {
class logger;
}

namespace service {

class Log {
public:
    Log();
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Events below this level (0 info, 1 note, 2 warning, 3 error) are left out.
    void SetLevel(int level);
    int Level() const;
    // Standard error in journald's form (true) or with a time stamp.
    void SetJournal(bool journal);
    // Opens (or opens again: SIGHUP) the rotating file; empty closes it.
    // False with why; the old file is kept then.
    bool OpenFile(const std::string& path, int max_mb, int files, std::string& why);

    void Write(int level, const std::string& station, const std::string& text);

    // The line as it goes to standard error.
    static std::string Format(int level, const std::string& station, const std::string& text, bool journal,
                              long long unix_seconds);

private:
    mutable std::mutex mutex_;
    int level_ = 1;
    bool journal_ = false;
    std::string path_;
    std::shared_ptr<spdlog::logger> file_;
};

}  // namespace service
