// Satellite data (55h): GPS ephemeris, almanac, ionosphere and UTC.
#include "DECODE/QUEVLAN/quevlan.h"

int Quevlan::Type55HDecoder(Byte_Server& server) { TakeBody(server); return 1; }
void Quevlan::DecodeEphemeris(const unsigned char*, int) {}
void Quevlan::DecodeAlmanac(const unsigned char*, int, bool) {}
int Quevlan::DecodeIonoUtc(const unsigned char*, int) { return 1; }
void Quevlan::LearnWeek(int, double) {}
int Quevlan::CompleteWeek8(int v, int) { return v; }
