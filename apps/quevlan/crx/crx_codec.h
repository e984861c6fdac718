#pragma once
// Compact RINEX (Hatanaka) for observation files, one line at a time.
//
// CrxEncoder turns a RINEX 3 observation file into CRINEX 3.0; CrxDecoder
// turns CRINEX 3.0 (RINEX 3) or CRINEX 1.0 (RINEX 2) back into RINEX. Both
// are fed lines without their line end and hand every finished line to a
// sink, so a writer that makes epochs one after the other can push them
// through as it goes: memory is bounded by one epoch and the state of the
// satellites of the last epoch.
//
// Numbers are carried as integers of their last printed digit (F14.3 as
// thousandths, the clock offset as its printed decimals) and differenced to
// the third order along each arc, as the reference tools do; the epoch line
// and the LLI/SSI flags are differenced as text.
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quevlan::crx {

// Receives each output line, without a line end.
using LineSink = std::function<void(std::string_view line)>;

// Bad input: the message names the line and what is wrong with it.
class CrxError : public std::runtime_error {
public:
    CrxError(long line, const std::string& what);
    long line() const { return line_; }

private:
    long line_;
};

// One numeric series (an observable of a satellite, or the clock offset)
// differenced along its arc.
class Differencer {
public:
    static constexpr int kMaxOrder = 9;
    bool active() const { return count_ > 0; }
    void Reset() { count_ = 0; }
    // Starts an arc at x with the given order.
    void Start(std::int64_t x, int order);
    // Encoder: the difference to write for the next value x.
    std::int64_t Next(std::int64_t x);
    // Decoder: the value for a written difference; false on overflow.
    bool Undo(std::int64_t diff, std::int64_t& x);
    std::int64_t value() const { return s_[0]; }

private:
    int order_ = 0;
    int count_ = 0;
    std::int64_t s_[kMaxOrder + 1] = {};
};

struct EncoderOptions {
    int order = 3;  // observables
    int clock_order = 3;  // receiver clock offset
    std::string program = "quevlan";
    std::string date;  // "dd-Mon-yy hh:mm"; empty: now (UTC)
};

struct Stats {
    long lines_in = 0;
    long lines_out = 0;
    long epochs = 0;
    long events = 0;  // epochs with flags 2-5
    long trailing_blanks = 0;  // data lines whose trailing blanks were dropped
    long blank_lines = 0;  // empty lines between epochs, dropped
    long normalised = 0;  // numbers printed otherwise than read (".920", "+1.000")
};

class CrxEncoder {
public:
    explicit CrxEncoder(LineSink sink, EncoderOptions options = {});
    // One RINEX line; throws CrxError on input it cannot encode.
    void Put(std::string_view line);
    // The whole header at once and one epoch (epoch line and its records) at
    // once: the same as Put on each line, for a writer that has them ready.
    void Header(const std::vector<std::string>& lines);
    void Epoch(std::string_view text);
    // Throws when the input stopped inside the header or an epoch.
    void Finish();
    const Stats& stats() const { return stats_; }

private:
    struct Satellite {
        std::vector<Differencer> obs;
        std::string flags;  // 2 per observable, as printed
        bool seen = false;  // in the epoch being written
    };
    void HeaderLine(std::string_view line);
    void EpochLine(std::string_view line);
    void SatelliteLine(std::string_view line);
    void WriteEpoch();
    void Emit(std::string_view line);
    [[noreturn]] void Fail(const std::string& what) const;

    LineSink sink_;
    EncoderOptions options_;
    Stats stats_;
    enum class State { kFirst, kHeader, kData, kEvent, kRecords } state_ = State::kFirst;
    std::map<char, int> types_;  // observables per system
    char types_system_ = 0;  // SYS / # / OBS TYPES being continued
    int types_left_ = 0;
    std::string epoch_;  // epoch line as written: 41 columns and the satellites
    std::string last_epoch_;  // the one before, empty after an event
    bool clock_present_ = false;
    std::int64_t clock_ = 0;
    Differencer clock_diff_;
    int records_left_ = 0;
    std::vector<std::string> records_;  // the epoch's satellite lines
    std::map<std::string, Satellite> sats_;
};

class CrxDecoder {
public:
    explicit CrxDecoder(LineSink sink);
    // One CRINEX line; throws CrxError on input it cannot decode.
    void Put(std::string_view line);
    void Finish();
    int crinex_version() const { return version_; }
    const Stats& stats() const { return stats_; }

private:
    struct Satellite {
        std::vector<Differencer> obs;
        std::string flags;
    };
    void HeaderLine(std::string_view line);
    void EpochLine(std::string_view line);
    void ClockLine(std::string_view line);
    void SatelliteLine(std::string_view line);
    void WriteEpochLine();
    void Emit(std::string_view line);
    [[noreturn]] void Fail(const std::string& what) const;

    LineSink sink_;
    Stats stats_;
    enum class State { kFirst, kProgram, kHeader, kEpoch, kClock, kData, kEvent } state_ = State::kFirst;
    int version_ = 0;  // 1 or 3
    std::map<char, int> types_;  // RINEX 3: observables per system
    int types_v2_ = -1;  // RINEX 2: observables of every system
    char types_system_ = 0;
    int types_left_ = 0;
    std::string epoch_;  // reconstructed CRINEX epoch line
    bool have_epoch_ = false;
    int nsat_ = 0;
    int next_sat_ = 0;
    int records_left_ = 0;
    bool clock_present_ = false;
    Differencer clock_diff_;
    std::map<std::string, Satellite> sats_;
    std::map<std::string, Satellite> next_sats_;
    std::string clock_text_;
};

// The CRINEX epoch line prefix: RINEX 3 columns 1-41, RINEX 2 columns 1-32.
inline constexpr std::size_t kEpochPrefix3 = 41;
inline constexpr std::size_t kEpochPrefix1 = 32;

}  // namespace quevlan::crx
