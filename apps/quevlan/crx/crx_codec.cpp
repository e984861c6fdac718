/*
 * Turns RINEX observation text into Compact RINEX and back, line by line, with the results going
 * to a line sink. Both classes are state machines: earlier lines decide how the next one is read,
 * and bad input throws CrxError. Numbers become integers of fixed decimals and pass through a
 * Differencer per observable, while epoch lines and flags are differenced as text. Encoder and
 * decoder must hold the same history, so they start, reset and drop it at the same points. Finish,
 * called after the last line, checks that the input did not stop halfway.
 */
#include "crx/crx_codec.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>

namespace quevlan::crx {
namespace {

constexpr std::size_t kField = 16;  // F14.3, LLI, SSI
constexpr std::size_t kValue = 14;
constexpr int kObsDecimals = 3;
constexpr int kClockDecimals3 = 12;  // RINEX 3: F15.12
constexpr int kClockDecimals2 = 9;  // RINEX 2: F12.9
constexpr int kMaxDigits = 18;  // what an int64 holds whatever the digits
// A difference this large (a phase or clock jump) starts a new arc instead,
// as the reference tools' files show: decoders that keep numbers in parts of
// limited digits read it, and it is no longer than the value itself.
constexpr std::int64_t kRestart = 10000000000LL;

// Labels start in column 61; a line of 60 columns or fewer gives an empty label, which matches
// none of those looked for.
std::string_view Label(std::string_view line) { return line.size() > 60 ? line.substr(60) : std::string_view(); }
bool HasLabel(std::string_view line, std::string_view label) { return Label(line).substr(0, label.size()) == label; }

std::string_view StripRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}
std::string_view Strip(std::string_view s) {
    s = StripRight(s);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

// A small integer of a fixed-column field; -1 when it is not one.
int SmallInt(std::string_view s) {
    s = Strip(s);
    if (s.empty() || s.size() > 6) return -1;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The text of an integer, with overflow and junk refused.
bool ParseInt(std::string_view s, std::int64_t& out) {
    bool negative = false;
    if (!s.empty() && s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > static_cast<std::size_t>(kMaxDigits)) return false;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = negative ? -v : v;
    return true;
}

// A fixed-point number as an integer of `decimals` decimals; false when it is
// not a number or carries more decimals than that.
bool ParseFixed(std::string_view s, int decimals, std::int64_t& out) {
    s = Strip(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::int64_t v = 0;
    int digits = 0, after = -1;
    for (char c : s) {
        if (c == '.') {
            if (after >= 0) return false;
            after = 0;
            continue;
        }
        if (c < '0' || c > '9') return false;
        if (++digits > kMaxDigits) return false;
        v = v * 10 + (c - '0');
        if (after >= 0 && ++after > decimals) return false;
    }
    if (digits == 0) return false;
    for (int i = after < 0 ? 0 : after; i < decimals; ++i) {
        if (v > INT64_MAX / 10) return false;
        v *= 10;
    }
    out = negative ? -v : v;
    return true;
}

// The integer as a fixed-point number right-aligned in `width`, with the
// leading zero printf writes ("0.920"); longer than width when it does not fit.
std::string FormatFixed(std::int64_t v, int decimals, std::size_t width) {
    const bool negative = v < 0;
    // Magnitude as unsigned so INT64_MIN stays defined.
    std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    char buf[40];
    int n = 0;
    for (int i = 0; i < decimals; ++i) {
        buf[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    if (decimals > 0) buf[n++] = '.';
    do {
        buf[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (negative) buf[n++] = '-';
    std::string s(buf, static_cast<std::size_t>(n));
    std::reverse(s.begin(), s.end());
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

// Whether F14.3 prints thousandths x as the field's text (right-aligned,
// "0.920" with its leading zero); without making strings, as it runs for
// every value.
bool PrintsAs(std::int64_t x, std::string_view value) {
    char buf[kValue];
    const bool negative = x < 0;
    std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
    std::size_t n = kValue;
    for (int i = 0; i < kObsDecimals; ++i) {
        buf[--n] = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    buf[--n] = '.';
    do {
        if (n == 0) return false;
        buf[--n] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (negative) {
        if (n == 0) return false;
        buf[--n] = '-';
    }
    while (n > 0) buf[--n] = ' ';
    if (value.size() > kValue) return false;
    // A field cut short by the line's end is blank-padded.
    for (std::size_t i = 0; i < kValue; ++i)
        if (buf[i] != (i < value.size() ? value[i] : ' ')) return false;
    return true;
}

// The common case in one pass: a field exactly as F14.3 prints it (blanks,
// a '-' only before a non-zero value, no leading zeros, three decimals), as
// thousandths. False for anything else, which the careful path takes.
bool CanonicalF143(std::string_view v, std::int64_t& x) {
    if (v.size() != kValue || v[10] != '.') return false;
    std::int64_t frac = 0;
    for (std::size_t i = 11; i < kValue; ++i) {
        // Unsigned on purpose: a character below '0' wraps to a large number, so one comparison
        // refuses both sides.
        const unsigned d = static_cast<unsigned char>(v[i]) - unsigned{'0'};
        if (d > 9) return false;
        frac = frac * 10 + d;
    }
    std::size_t i = 10;
    std::int64_t whole = 0, scale = 1;
    while (i > 0) {
        const unsigned d = static_cast<unsigned char>(v[i - 1]) - unsigned{'0'};
        if (d > 9) break;
        whole += scale * d;
        scale *= 10;
        --i;
    }
    const std::size_t digits = 10 - i;
    // Refuses ".920" and "007.000": both are numbers, but not as F14.3 prints them, so the careful
    // path has to judge them.
    if (digits == 0 || (digits > 1 && v[i] == '0')) return false;
    bool negative = false;
    if (i > 0 && v[i - 1] == '-') {
        negative = true;
        --i;
    }
    while (i > 0)
        if (v[--i] != ' ') return false;
    x = whole * 1000 + frac;
    if (negative) {
        // "-0.000" would lose its sign as an integer. ParseFixed still takes it as 0, and PrintsAs
        // then notices that the text differs.
        if (x == 0) return false;
        x = -x;
    }
    return true;
}

// Text differencing: a blank for an unchanged character, '&' for one that
// became blank, the character otherwise; trailing blanks dropped. Positions
// the previous text does not have count as changed.
std::string TextDiff(std::string_view cur, std::string_view prev) {
    const std::size_t n = std::max(cur.size(), prev.size());
    std::string out(n, ' ');
    for (std::size_t i = 0; i < n; ++i) {
        const char c = i < cur.size() ? cur[i] : ' ';
        const bool same = i < prev.size() && prev[i] == c;
        out[i] = same ? ' ' : c == ' ' ? '&' : c;
    }
    out.resize(StripRight(out).size());
    return out;
}

// Undoes TextDiff. A blank keeps the character of base, so base must be the previous text just as
// the encoder had it. It grows for a longer diff but does not shrink; the epoch line is cut to
// length by the decoder afterwards.
void ApplyDiff(std::string& base, std::string_view diff) {
    if (base.size() < diff.size()) base.resize(diff.size(), ' ');
    for (std::size_t i = 0; i < diff.size(); ++i) {
        if (diff[i] == '&')
            base[i] = ' ';
        else if (diff[i] != ' ')
            base[i] = diff[i];
    }
}

// RINEX text is printable ASCII; anything else in differenced text could
// be taken for a line end or lost.
bool Printable(std::string_view s) {
    for (char c : s) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

std::string Today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d-%b-%y %H:%M", &tm);
    return buf;
}

std::string Pad(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// Observables per satellite system from SYS / # / OBS TYPES (13 a line).
void CountTypes(std::string_view line, std::map<char, int>& types, char& system, int& left) {
    if (line.empty()) return;
    if (line[0] != ' ') {
        const int n = SmallInt(line.substr(3, 3));
        if (n < 0) return;
        system = line[0];
        types[system] = n;
        left = std::max(0, n - 13);
    } else if (system != 0 && left > 0) {
        left = std::max(0, left - 13);
    }
}

}  // namespace

CrxError::CrxError(long line, const std::string& what)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + what : what), line_(line) {}

// Begins an arc with x itself. Entries of s_ above 0 may still hold numbers of an older arc, but
// Next and Undo overwrite a level before its value counts.
void Differencer::Start(std::int64_t x, int order) {
    order_ = std::clamp(order, 1, kMaxOrder);
    count_ = 1;
    s_[0] = x;
}

// After a call s_[i] holds the latest i-th difference; the pass goes upwards, with carry keeping
// the old value of the level below. The level returned rises by one per call until it reaches
// order_. At order 3 the values 1000, 1010, 1030, 1060 give 10 (first difference), 10 (second, 20
// - 10) and 0 (third, 10 - 10).
std::int64_t Differencer::Next(std::int64_t x) {
    const int j = std::min(count_, order_);
    std::int64_t carry = s_[0];
    s_[0] = x;
    for (int i = 1; i <= j; ++i) {
        const std::int64_t old = s_[i];
        s_[i] = s_[i - 1] - carry;
        carry = old;
    }
    ++count_;
    return s_[j];
}

// Puts diff at the level from which Next returned it and adds downwards to the value. After 1000
// and 1010, a second difference of 10 makes s[1] 10 + 10 = 20 and s[0] 1010 + 20 = 1030. The diffs
// come from the input, so the additions are checked for overflow.
bool Differencer::Undo(std::int64_t diff, std::int64_t& x) {
    const int j = std::min(count_, order_);
    std::int64_t s[kMaxOrder + 1];
    // Works on a copy, so a refused diff leaves the arc as it was.
    std::copy(std::begin(s_), std::end(s_), std::begin(s));
    s[j] = diff;
    for (int i = j; i >= 1; --i) {
        if (__builtin_add_overflow(s[i], s[i - 1], &s[i - 1])) return false;
    }
    // Values must stay printable in any field; 18 digits is far beyond F14.3.
    if (s[0] > 999999999999999999LL || s[0] < -999999999999999999LL) return false;
    std::copy(std::begin(s), std::end(s), std::begin(s_));
    ++count_;
    x = s_[0];
    return true;
}

// ---------------------------------------------------------------- encoder

CrxEncoder::CrxEncoder(LineSink sink, EncoderOptions options) : sink_(std::move(sink)), options_(std::move(options)) {}

void CrxEncoder::Fail(const std::string& what) const { throw CrxError(stats_.lines_in, what); }

void CrxEncoder::Emit(std::string_view line) {
    ++stats_.lines_out;
    sink_(line);
}

void CrxEncoder::Header(const std::vector<std::string>& lines) {
    for (const auto& l : lines) Put(l);
}

// A final newline ends the last line and does not make an empty one more. Text without a newline
// is taken as a whole line, so a line must not be split between two calls.
void CrxEncoder::Epoch(std::string_view text) {
    while (!text.empty()) {
        const auto nl = text.find('\n');
        Put(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// Counts the line before anything else, so that Fail names the current one. An epoch line moves
// the state to kRecords or kEvent for as many lines as it announced, and after the last of them it
// returns to kData.
void CrxEncoder::Put(std::string_view line) {
    ++stats_.lines_in;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    switch (state_) {
        case State::kFirst:
        case State::kHeader: HeaderLine(line); return;
        case State::kEvent:
            // Records of an event go through as they are.
            if (!Printable(line)) Fail("a character that is not printable ASCII in an event's header record");
            Emit(line);
            if (--records_left_ == 0) state_ = State::kData;
            return;
        case State::kRecords: SatelliteLine(line); return;
        case State::kData:
            if (StripRight(line).empty()) {
                ++stats_.blank_lines;  // between epochs: nothing to keep
                return;
            }
            EpochLine(line);
            return;
    }
}

// The first line sends two extra lines ahead of itself and then takes the same path as the rest of
// the header. The type counts are gathered on the way, because WriteEpoch needs them to split a
// satellite's record into fields.
void CrxEncoder::HeaderLine(std::string_view line) {
    if (state_ == State::kFirst) {
        if (HasLabel(line, "CRINEX VERS")) Fail("the input is Compact RINEX already");
        if (!HasLabel(line, "RINEX VERSION / TYPE"))
            Fail("not a RINEX file: the first line has no RINEX VERSION / TYPE label");
        const double version = std::atof(std::string(line.substr(0, 9)).c_str());
        if (line.size() < 21 || line[20] != 'O') Fail("not a RINEX observation file (type is not O)");
        // Version 2 is refused here, although CrxDecoder does restore it from Compact RINEX 1.0.
        if (version < 3.0 || version >= 5.0)
            Fail("RINEX version " + std::string(Strip(line.substr(0, 9))) +
                 ": only RINEX 3 and 4 observation files are compressed");
        Emit("3.0                 COMPACT RINEX FORMAT                    CRINEX VERS   / TYPE");
        // The program name is cut to 20 columns and padded to 40, so the date starts in column 41
        // and the label, after the padding to 60, in column 61.
        std::string prog = Pad(options_.program.substr(0, 20), 40) + (options_.date.empty() ? Today() : options_.date);
        Emit(Pad(prog.substr(0, 60), 60) + "CRINEX PROG / DATE");
        state_ = State::kHeader;
    }
    // The header goes through as it is: a control character in it would not come back.
    if (!Printable(line)) Fail("a character that is not printable ASCII in a header line");
    if (HasLabel(line, "SYS / # / OBS TYPES")) CountTypes(line, types_, types_system_, types_left_);
    Emit(line);
    if (HasLabel(line, "END OF HEADER")) {
        if (types_.empty()) Fail("the header has no SYS / # / OBS TYPES");
        state_ = State::kData;
    }
}

// Put has passed over blank lines, so line[0] exists. The flag is in column 32 and the count in
// columns 33 to 35, hence the minimum of 35.
void CrxEncoder::EpochLine(std::string_view line) {
    if (line[0] != '>')
        Fail("expected an epoch line starting with '>', found \"" + std::string(line.substr(0, 20)) + "\"");
    const std::string_view stripped = StripRight(line);
    // Counted because they are dropped here and the decoder cannot give them back.
    if (stripped.size() != line.size()) ++stats_.trailing_blanks;
    if (line.size() < 35) Fail("epoch line shorter than 35 columns");
    const char flag = line[31];
    const int nsat = SmallInt(line.substr(32, 3));
    if (flag < '0' || flag > '6' || nsat < 0) Fail("epoch line without an epoch flag 0-6 and a satellite count");
    ++stats_.epochs;
    if (flag >= '2' && flag <= '5') {
        // An event: the line and its header records as they are; the next
        // epoch line starts again in full.
        ++stats_.events;
        Emit(stripped);
        // With last_epoch_ empty, WriteEpoch writes the next epoch line in full. The arcs of the
        // clock and the satellites go on across the event, in the decoder too.
        last_epoch_.clear();
        records_left_ = nsat;
        if (nsat > 0) state_ = State::kEvent;
        return;
    }
    // The width must be fixed: the satellite names are appended right behind it, and the decoder
    // finds them by that offset.
    epoch_ = Pad(std::string(stripped.substr(0, kEpochPrefix3)), kEpochPrefix3);
    clock_present_ = false;
    const std::string_view clock =
        Strip(stripped.size() > kEpochPrefix3 ? stripped.substr(kEpochPrefix3) : std::string_view());
    if (!clock.empty()) {
        if (!ParseFixed(clock, kClockDecimals3, clock_))
            Fail("receiver clock offset \"" + std::string(clock) + "\" is not a number of up to 12 decimals");
        clock_present_ = true;
    }
    records_.clear();
    records_left_ = nsat;
    // No record will follow to trigger WriteEpoch, so it is called at once.
    if (nsat == 0) {
        WriteEpoch();
    } else {
        state_ = State::kRecords;
    }
}

void CrxEncoder::SatelliteLine(std::string_view line) {
    // A '>' here belongs to the next epoch, which shows that fewer records came than were
    // announced.
    if (line.size() < 3 || line[0] == '>')
        Fail("epoch cut short: " + std::to_string(records_left_) + " satellite records missing");
    // Records are only collected until the last has come, since the compact epoch line names the
    // satellites ahead of their data.
    records_.emplace_back(line);
    if (--records_left_ == 0) WriteEpoch();
}

// Writes the epoch in the order the decoder reads it: epoch line, clock line, one line per
// satellite. With no records the loop writes nothing and the history of the satellites ends up
// empty.
void CrxEncoder::WriteEpoch() {
    // Epoch line: 41 columns and the satellites of the records. '&' marks a
    // blank in differenced text, so it cannot stand for itself there.
    for (const auto& r : records_) epoch_.append(r, 0, 3);
    if (epoch_.find('&') != std::string::npos) Fail("'&' in the epoch line or a satellite name cannot be compressed");
    if (!Printable(epoch_)) Fail("a character that is not printable ASCII in the epoch line or a satellite name");
    if (last_epoch_.empty()) {
        Emit(epoch_);
    } else {
        Emit(TextDiff(epoch_, last_epoch_));
    }
    last_epoch_ = epoch_;

    if (clock_present_) {
        // The difference is tried on a copy: if it reaches kRestart, the trial is thrown away and
        // the arc starts again from the value. At 12 decimals that limit is an offset of 0.01. An
        // offset of 0.000000000400 followed by 0.000000001000 is 400 then 1000, and 600 is
        // written.
        Differencer next = clock_diff_;
        const std::int64_t d = next.active() ? next.Next(clock_) : 0;
        if (!clock_diff_.active() || d >= kRestart || d <= -kRestart) {
            clock_diff_.Start(clock_, options_.clock_order);
            Emit(std::to_string(options_.clock_order) + "&" + std::to_string(clock_));
        } else {
            clock_diff_ = next;
            Emit(std::to_string(d));
        }
    } else {
        // The decoder expects a clock line in each epoch, so a missing offset is sent as an empty
        // line. It ends the arc on both sides.
        clock_diff_.Reset();
        Emit("");
    }

    // The history after this epoch. A satellite's entry moves over from sats_, and replacing sats_
    // at the end drops those that did not appear, so a satellite that returns later starts afresh.
    std::map<std::string, Satellite> now;
    std::string out;
    std::string flags;
    for (std::size_t r = 0; r < records_.size(); ++r) {
        const std::string_view line = records_[r];
        --stats_.lines_in;  // name the record's own line in messages
        const long line_no = stats_.lines_in - static_cast<long>(records_.size() - 1 - r);
        ++stats_.lines_in;
        auto fail = [&](const std::string& what) { throw CrxError(line_no, what); };
        const std::string id(line.substr(0, 3));
        const auto t = types_.find(id[0]);
        if (t == types_.end()) fail("satellite " + id + ": its system has no SYS / # / OBS TYPES in the header");
        const std::size_t ntype = static_cast<std::size_t>(t->second);
        const std::string_view body = StripRight(line);
        if (body.size() != line.size()) ++stats_.trailing_blanks;
        if (body.size() > 3 + kField * ntype)
            fail("satellite " + id + ": more than the " + std::to_string(ntype) + " observables of the header");
        auto [it, fresh] = now.try_emplace(id);
        if (!fresh) fail("satellite " + id + " twice in one epoch");
        Satellite& sat = it->second;
        const auto prev = sats_.find(id);
        const bool continuing = prev != sats_.end();
        if (continuing) sat = std::move(prev->second);
        sat.obs.resize(ntype);

        flags.assign(2 * ntype, ' ');
        // Room for every value's widest text (an arc's start: order, '&',
        // 20 characters of int64) and the flags; cut to size at the end.
        out.resize(ntype * 24 + 2 * ntype + 2);
        char* w = out.data();
        char* const end = out.data() + out.size();
        for (std::size_t k = 0; k < ntype; ++k) {
            const std::size_t off = 3 + kField * k;
            const std::string_view field = off < body.size() ? body.substr(off, kField) : std::string_view();
            const std::string_view value = field.substr(0, std::min(field.size(), kValue));
            if (field.size() > kValue) flags[2 * k] = field[kValue];
            if (field.size() > kValue + 1) flags[2 * k + 1] = field[kValue + 1];
            // The separator goes out even before a missing value, because the decoder finds an
            // observable by counting blanks.
            if (k > 0) *w++ = ' ';
            std::int64_t x = 0;
            if (!CanonicalF143(value, x)) {
                if (Strip(value).empty()) {
                    // A gap ends the arc, so the next value is written in full with its order and
                    // '&'.
                    sat.obs[k].Reset();
                    continue;
                }
                if (!ParseFixed(value, kObsDecimals, x) || x > 99999999999999LL || x < -9999999999999LL)
                    fail("satellite " + id + ", observable " + std::to_string(k + 1) + ": \"" + std::string(value) +
                         "\" is not a number with up to 3 decimals that fits F14.3");
                // The number survives but its text does not: ".920" comes back as "0.920".
                if (!PrintsAs(x, value)) ++stats_.normalised;
            }
            // Tried on a copy, as for the clock. In thousandths kRestart means 10000000.000, so
            // 20000000.000 followed by 31000000.000 differs by 11000000000 and is written as a new
            // start.
            Differencer next = sat.obs[k];
            const std::int64_t d = next.active() ? next.Next(x) : 0;
            if (!sat.obs[k].active() || d >= kRestart || d <= -kRestart) {
                sat.obs[k].Start(x, options_.order);
                w = std::to_chars(w, end, options_.order).ptr;
                *w++ = '&';
                w = std::to_chars(w, end, x).ptr;
            } else {
                sat.obs[k] = next;
                w = std::to_chars(w, end, d).ptr;
            }
        }
        *w++ = ' ';
        // A new satellite is compared with empty text, so its blank flags go out as '&'; the
        // decoder begins from blanks and arrives at the same. Flags that did not change leave only
        // blanks, which StripRight removes below.
        const std::string flag_diff = TextDiff(flags, continuing ? std::string_view(sat.flags) : std::string_view());
        w = std::copy(flag_diff.begin(), flag_diff.end(), w);
        if (flags.find('&') != std::string::npos)
            fail("satellite " + id + ": '&' as an LLI or SSI flag cannot be compressed");
        if (!Printable(flags)) fail("satellite " + id + ": an LLI or SSI flag that is not printable ASCII");
        sat.flags = flags;
        Emit(StripRight(std::string_view(out.data(), static_cast<std::size_t>(w - out.data()))));
    }
    sats_ = std::move(now);
    records_.clear();
    state_ = State::kData;
}

// Writes nothing, as an epoch goes out once it is complete. It only checks that the input stopped
// where it may, which is kData.
void CrxEncoder::Finish() {
    if (state_ == State::kFirst) Fail("empty input: no RINEX header");
    if (state_ == State::kHeader) Fail("the input ends inside the header (no END OF HEADER)");
    if (state_ == State::kRecords || state_ == State::kEvent)
        Fail("the input ends inside an epoch: " + std::to_string(records_left_) + " records missing");
}

// ---------------------------------------------------------------- decoder

CrxDecoder::CrxDecoder(LineSink sink) : sink_(std::move(sink)) {}

void CrxDecoder::Fail(const std::string& what) const { throw CrxError(stats_.lines_in, what); }

void CrxDecoder::Emit(std::string_view line) {
    ++stats_.lines_out;
    sink_(line);
}

// Follows the order of the compact file: after the header come an epoch line, a clock line and
// nsat_ satellite lines, then the next epoch line. An event has its header records in place of the
// clock and the satellites.
void CrxDecoder::Put(std::string_view line) {
    ++stats_.lines_in;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    switch (state_) {
        case State::kFirst:
        case State::kProgram:
        case State::kHeader: HeaderLine(line); return;
        case State::kEpoch: EpochLine(line); return;
        case State::kClock: ClockLine(line); return;
        case State::kData: SatelliteLine(line); return;
        case State::kEvent:
            if (!Printable(line)) Fail("a character that is not printable ASCII in an event's header record");
            Emit(line);
            if (--records_left_ == 0) state_ = State::kEpoch;
            return;
    }
}

// The two lines that Compact RINEX puts on top are checked and not passed on; the RINEX header
// behind them is.
void CrxDecoder::HeaderLine(std::string_view line) {
    if (state_ == State::kFirst) {
        if (!HasLabel(line, "CRINEX VERS   / TYPE")) {
            if (HasLabel(line, "RINEX VERSION / TYPE"))
                Fail("plain RINEX, not Compact RINEX (no CRINEX VERS / TYPE line)");
            Fail("not a Compact RINEX file: the first line has no CRINEX VERS / TYPE label");
        }
        const std::string v(Strip(line.substr(0, 20)));
        if (v == "3.0")
            version_ = 3;
        else if (v == "1.0")
            version_ = 1;
        else
            Fail("Compact RINEX version " + v + " is not supported (1.0 and 3.0 are)");
        state_ = State::kProgram;
        return;
    }
    if (state_ == State::kProgram) {
        if (!HasLabel(line, "CRINEX PROG / DATE")) Fail("the second line is not CRINEX PROG / DATE");
        state_ = State::kHeader;
        return;
    }
    // The header goes through as it is: a control character in it would not come back.
    if (!Printable(line)) Fail("a character that is not printable ASCII in a header line");
    // The third line is the first of the enclosed RINEX header. The versions must agree because
    // version_ alone later decides the epoch mark, the column positions and the line layout.
    if (stats_.lines_in == 3) {
        if (!HasLabel(line, "RINEX VERSION / TYPE") || line.size() < 21 || line[20] != 'O')
            Fail("the compressed file holds no RINEX observation header");
        const double rinex = std::atof(std::string(line.substr(0, 9)).c_str());
        if ((version_ == 3) != (rinex >= 3.0)) Fail("CRINEX and RINEX versions do not match");
    }
    if (version_ == 3 && HasLabel(line, "SYS / # / OBS TYPES")) CountTypes(line, types_, types_system_, types_left_);
    // Taken from the first such line only: a continuation line has a blank count, and the -1 of
    // SmallInt would wipe out the number.
    if (version_ == 1 && HasLabel(line, "# / TYPES OF OBSERV") && types_v2_ < 0)
        types_v2_ = SmallInt(line.substr(0, 6));
    Emit(line);
    if (HasLabel(line, "END OF HEADER")) {
        if ((version_ == 3 && types_.empty()) || (version_ == 1 && types_v2_ < 0))
            Fail("the header lists no observation types");
        state_ = State::kEpoch;
    }
}

// Rebuilds the whole epoch line in epoch_, which then serves as the base for the next difference.
// A line given in full is known by its first character, '>' in version 3 and '&' in version 1.
void CrxDecoder::EpochLine(std::string_view line) {
    const std::size_t prefix = version_ == 3 ? kEpochPrefix3 : kEpochPrefix1;
    const bool full = version_ == 3 ? (!line.empty() && line[0] == '>') : (!line.empty() && line[0] == '&');
    if (full) {
        epoch_.assign(line);
        // In version 1 the '&' only marks a full line and stands where RINEX has a blank.
        if (version_ == 1) epoch_[0] = ' ';
        have_epoch_ = true;
    } else {
        if (!have_epoch_) Fail("epoch line differenced against no earlier epoch (the file starts in the middle?)");
        // Bounds how far ApplyDiff can make epoch_ grow.
        if (line.size() > 4096) Fail("epoch line too long");
        ApplyDiff(epoch_, line);
    }
    // A difference may put any byte into the line; RINEX holds printable ASCII only.
    if (!Printable(epoch_)) Fail("a character that is not printable ASCII in the epoch line");
    const std::size_t flag_at = version_ == 3 ? 31 : 28;
    // The flag and three columns of count must be there: 35 columns in version 3, 32 in version 1.
    if (epoch_.size() < flag_at + 4) Fail("epoch line too short");
    const char flag = epoch_[flag_at];
    nsat_ = SmallInt(epoch_.substr(flag_at + 1, 3));
    if (flag < '0' || flag > '6' || nsat_ < 0) Fail("epoch line without an epoch flag 0-6 and a satellite count");
    ++stats_.epochs;
    if (flag >= '2' && flag <= '5') {
        ++stats_.events;
        Emit(StripRight(epoch_));
        records_left_ = nsat_;
        state_ = nsat_ > 0 ? State::kEvent : State::kEpoch;
        return;
    }
    if (epoch_.size() < prefix + 3 * static_cast<std::size_t>(nsat_))
        Fail("epoch line lists fewer satellites than its count " + std::to_string(nsat_));
    // Cuts what a longer epoch left behind: going from 10 satellites to 8, the last six columns
    // have become blanks and go. The base then has the same length as the encoder's last_epoch_.
    epoch_.resize(prefix + 3 * static_cast<std::size_t>(nsat_));
    state_ = State::kClock;
}

// An empty line means no offset, n&value starts an arc of order n, and a bare number is a
// difference. The epoch line is written from here and not from EpochLine, because RINEX has the
// offset on that line while the compact form gives it one line later.
void CrxDecoder::ClockLine(std::string_view line) {
    line = StripRight(line);
    std::int64_t clock = 0;
    if (line.empty()) {
        clock_present_ = false;
        clock_diff_.Reset();
    } else {
        const auto amp = line.find('&');
        if (amp != std::string_view::npos) {
            // The order is a single digit, so '&' must be the second character; anywhere else the
            // order becomes -1 and is refused.
            const int order = amp == 1 ? line[0] - '0' : -1;
            if (order < 1 || order > Differencer::kMaxOrder || !ParseInt(line.substr(amp + 1), clock))
                Fail("receiver clock offset line \"" + std::string(line.substr(0, 30)) + "\" is not n&value");
            clock_diff_.Start(clock, order);
        } else {
            std::int64_t diff = 0;
            if (!ParseInt(line, diff))
                Fail("receiver clock offset line \"" + std::string(line.substr(0, 30)) + "\" is not a number");
            if (!clock_diff_.active()) Fail("receiver clock offset differenced without its start");
            if (!clock_diff_.Undo(diff, clock)) Fail("receiver clock offset out of range");
        }
        clock_present_ = true;
    }
    const int decimals = version_ == 3 ? kClockDecimals3 : kClockDecimals2;
    // Version 3 has 12 decimals in 15 columns, version 1 has 9 in 12. In version 3, 123456789012
    // becomes " 0.123456789012". A number too large comes back longer than its field, which the
    // next check catches.
    clock_text_ = clock_present_ ? FormatFixed(clock, decimals, version_ == 3 ? 15 : 12) : std::string();
    if (clock_text_.size() > (version_ == 3 ? 15u : 12u)) Fail("receiver clock offset does not fit its field");
    WriteEpochLine();
    next_sat_ = 0;
    next_sats_.clear();
    state_ = State::kData;
    // No satellite line will come, so the epoch ends here. Emptying sats_ matches the encoder,
    // whose history is empty after such an epoch.
    if (nsat_ == 0) {
        sats_.clear();
        state_ = State::kEpoch;
    }
}

void CrxDecoder::WriteEpochLine() {
    if (version_ == 3) {
        std::string out = epoch_.substr(0, kEpochPrefix3);
        if (clock_present_) out += clock_text_;
        Emit(StripRight(out));
        return;
    }
    // RINEX 2: 12 satellites a line, the clock offset in columns 69-80 of the first.
    const std::size_t n = static_cast<std::size_t>(nsat_);
    // Runs at least once, so an epoch without satellites still gets its line. With 14 satellites
    // the first line takes 12 and the second min(12, 14 - 12) = 2, behind a blank prefix.
    for (std::size_t first = 0; first == 0 || first < n; first += 12) {
        std::string out = first == 0 ? epoch_.substr(0, kEpochPrefix1) : std::string(kEpochPrefix1, ' ');
        out += epoch_.substr(kEpochPrefix1 + 3 * first, 3 * std::min<std::size_t>(12, n - std::min(n, first)));
        if (first == 0 && clock_present_) out = Pad(out, 68) + clock_text_;
        Emit(StripRight(out));
    }
}

// The line does not name its satellite; next_sat_ counts through the names in epoch_. The history
// moves from sats_ to next_sats_, and the swap after the last satellite forgets those not listed
// in this epoch, as the encoder does.
void CrxDecoder::SatelliteLine(std::string_view line) {
    const std::size_t prefix = version_ == 3 ? kEpochPrefix3 : kEpochPrefix1;
    const std::string id = epoch_.substr(prefix + 3 * static_cast<std::size_t>(next_sat_), 3);
    std::size_t ntype = 0;
    if (version_ == 3) {
        const auto t = types_.find(id[0]);
        if (t == types_.end()) Fail("satellite " + id + ": its system has no SYS / # / OBS TYPES in the header");
        ntype = static_cast<std::size_t>(t->second);
    } else {
        ntype = static_cast<std::size_t>(types_v2_);
    }
    auto [it, fresh] = next_sats_.try_emplace(id);
    if (!fresh) Fail("satellite " + id + " twice in one epoch");
    Satellite& sat = it->second;
    if (const auto prev = sats_.find(id); prev != sats_.end()) sat = std::move(prev->second);
    sat.obs.resize(ntype);
    sat.flags.resize(2 * ntype, ' ');

    std::string fields;
    fields.reserve(kField * ntype);
    std::size_t pos = 0;
    bool more = true;  // the line goes on after the last field read
    for (std::size_t k = 0; k < ntype; ++k) {
        std::string_view tok;
        // One blank separates two values, so two in a row mean a missing one: "3&100  3&7" gives
        // "3&100", nothing and "3&7". Once the line has ended, tok stays empty for the remaining
        // observables, since the encoder strips trailing blanks.
        if (more) {
            const auto sp = line.find(' ', pos);
            tok = line.substr(pos, sp == std::string_view::npos ? std::string_view::npos : sp - pos);
            more = sp != std::string_view::npos;
            pos = more ? sp + 1 : line.size();
        }
        if (tok.empty()) {
            // Has to happen just where the encoder resets, or a later difference would be added to
            // an outdated value.
            sat.obs[k].Reset();
            fields.append(kValue, ' ');
            continue;
        }
        std::int64_t x = 0;
        const auto amp = tok.find('&');
        if (amp != std::string_view::npos) {
            const int order = amp == 1 ? tok[0] - '0' : -1;
            if (order < 1 || order > Differencer::kMaxOrder || !ParseInt(tok.substr(amp + 1), x))
                Fail("satellite " + id + ", observable " + std::to_string(k + 1) + ": \"" +
                     std::string(tok.substr(0, 24)) + "\" is not n&value");
            sat.obs[k].Start(x, order);
        } else {
            std::int64_t diff = 0;
            if (!ParseInt(tok, diff))
                Fail("satellite " + id + ", observable " + std::to_string(k + 1) + ": \"" +
                     std::string(tok.substr(0, 24)) + "\" is not a number");
            if (!sat.obs[k].active())
                Fail("satellite " + id + ", observable " + std::to_string(k + 1) + ": a difference without its start");
            if (!sat.obs[k].Undo(diff, x))
                Fail("satellite " + id + ", observable " + std::to_string(k + 1) + ": value out of range");
        }
        const std::string text = FormatFixed(x, kObsDecimals, kValue);
        if (text.size() > kValue)
            Fail("satellite " + id + ", observable " + std::to_string(k + 1) + ": value does not fit F14.3");
        fields += text;
    }
    // Behind the blank after the last value comes the flag difference, two columns per observable.
    // If the line ended earlier, the flags of the satellite's previous epoch still hold.
    if (more) {
        const std::string_view diff = line.substr(pos);
        if (diff.size() > sat.flags.size()) Fail("satellite " + id + ": more LLI/SSI flags than observables");
        ApplyDiff(sat.flags, diff);
        if (!Printable(sat.flags)) Fail("satellite " + id + ": an LLI or SSI flag that is not printable ASCII");
    }
    // Fields of 14 value columns, then the flags, in lines of the format.
    std::string out = version_ == 3 ? id : std::string();
    for (std::size_t k = 0; k < ntype; ++k) {
        // RINEX 2 has five observables on a line and no satellite name in front; version 3 keeps a
        // satellite on one line, however long.
        if (version_ == 1 && k > 0 && k % 5 == 0) {
            Emit(StripRight(out));
            out.clear();
        }
        // Value k starts at 14 * k in fields, which is why a missing value was filled with 14
        // blanks above.
        out.append(fields, kValue * k, kValue);
        out += sat.flags[2 * k];
        out += sat.flags[2 * k + 1];
    }
    Emit(StripRight(out));

    if (++next_sat_ == nsat_) {
        sats_.swap(next_sats_);
        next_sats_.clear();
        state_ = State::kEpoch;
    }
}

// The input may end only between epochs, in kEpoch. Nothing is held back for this call, as
// finished lines have gone to the sink already.
void CrxDecoder::Finish() {
    if (state_ == State::kFirst) Fail("empty input: no Compact RINEX header");
    if (state_ == State::kProgram || state_ == State::kHeader)
        Fail("the input ends inside the header (no END OF HEADER)");
    if (state_ == State::kClock || state_ == State::kData)
        Fail("the input ends inside an epoch: " + std::to_string(nsat_ - next_sat_) + " satellite records missing");
    if (state_ == State::kEvent)
        Fail("the input ends inside an event: " + std::to_string(records_left_) + " records missing");
}

}  // namespace quevlan::crx
