/*
 * Plays the host for decoders: it tallies live blocks by class name, hands out its interface
 * manager and receiver-type catalogue by id, and records how these are used. HostApp::GetInterface
 * is the entry point, and both helpers pass their own GetInterface calls back to it. Their Release
 * calls destroy nothing; they only report to HostApp, which compares what was handed out with what
 * came back. The reference counts, the factories and the host's tallies are each guarded by a
 * mutex of their owner.
 */
#include "host/host_app.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>

// ---- reference counts -------------------------------------------------------

void RefCountManager::CountUp(int, const char* className) { Add(className, 1); }

void RefCountManager::CountDown(int, const char* className) { Add(className, -1); }

// A string is made only for a class counted the first time.
void RefCountManager::Add(const char* className, long n) {
    // A string_view must not be built from a null pointer, hence the substitute.
    const std::string_view name = className ? className : "";
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(name);
    if (it == counts_.end()) it = counts_.emplace(name, 0).first;
    // An entry whose count falls back to zero stays in the table; Counts() filters it out.
    it->second += n;
}

long RefCountManager::Count(const std::string& className) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(className);
    return it == counts_.end() ? 0 : it->second;
}

// Sums over all classes, so a class counted down more often than up lowers the total.
long RefCountManager::Total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    long total = 0;
    for (const auto& [name, n] : counts_) total += n;
    return total;
}

// Returns a copy, so the caller can walk it without holding the lock.
std::map<std::string, long> RefCountManager::Counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, long> live;
    for (const auto& [name, n] : counts_)
        if (n != 0) live.emplace(name, n);
    return live;
}

// Works on the snapshot from Counts(), which takes the lock itself. Taking mutex_ here as well
// would lock it twice in one thread, and this way slow output does not hold up counting.
void RefCountManager::Print(std::ostream& out) const {
    const auto live = Counts();
    if (live.empty()) out << "no live blocks\n";
    for (const auto& [name, n] : live) out << name << " " << n << "\n";
}

std::string RefCountManager::Report() const {
    std::ostringstream out;
    Print(out);
    return out.str();
}

// ---- interface manager ------------------------------------------------------

QHUnknown* InterfaceManager::GetInterface(int id) { return host_.GetInterface(id); }

int InterfaceManager::Release() {
    host_.CountRelease(kQHInterManId);
    return 0;
}

// A second registration under the same id replaces the first, and both are tallied.
int InterfaceManager::RegisterFactory(int id, QHUnknown* factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    factories_[id] = factory;
    ++registrations_;
    return 0;
}

// The attempt is tallied even when it fails. A factory can only remove itself: if B has replaced A
// under an id, unregistering A returns -1 and B stays.
int InterfaceManager::UnregisterFactory(int id, QHUnknown* factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++unregistrations_;
    auto it = factories_.find(id);
    if (it == factories_.end() || it->second != factory) return -1;
    factories_.erase(it);
    return 0;
}

QHUnknown* InterfaceManager::GetFactory(int id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = factories_.find(id);
    return it == factories_.end() ? nullptr : it->second;
}

// Unlike UnregisterFactory, drops whatever is registered under the id and leaves the tallies as
// they are.
void InterfaceManager::Forget(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    factories_.erase(id);
}

// ---- receiver-type catalogue ------------------------------------------------

namespace {

// Copies at most size characters and a terminating zero.
int CopyText(const std::string& text, char* buffer, int size) {
    if (!buffer || size < 0) return -1;
    const int n = std::min(static_cast<int>(text.size()), size);
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

struct Model {
    int id;
    const char* name;
    int frequencies;
    bool glonass;
};

// Ids as receivers report them; names are the host's.
constexpr Model kModels[] = {
    {17, "K210 (L1/L2)", 2, false},
    {19, "K212 (L1/L2)", 2, false},
    {24, "K220 (L1/L2)", 2, false},
    {25, "K222 (L1/L2)", 2, false},
    {26, "K230 (L1/L2)", 2, false},
    {29, "K240 (L1/L2/L2C/L5)", 2, false},
    {30, "K242 (L1/L2)", 2, false},
    {31, "K250 (L1/L2C)", 2, false},
    {34, "K260 (L1/L2C)", 2, false},
    {37, "K270 (L1/L2C)", 2, false},
    {38, "K280 GNSS (GPS/GLONASS)", 2, true},
    {44, "K300 GNSS (GPS/GLONASS)", 2, true},
    {45, "K310 GNSS (GPS/GLONASS)", 2, true},
    {63, "K350 GNSS (GPS/GLONASS/L5)", 2, true},
    {68, "K400 GNSS (GPS/GLONASS/L5)", 2, true},
};

}  // namespace

ReceiverTypeEntry::ReceiverTypeEntry(int id, std::string name, int frequencies, bool glonass)
    : id_(id), name_(std::move(name)), frequencies_(frequencies), glonass_(glonass) {}

QHUnknown* ReceiverTypeEntry::GetInterface(int) { return nullptr; }

// Returns the references still out: after three obtained and one released, 2. The entry itself
// stays in the catalogue at zero.
int ReceiverTypeEntry::Release() {
    ++released_;
    return obtained_ - released_;
}

// The first argument is ignored; whatever it asks for, the answer is the name.
int ReceiverTypeEntry::GetText(int, char* buffer, int size) {
    ++text_reads_;
    return CopyText(name_, buffer, size);
}

int ReceiverTypeEntry::GetMakerName(char* buffer, int size) { return CopyText("Quevlan", buffer, size); }

// The query is tallied before the pointer is checked, so a call with null counts too.
int ReceiverTypeEntry::IsHidden(bool* hidden) {
    ++hidden_queries_;
    if (!hidden) return -1;
    *hidden = hidden_;
    return 0;
}

// Piecewise construction builds each entry in place under its id, without copying or moving one.
ReceiverTypeCatalogue::ReceiverTypeCatalogue(HostApp& host) : host_(host) {
    for (const Model& m : kModels)
        entries_.emplace(std::piecewise_construct, std::forward_as_tuple(m.id),
                         std::forward_as_tuple(m.id, m.name, m.frequencies, m.glonass));
}

QHUnknown* ReceiverTypeCatalogue::GetInterface(int id) { return host_.GetInterface(id); }

int ReceiverTypeCatalogue::Release() {
    host_.CountRelease(kQHReceiverTypesId);
    return 0;
}

// Tallies the lookup even for an unknown id, which gives null. A found entry is marked as
// obtained, to be balanced by its Release().
QHReceiverType* ReceiverTypeCatalogue::GetReceiverType(int id, int) {
    ++lookups_;
    ReceiverTypeEntry* e = Find(id);
    if (e) e->Obtained();
    return e;
}

// Changes no tallies, so the host can look at an entry without appearing as a decoder in the
// numbers.
ReceiverTypeEntry* ReceiverTypeCatalogue::Find(int id) {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

// An unknown id is ignored.
void ReceiverTypeCatalogue::SetHidden(int id, bool hidden) {
    if (ReceiverTypeEntry* e = Find(id)) e->SetHidden(hidden);
}

// ---- host object ------------------------------------------------------------

HostApp::HostApp() : inter_man_(*this), catalogue_(*this) {}

HostApp::~HostApp() = default;

// Each request is tallied, including those for unknown or withheld ids, but only a non-null answer
// counts as handed out.
QHUnknown* HostApp::GetInterface(int id) {
    QHUnknown* answer = nullptr;
    if (id == kQHInterManId) answer = &inter_man_;
    if (id == kQHReceiverTypesId) answer = &catalogue_;
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_[id];
    auto it = supplied_.find(id);
    // An id without an entry in supplied_ is supplied by default; only an explicit false withholds
    // it.
    if (it != supplied_.end() && !it->second) answer = nullptr;
    if (answer) ++handed_out_;
    return answer;
}

// Releases of the host object itself are kept under id 0, apart from those of the interfaces.
int HostApp::Release() {
    CountRelease(0);
    return 0;
}

// Affects later requests only; interfaces already handed out stay usable and still count as
// outstanding.
void HostApp::SetSupplied(int id, bool supplied) {
    std::lock_guard<std::mutex> lock(mutex_);
    supplied_[id] = supplied;
}

int HostApp::InterfaceRequests(int id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(id);
    return it == requests_.end() ? 0 : it->second;
}

int HostApp::InterfaceReleases(int id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = releases_.find(id);
    return it == releases_.end() ? 0 : it->second;
}

// Skips id 0, because the host object is not counted in handed_out_. With three interfaces handed
// out, one released and one release of the host, the result is 2.
int HostApp::OutstandingInterfaces() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int out = handed_out_;
    for (const auto& [id, n] : releases_)
        if (id != 0) out -= n;
    return out;
}

// Takes the host's mutex, so it must not be called from code that already holds it.
void HostApp::CountRelease(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++releases_[id];
}
