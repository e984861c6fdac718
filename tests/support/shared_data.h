#pragma once
// Where the shared reference data lie: ../shared beside the repository.
#include <string>

namespace testsupport {

// Path of a file under shared/data, or an empty string when it is absent.
std::string SharedDataPath(const std::string& relative);

}  // namespace testsupport

// Skips the current test with a clear message when the file is absent.
#define QV_REQUIRE_SHARED(var, relative)                                              \
    const std::string var = ::testsupport::SharedDataPath(relative);                  \
    if (var.empty()) GTEST_SKIP() << "shared data file " << (relative)               \
                                  << " not found beside the repository (../shared/data)"
