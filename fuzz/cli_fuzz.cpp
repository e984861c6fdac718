// quevlan's command line from arguments of any bytes, parsed as the program
// parses it (main.cpp's own CommandLine, without main): whatever the
// arguments, parsing ends in a usage error, help, or options that are all
// within their ranges. Nothing is run.
//
// Input: the arguments after the program name, separated by zero bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#define QUEVLAN_NO_MAIN
#include "../apps/quevlan/main.cpp"

namespace {

constexpr std::size_t kMaxArguments = 64;

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

// What the program would act on, had it run.
void CheckRanges(const CommandLine& cl) {
    const quevlan::DecoderOptions& d = cl.run.c.decoder;
    if (d.interval) Require(*d.interval >= quevlan::cli::kMinInterval && *d.interval <= quevlan::cli::kMaxInterval);
    if (d.elevation_mask) Require(*d.elevation_mask >= 0 && *d.elevation_mask <= 90);
    if (d.tracking_modes)
        for (int m : *d.tracking_modes) Require(m >= 0 && m <= 2);
    if (d.antenna_height) Require(*d.antenna_height >= 0.0 && *d.antenna_height <= 8.0);
    if (d.reference_position)
        for (double v : *d.reference_position) Require(std::isfinite(v));
    if (d.met_port) Require(*d.met_port >= 0 && *d.met_port <= 255);
    Require(d.receiver_type == -1 || (d.receiver_type > 0 && d.receiver_type < quevlan::cli::kSingleFrequencyOffset));
    Require(std::isfinite(cl.duration) && cl.duration > 0);
    for (const auto& [type, rate] : d.rtcm_messages) Require(type >= 1 && type <= 21 && rate <= 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"quevlan"};
    std::string current;
    for (std::size_t i = 0; i < size && args.size() < kMaxArguments; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (args.size() < kMaxArguments) args.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());

    CommandLine cl;
    std::ostringstream out, err;
    const int rc = cl.Parse(static_cast<int>(argv.size()), argv.data(), out, err);
    Require(rc == -1 || rc == quevlan::exit_code::kSuccess || rc == quevlan::exit_code::kUsage);
    // A refusal says why.
    if (rc == quevlan::exit_code::kUsage) Require(!err.str().empty());
    if (rc == -1) CheckRanges(cl);
    return 0;
}
