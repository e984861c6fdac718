// Windows and their message queues.
#include "platform/window.h"
#include "support/labels.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// Follows a window from creation to destruction and checks what its handle and queue do on the
// way. Messages are posted through the handle, from whatever thread, and taken out through the
// object by peeking or waiting. The handle is the weak link between the two: once the window is
// gone, posting to it fails instead of reaching a later window of the same object.
TEST(Window, HandleNamesTheWindowOnlyWhileItExists) {
    CWnd w;
    EXPECT_EQ(w.GetSafeHwnd(), nullptr);
    EXPECT_FALSE(IsWindow(nullptr));
    EXPECT_FALSE(PostMessageA(nullptr, 1, 0, 0));

    ASSERT_TRUE(w.Create());
    EXPECT_FALSE(w.Create()) << "a window exists already";
    const HWND first = w.GetSafeHwnd();
    EXPECT_TRUE(IsWindow(first));
    EXPECT_TRUE(PostMessageA(first, 1, 0, 0));

    EXPECT_TRUE(w.DestroyWindow());
    EXPECT_FALSE(w.DestroyWindow());
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(PostMessageA(first, 1, 0, 0));
    EXPECT_EQ(w.PendingMessages(), 0u) << "destroying drops what was queued";

    ASSERT_TRUE(w.Create());
    // The first handle is kept to the end so that it can be compared with, and tried against, the
    // second window of the same object.
    EXPECT_NE(w.GetSafeHwnd(), first) << "a handle is never reused";
    EXPECT_FALSE(PostMessageA(first, 1, 0, 0)) << "the old handle does not reach the new window";
    EXPECT_EQ(w.PendingMessages(), 0u);
}

TEST(Window, DestroyedWithTheObject) {
    // Declared outside the block so that the handle can still be tried after the window object is
    // gone.
    HWND h;
    {
        CWnd w;
        ASSERT_TRUE(w.Create());
        h = w.GetSafeHwnd();
    }
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessageA(h, 1, 0, 0));
}

TEST(Window, MessagesComeOutInPostingOrderWithTheirParameters) {
    CWnd w;
    ASSERT_TRUE(w.Create());
    const HWND h = w.GetSafeHwnd();
    for (UINT i = 0; i < 5; ++i)
        ASSERT_TRUE(PostMessageA(h, 0x8104, static_cast<WPARAM>(100 + i), -static_cast<LPARAM>(i)));
    EXPECT_EQ(w.PendingMessages(), 5u);

    MSG m;
    ASSERT_TRUE(w.PeekMessage(m, false));
    EXPECT_EQ(m.wParam, 100u) << "peeking without removing leaves the message";
    EXPECT_EQ(w.PendingMessages(), 5u);

    for (UINT i = 0; i < 5; ++i) {
        // Takes turns between the two ways out of the queue, peeking for even i and waiting for
        // odd, to show that they share one order. The wait returns at once, as a message is there.
        ASSERT_TRUE(i % 2 ? w.GetMessage(m) : w.PeekMessage(m));
        EXPECT_EQ(m.hwnd, h);
        EXPECT_EQ(m.message, 0x8104u);
        EXPECT_EQ(m.wParam, 100u + i);
        EXPECT_EQ(m.lParam, -static_cast<LPARAM>(i));
    }
    EXPECT_FALSE(w.PeekMessage(m));
}

TEST(Window, GetMessageWithoutAWindowReturnsAtOnce) {
    CWnd w;
    MSG m;
    // Without a window no message could arrive, so waiting would not end; it returns false
    // instead.
    EXPECT_FALSE(w.GetMessage(m));
    EXPECT_FALSE(w.PeekMessage(m));
}

QUEVLAN_LABEL_THREADS(Window, PostsFromManyThreadsKeepEachThreadsOrder);
// Several posters, one owner: every message arrives once, and each poster's
// messages arrive in the order it posted them.
TEST(Window, PostsFromManyThreadsKeepEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    CWnd w;
    ASSERT_TRUE(w.Create());
    const HWND h = w.GetSafeHwnd();

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([h, t] {
            // Each message says who posted it and when: the message number is the poster, wParam
            // its running count.
            for (int i = 0; i < kEach; ++i)
                PostMessageA(h, static_cast<UINT>(t), static_cast<WPARAM>(i), 0);
        });

    // The next count expected from each poster. Order between different posters is left open, so
    // there is one entry for each and not a single counter.
    std::vector<int> next(kThreads, 0);
    bool in_order = true;
    MSG m;
    // Runs while the posters are still at work, for exactly 4 * 2000 = 8000 messages; GetMessage()
    // waits whenever the queue is empty for the moment.
    for (int n = 0; n < kThreads * kEach; ++n) {
        ASSERT_TRUE(w.GetMessage(m));
        // The message number is used as an index just below, so it has to be checked first.
        ASSERT_LT(m.message, static_cast<UINT>(kThreads));
        if (static_cast<int>(m.wParam) != next[m.message]) in_order = false;
        ++next[m.message];
    }
    for (auto& p : posters) p.join();
    EXPECT_TRUE(in_order);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], kEach);
    EXPECT_FALSE(w.PeekMessage(m));
}

QUEVLAN_LABEL_THREADS(Window, DestroyingTheWindowEndsAWaitingGetMessage);
TEST(Window, DestroyingTheWindowEndsAWaitingGetMessage) {
    CWnd w;
    ASSERT_TRUE(w.Create());
    // Starts as true so that false at the end can only come from GetMessage().
    bool got = true;
    std::thread owner([&] {
        MSG m;
        got = w.GetMessage(m);
    });
    // May run before the other thread has begun to wait or while it is waiting; GetMessage() has
    // to return false either way.
    w.DestroyWindow();
    // The join also makes it correct to read got here without a lock.
    owner.join();
    EXPECT_FALSE(got);
}
