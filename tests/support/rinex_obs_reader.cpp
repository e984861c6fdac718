#include "support/rinex_obs_reader.h"
#include "support/rinex_text.h"

#include <cstdlib>
#include <fstream>

namespace testsupport {

namespace {

std::string Field(const std::string& line, std::size_t from, std::size_t n) {
    return rinex_text::Columns(line, from, n);
}

using rinex_text::IsBlank;

int Int(const std::string& s) { return IsBlank(s) ? 0 : std::atoi(s.c_str()); }

double Real(const std::string& s) { return IsBlank(s) ? 0.0 : std::strtod(s.c_str(), nullptr); }

std::string Label(const std::string& line) {
    std::string l = Field(line, 60, 20);
    const auto end = l.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : l.substr(0, end + 1);
}

using rinex_text::DaysFromCivil;

const RinexObsValue kMissing{};
const std::vector<std::string> kNoTypes;

}  // namespace

void CalendarToGps(int year, int month, int day, int hour, int minute, double second, int* week,
                   double* seconds_of_week) {
    const long days = DaysFromCivil(year, month, day) - DaysFromCivil(1980, 1, 6);
    *week = static_cast<int>(days / 7);
    *seconds_of_week = static_cast<double>(days % 7) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

bool RinexObsFile::Read(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::string line;
    char continued_system = 0;
    int types_left = 0;
    int slots_left = 0;
    bool header_done = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string label = Label(line);
        if (label == "RINEX VERSION / TYPE") {
            version = Real(Field(line, 0, 9));
            if (version < 3.0 || Field(line, 20, 1) != "O") {
                if (error) *error = path + " is not a RINEX 3 observation file";
                return false;
            }
        } else if (label == "SYS / # / OBS TYPES") {
            if (line[0] != ' ') {
                continued_system = line[0];
                types_left = Int(Field(line, 3, 3));
                types_[continued_system].clear();
            }
            for (int k = 0; k < 13 && types_left > 0; ++k, --types_left)
                types_[continued_system].push_back(Field(line, 7 + 4 * static_cast<std::size_t>(k), 3));
        } else if (label == "GLONASS SLOT / FRQ #") {
            if (!IsBlank(Field(line, 0, 3))) slots_left = Int(Field(line, 0, 3));
            for (int k = 0; k < 8 && slots_left > 0; ++k, --slots_left) {
                const std::size_t at = 4 + 7 * static_cast<std::size_t>(k);
                glonass_frequency_[Int(Field(line, at + 1, 2))] = Int(Field(line, at + 4, 2));
            }
        } else if (label == "END OF HEADER") {
            header_done = true;
            break;
        }
    }
    if (!header_done || version == 0.0) {
        if (error) *error = path + ": no RINEX header";
        return false;
    }

    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] != '>') {
            if (error) *error = path + ": epoch line expected: " + line;
            return false;
        }
        RinexObsEpoch e;
        e.year = Int(Field(line, 2, 4));
        e.month = Int(Field(line, 7, 2));
        e.day = Int(Field(line, 10, 2));
        e.hour = Int(Field(line, 13, 2));
        e.minute = Int(Field(line, 16, 2));
        e.second = Real(Field(line, 18, 11));
        e.flag = Int(Field(line, 31, 1));
        const int count = Int(Field(line, 32, 3));
        CalendarToGps(e.year, e.month, e.day, e.hour, e.minute, e.second, &e.gps_week, &e.seconds_of_week);
        for (int n = 0; n < count; ++n) {
            if (!std::getline(in, line)) {
                if (error) *error = path + ": file ends inside an epoch";
                return false;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            RinexSatObs s;
            s.system = line.empty() ? ' ' : line[0];
            s.prn = Int(Field(line, 1, 2));
            const std::size_t types = Types(s.system).size();
            s.values.resize(types);
            for (std::size_t m = 0; m < types; ++m) {
                const std::size_t at = 3 + 16 * m;
                const std::string v = Field(line, at, 14);
                if (IsBlank(v)) continue;
                RinexObsValue& o = s.values[m];
                o.present = true;
                o.value = Real(v);
                o.lli = Int(Field(line, at + 14, 1));
                o.ssi = Int(Field(line, at + 15, 1));
            }
            e.satellites.push_back(std::move(s));
        }
        epochs.push_back(std::move(e));
    }
    return true;
}

const std::vector<std::string>& RinexObsFile::Types(char system) const {
    const auto it = types_.find(system);
    return it == types_.end() ? kNoTypes : it->second;
}

int RinexObsFile::TypeIndex(char system, const std::string& type) const {
    const auto& t = Types(system);
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i] == type) return static_cast<int>(i);
    return -1;
}

bool RinexObsFile::GlonassFrequency(int slot, int* k) const {
    const auto it = glonass_frequency_.find(slot);
    if (it == glonass_frequency_.end()) return false;
    *k = it->second;
    return true;
}

const RinexObsValue& RinexObsFile::Value(const RinexSatObs& sat, const std::string& type) const {
    const int i = TypeIndex(sat.system, type);
    if (i < 0 || static_cast<std::size_t>(i) >= sat.values.size()) return kMissing;
    return sat.values[static_cast<std::size_t>(i)];
}

}  // namespace testsupport
