/*
 * Builds and identifies the record of what a decoder can deliver. The constructors that take flags
 * hand their bools to Fill, which packs them into one word, while the interval goes straight into
 * its member. The name-only constructor leaves both at zero. Object is a virtual base, so the name
 * passed to it here takes effect only when Type_Code_Phase is itself the complete object;
 * otherwise the most derived class builds Object.
 */
#include "DECODE/DECODER/type_code_phase.h"

#include <cstring>
#include <new>

Type_Code_Phase::Type_Code_Phase(const char* const name) : Object(name) {}

Type_Code_Phase::Type_Code_Phase(const char* const name, bool ca_code, bool p1_code, bool p2_code,
                                 bool ca_phase, bool p1_phase, bool p2_phase, bool ca_doppler,
                                 bool p1_doppler, bool p2_doppler, bool rtcm, bool met, bool gps,
                                 bool glonass, bool generates_rtcm, unsigned long min_interval)
    : Object(name), min_interval_(min_interval) {
    Fill(ca_code, p1_code, p2_code, ca_phase, p1_phase, p2_phase, ca_doppler, p1_doppler,
         p2_doppler, rtcm, met, gps, glonass, generates_rtcm);
}

Type_Code_Phase::Type_Code_Phase(bool ca_code, bool p1_code, bool p2_code, bool ca_phase,
                                 bool p1_phase, bool p2_phase, bool ca_doppler, bool p1_doppler,
                                 bool p2_doppler, bool rtcm, bool met, bool gps, bool glonass,
                                 bool generates_rtcm, unsigned long min_interval)
    : min_interval_(min_interval) {
    Fill(ca_code, p1_code, p2_code, ca_phase, p1_phase, p2_phase, ca_doppler, p1_doppler,
         p2_doppler, rtcm, met, gps, glonass, generates_rtcm);
}

void Type_Code_Phase::Fill(bool ca_code, bool p1_code, bool p2_code, bool ca_phase, bool p1_phase,
                           bool p2_phase, bool ca_doppler, bool p1_doppler, bool p2_doppler,
                           bool rtcm, bool met, bool gps, bool glonass, bool generates_rtcm) {
    // Ties each argument to its bit. All fourteen parameters are bools, so the compiler cannot
    // catch two swapped arguments: keep the order the same in the declarations, the constructors
    // and Construct.
    const struct {
        bool on;
        std::uint32_t bit;
    } flags[] = {{ca_code, Bit::kCA_Code},       {p1_code, Bit::kP1_Code},       {p2_code, Bit::kP2_Code},
                 {ca_phase, Bit::kCA_Phase},     {p1_phase, Bit::kP1_Phase},     {p2_phase, Bit::kP2_Phase},
                 {ca_doppler, Bit::kCA_Doppler}, {p1_doppler, Bit::kP1_Doppler}, {p2_doppler, Bit::kP2_Doppler},
                 {rtcm, Bit::kRTCM},             {met, Bit::kMet},               {gps, Bit::kGPS},
                 {glonass, Bit::kGLONASS},       {generates_rtcm, Bit::kGenerates_RTCM}};
    // Starting from zero makes the word depend on the arguments alone. With only ca_code, ca_phase
    // and gps true, the loop gives 0x1 | 0x10 | 0x20000 = 0x20011.
    value_.bits = 0;
    for (const auto& f : flags)
        if (f.on) value_.bits |= f.bit;
}

Type_Code_Phase* Type_Code_Phase::Construct(const char* const name) {
    // A failed allocation comes back as a null pointer instead of an exception, so callers have to
    // test the result.
    return new (std::nothrow) Type_Code_Phase(name);
}

Type_Code_Phase* Type_Code_Phase::Construct(const char* const name, bool ca_code, bool p1_code,
                                            bool p2_code, bool ca_phase, bool p1_phase,
                                            bool p2_phase, bool ca_doppler, bool p1_doppler,
                                            bool p2_doppler, bool rtcm, bool met, bool gps,
                                            bool glonass, bool generates_rtcm,
                                            unsigned long min_interval) {
    return new (std::nothrow)
        Type_Code_Phase(name, ca_code, p1_code, p2_code, ca_phase, p1_phase, p2_phase, ca_doppler,
                        p1_doppler, p2_doppler, rtcm, met, gps, glonass, generates_rtcm,
                        min_interval);
}

bool Type_Code_Phase::IsInheritedFrom(const char* name) const {
    // Matches the text returned by ClassName, "Code_Phase", not the C++ class name. A null name
    // skips strcmp, which must not be given one, and is passed on to Object.
    return (name && std::strcmp(name, ClassName()) == 0) || Object::IsInheritedFrom(name);
}
