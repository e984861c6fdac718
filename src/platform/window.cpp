#include "platform/window.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

struct CWnd::Queue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<MSG> messages;
    bool open = false;
};

namespace {

// Every live window by handle number. A poster holds the queue it found,
// so a window destroyed during the post cannot take the queue away under it.
struct Registry {
    std::mutex mutex;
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
        if (!q->open) return false;
        q->messages.push_back(MSG{hwnd, message, wParam, lParam});
    }
    q->arrived.notify_one();
    return true;
}

CWnd::CWnd() : queue_(std::make_shared<Queue>()) {}

CWnd::~CWnd() { CWnd::DestroyWindow(); }

bool CWnd::Create() {
    if (m_hWnd) return false;
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->messages.clear();
        queue_->open = true;
    }
    Registry& r = Windows();
    std::lock_guard<std::mutex> lock(r.mutex);
    const std::uintptr_t number = r.next++;
    r.windows.emplace(number, queue_);
    m_hWnd = reinterpret_cast<HWND>(number);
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
    }
    queue_->arrived.notify_all();
    m_hWnd = nullptr;
    return true;
}

bool CWnd::GetMessage(MSG& msg) {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    queue_->arrived.wait(lock, [this] { return !queue_->messages.empty() || !queue_->open; });
    if (queue_->messages.empty()) return false;
    msg = queue_->messages.front();
    queue_->messages.pop_front();
    return true;
}

bool CWnd::PeekMessage(MSG& msg, bool remove) {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (queue_->messages.empty()) return false;
    msg = queue_->messages.front();
    if (remove) queue_->messages.pop_front();
    return true;
}

std::size_t CWnd::PendingMessages() const {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    return queue_->messages.size();
}
