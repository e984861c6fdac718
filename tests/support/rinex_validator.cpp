/*
 * Reads a whole file into lines, then walks them by fixed column and records deviations as text
 * instead of stopping at the first. The three validators share one shape: a header loop that ends
 * after END OF HEADER, checks on the header as a whole, then a loop over the data lines that goes
 * on from the same index. What the header declares, such as the observation types per system or
 * the met type count, sets how the data lines are cut up. The navigation reader uses the same
 * column helpers but stops at the first bad value and hands back numbers.
 */
#include "support/rinex_validator.h"
#include "support/rinex_text.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace testsupport {

namespace {

// Offsets count from 0 while the messages count columns from 1, so Cols(l, 48, 3) is columns
// 49-51.
std::string Cols(const std::string& line, std::size_t from, std::size_t n) {
    return rinex_text::Columns(line, from, n);
}

bool Blank(const std::string& s) { return rinex_text::IsBlank(s); }

// All blanks gives an empty string; without that test, npos would reach substr and throw.
std::string Trim(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Leading blanks, an optional minus, digits, the point and exactly
// `decimals` digits, ending at the end of the field.
bool IsFixed(const std::string& f, int decimals) {
    std::size_t i = f.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    if (f[i] == '-') ++i;
    // At least one digit must stand before the point: with 3 decimals "  0.500" passes, while "
    // .500" and "  -.500" do not.
    const std::size_t digits_from = i;
    while (i < f.size() && Digit(f[i])) ++i;
    if (i == digits_from || i >= f.size() || f[i] != '.') return false;
    ++i;
    for (int k = 0; k < decimals; ++k, ++i)
        if (i >= f.size() || !Digit(f[i])) return false;
    // Anything left over, even a trailing blank, fails the field, so the number must be
    // right-justified with its exact count of decimals.
    return i == f.size();
}

// Leading blanks, optional minus, d.dddE+dd with `decimals` digits.
bool IsExponential(const std::string& f, int decimals) {
    std::size_t i = f.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    if (f[i] == '-') ++i;
    // Exactly one digit is taken before the point; the index moves on inside the test, so each
    // later test looks at the next character.
    if (i >= f.size() || !Digit(f[i++])) return false;
    if (i >= f.size() || f[i++] != '.') return false;
    for (int k = 0; k < decimals; ++k)
        if (i >= f.size() || !Digit(f[i++])) return false;
    // Four characters must remain, the E, a sign and two digits. With 4 decimals " 1.2345E-08"
    // passes; a D as exponent letter or a three-digit exponent fails.
    if (i + 4 != f.size()) return false;
    return f[i] == 'E' && (f[i + 1] == '+' || f[i + 1] == '-') && Digit(f[i + 2]) && Digit(f[i + 3]);
}

bool IsInt(const std::string& f) {
    std::size_t i = f.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    if (f[i] == '-') ++i;
    // A lone minus sign ends here. The loop below runs to the end of the field, so "12 " with a
    // blank behind the digits fails too.
    if (i >= f.size()) return false;
    for (; i < f.size(); ++i)
        if (!Digit(f[i])) return false;
    return true;
}

// Gives 0 when no digits can be read, so a caller that has just reported a bad field can carry on
// and look for further problems.
int Int(const std::string& f) { return std::atoi(f.c_str()); }

// Accepts a type letter, a band 1-9 and an upper-case attribute, as in "C1C"; a two-character code
// padded with a blank is refused.
bool IsObsCode(const std::string& c) {
    return c.size() == 3 && (c[0] == 'C' || c[0] == 'L' || c[0] == 'D' || c[0] == 'S') && c[1] >= '1' &&
           c[1] <= '9' && c[2] >= 'A' && c[2] <= 'Z';
}

class Problems {
public:
    void Add(std::size_t line, const std::string& what) {
        std::ostringstream s;
        s << "line " << line << ": " << what;
        list.push_back(s.str());
    }
    std::vector<std::string> list;
};

// Label in columns 61-80, content in 1-60; true when the line is a
// well-formed header line.
bool HeaderShape(const std::string& line, std::size_t n, Problems& p) {
    // A true result promises 61 to 80 characters, and the header loops rely on it when they index
    // columns 1-60 directly. They skip a line that fails here, so its content is not checked
    // further.
    bool ok = true;
    if (line.size() > 80) {
        p.Add(n, "header line longer than 80 columns");
        ok = false;
    }
    if (line.size() < 61) {
        p.Add(n, "header line without a label in columns 61-80");
        ok = false;
    }
    if (line.find('\t') != std::string::npos || line.find('\r') != std::string::npos) {
        p.Add(n, "tab or carriage return");
        ok = false;
    }
    return ok;
}

std::string LabelOf(const std::string& line) { return Trim(Cols(line, 60, 20)); }

// Labels allowed in an observation header; they are compared after trimming, so the inner blanks
// and punctuation must match exactly.
const std::set<std::string> kObsLabels = {
    "RINEX VERSION / TYPE", "PGM / RUN BY / DATE",  "COMMENT",           "MARKER NAME",
    "MARKER NUMBER",        "MARKER TYPE",          "OBSERVER / AGENCY", "REC # / TYPE / VERS",
    "ANT # / TYPE",         "APPROX POSITION XYZ",  "ANTENNA: DELTA H/E/N", "SYS / # / OBS TYPES",
    "SIGNAL STRENGTH UNIT", "INTERVAL",             "TIME OF FIRST OBS", "TIME OF LAST OBS",
    "SYS / PHASE SHIFT",    "GLONASS SLOT / FRQ #", "GLONASS COD/PHS/BIS", "LEAP SECONDS",
    "# OF SATELLITES",      "PRN / # OF OBS",       "RCV CLOCK OFFS APPL", "END OF HEADER",
};

// Records each observation header must have. The GLONASS records are not listed because they are
// required only when system R is declared, which is checked after the header loop.
const char* kObsMandatory[] = {
    "RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "MARKER NAME",         "MARKER TYPE",
    "OBSERVER / AGENCY",    "REC # / TYPE / VERS", "ANT # / TYPE",        "APPROX POSITION XYZ",
    "ANTENNA: DELTA H/E/N", "SYS / # / OBS TYPES", "SIGNAL STRENGTH UNIT", "TIME OF FIRST OBS",
    "SYS / PHASE SHIFT",    "END OF HEADER",
};

// The fields lie side by side from column 1: three of width 14 cover columns 1-14, 15-28 and
// 29-42. A blank field is reported, since IsFixed refuses blanks.
void CheckFixedFields(const std::string& line, std::size_t n, int count, int width, int decimals, Problems& p) {
    for (int k = 0; k < count; ++k) {
        const std::string f = Cols(line, static_cast<std::size_t>(k * width), static_cast<std::size_t>(width));
        if (!IsFixed(f, decimals)) p.Add(n, "field " + std::to_string(k + 1) + " is not F" + std::to_string(width) + "." + std::to_string(decimals) + ": '" + f + "'");
    }
}

long Days(int y, int m, int d) { return rinex_text::DaysFromCivil(y, m, d); }

}  // namespace

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    // Binary mode keeps a carriage return in the line on every platform, so the checks for it can
    // see it. A file that cannot be opened gives no lines, just like an empty one.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string JoinProblems(const std::vector<std::string>& problems) {
    std::string s;
    for (const std::string& p : problems) s += p + "\n";
    return s;
}

// Works in three steps: each header line by its label, then counts and mandatory records over the
// whole header, then the epochs with their satellite lines, measured against the types the header
// declared.
std::vector<std::string> ValidateRinexObs(const std::string& path) {
    Problems p;
    const std::vector<std::string> lines = ReadLines(path);
    if (lines.empty()) {
        p.Add(0, "empty or missing file " + path);
        return p.list;
    }
    // Counts well-formed lines per label. A malformed line is not counted, so a mandatory record
    // that is badly shaped is also reported as missing.
    std::map<std::string, int> seen;
    // Codes per system in the order listed; that order decides which 16-column slot of a satellite
    // line belongs to which code.
    std::map<char, std::vector<std::string>> types;
    std::map<char, int> declared;
    // System of the latest line that named one, used by its continuation lines; 0 means none has
    // come yet.
    char continued = 0;
    // The -1 marks that no slot line has been read, which tells the first line with its count from
    // a continuation line.
    int glonass_slots_declared = -1, glonass_slots_read = 0;
    double first_obs = -1.0;
    std::size_t i = 0;
    bool end = false;
    // The index moves past END OF HEADER before the flag stops the loop, so it then points at the
    // first epoch line.
    for (; i < lines.size() && !end; ++i) {
        const std::string& l = lines[i];
        const std::size_t n = i + 1;
        if (!HeaderShape(l, n, p)) continue;
        const std::string label = LabelOf(l);
        if (!kObsLabels.count(label)) p.Add(n, "unknown header label '" + label + "'");
        ++seen[label];
        if (i == 0 && label != "RINEX VERSION / TYPE") p.Add(n, "first line is not RINEX VERSION / TYPE");
        if (i == 1 && label != "PGM / RUN BY / DATE") p.Add(n, "second line is not PGM / RUN BY / DATE");
        if (label == "RINEX VERSION / TYPE") {
            // F9.2 right-justifies the version, hence the five blanks before the four characters.
            if (Cols(l, 0, 9) != "     3.05") p.Add(n, "version is not F9.2 3.05");
            if (l[20] != 'O') p.Add(n, "file type in column 21 is not O");
            if (std::string("GRESJCIM").find(l[40]) == std::string::npos) p.Add(n, "no satellite system in column 41");
        } else if (label == "APPROX POSITION XYZ" || label == "ANTENNA: DELTA H/E/N") {
            CheckFixedFields(l, n, 3, 14, 4, p);
        } else if (label == "SYS / # / OBS TYPES") {
            // A letter in column 1 opens a new system; a blank there continues the list of the one
            // before.
            if (l[0] != ' ') {
                continued = l[0];
                if (std::string("GRESJCI").find(continued) == std::string::npos) p.Add(n, "unknown system");
                if (Cols(l, 1, 2) != "  ") p.Add(n, "columns 2-3 not blank");
                const std::string count = Cols(l, 3, 3);
                if (!IsInt(count)) p.Add(n, "observation type count is not I3");
                if (declared.count(continued)) p.Add(n, "system declared twice");
                declared[continued] = Int(count);
            } else if (!continued || !Blank(Cols(l, 0, 6))) {
                p.Add(n, "continuation line without a system line before it or not blank in columns 1-6");
            }
            std::vector<std::string>& t = types[continued];
            const std::size_t before = t.size();
            // A line holds up to 13 codes, each a blank and three characters from column 7 on, so
            // the last code sits in columns 56-58.
            for (std::size_t k = 0; k < 13; ++k) {
                const std::size_t at = 6 + 4 * k;
                if (l[at] != ' ') p.Add(n, "no blank before observation code " + std::to_string(k + 1));
                const std::string code = Cols(l, at + 1, 3);
                if (Blank(code)) {
                    // The first blank code ends the list, and the rest up to column 60 must be
                    // blank, so a gap between codes is reported.
                    if (!Blank(Cols(l, at, 60 - at))) p.Add(n, "text after the last observation code");
                    break;
                }
                if (!IsObsCode(code)) p.Add(n, "bad observation code '" + code + "'");
                // The list spans the system's earlier lines as well, so a repeat on a continuation
                // line is found.
                for (const std::string& c : t)
                    if (c == code) p.Add(n, "observation code " + code + " twice");
                t.push_back(code);
            }
            // A line may be short only if it completes the list. With 15 codes declared, 13 and
            // then 2 is accepted; 10 and then 5 is reported on the first line, as 10 is below both
            // 13 and 15.
            if (t.size() - before < 13 && static_cast<int>(t.size()) < declared[continued])
                p.Add(n, "line ends before 13 codes while more are declared");
        } else if (label == "SIGNAL STRENGTH UNIT") {
            if (Trim(Cols(l, 0, 20)) != "DBHZ") p.Add(n, "signal strength unit is not DBHZ");
        } else if (label == "INTERVAL") {
            if (!IsFixed(Cols(l, 0, 10), 3)) p.Add(n, "interval is not F10.3");
        } else if (label == "TIME OF FIRST OBS") {
            // Year, month, day, hour and minute take columns 1-30 in steps of six, and the seconds
            // follow in columns 31-43.
            int f[5];
            for (int k = 0; k < 5; ++k) {
                const std::string s = Cols(l, static_cast<std::size_t>(6 * k), 6);
                if (!IsInt(s)) p.Add(n, "time field " + std::to_string(k + 1) + " is not I6");
                f[k] = Int(s);
            }
            const std::string sec = Cols(l, 30, 13);
            if (!IsFixed(sec, 7)) p.Add(n, "seconds are not F13.7");
            if (!Blank(Cols(l, 43, 5)) || Cols(l, 48, 3) != "GPS") p.Add(n, "time system is not GPS in columns 49-51");
            // Seconds since 1970 on the file's own time scale, without leap seconds, built the
            // same way as the epoch times so the two can be compared. 1970-01-02 00:00:30 gives
            // 86400 + 30 = 86430.
            first_obs = static_cast<double>(Days(f[0], f[1], f[2])) * 86400.0 + f[3] * 3600.0 + f[4] * 60.0 +
                        std::atof(sec.c_str());
        } else if (label == "SYS / PHASE SHIFT") {
            const char s = l[0];
            const std::string code = Cols(l, 2, 3);
            if (l[1] != ' ') p.Add(n, "column 2 not blank");
            bool known = false;
            // Looks only at codes read so far, so the system's type lines must come before its
            // phase shift. A pseudorange code does not count even when declared.
            for (const std::string& c : types[s]) known = known || (c == code && c[0] == 'L');
            if (!known) p.Add(n, "phase shift for a phase type not declared: " + std::string(1, s) + " " + code);
            const std::string value = Cols(l, 6, 8);
            // The shift itself may be left blank; only a value that is present must have the
            // format.
            if (!Blank(value) && !IsFixed(value, 5)) p.Add(n, "phase shift is not F8.5");
        } else if (label == "GLONASS SLOT / FRQ #") {
            if (glonass_slots_declared < 0) {
                if (!IsInt(Cols(l, 0, 3))) p.Add(n, "slot count is not I3");
                glonass_slots_declared = Int(Cols(l, 0, 3));
            } else if (!Blank(Cols(l, 0, 4))) {
                p.Add(n, "continuation not blank in columns 1-4");
            }
            // The count read runs on across lines: with 10 slots declared, the first line gives 8
            // and the next one 2. Columns after the last declared slot are not looked at.
            for (std::size_t k = 0; k < 8 && glonass_slots_read < glonass_slots_declared; ++k, ++glonass_slots_read) {
                const std::size_t at = 4 + 7 * k;
                const std::string sat = Cols(l, at, 3), k_field = Cols(l, at + 4, 2);
                if (sat[0] != 'R' || !Digit(sat[1]) || !Digit(sat[2])) p.Add(n, "bad slot '" + sat + "'");
                if (l[at + 3] != ' ' || !IsInt(k_field)) p.Add(n, "bad frequency number field");
                const int k_value = Int(k_field);
                if (k_value < -7 || k_value > 13) p.Add(n, "frequency number out of range");
            }
        } else if (label == "GLONASS COD/PHS/BIS") {
            // The four codes must come in this order, one every 13 columns: a blank, the code, a
            // blank and an F8.3 value that may be blank.
            const char* codes[4] = {"C1C", "C1P", "C2C", "C2P"};
            for (std::size_t k = 0; k < 4; ++k) {
                const std::size_t at = 13 * k;
                if (l[at] != ' ' || Cols(l, at + 1, 3) != codes[k] || l[at + 4] != ' ')
                    p.Add(n, std::string("GLONASS bias field for ") + codes[k] + " misplaced");
                const std::string v = Cols(l, at + 5, 8);
                if (!Blank(v) && !IsFixed(v, 3)) p.Add(n, "bias is not F8.3");
            }
        } else if (label == "LEAP SECONDS") {
            // The first field is required; the three that follow, in columns 7-24, are checked
            // only if filled.
            if (!IsInt(Cols(l, 0, 6))) p.Add(n, "leap seconds are not I6");
            for (std::size_t k = 1; k < 4; ++k) {
                const std::string f = Cols(l, 6 * k, 6);
                if (!Blank(f) && !IsInt(f)) p.Add(n, "leap second field " + std::to_string(k + 1) + " is not I6");
            }
        } else if (label == "END OF HEADER") {
            end = true;
        }
    }
    if (!end) p.Add(lines.size(), "no END OF HEADER");
    for (const char* m : kObsMandatory)
        if (!seen.count(m)) p.Add(0, std::string("mandatory header record missing: ") + m);
    // Only comments and records that may need several lines can appear more than once.
    for (const auto& [label, count] : seen)
        if (count > 1 && label != "COMMENT" && label != "SYS / # / OBS TYPES" && label != "SYS / PHASE SHIFT" &&
            label != "GLONASS SLOT / FRQ #" && label != "PRN / # OF OBS")
            p.Add(0, "header record given twice: " + label);
    // Compares the final totals, so it finds surplus codes as well as missing ones, whichever way
    // the lines were split.
    for (const auto& [system, count] : declared)
        if (static_cast<int>(types[system].size()) != count)
            p.Add(0, std::string("system ") + system + " declares " + std::to_string(count) + " types, lists " +
                         std::to_string(types[system].size()));
    if (declared.count('R')) {
        if (!seen.count("GLONASS SLOT / FRQ #")) p.Add(0, "GLONASS SLOT / FRQ # missing");
        if (!seen.count("GLONASS COD/PHS/BIS")) p.Add(0, "GLONASS COD/PHS/BIS missing");
        if (glonass_slots_read != glonass_slots_declared) p.Add(0, "fewer GLONASS slots than declared");
    }

    // Epochs.
    double last = -1.0;
    // Only the first well-formed epoch is held against TIME OF FIRST OBS.
    bool first_epoch = true;
    while (i < lines.size()) {
        const std::string& l = lines[i];
        // Steps past the epoch line and at the same time gives its number counted from 1, so the
        // index now points at its first satellite line.
        const std::size_t n = ++i;
        if (l.empty() || l[0] != '>') {
            p.Add(n, "epoch line expected");
            // Moves on by a single line, so reading picks up again at the next line that starts
            // with '>'. After a malformed epoch line its satellite lines are therefore each
            // reported here.
            continue;
        }
        if (l.find('\r') != std::string::npos || l.find('\t') != std::string::npos) p.Add(n, "tab or carriage return");
        // The length test comes first and stops the rest of the expression, so the direct indexing
        // up to column 32 stays within the line. The year may hold no blanks.
        bool ok = l.size() >= 35 && l[1] == ' ' && IsInt(Cols(l, 2, 4)) && Cols(l, 2, 4).find(' ') == std::string::npos;
        for (std::size_t at : {6, 9, 12, 15}) {
            const std::string f = Cols(l, at + 1, 2);
            ok = ok && l[at] == ' ' && Digit(f[0]) && Digit(f[1]);
        }
        ok = ok && IsFixed(Cols(l, 18, 11), 7) && Cols(l, 29, 2) == "  " && Digit(l[31]) && IsInt(Cols(l, 32, 3));
        if (!ok) {
            p.Add(n, "epoch line not in the form A1,1X,I4,4(1X,I2.2),F11.7,2X,I1,I3: '" + l + "'");
            continue;
        }
        // Only the clock offset may follow the satellite count, and then the line has exactly 35 +
        // 6 + 15 = 56 columns.
        if (l.size() > 35) {
            if (l.size() != 56 || !Blank(Cols(l, 35, 6)) || !IsFixed(Cols(l, 41, 15), 12))
                p.Add(n, "receiver clock offset is not 6X,F15.12");
        }
        const int flag = l[31] - '0';
        if (flag > 6) p.Add(n, "epoch flag above 6");
        const int month = Int(Cols(l, 7, 2)), day = Int(Cols(l, 10, 2)), hour = Int(Cols(l, 13, 2)),
                  minute = Int(Cols(l, 16, 2));
        const double second = std::atof(Cols(l, 18, 11).c_str());
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second >= 60.0)
            p.Add(n, "epoch time out of range");
        const double t = static_cast<double>(Days(Int(Cols(l, 2, 4)), month, day)) * 86400.0 + hour * 3600.0 +
                         minute * 60.0 + second;
        // Times must rise strictly, so a repeated epoch is reported. The start value of -1 lets
        // any first epoch from 1970 on pass.
        if (t <= last) p.Add(n, "epoch not later than the one before");
        // The tolerance absorbs rounding in the doubles, which at around 1.7e9 seconds are some
        // 2.4e-7 apart.
        if (first_epoch && std::fabs(t - first_obs) > 1e-6) p.Add(n, "first epoch differs from TIME OF FIRST OBS");
        first_epoch = false;
        last = t;
        const int count = Int(Cols(l, 32, 3));
        if (count < 1) p.Add(n, "epoch without satellites");
        std::set<std::string> sats;
        for (int s = 0; s < count; ++s, ++i) {
            if (i >= lines.size()) {
                p.Add(lines.size(), "file ends inside an epoch");
                break;
            }
            const std::string& o = lines[i];
            const std::size_t on = i + 1;
            // Leaves the index on this line, so a '>' here is read by the outer loop as the next
            // epoch and not lost.
            if (o.empty() || o[0] == '>') {
                p.Add(on, "fewer satellite lines than the epoch's count");
                break;
            }
            const char system = o[0];
            const std::string id = Cols(o, 0, 3);
            if (!declared.count(system)) p.Add(on, "satellite of an undeclared system: " + id);
            // The number takes two digits with a leading zero, as in G05, and 00 is refused.
            if (!Digit(id[1]) || !Digit(id[2]) || id == std::string(1, system) + "00") p.Add(on, "bad satellite number '" + id + "'");
            if (!sats.insert(id).second) p.Add(on, "satellite twice in the epoch: " + id);
            const std::size_t ntypes = types[system].size();
            // Each type takes 16 columns, 14 for the value and one each for LLI and SSI, so with 4
            // types a line has at most 3 + 64 = 67.
            if (o.size() > 3 + 16 * ntypes) p.Add(on, "observation line longer than 3 + 16 x types");
            if (o.find('\t') != std::string::npos || o.find('\r') != std::string::npos) p.Add(on, "tab or carriage return");
            bool any = false;
            // Stops at the end of the line, because trailing values that are blank may be cut off.
            // Cols pads a value's missing LLI and SSI with blanks.
            for (std::size_t m = 0; m < ntypes && 3 + 16 * m < o.size(); ++m) {
                const std::string v = Cols(o, 3 + 16 * m, 14);
                const char lli = Cols(o, 17 + 16 * m, 1)[0], ssi = Cols(o, 18 + 16 * m, 1)[0];
                if (Blank(v)) {
                    // The two indicators describe a value, so neither may stand beside a blank
                    // one.
                    if (lli != ' ' || ssi != ' ') p.Add(on, "LLI or SSI of a blank value (" + types[system][m] + ")");
                    continue;
                }
                any = true;
                if (!IsFixed(v, 3)) p.Add(on, "value is not F14.3 (" + types[system][m] + "): '" + v + "'");
                if (lli != ' ' && (lli < '0' || lli > '7')) p.Add(on, "LLI is not 0-7");
                if (ssi != ' ' && (ssi < '1' || ssi > '9')) p.Add(on, "SSI is not 1-9");
            }
            if (!any) p.Add(on, "satellite line without values");
        }
    }
    return p.list;
}

// Checks the header first, then takes each record as a block whose number of lines follows from
// its system letter.
std::vector<std::string> ValidateRinexNav(const std::string& path) {
    Problems p;
    const std::vector<std::string> lines = ReadLines(path);
    if (lines.empty()) {
        p.Add(0, "empty or missing file " + path);
        return p.list;
    }
    const std::set<std::string> labels = {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT",
                                          "IONOSPHERIC CORR", "TIME SYSTEM CORR", "LEAP SECONDS",
                                          "END OF HEADER"};
    std::size_t i = 0;
    bool end = false;
    for (; i < lines.size() && !end; ++i) {
        const std::string& l = lines[i];
        const std::size_t n = i + 1;
        if (!HeaderShape(l, n, p)) continue;
        const std::string label = LabelOf(l);
        if (!labels.count(label)) p.Add(n, "unknown header label '" + label + "'");
        if (i == 0) {
            if (label != "RINEX VERSION / TYPE" || Cols(l, 0, 9) != "     3.05" || l[20] != 'N')
                p.Add(n, "first line is not a 3.05 navigation RINEX VERSION / TYPE");
            if (std::string("GRM").find(l[40]) == std::string::npos) p.Add(n, "no system in column 41");
        }
        if (label == "IONOSPHERIC CORR") {
            const std::string kind = Cols(l, 0, 4);
            if ((kind != "GPSA" && kind != "GPSB") || l[4] != ' ') p.Add(n, "ionosphere record is not GPSA/GPSB");
            // Four values of 12 columns start at columns 6, 18, 30 and 42. The exponent letter
            // must be E here, as in every exponential field.
            for (std::size_t k = 0; k < 4; ++k)
                if (!IsExponential(Cols(l, 5 + 12 * k, 12), 4)) p.Add(n, "ionosphere value is not D12.4");
        } else if (label == "TIME SYSTEM CORR") {
            if (Cols(l, 0, 5) != "GPUT ") p.Add(n, "time system correction is not GPUT");
            // a0 takes columns 6-22 and a1 columns 23-38, with no blank column between them.
            if (!IsExponential(Cols(l, 5, 17), 10) || !IsExponential(Cols(l, 22, 16), 9))
                p.Add(n, "a0/a1 are not D17.10/D16.9");
            if (l[38] != ' ' || !IsInt(Cols(l, 39, 6)) || l[45] != ' ' || !IsInt(Cols(l, 46, 4)))
                p.Add(n, "reference time/week are not 1X,I6,1X,I4");
        } else if (label == "LEAP SECONDS") {
            if (!IsInt(Cols(l, 0, 6))) p.Add(n, "leap seconds are not I6");
        } else if (label == "END OF HEADER") {
            end = true;
        }
    }
    if (!end) p.Add(lines.size(), "no END OF HEADER");

    while (i < lines.size()) {
        const std::string& l = lines[i];
        const std::size_t n = ++i;
        const char system = l.empty() ? ' ' : l[0];
        // Lines per record, the first included: 1 + 7 for G and 1 + 4 for R. For another letter 0
        // sends the line to the error below.
        const std::size_t count = system == 'G' ? 8 : system == 'R' ? 5 : 0;
        if (!count) {
            p.Add(n, "record of no known system: '" + l + "'");
            continue;
        }
        // The length test guards the direct indexing here and in the loop below, which reads no
        // character once ok is false.
        bool ok = l.size() >= 23 && Digit(l[1]) && Digit(l[2]) && l[3] == ' ' && IsInt(Cols(l, 4, 4));
        for (std::size_t at : {8, 11, 14, 17, 20}) ok = ok && l[at] == ' ' && Digit(Cols(l, at + 1, 2)[0]) && Digit(Cols(l, at + 1, 2)[1]);
        if (!ok) p.Add(n, "record epoch is not A1,I2.2,1X,I4,5(1X,I2.2)");
        // The three clock values fill the line to 23 + 57 = 80 columns, so none of them may be
        // left out.
        if (l.size() != 80) p.Add(n, "first record line is not 23 + 3 x 19 columns");
        for (std::size_t k = 0; k < 3; ++k)
            if (!IsExponential(Cols(l, 23 + 19 * k, 19), 12)) p.Add(n, "clock value is not D19.12");
        // Starts at 1 because the first line is already read. A line with text in column 1 belongs
        // to the next record; the break leaves it for the outer loop.
        for (std::size_t c = 1; c < count; ++c, ++i) {
            if (i >= lines.size() || (!lines[i].empty() && lines[i][0] != ' ')) {
                p.Add(n, "record has fewer lines than its system's " + std::to_string(count));
                break;
            }
            const std::string& o = lines[i];
            if (o.size() > 80) p.Add(i + 1, "orbit line longer than 4X,4D19.12");
            if (!Blank(Cols(o, 0, 4))) p.Add(i + 1, "orbit line does not start with 4 blanks");
            for (std::size_t k = 0; k < 4; ++k) {
                const std::string f = Cols(o, 4 + 19 * k, 19);
                // Spare or trailing fields may be blank, unlike the clock values of the first
                // line.
                if (!Blank(f) && !IsExponential(f, 12)) p.Add(i + 1, "orbit value is not D19.12: '" + f + "'");
            }
        }
    }
    return p.list;
}

// The type count from the header sets how many 7-column values each data line may hold after its
// 20 columns of time.
std::vector<std::string> ValidateRinexMet(const std::string& path) {
    Problems p;
    const std::vector<std::string> lines = ReadLines(path);
    if (lines.empty()) {
        p.Add(0, "empty or missing file " + path);
        return p.list;
    }
    const std::set<std::string> labels = {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT", "MARKER NAME",
                                          "MARKER NUMBER", "# / TYPES OF OBSERV", "SENSOR MOD/TYPE/ACC",
                                          "SENSOR POS XYZ/H", "END OF HEADER"};
    std::set<std::string> seen;
    int ntypes = 0;
    std::size_t i = 0;
    bool end = false;
    for (; i < lines.size() && !end; ++i) {
        const std::string& l = lines[i];
        const std::size_t n = i + 1;
        if (!HeaderShape(l, n, p)) continue;
        const std::string label = LabelOf(l);
        if (!labels.count(label)) p.Add(n, "unknown header label '" + label + "'");
        seen.insert(label);
        if (i == 0 && (label != "RINEX VERSION / TYPE" || Cols(l, 0, 9) != "     3.05" || l[20] != 'M'))
            p.Add(n, "first line is not a 3.05 met RINEX VERSION / TYPE");
        if (label == "# / TYPES OF OBSERV") {
            if (!IsInt(Cols(l, 0, 6))) p.Add(n, "type count is not I6");
            ntypes = Int(Cols(l, 0, 6));
            // One line has room for nine types, 6 + 9 x 6 = 60 columns, so no more than nine are
            // checked here.
            for (int k = 0; k < ntypes && k < 9; ++k) {
                const std::string t = Cols(l, 6 + 6 * static_cast<std::size_t>(k), 6);
                if (!Blank(t.substr(0, 4)) || Blank(t.substr(4))) p.Add(n, "type is not 4X,A2");
            }
        } else if (label == "SENSOR POS XYZ/H") {
            CheckFixedFields(l, n, 4, 14, 4, p);
        } else if (label == "SENSOR MOD/TYPE/ACC") {
            // The accuracy sits in columns 47-53, followed by four blanks before the label area.
            if (!IsFixed(Cols(l, 46, 7), 1) || !Blank(Cols(l, 53, 4))) p.Add(n, "accuracy is not 6X,F7.1,4X");
        } else if (label == "END OF HEADER") {
            end = true;
        }
    }
    for (const char* m : {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "MARKER NAME", "# / TYPES OF OBSERV",
                          "SENSOR MOD/TYPE/ACC", "SENSOR POS XYZ/H", "END OF HEADER"})
        if (!seen.count(m)) p.Add(0, std::string("mandatory header record missing: ") + m);
    for (; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const std::size_t n = i + 1;
        bool ok = l.size() >= 20 && l[0] == ' ' && IsInt(Cols(l, 1, 4));
        // These are I2 fields, so " 5" is accepted, whereas the observation epochs need "05".
        for (std::size_t at : {5, 8, 11, 14, 17}) ok = ok && l[at] == ' ' && IsInt(Cols(l, at + 1, 2));
        if (!ok) p.Add(n, "met line time is not 1X,I4,5(1X,I2)");
        // With 3 types the limit is 20 + 21 = 41 columns; a shorter line is fine because trailing
        // blank values may be cut.
        if (l.size() > 20 + 7 * static_cast<std::size_t>(ntypes)) p.Add(n, "met line longer than its types");
        for (std::size_t k = 0; k < static_cast<std::size_t>(ntypes) && 20 + 7 * k < l.size(); ++k) {
            const std::string v = Cols(l, 20 + 7 * k, 7);
            if (!Blank(v) && !IsFixed(v, 1)) p.Add(n, "met value is not F7.1");
        }
    }
    return p.list;
}

// Adds to out without clearing it, so pass an empty one. After a false result it may hold the
// header and the records read up to the error.
bool ReadRinexNavRecords(const std::string& path, RinexNavContents& out, std::string& error) {
    const std::vector<std::string> lines = ReadLines(path);
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        out.header.push_back(lines[i]);
        if (LabelOf(lines[i]) == "END OF HEADER") break;
    }
    // Reached when no line has the label, which covers a file that could not be opened.
    if (i == lines.size()) {
        error = "no END OF HEADER in " + path;
        return false;
    }
    // Turns one field into a number, with NaN for a blank one. Only blanks may follow the number:
    // "1.0D+00" is refused because strtod stops at the D.
    auto field = [&error](const std::string& f, double& v) {
        if (Blank(f)) {
            v = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        char* end = nullptr;
        v = std::strtod(f.c_str(), &end);
        if (end == f.c_str() || !Blank(std::string(end))) {
            error = "not a number: '" + f + "'";
            return false;
        }
        return true;
    };
    for (++i; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty()) continue;
        // A blank in column 1 marks an orbit line, whose values go to the latest record.
        if (l[0] == ' ') {
            if (out.records.empty()) {
                error = "orbit line before any record";
                return false;
            }
            // Always adds four values, NaN where the line is cut short, so positions stay fixed:
            // the first orbit line fills indexes 3-6, the next 7-10. A complete G record ends with
            // 3 + 7 x 4 = 31.
            for (std::size_t k = 0; k < 4; ++k) {
                double v;
                if (!field(Cols(l, 4 + 19 * k, 19), v)) return false;
                out.records.back().values.push_back(v);
            }
            continue;
        }
        RinexNavRecord r;
        r.system = l[0];
        // The satellite and epoch fields go through Int, so an unreadable one becomes 0; only the
        // value fields can make the read fail.
        r.prn = Int(Cols(l, 1, 2));
        r.year = Int(Cols(l, 4, 4));
        r.month = Int(Cols(l, 9, 2));
        r.day = Int(Cols(l, 12, 2));
        r.hour = Int(Cols(l, 15, 2));
        r.minute = Int(Cols(l, 18, 2));
        r.second = Int(Cols(l, 21, 2));
        for (std::size_t k = 0; k < 3; ++k) {
            double v;
            if (!field(Cols(l, 23 + 19 * k, 19), v)) return false;
            r.values.push_back(v);
        }
        out.records.push_back(std::move(r));
    }
    return true;
}

}  // namespace testsupport
