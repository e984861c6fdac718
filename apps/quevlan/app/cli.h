#pragma once
// The checks of quevlan's command line that CLI11 does not bring: ranges
// that refuse NaN and infinity, the receiver types offered, the five
// tracking modes, and the options a replay cannot act on.

#include <CLI/CLI.hpp>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace quevlan::cli {

// The sample interval the receiver takes: its finest sub-second step (20 ms)
// up to the 16-bit whole seconds of its rate field.
inline constexpr double kMinInterval = 0.02;
inline constexpr double kMaxInterval = 65535.0;

// A number from min to max inclusive (finite), with a message naming the
// range and the unit.
CLI::Validator Within(double min, double max, const std::string& unit);
// A whole number from min to max inclusive.
CLI::Validator WholeWithin(long min, long max, const std::string& unit = "");
// A whole number of the list.
CLI::Validator WholeOneOf(std::vector<long> values, const std::string& unit = "");

// Receiver type ids and their names as the type selection offers them:
// the host's catalogue; an id plus kSingleFrequencyOffset is the same model
// decoded on L1 only.
inline constexpr int kSingleFrequencyOffset = 255;
std::vector<std::pair<int, std::string>> ReceiverTypes();
// "17 Quevlan K210 (L1/L2), 19 ..." for messages.
std::string ReceiverTypeList();
CLI::Validator ReceiverType();
// The catalogue id and whether L1 only, of a valid --receiver-type value.
std::pair<int, bool> SplitReceiverType(int id);

// Five whole numbers 0-2, a,b,c,d,e; false with why.
bool ParseTrackingModes(const std::string& text, std::array<int, 5>& out, std::string& why);
CLI::Validator TrackingModes();

// RINEX header text: printable ASCII, at most width characters.
CLI::Validator HeaderText(std::size_t width);
// Three comma-separated finite numbers, each within +-limit.
CLI::Validator Triple(double limit);
// A position X,Y,Z (ECEF, metres) of a station on the ground.
CLI::Validator ReferencePosition();

// The check of a receiver or station option by its long name without the
// dashes ("elevation-mask", "met-speed" for the speed of --met), so that the
// command line and the station configuration take the same values and say
// the same of a wrong one. Throws std::out_of_range for a name not known.
const CLI::Validator& Check(const std::string& option);
// The message of that check for a value; empty when it passes.
std::string Checked(const std::string& option, std::string value);

// Options that only a live receiver acts on; a replay refuses them.
const std::vector<std::string>& LiveOnlyOptions();
// Hides them from a replay's help; the first given, if any.
void MarkLiveOnly(CLI::App& replay);
std::string LiveOnlyGiven(const CLI::App& replay);

}  // namespace quevlan::cli
