// Receiver time and epoch control: the decoder follows the seconds of week
// from epoch to epoch, keeps its own GPS week, asks the receiver for its time
// and refreshes almanacs, and withholds epochs while the week is unknown.
#include "DECODE/QUEVLAN/command_frame.h"
#include "DECODE/QUEVLAN/quevlan.h"
#include "time/gps_time.h"

namespace {

constexpr double kSecondsPerWeek = Gps_Time::kSecondsPerWeek;
constexpr double kHalfWeek = Gps_Time::kSecondsPerWeek / 2;
constexpr double kHour = 3600.0;
constexpr double kAlmanacInterval = 600.0;
// Below this the week cannot be a real one: epochs are withheld.
constexpr unsigned short kLowestUsableWeek = 400;
// Weeks the time server or another decoder may hand over.
constexpr int kLowestTrustedWeek = 1024;
constexpr unsigned short kInvalidWeek = 65535;

// The receiver's time request: packet 14h without data.
constexpr unsigned char kTimeRequest = 0x14;

}  // namespace

double Quevlan::Get_Time() const { return gps_week_.load() != 0 ? receiver_time_s_ : 0.0; }

bool Quevlan::CheckAndStoreReceiverTime(double seconds_of_week, bool& retry, bool own_week) {
    const double t = seconds_of_week;
    if (gps_week_.load() == kInvalidWeek) {
        gps_week_ = 0;
        ResetEpoData();
        QV_REPORT(3, 50, "%s", CST(1108));
        retry = true;
        return false;
    }
    // Also catches NaN: no comparison with it holds.
    if (!(t >= 0.0 && t <= kSecondsPerWeek)) {
        ResetEpoData();
        QV_REPORT(3, 50, "%s", CST(1108));
        retry = true;
        return false;
    }
    if (t < last_sow_) {
        if (t < kHalfWeek && last_sow_ > kHalfWeek) {
            // A new week. An unknown week (0) stays unknown: counting it on
            // would make week 1, and publishing it would wipe the week that
            // another decoder has shared.
            unsigned short week = gps_week_.load();
            if (week != 0) {
                if (own_week) gps_week_ = ++week;
                SetLastKnownWeek(week);
            }
        } else {
            // The time went back: whatever the receiver sent is suspect.
            ResetEpoData();
            Get_Data();
            Get_Ephemeris();
            Get_Almanac();
            last_sow_ = 0.0;
            retry = true;
            return false;
        }
    }

    const unsigned short week = gps_week_.load();
    last_sow_ = t;
    receiver_time_s_ = week * kSecondsPerWeek + t;
    if (epoch_) epoch_->StoreGPSTime(week, t);
    if (!own_week) return true;

    if (next_time_request_ == 0.0) next_time_request_ = receiver_time_s_ + kHour;
    if (next_time_request_ >= receiver_time_s_) return true;

    // The hour is over. The reply (15h) moves the next request on; until it
    // comes every epoch asks again.
    if (String_Byte_Server::IsConnected()) {
        if (WriteTimeRequest(true)) {
            Sleep(50, 0);
            return true;
        }
        retry = false;
        return false;
    }
    next_time_request_ = receiver_time_s_ + kHour;
    return true;
}

bool Quevlan::HandleMissingWeekInfo(double seconds_of_week) {
    const double t = seconds_of_week;
    // Near the week's ends the clock of the host and the receiver may stand
    // in different weeks.
    if (time_server_ && t > 60.0 && t < kSecondsPerWeek - 60.0) {
        int week = 0;
        if (time_server_->GetCurrentGpsWeek(week) && week > kLowestTrustedWeek) {
            SetLastKnownWeek(week);
            gps_week_ = static_cast<unsigned short>(week);
            week_hint_ = week;
        }
    }
    const int known = LastKnownWeek();
    if (known > kLowestTrustedWeek) {
        gps_week_ = static_cast<unsigned short>(known);
        week_hint_ = known;
        // The next request was scheduled while the week counted as 0.
        const double week_start = known * kSecondsPerWeek;
        if (week_start > next_time_request_) next_time_request_ += week_start;
    }
    ResetEpoData();
    last_sow_ = 0.0;
    QV_REPORT(1, 55, "%s", CST(1121));
    return WriteTimeRequest(true);
}

void Quevlan::ResetEpoData() {
    if (epoch_) Obs_Server::Free_Obs(epoch_);
    epoch_ = nullptr;
    ResetVariables();
    record_length_ = 0;
}

void Quevlan::RefreshAlmanacs() {
    if (next_alm_refresh_ == 0.0) {
        Get_Almanac();
        next_alm_refresh_ = receiver_time_s_ + kHour;
        last_alm_refresh_ = receiver_time_s_;
    }
    if (next_alm_refresh_ < receiver_time_s_ &&
        receiver_time_s_ - last_alm_refresh_ > kAlmanacInterval) {
        Get_Almanac();
        last_alm_refresh_ = receiver_time_s_;
    }
}

bool Quevlan::FinishEpoch(double receive_time) {
    last_epoch_second_ = receive_time;
    if (gps_week_.load() < kLowestUsableWeek) return HandleMissingWeekInfo(receive_time);
    // A null epoch (nothing kept) is refused by Send_Obs: nothing is sent.
    Send_Obs(epoch_);
    record_length_ = 0;
    ResetVariables();
    epoch_ = nullptr;
    return true;
}

bool Quevlan::WriteTimeRequest(bool twice) {
    return command_frame::WriteCopies(*this, kTimeRequest, {}, twice ? 2 : 1);
}
