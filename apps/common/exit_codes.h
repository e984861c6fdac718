#pragma once
// Exit codes shared by every quevlan program, so that a supervisor or a
// script tells a typo from a dead link without reading the text.
//
//   0  success
//   1  input error: a recording, RINEX file or configuration that cannot be
//      read or holds no usable data
//   2  bad usage: an unknown or out-of-range option
//   3  output error: a file that could not be created, written or closed
//   4  link error: the receiver or its line never came up or never answered
//   5  interrupted (Ctrl-C, SIGTERM) after data were written whole
namespace quevlan::exit_code {

inline constexpr int kSuccess = 0;
inline constexpr int kInput = 1;
inline constexpr int kUsage = 2;
inline constexpr int kOutput = 3;
inline constexpr int kLink = 4;
inline constexpr int kInterrupted = 5;

// The table as --help and the README show it.
inline constexpr const char* kTable =
    "Exit codes:\n"
    "  0  success\n"
    "  1  input error (unreadable input, no receiver data in it)\n"
    "  2  bad usage (unknown or out-of-range option)\n"
    "  3  output error (a file could not be created, written or closed)\n"
    "  4  link error (the receiver never came up or never answered)\n"
    "  5  interrupted after data were written whole\n";

}  // namespace quevlan::exit_code
