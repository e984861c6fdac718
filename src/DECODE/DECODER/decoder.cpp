/*
 * Hands decoded receiver records on to clients, by way of one server base per kind of data. A byte
 * client side brings in messages, which Send passes to the servers' clients and to the client of
 * the command stream. Epochs pass through Send_Obs, which sets the receiver time, watches for a
 * leap second and cleans bad values in place before the clients get them. Send_UTC stores the leap
 * second data that this watch depends on. The three classes at the end add ephemeris servers for
 * GPS, GLONASS or both, and extend each operation that must reach them.
 */
#include "DECODE/DECODER/decoder.h"

#include <cmath>
#include <cstring>

namespace {
bool Is(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }
// The destination needs 65 bytes: strncpy writes no terminator when the source has 64 characters
// or more, so the last byte is set by hand.
void SetText(char* dst, const char* src) {
    std::strncpy(dst, src, 64);
    dst[64] = '\0';
}

// The limits of CheckSignal, true for a value that fails.
bool BadRange(double v) { return std::fabs(v) > 1e20 || !(v >= 0); }
// Asks whether the value is within the limit and negates the answer, because a NaN fails every
// comparison and must count as bad.
bool BadPhase(double v) { return !(std::fabs(v) <= 1e20); }
bool BadDoppler(double v) { return !(std::fabs(v) <= 200000.0); }

// True when no value that CheckSignal tests fails, for signals 0 to 2 of
// the first `slots` satellites. Nearly every epoch passes: this scan has no
// report or store to make room for, so it costs a few instructions a value.
bool AllWithinLimits(const EPO_DATA& e, int slots) {
    // Results are gathered without an early exit. A value is read only if it is stored, since the
    // && skips the rest otherwise.
    bool bad = false;
    for (int i = 0; i < slots; ++i) {
        for (int s = 0; s <= 2; ++s) {
            const int pr = obs::kPseudorange + s, ph = obs::kPhase + s, dop = obs::kDoppler + s;
            bad |= e.IsStored(pr, i) && BadRange(e.ReadDoubleObs(pr, i));
            bad |= e.IsStored(ph, i) && BadPhase(e.ReadDoubleObs(ph, i));
            // On the double: its float is no larger, so no fault is missed.
            bad |= e.IsStored(dop, i) && BadDoppler(e.ReadDoubleObs(dop, i));
        }
    }
    return !bad;
}
}  // namespace

Decoder::Decoder(const char* name, Decoder_Number number, long size)
    : Object(name),
      Client_Server(name),
      String_Byte_Server(name, size, nullptr),
      decoder_number_(number) {
    receiver_type_[0] = serial_number_[0] = firmware_version_[0] = '\0';
    // Sets the leap second fields, the receiver time and the three texts to their starting values.
    // The qualified name shows that no derived version runs here, as the derived parts do not
    // exist yet.
    Decoder::Reset_Data();
}

Decoder::~Decoder() = default;

bool Decoder::Send(Byte_Server& server, CL_Mesg message) {
    if (message == msg::kIdle40 || message == msg::kIdle) Idle();
    if (message == msg::kResetAll) {
        // The data is reset before the message goes out, so clients of the servers in Route hear
        // of the reset once it is done.
        Obs_Server& obs_server = *this;
        obs_server.Reset_Data();
        Route(message);
    } else if (IsRouted(message)) {
        Route(message);
    }
    // The base class gets each message as well, whether or not it was routed above.
    return Byte_Client::Send(server, message);
}

void Decoder::Route(CL_Mesg message) {
    PassMessage<Obs_Server>(*this, message);
    PassMessage<Pos_Server>(*this, message);
    PassMessage<Alm_Server>(*this, message);
    PassMessage<UTC_Server>(*this, message);
    PassMessage<Event_Server>(*this, message);
    PassMessage<IONO_Server>(*this, message);
    PassMessage<Met_Server>(*this, message);
    PassMessage<WAAS_Server>(*this, message);
    PassMessage<Voltage_Server>(*this, message);
    // The server clients have had the message by now; only the command stream's client depends on
    // this check.
    if (!Client_Server::IsValid()) return;
    String_Byte_Server& commands = *this;
    if (Byte_Client* c = commands.Get_Client()) c->Send(commands, message);
}

bool Decoder::Connect(Object_Client* client) {
    if (!client) return false;
    // The chain stops at the first offer that returns true. A client that fits several kinds is
    // therefore connected by the earliest in this order, and the later servers are not asked.
    return OfferClient<Obs_Server>(*this, query::kObs, client) ||
           OfferClient<Pos_Server>(*this, query::kPos, client) ||
           OfferClient<Alm_Server>(*this, query::kAlm, client) ||
           OfferClient<UTC_Server>(*this, query::kUTC, client) ||
           OfferClient<Event_Server>(*this, query::kEvent, client) ||
           OfferClient<IONO_Server>(*this, query::kIONO, client) ||
           OfferClient<Met_Server>(*this, query::kMet, client) ||
           OfferClient<WAAS_Server>(*this, query::kWAAS, client) ||
           OfferClient<Voltage_Server>(*this, query::kVoltage, client);
}

// A byte client goes to the command stream, not to one of the data servers.
bool Decoder::Connect(Byte_Client* client) { return Byte_Server::Connect(client); }

// Releases the clients of the nine data servers and the command stream. A server added to the
// class needs a line here, in Reset_Data, in Route and in Connect.
void Decoder::Disconnect() {
    Obs_Server::Disconnect();
    Alm_Server::Disconnect();
    Pos_Server::Disconnect();
    IONO_Server::Disconnect();
    UTC_Server::Disconnect();
    Event_Server::Disconnect();
    Met_Server::Disconnect();
    WAAS_Server::Disconnect();
    Voltage_Server::Disconnect();
    Byte_Server::Disconnect();
}

void Decoder::Reset_Data() {
    Obs_Server::Reset_Data();
    Alm_Server::Reset_Data();
    Pos_Server::Reset_Data();
    IONO_Server::Reset_Data();
    UTC_Server::Reset_Data();
    Event_Server::Reset_Data();
    Met_Server::Reset_Data();
    WAAS_Server::Reset_Data();
    Voltage_Server::Reset_Data();
    // Equal leap values keep Check_Time quiet until Send_UTC brings new ones.
    leap_current_ = leap_announced_ = 0;
    leap_week_ = leap_second_ = 0;
    receiver_time_ = Gps_Time();
    receiver_type_[0] = serial_number_[0] = firmware_version_[0] = '\0';
    Clear_Info();
}

void Decoder::Clear_Info() {
    SetText(receiver_type_, "UNKNOWN");
    SetText(serial_number_, "UNKNOWN");
    SetText(firmware_version_, "UNKNOWN");
}

// Handles one signal, s being the offset added to each kind of observation. A bad value is
// reported and replaced by 0 in the epoch itself. Only the first n satellites are looked at, and
// fewer if fewer slots are in use.
void Decoder::CheckSignal(EPO_DATA& e, int s, int n) {
    const int pr = obs::kPseudorange + s, ph = obs::kPhase + s, dop = obs::kDoppler + s;
    const int status = obs::kStatus + s;
    // A value never stored for a satellite is no measurement and is not
    // tested; only what the record decoder wrote is. No satellite from the
    // slots used on has anything stored.
    const int slots = n < e.SlotsUsed() ? n : e.SlotsUsed();
    if (e.HasObsType(pr)) {
        for (int i = 0; i < slots; ++i) {
            if (!e.IsStored(pr, i)) continue;
            const double v = e.ReadDoubleObs(pr, i);
            if (BadRange(v)) {
                QV_REPORT(3, 47, CST(1309), static_cast<int>(e.ReadUint8Obs(obs::kSatNumber, i)), i);
                e.StoreDoubleObs(pr, i, 0.0);
                // Status 255 marks the signal whose pseudorange was replaced, so that the 0 does
                // not stand there unmarked.
                e.StoreUint8Obs(status, i, 255);
            }
        }
    }
    if (e.HasObsType(ph)) {
        for (int i = 0; i < slots; ++i) {
            if (!e.IsStored(ph, i)) continue;
            const double v = e.ReadDoubleObs(ph, i);
            if (BadPhase(v)) {
                QV_REPORT(3, 47, CST(1310), static_cast<int>(e.ReadUint8Obs(obs::kSatNumber, i)), i);
                e.StoreDoubleObs(ph, i, 0.0);
                // A bad phase marks the same status field as a bad pseudorange, so either one
                // flags the whole signal.
                e.StoreUint8Obs(status, i, 255);
            }
        }
    }
    if (e.HasObsType(dop)) {
        for (int i = 0; i < slots; ++i) {
            if (!e.IsStored(dop, i)) continue;
            const double v = e.ReadFloatObs(dop, i);
            if (BadDoppler(v)) {
                QV_REPORT(2, 47, CST(1311), static_cast<int>(e.ReadUint8Obs(obs::kSatNumber, i)), i);
                // A bad Doppler is only set to 0: the status stays as it was, and the report has
                // level 2 instead of 3.
                e.StoreFloatObs(dop, i, 0.0f);
            }
        }
    }
}

// Takes the pointer by reference and passes the same epoch on, with its bad values already
// replaced. A null epoch returns false and changes nothing.
bool Decoder::Send_Obs(EPO_DATA*& epoch) {
    if (!epoch) return false;
    unsigned short week = 0;
    double seconds = 0;
    epoch->ReadGPSTime(week, seconds);
    // Kept because Send_UTC compares it with the time of the leap second.
    receiver_time_ = Gps_Time(week, seconds);
    Check_Time(week, seconds);
    const int n = epoch->ReadUint8Epo(epo::kSatCount);
    // The slow pass with its reports runs only if the quick scan found a fault. Both use the
    // smaller of the satellite count and the slots in use.
    if (!AllWithinLimits(*epoch, n < epoch->SlotsUsed() ? n : epoch->SlotsUsed())) {
        for (int s = 0; s <= 2; ++s) CheckSignal(*epoch, s, n);
    }
    return Obs_Server::Send_Obs(epoch);
}

// Works out when the leap second takes effect and whether the receiver time is already past it,
// then passes the record on.
bool Decoder::Send_UTC(UTCT*& utc) {
    if (!utc) return false;
    leap_week_ = static_cast<unsigned>(utc->WN_LSF);
    // Seconds of the week on the GPS scale, which runs ahead of UTC by dtLS: with dtLS 18 and DN 3
    // this is 18 + 259200 = 259218.
    leap_second_ = static_cast<unsigned>(utc->dtLS + utc->DN * 86400);
    const unsigned week = receiver_time_.gps_week;
    const double sec = receiver_time_.seconds_of_week;
    const bool reached = week > leap_week_ || (week == leap_week_ && sec >= leap_second_);
    if (reached) {
        // Setting both to the new value means that Check_Time has nothing left to announce.
        leap_current_ = leap_announced_ = utc->dtLSF;
    } else {
        // If the two differ, Check_Time is armed; if dtLS equals dtLSF, no change is due and it
        // returns at once.
        leap_current_ = utc->dtLS;
        leap_announced_ = utc->dtLSF;
    }
    return UTC_Server::Send_UTC(utc);
}

// Announces a leap second once, at the first epoch that reaches it. With leap week 2400, second
// 259218 and a change from 18 to 19, an epoch at 259217 does nothing; one at 259218 reports 18 and
// 19 and then sets both to 19.
void Decoder::Check_Time(unsigned week, double seconds) {
    if (leap_announced_ == leap_current_) return;
    if (week < leap_week_ || (week == leap_week_ && seconds < leap_second_)) return;
    // Week 0 or a negative time is not taken as a real time, and the announcement waits for a
    // later epoch.
    if (seconds < 0 || week == 0) return;
    // Asks the receiver for fresh UTC data. The result is ignored, so a decoder that does not
    // support the request still announces the change.
    Get_UTC_IONO();
    QV_REPORT(0, 0, CST(273), leap_current_, leap_announced_);
    // Must follow the report, which prints the old value; from here on the first test returns.
    leap_current_ = leap_announced_;
}

// Stores the role and reports it with one of two texts; nothing else here depends on it.
void Decoder::UsedAsRover(bool rover) {
    used_as_rover_ = rover;
    QV_REPORT(1, 0, "%s", CST(rover ? 1314 : 1315));
}

bool Decoder::IsInheritedFrom(const char* name) const {
    static const char* const kServers[] = {
        Obs_Server::ClassName(),   Alm_Server::ClassName(),   Pos_Server::ClassName(),
        IONO_Server::ClassName(),  UTC_Server::ClassName(),   Event_Server::ClassName(),
        Met_Server::ClassName(),   WAAS_Server::ClassName(),  Voltage_Server::ClassName()};
    if (Is(name, ClassName())) return true;
    // The servers are compared by their own names only; the three bases below are asked in turn
    // and can answer for their own ancestors.
    for (const char* s : kServers)
        if (Is(name, s)) return true;
    return Byte_Client::IsInheritedFrom(name) || Command_Server::IsInheritedFrom(name) ||
           Type_Code_Phase::IsInheritedFrom(name);
}

bool Decoder::IsValid() const {
    return Object::IsValid() && Type_Code_Phase::IsValid() && Client_Server::IsValid() &&
           String_Byte_Server::IsValid();
}

// --- GPS_Decoder -----------------------------------------------------------

GPS_Decoder::GPS_Decoder(const char* name, Decoder_Number number, long size)
    : Object(name), Client_Server(name), String_Byte_Server(name, size, nullptr),
      Decoder(name, number, size) {}

// The ephemeris server is asked first; the servers of Decoder follow only if it declines.
bool GPS_Decoder::Connect(Object_Client* client) {
    if (!client) return false;
    return OfferClient<Eph_Server>(*this, query::kEph, client) || Decoder::Connect(client);
}

// Decoder does not know the ephemeris server, so its client has to be released here.
void GPS_Decoder::Disconnect() {
    Decoder::Disconnect();
    Eph_Server::Disconnect();
}

bool GPS_Decoder::Send(Byte_Server& server, CL_Mesg message) {
    // Decoder::Route does not reach the ephemeris server, so its client is served here. On
    // kResetAll it gets the message before Decoder::Send resets the data, unlike the clients in
    // Route.
    if (IsRouted(message) || message == msg::kRoute30 || message == msg::kResetAll)
        PassMessage<Eph_Server>(*this, message);
    return Decoder::Send(server, message);
}

// Ephemeris data is cleared in addition to what Decoder clears; without the second call it would
// outlive a reset.
void GPS_Decoder::Reset_Data() {
    Decoder::Reset_Data();
    Eph_Server::Reset_Data();
}

bool GPS_Decoder::IsInheritedFrom(const char* name) const {
    return Is(name, ClassName()) || Is(name, Eph_Server::ClassName()) ||
           Decoder::IsInheritedFrom(name);
}

bool GPS_Decoder::IsValid() const { return Decoder::IsValid() && Client_Server::IsValid(); }

// --- GLONASS_Decoder -------------------------------------------------------

GLONASS_Decoder::GLONASS_Decoder(const char* name, Decoder_Number number, long size)
    : Object(name), Client_Server(name), String_Byte_Server(name, size, nullptr),
      Decoder(name, number, size) {}

bool GLONASS_Decoder::Connect(Object_Client* client) {
    if (!client) return false;
    // Same order as in the GPS decoder: GLONASS ephemeris first, then the common servers.
    return OfferClient<Glo_Eph_Server>(*this, query::kGloEph, client) || Decoder::Connect(client);
}

void GLONASS_Decoder::Disconnect() {
    Decoder::Disconnect();
    Glo_Eph_Server::Disconnect();
}

bool GLONASS_Decoder::Send(Byte_Server& server, CL_Mesg message) {
    // kRoute30 is named beside IsRouted so that it gets to the ephemeris client; the call to
    // Decoder::Send then follows for any message.
    if (IsRouted(message) || message == msg::kRoute30 || message == msg::kResetAll)
        PassMessage<Glo_Eph_Server>(*this, message);
    return Decoder::Send(server, message);
}

void GLONASS_Decoder::Reset_Data() {
    Decoder::Reset_Data();
    Glo_Eph_Server::Reset_Data();
}

bool GLONASS_Decoder::IsInheritedFrom(const char* name) const {
    return Is(name, ClassName()) || Is(name, Glo_Eph_Server::ClassName()) ||
           Decoder::IsInheritedFrom(name);
}

bool GLONASS_Decoder::IsValid() const { return Decoder::IsValid() && Client_Server::IsValid(); }

// --- GPS_GLONASS_Decoder ---------------------------------------------------

GPS_GLONASS_Decoder::GPS_GLONASS_Decoder(const char* name, Decoder_Number number, long size)
    : Object(name), Client_Server(name), String_Byte_Server(name, size, nullptr),
      Decoder(name, number, size) {}

bool GPS_GLONASS_Decoder::Connect(Object_Client* client) {
    if (!client) return false;
    // A client that accepts both kinds of ephemeris is connected for GPS only, as the chain ends
    // there. Receiving both takes two clients.
    return OfferClient<Eph_Server>(*this, query::kEph, client) ||
           OfferClient<Glo_Eph_Server>(*this, query::kGloEph, client) || Decoder::Connect(client);
}

void GPS_GLONASS_Decoder::Disconnect() {
    Decoder::Disconnect();
    Eph_Server::Disconnect();
    Glo_Eph_Server::Disconnect();
}

bool GPS_GLONASS_Decoder::Send(Byte_Server& server, CL_Mesg message) {
    // These four messages go to both ephemeris servers, GPS before GLONASS, and then to
    // Decoder::Send like any other.
    if (message == msg::kRoute10 || message == msg::kRoute20 || message == msg::kRoute30 || message == msg::kResetAll) {
        PassMessage<Eph_Server>(*this, message);
        PassMessage<Glo_Eph_Server>(*this, message);
    }
    return Decoder::Send(server, message);
}

// Both ephemeris servers are cleared after the common data, so neither system keeps old orbits.
void GPS_GLONASS_Decoder::Reset_Data() {
    Decoder::Reset_Data();
    Eph_Server::Reset_Data();
    Glo_Eph_Server::Reset_Data();
}

bool GPS_GLONASS_Decoder::IsInheritedFrom(const char* name) const {
    // Answers to either ephemeris server's name, which the single-system decoders do only for
    // their own.
    return Is(name, ClassName()) || Is(name, Eph_Server::ClassName()) ||
           Is(name, Glo_Eph_Server::ClassName()) || Decoder::IsInheritedFrom(name);
}

bool GPS_GLONASS_Decoder::IsValid() const {
    return Decoder::IsValid() && Client_Server::IsValid();
}
