#pragma once
// The window framework's windows, as far as the host's data window and the
// selection dialog need them: a window is a handle with a message queue.
// PostMessageA may be called from any thread; the window's owner takes the
// messages in the order they were posted.
//
// Handles are numbers that are never reused, so a handle kept after its
// window was destroyed names no window rather than a newer one.
//
// Timers belong to a window and arrive as WM_TIMER messages on the thread
// that takes the window's messages: when the owner looks at its queue and
// the clock in force (platform::CurrentClock()) has passed a timer's due
// time, it gets one WM_TIMER for it, after the posted messages. Under a
// virtual clock a timer therefore fires at the first look after the clock
// was moved past its time.

#include <cstddef>
#include <cstdint>
#include <memory>

struct HWND__;
using HWND = HWND__*;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

constexpr UINT WM_TIMER = 0x0113;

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
    // Posted messages only; timers due are not counted.
    std::size_t PendingMessages() const;

    // Starts (or, for an id running already, restarts) a timer that fires
    // every elapse_ms milliseconds (10 at least). Returns the id, or 0 when
    // there is no window or id is 0.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse_ms);
    // False when no timer with the id runs.
    bool KillTimer(UINT_PTR id);
    bool HasTimer(UINT_PTR id) const;

    // Hands the message to WindowProc.
    LRESULT DispatchMessage(const MSG& msg);
    // The owner's event loop step: dispatches the messages posted before the
    // call, then one WM_TIMER for every timer due; returns how many.
    int PumpMessages();

    HWND m_hWnd = nullptr;

    struct Queue;

protected:
    // The window's message handling: WM_TIMER goes to OnTimer, every other
    // message to DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void OnTimer(UINT_PTR id);
    // Default processing: nothing.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

private:
    std::shared_ptr<Queue> queue_;
};

// A modeless dialog as a module supplies it: a window made from a dialog
// template that a loaded module registered under its id.
struct DialogControl {
    const char* kind;  // "button", ...
    const char* text;
    int id;
};

struct DialogTemplate {
    const char* caption;
    int width, height;  // dialog units
    const char* font;
    int font_size;
    bool visible;
    const DialogControl* controls;
    int control_count;
};

// The templates of the loaded modules. A module adds its own at load and
// removes them at unload; a lookup finds the one added last under an id.
// AddDialogTemplate returns the registration to remove, 0 for a null template.
int AddDialogTemplate(UINT id, const DialogTemplate* dialog);
void RemoveDialogTemplate(int registration);
const DialogTemplate* FindDialogTemplate(UINT id);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT template_id, CWnd* parent = nullptr)
        : template_id_(template_id), parent_(parent) {}

    // Creates the window from the template; false when the window exists
    // already or no module supplies a template with the id.
    bool Create(UINT template_id, CWnd* parent = nullptr);
    // The template the window was made from; null without a window.
    const DialogTemplate* GetTemplate() const { return m_hWnd ? template_ : nullptr; }
    UINT GetTemplateId() const { return template_id_; }
    CWnd* GetParent() const { return parent_; }

    bool IsWindowEnabled() const { return enabled_; }
    void EnableWindow(bool enable) { enabled_ = enable; }

    // Exchange between the controls and the members: nothing by default.
    virtual void DoDataExchange() {}
    // While another window runs modally over this one, this one takes no
    // input.
    virtual void BeginModalState() { EnableWindow(false); }
    virtual void EndModalState() { EnableWindow(true); }

private:
    UINT template_id_;
    CWnd* parent_;
    const DialogTemplate* template_ = nullptr;
    bool enabled_ = true;
};
