// The station configuration as quevlan run and check read it: a table of
// files, each with the errors (and their places) it must give or the
// settings it must come to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/bus_ingest.h"
#include "service/config.h"
#include "service/log.h"
#include "service/service.h"

namespace {

using service::ParseConfig;
using service::ServiceConfig;

// One faulty file and all it must be told. The number of messages must match as well as their
// starts, so a text has to be right in everything but the faults it is there for.
struct BadCase {
    const char* what;
    const char* text;
    std::vector<std::string> errors;  // each the start of one message, in order
};

std::string Joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += s + "\n";
    return out;
}

// The smallest station that parses. It names no products, so a test using it must give an archive
// or set products = [] in [defaults]. It ends inside the station's table: keys appended to it
// belong to that station.
constexpr const char* kStation = "[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:127.0.0.1:5017\"\n";

TEST(StationConfig, EveryErrorOfAFileWithItsPlace) {
    // Places are line:column, both from 1. A bad value is placed where the value starts, so the
    // 0.01 in "interval = 0.01" is at column 12. An unknown key is placed at the key, a station
    // without a source at its table's header, and something the whole file lacks at 1:1. Most
    // texts carry products = [] to keep the message about a missing archive out of the count.
    // Faults in settings are gathered over the whole file, while each text here that is not TOML
    // gives a single message.
    const std::vector<BadCase> cases = {
        {"a misspelt key says which it meant",
         "[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:127.0.0.1:5017\"\nintervall = 1\nproducts = []\n",
         {"f.toml:4:1: unknown key 'intervall' in [station ROOF00DNK]; the keys are name, source,"}},
        {"ranges are the connect options' own",
         "[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:127.0.0.1:5017\"\nproducts = []\n"
         "interval = 0.01\nelevation_mask = 91\nline_speed = 1000\nsilence = 0.5\ncmr = { station = 32 }\n",
         {"f.toml:5:12: interval in [station ROOF00DNK]: 0.01 is not a number from 0.02 to 65535 seconds",
          "f.toml:6:18: elevation_mask in [station ROOF00DNK]: 91 is not a whole number from 0 to 90 degrees",
          "f.toml:7:14: line_speed in [station ROOF00DNK]: ",
          "f.toml:8:11: silence in [station ROOF00DNK]: "
          "--silence takes 1 to 3600 seconds, not 0.5",
          "f.toml:9:19: cmr in [station ROOF00DNK] station: "}},
        {"wrong types",
         "[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:127.0.0.1:5017\"\nproducts = []\n"
         "waas = \"yes\"\nreceiver_type = 44.5\nenable_sats = 3\nqc = 1\n",
         {"f.toml:5:8: waas in [station ROOF00DNK] takes true or false, not a text",
          "f.toml:6:17: receiver_type in [station ROOF00DNK] takes a whole number, not a number",
          "f.toml:7:15: enable_sats in [station ROOF00DNK] takes a list of satellite numbers 1-64",
          "f.toml:8:6: qc in [station ROOF00DNK] takes true or false"}},
        {"names, duplicates and shared sources",
         "[defaults]\nproducts = []\n"
         "[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:127.0.0.1:5017\"\n"
         "[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:127.0.0.1:5018\"\n"
         "[[station]]\nname = \"roof1\"\nsource = \"tcp:127.0.0.1:5017\"\n"
         "[[station]]\nname = \"ABCD00DNK\"\n",
         {"f.toml:7:8: station ROOF00DNK is named already at line 4",
          "f.toml:10:8: name 'roof1' is not a RINEX site id",
          "f.toml:11:10: source tcp:127.0.0.1:5017 is the source of the station at line 5 already",
          "f.toml:12:1: [station ABCD00DNK] has no source"}},
        {"a serial device's form is checked, not its existence",
         "[[station]]\nname = \"ROOF00DNK\"\nsource = \"serial:\"\nproducts = []\n",
         {"f.toml:3:10: source in [station ROOF00DNK]: "}},
        {"an archive is needed for products",
         "[service]\nlog_level = \"note\"\n[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:127.0.0.1:5017\"\n",
         {"f.toml:1:1: the stations' products need a folder: write archive ="}},
        {"service keys",
         "[service]\narchive = \"/a\"\nlayout = \"{year}/{week}/\"\nlog_level = \"loud\"\nmonitor = "
         "\"0.0.0.0:8080\"\nlog_files = 0\n[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:127.0.0.1:5017\"\n",
         {"f.toml:3:10: layout in [service]: unknown field {week}", "f.toml:4:13: log_level in [service]: 'loud'",
          "f.toml:5:11: monitor in [service]: 0.0.0.0:8080 is not a loopback address, so the monitor needs a token",
          "f.toml:6:13: log_files in [service]: 0 is not a whole number from 1 to 1000"}},
        {"the checks' pool and their wait for the navigation file",
         "[service]\narchive = \"/a\"\nqc_threads = -1\nqc_nav_wait = 90000\n[[station]]\nname = \"ROOF00DNK\"\nsource "
         "= \"tcp:127.0.0.1:5017\"\n",
         {"f.toml:3:14: qc_threads in [service]: -1 is not a whole number from 0",
          "f.toml:4:15: qc_nav_wait in [service]: 90000 is not a number of seconds from 0 to 86400"}},
        {"publish_kinds names kinds of the bus",
         "[service]\npublish = \"nats://127.0.0.1:4222\"\npublish_kinds = [\"raw\", \"nav\"]\n"
         "[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:127.0.0.1:5017\"\nproducts = []\n",
         {"f.toml:3:17: publish_kinds in [service]: 'nav' is not a kind of the bus"}},
        {"bus keys",
         "[service]\npublish = \"http://x:1\"\nbus_stream = \"a.b\"\nbus_max_age_days = -1\nspool_max_mb = 0\n"
         "bus_creds = \"/nonexistent/bus.creds\"\nbus_duplicate_window = 0\nspool = \"\"\n"
         "[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:127.0.0.1:5017\"\nproducts = []\n",
         {"f.toml:2:11: publish in [service]: the server is nats://HOST:PORT or tls://HOST:PORT",
          "f.toml:3:14: bus_stream in [service]: 'a.b' is not a stream name",
          "f.toml:4:20: bus_max_age_days in [service]: -1 is not a whole number from 0 to 36500 days",
          "f.toml:5:16: spool_max_mb in [service]: 0 is not a number from 0.1 to 1048576 megabytes",
          "f.toml:6:13: bus_creds in [service]: /nonexistent/bus.creds cannot be read (No such file",
          "f.toml:7:24: bus_duplicate_window in [service]: 0 is not a whole number from 1 to 86400 seconds",
          "f.toml:8:9: spool in [service] is empty"}},
        {"certificate files are for tls:// and come in pairs",
         "[service]\npublish = \"nats://127.0.0.1:4222\"\nbus_ca = \"/etc/ca.pem\"\nbus_cert = \"/c.pem\"\n"
         "[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:127.0.0.1:5017\"\nproducts = []\n",
         {"f.toml:3:10: bus_ca in [service]: the server nats://127.0.0.1:4222 is not tls://; write publish = "
          "\"tls://127.0.0.1:4222\"",
          "f.toml:4:12: bus_cert in [service]: the server nats://127.0.0.1:4222 is not tls://",
          "f.toml:4:12: bus_cert in [service] needs its key: add bus_key"}},
        {"a station says only whether it publishes, and only with a server",
         "[defaults]\nproducts = []\n[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:127.0.0.1:5017\"\n"
         "publish = \"nats://127.0.0.1:4222\"\n"
         "[[station]]\nname = \"MAST01SWE\"\nsource = \"tcp:127.0.0.1:5018\"\npublish = true\n",
         {"f.toml:6:11: publish in [station ROOF00DNK] is true or false; the server is named once, in [service]",
          "f.toml:10:11: publish = true needs the server in [service]: publish = \"nats://HOST:PORT\""}},
        {"a layout cannot leave the root",
         "[service]\narchive = \"/a\"\nlayout = \"../{station}\"\n[[station]]\nname = \"ROOF00DNK\"\n"
         "source = \"tcp:127.0.0.1:5017\"\n",
         {"f.toml:3:10: layout in [service]: '..' would leave the archive root"}},
        {"tables: met, rtcm, retention",
         "[defaults]\nproducts = [\"hourly\", \"dialy\"]\nmet = { port = 1, text1 = \"a\", speed = 1234 }\n"
         "rtcm = { messages = [\"1:1\", \"22:1\"], colour = 1 }\nretention_days = { raw = -1 }\n"
         "on_close = [\"/bin/push\", \"{file}\"]\n",
         {"f.toml:1:1: no station", "f.toml:2:12: products in [defaults]: unknown product 'dialy'",
          "f.toml:3:7: met in [defaults] has no text2", "f.toml:3:40: met in [defaults] speed: 1234 is not one of",
          "f.toml:4:21: rtcm in [defaults] messages: takes "
          "TYPE:RATE",
          "f.toml:4:38: unknown key 'colour' in rtcm in [defaults]",
          "f.toml:5:26: retention_days in [defaults] raw: -1",
          "f.toml:6:12: on_close in [defaults]: '{file}': the fields are {path}, {station} and {product}"}},
        {"name and source belong to a station",
         "[defaults]\nname = \"ROOF00DNK\"\n",
         {"f.toml:1:1: no station", "f.toml:2:1: name belongs to each [[station]], not to [defaults]"}},
        {"not TOML at all", "[[station]\nname = 1\n", {"f.toml:1:11: not TOML: "}},
        {"a control character anywhere",
         "# a comment with a \x01\n[[station]]\n",
         {"f.toml:1:20: not TOML: control character U+0001"}},
        {"a character outside ASCII outside strings and comments",
         "# Station p\xc3\xa5 taket\n[[station]]\nname = \"ROOF00DNK\" # ok: \xc3\xa5\nsource = \"tcp:h:1\"\n"
         "products = []\nobserver = '''\xc3\x98st'''\nagency = \"x\" \xc3\xa9\n",
         {"f.toml:7:14: not TOML: a character outside ASCII outside a string or comment"}},
        {"a table header without a name", "[\n[[station]]\n", {"f.toml:1:2: not TOML: "}},
        {"a station written as one table",
         "[station]\nname = \"ROOF00DNK\"\n",
         {"f.toml:1:1: each station is a table of its own: write [[station]]"}},
        {"claim needs a server",
         "[service]\nclaim = true\n[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:h:1\"\nproducts = []\n",
         {"f.toml:2:9: claim in [service] takes its stations from a NATS server; add claim_server = "}},
        {"claim keys",
         "[service]\nclaim = \"yes\"\nclaim_server = \"http://h:4222\"\nclaim_pool = \"a b\"\n"
         "claim_lease_s = 2\n[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:h:1\"\nproducts = []\n",
         {"f.toml:2:9: claim in [service] takes true or false, not a text",
          "f.toml:3:16: claim_server in [service]: the server is nats://HOST:PORT or tls://HOST:PORT",
          "f.toml:4:14: claim_pool in [service]: a claim pool is 1 to 32 of A-Z a-z 0-9 _ -, not 'a b'",
          "f.toml:5:17: claim_lease_s in [service]: 2 is not a whole number of seconds from 3 to 3600"}},
    };
    for (const BadCase& c : cases) {
        // Fresh for each case, so that no message or setting is carried over from the one before.
        ServiceConfig cfg;
        std::vector<std::string> errors;
        EXPECT_FALSE(ParseConfig(c.text, "f.toml", cfg, errors)) << c.what;
        // Must be an ASSERT: the loop below indexes both lists with the same i and would run past
        // the end of the shorter one. It ends the whole test, so later cases are not tried.
        ASSERT_EQ(errors.size(), c.errors.size()) << c.what << ":\n" << Joined(errors);
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        // The rest of a message is left open, such as the parser's own words after "not TOML: " or
        // the full list of known keys.
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u)
                << c.what << ": got\n  " << errors[i] << "\nwanted\n  " << c.errors[i];
    }
}

TEST(StationConfig, DefaultsUnderEachStationAndWhatFollowsFromTheName) {
    // The first station sets only an interval of its own and takes the rest from [defaults]. The
    // second overrides several values, among them a whole table. Between them they show which
    // values are inherited, which are replaced and which are derived from the name.
    const char* text = R"(
[service]
archive = "/srv/archive"
layout = "{yy}{doy}/{site}/"
log_level = "warning"
qc_threads = 3
qc_nav_wait = 90.5
[defaults]
receiver_type = 299        # 44 on L1 only
interval = 1
products = ["daily", "nav"]
compress = false
qc = false
observer = "Ops"
met = { port = 1, text1 = "a", text2 = "b", speed = 4800 }
retention_days = { raw = 30, rinex = 365 }
on_close = ["/usr/local/bin/push", "{path}", "{station}"]
[[station]]
name = "ROOF00DNK"
source = "tcp:192.0.2.10:5017"
interval = 0.5
[[station]]
name = "MAST01SWE"
source = "serial:/dev/ttyUSB0:115200"
enabled = false
qc = true
marker_name = "MAST MONUMENT"
reference_position = [3513648.0, 778953.0, 5248202.0]
met = { port = 2, text1 = "c", text2 = "d" }
tracking_modes = [1, 1, 0, 0, 2]
)";
    ServiceConfig cfg;
    std::vector<std::string> errors;
    ASSERT_TRUE(ParseConfig(text, "/etc/quevlan/stations.toml", cfg, errors)) << Joined(errors);
    EXPECT_EQ(cfg.service.log_level, service::kWarning);
    EXPECT_EQ(cfg.service.qc_threads, 3);
    EXPECT_EQ(cfg.service.qc_nav_wait_s, 90.5);
    ASSERT_EQ(cfg.stations.size(), 2u);
    const service::StationConfig& a = cfg.stations[0];
    const service::StationConfig& b = cfg.stations[1];
    // The file says 299, which comes out as two settings: receiver type 44 and the mark for L1
    // only.
    EXPECT_EQ(a.decoder.receiver_type, 44);
    EXPECT_TRUE(a.decoder.single_frequency);
    // The station's own 0.5 wins over the 1 in [defaults], which the second station, having no
    // interval, gets.
    EXPECT_EQ(a.decoder.interval, 0.5);
    EXPECT_EQ(b.decoder.interval, 1.0);
    // With no marker_name the marker is the first four characters of the name and the country the
    // last three: ROOF00DNK gives ROOF and DNK. The second station below has a marker_name, which
    // replaces the marker but leaves its country, SWE, taken from the name.
    EXPECT_EQ(a.outputs.marker, "ROOF");
    EXPECT_EQ(a.outputs.country, "DNK");
    EXPECT_EQ(a.outputs.observer, "Ops");
    // Products are a set of bits, one per product, so two names in the list become the two flags
    // joined.
    EXPECT_EQ(a.archive.products, unsigned(archive::kDaily | archive::kNav));
    EXPECT_FALSE(a.archive.compress);
    EXPECT_FALSE(a.archive.qc);
    EXPECT_TRUE(b.archive.qc);  // the station's own value wins
    EXPECT_EQ(a.archive.raw_retention_days, 30);
    EXPECT_EQ(a.archive.root, "/srv/archive");
    // The layout is kept with its fields unfilled, since they depend on the day of each file.
    // DescribeStation below fills them in for the time it is given.
    EXPECT_EQ(a.archive.layout, "{yy}{doy}/{site}/");
    EXPECT_EQ(a.archive.station, "ROOF00DNK");
    // The fields in braces stay as written, each a separate argument of the command.
    EXPECT_EQ((std::vector<std::string>{"/usr/local/bin/push", "{path}", "{station}"}), a.archive.on_close);
    EXPECT_EQ(a.decoder.met_port, 1);
    EXPECT_EQ(a.decoder.met_line[0], 4800);
    // A station's table replaces the default's whole.
    EXPECT_EQ(b.decoder.met_port, 2);
    // The station's met table gives no speed. It gets 9600, the value for a table without one, and
    // not the 4800 of [defaults]: tables are not merged key by key.
    EXPECT_EQ(b.decoder.met_line[0], 9600);
    EXPECT_FALSE(b.enabled);
    EXPECT_EQ(b.outputs.marker, "MAST MONUMENT");
    EXPECT_EQ(b.outputs.country, "SWE");
    // The reference position's name follows marker_name too, with no key of its own in the file.
    EXPECT_EQ(b.decoder.reference_name, "MAST MONUMENT");
    EXPECT_EQ(b.decoder.tracking_modes, (std::array<int, 5>{1, 1, 0, 0, 2}));
    // The time is in GPS seconds, and 4000 s are 1 h 6 min 40 s into the day. 26 December is day
    // 360 of 2025, so {yy}{doy}/{site}/ becomes 25360/ROOF/.
    EXPECT_EQ(service::DescribeStation(a, 1450742400.0 + 4000),  // 2025-12-26 01:06 GPS
              "ROOF00DNK: tcp:192.0.2.10:5017, receiver type 44 (Quevlan K300 GNSS (GPS/GLONASS), L1 only), "
              "interval 0.5 s, products daily nav, first files in /srv/archive/25360/ROOF/");
    // Only the start is compared. A disabled station is still described, with the word ahead of
    // its source.
    EXPECT_EQ(service::DescribeStation(b, 1450742400.0).rfind("MAST01SWE: disabled, serial:/dev/ttyUSB0:115200", 0),
              0u);
}

// A reload restarts the stations whose settings changed and only those.
// The bus's settings and their defaults; a station may stay off it.
TEST(StationConfig, BusSettingsAndAStationLeftOff) {
    // Two stations under one server: the first says nothing about publishing, the second turns it
    // off. kStation ends its table, and the next [[station]] header opens a new one.
    const std::string text =
        std::string("[service]\npublish = \"tls://a:4222,tls://b:4222\"\nbus_stream = \"NET_1\"\n") +
        "bus_max_age_days = 0\nbus_max_mb = 512\nspool = \"spool\"\nspool_max_mb = 0.5\n" +
        "publish_kinds = [\"raw\", \"pos\"]\n" + "[defaults]\nproducts = []\n" + kStation +
        "[[station]]\nname = \"MAST01SWE\"\nsource = \"tcp:127.0.0.1:5018\"\npublish = false\n";
    ServiceConfig cfg;
    std::vector<std::string> errors;
    ASSERT_TRUE(ParseConfig(text, "/etc/quevlan/stations.toml", cfg, errors)) << Joined(errors);
    const service::BusSettings& b = cfg.service.bus;
    // A list of servers stays one string, commas included.
    EXPECT_EQ(b.url, "tls://a:4222,tls://b:4222");
    EXPECT_EQ(b.stream, "NET_1");
    EXPECT_EQ(b.max_age_days, 0);
    EXPECT_EQ(b.max_mb, 512);
    // Not in the file, so this is the default, in seconds.
    EXPECT_EQ(b.duplicate_window_s, 600);
    // A relative spool is taken from the folder of the configuration file, not from the folder the
    // program was started in.
    EXPECT_EQ(b.spool, "/etc/quevlan/spool");
    EXPECT_EQ(b.spool_max_mb, 0.5);
    ASSERT_EQ(cfg.stations.size(), 2u);
    // With a server in [service] a station publishes unless it says otherwise.
    EXPECT_TRUE(cfg.stations[0].publish);
    EXPECT_FALSE(cfg.stations[1].publish);
    // What the publisher is given: no limit is -1 bytes for the server.
    const bus::PublisherOptions o = service::PublisherOptionsOf(b);
    // 0 days stays 0 seconds in the publisher's options.
    EXPECT_EQ(o.link.stream.max_age_s, 0);
    // Megabytes are counted as 1024 * 1024 bytes, so 512 become 536870912. The LL matters for the
    // 10240 further down, whose product does not fit a 32-bit int.
    EXPECT_EQ(o.link.stream.max_bytes, 512LL * 1024 * 1024);
    // Half a megabyte, 524288 bytes: the spool's limit may be a fraction, so it must be scaled
    // before it is made whole.
    EXPECT_EQ(o.spool_bytes, 512u * 1024);
    // Each kind has the bit of its number in the enum. The shifts bind tighter than the |, so this
    // is two single bits joined.
    EXPECT_EQ(o.kinds, 1u << static_cast<unsigned>(bus::Kind::kRaw) | 1u << static_cast<unsigned>(bus::Kind::kPos));
    ServiceConfig none;
    // The same error list is used again. It is still empty, as the ASSERT above let only a clean
    // parse through.
    ASSERT_TRUE(ParseConfig(std::string("[defaults]\nproducts = []\n") + kStation, "f.toml", none, errors));
    EXPECT_TRUE(none.service.bus.url.empty());
    EXPECT_EQ(service::DescribeBus(none), "");
    // The options can be made without a server too, and then carry the default limit of 10240
    // megabytes.
    EXPECT_EQ(service::PublisherOptionsOf(none.service.bus).link.stream.max_bytes, 10240LL * 1024 * 1024);
    // One shifted left by n, less one, sets the lowest n bits: three kinds would give 7.
    EXPECT_EQ(none.service.bus.kinds, (1u << bus::kKindCount) - 1) << "every kind by default";
}

TEST(StationConfig, ChangedStationsAreTold) {
    // The station's table is the last thing in this text, so the observer line added below lands
    // in the station and not in [service].
    const std::string base = std::string("[service]\narchive = \"/a\"\n") + kStation;
    ServiceConfig one, same, other;
    std::vector<std::string> errors;
    ASSERT_TRUE(ParseConfig(base, "f.toml", one, errors)) << Joined(errors);
    ASSERT_TRUE(ParseConfig(base + "# a comment\n", "f.toml", same, errors)) << Joined(errors);
    ASSERT_TRUE(ParseConfig(base + "observer = \"Someone else\"\n", "f.toml", other, errors)) << Joined(errors);
    // Stations are compared by the settings they came to and not by their text: the added comment
    // changes nothing, while a new observer makes the station a different one.
    EXPECT_TRUE(one.stations[0] == same.stations[0]);
    EXPECT_FALSE(one.stations[0] == other.stations[0]);
}

TEST(StationConfig, ClaimSettings) {
    ServiceConfig off, on;
    std::vector<std::string> errors;
    // Without any claim key claiming is off, yet the pool and the lease already have their
    // defaults, so a file that turns it on need not name them.
    ASSERT_TRUE(ParseConfig(std::string("[service]\narchive = \"/a\"\n") + kStation, "f.toml", off, errors));
    EXPECT_FALSE(off.service.claim);
    EXPECT_EQ(off.service.claim_pool, "quevlan");
    EXPECT_EQ(off.service.claim_lease_s, 15);
    ASSERT_TRUE(ParseConfig(std::string("[service]\narchive = \"/a\"\nclaim = true\nclaim_server = "
                                        "\"nats://10.0.0.1:4222,nats://10.0.0.2:4222\"\nclaim_pool = \"north-1\"\n"
                                        "claim_lease_s = 30\n") +
                                kStation,
                            "f.toml", on, errors))
        << Joined(errors);
    EXPECT_TRUE(on.service.claim);
    // As with publish, several servers are kept as one string in the order written.
    EXPECT_EQ(on.service.claim_server, "nats://10.0.0.1:4222,nats://10.0.0.2:4222");
    EXPECT_EQ(on.service.claim_pool, "north-1");
    EXPECT_EQ(on.service.claim_lease_s, 30);

    // Without a server of its own the pool is on the one published to.
    ServiceConfig shared;
    ASSERT_TRUE(ParseConfig(
        std::string("[service]\narchive = \"/a\"\nclaim = true\npublish = \"nats://10.0.0.3:4222\"\n") + kStation,
        "f.toml", shared, errors))
        << Joined(errors);
    // The address is copied into claim_server while parsing, so code that claims need look only
    // there.
    EXPECT_EQ(shared.service.claim_server, "nats://10.0.0.3:4222");
}

TEST(StationConfig, RelativePathsAreTakenFromTheFilesFolder) {
    ServiceConfig cfg;
    std::vector<std::string> errors;
    // The path given to ParseConfig is what relative names are resolved against, so no such file
    // has to exist for this test.
    ASSERT_TRUE(ParseConfig(std::string("[service]\narchive = \"arch\"\nlog_file = \"../log/q.log\"\n") + kStation,
                            "/etc/quevlan/stations.toml", cfg, errors))
        << Joined(errors);
    EXPECT_EQ(cfg.service.archive, "/etc/quevlan/arch");
    // The ".." is resolved in the text of the path: /etc/quevlan/../log/q.log becomes
    // /etc/log/q.log.
    EXPECT_EQ(cfg.service.log_file, "/etc/log/q.log");
}

TEST(ServiceLog, LinesForTheJournalAndForAFile) {
    // For the journal the line starts with the syslog priority in angle brackets, 4 for a warning
    // and 3 for an error, and carries no time. The text is cut at its first line break, so what a
    // receiver or a peer sends cannot pass for a log line of its own.
    EXPECT_EQ(service::Log::Format(2, "ROOF00DNK", "link lost: reset\nforged line", true, 0),
              "<4>warning ROOF00DNK: link lost: reset");
    // For a file the time comes first, in UTC: 1766707212 is 20448 whole days after 1970 began,
    // and 12 s. The escape character becomes a question mark and the printable rest of the
    // sequence stays, so a terminal showing the log does not act on it.
    EXPECT_EQ(service::Log::Format(1, "ROOF00DNK", "a\x1b[2Jb", false, 1766707212),
              "2025-12-26T00:00:12Z note ROOF00DNK: a?[2Jb");
    EXPECT_EQ(service::Log::Format(3, "quevlan", "x", true, 0), "<3>error quevlan: x");
}

TEST(ServiceLog, HowLongALinkWasGone) {
    // Takes milliseconds and rounds down, so anything under a second is 0 s.
    EXPECT_EQ(service::Lasting(400), "0 s");
    EXPECT_EQ(service::Lasting(45'000), "45 s");
    // At most two units are told, the largest and the one below it: 72 s are 1 min 12 s.
    EXPECT_EQ(service::Lasting(72'000), "1 min 12 s");
    // A second unit of zero is left out, so this is not "2 min 0 s".
    EXPECT_EQ(service::Lasting(120'000), "2 min");
    EXPECT_EQ(service::Lasting(3 * 3600'000 + 5 * 60'000), "3 h 5 min");
    // Days are the largest unit tried here: 52 hours come out as 2 d 4 h.
    EXPECT_EQ(service::Lasting(2 * 86400'000ull + 4 * 3600'000), "2 d 4 h");
}

}  // namespace
