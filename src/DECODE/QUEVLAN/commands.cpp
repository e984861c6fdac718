// Command packets, the data requests and the start-up handshake.
#include "DECODE/QUEVLAN/command_frame.h"
#include "DECODE/QUEVLAN/quevlan.h"
#include "DECODE/QUEVLAN/receiver_ids.h"
#include "kernel/simulator_file_server.h"

namespace {

constexpr unsigned char kOptionsRequest = 0x4A;
constexpr unsigned char kSerialRequest = 0x06;
constexpr unsigned char kEnq = 0x05;
// Same value as kSerialRequest but another role: this is a bare byte looked for in the input, that
// one a packet type.
constexpr unsigned char kAck = 0x06;

constexpr int kSpeedPasses = 3;
constexpr int kEnqPerSpeed = 10;
constexpr int kAcksNeeded = 3;
constexpr int kIdentifyLimitMs = 5000;
constexpr int kSerialLimitMs = 10000;

}  // namespace

bool Quevlan::Send_String(unsigned char type, unsigned char* data, unsigned char length) {
    if (!data && length != 0) return false;
    return command_frame::Write(*this, type, {data, length});
}

// A GLONASS request (type 8 or 9) to a receiver that cannot serve it counts as done: true comes
// back with nothing sent and no pause.
bool Quevlan::Request54h(unsigned char type, unsigned char index) {
    if ((type == 8 || type == 9) && !receiver_id::IsGlonassCapable(receiver_id_.load()))
        return true;
    const unsigned char data[3] = {type, index, 0x00};
    if (!command_frame::Write(*this, 0x54, data)) return false;
    Sleep(10, 0);
    return true;
}

unsigned Quevlan::RateValue() const {
    const unsigned long t = sample_interval_;
    unsigned long rate;
    if (t >= 1000) {
        // 1499 ms gives 1 and 1500 ms gives 2.
        rate = t / 1000 + (t % 1000 >= 500 ? 1 : 0);  // whole seconds, half up
    } else {
        // Below a second each model counts the interval in its own unit.
        // A model without a known unit gets whole seconds, which every
        // receiver understands: one second is the nearest.
        const unsigned long unit = receiver_id::Of(receiver_id_.load()).interval_unit_ms;
        rate = unit != 0 ? t / unit : 1;
    }
    // The rate has two bytes in the request, so larger values are held at 65535 instead of
    // wrapping.
    return rate > 0xFFFF ? 0xFFFFu : static_cast<unsigned>(rate);
}

// Fails until the options reply has supplied a port, since the request names the port the data is
// to come out of.
bool Quevlan::RequestObservations() {
    const int port = receiver_port_.load();
    if (port == 0) return false;
    const int id = receiver_id_.load();
    const unsigned rate = RateValue();
    unsigned char data[7];
    data[0] = static_cast<unsigned char>(port & 0xFF);
    data[1] = 0x01;
    data[2] = 0x2F;
    // High byte first: a rate of 300 goes out as 0x01, 0x2C.
    data[3] = static_cast<unsigned char>(rate >> 8);
    data[4] = static_cast<unsigned char>(rate & 0xFF);
    // Bit 0x04 is set whatever the flags say; with the first and second outputs on, the byte is
    // 0x0D.
    data[5] = static_cast<unsigned char>(0x04 | (first_output_flag_ ? 0x01 : 0) |
                                         (third_output_flag_ ? 0x02 : 0) |
                                         (second_output_flag_ ? 0x08 : 0));
    data[6] = phase_smoothing_ ? 19 : 17;
    // These models get the six-byte form first and, 100 ms later, the request proper, which has
    // the seventh byte only on multi-system receivers.
    if (receiver_id::Of(id).twice_requested) {
        if (!Send_String(0x49, data, 6)) return false;
        Sleep(100, 0);
    }
    return Send_String(0x49, data, receiver_id::IsMultiSystem(id) ? 7 : 6);
}

// Sends the logging setup, the observation request, a time request and an options request in that
// order, with pauses after the first two. The first failure ends the sequence, so the setup may be
// left half sent.
bool Quevlan::Get_Data() {
    const unsigned long t = sample_interval_;
    if (t == 0) return false;
    const receiver_id::Model model = receiver_id::Of(receiver_id_.load());
    unsigned char logging[16] = {};
    logging[1] = t >= 1000 ? 10 : model.fast_logging;
    logging[2] = elevation_mask_;
    logging[3] = 0x01;
    logging[4] = 0x70;
    logging[5] = 0xFF;
    logging[6] = static_cast<unsigned char>(0x04 | (clock_steering_ ? 0x02 : 0) | (phase_smoothing_ ? 0x01 : 0) |
                                            (t < 1000 && model.fine_logging ? 0x08 : 0));
    if (!Send_String(0x4F, logging, sizeof logging)) return false;
    Sleep(50, 0);
    if (!RequestObservations()) return false;
    Sleep(100, 0);
    if (!Send_String(0x14, nullptr, 0)) return false;
    return Send_String(0x4A, nullptr, 0);
}

// Sends nothing itself: it rewinds the two counters, and IdleRequests then asks for one satellite
// per idle tick. GPS-side numbers run from 1 to 37, GLONASS from 38 to 64; the latter go out with
// 14 added, so 38 is requested as 52.
bool Quevlan::Get_Ephemeris() {
    next_eph_sat_ = 1;
    next_glo_eph_ = 38;
    return true;
}

bool Quevlan::Get_Almanac() {
    next_alm_sat_ = 1;
    next_glo_alm_ = 38;
    return true;
}

bool Quevlan::Get_UTC_IONO() {
    // The result is not looked at; success depends on the time request alone.
    Request54h(3, 1);
    Sleep(20, 0);
    return Send_String(0x14, nullptr, 0);
}

// Does not consult receiver_ready_: a port, a known GPS week and a connection are what count, so
// it can still be false after Init has succeeded.
bool Quevlan::Receiver_Ready() {
    const String_Byte_Server& out = *this;
    return receiver_port_.load() != 0 && gps_week_.load() != 0 && out.IsConnected();
}

bool Quevlan::Stop() {
    receiver_ready_ = false;
    return true;
}

// The base's data request has nothing to add for this receiver; the result
// is that of the logging and output setup.
bool Quevlan::Get_OrgFileData() { return Get_Data(); }

// Runs in stages: find the line speed, identify the receiver, move the line to the wanted speed,
// fetch the serial number. Init only sends and sleeps while waiting for the two replies; their
// decoders set the members it polls. A replay skips the probing and both request loops, and speed
// 0 leaves the line speed alone.
bool Quevlan::Init(Byte_Server& input, unsigned speed) {
    String_Byte_Server& out = *this;

    receiver_id_ = static_cast<int>(Get_Decoder_Number());
    speed_found_ = false;
    if (receiver_ready_.load()) {
        Command_Server& commands = *this;
        commands.Stop();
        receiver_ready_ = false;
    }
    const bool replay = input.IsInheritedFrom(Simulator_File_Server::ClassName());
    QV_REPORT(1, 0, "%s", CST(1117));

    // Line speed search: the receiver answers ENQ with ACK at its speed only.
    if (speed != 0 && !replay) {
        for (int pass = 0; pass < kSpeedPasses && !speed_found_; ++pass) {
            // Walks the speed table from its last entry down, ten probes per entry and up to three
            // passes over the table.
            for (int i = static_cast<int>(MAX_COM_SPEED) - 1; i >= 0 && !speed_found_; --i) {
                const unsigned long s = COM_SPEED[i];
                if (!Command_Server::Set_Speed(s)) return false;
                Sleep(50, 0);
                QV_REPORT(1, 0, CST(1118), s);
                int acks = 0;
                for (int k = 0; k < kEnqPerSpeed; ++k) {
                    if (!command_frame::WriteByte(out, kEnq)) return false;
                    Sleep(100, 0);
                    // The three ACKs may be spread over the ten probes but must come at one speed,
                    // as the count restarts with each; a single stray 0x06 is not enough.
                    if (input.Sync_Byte(kAck) && ++acks == kAcksNeeded) {
                        QV_REPORT(1, 0, CST(1119), s);
                        speed_found_ = true;
                        break;
                    }
                }
            }
        }
        if (!speed_found_) {
            QV_REPORT(3, 19, "%s", CST(1116));
            // Puts the line back to the caller's speed, since the search left it at the last one
            // tried.
            Command_Server::Set_Speed(speed);
            receiver_ready_ = false;
            return false;
        }
    }

    // Identification: the options reply sets the receiver ID and port.
    receiver_port_ = 0;
    // Zero marks "no reply yet" for the loop below, so the configured ID is kept aside and
    // restored if no reply comes.
    const int kept_id = receiver_id_.load();
    receiver_id_ = 0;
    for (int count = 0; receiver_id_.load() == 0 && !replay;) {
        if (!command_frame::Write(out, kOptionsRequest, {})) break;
        Sleep(250, 0);
        if (receiver_id_.load() == 0) {
            Sleep(250, 0);
            // A silent round adds 500 in all, so at most ten requests go out in the nominal 5000
            // ms. Only the sleeps are counted, not the time spent writing.
            count += 250;
        }
        count += 250;
        if (count >= kIdentifyLimitMs) break;
    }
    const int port = receiver_port_.load();
    if (port != 0) QV_REPORT(0, 0, CST(1133), port);
    if (receiver_id_.load() > 0) {
        receiver_ready_ = true;
    } else {
        receiver_ready_ = false;
        receiver_id_ = kept_id;
    }

    if (speed != 0) {
        const unsigned long current = Command_Server::Get_Speed();
        if (current != speed) {
            QV_REPORT(0, 0, CST(1135), current, static_cast<unsigned long>(speed));
            // The receiver's port first, then the host's line.
            Client_Server& line_speed = *this;
            line_speed.Set_Speed(speed);
        }
    }

    // Serial number: the identification reply fills the text.
    serial_known_ = false;
    serial_number_[0] = '\0';
    // Up to forty requests, one every 250 ms. The acquire load lets text written before a matching
    // release store be seen once the flag reads true.
    for (int count = 0; !serial_known_.load(std::memory_order_acquire) && !replay;) {
        if (!command_frame::Write(out, kSerialRequest, {})) break;
        Sleep(250, 0);
        count += 250;
        if (count >= kSerialLimitMs) break;
    }
    // A missing serial number does not fail the start-up; only identification decides the result.
    return receiver_ready_.load();
}
