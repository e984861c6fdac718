#pragma once
// `quevlan qc` of the program's own recordings, and the quality check of
// one file as a service calls it.
#include <string>

#include "qc/qc.h"

namespace quevlan {

// Decodes a recording as `quevlan replay REC --rinex DIR` does (the plug-in
// loaded, a Session, its data blocks to the RINEX writers) into DIR; the
// observation and navigation files written there. week: the GPS week for a
// recording that does not carry it, -1 none. False with error.
bool ReplayToRinex(const std::string& plugin, const std::string& recording, const std::string& dir, int week,
                   std::string& obs_path, std::string& nav_path, std::string& error);

// The check of a recording: its RINEX written into a temporary folder,
// checked with the recording's own ephemerides (unless options name a
// navigation file), the folder removed. The report names the recording.
bool AnalyseRecording(const std::string& plugin, const std::string& recording, qc::Options options, int week,
                      qc::Report& report, std::string& error);

// For a service that closes a daily observation file: checks it (nav_path
// may be empty) and leaves FILE.qc.json and FILE.qc.html beside it, each
// written whole or not at all. False with error; the report is filled
// when the check ran. no_nav: without a navigation file, why (the reports'
// elevation note becomes "no elevations: " and it).
bool QcBesideFile(const std::string& obs_path, const std::string& nav_path, qc::Report& report, std::string& error,
                  const std::string& no_nav = {});

}  // namespace quevlan
