#pragma once
// Running the built programs from tests as a user's shell would, and reading
// what they left behind.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// A word for sh -c, whatever it holds.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a command without input, its output and errors into log; its exit
// status, or -1 when it did not exit.
inline int RunProgram(const std::string& command, const std::filesystem::path& log) {
    const std::string line = command + " </dev/null >" + Quote(log.string()) + " 2>&1";
    const int rc = std::system(line.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string ReadAll(const std::filesystem::path& p) {
    std::ostringstream s;
    std::ifstream in(p);
    s << in.rdbuf();
    return s.str();
}

}  // namespace testsupport
