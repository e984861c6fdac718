// The WAAS client: keeps the corrections across messages and posts the
// current ones after every message.
#include <new>

#include "blocks/clients.h"
#include "hostlib/host_blocks.h"

WAASClient::~WAASClient() = default;

namespace {

// Corrections older than this are left out of later blocks.
constexpr double kMaxCorrectionAge = 200.0;

}  // namespace

bool WAASClient::Send(Object_Server& server, CL_Mesg message) {
    return Route(
        server, message,
        [&] {
            auto* typed = dynamic_cast<WAAS_Server*>(&server);
            WAAS_Data* w = typed ? typed->Get_WAAS() : nullptr;
            if (!w) return true;
            const int type = state_.Decode(w->data);
            if (auto* block = new (std::nothrow)
                    WAASData(WaasCorrections::MessageTime(w->data), w->data[6], state_.BlockTimes())) {
                block->SetMessage(type);
                for (int i = 0; i < WaasCorrections::kMaskSize && state_.MaskSatellite(i) != -1; ++i) {
                    if (state_.Udrei(i) == -1) continue;
                    block->Add(state_.MaskSatellite(i), state_.Udrei(i),
                               WaasCorrections::CorrectionMetres(state_.FastCorrection(i)), state_.Degradation(i));
                    if (block->CorrectionAge(i) > kMaxCorrectionAge) state_.DropUdrei(i);
                }
                PostOrRelease(block);
            }
            typed->Free_WAAS(w);
            return true;
        },
        [&] { return WAAS_Client::Send(server, message); });
}
