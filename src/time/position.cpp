/*
 * Stores and hands back the optional parts of a position. Each value that is taken raises its bit
 * in flags_; the matching Read_ method tests that bit and returns 1 after filling the output, or 0
 * with the output untouched. Input that Set_Point_Number or Set_Time refuses leaves the old value
 * and its bit as they were.
 */
#include "time/position.h"
#include "time/gps_time.h"

#include <cstring>

namespace {

// Indexed by Solution_Type, so the order must follow the enum's values 0 to 10.
constexpr const char* kSolutionNames[] = {
    "NO_SOLUTION", "UNKNOWN",   "SINGLE_POINT",   "CODE",      "CODE_SMOOTHED", "TRIPLE_DIFF",
    "DGPS",        "FLOAT_SOL", "APPROX_FIX_SOL", "FIXED_SOL", "POSITION_KNOWN",
};
constexpr int kSolutionCount = static_cast<int>(sizeof(kSolutionNames) / sizeof(kSolutionNames[0]));

}  // namespace

const char* Position::Get_Solution_Name(Solution_Type type) {
    const int i = static_cast<int>(type);
    return (i >= 0 && i < kSolutionCount) ? kSolutionNames[i] : kSolutionNames[UNKNOWN];
}

void Position::Set_Solution(Solution_Type type) {
    solution_ = type;
    flags_ |= kSolutionSet;
}

int Position::Read_Solution(Solution_Type& out) const {
    // Set_Solution(UNKNOWN) raises the flag as well, so the value has to be tested too.
    if (!Has(kSolutionSet) || solution_ == UNKNOWN) return 0;
    out = solution_;
    return 1;
}

void Position::Set_WGS(const double xyz[3]) { Set_WGS(xyz[0], xyz[1], xyz[2]); }

void Position::Set_WGS(const double& x, const double& y, const double& z) {
    x_ = x;
    y_ = y;
    z_ = z;
    flags_ |= kWgsSet;
}

int Position::Read_WGS(double xyz[3]) const { return Read_WGS(xyz[0], xyz[1], xyz[2]); }

int Position::Read_WGS(double& x, double& y, double& z) const {
    if (!Has(kWgsSet)) return 0;
    x = x_;
    y = y_;
    z = z_;
    return 1;
}

void Position::Set_Clock_Err(const double& value) {
    clock_err_ = value;
    flags_ |= kClockErrSet;
}

int Position::Read_Clock_Err(double& value) const {
    if (!Has(kClockErrSet)) return 0;
    value = clock_err_;
    return 1;
}

void Position::Set_Clock_Drift(const double& value) {
    clock_drift_ = value;
    flags_ |= kClockDriftSet;
}

int Position::Read_Clock_Drift(double& value) const {
    if (!Has(kClockDriftSet)) return 0;
    value = clock_drift_;
    return 1;
}

void Position::Set_Point_Number(const char* text) {
    if (!text) return;
    std::size_t n = 0;
    // Stops after 8 characters to leave the ninth place for the terminator: "REFERENCE" is kept as
    // "REFERENC".
    while (n < sizeof(point_number_) - 1 && text[n] != '\0') {
        point_number_[n] = text[n];
        ++n;
    }
    point_number_[n] = '\0';
    flags_ |= kPointNumberSet;
}

int Position::Read_Point_Number(char* out) const {
    if (!Has(kPointNumberSet)) return 0;
    std::memcpy(out, point_number_, std::strlen(point_number_) + 1);
    return 1;
}

void Position::Set_Time(double total) {
    // The negated comparison also refuses NaN, for which total > 0.0 is false.
    if (!(total > 0.0)) return;
    time_ = total;
    flags_ |= kTimeSet;
}

void Position::Set_Time(int week, double seconds) {
    if (week <= 0 || !(seconds >= 0.0)) return;
    // Week 2000 with 10 seconds gives 1209600010.
    time_ = week * Gps_Time::kSecondsPerWeek + seconds;
    flags_ |= kTimeSet;
}

int Position::Read_Time(double& total) const {
    if (!Has(kTimeSet)) return 0;
    total = time_;
    return 1;
}

GloFreqTable::~GloFreqTable() = default;
