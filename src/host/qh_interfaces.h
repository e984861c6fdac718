#pragma once
// The host application's interfaces as plug-ins see them. Every interface is
// an abstract class called through its virtual table, so the declaration
// order below is the slot order and must not change. None of them has a
// virtual destructor: objects behind an interface end through Release() or
// Destroy(), never through delete.

#include "host/atime_server.h"
#include "platform/cstring.h"

class Byte_Client;
class Byte_Server;
class CWnd;
class Decoder;

// Interface ids the host object answers in GetInterface, the id under which
// the receiver plug-in registers its factory, and the id of the station
// interface that the factory answers for a Quevlan decoder instance.
constexpr int kQHInterManId = 102;
constexpr int kQHReceiverTypesId = 156;
constexpr int kQHQuevlanRawFactoryId = 786;
constexpr int kQHQuevlanStationId = 787;

class QHUnknown {
public:
    // 0: another interface of the same object, or null when not supplied.
    virtual QHUnknown* GetInterface(int id) = 0;
    // 1: the caller is done with this interface.
    virtual int Release() = 0;

protected:
    ~QHUnknown() = default;
};

// The host's register of plug-in factories (id 102).
class QHInterMan : public QHUnknown {
public:
    virtual int RegisterFactory(int id, QHUnknown* factory) = 0;    // 2
    virtual int UnregisterFactory(int id, QHUnknown* factory) = 0;  // 3

protected:
    ~QHInterMan() = default;
};

class QHRawDecoder;

class QHDecoderFactory : public QHUnknown {
public:
    // 2: a new decoder instance; the third argument selects the receiver
    // type list the instance offers.
    virtual QHRawDecoder* CreateDecoder(int kind, ATimeServer* time, int fullList) = 0;
    // 3: a new decoder instance offering the short type list.
    virtual QHRawDecoder* CreateDecoder(int kind, ATimeServer* time) = 0;
    // 4
    virtual const char* GetName() = 0;

protected:
    ~QHDecoderFactory() = default;
};

class QHQuevlanRawFactory : public QHDecoderFactory {
public:
    // 5: a further interface of one of this factory's decoder instances
    // (kQHQuevlanStationId), or null for another id or an instance the
    // factory did not make. It lives as long as the instance. The instance's
    // own table keeps its set slots, so the factory that made it answers.
    virtual QHUnknown* GetInstanceInterface(QHRawDecoder* instance, int id) = 0;

protected:
    ~QHQuevlanRawFactory() = default;
};

// The host's settings record for one receiver.
struct DecoderSettings {
    explicit DecoderSettings(bool first = false) : first_flag(first) {}

    bool first_flag;
    bool second_flag = false;
    int words[5] = {0, 0, 0, 0, 0};
    Byte_Client* output = nullptr;  // writes to the receiver
    Byte_Server* input = nullptr;   // the receiver's byte stream
    CString title;
    int current_type = -1;  // receiver type id in force; -1: none chosen
    int type_id = -1;       // receiver type id configured or chosen; -1: none
    bool single_frequency = false;
    CString second_text;
    int last_word = 0;
};

// The object a decoder instance posts its data blocks through.
class QHDataTarget {
public:
    // 0
    virtual const char* GetTargetName() = 0;
    // 1: the window whose handle receives the data blocks.
    virtual CWnd* GetDataWindow() = 0;

protected:
    ~QHDataTarget() = default;
};

// Base of every decoder interface; it declares no operations of its own.
class QHDecoder {
protected:
    ~QHDecoder() = default;
};

// One connected receiver as the host drives it. Slots 0 to 34 are abstract;
// 35 to 49 carry the behaviour an instance without the feature has.
class QHRawDecoder : public QHDecoder {
public:
    virtual int Destroy() = 0;                                                   // 0
    virtual bool ConnectReceiver(DecoderSettings* settings) = 0;                 // 1
    virtual const char* GetName() = 0;                                           // 2
    virtual bool Create(QHUnknown* host) = 0;                                    // 3
    virtual Decoder* SetDataTarget(QHDataTarget* target) = 0;                    // 4
    virtual bool SetStreams(Byte_Server* input, Byte_Client* output,
                            DecoderSettings* settings, int) = 0;                 // 5
    virtual void DisconnectReceiver() = 0;                                       // 6
    virtual CString GetTitle() = 0;                                              // 7
    virtual int GetDecoderKind() = 0;                                            // 8
    virtual void RequestUtcIono() = 0;                                           // 9
    virtual bool Start(int mode) = 0;                                            // 10
    virtual bool Stop() = 0;                                                     // 11
    virtual bool IsStarted() = 0;                                                // 12
    virtual void RequestEphemeris(int sat) = 0;                                  // 13
    virtual void RequestAlmanac(int sat) = 0;                                    // 14
    virtual void RequestUtc() = 0;                                               // 15
    virtual void RequestVoltage() = 0;                                           // 16
    virtual CString GetMakerName() = 0;                                          // 17
    virtual CString GetReceiverName() = 0;                                       // 18
    virtual bool Reinitialise(int mode) = 0;                                     // 19
    virtual void Reconnect(Byte_Server* input, Byte_Client* output, int typeId,
                           int selectedType, bool singleFrequency, CString title) = 0;  // 20
    virtual int GetObsTypeCount(int kind) = 0;                                   // 21
    virtual int GetObsType(int index) = 0;                                       // 22
    virtual int GetMaxSats() = 0;                                                // 23
    virtual int GetFirmwareVersion(char* text) = 0;                              // 24
    virtual int GetSerialNumber(char* text) = 0;                                 // 25
    virtual int SetSampleInterval(double seconds) = 0;                           // 26
    virtual int SetElevationMask(int degrees, int) = 0;                          // 27
    virtual int SetAuxiliaryOption(int option) = 0;                              // 28
    virtual int EnableSatellite(int sat, int) = 0;                               // 29
    virtual int DisableSatellite(int sat) = 0;                                   // 30
    virtual void EnableWAAS(bool on) = 0;                                        // 31
    virtual void RequestIono() = 0;                                              // 32
    virtual Decoder* GetDecoder() = 0;                                           // 33
    virtual Decoder* GetCommandDecoder() = 0;                                    // 34
    virtual int SetConfigureReceiver(bool) { return 0; }                         // 35
    virtual int SetOutputOption(unsigned, int) { return 0; }                     // 36
    virtual int Reserved37(int a, int) { return a; }                             // 37
    virtual int Reserved38(int a, int) { return a; }                             // 38
    virtual double Reserved39(int, int) { return 0.0; }                          // 39
    virtual int Reserved40(int) { return 0; }                                    // 40
    virtual void Reserved41(int) {}                                              // 41
    virtual bool SetMetInterface(CString, CString, int, int, int, int, int) { return false; }  // 42
    virtual void ConfigureTrackingModes(int, int, int, int, int) {}              // 43
    virtual void EnablePhaseSmoothing(bool) {}                                   // 44
    virtual void Reserved45(int) {}                                              // 45
    virtual void EnableClockSteering(bool) {}                                    // 46
    virtual bool GetHostFlag() { return false; }                                 // 47
    virtual void SetHostFlag(bool) {}                                            // 48

protected:
    ~QHRawDecoder() = default;
};

class QHQuevlanRaw {
protected:
    ~QHQuevlanRaw() = default;
};

// What a Quevlan receiver offers a reference station beyond the raw-decoder
// interface (id 787): its line speed, the station's reference position and
// antenna, and the receiver's own correction output (RTCM, CMR). The host
// reaches the receiver decoder's own operations only through this table.
// Each operation gives the receiver decoder's answer: false when it refuses
// a value or a write to the receiver fails, and false once the instance has
// no receiver decoder. The interface lives as long as the instance; its
// GetInterface answers what the instance answers, Release() returns 0.
class QHQuevlanStation : public QHUnknown {
public:
    // 2: the receiver's port first, then the host's line.
    virtual bool SetLineSpeed(unsigned long speed) = 0;
    // 3: searches the receiver's speed on the input stream, starts the
    // receiver up and switches its port and the host's line to speed.
    virtual bool FindLineSpeed(Byte_Server* input, unsigned long speed) = 0;
    // 4: ECEF metres; the name (8 characters) and description (50) are sent
    // with it.
    virtual bool SetReferencePosition(double x, double y, double z, const char* name, const char* description) = 0;
    // 5 to 7: stored for the settings packets below; 0 to 8 m for the height.
    virtual bool SetAntennaHeight(double metres) = 0;
    virtual bool SetAntennaType(unsigned char code) = 0;
    virtual bool SetAntennaSerial(const char* serial) = 0;
    // 8: the text of RTCM message 16, stored.
    virtual bool SetRtcmText(const char* text) = 0;
    // 9: station ID and output version, then the RTCM settings packet.
    virtual bool SetRtcmOutput(unsigned station, unsigned char version) = 0;
    // 10: the station ID alone, stored.
    virtual bool SetRtcmStation(unsigned station) = 0;
    // 11: schedules a message type (1 to 21) at a rate; sends the settings.
    virtual bool EnableRtcmMessage(int type, unsigned rate) = 0;
    // 12: starts the RTCM output on a port; 0: the receiver's default one.
    virtual bool StartRtcm(unsigned port) = 0;
    // 13: the CMR settings packet (station, version, delay, antenna).
    virtual bool SetCmrParameters(unsigned char station, unsigned char version, unsigned short delay_ms) = 0;
    // 14: starts the CMR output on a port, as StartRtcm.
    virtual bool StartCmr(unsigned port) = 0;
    // 15: the receiver has answered the start-up (identified itself, its
    // time known); false without a receiver decoder.
    virtual bool IsReceiverReady() = 0;
    // 16, 17: ask the receiver at once for its ionosphere/UTC parameters,
    // for its ephemerides (outside the decoder's own request hold-off).
    virtual bool RequestUtcIono() = 0;
    virtual bool RequestEphemerides() = 0;

protected:
    ~QHQuevlanStation() = default;
};

// One model of the host's receiver-type catalogue.
class QHReceiverType : public QHUnknown {
public:
    // 2: copies the display name, at most size characters and a terminating
    // zero (so the buffer holds size + 1 bytes); returns the characters
    // copied, -1 for a null buffer or a negative size.
    virtual int GetText(int kind, char* buffer, int size) = 0;
    virtual int GetTypeId() = 0;                           // 3
    virtual int GetFrequencyCount() = 0;                   // 4: 1 or 2
    virtual bool HasGlonass() = 0;                         // 5
    virtual int GetMakerName(char* buffer, int size) = 0;  // 6: as GetText
    // 7: whether the model is kept from the user; 0, or -1 for a null flag.
    virtual int IsHidden(bool* hidden) = 0;

protected:
    ~QHReceiverType() = default;
};

// The host's receiver-type catalogue (id 156).
class QHReceiverTypes : public QHUnknown {
public:
    // 2: the entry of a receiver type id, or null for an unknown id; the
    // caller releases it.
    virtual QHReceiverType* GetReceiverType(int id, int kind) = 0;

protected:
    ~QHReceiverTypes() = default;
};
