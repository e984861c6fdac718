#pragma once
// What the programs reading the bus share: the raw message's id, the
// consumer opened with the exit code of its failure, and a station's bytes
// through the decoder as quevlan replay pumps a recording.
#include <cstdint>
#include <ostream>
#include <string>

class Simulator_File_Server;
class Collecting_Byte_Client;

namespace bus {
class Consumer;
}

namespace quevlan {
class Session;
}

namespace service {

// "<station>:raw:<run>:<n>"; false for any other id.
bool ParseRawId(const std::string& id, std::string& run, std::uint64_t& n);

// Opens the consumer; -1 when it is open, else the exit code, what is wrong
// said on err (stream: the stream's name, for the hint).
int OpenConsumer(bus::Consumer& consumer, const std::string& stream, std::ostream& err);

// The bytes through the session, pumped as quevlan replay pumps a
// recording: the replay holds itself at each epoch and is let go at once.
void PumpBytes(Simulator_File_Server& in, quevlan::Session& session, Collecting_Byte_Client& line,
               const std::string& bytes);

}  // namespace service
