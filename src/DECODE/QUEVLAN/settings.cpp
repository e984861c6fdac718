// Receiver settings: observation interval, elevation mask, satellite
// selection, WAAS, tracking modes, line settings, met interface and the
// reference position.
#include <cmath>
#include <cstring>

#include "DECODE/QUEVLAN/big_endian.h"
#include "DECODE/QUEVLAN/command_frame.h"
#include "DECODE/QUEVLAN/quevlan.h"
#include "DECODE/QUEVLAN/receiver_ids.h"

namespace {

// Set_Speed accepts just these values. SetSerialParams checks a range instead, so 115200 passes
// here but is refused there.
constexpr unsigned long kPortSpeeds[] = {300,   600,   1200,  2400,  4800,
                                         9600,  19200, 38400, 57600, 115200};

bool IsPortSpeed(unsigned long s) {
    for (unsigned long v : kPortSpeeds)
        if (v == s) return true;
    return false;
}

// Satellite numbers the receiver model can select (WAAS numbers go their
// own way).
bool IsSelectableSat(unsigned short n, int receiver_id) {
    // Zero needs its own test because it would pass the upper bound below. That bound makes 33 to
    // 64 valid on GLONASS-capable receivers alone.
    if (n == 0) return false;
    return n <= (receiver_id::IsGlonassCapable(receiver_id) ? 64 : 32);
}

// Index of a satellite in packet 54h: GLONASS numbers are moved up by 14.
unsigned char SatIndex(unsigned short n) {
    // For example, 37 stays 37, while 38 becomes 52 and 64 becomes 78.
    return static_cast<unsigned char>(n < 38 ? n : n + 14);
}

// Most significant byte first: 9600 is 0x2580 and is stored as 00 00 25 80.
void PutU32(unsigned char* p, unsigned long v) {
    p[0] = static_cast<unsigned char>((v >> 24) & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 16) & 0xFF);
    p[2] = static_cast<unsigned char>((v >> 8) & 0xFF);
    p[3] = static_cast<unsigned char>(v & 0xFF);
}

// Copies up to width characters of text and pads the field with blanks.
void PutText(unsigned char* field, int width, const char* text) {
    // The index carries over from the copy to the padding, so a null text gives an all-blank field
    // and a long one is cut at width. No terminating zero is written.
    int i = 0;
    if (text)
        for (; i < width && text[i] != '\0'; ++i) field[i] = static_cast<unsigned char>(text[i]);
    for (; i < width; ++i) field[i] = ' ';
}

// WGS-84.
constexpr double kA = 6378137.0;
constexpr double kB = 6356752.3142;
// This and the next two constants are derived from kA and kB; changing the ellipsoid means
// recomputing them all.
constexpr double kEp2B = 42841.31151296818;  // e'^2 * b
constexpr double kE2A = 42697.67270710779;   // e^2 * a
constexpr double kBOverA = 0.996647189328169;
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kAxisLimit = 1e-20;

// With the selector byte in front, the longest met packet is 251 bytes, which still fits the
// unsigned char length passed to Send_String.
constexpr int kMaxMetText = 250;

}  // namespace

// --- settings carried by the logging and observation requests ---------------

bool Quevlan::Set_SampleRate(unsigned long interval_ms) {
    sample_interval_ = interval_ms;
    return Get_Data();
}

bool Quevlan::Receiver_Set_Elevation(unsigned short degrees) {
    // The check must come before the narrowing cast, which would turn 266 into a plausible 10.
    if (degrees > 90) return false;
    elevation_mask_ = static_cast<unsigned char>(degrees);
    return Get_Data();
}

void Quevlan::EnablePhaseSmoothing(bool on) {
    phase_smoothing_ = on;
    Get_Data();
}

void Quevlan::EnableClockSteering(bool on) {
    clock_steering_ = on;
    Get_Data();
}

// --- satellite selection ----------------------------------------------------

bool Quevlan::Receiver_Sat(unsigned short sat, bool on, bool second) {
    if (sat >= 120 && sat <= 138) EnableWAASSat(sat, on);
    if (!IsSelectableSat(sat, receiver_id_.load())) return false;
    // Switching off gives type 4 whatever second says; switching on gives 5, or 6 when second is
    // set.
    const unsigned char type = !on ? 4 : (second ? 6 : 5);
    Request54h(type, SatIndex(sat));
    return true;
}

bool Quevlan::Receiver_Enable_Sat(unsigned short sat) {
    if (!IsSelectableSat(sat, receiver_id_.load())) return false;
    return Request54h(5, SatIndex(sat));
}

bool Quevlan::Receiver_Disable_Sat(unsigned short sat) {
    // Going through the base reference makes name lookup use String_Byte_Server's IsConnected,
    // whatever Quevlan or its other bases declare under that name.
    const String_Byte_Server& out = *this;
    if (!out.IsConnected()) return false;
    if (!IsSelectableSat(sat, receiver_id_.load())) return false;
    return Request54h(4, SatIndex(sat));
}

// --- WAAS -----------------------------------------------------------------------

bool Quevlan::EnableWAASSat(int sat, bool on) {
    const unsigned char data[3] = {0x04, static_cast<unsigned char>(sat & 0xFF),
                                   static_cast<unsigned char>(on ? 0x02 : 0x00)};
    if (!command_frame::Write(*this, 0xA3, data)) return false;
    Sleep(10, 0);
    return true;
}

// Works in two steps: the 0xA3 command, then a 0x49 output request for the port in use. A failed
// write ends the sequence, and with port 0 the second step and the new observation request are
// skipped.
void Quevlan::EnableWAAS(bool on) {
    const unsigned char data[3] = {0x00, static_cast<unsigned char>(on ? 0x04 : 0x00), 0x1B};
    if (!command_frame::Write(*this, 0xA3, data)) return;
    Sleep(10, 0);
    const int port = receiver_port_.load();
    if (port == 0) return;
    unsigned char request[6] = {static_cast<unsigned char>(port & 0xFF),
                                static_cast<unsigned char>(on ? 0x03 : 0x00),
                                0x2F, 0x00, 0x00, 0x00};
    if (!Send_String(0x49, request, sizeof request)) return;
    Sleep(100, 0);
    // The output request replaces the port's output list: observations again.
    RequestObservations();
}

// --- tracking modes ---------------------------------------------------------

void Quevlan::ConfigureTrackingModes(int m1, int m2, int m3, int m4, int m5) {
    // Builds two mask bytes, a from m1, m3 and m5, and b from m2, m4 and m5, with the receiver
    // model deciding which modes count. If the model passes every test, modes 0, 0, 1, 0, 1 give a
    // = 0x0E | 0x4E = 0x4E, plus 0x80 = 0xCE, and b = 0x30 | 0x0C = 0x3C, plus 2 and 1 = 0x3F.
    const int id = receiver_id_.load();
    if (!receiver_id::IsSelectableSignal(id)) return;
    unsigned a = m1 == 0 ? 0x0E : (m1 == 1 ? 0x04 : 0x00);
    unsigned b = 0x00;
    if (receiver_id::IsMultiSystem(id)) {
        // For m1 == 2 the byte is still zero here, so the addition acts as setting bits.
        // Single-system receivers keep 0x00 for this mode.
        if (m1 == 2) a += 0x1E;
        b += m2 == 1 ? 0x20 : 0x30;
        if (receiver_id::IsGlonassTrackingMode(id)) {
            if (m3 == 1) a |= 0x4E;
            if (m4 == 0)
                b |= 0x0C;
            else if (m4 == 1)
                b |= 0x04;
            else if (m4 == 2)
                b |= 0x08;
        }
        if (receiver_id::IsGlonassCapable(id)) {
            if (m5 != 0) {
                a += 0x80;
                b += 2;
            }
            if (m5 == 1) b += 1;
        }
    }
    unsigned char data[3] = {static_cast<unsigned char>(a & 0xFF),
                             static_cast<unsigned char>(b & 0xFF), 0x00};
    Send_String(0x53, data, sizeof data);
}

// --- line settings ------------------------------------------------------------

bool Quevlan::Set_Speed(unsigned long speed) {
    if (!IsPortSpeed(speed)) return false;
    const int port = receiver_port_.load();
    if (port == 0) return false;
    // Same layout as in SetSerialParams: port, four speed bytes, then 8 data bits, parity 0, one
    // stop bit and flow 0 would follow there.
    unsigned char data[8] = {static_cast<unsigned char>(port & 0xFF), 0, 0, 0, 0, 8, 0, 1};
    PutU32(data + 1, speed);
    // The receiver switches at once; a copy it missed would leave the two
    // ends at different speeds, hence three.
    for (int i = 0; i < 3; ++i) {
        if (!Send_String(0x48, data, sizeof data)) return false;
        Sleep(100, 0);
    }
    Sleep(300, 0);
    // The local end switches last, because the copies above must go out at the old speed. The
    // qualification is needed: a plain Set_Speed would call this method again.
    if (!Command_Server::Set_Speed(speed)) return false;
    port_speed_ = speed;
    return true;
}

unsigned long Quevlan::Get_Speed() { return receiver_port_.load() != 0 ? port_speed_ : 0; }

bool Quevlan::SetSerialParams(unsigned long speed, unsigned char data_bits, unsigned char parity,
                              unsigned char stop_bits, unsigned char flow, unsigned short sixth,
                              unsigned long* store_speed, int port) {
    // A range, not the port speed table, so 50000 is accepted here.
    if (speed < 110 || speed > 57600) return false;
    if (data_bits != 7 && data_bits != 8) return false;
    if (parity > 3 || flow > 3) return false;
    if (stop_bits != 1 && stop_bits != 2) return false;
    if (sixth > 9900) return false;
    if (port == -1) port = rtcm_port_;

    unsigned char data[10] = {static_cast<unsigned char>(port & 0xFF)};
    PutU32(data + 1, speed);
    data[5] = data_bits;
    data[6] = parity;
    data[7] = stop_bits;
    data[8] = flow;
    data[9] = static_cast<unsigned char>(sixth & 0xFF);
    if (!command_frame::Write(*this, 0x48, data, 2)) return false;
    // Stored after the write has succeeded, so a failure leaves the caller's value alone; null
    // means the caller doesn't want it.
    if (store_speed) *store_speed = speed;
    return true;
}

// --- met sensor interface --------------------------------------------------------

bool Quevlan::ConfigMetInterface(CString text1, CString text2, int port, unsigned long speed,
                                 unsigned char parity, unsigned char data_bits,
                                 unsigned char stop_bits) {
    // A negative port switches the interface setup to empty values: select goes out with port 0,
    // the line settings are skipped, and both texts are sent as a lone selector byte. The strings
    // are by-value copies, so the caller's are untouched.
    if (port < 0) {
        text1.Empty();
        text2.Empty();
        port = 0;
    }
    unsigned char select[2] = {0, static_cast<unsigned char>(port & 0xFF)};
    if (!Send_String(0xB5, select, sizeof select)) return false;
    if (port > 0 && !SetSerialParams(speed, data_bits, parity, stop_bits, 0, 0, nullptr, port))
        return false;

    const CString* texts[2] = {&text1, &text2};
    for (int k = 0; k < 2; ++k) {
        const int n = texts[k]->GetLength();
        // Also bounds the copy into data, which has one byte more than this limit for the
        // selector.
        if (n > kMaxMetText) return false;
        unsigned char data[kMaxMetText + 1];
        data[0] = static_cast<unsigned char>(k + 1);
        std::memcpy(data + 1, texts[k]->GetString(), static_cast<std::size_t>(n));
        if (!Send_String(0xB5, data, static_cast<unsigned char>(n + 1))) return false;
    }
    return true;
}

// --- reference position --------------------------------------------------------

bool Quevlan::Set_Pos(double x, double y, double z, char* text1, char* text2) {
    // Converts in place: afterwards x, y and z hold latitude and longitude in degrees and height
    // in metres, the order SetReceiver42h takes them in.
    CartesianToGeodetic(x, y, z);
    return SetReceiver42h(x, y, z, text1, text2);
}

bool Quevlan::SetReceiver42h(double latitude, double longitude, double height, char* text1,
                             char* text2) {
    // The fields fill the packet exactly: 2 + 8 + 50 + 1 bytes, then three 8-byte numbers at 61,
    // 69 and 77.
    unsigned char d[85];
    d[0] = 0x01;
    d[1] = 0x1F;
    PutText(d + 2, 8, text1);
    PutText(d + 10, 50, text2);
    d[60] = 0x00;
    WriteBigEndian(latitude, 8, 0, 0, d + 61);
    WriteBigEndian(longitude, 8, 0, 0, d + 69);
    WriteBigEndian(height, 8, 0, 0, d + 77);
    if (!command_frame::Write(*this, 0x42, d)) return false;
    Sleep(20, 0);
    return true;
}

// One step of Bowring's method: well below a millimetre for points near the
// Earth's surface, which is all a reference position is.
void CartesianToGeodetic(double& x_lat, double& y_lon, double& z_height) {
    // The parameters are both input and output, so the coordinates are copied before any result
    // overwrites them.
    const double x = x_lat, y = y_lon, z = z_height;
    const double p = std::sqrt(x * x + y * y);
    // On the polar axis longitude has no meaning and is set to 0; height is then |z| minus the
    // polar radius.
    if (p < kAxisLimit) {
        x_lat = z >= 0.0 ? 90.0 : -90.0;
        y_lon = 0.0;
        z_height = z >= 0.0 ? z - kB : -z - kB;
        return;
    }
    const double theta = std::atan2(z * kA, p * kB);
    const double s = std::sin(theta), c = std::cos(theta);
    const double numerator = z + kEp2B * s * s * s;
    const double denominator = std::fabs(p - kE2A * c * c * c);
    x_lat = std::atan2(numerator, denominator) * kDegPerRad;
    y_lon = std::atan2(y, x) * kDegPerRad;
    // A zero denominator (a point on the evolute, deep inside the Earth) is
    // a latitude of +-90 degrees, not 0/0.
    const double beta = denominator > 0.0
                            ? std::atan2(numerator / denominator * kBOverA, 1.0)
                            : std::atan2(numerator * kBOverA, 0.0);
    // u and v are the offsets from the ellipsoid point at beta to the given point, along and away
    // from the axis. For x = 6378237, y = z = 0, beta is 0, u is 0 and v is 100, giving a height
    // of 100 m.
    const double u = z - kB * std::sin(beta);
    const double v = p - kA * std::cos(beta);
    const double h = std::sqrt(u * u + v * v);
    // The root loses the sign, so v restores it: negative means closer to the axis than the
    // surface point, hence below the ellipsoid.
    z_height = v < 0.0 ? -h : h;
}
