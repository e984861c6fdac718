// RTCM and CMR correction output: output port, line settings, start and
// stop, station parameters and the message schedule.
#include <cstring>

#include "DECODE/QUEVLAN/big_endian.h"
#include "DECODE/QUEVLAN/command_frame.h"
#include "DECODE/QUEVLAN/quevlan.h"
#include "DECODE/QUEVLAN/receiver_ids.h"

namespace {

// Builds and sends the receiver packets that start, stop and configure RTCM and CMR correction
// output. The plain setters only check a value and keep it in a member. The receiver learns of it
// when a later call builds a settings packet from all the stored values, so station values belong
// before the message schedule. Antenna height and type are shared by both formats, while port,
// version and station ID are kept for each. Start and line-setting calls refuse the port that
// carries the receiver link.
constexpr unsigned char kRTCMKind = 8;
constexpr unsigned char kCMRKind = 22;

constexpr int kMaxMesg16 = 63;
constexpr int kMaxAntennaSerial = 31;
// Fixed part of the RTCM settings data; the message 16 text, the schedule
// and the antenna serial number come on top.
constexpr int kRTCMFixedData = 17;
// The worst case is 17 + 63 + 2 + 2 + 31 = 115 bytes. The 17 are eight leading bytes, the schedule
// flag and the eight-byte height; the twos are message type with rate, and antenna type with
// serial length. A field added to BuildRTCMData must be counted here too, or the callers' stack
// buffers overflow.
constexpr int kMaxRTCMData = kRTCMFixedData + kMaxMesg16 + 2 + 2 + kMaxAntennaSerial;
constexpr int kCMRData = 18;
constexpr unsigned char kOutputRequest = 0x49;
constexpr unsigned char kRTCMSettings = 0x4E;
constexpr unsigned char kCMRSettings = 0x52;

// Code of a transmission speed in bit/s; 0 for none or an unknown one.
int TransSpeedCode(int bits_per_second) {
    switch (bits_per_second) {
        case 25: return 1;
        case 50: return 2;
        case 100: return 4;
        case 150: return 6;
        default: return 0;
    }
}

// Stores the first max characters of text with a terminator; null is empty.
int StoreText(char* field, int max, const char* text) {
    // The field needs max + 1 bytes: a 70-character text with max 63 keeps 63 characters and puts
    // the terminator at index 63.
    int n = 0;
    if (text) {
        const std::size_t len = std::strlen(text);
        // Compared as size_t before narrowing, so a huge length cannot turn into a negative int.
        n = len > static_cast<std::size_t>(max) ? max : static_cast<int>(len);
        std::memcpy(field, text, static_cast<std::size_t>(n));
    }
    field[n] = '\0';
    return n;
}

// The data of the output start (on) or stop packet for one port and kind.
void OutputData(unsigned char* data, int port, bool on, unsigned char kind) {
    const unsigned char d[6] = {
        static_cast<unsigned char>(port & 0xFF), static_cast<unsigned char>(on ? 0x01 : 0x00), kind, 0x00, 0x01, 0x00};
    std::memcpy(data, d, sizeof d);
}

}  // namespace

// --- ports, start and stop -----------------------------------------------------------

bool Quevlan::SetPort(unsigned port, int* member) {
    // Widened to long long so that a very large unsigned port cannot compare equal to a negative
    // receiver port. Nothing is sent here; the port is only stored.
    if (static_cast<long long>(port) == receiver_port_.load()) {
        QV_REPORT(2, 31, "RTCM cannot use the same port as the receiver!");
        return false;
    }
    *member = static_cast<int>(port);
    return true;
}

bool Quevlan::StartOutput(unsigned port, unsigned char kind, int* member) {
    // Read once, so the check and the report use the same value even if the port changes
    // meanwhile.
    const int receiver_port = receiver_port_.load();
    // Zero selects DefaultOutputPort(), not the port stored by SetPort. The resolved number is
    // what gets stored below, so a later stop addresses the port that was really started.
    const long long p = port == 0 ? DefaultOutputPort() : static_cast<long long>(port);
    if (p == receiver_port) {
        QV_REPORT(3, 31, "RTCM cannot use the same port %d as the receiver!", receiver_port);
        return false;
    }
    unsigned char data[6];
    OutputData(data, static_cast<int>(p & 0xFF), true, kind);
    // The member changes only after a successful write; a failed start leaves the earlier port on
    // record.
    if (!WriteTwice(kOutputRequest, data, sizeof data)) return false;
    *member = static_cast<int>(p);
    return true;
}

bool Quevlan::StopOutput(unsigned char kind, int* member) {
    // Zero in the member means no port is on record, so the stop goes to the default one. The
    // member is cleared only once the write succeeds, which lets a failed stop be repeated on the
    // same port.
    const int port = *member != 0 ? *member : DefaultOutputPort();
    unsigned char data[6];
    OutputData(data, port, false, kind);
    if (!command_frame::Write(*this, kOutputRequest, data)) return false;
    *member = 0;
    return true;
}

bool Quevlan::WriteTwice(unsigned char type, const unsigned char* data, int length) {
    return command_frame::Write(*this, type, {data, static_cast<std::size_t>(length)}, 2);
}

// Each format passes its own kind byte and port member, so stopping one leaves the other's port on
// record.
bool Quevlan::RTCM_Start(unsigned port) { return StartOutput(port, kRTCMKind, &rtcm_port_); }
bool Quevlan::RTCM_Stop() { return StopOutput(kRTCMKind, &rtcm_port_); }
bool Quevlan::RTCM_Set_Port(unsigned port) { return SetPort(port, &rtcm_port_); }
bool Quevlan::CMR_Set_Port(unsigned port) { return SetPort(port, &cmr_port_); }
bool Quevlan::CMR_Start(unsigned port) { return StartOutput(port, kCMRKind, &cmr_port_); }
bool Quevlan::CMR_Stop() { return StopOutput(kCMRKind, &cmr_port_); }

// --- line settings of the output port --------------------------------------------------

bool Quevlan::RTCM_Set_Serial_Params(unsigned port, unsigned long speed, unsigned char data_bits,
                                     unsigned char parity, unsigned char stop_bits,
                                     unsigned char flow, unsigned short sixth) {
    // A refused port is the receiver's own: its line settings are the host's
    // link and must not change.
    Command_Server& commands = *this;
    // The port is stored by this call already and stays changed even if the line settings then
    // fail.
    if (!commands.RTCM_Set_Port(port)) return false;
    return SetSerialParams(speed, data_bits, parity, stop_bits, flow, sixth, &rtcm_line_speed_,
                           static_cast<int>(port));
}

bool Quevlan::CMR_Set_Serial_Params(unsigned port, unsigned long speed, unsigned char data_bits,
                                    unsigned char parity, unsigned char stop_bits,
                                    unsigned char flow, unsigned short sixth) {
    if (!CMR_Set_Port(port)) return false;
    return SetSerialParams(speed, data_bits, parity, stop_bits, flow, sixth, &cmr_line_speed_,
                           static_cast<int>(port));
}

// The argument is taken as the port, with the default line settings, as the
// host has always called it.
bool Quevlan::RTCM_Set_serial_speed(unsigned long speed) {
    // A call with 2 therefore sets up port 2 at 9600 bit/s with 8 data bits; it does not set a
    // speed of 2.
    return RTCM_Set_Serial_Params(static_cast<unsigned>(speed), 9600, 8, 0, 1, 0, 0);
}

// --- RTCM station parameters ------------------------------------------------------------

bool Quevlan::RTCM_Set_ID(unsigned id) {
    // The ID must fit in ten bits; BuildRTCMData splits it over two bytes.
    if (id > 1023) return false;
    rtcm_station_id_ = static_cast<int>(id);
    return true;
}

bool Quevlan::RTCM_SetMesg16(const char* text) {
    // Longer text is cut to 63 characters and still accepted; null clears the message.
    mesg16_length_ = StoreText(mesg16_, kMaxMesg16, text);
    return true;
}

bool Quevlan::RTCM_SetAntennaSerial(const char* serial) {
    antenna_serial_length_ = StoreText(antenna_serial_, kMaxAntennaSerial, serial);
    return true;
}

bool Quevlan::SetAntennaHt(double height) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(height >= 0.0 && height <= 8.0)) return false;
    antenna_height_ = height;
    return true;
}

bool Quevlan::SetAntennaType(unsigned char type) {
    antenna_type_ = type;
    return true;
}

bool Quevlan::RTCM_SetOutputVersion(unsigned char version) {
    // Versions above 9 also make BuildRTCMData append the antenna type and serial number.
    if (version < 2 || version > 20) return false;
    rtcm_version_ = version;
    return true;
}

// --- RTCM output settings packet ----------------------------------------------------------

int Quevlan::BuildRTCMData(unsigned char* d, int message_type, unsigned char rate, int trans_speed_code) const {
    // Both lengths are clamped again because they size the copies into the caller's buffer of
    // kMaxRTCMData bytes.
    const int text_length =
        mesg16_length_ < 0 ? 0 : (mesg16_length_ > kMaxMesg16 ? kMaxMesg16 : mesg16_length_);
    const int serial_length = antenna_serial_length_ < 0                   ? 0
                              : antenna_serial_length_ > kMaxAntennaSerial ? kMaxAntennaSerial
                                                                           : antenna_serial_length_;
    int n = 0;
    d[n++] = 0x00;
    d[n++] = rtcm_version_;
    // High byte first: ID 1023 goes out as 0x03, 0xFF.
    d[n++] = static_cast<unsigned char>((rtcm_station_id_ >> 8) & 0xFF);
    d[n++] = static_cast<unsigned char>(rtcm_station_id_ & 0xFF);
    d[n++] = 0x00;
    d[n++] = 0x00;
    d[n++] = static_cast<unsigned char>(trans_speed_code & 0xFF);
    d[n++] = static_cast<unsigned char>(text_length);
    std::memcpy(d + n, mesg16_, static_cast<std::size_t>(text_length));
    n += text_length;
    // Type 0 means no schedule entry and takes one byte; any other type takes three, so the fields
    // after it move by two.
    if (message_type == 0) {
        d[n++] = 0x00;
    } else {
        d[n++] = 0x01;
        d[n++] = static_cast<unsigned char>(message_type & 0xFF);
        d[n++] = rate;
    }
    WriteBigEndian(antenna_height_, 8, 0, 0, d + n);
    n += 8;
    if (rtcm_version_ > 9) {
        d[n++] = antenna_type_;
        d[n++] = static_cast<unsigned char>(serial_length);
        // The serial number is sent last character first: "ABC" goes out as C, B, A.
        for (int i = serial_length - 1; i >= 0; --i)
            d[n++] = static_cast<unsigned char>(antenna_serial_[i]);
    }
    return n;
}

bool Quevlan::RTCM_EnableMesg(int type, unsigned rate) {
    if (type < 1 || type > 21) return false;
    unsigned char data[kMaxRTCMData];
    // The packet carries the whole set of stored station values, not just this message's schedule.
    // The rate has to fit in one byte, as only its low byte is sent.
    const int n = BuildRTCMData(data, type, static_cast<unsigned char>(rate & 0xFF), TransSpeedCode(rtcm_trans_speed_));
    return WriteTwice(kRTCMSettings, data, n);
}

bool Quevlan::RTCM_DisableMesg(int type) {
    if (type < 1 || type > 21) return false;
    unsigned char data[kMaxRTCMData];
    // Disabling sends an entry for the type with rate 0, not the empty schedule of type 0.
    const int n = BuildRTCMData(data, type, 0, TransSpeedCode(rtcm_trans_speed_));
    return WriteTwice(kRTCMSettings, data, n);
}

bool Quevlan::RTCM_Set_trans_speed(unsigned long speed) {
    // The bound is tested before the cast, so no large value can shrink into a listed speed.
    // Unlisted speeds such as 75 give code 0 and are refused.
    const int code = speed <= 150 ? TransSpeedCode(static_cast<int>(speed)) : 0;
    if (code == 0) return false;
    rtcm_trans_speed_ = static_cast<int>(speed);
    unsigned char data[kMaxRTCMData];
    const int n = BuildRTCMData(data, 6, 255, code);
    return WriteTwice(kRTCMSettings, data, n);
}

bool Quevlan::RTCM_SetDefaultOutput(unsigned id, unsigned char version) {
    Command_Server& commands = *this;
    // The ID is stored before the version is checked, so the old one is needed to undo it.
    const int previous_id = rtcm_station_id_;
    if (!commands.RTCM_Set_ID(id)) return false;
    if (!RTCM_SetOutputVersion(version)) {
        // A refused pair changes nothing.
        rtcm_station_id_ = previous_id;
        return false;
    }
    unsigned char data[kMaxRTCMData];
    // Sends an empty schedule and speed code 0; the stored transmission speed is left alone.
    const int n = BuildRTCMData(data, 0, 0, 0);
    return WriteTwice(kRTCMSettings, data, n);
}

// --- CMR ------------------------------------------------------------------------

bool Quevlan::CMR_SetOutputVersion(unsigned char version) {
    if (version > 1) return false;
    cmr_version_ = version;
    return true;
}

bool Quevlan::CMR_SetTimeDelay(unsigned short ms) {
    if (ms > 950) return false;
    // Kept in steps of 50 ms, rounded down: 120 gives 2, and the limit of 950 gives 19.
    cmr_delay_ = static_cast<unsigned char>(ms / 50);
    return true;
}

int Quevlan::BuildCMRData(unsigned char* d) const {
    // Clearing first matters for bytes 8 to 15, which nothing below fills.
    std::memset(d, 0, kCMRData);
    d[0] = 0x00;
    d[1] = cmr_version_;
    d[2] = static_cast<unsigned char>(cmr_station_id_ & 0xFF);
    d[3] = 0x03;
    WriteBigEndianFloat(static_cast<float>(antenna_height_), d + 4);
    d[16] = antenna_type_;
    d[17] = cmr_delay_;
    return kCMRData;
}

bool Quevlan::CMR_SetMsgParams(unsigned char id, unsigned char version, unsigned short delay_ms) {
    // Versions above 1 are accepted only for a GLONASS-capable receiver. All checks come before
    // the first store, so a refused call changes nothing, whereas a failed write leaves the new
    // values stored.
    if (!receiver_id::IsGlonassCapable(receiver_id_.load()) && version > 1) return false;
    if (id > 31 || delay_ms > 950) return false;
    cmr_station_id_ = id;
    cmr_version_ = version;
    cmr_delay_ = static_cast<unsigned char>(delay_ms / 50);
    unsigned char data[kCMRData];
    const int n = BuildCMRData(data);
    return WriteTwice(kCMRSettings, data, n);
}
