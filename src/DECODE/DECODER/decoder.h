#pragma once
// The decoder base classes. A decoder is one object that is at once the
// client of the receiver's byte stream, the server of every kind of decoded
// record and the command interface to the receiver.

#include <atomic>

#include "DECODE/DECODER/command_server.h"
#include "DECODE/DECODER/pos_server.h"
#include "DECODE/DECODER/type_code_phase.h"
#include "kernel/typed_server.h"
#include "platform/cstring.h"
#include "time/gps_time.h"

// Observation types of the epoch record, by signal index s (0..4).
namespace obs {
constexpr int kObsSet = 0;
constexpr int kElevation = 1;
constexpr int kAzimuth = 2;
constexpr int kSatFlags = 3;
constexpr int kSatNumber = 4;
constexpr int kStatus = 5;        // + s
constexpr int kPseudorange = 15;  // + s
constexpr int kPhase = 20;        // + s
constexpr int kDoppler = 25;      // + s
constexpr int kSNR = 30;          // + s
constexpr int kL2Mode = 35;
constexpr int kChannel = 36;
constexpr int kEnd = 37;  // ends a list of is_ava_obs
}  // namespace obs

// Epoch types of the epoch record.
namespace epo {
constexpr int kSatCount = 1;
constexpr int kClockOffset = 4;
constexpr int kFlags = 6;
constexpr int kClockDrift = 7;
constexpr int kExtraByte = 8;
}  // namespace epo

class Decoder : public Byte_Client,
                public Obs_Server,
                public Alm_Server,
                public Pos_Server,
                public IONO_Server,
                public UTC_Server,
                public Event_Server,
                public Met_Server,
                public WAAS_Server,
                public Voltage_Server,
                public Command_Server,
                public virtual Type_Code_Phase {
public:
    // The kind of decoder; receiver decoders use their receiver's model code.
    enum Decoder_Number : int {};

    static const char* ClassName() { return "Decoder Basisklasse"; }
    ~Decoder() override;

    // The decoder's own operations, in slot order.
    bool Send(Byte_Server& server, CL_Mesg message) override;
    virtual int max_Sats() { return 0; }
    virtual void EnableWAAS(bool) {}
    virtual void Idle() {}
    virtual int Get_Receiver_ID() { return -1; }
    virtual bool ConfigMetInterface(CString, CString, int, unsigned long, unsigned char,
                                    unsigned char, unsigned char) {
        return false;
    }
    virtual void ConfigureTrackingModes(int, int, int, int, int) {}
    virtual bool Get_Voltage() { return true; }
    virtual void EnablePhaseSmoothing(bool) {}
    virtual void EnableClockSteering(bool) {}
    virtual void EnableCodeSmoothing(bool) {}
    virtual bool IsDualFrequency() { return true; }
    virtual void SetDualFrequency(bool) {}
    virtual void Check_Time(unsigned week, double seconds);

    // Attaches a typed client to the one server it serves.
    bool Connect(Object_Client* client) override;
    // Attaches the receiver's output line to the command stream.
    bool Connect(Byte_Client* client) override;
    void Disconnect() override;
    void Reset_Data() override;
    void Clear_Info();

    bool Send_Obs(EPO_DATA*& epoch) override;
    bool Send_UTC(UTCT*& utc) override;

    const char* Get_Receiver_Type() const { return receiver_type_; }
    const char* Get_Serial_Number() const { return serial_number_; }
    const char* Get_Firmware_Version() const { return firmware_version_; }

    void UsedAsRover(bool rover);
    bool IsUsedAsRover() const { return used_as_rover_; }

    long double Get_rtime() const { return receiver_time_.secondsSinceGPS(); }
    Gps_Time Get_Receiver_Time() const { return receiver_time_; }
    unsigned Get_GPS_2_UTC() const { return 0; }

    Decoder_Number Get_Decoder_Number() const { return decoder_number_; }
    void Set_Decoder_Number(int number) { decoder_number_ = static_cast<Decoder_Number>(number); }

    int Current_Leap_Seconds() const { return leap_current_; }
    int Announced_Leap_Seconds() const { return leap_announced_; }

    bool IsInheritedFrom(const char* name) const override;
    bool IsValid() const override;

protected:
    Decoder(const char* name, Decoder_Number number, long size);

    // Passes a routed message to the client of each attached typed server
    // and of the command stream.
    void Route(CL_Mesg message);
    // Asks a client for one query code and attaches it to that server.
    template <class ServerT>
    bool OfferClient(ServerT& server, int code, Object_Client* client) {
        if (!client->Send(server, code)) return false;
        server.ServerT::Connect(client);
        return true;
    }
    template <class ServerT>
    void PassMessage(ServerT& server, CL_Mesg message) {
        if (!Client_Server::IsValid()) return;
        if (Object_Client* c = server.ServerT::Get_Client()) c->Send(server, message);
    }
    static bool IsRouted(CL_Mesg m) {
        return m == msg::kRoute10 || m == msg::kRoute20 || m == msg::kRoute50 || m == msg::kRoute140 ||
               m == msg::kRoute150;
    }

    // Texts written by the identification decoders.
    char receiver_type_[65];
    char serial_number_[65];
    char firmware_version_[65];

private:
    // Checks one kind of value of signal s over the epoch's satellites.
    void CheckSignal(EPO_DATA& e, int s, int n);

    // Set by the identification reply on the stream's thread, read by the host.
    std::atomic<Decoder_Number> decoder_number_;
    int leap_current_ = 0;
    int leap_announced_ = 0;
    unsigned leap_week_ = 0;
    unsigned leap_second_ = 0;
    Gps_Time receiver_time_;
    bool used_as_rover_ = false;
};

class GPS_Decoder : public Decoder, public Eph_Server {
public:
    static const char* ClassName() { return "GPS Decoder"; }
    bool Connect(Object_Client* client) override;
    using Decoder::Connect;
    void Disconnect() override;
    bool Send(Byte_Server& server, CL_Mesg message) override;
    void Reset_Data() override;
    bool IsInheritedFrom(const char* name) const override;
    bool IsValid() const override;

protected:
    GPS_Decoder(const char* name, Decoder_Number number, long size);
};

class GLONASS_Decoder : public Decoder, public Glo_Eph_Server {
public:
    static const char* ClassName() { return "GLONASS Decoder"; }
    bool Connect(Object_Client* client) override;
    using Decoder::Connect;
    void Disconnect() override;
    bool Send(Byte_Server& server, CL_Mesg message) override;
    void Reset_Data() override;
    bool IsInheritedFrom(const char* name) const override;
    bool IsValid() const override;

protected:
    GLONASS_Decoder(const char* name, Decoder_Number number, long size);
};

class GPS_GLONASS_Decoder : public Decoder, public Eph_Server, public Glo_Eph_Server {
public:
    static const char* ClassName() { return "GPS and GLONASS Decoder"; }
    bool Connect(Object_Client* client) override;
    using Decoder::Connect;
    void Disconnect() override;
    bool Send(Byte_Server& server, CL_Mesg message) override;
    void Reset_Data() override;
    bool IsInheritedFrom(const char* name) const override;
    bool IsValid() const override;

protected:
    GPS_GLONASS_Decoder(const char* name, Decoder_Number number, long size);
};
