// The real-time survey record (RT17).
#include "DECODE/QUEVLAN/quevlan.h"

bool Quevlan::ProcessRealTimeSurveyType() { return true; }
