// The texts of open failures tell the person at the host what to do.
#include "streams/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

using streams::Error;

TEST(Status, OpenFailuresNameTheCauseAndTheRemedy) {
    struct Case {
        bool serial;
        int err;
        Error error;
        const char* hint;
    };
    // Rows that share an Error are told apart by the hint: ENOENT and ENODEV both give
    // kNoSuchDevice, yet the text must say something different for each. EISDIR and EMFILE stand
    // for causes with no error of their own and must come out as kIo.
    const std::vector<Case> cases = {
        {true, ENOENT, Error::kNoSuchDevice, "is plugged in"},
        {true, ENODEV, Error::kNoSuchDevice, "does not exist"},
        {true, EACCES, Error::kPermissionDenied, "dialout group"},
        {true, EPERM, Error::kPermissionDenied, "dialout group"},
        {true, EBUSY, Error::kPortInUse, "in use by another program"},
        {true, ENOTTY, Error::kNotSerial, "not a serial device"},
        {true, EIO, Error::kIo, "replug"},
        {true, EISDIR, Error::kIo, "Is a directory"},
        {false, ECONNREFUSED, Error::kConnectionRefused, "receiver is on"},
        {false, ETIMEDOUT, Error::kTimedOut, "check the address"},
        {false, EHOSTUNREACH, Error::kUnreachable, "network"},
        {false, ENETUNREACH, Error::kUnreachable, "network"},
        {false, EMFILE, Error::kIo, "cannot connect"},
    };
    for (const Case& c : cases) {
        // The rows share the expectations below, so the trace adds the errno that tells which row
        // failed.
        SCOPED_TRACE(c.err);
        // The flag picks the function here and, further down, the device or address that the text
        // must contain.
        const streams::Status s = c.serial ? streams::SerialOpenError("/dev/ttyUSB0", c.err)
                                           : streams::TcpConnectError("10.0.0.9:5017", c.err);
        EXPECT_FALSE(s.ok());
        EXPECT_EQ(s.error, c.error) << s.text;
        EXPECT_NE(s.text.find(c.serial ? "/dev/ttyUSB0" : "10.0.0.9:5017"), std::string::npos) << s.text;
        EXPECT_NE(s.text.find(c.hint), std::string::npos) << s.text;
    }
    // Success is read through the conversion to bool, which the failures above leave untested.
    EXPECT_TRUE(streams::Status::Ok());
    EXPECT_STREQ(streams::ErrorName(Error::kPortInUse), "port in use");
}

}  // namespace
