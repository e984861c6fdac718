#pragma once
// The window framework's windows, as far as the host's data window and the
// selection dialog need them: a window is a handle with a message queue.
// PostMessageA may be called from any thread; the window's owner takes the
// messages in the order they were posted.
//
// Handles are numbers that are never reused, so a handle kept after its
// window was destroyed names no window rather than a newer one.

#include <cstddef>
#include <cstdint>
#include <memory>

struct HWND__;
using HWND = HWND__*;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Results of a modal run.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// True while hwnd names an existing window.
bool IsWindow(HWND hwnd);

// Puts the message at the end of the window's queue. False when hwnd names
// no window; the message is then not queued and its parameters stay the
// caller's.
bool PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Creates the window: a new handle and an empty queue. False when the
    // window exists already.
    bool Create();
    // Destroys the window. Messages still queued are dropped, so an owner
    // that receives objects by message drains the queue first. Blocked
    // GetMessage calls return false. False when there was no window.
    virtual bool DestroyWindow();

    HWND GetSafeHwnd() const { return m_hWnd; }

    // Takes the oldest message; waits until one arrives. False when the
    // window is destroyed (or never existed) and nothing is queued.
    bool GetMessage(MSG& msg);
    // Takes (or with remove false, only reads) the oldest message; false at
    // once when the queue is empty.
    bool PeekMessage(MSG& msg, bool remove = true);
    std::size_t PendingMessages() const;

    HWND m_hWnd = nullptr;

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
};
