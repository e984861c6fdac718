#pragma once
// The host's numbering of observation types.

enum ObsType : int {
    OBS_L1_CA = 0,
    OBS_L1_P = 1,
    OBS_L2_P = 2,
    OBS_L2C_M = 13,   // L2C, RT27 track type 3
    OBS_L2C_L = 14,   // L2C, RT27 track type 4
    OBS_L2C_ML = 15,  // L2C, RT27 track type 5
    OBS_L5 = 19,
    OBS_NONE = 255,
};
