#pragma once
// The kernel's records for decoded satellite data, sensor readings and
// power status. Fields are those the decoders fill; values a server gives
// out are zero unless stated.

#include <cstdint>

// GPS broadcast ephemeris.
struct KeplerData {
    int prn = 0;
    int week = 0;
    double toe = 0;
    double Omega0 = 0;
    double i0 = 0;
    double omega = 0;
    double A = 0;  // semi-major axis, metres
    double e = 0;
    double M0 = 0;
    double OmegaDot = 0;
    double IDOT = 0;
    double DeltaN = 0;
    double Crs = 0;
    double Crc = 0;
    double Cis = 0;
    double Cic = 0;
    double Cus = 0;
    double Cuc = 0;
    double toc = 0;
    double af0 = 0;
    double af1 = 0;
    double af2 = 0;
    double TGD = 0;
    int ura = 0;
    int health = 0;
    int IODC = 0;
    int IODE = 0;
    double TOW = 0;
};

// GLONASS broadcast ephemeris; the fields named after their packet offset
// are passed on as the receiver gives them.
struct GlonassEph {
    unsigned char prn = 0;  // GLONASS satellite number (slot)
    unsigned short raw8 = 0;
    int raw10 = 0;
    int day_number = 0;
    unsigned short added_seconds = 0;
    unsigned char flags = 0;
    bool flag_bit7 = false;
    int raw19 = 0;
    unsigned char raw23 = 0;
    unsigned char raw24 = 0;
    signed char raw25 = 0;
    unsigned char raw26 = 0;
    unsigned char raw27 = 0;
    unsigned char raw28 = 0;
    double x = 0, vx = 0;
    float ax = 0;
    double y = 0, vy = 0;
    float ay = 0;
    double z = 0, vz = 0;
    float az = 0;
    double raw101 = 0;
    float raw109 = 0;
    float raw117 = 0;
    double raw125 = 0;
    double raw133 = 0;
    int ref_time_of_day = 0;  // seconds of the GPS day
    int ref_time = 0;         // on the kernel's continuous time scale
    int receipt_time = 0;
};

// Almanac, GPS or GLONASS in Keplerian form.
struct almanac {
    unsigned char prn = 0;
    unsigned char health = 0;
    unsigned short week = 0;
    int toa = 0;
    double e = 0;
    double i = 0;
    double sqrtA = 0;
    double af0 = 0;
    double af1 = 0;
    double Omega0 = 0;
    double omega = 0;
    double M0 = 0;
    double OmegaDot = 0;
    int receipt_time = 0;
};

struct IONOT {
    double alpha[4] = {0, 0, 0, 0};
    double beta[4] = {0, 0, 0, 0};
    int receipt_time = 0;
};

struct UTCT {
    double A0 = 0;
    double A1 = 0;
    double tot = 0;
    int WNt = 0;
    int dtLS = 0;
    int WN_LSF = 0;
    int DN = 0;
    int dtLSF = 0;
    int receipt_time = 0;
};

struct Met_Data {
    int kind = 0;  // set to -1 by the receiver decoder
    int week = 0;
    char text[255] = {};
};

struct WAAS_Data {
    unsigned char data[35] = {};
};

struct Voltage_Data {
    int temperature = 0;
    int value = 0;
    double voltage = 0;
    char text1[255] = {};
    char text2[255] = {};
    char source[64] = {};
};

struct Event_Data {
    int kind = 0;
    double time = 0;
};
