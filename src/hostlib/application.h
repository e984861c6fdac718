#pragma once
// The host's application object, as the host library and the data blocks
// see it. The host installs it once at start-up; the data blocks ask it, by
// a run-time type test, whether it counts their instances (ARefCountMan).
//
// Both classes have their key functions in the host library, so every
// module of the process shares one type identity for the test.

class AApplication {
public:
    virtual ~AApplication();
};

// Counts live instances per class name, so that a leaked block shows.
class ARefCountMan {
public:
    // 0: one more instance of the class.
    virtual void CountUp(int kind, const char* className) = 0;
    // 1: one instance fewer.
    virtual void CountDown(int kind, const char* className) = 0;
    virtual ~ARefCountMan();
};

// The application object in force (null: none). Safe to call from any
// thread; the host sets it before it loads plug-ins and clears it after.
void SetApplicationObject(AApplication* app);
AApplication* GetApplicationObject();
// The application object as a reference-count manager; null when it is none.
ARefCountMan* GetRefCountManager();

// Installs an application object for the life of the object.
class ScopedApplicationObject {
public:
    explicit ScopedApplicationObject(AApplication* app) : previous_(GetApplicationObject()) {
        SetApplicationObject(app);
    }
    ~ScopedApplicationObject() { SetApplicationObject(previous_); }
    ScopedApplicationObject(const ScopedApplicationObject&) = delete;
    ScopedApplicationObject& operator=(const ScopedApplicationObject&) = delete;

private:
    AApplication* previous_;
};
