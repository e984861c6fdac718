#pragma once
// The command-encoder library: turns a record of settings into a complete
// framed receiver packet. The caller fills the input area and the kind; the
// library writes the packet and its length into the output fields.
//
// Kinds are (subtype << 8) | packet type:
//   1100 (044Ch)  logging configuration, 4Ch subtype 04h
//   1356 (054Ch)  logging configuration with output selection, 4Ch subtype 05h
//    437 (01B5h)  met sensor port, B5h selector 0
//    693 (02B5h)  first met text, B5h selector 1
//    949 (03B5h)  second met text, B5h selector 2
//      0          nothing: no bytes
// docs/k210-encoder.md gives the packet layouts.

#include <cstdint>

extern "C" {

// 2104 bytes, the layout the callers fill.
struct gpsK210_Data {
    unsigned char input[1044];   // content depends on the kind
    std::int32_t kind;           // bytes 1044..1047
    unsigned char reserved[6];   // bytes 1048..1053
    std::uint16_t output_length; // bytes 1054..1055
    unsigned char output[1048];  // bytes 1056..2103
};

// Non-zero on success.
int gpsK210_Initialise();
// Builds the packet for data->kind; returns the number of bytes produced
// (0 for kind 0 or an unknown kind).
int gpsK210_Encode(gpsK210_Data* data);

}

static_assert(sizeof(gpsK210_Data) == 2104, "encoder record layout");
