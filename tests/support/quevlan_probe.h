/*
 * Opens a decoder's non-public members to tests through static functions that take the Quevlan as
 * their first argument; the struct holds nothing itself. Most accessors return a reference to the
 * member, so a test reads and writes the storage the decoder works with, and a write takes effect
 * without any of the decoder's own handling. The functions at the end pass their arguments to
 * protected operations and return the result. References and pointers obtained here are valid only
 * while the decoder lives.
 */
#pragma once
// Test access to the receiver decoder's state.
#include "DECODE/QUEVLAN/quevlan.h"

struct QuevlanProbe {
    // The cast to int lets a test compare framer states by number without naming the nested
    // FramerState type.
    static int FramerState(const Quevlan& q) { return static_cast<int>(q.framer_state_); }
    // Puts the framer in any state, one that it never takes too.
    static void SetFramerState(Quevlan& q, int state) { q.framer_state_ = static_cast<Quevlan::FramerState>(state); }
    // 0 receiver type, 1 serial number, 2 firmware version (65 bytes each).
    static char* InfoText(Quevlan& q, int which) {
        // A value of which other than 0 or 1 gives the firmware version; there is no range check.
        // The pointer leads into the decoder's own array, so text written through it must fit in
        // 65 bytes, its terminating zero included.
        return which == 0 ? q.receiver_type_ : which == 1 ? q.serial_number_ : q.firmware_version_;
    }
    // Returns the atomic itself rather than its value, so a test's loads and stores stay atomic
    // towards other threads that use the decoder.
    static std::atomic<int>& ReceiverId(Quevlan& q) { return q.receiver_id_; }
    static std::atomic<int>& ReceiverPort(Quevlan& q) { return q.receiver_port_; }
    static std::atomic<bool>& ReceiverReady(Quevlan& q) { return q.receiver_ready_; }
    static std::atomic<unsigned short>& GpsWeek(Quevlan& q) { return q.gps_week_; }
    // A plain double, not an atomic: the reference gives no synchronisation, so use it only while
    // no other thread is working in the decoder.
    static double& ReceiverTime(Quevlan& q) { return q.receiver_time_s_; }
    static double& LastSow(Quevlan& q) { return q.last_sow_; }
    static double& NextTimeRequest(Quevlan& q) { return q.next_time_request_; }
    static double& NextAlmRefresh(Quevlan& q) { return q.next_alm_refresh_; }
    static double& LastAlmRefresh(Quevlan& q) { return q.last_alm_refresh_; }
    static double& LastEpochSecond(Quevlan& q) { return q.last_epoch_second_; }
    static int& WeekHint(Quevlan& q) { return q.week_hint_; }
    // A reference to the raw pointer, not to the record: assigning to it changes which record the
    // decoder points at and frees nothing. Check it for null before following it.
    static EPO_DATA*& Epoch(Quevlan& q) { return q.epoch_; }
    static ObsType& L2CType(Quevlan& q) { return q.l2c_type_; }
    static ObsType& L5Type(Quevlan& q) { return q.l5_type_; }
    static bool& L2CAvailable(Quevlan& q) { return q.l2c_available_; }
    static bool& L5Available(Quevlan& q) { return q.l5_available_; }
    static int& CandidateWeek(Quevlan& q) { return q.candidate_week_; }
    static int& CandidateCount(Quevlan& q) { return q.candidate_count_; }
    static int& RecordLength(Quevlan& q) { return q.record_length_; }
    static int& ReplyNumber(Quevlan& q) { return q.reply_number_; }
    static unsigned short& PageCount(Quevlan& q) { return q.page_count_; }
    static unsigned short& PageNumber(Quevlan& q) { return q.page_number_; }
    // Read-only, and the pointer carries no bound, so the caller must know how many bytes are
    // meaningful.
    static const unsigned char* Record(const Quevlan& q) { return q.record_; }
    static std::atomic<int>& NextEphSat(Quevlan& q) { return q.next_eph_sat_; }
    static std::atomic<int>& NextGloEph(Quevlan& q) { return q.next_glo_eph_; }
    static std::atomic<int>& NextAlmSat(Quevlan& q) { return q.next_alm_sat_; }
    static std::atomic<int>& NextGloAlm(Quevlan& q) { return q.next_glo_alm_; }
    static std::atomic<unsigned long>& SampleInterval(Quevlan& q) { return q.sample_interval_; }
    static std::atomic<unsigned char>& ElevationMask(Quevlan& q) { return q.elevation_mask_; }
    static std::atomic<bool>& PhaseSmoothing(Quevlan& q) { return q.phase_smoothing_; }
    static std::atomic<bool>& ClockSteering(Quevlan& q) { return q.clock_steering_; }
    static unsigned long& PortSpeed(Quevlan& q) { return q.port_speed_; }
    // Only a pointer to the first element: the array's size is lost here, unlike with Rt27Slip.
    static unsigned short* L1Slip(Quevlan& q) { return q.l1_slip_; }
    static unsigned short* L2Slip(Quevlan& q) { return q.l2_slip_; }
    // Returns the whole array by reference, so both dimensions stay in the type: the last element
    // is [64][4], and changing the dimensions in Quevlan stops this line from compiling.
    static unsigned short (&Rt27Slip(Quevlan& q))[65][5] { return q.rt27_slip_; }
    static int& RtcmPort(Quevlan& q) { return q.rtcm_port_; }
    static int& CmrPort(Quevlan& q) { return q.cmr_port_; }
    static int& RtcmStationId(Quevlan& q) { return q.rtcm_station_id_; }
    static int& RtcmTransSpeed(Quevlan& q) { return q.rtcm_trans_speed_; }
    static unsigned char& RtcmVersion(Quevlan& q) { return q.rtcm_version_; }
    static int& CmrStationId(Quevlan& q) { return q.cmr_station_id_; }
    static unsigned char& CmrVersion(Quevlan& q) { return q.cmr_version_; }
    static unsigned char& CmrDelay(Quevlan& q) { return q.cmr_delay_; }
    static double& AntennaHeight(Quevlan& q) { return q.antenna_height_; }
    static unsigned char& AntennaType(Quevlan& q) { return q.antenna_type_; }
    static const char* Mesg16(const Quevlan& q) { return q.mesg16_; }
    static int Mesg16Length(const Quevlan& q) { return q.mesg16_length_; }
    static const char* AntennaSerial(const Quevlan& q) { return q.antenna_serial_; }
    static int AntennaSerialLength(const Quevlan& q) { return q.antenna_serial_length_; }
    static unsigned long& RtcmLineSpeed(Quevlan& q) { return q.rtcm_line_speed_; }
    static unsigned long& CmrLineSpeed(Quevlan& q) { return q.cmr_line_speed_; }
    // Returned by value, so a test can check the flag but not change it.
    static bool FirstOutputFlag(const Quevlan& q) { return q.first_output_flag_; }
    static bool SecondOutputFlag(const Quevlan& q) { return q.second_output_flag_; }
    static bool SpeedFound(const Quevlan& q) { return q.speed_found_; }
    static ATimeServer* TimeServer(const Quevlan& q) { return q.time_server_; }

    // Calls of protected operations.
    static bool Send_String(Quevlan& q, unsigned char type, unsigned char* data, unsigned char n) {
        // The length is an unsigned char, so one call covers at most 255 bytes; an int of 256
        // passed here would arrive as 0.
        return q.Send_String(type, data, n);
    }
    static bool Request54h(Quevlan& q, unsigned char type, unsigned char index) {
        return q.Request54h(type, index);
    }
    static bool RequestObservations(Quevlan& q) { return q.RequestObservations(); }
    // Four unsigned char parameters stand in a row, so swapping two of them, such as parity and
    // stop_bits, still compiles.
    static bool SetSerialParams(Quevlan& q, unsigned long speed, unsigned char data_bits,
                                unsigned char parity, unsigned char stop_bits, unsigned char flow,
                                unsigned short sixth, unsigned long* store, int port) {
        return q.SetSerialParams(speed, data_bits, parity, stop_bits, flow, sixth, store, port);
    }
    // t1 and t2 are non-const, so a test must pass writable buffers, not string literals.
    static bool SetReceiver42h(Quevlan& q, double lat, double lon, double h, char* t1, char* t2) {
        return q.SetReceiver42h(lat, lon, h, t1, t2);
    }
    static bool EnableWAASSat(Quevlan& q, int sat, bool on) { return q.EnableWAASSat(sat, on); }
    // retry is passed on by reference, so what the decoder writes there reaches the test.
    // Initialise it before the call, as nothing here does.
    static bool CheckAndStoreReceiverTime(Quevlan& q, double t, bool& retry, bool own) {
        return q.CheckAndStoreReceiverTime(t, retry, own);
    }
    static bool HandleMissingWeekInfo(Quevlan& q, double t) { return q.HandleMissingWeekInfo(t); }
    static void ResetEpoData(Quevlan& q) { q.ResetEpoData(); }
    static void ResetVariables(Quevlan& q) { q.ResetVariables(); }
    // The check takes only the body, so the type, status and length that go with it are set in the
    // decoder first. They keep these values after the call, and n is not compared with the size of
    // body here.
    static bool ChecksumAndPostamble(Quevlan& q, unsigned char* body, int type, int status, int n) {
        q.packet_type_ = type;
        q.packet_status_ = status;
        q.packet_length_ = n;
        return q.ChecksumAndPostamble(body);
    }
};
