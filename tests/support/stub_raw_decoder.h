/*
 * Gives a decoder that a test can construct but that reports no connection and no start: yes-or-no
 * calls answer false, counts and codes 0, pointers are null and texts empty, apart from the fixed
 * name. It adds no state and reads no argument, so its own calls may come in any order without
 * affecting each other.
 */
#pragma once
// A raw-decoder interface whose abstract slots all answer trivially, so a
// test can override just the ones it is about and keep the interface's
// defaults for the rest.
#include "host/qh_interfaces.h"

namespace testsupport {

// The override on each slot makes the build fail when a signature in the interface changes,
// instead of leaving an unrelated function here.
class StubRawDecoder : public QHRawDecoder {
public:
    virtual ~StubRawDecoder() = default;

    int Destroy() override { return 0; }
    bool ConnectReceiver(DecoderSettings*) override { return false; }
    const char* GetName() override { return "stub"; }
    bool Create(QHUnknown*) override { return false; }
    // Null, as in the two decoder getters at the end, so a test that follows the pointer must
    // override the slot first.
    Decoder* SetDataTarget(QHDataTarget*) override { return nullptr; }
    bool SetStreams(Byte_Server*, Byte_Client*, DecoderSettings*, int) override { return false; }
    void DisconnectReceiver() override {}
    CString GetTitle() override { return {}; }
    int GetDecoderKind() override { return 0; }
    void RequestUtcIono() override {}
    bool Start(int) override { return false; }
    bool Stop() override { return false; }
    bool IsStarted() override { return false; }
    void RequestEphemeris(int) override {}
    void RequestAlmanac(int) override {}
    void RequestUtc() override {}
    void RequestVoltage() override {}
    CString GetMakerName() override { return {}; }
    CString GetReceiverName() override { return {}; }
    bool Reinitialise(int) override { return false; }
    void Reconnect(Byte_Server*, Byte_Client*, int, int, bool, CString) override {}
    int GetObsTypeCount(int) override { return 0; }
    int GetObsType(int) override { return 0; }
    int GetMaxSats() override { return 0; }
    int GetFirmwareVersion(char*) override { return 0; }
    int GetSerialNumber(char*) override { return 0; }
    int SetSampleInterval(double) override { return 0; }
    int SetElevationMask(int, int) override { return 0; }
    int SetAuxiliaryOption(int) override { return 0; }
    int EnableSatellite(int, int) override { return 0; }
    int DisableSatellite(int) override { return 0; }
    void EnableWAAS(bool) override {}
    void RequestIono() override {}
    Decoder* GetDecoder() override { return nullptr; }
    Decoder* GetCommandDecoder() override { return nullptr; }
};

}  // namespace testsupport
