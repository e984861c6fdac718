#pragma once
// The station interface of a decoder instance (id 787): the receiver
// decoder's line speed, reference position, antenna and correction-output
// operations for the host, which holds no code of the decoder itself.

#include "host/qh_interfaces.h"

class Quevlan;

class QuevlanStation final : public QHQuevlanStation {
public:
    // instance: the decoder instance this interface belongs to, asked for
    // its receiver decoder on every call (none once it is disconnected).
    explicit QuevlanStation(QHRawDecoder& instance) : instance_(instance) {}
    QuevlanStation(const QuevlanStation&) = delete;
    QuevlanStation& operator=(const QuevlanStation&) = delete;
    ~QuevlanStation() = default;

    // 0: itself for its own id, else null.
    QHUnknown* GetInterface(int id) override { return id == kQHQuevlanStationId ? this : nullptr; }
    int Release() override { return 0; }  // 1
    bool SetLineSpeed(unsigned long speed) override;  // 2
    bool FindLineSpeed(Byte_Server* input, unsigned long speed) override;  // 3
    bool SetReferencePosition(double x, double y, double z, const char* name,
                              const char* description) override;  // 4
    bool SetAntennaHeight(double metres) override;  // 5
    bool SetAntennaType(unsigned char code) override;  // 6
    bool SetAntennaSerial(const char* serial) override;  // 7
    bool SetRtcmText(const char* text) override;  // 8
    bool SetRtcmOutput(unsigned station, unsigned char version) override;  // 9
    bool SetRtcmStation(unsigned station) override;  // 10
    bool EnableRtcmMessage(int type, unsigned rate) override;  // 11
    bool StartRtcm(unsigned port) override;  // 12
    bool SetCmrParameters(unsigned char station, unsigned char version,
                          unsigned short delay_ms) override;  // 13
    bool StartCmr(unsigned port) override;  // 14
    bool IsReceiverReady() override;  // 15
    bool RequestUtcIono() override;  // 16
    bool RequestEphemerides() override;  // 17

private:
    Quevlan* Receiver() const;

    QHRawDecoder& instance_;
};
