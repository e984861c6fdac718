/*
 * Turns error codes into short names, and errno values into a Status with advice for the user. The
 * two translators group errno values that call for the same remedy and fall back to kIo with the
 * system's own text for the others. Both return a failure whatever number they get, 0 included, so
 * they are to be called only after something has failed.
 */
#include "streams/status.h"

#include <cerrno>
#include <cstring>

namespace streams {

// Returns string literals, which live as long as the program; the caller does not free them.
const char* ErrorName(Error error) {
    // Without a default label, compilers can warn when a new Error value has no name here.
    switch (error) {
        case Error::kNone: return "ok";
        case Error::kBadUri: return "bad stream address";
        case Error::kBadSpeed: return "unsupported line speed";
        case Error::kNoSuchDevice: return "no such device";
        case Error::kPermissionDenied: return "permission denied";
        case Error::kPortInUse: return "port in use";
        case Error::kNotSerial: return "not a serial device";
        case Error::kConnectionRefused: return "connection refused";
        case Error::kHostNotFound: return "host not found";
        case Error::kUnreachable: return "host unreachable";
        case Error::kTimedOut: return "timed out";
        case Error::kRecordFile: return "record file";
        case Error::kReplayFile: return "replay file";
        case Error::kAlreadyOpen: return "already open";
        case Error::kIo: return "i/o error";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "unknown";
}

// Takes errors from opening the device as well as from locking and setting it up, so the cases
// cover more than a failed open call.
Status SerialOpenError(const std::string& device, int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        // ENODEV and ENXIO can come up although the device file exists, when no hardware stands
        // behind it.
        case ENXIO:
            return Status::Fail(Error::kNoSuchDevice,
                                "serial device " + device +
                                    " does not exist: check that the receiver's cable or USB adapter "
                                    "is plugged in and the device name (ls /dev/ttyUSB* /dev/ttyS*)");
        case EACCES:
        case EPERM:
            return Status::Fail(Error::kPermissionDenied,
                                "no permission to open " + device +
                                    ": add the user to the dialout group (sudo usermod -aG dialout "
                                    "$USER) and log in again");
        case EBUSY:
        // The usual result of a non-blocking lock attempt on a port locked elsewhere, treated like
        // EBUSY.
        case EWOULDBLOCK:
            return Status::Fail(Error::kPortInUse,
                                "serial port " + device +
                                    " is in use by another program: close that program (fuser " +
                                    device + " names it) and try again");
        // A regular file can be opened, but terminal calls on it fail with ENOTTY; the path is
        // wrong then, not the cable.
        case ENOTTY:
        case EINVAL:
            return Status::Fail(Error::kNotSerial,
                                device + " is not a serial device: give the receiver's port, e.g. "
                                         "serial:/dev/ttyUSB0");
        case EIO:
            return Status::Fail(Error::kIo, "serial device " + device +
                                                " does not answer (input/output error): replug the "
                                                "adapter or check the port");
        default:
            // EMFILE, for instance, ends the text with "Too many open files". strerror may reuse
            // its buffer, so its text is copied into the message at once.
            return Status::Fail(Error::kIo, "cannot open serial device " + device + ": " +
                                                std::strerror(err));
    }
}

// The address in where goes only into the text; the kind of error depends on err alone.
Status TcpConnectError(const std::string& where, int err) {
    switch (err) {
        case ECONNREFUSED:
            return Status::Fail(Error::kConnectionRefused,
                                "connection to " + where +
                                    " refused: check that the receiver is on and that its network "
                                    "port is enabled at that number");
        // The system's own connect timeout. It shares kTimedOut with a timer run by the caller,
        // but names no number of seconds.
        case ETIMEDOUT:
            return Status::Fail(Error::kTimedOut, "no answer from " + where +
                                                      ": check the address and the network");
        // These four all mean that no path leads to the host, unlike a refusal, where the host did
        // answer.
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
            return Status::Fail(Error::kUnreachable, "cannot reach " + where +
                                                         ": check the network cable and the address");
        default:
            return Status::Fail(Error::kIo,
                                "cannot connect to " + where + ": " + std::strerror(err));
    }
}

}  // namespace streams
