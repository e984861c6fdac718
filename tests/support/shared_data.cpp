/*
 * Finds a shared data file beside the source tree, where the QUEVLAN_SOURCE_DIR environment
 * variable takes precedence over the macro of the same name.
 */
#include "support/shared_data.h"

#include <cstdlib>
#include <filesystem>

namespace testsupport {

std::string SharedDataPath(const std::string& relative) {
    const char* root = std::getenv("QUEVLAN_SOURCE_DIR");
    std::filesystem::path base = root ? root : QUEVLAN_SOURCE_DIR;
    const auto p = base / ".." / "shared" / "data" / relative;
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return std::filesystem::weakly_canonical(p, ec).string();
    return {};
}

}  // namespace testsupport
