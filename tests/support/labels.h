#pragma once
// ctest labels a test carries, written beside the test:
//
//   QUEVLAN_LABEL_THREADS(TcpLinkTest, *);                      // every test of the suite
//   QUEVLAN_LABEL_THREADS(Window, PostsFromManyThreadsKeepEachThreadsOrder);
//
// "threads": the test crosses threads (a stream's delivery thread, links, a
// serving thread, posts from other threads); the tsan preset runs only those.
// Parameterised and typed instances of a suite or test are included. The
// test executables' main (support/test_main.cpp) turns --gtest_filter=@threads
// into the tests that carry the label and -@threads into the others; ctest's
// discovery asks for both.

namespace testsupport {

// Records the label; true so that it can initialise a static.
bool LabelThreads(const char* suite, const char* test);

}  // namespace testsupport

#define QUEVLAN_LABEL_CAT2(a, b) a##b
#define QUEVLAN_LABEL_CAT(a, b) QUEVLAN_LABEL_CAT2(a, b)
#define QUEVLAN_LABEL_THREADS(suite, test)                                                   \
    [[maybe_unused]] static const bool QUEVLAN_LABEL_CAT(quevlan_label_threads_, __LINE__) = \
        ::testsupport::LabelThreads(#suite, #test)
