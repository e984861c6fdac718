// The decoder base classes: client attachment, message routing, the epoch
// checks on the way out and the leap-second watch.
#include "DECODE/DECODER/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "support/quevlan_harness.h"
#include "time/gps_time.h"

namespace {

using Log = std::vector<std::string>;

// A decoder of each base kind, built as a most derived class builds it. It
// keeps the base's Reset_Data and counts what the base calls.
template <class Base>
class TestDecoder : public Base {
public:
    // A class that names an indirect base in its initialiser list can do so only for a virtual
    // base, so Object, Client_Server, Semaphore and String_Byte_Server are constructed here, by
    // the most derived class. Whatever arguments Base's own constructor has for them are ignored.
    // Leaving one out would call for its default constructor instead.
    explicit TestDecoder(Log* log = nullptr)
        : Object("TestDecoder"),
          Client_Server("TestDecoder"),
          Semaphore("TestDecoder"),
          String_Byte_Server("TestDecoder", 4096, nullptr),
          Base("TestDecoder", static_cast<Decoder::Decoder_Number>(7), 256),
          log_(log) {}

    bool Init(Byte_Server&, unsigned) override { return true; }
    void Idle() override { Note("idle"); }
    bool Get_UTC_IONO() override {
        ++utc_iono_requests;
        return true;
    }
    // The note is written before the base runs, so "reset" stands in the log at the point where
    // the base made the call. The qualified call runs the base's version; an unqualified one would
    // recurse.
    void Reset_Data() override {
        Note("reset");
        Base::Reset_Data();
    }
    // Fills the three text fields so that a reset has something to clear. The size 65 leaves room
    // for 64 characters and the terminator, and longer text is cut. The members belong to a
    // dependent base, so they are found only through this->.
    void SetInfo(const char* type, const char* serial, const char* firmware) {
        std::snprintf(this->receiver_type_, 65, "%s", type);
        std::snprintf(this->serial_number_, 65, "%s", serial);
        std::snprintf(this->firmware_version_, 65, "%s", firmware);
    }

    int utc_iono_requests = 0;

private:
    // Tests that don't care about call order pass no log, and then nothing is recorded.
    void Note(const char* what) {
        if (log_) log_->push_back(what);
    }
    // Not owned. The list must outlive the decoder.
    Log* log_;
};

using GpsGlonass = TestDecoder<GPS_GLONASS_Decoder>;
using GpsOnly = TestDecoder<GPS_Decoder>;
using GlonassOnly = TestDecoder<GLONASS_Decoder>;

// A typed client that records the query codes it is asked, accepts one, and
// logs every other message under its tag.
class RecordingClient : public Object_Client {
public:
    // The accept argument is the one query code answered with true. With 0, which lies outside the
    // query range, the client turns down every query.
    RecordingClient(std::string tag, int accept, Log* log = nullptr)
        : Object("RecordingClient"), tag_(std::move(tag)), accept_(accept), log_(log) {}
    // Codes 10000 to 10099 count as queries: they are recorded in asked and answered, but reach
    // neither the log nor last_server. Attaching a client therefore leaves no trace among the
    // routed messages. Any other message is logged and reported as handled.
    bool Send(Object_Server& server, CL_Mesg m) override {
        if (m >= 10000 && m < 10100) {
            asked.push_back(m);
            return m == accept_;
        }
        last_server = &server;
        if (log_) log_->push_back(tag_);
        return true;
    }
    std::vector<int> asked;
    // Kept as an address so that a test can tell which of the decoder's server bases passed the
    // message on.
    const Object_Server* last_server = nullptr;

private:
    std::string tag_;
    int accept_;
    Log* log_;
};

// Stands at the end of the command stream. Every message is logged as "cmd" whatever its code,
// which shows where the stream's turn comes among the typed clients.
class RecordingLine : public Byte_Client {
public:
    explicit RecordingLine(Log* log) : Object("RecordingLine"), log_(log) {}
    bool Send(Byte_Server&, CL_Mesg) override {
        log_->push_back("cmd");
        return true;
    }

private:
    Log* log_;
};

// The nine queries shared by the three decoder kinds, in the order they are put to a client.
// Servers() lists its bases in the same order, so an index into one is valid for the other; a
// change here needs the same change there.
const std::vector<int> kBaseOrder = {query::kObs,   query::kPos,  query::kAlm,
                                     query::kUTC,   query::kEvent, query::kIONO,
                                     query::kMet,   query::kWAAS, query::kVoltage};

// Lists the decoder's server bases as Object_Server pointers. Each server keeps its own client, so
// the decoder holds several separate Object_Server parts, and a cast to the particular server has
// to pick one first.
template <class D>
std::vector<const Object_Server*> Servers(D& d) {
    std::vector<const Object_Server*> s = {
        &static_cast<Obs_Server&>(d),   &static_cast<Pos_Server&>(d),
        &static_cast<Alm_Server&>(d),   &static_cast<UTC_Server&>(d),
        &static_cast<Event_Server&>(d), &static_cast<IONO_Server&>(d),
        &static_cast<Met_Server&>(d),   &static_cast<WAAS_Server&>(d),
        &static_cast<Voltage_Server&>(d)};
    // The ephemeris servers exist only in some kinds, and if constexpr keeps the cast from being
    // compiled where the base is missing.
    if constexpr (std::is_base_of_v<Eph_Server, D>) s.insert(s.begin(), &static_cast<Eph_Server&>(d));
    if constexpr (std::is_base_of_v<Glo_Eph_Server, D>) {
        // The GLONASS ephemeris server goes behind the GPS one where both exist, at index 1, and
        // otherwise to the front. The combined decoder thus yields 11 entries and the
        // single-system ones 10.
        s.insert(s.begin() + (std::is_base_of_v<Eph_Server, D> ? 1 : 0), &static_cast<Glo_Eph_Server&>(d));
    }
    return s;
}

// Asks for each query code in turn (and for none): the client hears the
// order up to the code it accepts and is attached to that server alone.
template <class D>
void CheckConnectOrder(const std::vector<int>& order) {
    std::vector<int> accepts = order;
    // The extra 0 adds a last pass in which the client accepts nothing: Connect must fail after
    // all queries have been put.
    accepts.push_back(0);
    for (std::size_t k = 0; k < accepts.size(); ++k) {
        SCOPED_TRACE(accepts[k]);
        // A new decoder for each pass, so that no client of an earlier pass is still attached when
        // the servers are inspected.
        D d;
        RecordingClient client("c", accepts[k]);
        EXPECT_EQ(d.Connect(&client), accepts[k] != 0);
        // The client hears the queries up to and including the accepted one. With 11 codes,
        // accepting the third (k = 2) gives 3 queries; in the last pass k is 11, and the minimum
        // of 12 and 11 gives all 11.
        const std::size_t heard = std::min(k + 1, order.size());
        EXPECT_EQ(client.asked, std::vector<int>(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(heard)));
        const std::vector<const Object_Server*> servers = Servers(d);
        ASSERT_EQ(servers.size(), order.size());
        for (std::size_t i = 0; i < servers.size(); ++i) {
            // In the last pass k equals the number of servers, so no index matches and every
            // server must be without a client.
            EXPECT_EQ(servers[i]->Get_Client(), i == k ? &client : nullptr) << "server " << order[i];
        }
    }
}

// Takes a record from the decoder's own pool and sets its time and satellite count. The caller has
// to hand it back through Send_Obs of the same decoder, which returns it to the pool even if
// nobody receives it.
EPO_DATA* NewEpoch(Decoder& d, unsigned short week, double seconds, int sats) {
    EPO_DATA* e = d.Obs_Server::Malloc_Obs();
    e->StoreGPSTime(week, seconds);
    e->StoreUint8Epo(epo::kSatCount, static_cast<unsigned char>(sats));
    return e;
}

// The epoch has no satellites, so it goes out for its time alone. The result is that of Send_Obs,
// which is false without a client although the time has been taken over.
bool SendEpochAt(Decoder& d, unsigned short week, double seconds) {
    EPO_DATA* e = NewEpoch(d, week, seconds, 0);
    return d.Send_Obs(e);
}

// Sets the week and day of the change and the leap seconds before (dt_ls) and after it (dt_lsf),
// which are the values the leap-second watch works with. Passing the same number twice describes a
// record with no change pending.
UTCT* NewUtc(Decoder& d, int wn_lsf, int dn, int dt_ls, int dt_lsf) {
    UTCT* u = d.UTC_Server::Malloc_UTC();
    u->WN_LSF = wn_lsf;
    u->DN = dn;
    u->dtLS = dt_ls;
    u->dtLSF = dt_lsf;
    return u;
}

}  // namespace

// Builds the expected order of each kind by putting its ephemeris queries ahead of the common
// nine, GPS before GLONASS where both are present, and lets CheckConnectOrder try each code as the
// accepted one.
TEST(Decoder, ConnectAsksTheServerKindsInOrder) {
    std::vector<int> both = {query::kEph, query::kGloEph};
    both.insert(both.end(), kBaseOrder.begin(), kBaseOrder.end());
    std::vector<int> gps = {query::kEph};
    gps.insert(gps.end(), kBaseOrder.begin(), kBaseOrder.end());
    std::vector<int> glonass = {query::kGloEph};
    glonass.insert(glonass.end(), kBaseOrder.begin(), kBaseOrder.end());
    {
        SCOPED_TRACE("GPS_GLONASS_Decoder");
        CheckConnectOrder<GpsGlonass>(both);
    }
    {
        SCOPED_TRACE("GPS_Decoder");
        CheckConnectOrder<GpsOnly>(gps);
    }
    {
        SCOPED_TRACE("GLONASS_Decoder");
        CheckConnectOrder<GlonassOnly>(glonass);
    }
    GpsGlonass d;
    // The cast chooses the overload for typed clients. A bare nullptr would fit the Byte_Client
    // overload equally well and not compile.
    EXPECT_FALSE(d.Connect(static_cast<Object_Client*>(nullptr)));
}

// A byte client is attached without being queried and ends up on the String_Byte_Server part. The
// two characters of the string arrive as exactly two bytes, with no terminator behind them.
TEST(Decoder, ByteClientIsTheCommandStreamsLine) {
    GpsGlonass d;
    Collecting_Byte_Client line;
    EXPECT_FALSE(d.Connect(static_cast<Byte_Client*>(nullptr)));
    ASSERT_TRUE(d.Connect(static_cast<Byte_Client*>(&line)));
    EXPECT_EQ(d.String_Byte_Server::Get_Client(), &line);
    ASSERT_TRUE(d.SendString("AB"));
    EXPECT_EQ(line.Bytes(), (std::vector<unsigned char>{'A', 'B'}));
}

// A decoder with a recording client on every server and on the command
// stream, all logging into one list.
class DecoderRouting : public ::testing::Test {
protected:
    // Kernel objects are not assignable.
    DecoderRouting() = default;
    DecoderRouting(const DecoderRouting&) = delete;
    DecoderRouting& operator=(const DecoderRouting&) = delete;
    // Connects one client per server kind, each accepting a single code, in the order that
    // Servers() uses. That lets a test compare clients[i] with servers[i].
    void SetUp() override {
        const std::vector<std::pair<std::string, int>> kinds = {
            {"eph", query::kEph},     {"glo", query::kGloEph}, {"obs", query::kObs},
            {"pos", query::kPos},     {"alm", query::kAlm},    {"utc", query::kUTC},
            {"event", query::kEvent}, {"iono", query::kIONO},  {"met", query::kMet},
            {"waas", query::kWAAS},   {"volt", query::kVoltage}};
        for (const auto& [tag, code] : kinds) {
            clients.push_back(std::make_unique<RecordingClient>(tag, code, &log));
            ASSERT_TRUE(d.Connect(clients.back().get()));
        }
        ASSERT_TRUE(d.Connect(static_cast<Byte_Client*>(&line)));
        // Whatever connecting may have logged is dropped, so each test starts with an empty list.
        log.clear();
    }

    // Declared first because the decoder, the line and the clients keep pointers to it: members
    // are built in this order and destroyed in reverse, so the log outlives its users.
    Log log;
    GpsGlonass d{&log};
    RecordingLine line{&log};
    // The decoder holds plain pointers to these clients. Keeping each on the heap means that
    // growth of the vector does not move it.
    std::vector<std::unique_ptr<RecordingClient>> clients;
    Memory_Byte_Server input;
};

// Expects each message to reach a fixed set of clients in a fixed order: ephemeris first, then the
// base list, and the command stream last. Messages 40 and 200 end in Idle and reach no client.
TEST_F(DecoderRouting, MessagesReachTheirClientsInOrder) {
    const Log base = {"obs", "pos", "alm", "utc", "event", "iono", "met", "waas", "volt", "cmd"};
    // The front part is taken by value, so it can be extended and returned without touching the
    // shared base list.
    auto with = [&](Log front, const Log& back) {
        front.insert(front.end(), back.begin(), back.end());
        return front;
    };
    struct Case {
        CL_Mesg message;
        Log expected;
    };
    // In the combined decoder 30 goes to the ephemeris clients alone, while 50, 140 and 150 pass
    // them by. With 20000 the ephemeris clients hear the message before the decoder resets its
    // data and the others after it, so moving the reset would change the log.
    const std::vector<Case> cases = {
        {10, with({"eph", "glo"}, base)},
        {20, with({"eph", "glo"}, base)},
        {30, {"eph", "glo"}},
        {40, {"idle"}},
        {50, base},
        {140, base},
        {150, base},
        {200, {"idle"}},
        {20000, with({"eph", "glo", "reset"}, base)},
        {99, {}},
        {70, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        log.clear();
        // The result is true even for 99 and 70, which reach nobody; it says nothing about
        // delivery.
        EXPECT_TRUE(d.Send(input, c.message));
        EXPECT_EQ(log, c.expected);
    }
    // Each client hears the message from its own server.
    const std::vector<const Object_Server*> servers = Servers(d);
    // The addresses differ between the server bases, so this fails if a message is passed on under
    // the wrong one.
    for (std::size_t i = 0; i < clients.size(); ++i) EXPECT_EQ(clients[i]->last_server, servers[i]) << i;
}

// One call has to clear the typed clients and the command stream alike. Afterwards 10 and 30 leave
// no trace, while 20000 still logs "reset", because that is the decoder's own work and needs no
// client.
TEST_F(DecoderRouting, DisconnectDetachesEveryClient) {
    d.Disconnect();
    for (const Object_Server* s : Servers(d)) EXPECT_EQ(s->Get_Client(), nullptr);
    EXPECT_EQ(d.String_Byte_Server::Get_Client(), nullptr);
    for (CL_Mesg m : {10, 30, 20000}) d.Send(input, m);
    EXPECT_EQ(log, (Log{"reset"}));
}

TEST(Decoder, SingleSystemDecodersPassMoreMessagesToTheirEphemerisClient) {
    // GPS_Decoder and GLONASS_Decoder give their ephemeris client the
    // messages 10, 20, 30, 50, 140, 150 and 20000, before the base list.
    const std::vector<std::pair<CL_Mesg, bool>> cases = {{10, true},  {20, true},  {30, true},
                                                          {40, false}, {50, true},  {140, true},
                                                          {150, true}, {200, false}, {20000, true}};
    // Generic because the two decoders are unrelated template instances; the code argument selects
    // the ephemeris kind. A failing ASSERT leaves the lambda only, so the other decoder is still
    // checked.
    auto check = [&](auto& d, int code) {
        Log log;
        RecordingClient eph("eph", code, &log), obs("obs", query::kObs, &log);
        ASSERT_TRUE(d.Connect(&eph));
        ASSERT_TRUE(d.Connect(&obs));
        Memory_Byte_Server input;
        for (const auto& [m, to_eph] : cases) {
            SCOPED_TRACE(m);
            log.clear();
            d.Send(input, m);
            // The front entry decides: if the ephemeris client is served at all, it has to come
            // before the observation client.
            ASSERT_EQ(!log.empty() && log.front() == "eph", to_eph);
            // Message 30 stops at the ephemeris client, so there is no later entry to look for.
            // For the others the observation client must follow as the last entry.
            if (to_eph && m != 30) {
                EXPECT_EQ(log.back(), "obs");
            }
        }
    };
    {
        // Built without a log, so Reset_Data and Idle add nothing and the list in check() holds
        // client tags only.
        GpsOnly d;
        check(d, query::kEph);
    }
    {
        GlonassOnly d;
        check(d, query::kGloEph);
    }
}

// Each kind must answer to the common names and its own, and reject those of the other kinds. An
// unknown name and a null pointer give false rather than an error.
TEST(Decoder, NamesOfEachKind) {
    const std::vector<const char*> common = {
        "Decoder Basisklasse", "Obs_Server",     "Alm_Server",     "Pos_Server",
        "IONO_Server",         "UTC_Server",     "Event_Server",   "Met_Server",
        "WAAS_Server",         "Voltage_Server", "Byte_Client",    "Command-Server for Receiver",
        "String_Byte_Server",  "Code_Phase",     "Object"};
    struct Case {
        const char* kind;
        std::vector<const char*> yes, no;
    };
    GpsGlonass both;
    GpsOnly gps;
    GlonassOnly glonass;
    // The decoders are asked through the common base pointer, so the differing answers also show
    // that the name lookup is dispatched to the actual class.
    const std::vector<std::pair<const Decoder*, Case>> cases = {
        {&both,
         {"both", {"GPS and GLONASS Decoder", "Eph_Server", "Glo_Eph_Server"}, {"GPS Decoder", "GLONASS Decoder"}}},
        {&gps, {"gps", {"GPS Decoder", "Eph_Server"}, {"Glo_Eph_Server", "GLONASS Decoder", "GPS and GLONASS Decoder"}}},
        {&glonass,
         {"glonass", {"GLONASS Decoder", "Glo_Eph_Server"}, {"Eph_Server", "GPS Decoder", "GPS and GLONASS Decoder"}}},
    };
    for (const auto& [d, c] : cases) {
        SCOPED_TRACE(c.kind);
        for (const char* n : common) EXPECT_TRUE(d->IsInheritedFrom(n)) << n;
        for (const char* n : c.yes) EXPECT_TRUE(d->IsInheritedFrom(n)) << n;
        for (const char* n : c.no) EXPECT_FALSE(d->IsInheritedFrom(n)) << n;
        EXPECT_FALSE(d->IsInheritedFrom("Quevlan"));
        EXPECT_FALSE(d->IsInheritedFrom(nullptr));
        EXPECT_TRUE(d->IsValid());
    }
}

// --- epochs on the way out ----------------------------------------------------

class DecoderSendObs : public ::testing::Test {
protected:
    // Kernel objects are not assignable.
    DecoderSendObs() = default;
    DecoderSendObs(const DecoderSendObs&) = delete;
    DecoderSendObs& operator=(const DecoderSendObs&) = delete;
    // Only the epoch collector is connected here; a test that wants other records adds its client
    // itself.
    void SetUp() override { ASSERT_TRUE(d.Connect(&epochs)); }

    // Order matters here: scoped is built from clock, and both the replaced clock and the report
    // capture are in place before the decoder is constructed and until after it is destroyed.
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    ReportCapture reports;
    GpsGlonass d;
    testsupport::EpochCollector epochs;
};

// Puts one value at a time into an otherwise sound epoch and checks what leaves the decoder: the
// value, its status, the report, and that the neighbouring satellite keeps its data.
TEST_F(DecoderSendObs, OutOfRangeValuesAreZeroedAndReported) {
    enum Kind { kRange, kPhase, kDoppler };
    struct Case {
        Kind kind;
        int signal;
        double value;
        int code;  // 0: unchanged, no report
        int level;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The end points belong to the allowed range: 0 and 1e20 pass as pseudoranges, -1e20 as a
    // phase and both -200000 and 200000 as Doppler, while -200001 is already zeroed. A pseudorange
    // that is NaN is rejected too, so the check must not depend on a comparison that NaN merely
    // fails to satisfy.
    const std::vector<Case> cases = {
        {kRange, 0, -0.5, 1309, 3},     {kRange, 0, 2e20, 1309, 3},    {kRange, 0, nan, 1309, 3},
        {kRange, 1, -1.0, 1309, 3},     {kRange, 2, 3e20, 1309, 3},    {kRange, 0, 0.0, 0, 0},
        {kRange, 0, 1e20, 0, 0},        {kPhase, 0, -2e20, 1310, 3},   {kPhase, 2, 1e21, 1310, 3},
        {kPhase, 1, -5e7, 0, 0},        {kPhase, 0, -1e20, 0, 0},      {kDoppler, 0, 250000, 1311, 2},
        {kDoppler, 1, -200001, 1311, 2}, {kDoppler, 2, -200000, 0, 0}, {kDoppler, 0, 200000, 0, 0},
        // Signal indices 3 and 4 go out unchecked.
        {kRange, 3, -5.0, 0, 0},        {kPhase, 4, 1e30, 0, 0},       {kDoppler, 3, 1e6, 0, 0},
        {kRange, 4, nan, 0, 0},
    };
    const char* const names[] = {"pseudorange", "carrier phase", "Doppler"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(names[c.kind]) + " signal " + std::to_string(c.signal) + " value " +
                     std::to_string(c.value));
        // Reports and epochs belong to the fixture and would otherwise pile up from case to case,
        // breaking the counts of one below.
        reports.Clear();
        epochs.records.clear();
        // Two satellites with sound values on every signal; the case's value
        // goes to the second.
        EPO_DATA* e = NewEpoch(d, 1500, 100000.0, 2);
        const unsigned char prns[] = {5, 12};
        for (int i = 0; i < 2; ++i) {
            e->StoreUint8Obs(obs::kSatNumber, i, prns[i]);
            for (int s = 0; s < 5; ++s) {
                // Adding the signal index to a field code works because the codes of the five
                // signals follow each other for status, pseudorange, phase and Doppler alike.
                e->StoreUint8Obs(obs::kStatus + s, i, 1);
                e->StoreDoubleObs(obs::kPseudorange + s, i, 2.1e7);
                e->StoreDoubleObs(obs::kPhase + s, i, -1.1e8);
                e->StoreFloatObs(obs::kDoppler + s, i, -1234.5f);
            }
        }
        const int type = (c.kind == kRange ? obs::kPseudorange : c.kind == kPhase ? obs::kPhase : obs::kDoppler) +
                         c.signal;
        if (c.kind == kDoppler) {
            // Doppler is stored as a float. Whole numbers up to 2^24 are exact in a float, so
            // 200000 and 200001 stay distinct and the limit can be tested to the unit.
            e->StoreFloatObs(type, 1, static_cast<float>(c.value));
        } else {
            e->StoreDoubleObs(type, 1, c.value);
        }
        ASSERT_TRUE(d.Send_Obs(e));
        // Send_Obs takes the pointer by reference and clears it, since the record is no longer the
        // caller's. The checks below therefore read what the collector received.
        EXPECT_EQ(e, nullptr);
        ASSERT_EQ(epochs.size(), 1u);
        const EPO_DATA& out = epochs.back();

        const double got = c.kind == kDoppler ? out.ReadFloatObs(type, 1) : out.ReadDoubleObs(type, 1);
        const int status = out.ReadUint8Obs(obs::kStatus + c.signal, 1);
        if (c.code) {
            ASSERT_EQ(reports.Reports().size(), 1u);
            const Report r = reports.Reports()[0];
            EXPECT_EQ(r.level, c.level);
            EXPECT_EQ(r.code, 47);
            EXPECT_EQ(r.text, std::string(names[c.kind]) + " out of range for satellite 12 (index 1); set to 0");
            EXPECT_EQ(got, 0.0);
            // A rejected pseudorange or phase also has its signal's status set to 255, whereas a
            // rejected Doppler leaves the status at 1.
            EXPECT_EQ(status, c.kind == kDoppler ? 1 : 255);
        } else {
            EXPECT_TRUE(reports.Reports().empty());
            // NaN is unequal to itself, so the unchecked NaN on signal 4 needs its own test for
            // having passed through.
            if (std::isnan(c.value)) {
                EXPECT_TRUE(std::isnan(got));
            } else {
                // The expected Doppler goes through the same narrowing to float as the stored one;
                // without it, a value that is not exact in a float would compare unequal.
                EXPECT_EQ(got, c.kind == kDoppler ? static_cast<float>(c.value) : c.value);
            }
            EXPECT_EQ(status, 1);
        }
        // The first satellite is untouched.
        EXPECT_EQ(out.ReadDoubleObs(obs::kPseudorange + c.signal, 0), 2.1e7);
        EXPECT_EQ(out.ReadUint8Obs(obs::kStatus + c.signal, 0), 1);
    }
}

// Satellite 4 has a phase but no pseudorange, although satellite 3 in the same epoch has one. The
// check has to ask per satellite whether a value is stored, and must not store a 0 or a status
// where there was none.
TEST_F(DecoderSendObs, ValueNeverStoredForASatelliteIsNotTested) {
    EPO_DATA* e = NewEpoch(d, 1500, 0.0, 2);
    e->StoreUint8Obs(obs::kSatNumber, 0, 3);
    e->StoreDoubleObs(obs::kPseudorange, 0, 2.2e7);
    e->StoreUint8Obs(obs::kSatNumber, 1, 4);
    e->StoreDoubleObs(obs::kPhase, 1, 1.0e8);
    ASSERT_TRUE(d.Send_Obs(e));
    EXPECT_TRUE(reports.Reports().empty());
    ASSERT_EQ(epochs.size(), 1u);
    EXPECT_FALSE(epochs.back().IsStored(obs::kPseudorange, 1));
    EXPECT_FALSE(epochs.back().IsStored(obs::kStatus, 1));
}

// The receiver time is the week times the seconds per week plus the seconds: 1500 * 604800 +
// 100000.5 = 907300000.5. A null epoch is refused and leaves the time at 0.
TEST_F(DecoderSendObs, EpochTimeBecomesTheReceiverTime) {
    EPO_DATA* none = nullptr;
    EXPECT_FALSE(d.Send_Obs(none));
    EXPECT_EQ(d.Get_rtime(), 0.0L);
    ASSERT_TRUE(SendEpochAt(d, 1500, 100000.5));
    EXPECT_EQ(d.Get_rtime(), 1500.0L * Gps_Time::kSecondsPerWeek + 100000.5L);
    EXPECT_EQ(d.Get_Receiver_Time().gps_week, 1500);
    // Without a client the epoch still goes back to the pool.
    d.Obs_Server::Disconnect();
    // The result is false because nobody received the epoch, yet its time has been taken over. The
    // record is not lost either, as the count of outstanding ones is back at 0.
    EXPECT_FALSE(SendEpochAt(d, 1501, 7.0));
    EXPECT_EQ(d.Get_rtime(), 1501.0L * Gps_Time::kSecondsPerWeek + 7.0L);
    EXPECT_EQ(d.Obs_Server::Outstanding(), 0);
}

// --- leap seconds ---------------------------------------------------------------

class DecoderLeapSeconds : public DecoderSendObs {
protected:
    DecoderLeapSeconds() = default;
    DecoderLeapSeconds(const DecoderLeapSeconds&) = delete;
    DecoderLeapSeconds& operator=(const DecoderLeapSeconds&) = delete;
    void SetUp() override {
        // The override replaces the base's SetUp, so the epoch collector gets connected only
        // through this call.
        DecoderSendObs::SetUp();
        ASSERT_TRUE(d.Connect(&utcs));
    }
    testsupport::UtcCollector utcs;
};

// Follows one change from announcement to effect. Its second is 14 + 7 * 86400 = 604814 in week
// 1500, so epoch 604799 of that week comes before it. Epoch 0 of week 1501 counts as after it,
// because the later week decides before the seconds are looked at.
TEST_F(DecoderLeapSeconds, AnnouncedChangeTakesEffectWithTheFirstEpochAfterIt) {
    ASSERT_TRUE(SendEpochAt(d, 1500, 100000));
    UTCT* u = NewUtc(d, 1500, 7, 14, 15);
    ASSERT_TRUE(d.Send_UTC(u));
    ASSERT_EQ(utcs.size(), 1u);
    EXPECT_EQ(utcs.back().dtLSF, 15);
    EXPECT_EQ(d.Current_Leap_Seconds(), 14);
    EXPECT_EQ(d.Announced_Leap_Seconds(), 15);

    ASSERT_TRUE(SendEpochAt(d, 1500, 604799));
    EXPECT_EQ(d.utc_iono_requests, 0);
    EXPECT_EQ(d.Current_Leap_Seconds(), 14);

    ASSERT_TRUE(SendEpochAt(d, 1501, 0));
    EXPECT_EQ(d.utc_iono_requests, 1);
    ASSERT_EQ(reports.Reports().size(), 1u);
    const Report r = reports.Reports()[0];
    EXPECT_EQ(r.level, 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "leap second change took effect: GPS-UTC 14 s -> 15 s; requesting new UTC data");
    EXPECT_EQ(d.Current_Leap_Seconds(), 15);

    // Once the change has taken effect, the current and the announced value agree and nothing is
    // pending, so later epochs cause neither a request nor a report.
    ASSERT_TRUE(SendEpochAt(d, 1501, 1));
    EXPECT_EQ(d.utc_iono_requests, 1);
    EXPECT_EQ(reports.Reports().size(), 1u);
}

TEST_F(DecoderLeapSeconds, UtcRecordComparesWeeksFirstThenSeconds) {
    struct Case {
        unsigned short week;
        double seconds;
        int wn_lsf, dn;
        int current, announced;
    };
    // The change second is dtLS (14) + DN * 86400.
    const std::vector<Case> cases = {
        {1500, 100000, 1500, 7, 14, 15}, {1501, 100, 1500, 7, 15, 15},  {1500, 86414, 1500, 1, 15, 15},
        {1500, 86413, 1500, 1, 14, 15},  {1499, 600000, 1500, 0, 14, 15}, {1501, 0, 1500, 7, 15, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.week) + "/" + std::to_string(c.seconds));
        GpsGlonass fresh;
        SendEpochAt(fresh, c.week, c.seconds);  // no client: the time is still taken
        UTCT* u = NewUtc(fresh, c.wn_lsf, c.dn, 14, 15);
        // No client is connected to this decoder, yet the record's leap seconds are taken over.
        fresh.Send_UTC(u);
        EXPECT_EQ(fresh.Current_Leap_Seconds(), c.current);
        EXPECT_EQ(fresh.Announced_Leap_Seconds(), c.announced);
        // A change already past when announced is never reported.
        SendEpochAt(fresh, static_cast<unsigned short>(c.week + 2), 0);
        EXPECT_EQ(fresh.utc_iono_requests, c.current == 15 ? 0 : 1);
    }
    UTCT* none = nullptr;
    EXPECT_FALSE(d.Send_UTC(none));
    EXPECT_EQ(d.Announced_Leap_Seconds(), 0);
}

// Calls Check_Time directly, which allows times such as -1 seconds to be tried without building an
// epoch. A change is acted on only if it is pending, the given time is valid and the change second
// has been reached.
TEST_F(DecoderLeapSeconds, CheckTimeActsOnlyOnAPendingChangeThatIsDue) {
    struct Case {
        const char* name;
        int wn_lsf, dn, dt_ls, dt_lsf;
        unsigned week;
        double seconds;
        bool fires;
    };
    // For the week 0 case the change second is 14, so 100 would be due; it is the week 0 of the
    // given time that rules it out. A change in week 0 still fires once the time is in week 1.
    const std::vector<Case> cases = {
        {"due", 1500, 7, 14, 15, 1501, 0, true},
        {"nothing pending", 1500, 7, 15, 15, 1501, 0, false},
        {"before the change", 1500, 7, 14, 15, 1500, 604799, false},
        {"negative seconds", 1500, 7, 14, 15, 1501, -1, false},
        {"week 0", 0, 0, 14, 15, 0, 100, false},
        {"week 0 change, week 1 epoch", 0, 0, 14, 15, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpsGlonass fresh;
        reports.Clear();
        UTCT* u = NewUtc(fresh, c.wn_lsf, c.dn, c.dt_ls, c.dt_lsf);
        // The new decoder's receiver time is still 0, which lies before every change in the table,
        // so the announcement itself applies none of them.
        fresh.Send_UTC(u);
        fresh.Check_Time(c.week, c.seconds);
        // The repeated call shows that a change fires once and not each time the condition holds.
        fresh.Check_Time(c.week, c.seconds);
        EXPECT_EQ(fresh.utc_iono_requests, c.fires ? 1 : 0);
        EXPECT_EQ(reports.Count(0, 0), c.fires ? 1 : 0);
        EXPECT_EQ(fresh.Current_Leap_Seconds(), c.fires ? c.dt_lsf : c.dt_ls);
    }
}

TEST_F(DecoderLeapSeconds, BaseResetClearsEverythingDecoded) {
    Log log;
    GpsGlonass fresh(&log);
    SendEpochAt(fresh, 1500, 100000);
    UTCT* u = NewUtc(fresh, 1500, 7, 14, 15);
    fresh.Send_UTC(u);
    fresh.SetInfo("K270", "12345", "5.42");
    // These checks make sure that there is something to clear; without them the zeros after the
    // reset would prove little.
    ASSERT_EQ(fresh.Get_rtime(), 1500.0L * Gps_Time::kSecondsPerWeek + 100000);
    ASSERT_EQ(fresh.Announced_Leap_Seconds(), 15);
    ASSERT_STREQ(fresh.Get_Receiver_Type(), "K270");
    Memory_Byte_Server input;
    fresh.Send(input, msg::kResetAll);
    EXPECT_EQ(log, (Log{"reset"}));
    EXPECT_EQ(fresh.Get_rtime(), 0.0L);
    EXPECT_EQ(fresh.Current_Leap_Seconds(), 0);
    EXPECT_EQ(fresh.Announced_Leap_Seconds(), 0);
    EXPECT_STREQ(fresh.Get_Receiver_Type(), "UNKNOWN");
    EXPECT_STREQ(fresh.Get_Serial_Number(), "UNKNOWN");
    EXPECT_STREQ(fresh.Get_Firmware_Version(), "UNKNOWN");
    // No change is pending any more.
    SendEpochAt(fresh, 1501, 0);
    EXPECT_EQ(fresh.utc_iono_requests, 0);
}

// The flag starts out false, and each call stores the new value and yields exactly one report at
// level 1 whose text names the role.
TEST(Decoder, RoverFlagIsStoredAndReported) {
    ReportCapture reports;
    GpsGlonass d;
    EXPECT_FALSE(d.IsUsedAsRover());
    const std::vector<std::pair<bool, std::string>> cases = {
        {true, "receiver is used as a rover"},
        {false, "receiver is used as a reference station"},
        {true, "receiver is used as a rover"}};
    for (const auto& [flag, text] : cases) {
        reports.Clear();
        d.UsedAsRover(flag);
        EXPECT_EQ(d.IsUsedAsRover(), flag);
        ASSERT_EQ(reports.Reports().size(), 1u);
        EXPECT_EQ(reports.Reports()[0].level, 1);
        EXPECT_EQ(reports.Reports()[0].code, 0);
        EXPECT_EQ(reports.Reports()[0].text, text);
    }
}
