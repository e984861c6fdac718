// The benchmark program: counts reports instead of printing them, runs every
// wait on a virtual clock so command pacing costs nothing, and ends with the
// table of each run against its floor. --table_only prints that table alone.
#include <cstring>

#include "bench_support.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
    bool table_only = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--table_only") == 0) {
            table_only = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Error_Handler::SetSink([](const Report&) { ++bench::g_reports; });
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    bench::RatioReporter reporter(table_only);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
