// The host's settings and commands on a decoder instance, from arguments of
// any value. The instance is made as the host makes it (module factory,
// host object, a command line that collects what is sent) on a virtual
// clock, so the pacing between configuration packets costs nothing.
//
// Input: byte 0 picks the receiver ID and how the instance is connected,
// byte 1 the factory's type list; then operations, one byte each followed by
// their arguments, until the input runs out. After every operation the
// command bytes must be whole frames with a right checksum.
#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "DECODE/QUEVLAN/quevlan.h"
#include "host/host_app.h"
#include "hostlib/application.h"
#include "hostlib/select_decoder_type.h"
#include "kernel/byte_server.h"
#include "kernel/error_handler.h"
#include "kernel/memory_byte_server.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "plugin/quevlan_raw.h"
#include "plugin/quevlan_raw_factory.h"
#include "support/quevlan_probe.h"

namespace {

// Models of both type lists, ids the host never offers, and the single-
// frequency offset.
constexpr int kReceiverIds[] = {17,  19, 24, 25, 26, 29,  30,  31,   34,   37,   38,         44,
                                45,  63, 68, 0,  -1, 1,   64,  65,   165,  255,  26 + 255,  1000,
                                -255, 37 + 255, INT32_MAX, INT32_MIN};

// Several values sit in pairs on either side of an integer limit. 2147483.647 times 1000 is
// INT32_MAX and 2147483.648 is one past it; 4294967.295 and 4294967.296 do the same for 32
// unsigned bits, which matters where seconds become milliseconds.
constexpr double kDoubles[] = {std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               0.0, -0.0, 1.0, 0.5, 0.1, 0.05, 0.001, 0.0009999, 0.9999999, 30.0,
                               -1.0, -0.001, DBL_MAX, -DBL_MAX, DBL_MIN, 4.9e-324,
                               2147483.647, 2147483.648, 2147483647.0, 2147483648.0,
                               4294967.295, 4294967.296, 4294967295.0, 1e19, -2147483649.0,
                               6378137.0, 6356752.3142, 1e-21, 8.0, 8.0000001};

// Neighbours such as 90 and 91, 255 and 256 or 65535 and 65536 put a value at a likely limit and
// one just beyond it, which random 32-bit numbers would rarely hit.
constexpr int kInts[] = {0, 1, -1, 2, 5, 32, 33, 37, 38, 63, 64, 65, 90, 91, 120, 138, 158, 255,
                         256, 1023, 1024, 65535, 65536, INT32_MAX, INT32_MIN};

// One flag chooses between the table and eight raw bytes. The flag and the table index are taken
// from the end of the input, the raw bytes from its front.
double Double(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return kDoubles[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kDoubles) - 1)];
    double v = 0;
    // Near the end of the input fewer than eight bytes may come back. The bytes not filled keep
    // the zeros of v, and with none left the result is 0.0 without a copy from an empty vector.
    const std::vector<std::uint8_t> b = in.ConsumeBytes<std::uint8_t>(sizeof v);
    if (!b.empty()) std::memcpy(&v, b.data(), b.size());
    return v;
}

// The raw branch covers the full range of int. The provider adds what it reads to INT32_MIN, so an
// exhausted input gives a false flag and then INT32_MIN, not 0.
int Int(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return kInts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kInts) - 1)];
    return in.ConsumeIntegral<int>();
}

// A text of any bytes (zeros included), or a long run of one byte so that
// lengths beyond every field are reached without long inputs.
std::string Text(FuzzedDataProvider& in) {
    // The string ends at 300 bytes, at the end of the input, or at a backslash followed by
    // something other than a backslash; a doubled backslash stands for one.
    if (in.ConsumeBool()) return in.ConsumeRandomLengthString(300);
    // The range needs two input bytes and a third gives the fill byte, so three bytes can make a
    // text of 3000.
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 3000);
    return std::string(n, static_cast<char>(in.ConsumeIntegral<std::uint8_t>()));
}

// Null, or a zero-terminated copy that the callee may write.
char* CText(FuzzedDataProvider& in, std::vector<char>& store) {
    // One value in eight gives null. An exhausted input reads as 0 and so gives null too.
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return nullptr;
    const std::string t = Text(in);
    store.assign(t.begin(), t.end());
    // The text may hold zeros of its own, so a callee that reads to the first zero can see less
    // than was stored.
    store.push_back('\0');
    // The pointer is into store and lasts until store is next changed. Two texts passed to one
    // call therefore need two stores.
    return store.data();
}

// The command stream is frames (02h 00h type length data checksum 03h)
// and single ENQs between them; anything else, or a frame cut short,
// means a command was sent broken.
void CheckFramed(const std::vector<unsigned char>& b) {
    // i stands at the start of a frame or an ENQ at the top of the loop. An empty stream passes,
    // since an operation may send nothing.
    std::size_t i = 0;
    while (i < b.size()) {
        if (b[i] == 0x05) {
            ++i;
            continue;
        }
        // Four bytes must be present before the length at i + 3 may be read. If they are not, n
        // stays 0 and the frame counts as broken.
        bool ok = b[i] == 0x02 && i + 4 <= b.size();
        std::size_t n = 0;
        if (ok) {
            n = b[i + 3];
            // A frame takes n + 6 bytes: four of header, n of data, the checksum and the closing
            // 03h. This test comes before the sum so that the loop below stays inside the buffer.
            ok = b[i + 1] == 0x00 && i + n + 6 <= b.size();
        }
        if (ok) {
            unsigned sum = 0;
            // The sum runs from the byte after 02h to the last data byte and is compared modulo
            // 256. In 02 00 10 01 20 31 03 (hex), n is 1 and 00 + 10 + 01 + 20 gives 31.
            for (std::size_t k = i + 1; k < i + 4 + n; ++k) sum += b[k];
            ok = b[i + 4 + n] == static_cast<unsigned char>(sum) && b[i + 5 + n] == 0x03;
        }
        if (!ok) {
            // At most 16 bytes from the bad position are printed, then the abort makes the fuzzer
            // report the input as a crash.
            std::fprintf(stderr, "config_fuzz: command bytes not framed at %zu of %zu:", i, b.size());
            for (std::size_t k = i; k < b.size() && k < i + 16; ++k) std::fprintf(stderr, " %02X", b[k]);
            std::fprintf(stderr, "\n");
            std::abort();
        }
        i += n + 6;
    }
}

// The host's selection dialog answers from the input: on a "terminal" with
// a typed line, otherwise with the preset id; restored afterwards.
class Console {
public:
    // The dialog is handed pointers to this object's own streams through static functions, so the
    // object has to live until the call that may open the dialog has returned.
    Console(const std::string& answer, bool terminal, int preset) : in_(answer) {
        CSelectDecoderType::SetConsole(&in_, &out_, terminal);
        CSelectDecoderType::SetPreset(preset);
    }
    // The console and preset are static and would carry over into the next input, with pointers to
    // streams that are gone.
    ~Console() {
        CSelectDecoderType::SetConsole(nullptr, nullptr, false);
        CSelectDecoderType::SetPreset(-1);
    }
    // A copy would reset the shared console in its own destructor while the original was still in
    // use.
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

private:
    std::istringstream in_;
    std::ostringstream out_;
};

// Gives the decoder a target with a created window to deliver to. It lives in Run, so it outlasts
// the decoder that is pointed at it.
class DataTarget final : public QHDataTarget {
public:
    DataTarget() { window.Create(); }
    const char* GetTargetName() override { return "config fuzz"; }
    CWnd* GetDataWindow() override { return &window; }
    CWnd window;
};

// The order of reads here is part of the seed format: constructor flag, type, current type, single
// frequency, title. Changing it shifts the meaning of the bytes after it in existing seeds.
DecoderSettings Settings(FuzzedDataProvider& in, Memory_Byte_Server& input, Byte_Client& line) {
    DecoderSettings s(in.ConsumeBool());
    s.input = &input;
    s.output = &line;
    // -1 leaves the type unset in half the cases; otherwise it comes from the receiver table,
    // which also holds ids outside the lists.
    s.type_id = in.ConsumeBool() ? -1 : kReceiverIds[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kReceiverIds) - 1)];
    s.current_type = in.ConsumeBool() ? -1 : Int(in);
    s.single_frequency = in.ConsumeBool();
    s.title = CString(in.ConsumeRandomLengthString(40));
    return s;
}

// Holds everything one input needs. Members are built in this order and destroyed in reverse, so
// the clock exists before it is put in scope, and the host before it is made the application
// object.
struct Run {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    HostApp host;
    ScopedApplicationObject app{&host};
    ReportCapture reports;
    Collecting_Byte_Client line;
    Memory_Byte_Server input;
    DecoderSettings settings;
    DataTarget target;
    CQuevlanRawFactory factory;
    // Both pointers name the same decoder object, seen through different classes. They stay null
    // until the factory has made it.
    QHRawDecoder* rd = nullptr;
    CQuevlanRaw* raw = nullptr;

    // The body runs before the members are destroyed, so the decoder goes while the clock, line,
    // input and target it was given still exist, and before its factory is released. The null test
    // covers a factory that made no decoder.
    ~Run() {
        if (rd) rd->Destroy();
        factory.Release();
    }

    // The cast is unchecked and rd must be set; the entry point returns early when there is no
    // decoder. The decoder is asked for at each call instead of being kept, as operations such as
    // a reconnect come between uses.
    Quevlan* q() const { return static_cast<Quevlan*>(rd->GetDecoder()); }
    void Check() { CheckFramed(line.Take()); }
};

// Reads one opcode byte, modulo 32, then that operation's arguments. Opcode 31 is the default
// branch. The numbers and the read order are repeated in the seed writer, so both have to change
// together.
void Operate(Run& r, FuzzedDataProvider& in) {
    QHRawDecoder& rd = *r.rd;
    CQuevlanRaw& raw = *r.raw;
    // Two stores, because Set_Pos takes two texts that must exist at the same time.
    std::vector<char> t1, t2;
    switch (in.ConsumeIntegralInRange<int>(0, 31)) {
        case 0: rd.SetSampleInterval(Double(in)); break;
        case 1: {
            // C++ leaves the order in which call arguments are evaluated open, so the first value
            // is read into a local. Otherwise the same input could mean different things under
            // another compiler.
            const int degrees = Int(in);
            rd.SetElevationMask(degrees, Int(in));
            break;
        }
        case 2: {
            const int sat = Int(in);
            rd.EnableSatellite(sat, Int(in));
            break;
        }
        case 3: rd.DisableSatellite(Int(in)); break;
        case 4: rd.EnableWAAS(in.ConsumeBool()); break;
        case 5: {
            int m[5];
            // Half the modes are drawn from 0 to 2, the range the command line accepts, so that a
            // call with five acceptable modes is not left to rare luck.
            for (int& v : m) v = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 2) : Int(in);
            rd.ConfigureTrackingModes(m[0], m[1], m[2], m[3], m[4]);
            break;
        }
        case 6: rd.EnablePhaseSmoothing(in.ConsumeBool()); break;
        case 7: rd.EnableClockSteering(in.ConsumeBool()); break;
        case 8: {
            const std::string a = Text(in);
            const std::string b = Text(in);
            int v[5];
            for (int& x : v) x = Int(in);
            rd.SetMetInterface(CString(a), CString(b), v[0], v[1], v[2], v[3], v[4]);
            break;
        }
        case 9: {
            const unsigned bit = in.ConsumeIntegral<unsigned>();
            rd.SetOutputOption(bit, Int(in));
            break;
        }
        case 10: rd.SetConfigureReceiver(in.ConsumeBool()); break;
        case 11: rd.Reinitialise(Int(in)); break;
        case 12: rd.RequestEphemeris(Int(in)); break;
        case 13: rd.RequestAlmanac(Int(in)); break;
        case 14: {
            DecoderSettings s = Settings(in, r.input, r.line);
            const bool terminal = in.ConsumeBool();
            const int preset = Int(in);
            // The added newline ends the typed line even when the input supplies no text, so the
            // dialog's read finds a complete, possibly empty, answer.
            Console console(in.ConsumeRandomLengthString(16) + "\n", terminal, preset);
            raw.SelectReceiverType(&s);
            break;
        }
        case 15: {
            const double seconds = Double(in);
            raw.SetConfigInterval(seconds, Int(in));
            break;
        }
        case 16:
            if (in.ConsumeBool()) raw.SendConfiguration(Int(in));
            else raw.ResendConfiguration(Int(in));
            break;
        case 17: {
            Command_Server& c = *rd.GetDecoder();
            // Declarators in one declaration are evaluated from left to right, so x, y and z are
            // read in that order, unlike arguments of one call.
            const double x = Double(in), y = Double(in), z = Double(in);
            char* a = CText(in, t1);
            char* b = CText(in, t2);
            c.Set_Pos(x, y, z, a, b);
            break;
        }
        case 18: {
            Command_Server& c = *rd.GetDecoder();
            // Negative values are passed on purpose: -1 becomes 4294967295, far beyond a field of
            // a few bits.
            c.RTCM_Set_ID(static_cast<unsigned>(Int(in)));
            break;
        }
        case 19: {
            Command_Server& c = *rd.GetDecoder();
            switch (in.ConsumeIntegralInRange<int>(0, 2)) {
                case 0: c.RTCM_Start(static_cast<unsigned>(Int(in))); break;
                case 1: c.RTCM_Stop(); break;
                default: c.RTCM_Set_Port(static_cast<unsigned>(Int(in))); break;
            }
            break;
        }
        case 20: {
            Command_Server& c = *rd.GetDecoder();
            const int type = Int(in);
            // Only enabling reads a second value, so the two forms use different amounts of input.
            if (in.ConsumeBool()) c.RTCM_EnableMesg(type, static_cast<unsigned>(Int(in)));
            else c.RTCM_DisableMesg(type);
            break;
        }
        case 21: {
            Command_Server& c = *rd.GetDecoder();
            switch (in.ConsumeIntegralInRange<int>(0, 3)) {
                case 0: c.RTCM_Set_trans_speed(static_cast<unsigned long>(Int(in))); break;
                case 1: c.RTCM_Set_serial_speed(static_cast<unsigned long>(Int(in))); break;
                case 2: c.RTCM_SetMesg16(CText(in, t1)); break;
                default: c.Set_Speed(static_cast<unsigned long>(Int(in))); break;
            }
            break;
        }
        case 22: {
            Quevlan& q = *r.q();
            switch (in.ConsumeIntegralInRange<int>(0, 6)) {
                case 0: q.CMR_Set_Port(static_cast<unsigned>(Int(in))); break;
                case 1: q.CMR_Start(static_cast<unsigned>(Int(in))); break;
                case 2: q.CMR_Stop(); break;
                case 3: q.CMR_SetOutputVersion(in.ConsumeIntegral<std::uint8_t>()); break;
                case 4: q.CMR_SetTimeDelay(in.ConsumeIntegral<std::uint16_t>()); break;
                case 5: {
                    const unsigned port = static_cast<unsigned>(Int(in));
                    const unsigned long speed = static_cast<unsigned long>(Int(in));
                    // These four come from the front of the input and may be fewer at its end; the
                    // lambda below supplies zero for those that are absent.
                    const auto b = in.ConsumeBytes<std::uint8_t>(4);
                    const auto at = [&](std::size_t k) { return k < b.size() ? b[k] : std::uint8_t{0}; };
                    // The one read left among the arguments is the last value, so their evaluation
                    // order cannot change what is read.
                    q.CMR_Set_Serial_Params(port, speed, at(0), at(1), at(2), at(3),
                                            in.ConsumeIntegral<std::uint16_t>());
                    break;
                }
                default: {
                    const auto id = in.ConsumeIntegral<std::uint8_t>();
                    const auto version = in.ConsumeIntegral<std::uint8_t>();
                    q.CMR_SetMsgParams(id, version, in.ConsumeIntegral<std::uint16_t>());
                    break;
                }
            }
            break;
        }
        case 23: {
            Quevlan& q = *r.q();
            switch (in.ConsumeIntegralInRange<int>(0, 5)) {
                case 0: q.RTCM_SetAntennaSerial(CText(in, t1)); break;
                case 1: q.SetAntennaHt(Double(in)); break;
                case 2: q.SetAntennaType(in.ConsumeIntegral<std::uint8_t>()); break;
                case 3: q.RTCM_SetOutputVersion(in.ConsumeIntegral<std::uint8_t>()); break;
                case 4: {
                    const unsigned id = static_cast<unsigned>(Int(in));
                    q.RTCM_SetDefaultOutput(id, in.ConsumeIntegral<std::uint8_t>());
                    break;
                }
                default: {
                    const unsigned port = static_cast<unsigned>(Int(in));
                    const unsigned long speed = static_cast<unsigned long>(Int(in));
                    const auto b = in.ConsumeBytes<std::uint8_t>(4);
                    const auto at = [&](std::size_t k) { return k < b.size() ? b[k] : std::uint8_t{0}; };
                    q.RTCM_Set_Serial_Params(port, speed, at(0), at(1), at(2), at(3),
                                             in.ConsumeIntegral<std::uint16_t>());
                    break;
                }
            }
            break;
        }
        case 24: {
            // The receiver identified itself as another model (or as none).
            const int id = kReceiverIds[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kReceiverIds) - 1)];
            // Writes the stored ID directly, as if an identification had arrived. The decoder
            // number follows in only half the cases, so settings also meet an ID and a number that
            // disagree.
            QuevlanProbe::ReceiverId(*r.q()) = id;
            if (in.ConsumeBool()) r.q()->Set_Decoder_Number(id);
            QuevlanProbe::ReceiverPort(*r.q()) = in.ConsumeIntegralInRange<int>(0, 3);
            break;
        }
        case 25:
            // The owner's event loop after some time: the request hold-off ends.
            r.clock.Advance(in.ConsumeIntegralInRange<unsigned>(0, 5000));
            // The clock is moved before the pump, so whatever the pump compares with the time sees
            // the later one.
            raw.PumpMessages();
            break;
        case 26:
            switch (in.ConsumeIntegralInRange<int>(0, 5)) {
                case 0: rd.Start(Int(in)); break;
                case 1: rd.Stop(); break;
                case 2: rd.RequestUtc(); break;
                case 3: rd.RequestIono(); break;
                case 4: rd.RequestVoltage(); break;
                default: rd.RequestUtcIono(); break;
            }
            break;
        case 27: {
            // What the host reads back between settings.
            char text[CRawDecoder::kInfoTextBytes];
            (void)rd.GetFirmwareVersion(text);
            (void)rd.GetSerialNumber(text);
            (void)rd.GetReceiverName();
            (void)rd.GetMaxSats();
            (void)rd.GetObsTypeCount(Int(in));
            (void)rd.GetObsType(Int(in));
            break;
        }
        // The state outlasts this operation: settings that follow meet a line that refuses bytes
        // until the operation is drawn again with true.
        case 28: r.line.Set_Accepting(in.ConsumeBool()); break;
        case 29: rd.SetAuxiliaryOption(Int(in)); break;
        case 30: rd.SetDataTarget(in.ConsumeBool() ? &r.target : nullptr); break;
        default: {
            const int type = kReceiverIds[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kReceiverIds) - 1)];
            // Half the time the selected type equals the connected one; otherwise it can be any
            // int, including one no list contains.
            const int selected = in.ConsumeBool() ? type : Int(in);
            rd.Reconnect(&r.input, &r.line, type, selected, in.ConsumeBool(), CString("fuzz"));
            break;
        }
    }
}

}  // namespace

// Builds a fresh Run for each input, brings the decoder up in one of two ways, then applies
// operations and checks the sent bytes after each.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Run r;
    // Integers are consumed from the end, so the header's byte 0 and byte 1 are physically the
    // last and the second last byte of the input.
    const std::uint8_t head = in.ConsumeIntegral<std::uint8_t>();
    const int full_list = in.ConsumeIntegral<std::uint8_t>();
    r.factory.Register(&r.host);
    r.rd = r.factory.CreateDecoder(CRawDecoder::kDecoderKind, nullptr, full_list);
    if (!r.rd) return 0;
    r.raw = static_cast<CQuevlanRaw*>(static_cast<CRawDecoder*>(r.rd));
    // Must come before the first q(), which casts the decoder without a test. Returning here still
    // runs the destructor of Run.
    if (!r.rd->GetDecoder()) return 0;

    // The low six bits wrap around the table of 28 entries: 11 picks 44, and 30 wraps to index 2,
    // which is 24.
    const int id = kReceiverIds[(head & 0x3f) % std::size(kReceiverIds)];
    if (head & 0x80) {
        // As the host connects: the start-up over a silent receiver, the
        // type selection, the data requests.
        r.settings = Settings(in, r.input, r.line);
        // Settings has already read its own type, so bit 6 replaces the value without changing how
        // much input is used.
        if (head & 0x40) r.settings.type_id = id;
        const bool terminal = in.ConsumeBool();
        const int preset = Int(in);
        // The answer has to be in place before ConnectReceiver, which may open the selection
        // dialog.
        Console console(in.ConsumeRandomLengthString(16) + "\n", terminal, preset);
        r.rd->ConnectReceiver(&r.settings);
    } else {
        // Joined to the line as the tests join it, with the model known.
        r.rd->SetStreams(&r.input, &r.line, &r.settings, 0);
        r.q()->Connect(static_cast<Byte_Client*>(&r.line));
        QuevlanProbe::ReceiverId(*r.q()) = id;
        r.q()->Set_Decoder_Number(id);
        // In this branch bit 6 is the port, 0 or 1, whereas in the other it forces the type.
        QuevlanProbe::ReceiverPort(*r.q()) = (head >> 6) & 1;
    }
    // Checked before the first operation, so a broken start-up frame is not blamed on a setting.
    r.Check();

    // The cap of 64 bounds the work for one input. Without the test for remaining bytes, an
    // exhausted input would go on as opcode 0 with zero values; an operation already begun still
    // finishes that way.
    for (int n = 0; n < 64 && in.remaining_bytes() > 0; ++n) {
        Operate(r, in);
        r.Check();
    }
    return 0;
}
