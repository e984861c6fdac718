#pragma once
// The abstract data blocks, one per kind of decoded item. The host library
// makes the concrete blocks; TiltData and PositionBlock are the module's.
// Every class names itself to its RefCount with kClassName.

#include "blocks/data_block.h"
#include "hostlib/obs_data.h"
#include "kernel/records.h"
#include "platform/cstring.h"

class AMetTiltData : public ADataBlock {
public:
    static constexpr const char* kClassName = "AMetTiltData";
    AMetTiltData() : RefCount(kClassName) {}
    // The sensor sentence.
    virtual CString GetMetText() const = 0;
    // The text between the time and the sentence.
    virtual CString GetSourceText() const = 0;
    ~AMetTiltData() override;
};

class AWeatherData : public ADataBlock {
public:
    static constexpr const char* kClassName = "AWeatherData";
    AWeatherData() : RefCount(kClassName) {}
    virtual double GetTemperature() const = 0;  // degrees Celsius
    virtual double GetHumidity() const = 0;     // per cent
    virtual double GetPressure() const = 0;     // millibar
    ~AWeatherData() override;
};

class ATiltData : public ADataBlock {
public:
    static constexpr const char* kClassName = "ATiltData";
    ATiltData() : RefCount(kClassName) {}
    // Tilt about the north axis and about the east axis, degrees.
    virtual double Tilt_X_EastWest() const = 0;
    virtual double Tilt_Y_NorthSouth() const = 0;
    ~ATiltData() override;
};

// An almanac as the almanac block holds it.
class Almanac {
public:
    // Takes the kernel record's values; the clock terms become seconds.
    Almanac& operator=(const almanac& record);
    // Healthy, with the square-root-of-A field (as the record holds it)
    // within [2e7, 3e7].
    bool valid() const;

    int prn = 0;
    unsigned char health = 0xFF;
    double e = 0;
    double sqrtA = 0;
    double Omega0 = 0;
    double omega = 0;
    double M0 = 0;
    double toa = 0;
    double i0 = 0;
    double OmegaDot = 0;
    double af0 = 0;
    double af1 = 0;
    int week = 0;
};

class ARawAlmBlock : public ADataBlock {
public:
    static constexpr const char* kClassName = "ARawAlmBlock";
    ARawAlmBlock() : RefCount(kClassName) {}
    const Almanac& GetAlmanac() const { return almanac_; }
    ~ARawAlmBlock() override;

protected:
    Almanac almanac_;
};

class ARawEphBlock : public ADataBlock {
public:
    static constexpr const char* kClassName = "ARawEphBlock";
    ARawEphBlock() : RefCount(kClassName) {}
    virtual const KeplerData& GetEphemeris() const = 0;
    ~ARawEphBlock() override;
};

class ARawEphGloBlock : public ADataBlock {
public:
    static constexpr const char* kClassName = "ARawEphGloBlock";
    ARawEphGloBlock() : RefCount(kClassName) {}
    virtual const GlonassEph& GetEphemeris() const = 0;
    ~ARawEphGloBlock() override;
};

class AIonoRawBlock : public ADataBlock {
public:
    static constexpr const char* kClassName = "AIonoBlock";
    AIonoRawBlock() : RefCount(kClassName) {}
    virtual const IONOT& GetIono() const = 0;
    ~AIonoRawBlock() override;
};

class ARawObsBlock : public virtual ADataBlock, public virtual ObsData {
public:
    static constexpr const char* kClassName = "ARawObsBlock";
    ARawObsBlock() : RefCount(kClassName) {}
    ~ARawObsBlock() override;
};

class APositionBlock : public ADataBlock {
public:
    static constexpr const char* kClassName = "APositionBlock";
    // Who made the position, how good it is and how it was computed.
    enum Creator : int { CreatorUnknown = 0, CreatorUser = 1, CreatorHost = 2, CreatorReceiver = 3 };
    enum Quality : int { QualityNone = 0, QualityAutonomous = 1, QualityDifferential = 2, QualityFixed = 3 };
    enum ProcessingType : int { ProcessingNone = 0, ProcessingSinglePoint = 1, ProcessingNetwork = 2 };

    APositionBlock() : RefCount(kClassName) {}
    virtual int Week() const = 0;
    // Earth-centred X, Y, Z, metres.
    virtual const double* Pos() const = 0;
    // Packed symmetric 3 x 3: xx, xy, yy, xz, yz, zz.
    virtual const double* Covariance() const = 0;
    virtual Quality GetQuality() const = 0;
    virtual ProcessingType GetProcessingType() const = 0;
    virtual Creator GetCreator() const = 0;
    virtual bool ProcessingOK() const = 0;
    ~APositionBlock() override;
};

class APositionVelBlock : public APositionBlock {
public:
    static constexpr const char* kClassName = "APositionVelBlock";
    APositionVelBlock() : RefCount(kClassName) {}
    // Earth-centred velocity, metres per second.
    virtual const double* Vel() const = 0;
    ~APositionVelBlock() override;
};

class AUTCTimeBlock : public ADataBlock {
public:
    static constexpr const char* kClassName = "AUTCTimeBlock";
    AUTCTimeBlock() : RefCount(kClassName) {}
    virtual const UTCT& GetUTC() const = 0;
    ~AUTCTimeBlock() override;
};

class AVoltageBlock : public ADataBlock {
public:
    static constexpr const char* kClassName = "AVoltageBlock";
    AVoltageBlock() : RefCount(kClassName) {}
    virtual const Voltage_Data& GetVoltage() const = 0;
    ~AVoltageBlock() override;
};

class AWAASData : public ADataBlock {
public:
    static constexpr const char* kClassName = "AWAASData";
    AWAASData() : RefCount(kClassName) {}
    ~AWAASData() override;
};
