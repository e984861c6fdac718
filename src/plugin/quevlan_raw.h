#pragma once
// The decoder instance for Quevlan receivers: the raw-decoder interface with
// this family's names, observation types, receiver-type selection, the
// configuration packets that the host's settings trigger, and the hidden
// dialog window that owns the hold-off timer of ephemeris requests.
//
// The member functions live in one source file per concern:
//   quevlan_raw.cpp      construction, window and timer, names, requests,
//                        settings and observation types
//   configuration.cpp    the configuration packets
//   type_selection.cpp   the receiver-type selection
//   quevlan_station.cpp  the station interface (id 787) it answers

#include <atomic>
#include <cstdint>

#include "platform/window.h"
#include "plugin/quevlan_station.h"
#include "plugin/raw_decoder.h"

class Quevlan;
class ATimeServer;

class CQuevlanRaw : public CDialog, public CRawDecoder, public QHQuevlanRaw {
public:
    static constexpr UINT kDialogTemplate = 101;
    static constexpr UINT kEphemerisTimerId = 32115;
    static constexpr UINT kEphemerisHoldOffMs = 2000;
    // Offset of the single-frequency entries of the type selection.
    static constexpr int kSingleFrequencyOffset = 255;
    // Longest met text the encoder record holds (bytes 1 to 1043 with the
    // terminating zero).
    static constexpr int kMaxMetText = 1042;

    // fullList (its low byte) chooses the type list for every instance of
    // the module.
    CQuevlanRaw(bool firstFlag, ATimeServer* time, int fullList, CWnd* parent);
    ~CQuevlanRaw() override;

    // --- the raw-decoder interface ------------------------------------------
    int Destroy() override;                                                  // 0
    const char* GetName() override { return "Quevlan"; }                     // 2
    bool Create(QHUnknown* host) override;                                   // 3
    void RequestEphemeris(int sat) override;                                 // 13
    void RequestVoltage() override;                                          // 16
    CString GetMakerName() override { return CString("Quevlan"); }           // 17
    CString GetReceiverName() override;                                      // 18
    bool Reinitialise(int mode) override;                                    // 19
    int GetObsTypeCount(int kind) override;                                  // 21
    int GetObsType(int index) override;                                      // 22
    int SetSampleInterval(double seconds) override;                          // 26
    int SetElevationMask(int degrees, int mode) override;                    // 27
    int SetAuxiliaryOption(int) override { return 1; }                       // 28
    int SetConfigureReceiver(bool on) override;                              // 35
    int SetOutputOption(unsigned bit, int on) override;                      // 36
    bool SetMetInterface(CString text1, CString text2, int port, int line1, int line2, int line3,
                         int line4) override;                                // 42
    void ConfigureTrackingModes(int m1, int m2, int m3, int m4, int m5) override;  // 43
    void EnablePhaseSmoothing(bool on) override;                             // 44
    void EnableClockSteering(bool on) override;                              // 46
    bool GetHostFlag() override { return host_flag_.load(); }                // 47
    void SetHostFlag(bool on) override { host_flag_ = on; }                  // 48
    bool SelectReceiverType(DecoderSettings* settings) override;             // 49
    // The station interface (kQHQuevlanStationId); null for any other id.
    // The factory hands it out (its slot 5).
    QHUnknown* GetInterface(int id);

    // --- configuration packets ----------------------------------------------
    // The logging configuration when a setting changed, then the met
    // settings; the result of the last hand-over to the line.
    bool SendConfiguration(int mode);
    // The same, with the logging configuration sent whatever changed.
    void ResendConfiguration(int mode);
    // Stores the interval, configures, and returns the interval.
    virtual double SetConfigInterval(double seconds, int mode);

    // State the tests look at.
    double ConfigInterval() const { return config_interval_; }
    unsigned char ElevationMask() const { return elevation_mask_; }
    std::uint32_t OutputOptions() const { return output_options_; }
    bool ConfigureSwitch() const { return configure_; }
    int MetPort() const { return met_port_; }
    int MetLineSetting(int i) const { return met_line_[i]; }
    const CString& MetText(int i) const { return i == 0 ? met_text1_ : met_text2_; }
    QHUnknown* HostObject() const { return host_; }
    int LastInterval() const { return last_interval_; }

protected:
    // The hold-off timer ends the hold-off.
    void OnTimer(UINT_PTR id) override;
    void KillRequestTimer(unsigned id) override;

private:
    Quevlan* Receiver() const;

    bool first_flag_;
    double config_interval_ = 1.0;
    unsigned char elevation_mask_ = 5;
    int last_interval_ = 65535;
    unsigned char last_elevation_mask_ = 255;
    std::uint32_t output_options_ = 0;
    int last_output_options_ = 255;
    unsigned char last_configure_ = 255;
    bool configure_ = false;
    unsigned char last_mode_ = 255;
    QHUnknown* host_ = nullptr;
    int met_port_ = -1;
    int met_line_[4] = {-1, -1, -1, -1};
    CString met_text1_;
    CString met_text2_;
    // Set by the host, read for every epoch on the stream's side.
    std::atomic<bool> host_flag_{false};
    QuevlanStation station_{*this};
};
