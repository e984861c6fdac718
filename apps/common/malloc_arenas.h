#pragma once
// glibc gives threads that allocate at once arenas of their own, up to eight
// per core: a host with a thread per station ends up with about a hundred
// arenas, each keeping freed memory of its own resident. A station allocates
// little once its epochs flow, so one arena per core is plenty. Called at the
// start of main, before any thread; MALLOC_ARENA_MAX in the environment
// still decides when set.

#include <malloc.h>

#include <cstdlib>
#include <thread>

namespace quevlan {

inline void LimitMallocArenas() {
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
    const unsigned cores = std::thread::hardware_concurrency();
    ::mallopt(M_ARENA_MAX, cores > 0 ? static_cast<int>(cores) : 1);
}

// Start-up, and the first seconds of data after it, allocate and free far
// more than a running station holds (with thousands of receivers starting
// at once, several hundred kB a station), and glibc keeps what was freed
// resident. Called once the stations have settled, it hands that back.
inline void ReleaseFreedMemory() { ::malloc_trim(0); }

}  // namespace quevlan
