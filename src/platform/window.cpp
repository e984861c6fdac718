/*
 * Gives each window its own message queue and timers, found by handle through a registry of live
 * windows. Posters append to the queue under its mutex; the owner takes messages with GetMessage,
 * PeekMessage or PumpMessages, and DispatchMessage passes them to WindowProc, which turns a timer
 * message into OnTimer. Posted messages go before due timers, and timers follow the clock in
 * force. A dialog is a window that can be created only while a template is registered under its
 * id.
 */
#include "platform/window.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"

namespace {
// The shortest timer period; shorter ones would keep the owner busy.
constexpr UINT kMinTimerMs = 10;
// How long a GetMessage waits between looks at the clock while a timer runs:
// a virtual clock moves without telling the queue.
constexpr std::uint64_t kTimerPollMs = 10;
}  // namespace

struct CWnd::Queue {
    struct Timer {
        std::uint64_t period;
        // A point on the clock's time scale, not a remaining wait.
        std::uint64_t due;
    };

    // With the mutex held: a WM_TIMER for the timer due first, rescheduled.
    bool TakeDueTimer(HWND window, MSG& msg, bool remove) {
        if (timers.empty()) return false;
        const std::uint64_t now = platform::CurrentClock().NowMs();
        auto first = timers.end();
        // Among the timers already due the earliest wins; on a tie the lower id, since the map is
        // ordered by id.
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->second.due <= now && (first == timers.end() || it->second.due < first->second.due))
                first = it;
        if (first == timers.end()) return false;
        msg = MSG{window, WM_TIMER, first->first, 0};
        // Counted from now, not from the old due time, so missed periods are dropped: a timer of
        // 100 due at 1000 but taken at 1350 is next due at 1450.
        if (remove) first->second.due = now + first->second.period;
        return true;
    }
    // With the mutex held: milliseconds of the clock until the next timer.
    std::uint64_t UntilNextTimer() const {
        const std::uint64_t now = platform::CurrentClock().NowMs();
        std::uint64_t next = UINT64_MAX;
        // An overdue timer counts as 0, which also keeps the unsigned subtraction from wrapping.
        for (const auto& [id, t] : timers) next = std::min(next, t.due > now ? t.due - now : 0);
        return next;
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<MSG> messages;
    std::map<UINT_PTR, Timer> timers;
    HWND hwnd = nullptr;
    bool open = false;
};

namespace {

// Every live window by handle number. A poster holds the queue it found,
// so a window destroyed during the post cannot take the queue away under it.
struct Registry {
    std::mutex mutex;
    // Starts at 1 because number 0 would be the null handle.
    std::uintptr_t next = 1;
    std::unordered_map<std::uintptr_t, std::shared_ptr<CWnd::Queue>> windows;
};

Registry& Windows() {
    static Registry registry;
    return registry;
}

std::uintptr_t Number(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

std::shared_ptr<CWnd::Queue> Find(HWND hwnd) {
    if (!hwnd) return nullptr;
    Registry& r = Windows();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.windows.find(Number(hwnd));
    return it == r.windows.end() ? nullptr : it->second;
}

}  // namespace

bool IsWindow(HWND hwnd) { return Find(hwnd) != nullptr; }

bool PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<CWnd::Queue> q = Find(hwnd);
    if (!q) return false;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        // The queue may have been closed after Find returned it, so the open flag is tested again
        // under the queue's own mutex.
        if (!q->open) return false;
        q->messages.push_back(MSG{hwnd, message, wParam, lParam});
    }
    q->arrived.notify_one();
    return true;
}

CWnd::CWnd() : queue_(std::make_shared<Queue>()) {}

// Closes the queue even if a poster still shares it, so later posts through that pointer are
// refused.
CWnd::~CWnd() { CWnd::DestroyWindow(); }

bool CWnd::Create() {
    if (m_hWnd) return false;
    std::uintptr_t number;
    {
        // The registry lock is released before the queue lock is taken; nowhere are the two held
        // together. A post that finds the window in between is refused, as the queue is not open
        // yet.
        Registry& r = Windows();
        std::lock_guard<std::mutex> lock(r.mutex);
        number = r.next++;
        r.windows.emplace(number, queue_);
    }
    m_hWnd = reinterpret_cast<HWND>(number);
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->messages.clear();
    queue_->timers.clear();
    queue_->hwnd = m_hWnd;
    queue_->open = true;
    return true;
}

bool CWnd::DestroyWindow() {
    if (!m_hWnd) return false;
    {
        Registry& r = Windows();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.windows.erase(Number(m_hWnd));
    }
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->open = false;
        queue_->messages.clear();
        queue_->timers.clear();
        queue_->hwnd = nullptr;
    }
    // Wakes every waiting GetMessage, which then finds the queue empty and closed and returns
    // false.
    queue_->arrived.notify_all();
    m_hWnd = nullptr;
    return true;
}

bool CWnd::GetMessage(MSG& msg) {
    Queue& q = *queue_;
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        if (!q.messages.empty()) {
            msg = q.messages.front();
            q.messages.pop_front();
            return true;
        }
        if (!q.open) return false;
        if (q.TakeDueTimer(q.hwnd, msg, true)) return true;
        if (q.timers.empty()) {
            // With no timer running only a notification can end this wait, so posting, SetTimer
            // and DestroyWindow each give one.
            q.arrived.wait(lock);
        } else {
            // This wait is in real time: a timer 250 ms away is looked at again after 10 ms, one 3
            // ms away after 3.
            const std::uint64_t wait = std::min(q.UntilNextTimer(), kTimerPollMs);
            q.arrived.wait_for(lock, std::chrono::milliseconds(wait));
        }
    }
}

bool CWnd::PeekMessage(MSG& msg, bool remove) {
    Queue& q = *queue_;
    std::lock_guard<std::mutex> lock(q.mutex);
    if (!q.messages.empty()) {
        msg = q.messages.front();
        if (remove) q.messages.pop_front();
        return true;
    }
    // Without remove a due timer is not rescheduled, so the next look reports it again.
    return q.open && q.TakeDueTimer(q.hwnd, msg, remove);
}

std::size_t CWnd::PendingMessages() const {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    return queue_->messages.size();
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse_ms) {
    // Zero is the failure result, so it cannot serve as an id.
    if (id == 0) return 0;
    Queue& q = *queue_;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        if (!q.open) return 0;
        // A request for 3 ms becomes 10.
        const std::uint64_t period = std::max(elapse_ms, kMinTimerMs);
        // Setting an id that is already running replaces its period and starts the wait afresh.
        q.timers[id] = Queue::Timer{period, platform::CurrentClock().NowMs() + period};
    }
    // A waiting GetMessage starts to watch the clock.
    q.arrived.notify_all();
    return id;
}

bool CWnd::KillTimer(UINT_PTR id) {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    return queue_->timers.erase(id) > 0;
}

bool CWnd::HasTimer(UINT_PTR id) const {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    return queue_->timers.count(id) > 0;
}

LRESULT CWnd::DispatchMessage(const MSG& msg) { return WindowProc(msg.message, msg.wParam, msg.lParam); }

int CWnd::PumpMessages() {
    // What is posted while the handlers run waits for the next step, so a
    // handler that posts to its own window cannot hold the loop.
    std::vector<MSG> posted;
    std::vector<MSG> timers;
    {
        Queue& q = *queue_;
        std::lock_guard<std::mutex> lock(q.mutex);
        posted.assign(q.messages.begin(), q.messages.end());
        q.messages.clear();
        MSG timer;
        // Takes are limited to the number of running timers, so a clock that moves during the loop
        // cannot prolong it.
        const std::size_t running = q.open ? q.timers.size() : 0;
        for (std::size_t i = 0; i < running && q.TakeDueTimer(q.hwnd, timer, true); ++i)
            timers.push_back(timer);
    }
    int dispatched = 0;
    // Handlers run with the mutex released, because they may post, set or kill timers, and each of
    // these locks it again.
    for (const MSG& m : posted) {
        DispatchMessage(m);
        ++dispatched;
    }
    for (const MSG& m : timers) {
        // A handler before it may have killed the timer.
        if (!HasTimer(m.wParam)) continue;
        DispatchMessage(m);
        ++dispatched;
    }
    return dispatched;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        OnTimer(static_cast<UINT_PTR>(wParam));
        return 0;
    }
    return DefWindowProc(message, wParam, lParam);
}

void CWnd::OnTimer(UINT_PTR) {}

LRESULT CWnd::DefWindowProc(UINT, WPARAM, LPARAM) { return 0; }

// ---- dialogs ----------------------------------------------------------------

namespace {

// Entries stay in the order of registration, and one id may occur several times. Only the pointer
// to a template is kept, so the template must outlive its entry and any use of a pointer found
// here.
struct TemplateRegistry {
    std::mutex mutex;
    int next = 1;
    struct Entry {
        int registration;
        UINT id;
        const DialogTemplate* dialog;
    };
    std::vector<Entry> entries;
};

// Never destroyed: modules remove their templates from static destructors,
// which may run after this library's own.
TemplateRegistry& Templates() {
    static TemplateRegistry* registry = new TemplateRegistry;
    return *registry;
}

}  // namespace

int AddDialogTemplate(UINT id, const DialogTemplate* dialog) {
    if (!dialog) return 0;
    TemplateRegistry& r = Templates();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Numbers start at 1, which leaves 0 to report a null template.
    const int registration = r.next++;
    r.entries.push_back({registration, id, dialog});
    return registration;
}

void RemoveDialogTemplate(int registration) {
    TemplateRegistry& r = Templates();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.erase(std::remove_if(r.entries.begin(), r.entries.end(),
                                   [registration](const auto& e) { return e.registration == registration; }),
                    r.entries.end());
}

const DialogTemplate* FindDialogTemplate(UINT id) {
    TemplateRegistry& r = Templates();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Searched from the back, so the latest registration of an id wins; once it is removed, the
    // one before it is found again.
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
        if (it->id == id) return it->dialog;
    return nullptr;
}

bool CDialog::Create(UINT template_id, CWnd* parent) {
    if (m_hWnd) return false;
    // Looked up before the window is made, so an unknown id leaves no handle behind, and the
    // members below change only on success.
    const DialogTemplate* dialog = FindDialogTemplate(template_id);
    if (!dialog) return false;
    if (!CWnd::Create()) return false;
    template_id_ = template_id;
    parent_ = parent;
    template_ = dialog;
    enabled_ = true;
    return true;
}
