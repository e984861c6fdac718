/*
 * Registers the quality check subcommand and carries it out once the command line has been parsed.
 * CLI11 writes the parsed values into a shared options object, which the run step then reads. The
 * input goes either through a recording replay or straight to the analyser, and both fill the same
 * report. That report becomes a text summary first, then the JSON and HTML outputs asked for, and
 * the first failure ends the run with its exit code.
 */
#include "app/qc_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "../../common/exit_codes.h"
#include "app/qc_recording.h"
#include "app/recording_scan.h"
#include "app/session.h"
#include "crx/gz_stream.h"
#include "qc/qc.h"

namespace quevlan {

// An empty json or html means that report was not asked for, and week -1 means none was given.
struct QcCommand {
    CLI::App* app = nullptr;
    std::string file;
    std::string json;
    std::string html;
    int week = -1;
    qc::Options options;
};

namespace {

// Writes a whole file (or standard output for "-"); the name is taken only
// once everything was written.
bool WriteOut(const std::string& path, const std::string& text, std::string& error) {
    crx::OutputFile out;
    if (!out.Open(path, crx::IsGzipName(path)) || !out.Write(text) || !out.Commit()) {
        error = out.error();
        return false;
    }
    return true;
}

// One of the program's own recordings: no gzip stream, and at least one
// whole receiver packet.
bool IsRecordingFile(const std::string& path) {
    // Standard input goes to the analyser without being looked at here, so nothing is consumed
    // from it.
    if (path == "-") return false;
    std::ifstream in(path, std::ios::binary);
    unsigned char magic[2] = {0, 0};
    // A file shorter than two bytes fails the read and counts as no recording; the analyser then
    // deals with it.
    if (!in.read(reinterpret_cast<char*>(magic), 2) || (magic[0] == 0x1f && magic[1] == 0x8b)) return false;
    return NotARecording(path).empty();
}

}  // namespace

std::shared_ptr<QcCommand> AddQcCommand(CLI::App& app) {
    // The options are bound by reference to these fields, so the object must stay at one address
    // until parsing is over. The shared pointer sees to that.
    auto c = std::make_shared<QcCommand>();
    c->app =
        app.add_subcommand("qc", "quality check of a RINEX 3 observation file (.rnx, .crx, .gz) or a recording (.qvl)");
    c->app->add_option("FILE", c->file, "observation file, or - for standard input, or a recording")->required();
    c->app->add_option("--nav", c->options.nav_path,
                       "RINEX 3 navigation file: GPS and GLONASS elevations (a recording brings its own)");
    c->app->add_option("--week", c->week, "GPS week for a recording that does not carry it")
        ->check(CLI::Range(0, 9999));
    c->app->add_option("--mask", c->options.mask_deg, "elevation mask in degrees")->check(CLI::Range(-5.0, 90.0));
    c->app->add_option("--json", c->json, "every figure as JSON to a file, or - for standard output");
    c->app->add_option("--html", c->html, "a self-contained HTML report to a file, or - for standard output");
    c->app->footer(exit_code::kTable);
    return c;
}

int RunQcCommand(const QcCommand& c) {
    if (!*c.app) return -1;
    if (c.json == "-" && c.html == "-") {
        std::cerr << "quevlan qc: --json - and --html - cannot both take standard output; give one a file\n";
        return exit_code::kUsage;
    }
    qc::Report report;
    std::string error;
    // The empty argument matters only if /proc/self/exe cannot be resolved. The week is used on
    // the recording path alone.
    const bool ok = IsRecordingFile(c.file) ? AnalyseRecording(FindPlugin(""), c.file, c.options, c.week, report, error)
                                            : qc::Analyse(c.file, c.options, report, error);
    if (!ok) {
        std::cerr << "quevlan qc: " << error << "\n";
        return exit_code::kInput;
    }
    // The summary goes to standard error when a report takes standard output.
    const std::string summary = qc::TextSummary(report);
    if (c.json == "-" || c.html == "-") {
        std::cerr << summary;
    } else {
        // Flushed here so that a failed write, such as to a full disk, shows in the stream state
        // tested next.
        std::cout << summary << std::flush;
        if (!std::cout) {
            std::cerr << "quevlan qc: cannot write to standard output\n";
            return exit_code::kOutput;
        }
    }
    // JSON comes first; if it fails, the HTML report is not tried.
    if (!c.json.empty() && !WriteOut(c.json, qc::JsonReport(report), error)) {
        std::cerr << "quevlan qc: " << error << "\n";
        return exit_code::kOutput;
    }
    if (!c.html.empty() && !WriteOut(c.html, qc::HtmlReport(report), error)) {
        std::cerr << "quevlan qc: " << error << "\n";
        return exit_code::kOutput;
    }
    return exit_code::kSuccess;
}

}  // namespace quevlan
