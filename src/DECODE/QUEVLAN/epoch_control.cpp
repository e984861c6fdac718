// Receiver time and epoch control.
#include "DECODE/QUEVLAN/quevlan.h"

double Quevlan::Get_Time() const { return gps_week_.load() != 0 ? receiver_time_s_ : 0.0; }
bool Quevlan::CheckAndStoreReceiverTime(double, bool& retry, bool) { retry = true; return false; }
bool Quevlan::HandleMissingWeekInfo(double) { return true; }
void Quevlan::ResetEpoData() {
    if (epoch_) Obs_Server::Free_Obs(epoch_);
    epoch_ = nullptr;
    ResetVariables();
    record_length_ = 0;
}
void Quevlan::RefreshAlmanacs() {}
bool Quevlan::FinishEpoch(double) { return true; }
bool Quevlan::WriteTimeRequest(bool) { return true; }
