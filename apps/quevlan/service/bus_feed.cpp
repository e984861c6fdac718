/*
 * Turns what comes off the bus into what a decoder session can take: the run and number out of a
 * raw message's id, an opened consumer or an exit code, and payload bytes pumped until the
 * session's input stops moving.
 */
#include "service/bus_feed.h"

#include "app/session.h"
#include "blocks/clients.h"
#include "bus/consumer.h"
#include "common/exit_codes.h"
#include "kernel/simulator_file_server.h"

namespace service {

namespace exit_code = quevlan::exit_code;

// Read from the right, so colons inside the station part do no harm: "A:raw:r7:42" gives run r7
// and n 42.
bool ParseRawId(const std::string& id, std::string& run, std::uint64_t& n) {
    const std::size_t c3 = id.rfind(':');
    if (c3 == std::string::npos || c3 == 0) return false;
    const std::size_t c2 = id.rfind(':', c3 - 1);
    if (c2 == std::string::npos || c2 + 1 >= c3) return false;
    run = id.substr(c2 + 1, c3 - c2 - 1);
    const std::string num = id.substr(c3 + 1);
    // Nineteen digits at most: even 9999999999999999999 fits 64 bits, so stoull cannot throw.
    if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos || num.size() > 19) return false;
    n = std::stoull(num);
    return true;
}

int OpenConsumer(bus::Consumer& consumer, const std::string& stream, std::ostream& err) {
    std::string why;
    switch (consumer.Open(why)) {
        case bus::LinkStatus::kOk: return -1;
        case bus::LinkStatus::kUsage: err << "quevlan: " << why << "\n"; return exit_code::kUsage;
        case bus::LinkStatus::kInput: err << "quevlan: " << why << "\n"; return exit_code::kInput;
        case bus::LinkStatus::kUnreachable: err << "quevlan: " << why << "\n"; break;
        default:
            err << "quevlan: " << why << "; check that the server has JetStream (-js) and that the stream " << stream
                << " exists (quevlan bus-check creates it)\n";
            break;
    }
    consumer.Close();
    bus::ShutdownLibrary();
    return exit_code::kLink;
}

void PumpBytes(Simulator_File_Server& in, quevlan::Session& session, Collecting_Byte_Client& line,
               const std::string& bytes) {
    in.Append(bytes.data(), bytes.size());
    for (bool more = true; more;) {
        if (!in.IsEnabled()) in.Enable();
        const std::size_t before = in.Buffered();
        in.Pump();
        // Ends when the buffer is empty or a pass took nothing; bytes left over wait for the next
        // call.
        more = in.Buffered() > 0 && in.Buffered() != before;
        session.Pump();
        line.Take();
    }
}

}  // namespace service
