#pragma once
// The receiver decoder for Quevlan receivers: reads the receiver's packet
// stream, sends what it decodes through its typed servers, and drives the
// receiver with command packets. One object per connected receiver.
//
// The member functions live in one source file per concern; this class
// declaration groups them, and the members they work on, the same way:
//   quevlan.cpp          construction, state, accessors
//   framing.cpp          packet framing, dispatch, idle request sweep
//   raw_record.cpp       raw data records (57h), page by page
//   rt17.cpp, rt27.cpp   the two observation records
//   epoch_control.cpp    receiver time and epoch control
//   identification.cpp   identification and status packets
//   satellite_data.cpp   satellite data (55h): GPS ephemeris, almanac, iono/UTC
//   glonass_data.cpp     GLONASS almanac and ephemeris (55h)
//   power_status.cpp     power and voltage status (41h)
//   records.cpp          position, WAAS and met records
//   commands.cpp         command packets, requests and the start-up
//   settings.cpp         receiver settings
//   ../quevrtcm/correction_output.cpp   RTCM and CMR output
//
// Threads. Two threads work on one object: the stream's delivery thread runs
// Send (framer, packet and record decoders, epoch control, idle request
// sweep, and the Get_Data, Get_Ephemeris and Get_Almanac that the epoch
// control calls when the receiver's time goes back); the host's thread runs
// Init, the settings, requests and correction output. By member group:
//   identity and connection    receiver_id_, receiver_port_, receiver_ready_,
//                              serial_known_ written by both (Init and the
//                              identification replies): atomics; the rest
//                              by the host
//   framer, records, time and epochs, observation records, satellite data,
//   receiver options           the stream's thread only (gps_week_ and
//                              dual_frequency_, which the host reads or sets,
//                              are atomics)
//   request sweep              reset by the host (Get_Ephemeris,
//                              Get_Almanac), advanced by the stream: atomics
//   receiver settings          written by the host, read by both (Get_Data
//                              runs on either thread): atomics
//   correction output          the host's thread only
// Every command frame is written whole under the command stream's lock.

#include <atomic>
#include <span>

#include "DECODE/DECODER/decoder.h"
#include "host/atime_server.h"
#include "host/obs_type.h"

// The GLONASS almanac as the receiver gives it, kept in single precision on
// its way to the Keplerian form.
struct GlonassAlmanacRecord {
    unsigned short slot = 0;
    unsigned short byte4 = 0;
    unsigned short health = 0;  // 0 healthy, 224 not
    float eccentricity = 0;
    unsigned int day_number = 0;
    float inclination_offset = 0;  // semicircles from 63 degrees
    float node_longitude = 0;      // semicircles
    float node_time = 0;           // seconds of the day, Moscow time
    float perigee = 0;             // semicircles
    float period_offset = 0;       // seconds from 43200
    float offset29 = 0;
    float clock_correction = 0;
};

class Quevlan : public GPS_GLONASS_Decoder {
public:
    static const char* const Name;
    static const unsigned long COM_SPEED[7];
    static const unsigned MAX_COM_SPEED;

    // Null when memory is exhausted.
    static Quevlan* Construct(bool first_output_flag, bool second_output_flag,
                              ATimeServer* time_server);
    ~Quevlan() override;

    bool IsInheritedFrom(const char* name) const override;
    int max_Sats() override { return 24; }
    int Get_Receiver_ID() override { return receiver_id_.load(); }
    unsigned Get_Port() override { return static_cast<unsigned>(receiver_port_.load()); }
    bool IsDualFrequency() override { return dual_frequency_.load(); }
    void SetDualFrequency(bool on) override { dual_frequency_ = on; }
    // Clears nothing that any operation reads.
    void Reset_Data() override {}

    // The module-wide last known GPS week, shared by all decoders.
    static int LastKnownWeek() { return s_last_known_week.load(); }
    static void SetLastKnownWeek(int week) { s_last_known_week = week; }

    // --- framing -----------------------------------------------------------
    bool Send(Byte_Server& server, CL_Mesg message) override;

    // --- time and epoch control ---------------------------------------------
    double Get_Time() const;
    ObsType GetL2CType() const { return l2c_type_; }
    ObsType GetL5Type() const { return l5_type_; }
    bool L2CAvailable() const { return l2c_available_; }
    bool L5Available() const { return l5_available_; }

    // --- identification ------------------------------------------------------
    bool RTCM_Version21Installed() const { return rtcm21_installed_; }
    bool RTCM_Version22Installed() const { return rtcm22_installed_; }
    bool RTCM_Version23Installed() const { return rtcm23_installed_; }
    bool RTCM_Version30Installed() const { return rtcm30_installed_; }
    bool CMR_CmrInstalled() const { return cmr_installed_; }
    bool CMR_CmrPlusInstalled() const { return cmr_plus_installed_; }

    // --- power status --------------------------------------------------------
    bool Get_Voltage() override;

    // --- commands and start-up -----------------------------------------------
    bool Init(Byte_Server& input, unsigned speed) override;
    bool Get_Data() override;
    bool Get_Ephemeris() override;
    bool Get_Almanac() override;
    bool Get_UTC_IONO() override;
    bool Receiver_Ready() override;
    bool Get_OrgFileData() override;
    bool Stop() override;

    // --- settings --------------------------------------------------------------
    bool Set_SampleRate(unsigned long interval_ms) override;
    bool Receiver_Set_Elevation(unsigned short degrees) override;
    bool Receiver_Sat(unsigned short sat, bool on, bool second) override;
    bool Receiver_Enable_Sat(unsigned short sat) override;
    bool Receiver_Disable_Sat(unsigned short sat) override;
    bool Set_Pos(double x, double y, double z, char* text1, char* text2) override;
    void EnableWAAS(bool on) override;
    void EnablePhaseSmoothing(bool on) override;
    void EnableClockSteering(bool on) override;
    void ConfigureTrackingModes(int m1, int m2, int m3, int m4, int m5) override;
    bool ConfigMetInterface(CString text1, CString text2, int port, unsigned long speed,
                            unsigned char parity, unsigned char data_bits,
                            unsigned char stop_bits) override;
    bool Set_Speed(unsigned long speed) override;
    unsigned long Get_Speed() override;

    // --- correction output -----------------------------------------------------
    bool RTCM_Start(unsigned port) override;
    bool RTCM_Stop() override;
    bool RTCM_Set_Port(unsigned port) override;
    unsigned RTCM_Get_Port() override { return static_cast<unsigned>(rtcm_port_); }
    bool RTCM_Aktiv() override { return rtcm_port_ != 0; }
    bool RTCM_UseCA() override { return true; }
    bool RTCM_UseL1P() override { return false; }
    bool RTCM_Set_trans_speed(unsigned long speed) override;
    unsigned long RTCM_Get_trans_speed() override {
        return static_cast<unsigned long>(rtcm_trans_speed_);
    }
    bool RTCM_Set_serial_speed(unsigned long speed) override;
    unsigned long RTCM_Get_serial_speed() override { return rtcm_line_speed_; }
    bool RTCM_Set_ID(unsigned id) override;
    bool RTCM_Set_Health(unsigned) override { return false; }
    bool RTCM_Set_Quality(unsigned) override { return false; }
    bool RTCM_Set_MaxAge(unsigned) override { return false; }
    bool RTCM_EnableMesg(int type, unsigned rate) override;
    bool RTCM_DisableMesg(int type) override;
    bool RTCM_EnableAuto() override { return false; }
    bool RTCM_DisableAuto() override { return false; }
    using Command_Server::RTCM_SetMesg16;
    bool RTCM_SetMesg16(const char* text);
    bool RTCM_SetAntennaSerial(const char* serial);
    bool SetAntennaHt(double height);
    bool SetAntennaType(unsigned char type);
    bool RTCM_SetOutputVersion(unsigned char version);
    bool RTCM_SetDefaultOutput(unsigned id, unsigned char version);
    bool RTCM_Set_Serial_Params(unsigned port, unsigned long speed, unsigned char data_bits,
                                unsigned char parity, unsigned char stop_bits,
                                unsigned char flow, unsigned short sixth);
    bool CMR_Set_Port(unsigned port);
    bool CMR_Start(unsigned port);
    bool CMR_Stop();
    bool CMR_SetOutputVersion(unsigned char version);
    bool CMR_SetTimeDelay(unsigned short ms);
    bool CMR_Set_Serial_Params(unsigned port, unsigned long speed, unsigned char data_bits,
                               unsigned char parity, unsigned char stop_bits, unsigned char flow,
                               unsigned short sixth);
    bool CMR_SetMsgParams(unsigned char id, unsigned char version, unsigned short delay_ms);

    // Whole-number week nearest to week whose low 8 bits are v.
    static int CompleteWeek8(int v, int week);
    // Keplerian form of a GLONASS almanac; true when its week lies within
    // 52 weeks of the receiver time t.
    static bool ConvertGlonassAlmanac(almanac* out, const GlonassAlmanacRecord& in, long t);

protected:
    Quevlan(bool first_output_flag, bool second_output_flag, ATimeServer* time_server);

    // The framer's states; a body state per packet type with a decoder.
    enum class FramerState : int {
        kStart = 1,
        kSeekStx = 2,
        kStatus = 3,
        kType = 4,
        kLength = 5,
        kBody07h = 1007,
        kBody0Ch = 1003,
        kBody15h = 1015,
        kBody40h = 1040,
        kBody41h = 1041,
        kBody4Bh = 1050,
        kBody55h = 1055,
        kBody57h = 1057,
        kBodyA3h = 1069,
    };
    // A packet's data bytes (its length) once the ETX and checksum passed.
    using Body = std::span<const unsigned char>;

    // --- framing -----------------------------------------------------------
    void Run(Byte_Server& server);
    bool ChecksumAndPostamble(unsigned char* body);
    void ResetVariables();
    // Takes the packet body (length + 2 bytes) and checks it; calls Run on
    // failure. The body lands in packet_.
    [[nodiscard]] bool TakeBody(Byte_Server& server);
    // Takes, checks and decodes the body in a body state.
    void DecodeBody(Byte_Server& server);
    // The body state of a packet type; kStart for a type without decoder.
    static FramerState BodyState(int type);
    static bool IsBodyState(FramerState state);
    void IdleRequests();

    // --- raw data records -----------------------------------------------------
    void Type57HDecoder(Body body);
    bool ProcessRealTimeSurveyType();
    bool ProcessRT27Type();
    bool ProcessPositionType();
    bool ProcessMetType();
    bool ProcessWAASType(unsigned char* data, int offset);
    void AbandonRecord();

    // --- time and epoch control -------------------------------------------------
    bool CheckAndStoreReceiverTime(double seconds_of_week, bool& retry, bool own_week);
    bool HandleMissingWeekInfo(double seconds_of_week);
    void ResetEpoData();
    void RefreshAlmanacs();
    // The end of an epoch: withheld while the week is missing, else sent.
    bool FinishEpoch(double receive_time);
    // The 12-byte time request (two 14h packets), or the 6-byte one.
    bool WriteTimeRequest(bool twice);

    // --- identification ------------------------------------------------------
    void Type07HDecoder(Body body);
    void Type0CHDecoder(Body body);
    void Type15HDecoder(Body body);
    void Type4BHDecoder(Body body);
    void Type40HDecoder(Body body);
    void TypeA3HDecoder(Body body);

    // --- satellite data ---------------------------------------------------------
    // False for a satellite number out of range: the stream is searched
    // again for a packet start.
    [[nodiscard]] bool Type55HDecoder(Body body);
    void DecodeEphemeris(const unsigned char* d, int n);
    void DecodeAlmanac(const unsigned char* d, int n, bool with_clock);
    // False when the week is missing and the time request could not be written.
    int DecodeIonoUtc(const unsigned char* d, int n);
    void LearnWeek(int week, double tow);
    int DecodeGlonassAlmanac(const unsigned char* d, int n);
    int DecodeGlonassEphemeris(const unsigned char* d, int n);

    // --- power status ---------------------------------------------------------
    void Type41HDecoder(Body body);

    // --- commands ------------------------------------------------------------
    bool Send_String(unsigned char type, unsigned char* data, unsigned char length);
    bool Request54h(unsigned char type, unsigned char index);
    bool RequestObservations();
    unsigned RateValue() const;

    // --- settings --------------------------------------------------------------
    bool EnableWAASSat(int sat, bool on);
    bool SetReceiver42h(double latitude, double longitude, double height, char* text1,
                        char* text2);
    bool SetSerialParams(unsigned long speed, unsigned char data_bits, unsigned char parity,
                         unsigned char stop_bits, unsigned char flow, unsigned short sixth,
                         unsigned long* store_speed, int port);

    // --- correction output -----------------------------------------------------
    bool SetPort(unsigned port, int* member);
    bool StartOutput(unsigned port, unsigned char kind, int* member);
    bool StopOutput(unsigned char kind, int* member);
    // The data of the RTCM (4Eh) and CMR (52h) settings packets; their length.
    int BuildRTCMData(unsigned char* data, int message_type, unsigned char rate, int trans_speed_code) const;
    int BuildCMRData(unsigned char* data) const;
    int DefaultOutputPort() const { return receiver_port_.load() == 1 ? 2 : 1; }
    // A settings packet the receiver must not miss: written twice.
    bool WriteTwice(unsigned char type, const unsigned char* data, int length);

    // Test access to the state below.
    friend struct QuevlanProbe;

    // --- identity and connection -------------------------------------------------
    std::atomic<int> receiver_id_{0};
    std::atomic<bool> receiver_ready_{false};
    std::atomic<int> receiver_port_{0};
    unsigned long port_speed_ = 0;
    bool speed_found_ = false;
    ATimeServer* time_server_;
    bool first_output_flag_;
    bool second_output_flag_;
    bool third_output_flag_ = true;
    // Set by the identification decoder once the serial number text is in.
    std::atomic<bool> serial_known_{false};

    // --- framer and record reassembly --------------------------------------------
    FramerState framer_state_ = FramerState::kStart;
    int sync_width_ = 1, status_width_ = 1, type_width_ = 1, length_width_ = 1;
    int packet_status_ = 0, packet_type_ = 0, packet_length_ = 0;
    int packet_checksum_ = 0, packet_etx_ = 0;
    unsigned char packet_[257 + 3] = {};
    unsigned short record_type_ = 0, record_flags_ = 0;
    unsigned short page_number_ = 0, page_count_ = 0;
    int reply_number_ = 999;
    static constexpr int kRecordBufferSize = 3907;
    unsigned char record_[kRecordBufferSize] = {};
    int record_length_ = 0;

    // --- request sweep -------------------------------------------------------
    // The host's thread restarts a sweep (Get_Ephemeris, Get_Almanac) while
    // the stream's thread runs it.
    std::atomic<int> next_eph_sat_{1};
    std::atomic<int> next_glo_eph_{38};
    std::atomic<int> next_alm_sat_{1};
    std::atomic<int> next_glo_alm_{38};

    // --- time and epochs ---------------------------------------------------------
    std::atomic<unsigned short> gps_week_{0};
    double receiver_time_s_ = 0;
    double last_sow_ = 0;
    double next_time_request_ = 0;
    double next_alm_refresh_ = 0;
    double last_alm_refresh_ = 0;
    double last_epoch_second_ = -1.0;
    int week_hint_ = 0;
    EPO_DATA* epoch_ = nullptr;
    ObsType l2c_type_ = OBS_NONE;
    ObsType l5_type_ = OBS_NONE;
    bool l2c_available_ = false;
    bool l5_available_ = false;

    // --- observation records -----------------------------------------------------
    unsigned short l1_slip_[33] = {};
    unsigned short l2_slip_[33] = {};
    unsigned short rt27_slip_[65][5] = {};
    std::atomic<bool> dual_frequency_{true};

    // --- satellite data ---------------------------------------------------------
    int candidate_week_ = -1;
    int candidate_count_ = 0;

    // --- receiver options ---------------------------------------------------------
    bool rtcm21_installed_ = false, rtcm22_installed_ = false;
    bool rtcm23_installed_ = false, rtcm30_installed_ = false;
    bool cmr_installed_ = false, cmr_plus_installed_ = false;

    // --- receiver settings -----------------------------------------------------------
    std::atomic<unsigned long> sample_interval_{0};
    std::atomic<unsigned char> elevation_mask_{0};
    std::atomic<bool> phase_smoothing_{false};
    std::atomic<bool> clock_steering_{false};

    // --- correction output -------------------------------------------------------
    int rtcm_port_ = 0;
    int cmr_port_ = 0;
    unsigned long rtcm_line_speed_ = 0, cmr_line_speed_ = 0;
    int rtcm_station_id_ = 0;
    int rtcm_trans_speed_ = 0;
    char mesg16_[64] = {};
    int mesg16_length_ = 0;
    char antenna_serial_[32] = {};
    int antenna_serial_length_ = 0;
    unsigned char rtcm_version_ = 5;
    int cmr_station_id_ = 0;
    unsigned char cmr_version_ = 0;
    unsigned char cmr_delay_ = 0;
    double antenna_height_ = 0.0;
    unsigned char antenna_type_ = 0;

private:
    static std::atomic<int> s_last_known_week;
};

// WGS-84 conversions used by the position record and the reference position.
void GeodeticToCartesian(double latitude_deg, double longitude_deg, double height, double* x,
                         double* y, double* z);
// In place: x, y, z (metres) become latitude, longitude (degrees), height.
void CartesianToGeodetic(double& x_lat, double& y_lon, double& z_height);
