// GLONASS almanac and ephemeris (55h data types 8 and 9).
#include "DECODE/QUEVLAN/quevlan.h"

int Quevlan::DecodeGlonassAlmanac(const unsigned char*, int) { return 1; }
int Quevlan::DecodeGlonassEphemeris(const unsigned char*, int) { return 1; }
bool Quevlan::ConvertGlonassAlmanac(almanac*, const GlonassAlmanacRecord&, long) { return false; }
