#pragma once
// The station configuration of `quevlan run` and `quevlan check`: a TOML file
// with [service], [defaults] and one [[station]] table per receiver
// (docs/service.md, quevlan-stations.toml(5)).
//
// Every value passes the same check as the connect option of the same
// setting (quevlan::cli::Check), so a value the command line refuses is
// refused here with the same words. Every error of a file is collected, each
// "FILE:LINE:COL: what is wrong; what to write instead".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/session.h"
#include "archive/station_archive.h"

namespace service {

// Report levels as the kernel numbers them.
enum LogLevel { kInfo = 0, kNote = 1, kWarning = 2, kError = 3 };

// Where the stations' records and raw bytes are published (docs/bus.md);
// no url: nowhere.
struct BusSettings {
    std::string url;  // nats://HOST:PORT or tls://HOST:PORT, comma-separated for a cluster
    std::string creds_file;  // absolute; empty: none
    std::string ca_file, cert_file, key_file;  // tls:// only; absolute
    std::string stream = "QUEVLAN";
    std::int64_t max_age_days = 7;  // 0: none
    std::int64_t max_mb = 10240;  // 0: none
    std::int64_t duplicate_window_s = 600;
    std::string spool = "/var/lib/quevlan/spool";
    double spool_max_mb = 256;  // a station's unacknowledged messages
    // The kinds published, a bit per bus::Kind; all by default. Raw bytes
    // alone are a ninth of what the JSON lines of the same epochs take.
    unsigned kinds = (1u << 7) - 1;

    bool operator==(const BusSettings&) const = default;
};

struct ServiceSettings {
    std::string archive;  // root folder, absolute (a relative one is taken from the file's folder)
    std::string layout = "{year}/{doy}/{station}/";
    std::string log_file;  // empty: none
    int log_max_mb = 10;
    int log_files = 5;
    int log_level = kNote;
    std::string monitor;  // HOST:PORT; empty: none
    std::string monitor_token_file;
    // Stations taken from the pool by leases on a NATS server (docs/service.md, "Claims").
    bool claim = false;
    std::string claim_server;  // nats://HOST:PORT[,...]; needed with claim
    std::string claim_pool = "quevlan";
    int claim_lease_s = 15;
    int qc_threads = 0;  // threads of the daily files' checks; 0: half the cores, at least 1
    double qc_nav_wait_s = 300.0;  // longest wait of a check for the day's navigation file
    BusSettings bus;

    bool operator==(const ServiceSettings&) const = default;
};

struct StationConfig {
    std::string name;  // SSSSMRCCC
    std::string source;  // serial:DEVICE[:SPEED] or tcp:HOST:PORT
    bool enabled = true;
    quevlan::DecoderOptions decoder;
    quevlan::OutputOptions outputs;  // the station metadata of the headers
    archive::ArchiveOptions archive;  // products, and root and layout from [service]
    double silence_s = 0.0;  // 0: the session's default
    bool publish = true;  // to the bus, when [service] names one

    bool operator==(const StationConfig&) const = default;
};

struct ServiceConfig {
    ServiceSettings service;
    std::vector<StationConfig> stations;
};

// Parses a configuration; false with every error found. file names the
// text in the messages; relative paths are taken from its folder.
bool ParseConfig(std::string_view text, const std::string& file, ServiceConfig& out, std::vector<std::string>& errors);

// Reads and parses a file: exit_code::kSuccess, kInput when it cannot be
// read (errors say why) or kUsage when it holds errors.
int LoadConfig(const std::string& path, ServiceConfig& out, std::vector<std::string>& errors);

// A 9-character RINEX site id: 4 letters or digits, 2 digits, 3 letters.
bool IsStationName(std::string_view name);

// What `quevlan check` says of a station: one line.
// gps_now: GPS seconds (archive::SystemGpsNow()).
std::string DescribeStation(const StationConfig& station, double gps_now);

// The product names of a bit set, "hourly daily nav" ("none" for none).
std::string ProductNames(unsigned products);

}  // namespace service
