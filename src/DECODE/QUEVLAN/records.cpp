// Position, WAAS and met records.
#include "DECODE/QUEVLAN/quevlan.h"

bool Quevlan::ProcessPositionType() { return true; }
bool Quevlan::ProcessMetType() { return true; }
bool Quevlan::ProcessWAASType(unsigned char*, int) { return true; }
void GeodeticToCartesian(double, double, double, double* x, double* y, double* z) { *x = *y = *z = 0; }
