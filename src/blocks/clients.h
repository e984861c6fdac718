#pragma once
// The typed clients of a decoder instance: each takes the records of one
// server kind, turns them into data blocks and posts the blocks to the
// host's data window as message 8104h (block, instance). A block posted
// successfully belongs to the window's owner from then on.

#include "DECODE/DECODER/pos_server.h"
#include "blocks/waas_corrections.h"
#include "host/qh_interfaces.h"
#include "kernel/typed_server.h"
#include "platform/window.h"
#include "time/time_dispatcher.h"

class ADataBlock;
class NotifyData;
class MetTiltData;

// The data-block message.
constexpr UINT WM_QUEVLAN_DATA_BLOCK = 0x8104;

// What every client holds: the data target and the instance it posts for.
class BlockPoster {
public:
    BlockPoster(QHDataTarget* target, QHRawDecoder* instance) : target_(target), instance_(instance) {}
    QHDataTarget* Target() const { return target_; }
    QHRawDecoder* Instance() const { return instance_; }

protected:
    // The host's message that clients refuse.
    static constexpr CL_Mesg kRefused = 130;

    // Posts the block to the data window as its NotifyData pointer; false
    // when there is no block or target, the window is gone or posting
    // fails (the block is then still the caller's).
    bool Post(NotifyData* block) const;
    // Posts the block, or releases it when it cannot go.
    void PostOrRelease(ADataBlock* block) const;

    // What every client answers alike: 70 is answered with Request(1), 130
    // is refused; data ready goes to take(), anything else to pass() (the
    // kernel typed client).
    template <class Take, class Pass>
    static bool Route(Object_Server& server, CL_Mesg message, Take take, Pass pass) {
        switch (message) {
            case msg::kRequestPrompt: server.Request(1); return true;
            case msg::kDataReady: return take();
            case kRefused: return false;
            default: return pass();
        }
    }

private:
    QHDataTarget* target_;
    QHRawDecoder* instance_;
};

// The third constructor argument of every client says whether it builds
// its kernel bases itself; the most derived class always does here.
#define QV_CLIENT_CLASS(Name, KernelBase)                                        \
    class Name : public KernelBase, public BlockPoster {                         \
    public:                                                                      \
        Name(QHDataTarget* target, QHRawDecoder* instance, bool most_derived);   \
        ~Name() override;                                                        \
        bool Send(Object_Server& server, CL_Mesg message) override;              \
    }

QV_CLIENT_CLASS(AlmClient, Alm_Client);
QV_CLIENT_CLASS(EphClient, Eph_Client);
QV_CLIENT_CLASS(EphGloClient, Glo_Eph_Client);
QV_CLIENT_CLASS(IonoClient, IONO_Client);
QV_CLIENT_CLASS(UTCClient, UTC_Client);
QV_CLIENT_CLASS(VoltageClient, Voltage_Client);
QV_CLIENT_CLASS(PosClient, Pos_Client);

#undef QV_CLIENT_CLASS

class ObsClient : public Obs_Client, public BlockPoster {
public:
    ObsClient(QHDataTarget* target, QHRawDecoder* instance, bool most_derived);
    ~ObsClient() override;  // clears the dispatcher first
    bool Send(Object_Server& server, CL_Mesg message) override;
    // The instance registers its replay synchroniser here.
    TimeDispatcher& Dispatcher() { return dispatcher_; }

private:
    TimeDispatcher dispatcher_;
};

class MetClient : public Met_Client, public BlockPoster {
public:
    MetClient(QHDataTarget* target, QHRawDecoder* instance, bool most_derived);
    ~MetClient() override;
    bool Send(Object_Server& server, CL_Mesg message) override;

    // A met-and-tilt block from a met text, or null when it is no met text.
    static MetTiltData* MakeMetTiltData(const char* text, int week);
    // A weather or tilt block from the block's sentence, or null.
    static NotifyData* MakeSensorBlock(MetTiltData* block);
};

class WAASClient : public WAAS_Client, public BlockPoster {
public:
    WAASClient(QHDataTarget* target, QHRawDecoder* instance, bool most_derived);
    ~WAASClient() override;
    bool Send(Object_Server& server, CL_Mesg message) override;
    const WaasCorrections& State() const { return state_; }

private:
    WaasCorrections state_;
};
