#pragma once
// The kernel's object root and the shared parts of every server and client.
//
// A decoder is one object with many server and client faces; Object,
// Semaphore and Client_Server are virtual bases shared by all of them, so the
// whole object has one name, one error handler and one line speed interface.

#include <mutex>
#include <string>

#include "kernel/error_handler.h"

// Message numbers the kernel passes between servers and clients.
using CL_Mesg = int;

namespace msg {
constexpr CL_Mesg kRequestPrompt = 70;  // server asks the client for its next Request
constexpr CL_Mesg kDataReady = 80;      // the amount last requested is available
constexpr CL_Mesg kIdle = 200;          // the input has nothing to deliver
constexpr CL_Mesg kResetAll = 20000;
// Messages a decoder passes on to its clients (40 also ticks it, as 200);
// what they mean is the kernel's.
constexpr CL_Mesg kRoute10 = 10;
constexpr CL_Mesg kRoute20 = 20;
constexpr CL_Mesg kRoute30 = 30;  // to the ephemeris clients only
constexpr CL_Mesg kIdle40 = 40;
constexpr CL_Mesg kRoute50 = 50;
constexpr CL_Mesg kRoute140 = 140;
constexpr CL_Mesg kRoute150 = 150;
}  // namespace msg

class Object {
public:
    explicit Object(const char* name = "Object");
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
    virtual ~Object();

    static const char* ClassName() { return "Object"; }

    const char* Name() const { return name_.c_str(); }
    void Set_Name(const char* name) { name_ = name ? name : ""; }

    virtual bool IsValid() const { return valid_; }
    // True when this object answers to the class name.
    virtual bool IsInheritedFrom(const char* name) const;

    void Set_Error_Handler(Error_Handler* handler) { handler_ = handler; }
    Error_Handler& Get_Error_Handler() const {
        return handler_ ? *handler_ : Error_Handler::Default();
    }

    // Deletes a kernel object.
    static void Destruct(Object* object) { delete object; }

private:
    std::string name_;
    Error_Handler* handler_ = nullptr;
    bool valid_ = true;
};

// A report from inside an object, with the place it was made.
#define QV_REPORT(level, code, ...)                                   \
    do {                                                              \
        Error_Handler& qv_eh_ = this->Get_Error_Handler();            \
        qv_eh_.Set(__FILE__, __LINE__);                               \
        qv_eh_.Print_Out((level), (code), __VA_ARGS__);               \
    } while (0)

// The kernel's semaphore: a recursive lock, so an object that holds it may
// call its own locked operations.
class Semaphore : public virtual Object {
public:
    Semaphore() = default;
    explicit Semaphore(const char* name) : Object(name) {}
    Semaphore(const Semaphore&) : Object() {}
    Semaphore& operator=(const Semaphore&) { return *this; }
    void Lock() const { mutex_.lock(); }
    void Unlock() const { mutex_.unlock(); }

private:
    mutable std::recursive_mutex mutex_;
};

class Semaphore_Lock {
public:
    explicit Semaphore_Lock(const Semaphore& s) : s_(s) { s_.Lock(); }
    ~Semaphore_Lock() { s_.Unlock(); }
    Semaphore_Lock(const Semaphore_Lock&) = delete;
    Semaphore_Lock& operator=(const Semaphore_Lock&) = delete;

private:
    const Semaphore& s_;
};

// What servers and clients share: the line speed interface. A byte client
// that is a real line (a serial port) answers it; the default has no line.
class Client_Server : public virtual Object {
public:
    Client_Server() = default;
    explicit Client_Server(const char* name) : Object(name) {}
    static const char* ClassName() { return "Client_Server"; }

    virtual bool Set_Speed(unsigned long) { return false; }
    virtual unsigned long Get_Speed() { return 0; }

    bool IsInheritedFrom(const char* name) const override;
};
