// The observation client: copies an epoch value by value into an
// observation block and announces its time to the replay synchroniser.
#include <new>

#include "DECODE/DECODER/decoder.h"
#include "blocks/clients.h"
#include "hostlib/raw_obs_block.h"

namespace {

// An unset value reads -1; the block takes 0 for it.
double OrZero(double v) { return v == -1.0 ? 0.0 : v; }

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
    int with_signal = 0;
    for (int t = 0; t < n; ++t) {
        const int s = RawObsBlock::GetFreqTypeFromObsType(types_buffer[t]);
        if (s < 0) continue;
        types[with_signal] = types_buffer[t];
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
            const float snr = sat.Float(obs::kSNR + s);
            const double doppler = sat.Float(obs::kDoppler + s);
            values[t] = {sat.Uint8(obs::kStatus + s), snr == -1.0f ? 0.0f : snr,
                         OrZero(sat.Double(obs::kPseudorange + s)), OrZero(sat.Double(obs::kPhase + s)),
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
            auto* typed = dynamic_cast<Obs_Server*>(&server);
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
