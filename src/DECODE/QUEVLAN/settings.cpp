// Receiver settings.
#include "DECODE/QUEVLAN/quevlan.h"

bool Quevlan::Set_SampleRate(unsigned long t) { sample_interval_ = t; return Get_Data(); }
bool Quevlan::Receiver_Set_Elevation(unsigned short) { return false; }
bool Quevlan::Receiver_Sat(unsigned short, bool, bool) { return false; }
bool Quevlan::Receiver_Enable_Sat(unsigned short) { return false; }
bool Quevlan::Receiver_Disable_Sat(unsigned short) { return false; }
bool Quevlan::Set_Pos(double, double, double, char*, char*) { return false; }
void Quevlan::EnableWAAS(bool) {}
void Quevlan::EnablePhaseSmoothing(bool) {}
void Quevlan::EnableClockSteering(bool) {}
void Quevlan::ConfigureTrackingModes(int, int, int, int, int) {}
bool Quevlan::ConfigMetInterface(CString, CString, int, unsigned long, unsigned char, unsigned char, unsigned char) { return false; }
bool Quevlan::Set_Speed(unsigned long) { return false; }
unsigned long Quevlan::Get_Speed() { return 0; }
bool Quevlan::EnableWAASSat(int, bool) { return false; }
bool Quevlan::SetReceiver42h(double, double, double, char*, char*) { return false; }
bool Quevlan::SetSerialParams(unsigned long, unsigned char, unsigned char, unsigned char, unsigned char, unsigned short, unsigned long*, int) { return false; }
void CartesianToGeodetic(double&, double&, double&) {}
