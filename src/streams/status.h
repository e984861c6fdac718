#pragma once
// What went wrong with a byte stream, worded for the person at the host: each
// text says what is wrong and what to do about it.

#include <string>

namespace streams {

enum class Error {
    kNone,
    kBadUri,             // the stream address cannot be read
    kBadSpeed,           // a line speed the port cannot run at
    kNoSuchDevice,       // the serial device does not exist
    kPermissionDenied,   // no right to open the device
    kPortInUse,          // another program holds the port
    kNotSerial,          // the path is not a serial device
    kConnectionRefused,  // nothing listens at the address
    kHostNotFound,       // the host name does not resolve
    kUnreachable,        // no route to the host or network
    kTimedOut,           // no answer within the connect time
    kRecordFile,         // the archive file cannot be written
    kReplayFile,         // a replay file cannot be read
    kAlreadyOpen,        // the stream is open already
    kIo,                 // any other system error
};

// Short name of an error, for logs and tests ("no such device").
const char* ErrorName(Error error);

struct Status {
    Error error = Error::kNone;
    std::string text;

    bool ok() const { return error == Error::kNone; }
    explicit operator bool() const { return ok(); }

    static Status Ok() { return {}; }
    static Status Fail(Error error, std::string text) { return {error, std::move(text)}; }
};

// The status for a serial device that could not be opened with errno err.
Status SerialOpenError(const std::string& device, int err);
// The status for a connection to where ("HOST:PORT") that failed with errno err.
Status TcpConnectError(const std::string& where, int err);

}  // namespace streams
