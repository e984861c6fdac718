// Command packets, the data requests and the start-up handshake.
#include "DECODE/QUEVLAN/quevlan.h"

bool Quevlan::Send_String(unsigned char, unsigned char*, unsigned char) { return true; }
bool Quevlan::Request54h(unsigned char, unsigned char) { return true; }
bool Quevlan::RequestObservations() { return true; }
unsigned Quevlan::RateValue() const { return 0; }
bool Quevlan::Init(Byte_Server&, unsigned) { return false; }
bool Quevlan::Get_Data() { return false; }
bool Quevlan::Get_Ephemeris() { next_eph_sat_ = 1; next_glo_eph_ = 38; return true; }
bool Quevlan::Get_Almanac() { next_alm_sat_ = 1; next_glo_alm_ = 38; return true; }
bool Quevlan::Get_UTC_IONO() { return false; }
bool Quevlan::Receiver_Ready() { return false; }
bool Quevlan::Get_OrgFileData() { return false; }
bool Quevlan::Stop() { receiver_ready_ = false; return true; }
