// Window timers on the clock in force, and dialogs made from the templates
// that modules supply.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/window.h"

namespace {

// Drives windows by hand on a virtual clock: a test sets timers, advances the clock, pumps the
// messages and looks at what this recording window received. Timers do not fire by themselves when
// the clock moves; they are noticed when the queue is pumped, peeked at or waited on. The dialog
// tests cover the list of templates, from which a window can be created only while one with its
// number is registered.
class TimerWindow : public CDialog {
public:
    TimerWindow() : CDialog(0) {}
    std::vector<UINT_PTR> fired;
    std::vector<UINT> other;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Only notes the message; everything still goes to the base class, which is what turns
        // WM_TIMER into the OnTimer() call.
        if (message != WM_TIMER) other.push_back(message);
        return CDialog::WindowProc(message, wParam, lParam);
    }
    void OnTimer(UINT_PTR id) override { fired.push_back(id); }
};

constexpr DialogTemplate kTemplate = {"Test", 10, 20, "Font", 8, false, nullptr, 0};

class WindowTimer : public ::testing::Test {
protected:
    // The clock must be in force before Create() in the body. Members are built in the order they
    // are declared, so clock has to stay above scoped_, which refers to it and is also destroyed
    // before it.
    WindowTimer() : scoped_(clock), registration_(AddDialogTemplate(7001, &kTemplate)) {
        EXPECT_TRUE(w.Create(7001));
    }
    ~WindowTimer() override { RemoveDialogTemplate(registration_); }

    platform::VirtualClock clock;
    TimerWindow w;

private:
    platform::ScopedClock scoped_;
    int registration_;
};

TEST_F(WindowTimer, FiresWhenTheLoopLooksAfterItsTimeAndRepeats) {
    EXPECT_EQ(w.SetTimer(5, 2000), 5u);
    EXPECT_EQ(w.PumpMessages(), 0);
    clock.Advance(1999);
    EXPECT_EQ(w.PumpMessages(), 0);
    clock.Advance(1);
    EXPECT_EQ(w.PumpMessages(), 1);
    EXPECT_EQ(w.fired, (std::vector<UINT_PTR>{5}));
    EXPECT_EQ(w.PumpMessages(), 0) << "once per period";
    clock.Advance(2000);
    EXPECT_EQ(w.PumpMessages(), 1);

    // Restarting moves the due time; killing stops it.
    clock.Advance(1500);
    // Set at 5500 ms, so the due time moves from 6000 to 7500. At 6100 the old timer would have
    // fired, the new one has not.
    w.SetTimer(5, 2000);
    clock.Advance(600);
    EXPECT_EQ(w.PumpMessages(), 0);
    EXPECT_TRUE(w.KillTimer(5));
    EXPECT_FALSE(w.KillTimer(5));
    clock.Advance(5000);
    EXPECT_EQ(w.PumpMessages(), 0);
    // Two in all, at 2000 and 4000 ms; nothing was added after the restart or the kill.
    EXPECT_EQ(w.fired.size(), 2u);
}

TEST_F(WindowTimer, PostedMessagesComeFirstThenEveryTimerDue) {
    w.SetTimer(1, 100);
    w.SetTimer(2, 50);
    w.SetTimer(3, 0);  // at least 10 ms
    ASSERT_TRUE(PostMessageA(w.GetSafeHwnd(), 0x400, 0, 0));
    clock.Advance(100);
    // One posted message and three timers. Timer 3 counts once although its 10 ms have passed ten
    // times, as missed periods are not made up for.
    EXPECT_EQ(w.PumpMessages(), 4);
    EXPECT_EQ(w.other, (std::vector<UINT>{0x400}));
    EXPECT_EQ(w.fired, (std::vector<UINT_PTR>{3, 2, 1})) << "earliest due first";

    // Peeking and waiting see timers too, after the posted messages.
    clock.Advance(10);
    MSG m;
    ASSERT_TRUE(w.PeekMessage(m));
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, 3u);
    clock.Advance(40);
    ASSERT_TRUE(w.GetMessage(m));
    // The id is left unchecked, because after these 40 ms timers 3 and 2 have both run through
    // their periods.
    EXPECT_EQ(m.message, WM_TIMER);
}

TEST_F(WindowTimer, NoTimerWithoutAWindowOrWithIdZero) {
    EXPECT_EQ(w.SetTimer(0, 100), 0u);
    // Never created, so it has no window for a timer to belong to; the result is 0, the same as
    // for id zero.
    TimerWindow none;
    EXPECT_EQ(none.SetTimer(9, 100), 0u);
    EXPECT_FALSE(none.HasTimer(9));

    w.SetTimer(9, 100);
    w.DestroyWindow();
    EXPECT_FALSE(w.HasTimer(9)) << "destroying the window ends its timers";
    clock.Advance(1000);
    EXPECT_EQ(w.PumpMessages(), 0);
}

// A handler that kills another timer due in the same step keeps it from
// firing.
TEST_F(WindowTimer, KilledInTheSameStepDoesNotFire) {
    class Killer : public TimerWindow {
    protected:
        void OnTimer(UINT_PTR id) override {
            TimerWindow::OnTimer(id);
            // Both timers are due at 20 ms, and timer 1 goes first because it was due at 10. The
            // pump therefore has to look at the timers again before each call; a list drawn up
            // beforehand would still fire timer 2.
            KillTimer(2);
        }
    };
    Killer k;
    ASSERT_TRUE(k.Create(7001));
    k.SetTimer(1, 10);
    k.SetTimer(2, 20);
    clock.Advance(20);
    EXPECT_EQ(k.PumpMessages(), 1);
    EXPECT_EQ(k.fired, (std::vector<UINT_PTR>{1}));
}

TEST(Dialog, MadeFromTheTemplateOfTheModuleLoadedLast) {
    constexpr DialogTemplate first = {"First", 1, 1, "F", 8, false, nullptr, 0};
    constexpr DialogTemplate second = {"Second", 2, 2, "F", 8, false, nullptr, 0};
    CDialog d(7002);
    EXPECT_FALSE(d.Create(7002)) << "no module supplies the template";
    const int a = AddDialogTemplate(7002, &first);
    const int b = AddDialogTemplate(7002, &second);
    // A null template is refused with 0, so it does not hide the two registered before it.
    EXPECT_EQ(AddDialogTemplate(7002, nullptr), 0);
    ASSERT_TRUE(d.Create(7002));
    EXPECT_FALSE(d.Create(7002)) << "a window exists already";
    EXPECT_STREQ(d.GetTemplate()->caption, "Second");
    EXPECT_TRUE(IsWindow(d.GetSafeHwnd()));
    d.BeginModalState();
    EXPECT_FALSE(d.IsWindowEnabled());
    d.EndModalState();
    EXPECT_TRUE(d.IsWindowEnabled());
    EXPECT_TRUE(d.DestroyWindow());
    // The window must be gone before the next Create(), which refuses while one exists.
    EXPECT_EQ(d.GetTemplate(), nullptr);

    RemoveDialogTemplate(b);
    ASSERT_TRUE(d.Create(7002));
    // With the later registration removed, the earlier one counts again.
    EXPECT_STREQ(d.GetTemplate()->caption, "First");
    d.DestroyWindow();
    RemoveDialogTemplate(a);
    EXPECT_EQ(FindDialogTemplate(7002), nullptr);
}

}  // namespace
