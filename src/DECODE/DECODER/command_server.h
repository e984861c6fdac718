#pragma once
// The receiver-command interface. Every receiver command is a virtual
// operation with a harmless default, so a decoder overrides only what its
// receiver supports. The command stream (a String_Byte_Server shared by the
// whole decoder object) carries the command bytes to the receiver's line.

#include "kernel/byte_server.h"

class Command_Server : public virtual Object,
                       public virtual Semaphore,
                       public virtual Client_Server,
                       public virtual String_Byte_Server {
public:
    static const char* ClassName() { return "Command-Server for Receiver"; }
    ~Command_Server() override = default;

    // Slot order of the command interface.
    virtual bool Receiver_Ready() { return false; }
    virtual bool Receiver_Set_Elevation(unsigned short) { return false; }
    virtual bool Receiver_Enable_Sat(unsigned short sat) { return Receiver_Sat(sat, true, false); }
    virtual bool Receiver_Disable_Sat(unsigned short sat) { return Receiver_Sat(sat, false, false); }
    virtual bool Receiver_Sat(unsigned short, bool, bool) { return false; }
    virtual bool Set_SampleRate(unsigned long) { return false; }
    virtual unsigned long Get_SampleRate() { return 0; }
    virtual bool Set_Speed_2(unsigned long) { return false; }
    virtual unsigned Get_Port() { return 0; }
    virtual bool Init(Byte_Server& input, unsigned speed) = 0;
    virtual bool Stop() { return false; }
    virtual bool Get_Ephemeris() { return false; }
    virtual bool Get_Almanac() { return false; }
    virtual bool Get_UTC_IONO() { return false; }
    virtual bool Get_Info() { return false; }
    virtual bool Get_OrgFileData();
    virtual bool Get_Data() { return false; }
    virtual bool Set_Pos(double, double, double, char*, char*) { return false; }
    virtual void Sleep(unsigned long ms, int) const;
    virtual bool RTCM_Start(unsigned) { return false; }
    virtual bool RTCM_Stop() { return false; }
    virtual bool RTCM_Set_Port(unsigned) { return false; }
    virtual unsigned RTCM_Get_Port() { return 0; }
    virtual bool RTCM_UseCA() { return false; }
    virtual bool RTCM_UseL1P() { return false; }
    virtual bool RTCM_Set_trans_speed(unsigned long) { return false; }
    virtual unsigned long RTCM_Get_trans_speed() { return 0; }
    virtual bool RTCM_Set_serial_speed(unsigned long) { return false; }
    virtual unsigned long RTCM_Get_serial_speed() { return 0; }
    virtual bool RTCM_Aktiv() { return false; }
    virtual bool RTCM_Set_Health(unsigned) { return false; }
    virtual bool RTCM_Set_ID(unsigned) { return false; }
    virtual bool RTCM_Set_Quality(unsigned) { return false; }
    virtual bool RTCM_Set_MaxAge(unsigned) { return false; }
    virtual bool RTCM_EnableMesg(int, unsigned) { return false; }
    virtual bool RTCM_DisableMesg(int) { return false; }
    virtual bool RTCM_SetMesg16(char* const) { return false; }
    virtual bool RTCM_EnableAuto() { return false; }
    virtual bool RTCM_DisableAuto() { return false; }

    // The line speed of the port that talks to the receiver: that of the byte
    // client connected to the command stream.
    bool Set_Speed(unsigned long speed) override;
    unsigned long Get_Speed() override;

    bool IsInheritedFrom(const char* name) const override;
    bool IsValid() const override;

    // Writes a printf-formatted text with the escapes of the command
    // language: # line feed, ~ carriage return, $ and & hand on and wait 1 s,
    // backslash escapes for those characters, \n, \r and \xHH.
    bool SendString(const char* const format, ...) __attribute__((format(printf, 2, 3)));

protected:
    Command_Server(const char* const name, long size);
    // For decoders, whose most derived class builds the shared bases.
    Command_Server() = default;
};
