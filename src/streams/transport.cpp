/*
 * Turns an I/O error code into report text, with its own wording for common line failures and the
 * library's message otherwise.
 */
#include "streams/transport.h"

#include <cerrno>

namespace streams::detail {

std::string DescribeIoError(const asio::error_code& ec) {
    if (ec == asio::error::eof) return "end of stream (the other side hung up)";
    // The errno constants are compared only here because other categories number their errors
    // differently.
    if (ec.category() == asio::system_category()) {
        switch (ec.value()) {
            case EIO: return "input/output error (device unplugged?)";
            case ECONNRESET: return "connection reset by the receiver";
            case EPIPE: return "broken pipe (the other side closed the line)";
            case ETIMEDOUT: return "no answer from the other side (timed out)";
            default: break;
        }
    }
    return ec.message();
}

}  // namespace streams::detail
