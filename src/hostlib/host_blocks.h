#pragma once
// The host library's data blocks for satellite data, sensor readings, power
// status and WAAS corrections. Each block owns a copy of what it was made
// from; a null record gives a block of the record's default values. The
// time accessors of the ephemeris, almanac, ionosphere, WAAS and weather
// blocks are the module's (blocks/host_block_times.cpp).

#include <vector>

#include "hostlib/host_block.h"
#include "kernel/records.h"
#include "platform/cstring.h"

class RawEphBlock : public HostBlock<RawEphBlock, ARawEphBlock> {
public:
    static constexpr const char* kClassName = "RawEphBlock";
    explicit RawEphBlock(const KeplerData* record);
    ~RawEphBlock() override;
    int Serialize(SOArchive& archive) override;
    long BinarySize() const override;
    double Sec() const override;
    double RSec() const override;
    const KeplerData& GetEphemeris() const override { return record_; }

private:
    KeplerData record_;
};
extern template class HostBlock<RawEphBlock, ARawEphBlock>;

class RawEphGloBlock : public HostBlock<RawEphGloBlock, ARawEphGloBlock> {
public:
    static constexpr const char* kClassName = "RawEphGloBlock";
    explicit RawEphGloBlock(const GlonassEph* record);
    ~RawEphGloBlock() override;
    int Serialize(SOArchive& archive) override;
    long BinarySize() const override;
    double Sec() const override;
    double RSec() const override;
    const GlonassEph& GetEphemeris() const override { return record_; }

private:
    GlonassEph record_;
};
extern template class HostBlock<RawEphGloBlock, ARawEphGloBlock>;

// The block keeps the record and fills its Almanac straight from it: the
// almanac client has already scaled the clock terms.
class RawAlmBlock : public HostBlock<RawAlmBlock, ARawAlmBlock> {
public:
    static constexpr const char* kClassName = "RawAlmBlock";
    explicit RawAlmBlock(const almanac* record);
    ~RawAlmBlock() override;
    int Serialize(SOArchive& archive) override;
    long BinarySize() const override;
    double Sec() const override;
    double RSec() const override;
    const almanac& GetRecord() const { return record_; }

private:
    almanac record_;
};
extern template class HostBlock<RawAlmBlock, ARawAlmBlock>;

// Its time is the record's receipt time, held as an unsigned 32-bit number.
class IonoRawBlock : public HostBlock<IonoRawBlock, AIonoRawBlock> {
public:
    static constexpr const char* kClassName = "IonoRawBlock";
    explicit IonoRawBlock(const IONOT* record);
    ~IonoRawBlock() override;
    int Serialize(SOArchive& archive) override;
    long BinarySize() const override;
    double Sec() const override;
    double RSec() const override;
    const IONOT& GetIono() const override { return record_; }
    unsigned GetTimeValue() const { return time_; }

private:
    IONOT record_;
    unsigned time_;
};
extern template class HostBlock<IonoRawBlock, AIonoRawBlock>;

// Its time is the record's receipt time.
class UTCTimeBlock : public HostBlock<UTCTimeBlock, AUTCTimeBlock> {
public:
    static constexpr const char* kClassName = "UTCTimeBlock";
    explicit UTCTimeBlock(const UTCT* record);
    ~UTCTimeBlock() override;
    int Serialize(SOArchive& archive) override;
    long BinarySize() const override;
    double Sec() const override;
    double RSec() const override;
    const UTCT& GetUTC() const override { return record_; }

private:
    UTCT record_;
};
extern template class HostBlock<UTCTimeBlock, AUTCTimeBlock>;

// A power report carries no time: both accessors give 0.
class VoltageBlock : public HostBlock<VoltageBlock, AVoltageBlock> {
public:
    static constexpr const char* kClassName = "VoltageBlock";
    explicit VoltageBlock(const Voltage_Data* record);
    ~VoltageBlock() override;
    int Serialize(SOArchive& archive) override;
    long BinarySize() const override;
    double Sec() const override;
    double RSec() const override;
    const Voltage_Data& GetVoltage() const override { return record_; }

private:
    Voltage_Data record_;
};
extern template class HostBlock<VoltageBlock, AVoltageBlock>;

// The current fast corrections of the satellites in the WAAS mask, with the
// times of the four fast-correction blocks they came from.
class WAASData : public HostBlock<WAASData, AWAASData> {
public:
    static constexpr const char* kClassName = "WAASData";
    static constexpr int kMaskPositions = 51;
    // Age of a correction whose block never arrived (or of no position).
    static constexpr double kNoCorrection = 1.0e9;

    struct Entry {
        int satellite;
        int udrei;
        double correction;  // metres
        int degradation;
    };

    // time: the message time; blockTimes: the four block times (-1: none
    // yet), copied; null counts as none.
    WAASData(double time, int satellite, const double* blockTimes);
    ~WAASData() override;
    // Not stored.
    int Serialize(SOArchive& archive) override;
    long BinarySize() const override;
    double Sec() const override;
    double RSec() const override;

    virtual void SetMessage(int type);
    // One entry per mask position at most: false, adding nothing, beyond.
    virtual bool Add(int satellite, int udrei, double correction, int degradation);
    virtual int GetMessage() const { return message_; }
    virtual int GetSatellite() const { return satellite_; }
    virtual double GetTime() const { return time_; }
    virtual int GetEntryCount() const { return static_cast<int>(entries_.size()); }
    // Entry i, 0 <= i < GetEntryCount(); null outside.
    virtual const Entry* GetEntry(int i) const;
    // Seconds since the fast corrections of the mask position's block
    // (positions 0-12 block 0, 13-25 block 1, 26-38 block 2, 39-50 block 3)
    // were received; kNoCorrection for a block never received or a
    // position outside the mask.
    virtual double CorrectionAge(int maskPosition) const;

private:
    double time_;
    int satellite_;
    int message_ = -1;
    double block_times_[4];
    std::vector<Entry> entries_;
};
extern template class HostBlock<WAASData, AWAASData>;

class WeatherData : public HostBlock<WeatherData, AWeatherData> {
public:
    static constexpr const char* kClassName = "WeatherData";
    // time: GPS seconds since the start of GPS time; pressure in millibar.
    WeatherData(double time, double temperature, double humidity, double pressure);
    ~WeatherData() override;
    int Serialize(SOArchive& archive) override;
    long BinarySize() const override;
    double Sec() const override;
    double RSec() const override;
    double GetTemperature() const override { return values_.temperature; }
    double GetHumidity() const override { return values_.humidity; }
    double GetPressure() const override { return values_.pressure; }

private:
    struct Values {
        double time;
        double temperature;
        double humidity;
        double pressure;
    } values_;
};
extern template class HostBlock<WeatherData, AWeatherData>;

// A met or tilt sensor's line as the receiver relayed it.
class MetTiltData : public HostBlock<MetTiltData, AMetTiltData> {
public:
    static constexpr const char* kClassName = "MetTiltData";
    // time: GPS seconds since the start of GPS time.
    MetTiltData(double time, CString source, CString sentence);
    ~MetTiltData() override;
    // Not stored.
    int Serialize(SOArchive& archive) override;
    long BinarySize() const override;
    double Sec() const override;
    double RSec() const override;
    CString GetMetText() const override { return sentence_; }
    CString GetSourceText() const override { return source_; }

private:
    double time_;
    CString source_;
    CString sentence_;
};
extern template class HostBlock<MetTiltData, AMetTiltData>;
