/*
 * Converts observation files between RINEX and Compact RINEX for two subcommands. AddCrxCommands
 * binds their options to one shared struct, which the caller holds while the command line is
 * parsed; RunCrxCommands then runs the one chosen. Run picks an output name for each input, and
 * ConvertOne feeds the input line by line to the encoder or decoder, whose result goes through a
 * sink into the output file. That file is committed only after the whole input was read and
 * converted without an error.
 */
#include "app/crx_commands.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "../../common/exit_codes.h"
#include "crx/crx_codec.h"
#include "crx/gz_stream.h"

namespace quevlan {

// One subcommand's options. CLI11 writes into these fields during the parse, so the struct must
// stay at its address from Add on.
struct CrxCommand {
    CLI::App* app = nullptr;
    bool compress = false;
    bool force = false;
    std::vector<std::string> files;
    std::string out;
};

struct CrxCommands {
    CrxCommand crx2rnx, rnx2crx;
};

namespace {

namespace fs = std::filesystem;

// Thrown by the sink to leave the codec when a write fails; it carries no text, as the OutputFile
// keeps the error.
struct OutputFailed {};

// The output name of an input: .rnx <-> .crx and the RINEX 2 forms .YYo <->
// .YYd, keeping a .gz ending. Empty when the name says neither.
std::string DerivedName(const std::string& input, bool compress) {
    // When compressing, dir/a.rnx.gz loses its .gz, becomes dir/a.crx and gets the .gz back. The
    // directory stays in the name.
    std::string base = input;
    std::string gz;
    if (crx::IsGzipName(base)) {
        gz = ".gz";
        base.resize(base.size() - 3);
    }
    auto ends = [&](const char* e) {
        const std::size_t n = std::char_traits<char>::length(e);
        return base.size() > n && base.compare(base.size() - n, n, e) == 0;
    };
    const char* from = compress ? ".rnx" : ".crx";
    const char* to = compress ? ".crx" : ".rnx";
    for (const auto& [f, t] :
         {std::pair{from, to}, std::pair{compress ? ".RNX" : ".CRX", compress ? ".CRX" : ".RNX"}}) {
        if (ends(f)) return base.substr(0, base.size() - 4) + t + gz;
    }
    // RINEX 2 short names: ssssdddf.yyO <-> .yyD.
    if (base.size() > 4 && base[base.size() - 4] == '.' &&
        std::isdigit(static_cast<unsigned char>(base[base.size() - 3])) &&
        std::isdigit(static_cast<unsigned char>(base[base.size() - 2]))) {
        char& c = base.back();
        const char o = compress ? 'o' : 'd', d = compress ? 'd' : 'o';
        // In ASCII a capital is 32 below its small letter, so the case is kept: compressing turns
        // .24o into .24d and .24O into .24D.
        if (c == o || c == o - 32) {
            c = static_cast<char>(c == o ? d : d - 32);
            return base + gz;
        }
    }
    return {};
}

int ConvertOne(const CrxCommand& cmd, const std::string& input, const std::string& output) {
    const char* name = cmd.compress ? "rnx2crx" : "crx2rnx";
    const std::string shown = input == "-" ? "standard input" : input;
    crx::LineReader in;
    if (!in.Open(input)) {
        std::cerr << "quevlan " << name << ": " << in.error() << "\n";
        return exit_code::kInput;
    }
    if (output != "-") {
        std::error_code ec;
        // equivalent compares the files themselves, so a.rnx and ./a.rnx count as one. It is
        // tested before force, which must not let the output replace the input still being read.
        if (input != "-" && fs::exists(output, ec) && fs::equivalent(input, output, ec)) {
            std::cerr << "quevlan " << name << ": " << output << " is the input itself; give another -o\n";
            return exit_code::kUsage;
        }
        // An archive's file is not replaced by accident.
        if (!cmd.force && fs::exists(output, ec)) {
            std::cerr << "quevlan " << name << ": " << output << " exists; give -f to replace it\n";
            return exit_code::kOutput;
        }
    }
    crx::OutputFile out;
    if (!out.Open(output, crx::IsGzipName(output))) {
        std::cerr << "quevlan " << name << ": " << out.error() << "\n";
        return exit_code::kOutput;
    }
    auto sink = [&](std::string_view line) {
        if (!out.WriteLine(line)) throw OutputFailed{};
    };
    crx::Stats stats;
    try {
        std::string line;
        if (cmd.compress) {
            crx::CrxEncoder enc(sink);
            while (in.Next(line)) enc.Put(line);
            // After a read error the encoder is not finished; the error is reported below the try
            // block, before Commit.
            if (in.error().empty()) enc.Finish();
            stats = enc.stats();
        } else {
            crx::CrxDecoder dec(sink);
            // A cut inside a line would decode to wrong numbers: the last
            // line must be whole.
            while (in.Next(line) && !in.unterminated()) dec.Put(line);
            if (in.unterminated())
                throw crx::CrxError(dec.stats().lines_in + 1, "the file ends inside a line (cut short?)");
            if (in.error().empty()) dec.Finish();
            stats = dec.stats();
        }
    } catch (const crx::CrxError& e) {
        std::cerr << "quevlan " << name << ": " << shown << ": " << e.what() << "\n"
                  << (cmd.compress ? "  rnx2crx takes RINEX 3 or 4 observation files (.rnx, .rnx.gz)\n"
                                   : "  crx2rnx takes Compact RINEX 1.0/3.0 files (.crx, .crx.gz, .YYd)\n");
        return exit_code::kInput;
    } catch (const OutputFailed&) {
        std::cerr << "quevlan " << name << ": " << out.error() << "\n";
        return exit_code::kOutput;
    }
    if (!in.error().empty()) {
        std::cerr << "quevlan " << name << ": " << in.error() << "; " << output << " not written\n";
        return exit_code::kInput;
    }
    if (!out.Commit()) {
        std::cerr << "quevlan " << name << ": " << out.error() << "\n";
        return exit_code::kOutput;
    }
    // Only a notice: the exit code stays 0. It goes to standard error, as standard output may
    // carry the file itself.
    if (stats.trailing_blanks > 0 || stats.blank_lines > 0 || stats.normalised > 0)
        std::cerr << "quevlan " << name << ": " << shown << ": " << stats.trailing_blanks
                  << " lines with trailing blanks, " << stats.blank_lines << " empty lines dropped, "
                  << stats.normalised << " numbers written in the standard form; the decompressed file differs there\n";
    // With - the data are on standard output, and this text would end up among them.
    if (output != "-") std::cout << "  wrote " << output << "\n";
    return exit_code::kSuccess;
}

int Run(const CrxCommand& cmd) {
    const char* name = cmd.compress ? "rnx2crx" : "crx2rnx";
    std::error_code ec;
    const bool to_dir = !cmd.out.empty() && cmd.out != "-" && fs::is_directory(cmd.out, ec);
    // One file name cannot take several results. With - they follow one another on standard
    // output.
    if (cmd.files.size() > 1 && !cmd.out.empty() && cmd.out != "-" && !to_dir) {
        std::cerr << "quevlan " << name << ": with several inputs -o names a directory or - (standard output)\n";
        return exit_code::kUsage;
    }
    int rc = exit_code::kSuccess;
    for (const auto& input : cmd.files) {
        std::string output = cmd.out;
        if (output.empty() || to_dir) {
            // Standard input has no name to derive another from, so its result goes to standard
            // output even when -o is a directory.
            if (input == "-") {
                output = "-";
            } else {
                output = DerivedName(input, cmd.compress);
                if (output.empty()) {
                    std::cerr << "quevlan " << name << ": cannot name the output of " << input << " (expected "
                              << (cmd.compress ? ".rnx or .YYo" : ".crx or .YYd") << ", optionally .gz); give -o\n";
                    if (rc == exit_code::kSuccess) rc = exit_code::kUsage;
                    continue;
                }
                // Only the last part of the name is kept: rnx2crx of in/a.rnx with -o out gives
                // out/a.crx. Without -o the result lands beside its input.
                if (to_dir) output = (fs::path(cmd.out) / fs::path(output).filename()).string();
            }
        }
        const int r = ConvertOne(cmd, input, output);
        // The first failure becomes the exit code, and later files are still converted: results 0,
        // 1, 3 give 1.
        if (rc == exit_code::kSuccess) rc = r;
    }
    return rc;
}

void Add(CLI::App& app, CrxCommand& cmd, const char* name, const char* what) {
    cmd.app = app.add_subcommand(name, what);
    cmd.app->add_option("FILE", cmd.files, "input files (- for standard input; .gz read as gzip)")->required();
    cmd.app->add_option("-o,--output", cmd.out,
                        "output file, directory or - (standard output); a name ending in .gz is written as gzip");
    cmd.app->add_flag("-f,--force", cmd.force, "replace output files that exist");
    cmd.app->footer(exit_code::kTable);
}

}  // namespace

std::shared_ptr<CrxCommands> AddCrxCommands(CLI::App& app) {
    auto c = std::make_shared<CrxCommands>();
    c->rnx2crx.compress = true;
    Add(app, c->crx2rnx, "crx2rnx", "decompress Compact RINEX (Hatanaka) observation files to RINEX");
    Add(app, c->rnx2crx, "rnx2crx", "compress RINEX 3 observation files to Compact RINEX 3.0");
    return c;
}

int RunCrxCommands(const CrxCommands& c) {
    // A CLI11 subcommand tests true once the parse has met it.
    if (*c.crx2rnx.app) return Run(c.crx2rnx);
    if (*c.rnx2crx.app) return Run(c.rnx2crx);
    return -1;
}

}  // namespace quevlan
