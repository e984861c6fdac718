// The observation client: copies an epoch value by value into an
// observation block and announces its time to the replay synchroniser.
#include <cstdint>
#include <new>

#include "DECODE/DECODER/decoder.h"
#include "blocks/clients.h"
#include "hostlib/raw_obs_block.h"

namespace {

// An unset value reads -1; the block takes 0 for it.
double OrZero(double v) { return v == -1.0 ? 0.0 : v; }

std::uint64_t Bit(int type) { return std::uint64_t{1} << type; }

unsigned char ByteOrZero(const EPO_DATA& e, int type) {
    return e.ReadDoubleEpo(type) == -1.0 ? 0 : e.ReadUint8Epo(type);
}

void Fill(RawObsBlock& b, const EPO_DATA& e, QHRawDecoder* instance) {
    unsigned short week = 0;
    double seconds = 0;
    e.ReadGPSTime(week, seconds);
    b.SetSeconds(seconds);
    b.SetWeek(week);
    b.SetClockOffset(OrZero(e.ReadDoubleEpo(epo::kClockOffset)));
    b.SetClockDrift(OrZero(e.ReadDoubleEpo(epo::kClockDrift)));
    b.SetExtraByte(ByteOrZero(e, epo::kExtraByte));
    b.SetEpochFlags(ByteOrZero(e, epo::kFlags));

    // The block holds at most kMaxObsTypes types; an instance asking for
    // more gets the first ones rather than a block without types.
    int n = instance ? instance->GetObsTypeCount(1) : 0;
    if (n < 0) n = 0;
    if (n > RawObsBlock::kMaxObsTypes) n = RawObsBlock::kMaxObsTypes;
    ObsType types_buffer[RawObsBlock::kMaxObsTypes];
    for (int t = 0; t < n; ++t) types_buffer[t] = static_cast<ObsType>(instance->GetObsType(t));
    b.SetObsTypes(n, types_buffer);
    b.SetFlag(instance ? instance->GetHostFlag() : false);
    // The types with a signal index, and the index, once for all satellites:
    // a type without one has no values in the epoch.
    ObsType types[RawObsBlock::kMaxObsTypes];
    int signal_of[RawObsBlock::kMaxObsTypes];
    // A signal's five types together: a satellite that has them all (the
    // usual case) is read without a check per value.
    std::uint64_t all_of[RawObsBlock::kMaxObsTypes];
    int with_signal = 0;
    for (int t = 0; t < n; ++t) {
        const int s = RawObsBlock::GetFreqTypeFromObsType(types_buffer[t]);
        if (s < 0) continue;
        types[with_signal] = types_buffer[t];
        all_of[with_signal] = Bit(obs::kStatus + s) | Bit(obs::kSNR + s) | Bit(obs::kPseudorange + s) |
                              Bit(obs::kPhase + s) | Bit(obs::kDoppler + s);
        signal_of[with_signal++] = s;
    }

    const int sats = e.ReadDoubleEpo(epo::kSatCount) == -1.0 ? 0 : e.ReadUint8Epo(epo::kSatCount);
    int k = 0;
    for (int i = 0; i < sats; ++i) {
        const EPO_DATA::ObsView sat = e.View(i);
        const int number = sat.Uint8(obs::kSatNumber);
        if (number == 0 || number > 64) continue;
        b.SetSatellite(k, number, sat.Uint8(obs::kSatFlags), sat.Double(obs::kElevation), sat.Double(obs::kAzimuth),
                       sat.Uint8(obs::kChannel));
        ObsData::SignalValues values[RawObsBlock::kMaxObsTypes];
        for (int t = 0; t < with_signal; ++t) {
            const int s = signal_of[t];
            const bool all = sat.HasAll(all_of[t]);
            const unsigned char status = all ? sat.StoredUint8(obs::kStatus + s) : sat.Uint8(obs::kStatus + s);
            const float snr = all ? sat.StoredFloat(obs::kSNR + s) : sat.Float(obs::kSNR + s);
            const double pseudorange =
                all ? sat.StoredDouble(obs::kPseudorange + s) : sat.Double(obs::kPseudorange + s);
            const double phase = all ? sat.StoredDouble(obs::kPhase + s) : sat.Double(obs::kPhase + s);
            const double doppler = all ? sat.StoredFloat(obs::kDoppler + s) : sat.Float(obs::kDoppler + s);
            values[t] = {status, snr == -1.0f ? 0.0f : snr, OrZero(pseudorange), OrZero(phase),
                         doppler == -1.0 ? 0.0 : -doppler};
        }
        b.SetSignals(k, with_signal, types, values);
        ++k;
    }
    b.SetSatCount(k);
}

}  // namespace

ObsClient::~ObsClient() { dispatcher_.Reset_Members(); }

bool ObsClient::Send(Object_Server& server, CL_Mesg message) {
    switch (message) {
        case msg::kRequestPrompt:
            server.Request(1);
            return true;
        case msg::kDataReady: {
            Obs_Server* typed = server.AsObsServer();
            EPO_DATA* e = typed ? typed->Get_Obs() : nullptr;
            if (!e) return true;
            auto* block = new (std::nothrow) RawObsBlock();
            unsigned short week = 0;
            double seconds = 0;
            e->ReadGPSTime(week, seconds);
            // The replay keeps in step whether or not a block could be made.
            dispatcher_.NewTime(Gps_Time(week, seconds));
            if (block) {
                Fill(*block, *e, Instance());
                PostOrRelease(block);
            }
            typed->Free_Obs(e);
            return true;
        }
        default:
            // 130 included: the kernel's observation client answers it.
            return Obs_Client::Send(server, message);
    }
}
