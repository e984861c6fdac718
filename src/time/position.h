#pragma once
// A receiver position as a decoder delivers it: WGS 84 Earth-centred
// coordinates and optional clock values, time, solution type and point
// number. Every optional value carries a flag saying whether it was set, and
// its Read_ operation reports nothing until then.

class Position {
public:
    enum Solution_Type : int {
        NO_SOLUTION = 0,
        UNKNOWN = 1,
        SINGLE_POINT = 2,
        CODE = 3,
        CODE_SMOOTHED = 4,
        TRIPLE_DIFF = 5,
        DGPS = 6,
        FLOAT_SOL = 7,
        APPROX_FIX_SOL = 8,
        FIXED_SOL = 9,
        POSITION_KNOWN = 10,
    };

    Position() = default;
    explicit Position(Solution_Type type) : solution_(type), flags_(kSolutionSet) {}
    Position(const Position&) = default;
    Position& operator=(const Position&) = default;

    // Names outside the table come back as "UNKNOWN".
    static const char* Get_Solution_Name(Solution_Type type);

    Solution_Type Get_Solution() const { return solution_; }
    void Set_Solution(Solution_Type type);
    // An "UNKNOWN" solution counts as none.
    int Read_Solution(Solution_Type& out) const;

    void Set_WGS(const double xyz[3]);
    void Set_WGS(const double& x, const double& y, const double& z);
    int Read_WGS(double xyz[3]) const;
    int Read_WGS(double& x, double& y, double& z) const;

    void Set_Clock_Err(const double& value);
    int Read_Clock_Err(double& value) const;
    void Set_Clock_Drift(const double& value);
    int Read_Clock_Drift(double& value) const;

    void SetKinematic() { flags_ |= kKinematic; }
    void SetStatic() { flags_ &= static_cast<unsigned short>(~kKinematic); }
    bool IsKinematic() const { return (flags_ & kKinematic) != 0; }
    bool IsStatic() const { return (flags_ & kKinematic) == 0; }

    // At most 8 characters are kept; a null text changes nothing.
    void Set_Point_Number(const char* text);
    // out needs room for 9 characters.
    int Read_Point_Number(char* out) const;

    // Single-number GPS time, week * 604800 + seconds of week. Zero or
    // negative times, and weeks before week 1, are not taken.
    void Set_Time(double total);
    void Set_Time(int week, double seconds);
    int Read_Time(double& total) const;

    void SetHdop(double hdop) { hdop_ = hdop; }
    double GetHdop() const { return hdop_; }
    void SetNSat(int count) { nsat_ = count; }
    int GetNSat() const { return nsat_; }

private:
    static constexpr unsigned short kKinematic = 1u << 0;
    static constexpr unsigned short kWgsSet = 1u << 1;
    static constexpr unsigned short kClockErrSet = 1u << 3;
    static constexpr unsigned short kClockDriftSet = 1u << 4;
    static constexpr unsigned short kPointNumberSet = 1u << 6;
    static constexpr unsigned short kSolutionSet = 1u << 7;
    static constexpr unsigned short kTimeSet = 1u << 8;

    bool Has(unsigned short flag) const { return (flags_ & flag) != 0; }

    double x_ = 0.0;
    double y_ = 0.0;
    double z_ = 0.0;
    double clock_err_ = 0.0;
    double clock_drift_ = 0.0;
    double hdop_ = 0.0;
    int nsat_ = 0;
    double time_ = 0.0;
    Solution_Type solution_ = UNKNOWN;
    unsigned short flags_ = 0;
    char point_number_[9] = {};
};

// Exported for the host's other modules; carries nothing.
class GloFreqTable {
public:
    virtual ~GloFreqTable();
};
