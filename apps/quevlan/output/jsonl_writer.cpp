/*
 * Turns data blocks and reports into one-line JSON records and writes them to a stream or an
 * OutputFile. Observations and positions go through DirectLine, as text in a reusable buffer;
 * other kinds, and class names that need escaping, are built as a JSON value by ToJson and dumped.
 * Both ways produce the same keys in the same order, so a field changed in Obs or Position has to
 * change in ObsLine or PositionLine too. Write makes the record before PutRecord takes the mutex,
 * and after the first failure Write, Flush and Finish return false.
 */
#include "output/jsonl_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "blocks/abstract_blocks.h"
#include "hostlib/host_blocks.h"
#include "kernel/error_handler.h"
#include "output/json_number.h"
#include "output/obs_type_table.h"
#include "output/output_file.h"

namespace output {

namespace {

using Json = nlohmann::ordered_json;

// A float as the shortest decimal that reads back as the same float, so
// 45.2f appears as 45.2 rather than 45.200000762939453.
double Shortest(float f) {
    char buf[32];
    // One byte is kept back for the terminator, which to_chars does not write and strtod needs.
    const auto r = std::to_chars(buf, buf + sizeof buf - 1, f);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

// A fixed-size text field that need not be terminated.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
    // strnlen stops at N, so a field filled to its last byte gives N characters and nothing past
    // it is read.
    return std::string(field, strnlen(field, N));
}

Json System(int number) {
    const SatelliteId id = SatelliteOf(number);
    // A number without a system letter gives null, here and in Prn, so both keys stay in the line.
    if (!id.system) return nullptr;
    return std::string(1, id.system);
}

Json Prn(int number) {
    const SatelliteId id = SatelliteOf(number);
    if (!id.system) return nullptr;
    return id.prn;
}

// The ordered JSON type keeps keys in the order they are assigned: these five open the line of
// each block kind, and ObsLine and PositionLine write them in the same order.
Json Head(const char* type, const ADataBlock& b) {
    Json j;
    j["schema"] = JsonlWriter::kSchema;
    j["type"] = type;
    j["class"] = std::string(b.GetClassName());
    j["station"] = b.GetStationID();
    j["status"] = b.GetStatus();
    return j;
}

// Runs only when ObsLine has refused the class name. It is the general form of the same line, so
// keys, order and the choice of satellites and signals have to agree with ObsLine.
Json Obs(const ARawObsBlock& b) {
    Json j = Head("obs", b);
    j["week"] = b.GetWeek();
    j["sow"] = b.GetSeconds();
    j["flag"] = b.GetFlag();
    j["leap_seconds"] = b.GetLeapSeconds();
    j["clock_offset"] = b.GetClockOffset();
    j["clock_drift"] = b.GetClockDrift();
    j["epoch_flags"] = b.GetEpochFlags();
    j["extra_byte"] = b.GetExtraByte();
    Json types = Json::array();
    for (int t = 0; t < b.GetObsTypeCount(); ++t) types.push_back(static_cast<int>(b.GetObsType(t)));
    j["obs_types"] = types;
    Json sats = Json::array();
    // A negative count gives an empty array, and at most 255 satellites are written.
    const int n = std::clamp(b.GetSatCount(), 0, 255);
    for (int i = 0; i < n; ++i) {
        Json s;
        const int number = b.GetSatNumber(i);
        s["number"] = number;
        s["system"] = System(number);
        s["prn"] = Prn(number);
        s["elevation"] = b.GetElevation(i);
        s["azimuth"] = b.GetAzimuth(i);
        s["flags"] = b.GetSatFlags(i);
        s["channel"] = b.GetChannel(i);
        Json signals = Json::array();
        for (int t = 0; t < b.GetObsTypeCount(); ++t) {
            const ObsType type = b.GetObsType(t);
            // A type the satellite lacks is left out rather than written as null, so the signals
            // array may be shorter than obs_types, or empty.
            if (!b.HasSignal(i, type)) continue;
            Json g;
            g["obs_type"] = static_cast<int>(type);
            g["status"] = b.GetSignalStatus(i, type);
            g["snr"] = Shortest(b.GetSNR(i, type));
            g["pseudorange"] = b.GetPseudorange(i, type);
            g["phase"] = b.GetPhase(i, type);
            g["doppler"] = b.GetDoppler(i, type);
            signals.push_back(std::move(g));
        }
        s["signals"] = std::move(signals);
        sats.push_back(std::move(s));
    }
    j["satellites"] = std::move(sats);
    return j;
}

// Observation and position lines are most of the output: they are written
// straight as text, number for number as the JSON library writes them
// (JsonNumber), without building a JSON value first. Room is made once per
// satellite and per signal; the pieces are then copied in without a
// capacity check each. The text is the first size() bytes of the buffer,
// which keeps its size from line to line (growing it is the only time it
// is filled).
class ObsText {
public:
    // The string may still hold an earlier line: n_ starts at 0 and the new text overwrites it
    // from the front. The caller owns the string and must keep it alive.
    explicit ObsText(std::string& out) : out_(out) {}
    // A copy would share the string but keep its own position, and the two would overwrite each
    // other's text.
    ObsText(const ObsText&) = delete;
    ObsText& operator=(const ObsText&) = delete;
    std::size_t size() const { return n_; }

    // Room for `bytes` more; every piece written until the next call must fit.
    void Room(std::size_t bytes) {
        // Growth at least doubles the size: with 1000 bytes, 900 of them used and 256 asked for,
        // the string becomes 2000. Resizing may move the data, so p_ is worked out anew each time.
        if (out_.size() < n_ + bytes) out_.resize(std::max(2 * out_.size(), n_ + bytes));
        p_ = out_.data() + n_;
    }
    void Raw(std::string_view text) { Put(text.data(), text.size()); }
    template <std::size_t N>
    void Raw(const char (&text)[N]) {
        // N - 1 leaves out a literal's terminating zero. An array without one would lose its last
        // character here and has to be passed as a string_view.
        Put(text, N - 1);
    }
    // The 24 is only the limit told to to_chars, enough for the 20 characters of the longest long
    // long; that the string reaches that far is up to Room.
    void Int(long long v) { Put(std::to_chars(p_, p_ + 24, v).ptr); }
    void Real(double v) {
        // JSON has no NaN or infinity, and the library's dump writes them as null as well.
        if (!std::isfinite(v)) return Raw("null");
        Put(JsonNumber(p_, v));
    }
    // A float as the shortest decimal that reads back as the same float
    // (45.2f as 45.2 rather than 45.200000762939453), as Shortest gives it
    // to the library. Signal strengths take few values: the text of each is
    // kept.
    void Real(float v) {
        // The bit pattern is the key, so 0.0f and -0.0f, which compare equal, keep separate texts.
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
        // The multiplication spreads the bits and the top eight pick one of the 256 entries. Two
        // values that fall on the same entry replace each other, which costs time but not
        // correctness.
        Memo& m = memo_[(bits * 0x9E3779B1u) >> 24];
        // The used mark tells an unfilled entry from that of 0.0f, whose bits are also 0.
        if (!m.used || m.bits != bits) {
            const double d = Shortest(v);
            // Size 0 marks a value that is not finite: the text of a number is never empty, so the
            // two cannot be confused.
            m.size = std::isfinite(d) ? static_cast<unsigned char>(JsonNumber(m.text, d) - m.text) : 0;
            m.bits = bits;
            m.used = true;
        }
        if (m.size == 0) return Raw("null");
        // The whole kept text (room is made for it), the end after its size.
        std::memcpy(p_, m.text, sizeof m.text);
        // Only the kept size counts, 4 for "45.2"; the surplus bytes just copied lie past the end
        // until the next piece overwrites them.
        p_ += m.size;
        n_ += m.size;
    }
    void Bool(bool v) { v ? Raw("true") : Raw("false"); }

private:
    static constexpr std::size_t kMemo = 256;  // the hash's 8 bits
    struct Memo {
        std::uint32_t bits = 0;
        bool used = false;
        unsigned char size = 0;
        char text[32];  // the longest number is 24 characters (-1.2345678901234567e-308)
    };
    // Neither Put checks the capacity: the last Room has to cover what is written since.
    void Put(const char* text, std::size_t n) {
        std::memcpy(p_, text, n);
        p_ += n;
        n_ += n;
    }
    // For text already made in place at p_: only the position and the count move on to its end.
    void Put(char* end) {
        n_ += static_cast<std::size_t>(end - p_);
        p_ = end;
    }

    std::string& out_;
    std::size_t n_ = 0;
    // Null until the first Room, then kept at out_.data() + n_. Anything else that resizes the
    // string would leave it dangling.
    char* p_ = nullptr;
    // One table per thread, shared by the ObsText objects made there, so texts outlast a single
    // line and need no lock.
    static thread_local Memo memo_[kMemo];
};

thread_local ObsText::Memo ObsText::memo_[ObsText::kMemo];

// Text that needs no escaping in JSON.
bool Plain(std::string_view text) {
    // Bytes from 0x80 on are refused because they may be invalid UTF-8, which Dump replaces and
    // the direct text would pass on unchanged.
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    return true;
}

// Room for the epoch's fields, for a satellite's and for a signal's (keys,
// separators and numbers of at most 25 characters).
constexpr std::size_t kEpochRoom = 512, kSatelliteRoom = 256, kSignalRoom = 256;

// The observation line, or false when it holds text that needs the JSON
// library's escaping (then the general way writes it).
bool ObsLine(const ARawObsBlock& b, ObsText& t) {
    const std::string_view class_name = b.GetClassName();
    // Tested before anything is written, so a refusal leaves the buffer untouched for the general
    // way.
    if (!Plain(class_name)) return false;
    const int types = b.GetObsTypeCount();
    // This room lasts until the first satellite. Sixteen bytes per type hold a comma and an int of
    // up to 11 characters; a negative count asks for none.
    t.Room(kEpochRoom + class_name.size() + static_cast<std::size_t>(std::max(types, 0)) * 16);
    t.Raw("{\"schema\":");
    t.Int(JsonlWriter::kSchema);
    t.Raw(",\"type\":\"obs\",\"class\":\"");
    t.Raw(class_name);
    t.Raw("\",\"station\":");
    t.Int(b.GetStationID());
    t.Raw(",\"status\":");
    t.Int(b.GetStatus());
    t.Raw(",\"week\":");
    t.Int(b.GetWeek());
    t.Raw(",\"sow\":");
    t.Real(b.GetSeconds());
    t.Raw(",\"flag\":");
    t.Bool(b.GetFlag());
    t.Raw(",\"leap_seconds\":");
    t.Int(b.GetLeapSeconds());
    t.Raw(",\"clock_offset\":");
    t.Real(b.GetClockOffset());
    t.Raw(",\"clock_drift\":");
    t.Real(b.GetClockDrift());
    t.Raw(",\"epoch_flags\":");
    t.Int(b.GetEpochFlags());
    t.Raw(",\"extra_byte\":");
    t.Int(b.GetExtraByte());
    t.Raw(",\"obs_types\":[");
    // The types once, not once per satellite (each a virtual call).
    thread_local std::vector<ObsType> type_list;
    // The list lives as long as the thread and keeps its capacity; without the clear, the types of
    // the previous epoch would be written again.
    type_list.clear();
    for (int k = 0; k < types; ++k) {
        type_list.push_back(b.GetObsType(k));
        if (k) t.Raw(",");
        t.Int(static_cast<int>(type_list.back()));
    }
    t.Raw("],\"satellites\":[");
    const int n = std::clamp(b.GetSatCount(), 0, 255);
    for (int i = 0; i < n; ++i) {
        // Covers the satellite's own fields up to the opening of its signals array; the signals
        // and the closing brackets ask for theirs.
        t.Room(kSatelliteRoom);
        const int number = b.GetSatNumber(i);
        const SatelliteId id = SatelliteOf(number);
        if (i) t.Raw(",");
        t.Raw("{\"number\":");
        t.Int(number);
        if (id.system) {
            // The key and the quoted letter are copied as one piece of 13 bytes. The array has no
            // terminating zero, so its length comes from sizeof.
            const char system[] = {',', '"', 's', 'y', 's', 't', 'e', 'm', '"', ':', '"', id.system, '"'};
            t.Raw(std::string_view(system, sizeof system));
            t.Raw(",\"prn\":");
            t.Int(id.prn);
        } else {
            t.Raw(",\"system\":null,\"prn\":null");
        }
        t.Raw(",\"elevation\":");
        t.Real(b.GetElevation(i));
        t.Raw(",\"azimuth\":");
        t.Real(b.GetAzimuth(i));
        t.Raw(",\"flags\":");
        t.Int(b.GetSatFlags(i));
        t.Raw(",\"channel\":");
        t.Int(b.GetChannel(i));
        t.Raw(",\"signals\":[");
        bool first = true;
        for (const ObsType type : type_list) {
            ObsData::SignalValues g;
            // One call tells whether the satellite has this type and fetches its values, where Obs
            // asks HasSignal and then a getter for each.
            if (!b.GetSignal(i, type, g)) continue;
            // Keys, comma and braces take 66 bytes, and each of the four real numbers may write 32
            // although its text is shorter. That makes 194 and leaves 62 for the two integers. A
            // new field has to fit in this sum or raise kSignalRoom.
            t.Room(kSignalRoom);
            if (!first) t.Raw(",");
            first = false;
            t.Raw("{\"obs_type\":");
            t.Int(static_cast<int>(type));
            t.Raw(",\"status\":");
            t.Int(g.status);
            t.Raw(",\"snr\":");
            t.Real(g.snr);
            t.Raw(",\"pseudorange\":");
            t.Real(g.pseudorange);
            t.Raw(",\"phase\":");
            t.Real(g.phase);
            t.Raw(",\"doppler\":");
            t.Real(g.doppler);
            t.Raw("}");
        }
        // How much of the last room is left is not tracked, so the closing brackets ask for their
        // own.
        t.Room(4);
        t.Raw("]}");
    }
    t.Room(4);
    t.Raw("]}");
    return true;
}

// The position line (a position comes with every epoch), as Position below
// makes it; false as ObsLine.
bool PositionLine(const APositionBlock& b, ObsText& t) {
    const std::string_view class_name = b.GetClassName();
    if (!Plain(class_name)) return false;
    // The nine list values, three of xyz and six of covariance, take at most 25 characters and a
    // comma each.
    t.Room(kEpochRoom + class_name.size() + 9 * 26);
    t.Raw("{\"schema\":");
    t.Int(JsonlWriter::kSchema);
    t.Raw(",\"type\":\"position\",\"class\":\"");
    t.Raw(class_name);
    t.Raw("\",\"station\":");
    t.Int(b.GetStationID());
    t.Raw(",\"status\":");
    t.Int(b.GetStatus());
    t.Raw(",\"week\":");
    t.Int(b.Week());
    t.Raw(",\"sec\":");
    t.Real(b.Sec());
    auto list = [&t](const double* v, int n) {
        // An absent array becomes null, not an empty list, as in Position.
        if (!v) return t.Raw("null");
        t.Raw("[");
        for (int i = 0; i < n; ++i) {
            if (i) t.Raw(",");
            t.Real(v[i]);
        }
        t.Raw("]");
    };
    t.Raw(",\"xyz\":");
    list(b.Pos(), 3);
    t.Raw(",\"covariance\":");
    list(b.Covariance(), 6);
    t.Raw(",\"creator\":");
    t.Int(static_cast<int>(b.GetCreator()));
    t.Raw(",\"quality\":");
    t.Int(static_cast<int>(b.GetQuality()));
    t.Raw(",\"processing\":");
    t.Int(static_cast<int>(b.GetProcessingType()));
    t.Raw(",\"processing_ok\":");
    t.Bool(b.ProcessingOK());
    t.Raw("}");
    return true;
}

// The line of the kinds written as text directly into t; false for the others.
bool DirectLine(const NotifyData& block, ObsText& t) {
    // False means either another kind or a class name to be escaped. Nothing has been written in
    // either case, so LineInto can start afresh with ToJson.
    if (auto* b = dynamic_cast<const ARawObsBlock*>(&block)) return ObsLine(*b, t);
    if (auto* b = dynamic_cast<const APositionBlock*>(&block)) return PositionLine(*b, t);
    return false;
}

// Values go out as the record holds them, without a change of unit, under the record's own field
// names.
Json GpsEph(const ARawEphBlock& b) {
    const KeplerData& e = b.GetEphemeris();
    Json j = Head("gps_eph", b);
    j["prn"] = e.prn;
    j["week"] = e.week;
    j["toe"] = e.toe;
    j["Omega0"] = e.Omega0;
    j["i0"] = e.i0;
    j["omega"] = e.omega;
    j["A"] = e.A;
    j["e"] = e.e;
    j["M0"] = e.M0;
    j["OmegaDot"] = e.OmegaDot;
    j["IDOT"] = e.IDOT;
    j["DeltaN"] = e.DeltaN;
    j["Crs"] = e.Crs;
    j["Crc"] = e.Crc;
    j["Cis"] = e.Cis;
    j["Cic"] = e.Cic;
    j["Cus"] = e.Cus;
    j["Cuc"] = e.Cuc;
    j["toc"] = e.toc;
    j["af0"] = e.af0;
    j["af1"] = e.af1;
    j["af2"] = e.af2;
    j["TGD"] = e.TGD;
    j["ura"] = e.ura;
    j["health"] = e.health;
    j["IODC"] = e.IODC;
    j["IODE"] = e.IODE;
    j["TOW"] = e.TOW;
    return j;
}

Json GloEph(const ARawEphGloBlock& b) {
    const GlonassEph& g = b.GetEphemeris();
    Json j = Head("glo_eph", b);
    j["prn"] = g.prn;
    j["raw8"] = g.raw8;
    j["raw10"] = g.raw10;
    j["day_number"] = g.day_number;
    j["added_seconds"] = g.added_seconds;
    j["flags"] = g.flags;
    j["flag_bit7"] = g.flag_bit7;
    j["raw19"] = g.raw19;
    j["raw23"] = g.raw23;
    j["raw24"] = g.raw24;
    j["raw25"] = g.raw25;
    j["raw26"] = g.raw26;
    j["raw27"] = g.raw27;
    j["raw28"] = g.raw28;
    j["x"] = g.x;
    j["vx"] = g.vx;
    // Values passed through Shortest print with float precision, 0.1f as 0.1; a plain assignment
    // would widen it to 0.10000000149011612.
    j["ax"] = Shortest(g.ax);
    j["y"] = g.y;
    j["vy"] = g.vy;
    j["ay"] = Shortest(g.ay);
    j["z"] = g.z;
    j["vz"] = g.vz;
    j["az"] = Shortest(g.az);
    j["raw101"] = g.raw101;
    j["raw109"] = Shortest(g.raw109);
    j["raw117"] = Shortest(g.raw117);
    j["raw125"] = g.raw125;
    j["raw133"] = g.raw133;
    j["ref_time_of_day"] = g.ref_time_of_day;
    j["ref_time"] = g.ref_time;
    j["receipt_time"] = g.receipt_time;
    return j;
}

Json Alm(const ARawAlmBlock& b) {
    const Almanac& a = b.GetAlmanac();
    Json j = Head("alm", b);
    j["prn"] = a.prn;
    // The almanac's prn is looked up as a satellite number, and the prn key above holds it
    // unmapped, while the prn of an observed satellite comes from SatelliteOf.
    j["system"] = System(a.prn);
    j["health"] = a.health;
    j["week"] = a.week;
    j["toa"] = a.toa;
    j["e"] = a.e;
    j["i0"] = a.i0;
    j["sqrtA"] = a.sqrtA;
    j["af0"] = a.af0;
    j["af1"] = a.af1;
    j["Omega0"] = a.Omega0;
    j["omega"] = a.omega;
    j["M0"] = a.M0;
    j["OmegaDot"] = a.OmegaDot;
    // The receipt time is read from RawAlmBlock's record, not through the abstract block, so any
    // other implementation gets null here.
    const auto* raw = dynamic_cast<const RawAlmBlock*>(&b);
    j["receipt_time"] = raw ? Json(raw->GetRecord().receipt_time) : Json(nullptr);
    return j;
}

Json Iono(const AIonoRawBlock& b) {
    const IONOT& r = b.GetIono();
    Json j = Head("iono", b);
    // Four plain numbers in braces become a JSON array; the library makes an object only from a
    // list of key and value pairs.
    j["alpha"] = {r.alpha[0], r.alpha[1], r.alpha[2], r.alpha[3]};
    j["beta"] = {r.beta[0], r.beta[1], r.beta[2], r.beta[3]};
    j["receipt_time"] = r.receipt_time;
    return j;
}

Json Utc(const AUTCTimeBlock& b) {
    const UTCT& u = b.GetUTC();
    Json j = Head("utc", b);
    j["A0"] = u.A0;
    j["A1"] = u.A1;
    j["tot"] = u.tot;
    j["WNt"] = u.WNt;
    j["dtLS"] = u.dtLS;
    j["WN_LSF"] = u.WN_LSF;
    j["DN"] = u.DN;
    j["dtLSF"] = u.dtLSF;
    j["receipt_time"] = u.receipt_time;
    return j;
}

// Reached only when PositionLine has refused the class name; keys and order have to stay the same
// in both.
Json Position(const APositionBlock& b) {
    Json j = Head("position", b);
    j["week"] = b.Week();
    j["sec"] = b.Sec();
    const double* p = b.Pos();
    j["xyz"] = p ? Json{p[0], p[1], p[2]} : Json(nullptr);
    const double* c = b.Covariance();
    j["covariance"] = c ? Json{c[0], c[1], c[2], c[3], c[4], c[5]} : Json(nullptr);
    j["creator"] = static_cast<int>(b.GetCreator());
    j["quality"] = static_cast<int>(b.GetQuality());
    j["processing"] = static_cast<int>(b.GetProcessingType());
    j["processing_ok"] = b.ProcessingOK();
    return j;
}

Json Voltage(const AVoltageBlock& b) {
    const Voltage_Data& v = b.GetVoltage();
    Json j = Head("voltage", b);
    j["temperature"] = v.temperature;
    j["value"] = v.value;
    j["voltage"] = v.voltage;
    j["text1"] = Text(v.text1);
    j["text2"] = Text(v.text2);
    j["source"] = Text(v.source);
    return j;
}

Json Waas(const WAASData& b) {
    Json j = Head("waas", b);
    j["time"] = b.GetTime();
    j["satellite"] = b.GetSatellite();
    j["message"] = b.GetMessage();
    Json entries = Json::array();
    for (int i = 0; i < b.GetEntryCount(); ++i) {
        const WAASData::Entry* e = b.GetEntry(i);
        // Positions without an entry are skipped, so mask_position and not the place in the array
        // identifies one: with 0 and 3 filled, the array has two elements, marked 0 and 3.
        if (!e) continue;
        Json k;
        k["mask_position"] = i;
        k["satellite"] = e->satellite;
        k["udrei"] = e->udrei;
        k["correction"] = e->correction;
        k["degradation"] = e->degradation;
        const double age = b.CorrectionAge(i);
        // Ages from kNoCorrection up mean that there is no correction; null keeps a reader from
        // taking the marker for a real age.
        k["age"] = age >= WAASData::kNoCorrection ? Json(nullptr) : Json(age);
        entries.push_back(std::move(k));
    }
    j["entries"] = std::move(entries);
    return j;
}

Json Weather(const AWeatherData& b) {
    Json j = Head("weather", b);
    j["time"] = b.RSec();
    j["temperature"] = b.GetTemperature();
    j["humidity"] = b.GetHumidity();
    j["pressure"] = b.GetPressure();
    return j;
}

Json MetText(const AMetTiltData& b) {
    Json j = Head("met_text", b);
    j["time"] = b.RSec();
    j["source"] = b.GetSourceText().str();
    j["text"] = b.GetMetText().str();
    return j;
}

Json Tilt(const ATiltData& b) {
    Json j = Head("tilt", b);
    j["time"] = b.RSec();
    j["east_west"] = b.Tilt_X_EastWest();
    j["north_south"] = b.Tilt_Y_NorthSouth();
    return j;
}

// The first cast that succeeds decides the kind, so the order matters for a class with several of
// these bases. A kind not listed gives nullopt, and Write then puts out nothing for it.
std::optional<Json> ToJson(const NotifyData& block) {
    if (auto* b = dynamic_cast<const ARawObsBlock*>(&block)) return Obs(*b);
    if (auto* b = dynamic_cast<const ARawEphBlock*>(&block)) return GpsEph(*b);
    if (auto* b = dynamic_cast<const ARawEphGloBlock*>(&block)) return GloEph(*b);
    if (auto* b = dynamic_cast<const ARawAlmBlock*>(&block)) return Alm(*b);
    if (auto* b = dynamic_cast<const AIonoRawBlock*>(&block)) return Iono(*b);
    if (auto* b = dynamic_cast<const AUTCTimeBlock*>(&block)) return Utc(*b);
    if (auto* b = dynamic_cast<const APositionBlock*>(&block)) return Position(*b);
    if (auto* b = dynamic_cast<const AVoltageBlock*>(&block)) return Voltage(*b);
    if (auto* b = dynamic_cast<const WAASData*>(&block)) return Waas(*b);
    if (auto* b = dynamic_cast<const AWeatherData*>(&block)) return Weather(*b);
    if (auto* b = dynamic_cast<const AMetTiltData*>(&block)) return MetText(*b);
    if (auto* b = dynamic_cast<const ATiltData*>(&block)) return Tilt(*b);
    return std::nullopt;
}

// Texts from the receiver need not be UTF-8: bytes that are not come out
// as U+FFFD rather than stopping the line.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// The writer keeps only a pointer to its target, which must outlive it. Each constructor sets one
// of the two, and file_ decides later which way is taken.
JsonlWriter::JsonlWriter(std::ostream& out, bool flush_each_line) : out_(&out), flush_(flush_each_line) {}

JsonlWriter::JsonlWriter(OutputFile& file, bool flush_each_line) : file_(&file), flush_(flush_each_line) {}

std::optional<std::string> JsonlWriter::Line(const NotifyData& block) {
    std::string line;
    const std::size_t n = LineInto(block, line);
    if (n == 0) return std::nullopt;
    // Direct text may end before the string does, so the rest is cut off. The line carries no
    // newline; Write adds that itself.
    line.resize(n);
    return line;
}

// Returns the length of the text, which may be less than buffer.size(). Zero is free to mean "no
// JSON form", because a line holds at least its schema.
std::size_t JsonlWriter::LineInto(const NotifyData& block, std::string& buffer) {
    ObsText t(buffer);
    if (DirectLine(block, t)) return t.size();
    const std::optional<Json> j = ToJson(block);
    if (!j) return 0;
    buffer.assign(Dump(*j));  // keeps the buffer's room
    return buffer.size();
}

std::string JsonlWriter::Line(const Report& report) {
    Json j;
    j["schema"] = kSchema;
    j["type"] = "report";
    j["level"] = report.level;
    j["code"] = report.code;
    j["text"] = report.text;
    j["file"] = report.file;
    j["line"] = report.line;
    // Written only above zero, so a missing key means that nothing was suppressed.
    if (report.suppressed > 0) j["suppressed"] = report.suppressed;
    return Dump(j);
}

bool JsonlWriter::Write(const NotifyData& block) {
    // Made outside the lock, in a buffer of the thread's that keeps its size.
    thread_local std::string record;
    const std::size_t n = LineInto(block, record);
    // False here means that the block has no JSON form, which is no write failure; failed() tells
    // the two apart.
    if (n == 0) return false;
    // A dumped line fills the string exactly, so the newline is appended. Direct text usually
    // leaves spare bytes: with 300 used of 768, record[300] becomes the newline, 301 bytes go out
    // and the string keeps its size.
    if (record.size() == n)
        record += '\n';
    else
        record[n] = '\n';
    return PutRecord(std::string_view(record.data(), n + 1));
}

bool JsonlWriter::Write(const Report& report) { return PutRecord(Line(report) + '\n'); }

// Takes a whole record with its newline under one lock, so lines from several threads do not mix.
bool JsonlWriter::PutRecord(std::string_view record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return false;
    if (file_) {
        if (!(flush_ ? file_->Write(record) : file_->Add(record))) return Failed(file_->error());
    } else {
        // A stream does not tell why it failed, so errno is cleared first to keep an old value out
        // of the message; if it is still 0 afterwards, EIO stands in.
        errno = 0;
        *out_ << record;
        if (flush_) out_->flush();
        if (!*out_) return Failed(std::strerror(errno != 0 ? errno : EIO));
    }
    // Reached only after a successful write, and counts reports as well as blocks.
    ++lines_;
    return true;
}

// Call with the mutex held. The callers return early once failed_ is set, so the first reason is
// the one kept; the false result lets them end with "|| Failed(...)".
bool JsonlWriter::Failed(const std::string& why) {
    failed_ = true;
    error_ = why;
    return false;
}

bool JsonlWriter::Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return false;
    // Failed runs only when the flush gives false, because || stops at the first true.
    if (file_) return file_->Flush() || Failed(file_->error());
    errno = 0;
    out_->flush();
    return static_cast<bool>(*out_) || Failed(std::strerror(errno != 0 ? errno : EIO));
}

bool JsonlWriter::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return false;
    if (!file_) {
        errno = 0;
        out_->flush();
        return static_cast<bool>(*out_) || Failed(std::strerror(errno != 0 ? errno : EIO));
    }
    // A file that is not open counts as finished and is neither synced nor closed.
    if (!file_->IsOpen()) return true;
    // Sync comes before Close, since it needs the open file; when it fails, Close is not called
    // here and the sync's error is the one kept.
    return (file_->Sync() && file_->Close()) || Failed(file_->error());
}

bool JsonlWriter::failed() const {
    // The mutex is not recursive, so code that already holds it, such as PutRecord, has to read
    // the members directly instead of calling these accessors.
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

std::string JsonlWriter::error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returned as a copy made under the lock, so another thread's failure cannot change the text
    // while the caller reads it.
    return error_;
}

long JsonlWriter::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

}  // namespace output
