// Posting and the thin clients: each takes one record, makes its block from
// it, posts the block and gives the record back.
#include "blocks/clients.h"

#include <cmath>
#include <new>

#include "blocks/position_block.h"
#include "hostlib/host_blocks.h"
#include "time/gps_time.h"

// Turns records queued in the kernel servers into data blocks and posts them to the target's data
// window. Each Send gives Route two actions: one takes a record, builds its block, posts it and
// returns the record; the other calls the kernel client's own Send. A successful post hands the
// block to the window's owner, while on false the caller still owns it and must free it.
bool BlockPoster::Post(NotifyData* block) const {
    if (!block || !target_) return false;
    CWnd* window = target_->GetDataWindow();
    if (!window) return false;
    const HWND hwnd = window->GetSafeHwnd();
    // The window may already be destroyed; stopping here keeps the block with the caller instead
    // of posting to a dead handle.
    if (!IsWindow(hwnd)) return false;
    // From here on the block is the window owner's: do not touch it again.
    return PostMessageA(hwnd, WM_QUEVLAN_DATA_BLOCK, reinterpret_cast<WPARAM>(block),
                        reinterpret_cast<LPARAM>(instance_));
}

void BlockPoster::PostOrRelease(ADataBlock* block) const {
    // Null arrives when the nothrow allocation failed, and is simply dropped. A block that could
    // not be posted has no other owner, so it is released here.
    if (block && !Post(block)) block->Release();
}

namespace {

// Takes one record from the server of its kind, hands it to use() and gives
// it back. A server of another kind, or one with nothing queued, gives
// nothing.
template <class ServerT, class Rec, class Use>
bool TakeRecord(Object_Server& server, Rec* (ServerT::*get)(), void (ServerT::*give_back)(Rec*&), Use use) {
    // A wrong server kind and an empty queue both return true, so the result does not tell whether
    // a block was posted.
    auto* typed = dynamic_cast<ServerT*>(&server);
    if (!typed) return true;
    Rec* rec = (typed->*get)();
    if (!rec) return true;
    // The record is only lent: use() must finish with it before returning, because it goes back to
    // the server next.
    use(*rec);
    (typed->*give_back)(rec);
    return true;
}

}  // namespace

// The kernel typed clients take no name; the most derived class builds the
// virtual Object, so it names it (whatever the third argument says).
#define QV_CLIENT_CTOR(Name)                                                        \
    Name::Name(QHDataTarget* target, QHRawDecoder* instance, bool /*most_derived*/) \
        : Object(#Name), BlockPoster(target, instance) {}

// #Name turns the class name into the Object name, so renaming a class changes that name as well.
QV_CLIENT_CTOR(AlmClient)
QV_CLIENT_CTOR(EphClient)
QV_CLIENT_CTOR(EphGloClient)
QV_CLIENT_CTOR(IonoClient)
QV_CLIENT_CTOR(UTCClient)
QV_CLIENT_CTOR(VoltageClient)
QV_CLIENT_CTOR(PosClient)
QV_CLIENT_CTOR(ObsClient)
QV_CLIENT_CTOR(MetClient)
QV_CLIENT_CTOR(WAASClient)

#undef QV_CLIENT_CTOR

AlmClient::~AlmClient() = default;
EphClient::~EphClient() = default;
EphGloClient::~EphGloClient() = default;
IonoClient::~IonoClient() = default;
UTCClient::~UTCClient() = default;
VoltageClient::~VoltageClient() = default;
PosClient::~PosClient() = default;

bool AlmClient::Send(Object_Server& server, CL_Mesg message) {
    // Both lambdas capture by reference, so Route has to run them before Send returns.
    return Route(
        server, message,
        [&] {
            return TakeRecord(server, &Alm_Server::Get_Alm,
                              &Alm_Server::Free_Alm, [this](almanac& a) {
                                  // The record carries the clock terms in
                                  // nanoseconds and the week modulo 1024.
                                  a.af0 *= 1e-9;
                                  a.af1 *= 1e-9;
                                  // Weeks below 1000 get 1024 added, so 200 becomes 1224, while
                                  // 1000 to 1023 stay as they are. The record itself is changed,
                                  // before the block is built from it.
                                  if (a.week < 1000) a.week = static_cast<unsigned short>(a.week + 1024);
                                  PostOrRelease(new (std::nothrow) RawAlmBlock(&a));
                              });
        },
        [&] { return Alm_Client::Send(server, message); });
}

bool EphClient::Send(Object_Server& server, CL_Mesg message) {
    return Route(
        server, message,
        [&] {
            return TakeRecord(server, &Eph_Server::Get_Eph,
                              &Eph_Server::Free_Eph, [this](KeplerData& e) {
                                  // If the allocation fails the ephemeris is lost, but the record
                                  // still returns to the server.
                                  PostOrRelease(new (std::nothrow) RawEphBlock(&e));
                              });
        },
        [&] { return Eph_Client::Send(server, message); });
}

bool EphGloClient::Send(Object_Server& server, CL_Mesg message) {
    return Route(
        server, message,
        [&] {
            // A record skipped for lack of added seconds is still given back, since that happens
            // outside the lambda.
            return TakeRecord(server, &Glo_Eph_Server::Get_Glo_Eph,
                              &Glo_Eph_Server::Free_Glo_Eph, [this](GlonassEph& g) {
                                  // Without added seconds the ephemeris has no time.
                                  if (g.added_seconds != 0) PostOrRelease(new (std::nothrow) RawEphGloBlock(&g));
                              });
        },
        [&] { return Glo_Eph_Client::Send(server, message); });
}

bool IonoClient::Send(Object_Server& server, CL_Mesg message) {
    return Route(
        server, message,
        [&] {
            return TakeRecord(server, &IONO_Server::Get_IONO,
                              &IONO_Server::Free_IONO, [this](IONOT& i) {
                                  // Unlike the almanac, these values go into the block unchanged.
                                  PostOrRelease(new (std::nothrow) IonoRawBlock(&i));
                              });
        },
        [&] { return IONO_Client::Send(server, message); });
}

bool UTCClient::Send(Object_Server& server, CL_Mesg message) {
    return Route(
        server, message,
        [&] {
            return TakeRecord(server, &UTC_Server::Get_UTC,
                              &UTC_Server::Free_UTC, [this](UTCT& u) {
                                  PostOrRelease(new (std::nothrow) UTCTimeBlock(&u));
                              });
        },
        [&] { return UTC_Client::Send(server, message); });
}

bool VoltageClient::Send(Object_Server& server, CL_Mesg message) {
    return Route(
        server, message,
        [&] {
            return TakeRecord(server, &Voltage_Server::Get_Voltage,
                              &Voltage_Server::Free_Voltage, [this](Voltage_Data& v) {
                                  PostOrRelease(new (std::nothrow) VoltageBlock(&v));
                              });
        },
        [&] { return Voltage_Client::Send(server, message); });
}

bool PosClient::Send(Object_Server& server, CL_Mesg message) {
    return Route(
        server, message,
        [&] {
            // This client does not use TakeRecord: it finds its server through AsPosServer() and
            // returns false, not true, when there is no position.
            Pos_Server* typed = server.AsPosServer();
            Position* p = typed ? typed->Get_Pos() : nullptr;
            if (!p) return false;
            if (auto* block = new (std::nothrow) PositionBlock()) {
                PositionBlockBase& b = block->Base();
                double xyz[3];
                if (p->Read_WGS(xyz))
                    for (int i = 0; i < 3; ++i) b.pos[i] = xyz[i];
                // The receiver gives no covariance: a unit matrix, packed.
                const double unit[6] = {1, 0, 1, 0, 0, 1};
                // In the packed order xx, xy, yy, xz, yz, zz the diagonal sits at indices 0, 2 and
                // 5.
                for (int i = 0; i < 6; ++i) b.covariance[i] = unit[i];
                b.creator = APositionBlock::CreatorReceiver;
                b.quality = APositionBlock::QualityAutonomous;
                b.processing = APositionBlock::ProcessingSinglePoint;
                b.position_valid = b.covariance_valid = b.processing_ok = true;
                double t = 0;
                // An unreadable time counts as 0, which gives week 0 and second 0.
                if (!p->Read_Time(t)) t = 0;
                // Splits the time into whole weeks and the remaining seconds: with 604800 seconds
                // in a week, 1209700 gives week 2 and second 100.
                const double week = std::floor(t * Gps_Time::kWeeksPerSecond);
                b.week = static_cast<int>(week);
                b.sec = t - week * Gps_Time::kSecondsPerWeek;
                // After a successful post the block must not be touched, so it is deleted only
                // when posting failed.
                if (!Post(block)) block->Delete();
            }
            // Outside the allocation check, so the position goes back even when no block could be
            // made. The server pointer cannot be null here, because a position was obtained from
            // it.
            typed->Free_Pos(p);
            return true;
        },
        [&] { return Pos_Client::Send(server, message); });
}
