// RTCM and CMR correction output configuration.
#include "DECODE/QUEVLAN/quevlan.h"

bool Quevlan::RTCM_Start(unsigned) { return false; }
bool Quevlan::RTCM_Stop() { return false; }
bool Quevlan::RTCM_Set_Port(unsigned) { return false; }
bool Quevlan::RTCM_Set_trans_speed(unsigned long) { return false; }
bool Quevlan::RTCM_Set_serial_speed(unsigned long) { return false; }
bool Quevlan::RTCM_Set_ID(unsigned) { return false; }
bool Quevlan::RTCM_EnableMesg(int, unsigned) { return false; }
bool Quevlan::RTCM_DisableMesg(int) { return false; }
bool Quevlan::RTCM_SetMesg16(const char*) { return true; }
bool Quevlan::RTCM_SetAntennaSerial(const char*) { return true; }
bool Quevlan::SetAntennaHt(double) { return false; }
bool Quevlan::SetAntennaType(unsigned char) { return true; }
bool Quevlan::RTCM_SetOutputVersion(unsigned char) { return false; }
bool Quevlan::RTCM_SetDefaultOutput(unsigned, unsigned char) { return false; }
bool Quevlan::RTCM_Set_Serial_Params(unsigned, unsigned long, unsigned char, unsigned char, unsigned char, unsigned char, unsigned short) { return false; }
bool Quevlan::CMR_Set_Port(unsigned) { return false; }
bool Quevlan::CMR_Start(unsigned) { return false; }
bool Quevlan::CMR_Stop() { return false; }
bool Quevlan::CMR_SetOutputVersion(unsigned char) { return false; }
bool Quevlan::CMR_SetTimeDelay(unsigned short) { return false; }
bool Quevlan::CMR_Set_Serial_Params(unsigned, unsigned long, unsigned char, unsigned char, unsigned char, unsigned char, unsigned short) { return false; }
bool Quevlan::CMR_SetMsgParams(unsigned char, unsigned char, unsigned short) { return false; }
bool Quevlan::SetPort(unsigned, int*) { return false; }
bool Quevlan::StartOutput(unsigned, unsigned char, int*) { return false; }
bool Quevlan::StopOutput(unsigned char, int*) { return false; }
int Quevlan::BuildRTCMPacket(unsigned char*, int, unsigned char, int) const { return 0; }
int Quevlan::BuildCMRPacket(unsigned char*) const { return 0; }
bool Quevlan::WriteTwice(const unsigned char*, long) { return false; }
