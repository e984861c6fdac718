#pragma once
// The host application's side of the plug-in boundary: the host object that
// plug-ins receive in LoadApp, its interface manager (id 102) and its
// receiver-type catalogue (id 156), and the reference-count manager that
// the data blocks report their instances to. The host object is also the
// application object: the host installs it with SetApplicationObject.
//
// Every object counts the calls made on it, so tests can check that a
// plug-in releases what it obtained.

#include <atomic>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/qh_interfaces.h"
#include "hostlib/application.h"

class HostApp;

// Live block instances per class name. A count above zero after everything
// was released is a leak; below zero, an instance counted down twice.
class RefCountManager : public ARefCountMan {
public:
    void CountUp(int kind, const char* className) override;
    void CountDown(int kind, const char* className) override;

    long Count(const std::string& className) const;
    // Sum over all classes.
    long Total() const;
    // The classes whose count is not zero.
    std::map<std::string, long> Counts() const;
    // One line per class whose count is not zero ("RawObsBlock 2"), or
    // "no live blocks".
    void Print(std::ostream& out) const;
    std::string Report() const;

private:
    void Add(const char* className, long n);

    // Hashed and found by the name as it is: every block counts twice.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, long, NameHash, std::equal_to<>> counts_;
};

// The host's register of plug-in factories: one factory per interface id.
class InterfaceManager : public QHInterMan {
public:
    explicit InterfaceManager(HostApp& host) : host_(host) {}

    QHUnknown* GetInterface(int id) override;
    int Release() override;
    // Registering again under the same id replaces the factory; 0.
    int RegisterFactory(int id, QHUnknown* factory) override;
    // 0 when that factory was registered under the id, -1 otherwise.
    int UnregisterFactory(int id, QHUnknown* factory) override;

    QHUnknown* GetFactory(int id) const;
    // Drops a registration without the factory's help (a plug-in unloaded
    // without unregistering).
    void Forget(int id);
    int Registrations() const { return registrations_; }
    int Unregistrations() const { return unregistrations_; }

private:
    HostApp& host_;
    mutable std::mutex mutex_;
    std::map<int, QHUnknown*> factories_;
    std::atomic<int> registrations_{0};
    std::atomic<int> unregistrations_{0};
};

// One receiver model of the catalogue.
class ReceiverTypeEntry : public QHReceiverType {
public:
    ReceiverTypeEntry(int id, std::string name, int frequencies, bool glonass);

    QHUnknown* GetInterface(int id) override;
    // The entry stays in the catalogue; returns how many obtained references
    // are still out.
    int Release() override;
    int GetText(int kind, char* buffer, int size) override;
    int GetTypeId() override { return id_; }
    int GetFrequencyCount() override { return frequencies_; }
    bool HasGlonass() override { return glonass_; }
    int GetMakerName(char* buffer, int size) override;
    int IsHidden(bool* hidden) override;

    const std::string& Name() const { return name_; }
    void SetHidden(bool hidden) { hidden_ = hidden; }
    void Obtained() { ++obtained_; }
    int ObtainedCount() const { return obtained_; }
    int ReleasedCount() const { return released_; }
    int TextReads() const { return text_reads_; }
    int HiddenQueries() const { return hidden_queries_; }

private:
    const int id_;
    const std::string name_;
    const int frequencies_;
    const bool glonass_;
    std::atomic<bool> hidden_{false};
    std::atomic<int> obtained_{0};
    std::atomic<int> released_{0};
    std::atomic<int> text_reads_{0};
    std::atomic<int> hidden_queries_{0};
};

// The receiver models the host knows, by receiver type id.
class ReceiverTypeCatalogue : public QHReceiverTypes {
public:
    explicit ReceiverTypeCatalogue(HostApp& host);

    QHUnknown* GetInterface(int id) override;
    int Release() override;
    // The entry, counted as obtained; null for an id the host does not know.
    QHReceiverType* GetReceiverType(int id, int kind) override;

    // The entry without counting; null for an unknown id.
    ReceiverTypeEntry* Find(int id);
    void SetHidden(int id, bool hidden);
    int Lookups() const { return lookups_; }

private:
    HostApp& host_;
    std::map<int, ReceiverTypeEntry> entries_;
    std::atomic<int> lookups_{0};
};

class HostApp : public QHUnknown, public AApplication, public RefCountManager {
public:
    HostApp();
    ~HostApp() override;
    HostApp(const HostApp&) = delete;
    HostApp& operator=(const HostApp&) = delete;

    // 102: the interface manager; 156: the receiver-type catalogue; null for
    // any other id or one switched off with SetSupplied.
    QHUnknown* GetInterface(int id) override;
    int Release() override;

    InterfaceManager& InterMan() { return inter_man_; }
    ReceiverTypeCatalogue& Catalogue() { return catalogue_; }

    // Lets tests play a host that lacks an interface.
    void SetSupplied(int id, bool supplied);

    // Calls of GetInterface with the id, and Release calls on the interface
    // of that id (the host object itself: id 0).
    int InterfaceRequests(int id) const;
    int InterfaceReleases(int id) const;
    // Interfaces handed out and not yet released.
    int OutstandingInterfaces() const;

    // For the host's own interfaces.
    void CountRelease(int id);

private:
    InterfaceManager inter_man_;
    ReceiverTypeCatalogue catalogue_;
    mutable std::mutex mutex_;
    std::map<int, bool> supplied_;
    std::map<int, int> requests_;
    std::map<int, int> releases_;
    int handed_out_ = 0;
};
