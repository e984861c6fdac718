// The monitor's server in this process, over real HTTP on loopback: the
// token, the paths it refuses, events to clients that read and to ones
// that do not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kernel/error_handler.h"
#include "monitor/server.h"
#include "monitor/service.h"
#include "support/labels.h"

namespace fs = std::filesystem;
using namespace quevlan::monitor;

namespace {

QUEVLAN_LABEL_THREADS(MonitorServer, *);

// Waits up to ten seconds for a condition another thread makes true.
template <class F>
bool Eventually(F f) {
    // The condition is called on the waiting thread while others change what it reads, so it has
    // to read atomics or values that the server guards itself.
    for (int i = 0; i < 1000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more try, for a condition that came true during the last sleep.
    return f();
}

// Puts a report straight into the station's monitor, with no receiver or decoder involved. Level 2
// is the one counted as warning in the JSON.
void Note(StationMonitor& s, int level, int code, const std::string& text) {
    Report r;
    r.level = level;
    r.code = code;
    r.text = text;
    s.OnReport(r);
}

// 32 characters, so the cases below can try it with one character missing and with one added.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// Every byte percent-encoded, as a crafted request may send a path.
std::string PercentAll(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // char may be signed, and a byte above 127 would then be negative and index outside kHex.
        // As an example, a slash is 0x2F: the high half gives 2, the low half gives F, and the
        // result is %2F.
        const auto u = static_cast<unsigned char>(c);
        out += '%', out += kHex[u >> 4], out += kHex[u & 15];
    }
    return out;
}

TEST(MonitorServer, TokenIsAskedForOnEveryPathAndTakenFromHeaderOrCookie) {
    Registry registry;
    registry.Add("ROOF00DNK", "tcp:x");
    Options o;
    o.token = kToken;
    Server server(registry, o);
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    httplib::Client c("127.0.0.1", server.port());
    // The refused cases cover no token at all, one character too few, one too many, the token
    // without the word Bearer, a wrong cookie and a wrong login. The cookie is also found behind
    // another one in the same header, and an unknown station is a 404 for a client that has the
    // token.
    struct Case {
        std::string path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"/api/v1/stations", {}, 401},
        {"/api/v1/stations/ROOF00DNK", {}, 401},
        {"/api/v1/events", {}, 401},
        {"/metrics", {}, 401},
        {"/", {}, 401},
        {"/api/v1/stations", {{"Authorization", "Bearer " + kToken.substr(1)}}, 401},
        {"/api/v1/stations", {{"Authorization", "Bearer " + kToken + "0"}}, 401},
        {"/api/v1/stations", {{"Authorization", kToken}}, 401},
        {"/api/v1/stations", {{"Cookie", "quevlan_token=wrong"}}, 401},
        {"/login?token=wrong", {}, 401},
        {"/api/v1/stations", {{"Authorization", "Bearer " + kToken}}, 200},
        {"/metrics", {{"Cookie", "a=b; quevlan_token=" + kToken}}, 200},
        {"/api/v1/stations/NONE", {{"Authorization", "Bearer " + kToken}}, 404},
    };
    for (const Case& k : cases) {
        auto r = c.Get(k.path.c_str(), k.headers);
        ASSERT_TRUE(r) << k.path;
        EXPECT_EQ(r->status, k.status) << k.path;
        if (k.status == 401) {
            // A refusal must not give away the token it asks for.
            EXPECT_EQ(r->body.find(kToken), std::string::npos);
        }
    }
    // The login sets the cookie the page then sends.
    auto login = c.Get(("/login?token=" + kToken).c_str());
    ASSERT_TRUE(login);
    // The client does not follow redirects by default, so the test sees the 303 itself with its
    // cookie and not the page behind it.
    EXPECT_EQ(login->status, 303);
    EXPECT_NE(login->get_header_value("Set-Cookie").find("quevlan_token=" + kToken), std::string::npos);
    // HttpOnly keeps scripts in the page from reading the cookie.
    EXPECT_NE(login->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
}

TEST(MonitorServer, StopsRightAfterStarting) {
    Registry registry;
    // Stopping at once may catch the server before it has settled into serving. Twenty rounds give
    // that timing more chances to show, and the second Stop has to return without harm on a server
    // already stopped.
    for (int i = 0; i < 20; ++i) {
        Server server(registry, {});
        std::string why;
        ASSERT_TRUE(server.Start(&why)) << why;
        server.Stop();
        server.Stop();
    }
}

TEST(MonitorServer, OtherMachinesAreNotServedWithoutAToken) {
    Registry registry;
    Options o;
    // All interfaces with no token set: Start has to fail and give the token as the reason, not
    // serve openly.
    o.address = "0.0.0.0";
    Server server(registry, o);
    std::string why;
    EXPECT_FALSE(server.Start(&why));
    EXPECT_NE(why.find("token"), std::string::npos);
}

TEST(MonitorServer, UnknownStationsAreJson404sAndIdsAreOnlyLookedUp) {
    Registry registry;
    auto station = registry.Add("ROOF00DNK", "tcp:x");
    Note(*station, 2, 711, "silent");
    Server server(registry, {});
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    httplib::Client c("127.0.0.1", server.port());
    // In turn: a known id in the wrong case, encoded slashes that decode to a path, an encoded
    // null byte, and an address the API does not have. All must give the same kind of JSON error,
    // with the schema number in it.
    for (const char* path : {"/api/v1/stations/roof00dnk", "/api/v1/stations/..%2F..%2Fetc%2Fpasswd",
                             "/api/v1/stations/%00", "/api/v1/nothing"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << path;
        EXPECT_EQ(nlohmann::json::parse(r->body).at("schema"), 1) << path;
    }
    auto r = c.Get("/api/v1/stations/ROOF00DNK");
    ASSERT_TRUE(r);
    const auto j = nlohmann::json::parse(r->body);
    EXPECT_EQ(j.at("id"), "ROOF00DNK");
    // The station has had a report but no epoch. Reports alone do not make it active, so its state
    // stays never and last_epoch is null.
    EXPECT_EQ(j.at("state"), "never");
    EXPECT_TRUE(j.at("last_epoch").is_null());
    EXPECT_EQ(j.at("reports").at("by_level").at("warning"), 1);
    EXPECT_EQ(j.at("reports_by_code").at(0).at("code"), 711);
    EXPECT_TRUE(j.at("met").is_null());
    // Gone from the registry, gone from the API.
    registry.Remove("ROOF00DNK");
    EXPECT_EQ(c.Get("/api/v1/stations/ROOF00DNK")->status, 404);
    EXPECT_EQ(nlohmann::json::parse(c.Get("/api/v1/stations")->body).at("stations").size(), 0u);
}

// A raw client that asks for the events and then never reads.
int StalledEventClient(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect so that the small window holds from the first byte and the server's
    // writes to this client soon stop making progress.
    int small = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // -1 covers a failed connect as well as a short send. Otherwise the caller gets the descriptor
    // and has to close it, which is also how the client leaves.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    const std::string get = "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n";
    if (::send(fd, get.data(), get.size(), 0) != static_cast<ssize_t>(get.size())) return -1;
    return fd;
}

TEST(MonitorServer, AClientThatDoesNotReadLosesItsOldestEventsAndHoldsNoOneElse) {
    Registry registry;
    std::vector<std::shared_ptr<StationMonitor>> stations;
    // One round of changes touches 40 stations, five times what a client's queue of 8 can hold.
    for (int i = 0; i < 40; ++i) stations.push_back(registry.Add("S" + std::to_string(100 + i), "x"));
    Options o;
    o.event_queue = 8;
    o.event_period = std::chrono::milliseconds(0);
    // Longer than the ten-second waits below, so the stalled client is still connected, and still
    // in the way, when the other clients are checked.
    o.write_timeout = std::chrono::seconds(30);
    o.event_keepalive = std::chrono::milliseconds(200);
    Server server(registry, o);
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    const int stalled = StalledEventClient(server.port());
    ASSERT_GE(stalled, 0);
    // Waiting for the count makes sure the stalled client is registered before the reader comes,
    // so the 2 awaited below means both of them.
    ASSERT_TRUE(Eventually([&] { return server.event_clients() == 1; }));
    // A reader that takes what comes.
    std::atomic<int> station_events{0}, dropped_events{0};
    std::atomic<bool> stop{false};
    // Get on an event stream returns only when the callback gives false or the connection ends, so
    // it needs a thread of its own.
    std::thread reader([&] {
        httplib::Client c("127.0.0.1", server.port());
        c.Get("/api/v1/events", [&](const char* data, size_t n) {
            const std::string text(data, n);
            // A chunk can hold several events, so each occurrence is counted, and ++at moves past
            // the start of the last match. A name split across two chunks is missed, which makes
            // both counts lower bounds.
            for (std::size_t at = 0; (at = text.find("event: station", at)) != std::string::npos; ++at)
                ++station_events;
            for (std::size_t at = 0; (at = text.find("event: dropped", at)) != std::string::npos; ++at)
                ++dropped_events;
            return !stop.load();
        });
    });
    ASSERT_TRUE(Eventually([&] { return server.event_clients() == 2; }));
    // Changes enough to fill the stalled client's queue many times over.
    std::atomic<bool> changing{true};
    std::thread changer([&] {
        for (int round = 0; changing; ++round) {
            // Codes run from 700 to 704 and the text carries the round number, so successive
            // reports for a station differ.
            for (auto& s : stations) Note(*s, 1, 700 + round % 5, "change " + std::to_string(round));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Both halves matter together: events are being dropped while the reader goes on receiving, so
    // the stalled client does not hold up the others.
    EXPECT_TRUE(Eventually([&] { return server.events_dropped() > 100 && station_events.load() > 200; }));
    // The reader is told of the events it lost (40 a round into 8 places).
    EXPECT_TRUE(Eventually([&] { return dropped_events.load() > 0; }));
    // The API answers while the stalled client holds its connection.
    httplib::Client api("127.0.0.1", server.port());
    auto r = api.Get("/api/v1/stations");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The changer is stopped and joined before its stations and the server go. The reader notices
    // stop only when its callback runs again; with no more changes coming, the 200 ms keepalive
    // provides the data for that.
    changing = false;
    changer.join();
    stop = true;
    ::close(stalled);
    reader.join();
    server.Stop();
}

TEST(MonitorServer, EventClientsBeyondTheLimitAreTurnedAway) {
    Registry registry;
    Options o;
    o.max_event_clients = 1;
    // A client gone is found when the next write fails.
    o.event_keepalive = std::chrono::milliseconds(200);
    Server server(registry, o);
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    const int first = StalledEventClient(server.port());
    ASSERT_TRUE(Eventually([&] { return server.event_clients() == 1; }));
    httplib::Client c("127.0.0.1", server.port());
    // An accepted event stream would keep this call waiting. It returns because the single place
    // is taken and the server answers with 503 at once.
    auto r = c.Get("/api/v1/events");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    ::close(first);
    // The place must become free again after the client has gone, or the limit would fill up for
    // good. With a keepalive of 200 ms the failing write comes well within the ten seconds.
    EXPECT_TRUE(Eventually([&] { return server.event_clients() == 0; }));
}

class WebRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side from deleting each other's
        // files.
        base = fs::path(::testing::TempDir()) / ("monitor_web_" + std::to_string(::getpid()));
        fs::remove_all(base);
        root = base / "web";
        fs::create_directories(root / "static" / "sub");
        Write(root / "index.html", "<html>page</html>");
        Write(root / "static" / "app.js", "js");
        Write(root / "static" / "sub" / "index.html", "sub");
        // This lies beside the web root and not in it, so a reply containing its text means that a
        // path led outside. The two links made next lead to it from within the root: one directly,
        // one through its folder.
        Write(base / "secret.txt", "secret");
        fs::create_symlink(base / "secret.txt", root / "static" / "out.txt");
        fs::create_directory_symlink(base, root / "static" / "up");
        fs::create_symlink(root / "static" / "app.js", root / "static" / "in.js");
    }
    // remove_all deletes links without following them, so the link that points back to base does
    // no harm here.
    void TearDown() override { fs::remove_all(base); }
    static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    fs::path base, root;
};

TEST_F(WebRoot, OnlyFilesUnderTheRootAreServed) {
    struct Case {
        // These paths are handed to ResolveStatic as they stand, with no HTTP decoding before it.
        // A folder gives its index.html with or without the slash at the end, and a path must
        // begin with a slash.
        const char* path;
        const char* body;  // null: refused
    } cases[] = {
        {"/", "<html>page</html>"},
        {"/index.html", "<html>page</html>"},
        {"/static/app.js", "js"},
        {"/static/sub/", "sub"},
        {"/static/sub", "sub"},
        {"/static/in.js", "js"},  // a link that stays inside
        {"/static/out.txt", nullptr},  // a link out
        {"/static/up/secret.txt", nullptr},  // a folder link out
        {"/../secret.txt", nullptr},
        {"/static/../../secret.txt", nullptr},
        {"/static/..", nullptr},
        {"/static\\..\\..\\secret.txt", nullptr},
        {"static/app.js", nullptr},
        {"/missing.js", nullptr},
        {"/static/", nullptr},  // a folder without an index
    };
    for (const Case& k : cases) {
        const auto file = ResolveStatic(root, k.path);
        if (!k.body) {
            // The message reads file->string(), which is valid only when a file was found. gtest
            // evaluates it only if the expectation fails, and that is exactly that case.
            EXPECT_FALSE(file) << k.path << " gave " << file->string();
            continue;
        }
        ASSERT_TRUE(file) << k.path;
        // The file is read through the returned path, so a result inside the root that is the
        // wrong file fails as well.
        std::ifstream in(*file);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(body, k.body) << k.path;
    }
    // And over HTTP, with the percent-encoded forms a client may send.
    Registry registry;
    Options o;
    o.web_root = root.string();
    Server server(registry, o);
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    httplib::Client c("127.0.0.1", server.port());
    EXPECT_EQ(c.Get("/")->body, "<html>page</html>");
    EXPECT_EQ(c.Get("/static/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    // The encoded dots turn into a parent folder only after decoding, so the check for leaving the
    // root has to work on the decoded path.
    for (const char* path : {"/%2e%2e/secret.txt", "/static/%2E%2E/%2E%2E/secret.txt", "/static/out.txt"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
        EXPECT_EQ(r->body.find("secret"), std::string::npos) << path;
    }
}

// The report of a station's last daily check is served from the name the
// check recorded and from nothing a request says: other files beside it, a
// path in the id or the query, a station without a check or whose report
// is gone all get 404 and none of the files' text.
TEST_F(WebRoot, OnlyTheLastCheckReportIsServedAndOnlyByItsRecordedName) {
    const fs::path day = base / "archive" / "2020" / "177" / "ROOF00DNK";
    fs::create_directories(day);
    // The recorded name is that of the observation file, and the report is found by adding
    // .qc.html to it. The observation file itself is not created, so serving the report must not
    // depend on it.
    const std::string daily = (day / "ROOF00DNK_R_20201770000_01D_30S_MO.crx.gz").string();
    Write(daily + ".qc.html", "<html>the report</html>");
    // The neighbouring files carry the word secret in their text, so the search in the refused
    // replies finds out if one of them is served.
    Write(daily + ".qc.json", "{\"secret\": 1}");
    Write(day / "ROOF00DNK_R_20201760000_01D_30S_MO.crx.gz.qc.html", "<html>secret: the day before</html>");
    Registry registry;
    quevlan::QcFigures f;
    f.file = daily;
    f.completeness_pct = 97.25;
    registry.Add("ROOF00DNK", "tcp:a")->SetQc(f);
    registry.Add("MAST01SWE", "tcp:b");  // no check yet
    // The copy keeps the figures and changes only the file name, to one for which no report exists
    // on disk.
    quevlan::QcFigures gone = f;
    gone.file = (day / "GONE00DNK_R_20201770000_01D_30S_MO.crx.gz").string();
    registry.Add("GONE00DNK", "tcp:c")->SetQc(gone);  // its report was removed
    registry.Add("ROOF 2", "tcp:d")->SetQc(f);  // an id that needs encoding
    Options o;
    o.web_root = root.string();
    Server server(registry, o);
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    httplib::Client c("127.0.0.1", server.port());

    // Gives a null value for any answer but 200. The at() calls on it then throw, so the test
    // fails there and does not go on with missing data.
    const auto detail = [&c](const std::string& id) {
        auto r = c.Get(("/api/v1/stations/" + id).c_str());
        return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json();
    };
    EXPECT_EQ(detail("ROOF00DNK").at("qc").at("report"), "/api/v1/stations/ROOF00DNK/qc.html");
    // A check whose report is gone still has its figures, but no link is offered. A station
    // without a check has null for the whole of qc.
    EXPECT_TRUE(detail("GONE00DNK").at("qc").at("report").is_null());
    EXPECT_TRUE(detail("MAST01SWE").at("qc").is_null());
    // The space in ROOF 2 must come back encoded in the link, because the link is requested below
    // exactly as the API gave it.
    const std::string encoded = detail("ROOF%202").at("qc").at("report");
    EXPECT_EQ(encoded, "/api/v1/stations/ROOF%202/qc.html");

    for (const std::string& path :
         std::vector<std::string>{"/api/v1/stations/ROOF00DNK/qc.html", encoded,
                                  "/api/v1/stations/ROOF00DNK/qc.html?file=" + (base / "secret.txt").string()}) {
        auto r = c.Get(path.c_str());
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        // The third path names another file in its query and still gets the same report, which
        // shows that the query has no part in the choice.
        EXPECT_EQ(r->body, "<html>the report</html>") << path;
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
        EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    }
    // An absolute path. Fully percent-encoded, it passes as a single path segment, and its slashes
    // appear only once the id is decoded.
    const std::string secret = (base / "secret.txt").string();
    for (const std::string& path : std::vector<std::string>{
             "/api/v1/stations/MAST01SWE/qc.html",
             "/api/v1/stations/GONE00DNK/qc.html",
             "/api/v1/stations/NONE/qc.html",
             "/api/v1/stations/ROOF00DNK/qc.json",
             "/api/v1/stations/ROOF00DNK/ROOF00DNK_R_20201760000_01D_30S_MO.crx.gz.qc.html",
             "/api/v1/stations/ROOF00DNK/qc.html/../../../../secret.txt",
             "/api/v1/stations/ROOF00DNK/../../../secret.txt",
             "/api/v1/stations/ROOF00DNK%2F..%2F..%2Fsecret.txt/qc.html",
             "/api/v1/stations/..%2F..%2Fsecret.txt/qc.html",
             "/api/v1/stations/" + PercentAll(secret) + "/qc.html",
             "/api/v1/stations/" + PercentAll(daily + ".qc.html") + "/qc.html",
         }) {
        auto r = c.Get(path.c_str());
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << path;
        // Several of the requested paths contain this word themselves, so an error body that
        // repeated the id or path would fail here too.
        EXPECT_EQ(r->body.find("secret"), std::string::npos) << path;
        // The text searched for above is not in the real report, so this line covers that report
        // being served at one of the wrong addresses.
        EXPECT_EQ(r->body.find("report</html>"), std::string::npos) << path;
    }
}

TEST(MonitorServer, AMissingWebRootGivesAPlaceholderPage) {
    Registry registry;
    Options o;
    o.web_root = "/nonexistent/quevlan/web";
    Server server(registry, o);
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    httplib::Client c("127.0.0.1", server.port());
    auto r = c.Get("/");
    ASSERT_TRUE(r);
    // A missing folder does not keep the server from starting: the front page points to the API,
    // while other files are plain 404s.
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("/api/v1/stations"), std::string::npos);
    EXPECT_EQ(c.Get("/static/app.js")->status, 404);
}

}  // namespace

TEST(MonitorText, AddressesTokensAndIds) {
    // A port alone means loopback. An IPv6 address needs brackets, since in ::1:80 the port cannot
    // be told from the address. 65536 is one above the largest port, and an empty host or an empty
    // port is refused.
    struct Address {
        const char* text;
        bool ok;
        const char* host;
        int port;
        bool loopback;
    } addresses[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080, true},
        {"8080", true, "127.0.0.1", 8080, true},
        {"0.0.0.0:0", true, "0.0.0.0", 0, false},
        {"[::1]:9000", true, "::1", 9000, true},
        {"localhost:1", true, "localhost", 1, true},
        {"127.8.9.1:1", true, "127.8.9.1", 1, true},
        {"192.168.1.5:80", true, "192.168.1.5", 80, false},
        {"::1:80", false, "", 0, false},
        {"host:65536", false, "", 0, false},
        {"host:-1", false, "", 0, false},
        {":80", false, "", 0, false},
        {"host:", false, "", 0, false},
        {"[::1]80", false, "", 0, false},
    };
    for (const Address& a : addresses) {
        std::string host, why;
        // Starts at -1 so that a parsed port of 0, which is valid, can be told from one that was
        // not set.
        int port = -1;
        ASSERT_EQ(ParseAddress(a.text, host, port, &why), a.ok) << a.text;
        if (!a.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(host, a.host) << a.text;
        EXPECT_EQ(port, a.port) << a.text;
        EXPECT_EQ(IsLoopback(host), a.loopback) << a.text;
    }
    EXPECT_TRUE(SameToken("abc", "abc"));
    // A difference in the last character, a longer second token and a shorter one must all fail,
    // so matching the beginning is not enough.
    EXPECT_FALSE(SameToken("abc", "abd"));
    EXPECT_FALSE(SameToken("abc", "abcd"));
    EXPECT_FALSE(SameToken("abcd", "abc"));
    EXPECT_FALSE(SameToken("", ""));  // no token is never a match
    std::string why;
    const std::string a = NewToken(&why), b = NewToken(&why);
    // 64 characters is also the length that the program's test looks for on the terminal.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    // Letters become capitals, other characters are dropped, and the name is filled up with zeros
    // to six places before the country: roof gives ROOF00, QV gives QV0000, and a/../b-c keeps
    // only ABC and gives ABC000. No slash or dot is left in the id.
    EXPECT_EQ(StationId("roof", "dnk"), "ROOF00DNK");
    EXPECT_EQ(StationId("QV", "XXX"), "QV0000XXX");
    EXPECT_EQ(StationId("a/../b-c", "DNK"), "ABC000DNK");
}
