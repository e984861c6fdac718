/*
 * Turns a recording into RINEX files by replaying it through the decoder plug-in, and runs the
 * quality check on the result. The replay feeds file bytes to a Session, whose writers fill a
 * given folder; the first observation and navigation files found there are handed back. For a
 * one-off check that folder is temporary and lives until the analysis is done. A service with a
 * finished observation file skips the replay and gets its two reports written beside it.
 */
#include "app/qc_recording.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/recording_scan.h"
#include "app/session.h"
#include "crx/gz_stream.h"
#include "host/time_servers.h"
#include "hostlib/application.h"
#include "hostlib/select_decoder_type.h"
#include "kernel/byte_server.h"
#include "kernel/error_handler.h"
#include "kernel/simulator_file_server.h"
#include "platform/clock.h"

namespace quevlan {

namespace fs = std::filesystem;

namespace {

// The size test comes first because the subtraction is unsigned: a 3-character name against a
// 5-character tail would wrap round to a huge offset.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A folder of its own under the system's temporary folder, removed with it.
struct TempFolder {
    std::string path;
    bool Make(std::string& error) {
        std::string pattern = (fs::temp_directory_path() / "quevlan-qc-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer.
        if (!::mkdtemp(pattern.data())) {
            error = "cannot make a temporary folder under " + fs::temp_directory_path().string() +
                    ": check TMPDIR and its free space";
            return false;
        }
        // Set only after success, so the destructor has nothing to remove when no folder was made.
        path = pattern;
        return true;
    }
    ~TempFolder() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Never compresses, unlike the command's own writer, which decides by the file name.
bool WriteWhole(const std::string& path, const std::string& text, std::string& error) {
    crx::OutputFile out;
    if (!out.Open(path, false) || !out.Write(text) || !out.Commit()) {
        error = out.error();
        return false;
    }
    return true;
}

}  // namespace

bool ReplayToRinex(const std::string& plugin, const std::string& recording, const std::string& dir, int week,
                   std::string& obs_path, std::string& nav_path, std::string& error) {
    if (plugin.empty()) {
        error =
            "the decoder plug-in libquevlan-plugin.so was not found; set QUEVLAN_PLUGIN to its path or "
            "reinstall quevlan";
        return false;
    }
    // No receiver listens: the decoder's command pacing need not wait.
    platform::VirtualClock clock;
    // Installed before the Session is made and so outliving it: the Session's timing, report
    // throttling included, runs on this clock from start to end.
    platform::ScopedClock replay_time(clock);
    Session session;
    ScopedApplicationObject counting(&session.host());
    // The sink holds a reference to the session. The guard below is declared after the session and
    // so destroyed before it, which puts the old sink back while the session still exists.
    const Error_Handler::Sink old = Error_Handler::SetSink([&session](const Report& r) { session.Note(r); });
    struct Restore {
        Error_Handler::Sink sink;
        ~Restore() { Error_Handler::SetSink(sink); }
    } restore{old};
    // Decoder errors reach the terminal; the rest is counted.
    session.SetReportOutlet([](const Report& r) {
        if (r.level >= 3) std::cerr << "quevlan qc: " << FormatReport(r) << "\n";
    });
    FixedTimeServer time;
    if (week >= 0) time.SetWeek(week);
    Simulator_File_Server replay(recording.c_str());
    if (!replay.IsValid()) {
        error = "cannot read " + recording + ": check the name and its rights";
        return false;
    }
    if (!session.Load(plugin, &time)) {
        error = session.error();
        return false;
    }
    OutputOptions outputs;
    outputs.rinex_dir = dir;
    if (!session.OpenOutputs(outputs)) {
        error = session.error();
        return false;
    }
    // Without an options page in the scanned start of the recording, the type keeps its default; a
    // negative one is named as a possible cause when no epoch comes out.
    DecoderOptions decoder;
    // The receiver type the recording names; no terminal is asked.
    if (auto id = ReceiverIdInRecording(recording)) decoder.receiver_type = *id;
    CSelectDecoderType::SetPreset(decoder.receiver_type);
    Collecting_Byte_Client line("replay line");
    if (!session.Connect(&replay, &line, decoder, recording)) {
        error = session.error();
        return false;
    }
    for (bool more = true; more;) {
        if (!replay.IsEnabled()) replay.Enable();
        const std::size_t before = replay.Buffered();
        const std::uint64_t read_before = replay.BytesRead();
        // Goes on while the server reports progress, or while bytes are left and something moved.
        // With 100 bytes buffered before and after and none read, the loop ends, so an unfinished
        // packet at the end of the file cannot keep it running.
        more = replay.Pump() ||
               (replay.Buffered() > 0 && (replay.Buffered() != before || replay.BytesRead() != read_before));
        // Handles the blocks decoded in this pass, which keeps the queue short; what the decoder
        // sent to the line is then discarded.
        session.Pump();
        line.Take();
    }
    // Must come before the checks below: it handles the last blocks and closes the writers, and
    // closing can itself bring out a write failure.
    session.Finish();
    if (session.OutputFailed()) {
        error = "the RINEX files of " + recording + " could not be written into " + dir;
        return false;
    }
    if (session.stats().epochs == 0) {
        // Withheld epochs are tested first, since they show that decoding worked and only the week
        // is lacking.
        error = "no epoch in " + recording +
                (session.withheld() > 0 ? ": its epochs wait for the GPS week, which it does not carry; give --week N"
                 : decoder.receiver_type < 0 ? ": it names no receiver type"
                                             : "");
        return false;
    }
    obs_path.clear();
    nav_path.clear();
    // Files() leaves out those that failed. A missing navigation file is no error: nav_path just
    // stays empty.
    for (const std::string& f : session.Files()) {
        if (EndsWith(f, "O.rnx") && obs_path.empty()) obs_path = f;
        if (EndsWith(f, "N.rnx") && nav_path.empty()) nav_path = f;
    }
    if (obs_path.empty()) {
        error = "no RINEX observation file came of " + recording;
        return false;
    }
    return true;
}

bool AnalyseRecording(const std::string& plugin, const std::string& recording, qc::Options options, int week,
                      qc::Report& report, std::string& error) {
    TempFolder tmp;
    if (!tmp.Make(error)) return false;
    std::string obs, nav;
    if (!ReplayToRinex(plugin, recording, tmp.path, week, obs, nav, error)) return false;
    // A navigation file named by the user wins over the recording's own. The options are a copy,
    // so the caller's are not changed.
    const bool own = options.nav_path.empty() && !nav.empty();
    if (own) options.nav_path = nav;
    options.display_name = recording;
    if (!qc::Analyse(obs, options, report, error)) {
        // The names in the message are those of the temporary files.
        error = recording + ": " + error;
        return false;
    }
    // Replaces whatever the analysis noted, as the file it read is about to be removed with the
    // folder.
    if (own) report.orbit_source = "the recording's ephemerides";
    // An empty path at this point means that neither the user nor the recording supplied
    // ephemerides.
    if (!report.elevations && options.nav_path.empty())
        report.elevation_note = "no elevations: the recording holds no ephemerides";
    return true;
}

bool QcBesideFile(const std::string& obs_path, const std::string& nav_path, qc::Report& report, std::string& error,
                  const std::string& no_nav) {
    qc::Options options;
    options.nav_path = nav_path;
    if (!qc::Analyse(obs_path, options, report, error)) return false;
    if (nav_path.empty() && !no_nav.empty()) report.elevation_note = "no elevations: " + no_nav;
    // The HTML file is tried only after the JSON file was written, so a failure can leave the JSON
    // file alone.
    return WriteWhole(obs_path + ".qc.json", qc::JsonReport(report), error) &&
           WriteWhole(obs_path + ".qc.html", qc::HtmlReport(report), error);
}

}  // namespace quevlan
