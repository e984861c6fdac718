// Compact RINEX: the reference pairs decoded byte for byte, real files
// through encoder and decoder, the special cases of the format in small
// fixtures, and damaged input refused with a message.
#include "crx/crx_codec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/shared_data.h"

using quevlan::crx::CrxDecoder;
using quevlan::crx::CrxEncoder;
using quevlan::crx::CrxError;
using quevlan::crx::EncoderOptions;
using quevlan::crx::Stats;

namespace {

// Binary mode keeps each byte as it is on disk, which the byte-for-byte comparisons need. A path
// that cannot be opened raises no error here and gives an empty string, so a caller must know
// beforehand that the file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits at '\n' and drops it. A final newline adds no empty entry, so "a\n\nb\n" gives "a", ""
// and "b", and empty text gives no lines. A '\r' stays part of its line, which lets the bad-input
// cases pass control characters on to the codec.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        // Text after the last newline still counts as a line, and setting pos one past the size
        // then ends the loop.
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// Feeds the text to a codec line by line and collects what its callback delivers, with a newline
// put after each line. The output thus ends in a newline even where the input did not, and a round
// trip can only be equal for input that ends in one. Args goes to the codec's constructor: the
// options for the encoder, nothing for the decoder.
template <class Codec, class... Args>
std::string RunCodec(const std::string& text, Stats* stats = nullptr, Args... args) {
    std::string out;
    Codec codec([&](std::string_view l) { out.append(l).push_back('\n'); }, args...);
    for (const auto& l : Lines(text)) codec.Put(l);
    // Finish comes after the last Put, because only then can input that stops inside a header or
    // an epoch be refused. A CrxError from Put or Finish passes through to the caller; the
    // collected text is then lost and stats stays untouched.
    codec.Finish();
    if (stats) *stats = codec.stats();
    return out;
}

// The date is set by hand so that the tests do not depend on the clock. It must be 15 characters,
// as the encoder puts it in columns 41 to 55 of the second line of the file.
std::string Encode(const std::string& rnx, Stats* stats = nullptr) {
    EncoderOptions o;
    o.date = "25-Dec-26 12:00";
    return RunCodec<CrxEncoder>(rnx, stats, o);
}
std::string Decode(const std::string& crx, Stats* stats = nullptr) { return RunCodec<CrxDecoder>(crx, stats); }

// A header with two systems: G with 4 observables, R with 2.
const char* const kHeader =
    "     3.05           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n"
    "test                                    20261225 120000 UTC PGM / RUN BY / DATE\n"
    "G    4 C1C L1C D1C S1C                                      SYS / # / OBS TYPES\n"
    "R    2 C1C L1C                                              SYS / # / OBS TYPES\n"
    "                                                            END OF HEADER\n";

// The n-th line of a text.
std::string LineOf(const std::string& text, std::size_t n) {
    const auto l = Lines(text);
    return n < l.size() ? l[n] : std::string("<none>");
}

// ------------------------------------------------------- reference files

const char* const kReferencePairs[] = {
    "crx/DOUR00BEL_R_20200130000_01D_30S_MO",
    "crx/KMS300DNK_R_20221591000_01H_30S_MO",
};

// Checks the decoder against files our own encoder had no part in. A round trip alone would not
// notice a mistake that encoder and decoder share.
TEST(CompactRinex, ReferenceFilesDecodeByteForByte) {
    for (const char* base : kReferencePairs) {
        SCOPED_TRACE(base);
        QV_REQUIRE_SHARED(crx, std::string(base) + ".crx");
        QV_REQUIRE_SHARED(rnx, std::string(base) + ".rnx");
        Stats stats;
        EXPECT_EQ(Decode(ReadFile(crx), &stats), ReadFile(rnx));
        // Two empty strings would compare equal as well; the epoch count proves that real data
        // went through the decoder.
        EXPECT_GT(stats.epochs, 10);
    }
}

// The encoder given the reference's program line writes the reference's file.
TEST(CompactRinex, EncoderWritesWhatTheReferenceWrites) {
    for (const char* base : kReferencePairs) {
        SCOPED_TRACE(base);
        QV_REQUIRE_SHARED(crx, std::string(base) + ".crx");
        QV_REQUIRE_SHARED(rnx, std::string(base) + ".rnx");
        const std::string reference = ReadFile(crx);
        const std::string prog = LineOf(reference, 1);
        EncoderOptions o;
        o.program = prog.substr(0, 20);
        o.date = prog.substr(40, 15);
        EXPECT_EQ(RunCodec<CrxEncoder>(ReadFile(rnx), nullptr, o), reference);
    }
}

// These files hold nothing the encoder has to tidy up, so the text must return unchanged. The same
// encoder run supplies the counters and the compressed size checked below.
TEST(CompactRinex, RealFilesComeBackByteForByte) {
    const char* const files[] = {
        "rinex/ESBC00DNK_R_20201770000_01H_30S_GRS.rnx",
        "rinex/LARM0010.22O",
        "crx/DOUR00BEL_R_20200130000_01D_30S_MO.rnx",
        "crx/KMS300DNK_R_20221591000_01H_30S_MO.rnx",
    };
    for (const char* f : files) {
        SCOPED_TRACE(f);
        QV_REQUIRE_SHARED(path, f);
        const std::string rnx = ReadFile(path);
        Stats stats;
        const std::string crx = Encode(rnx, &stats);
        EXPECT_EQ(Decode(crx), rnx);
        // One sum stands for three counters: if any of them has counted something, the file was
        // changed on its way through the encoder.
        EXPECT_EQ(stats.trailing_blanks + stats.normalised + stats.blank_lines, 0);
        // The multiplication comes first, so rounding costs less than one byte: for 1000 bytes of
        // RINEX the limit is 666, and the compressed text may have at most 665.
        EXPECT_LT(crx.size(), rnx.size() * 2 / 3);
    }
}

// ------------------------------------------------------------ edge cases

struct EdgeCase {
    const char* name;
    const char* body;  // after the header
    // A line of the compressed file (counted from the first epoch line) and
    // what it must be; -1 to check only the round trip.
    int crx_line;
    // Compared as a whole line, blanks included, since blanks separate the fields and stand for
    // flags that have not changed. It is not read when crx_line is -1.
    const char* crx_text;
};

const EdgeCase kEdgeCases[] = {
    {"satellites appear and disappear",
     "> 2026 12 25 12 00  0.0000000  0  2\n"
     "G01  20000000.123 7 105000000.456 7      -100.250 7        45.000\n"
     "G02  21000000.000 6 110000000.000 6       200.000 6        40.000\n"
     "> 2026 12 25 12 00 30.0000000  0  2\n"
     "G01  20000003.123 7 105000016.456 7      -100.125 7        45.250\n"
     "G03  22000000.000 5 115000000.000 5       300.000 5        38.000\n"
     "> 2026 12 25 12 01  0.0000000  0  3\n"
     "G01  20000006.124 7 105000032.457 7      -100.000 7        45.500\n"
     "G02  21000001.000 6 110000001.000 6       200.000 6        40.000\n"
     "G03  22000002.000 5 115000002.000 5       300.000 5        38.000\n",
     // G02 returns after a gap: a new arc.
     11, "3&21000001000 3&110000001000 3&200000 3&40000 &6&6&6&&"},
    {"blank fields in the middle and at the end, gone and back",
     "> 2026 12 25 12 00  0.0000000  0  1\n"
     "G05  20000000.123   105000000.456        -100.250\n"
     "> 2026 12 25 12 00 30.0000000  0  1\n"
     "G05                 105000016.456        -100.125          45.250\n"
     "> 2026 12 25 12 01  0.0000000  0  1\n"
     "G05  20000006.124   105000032.457        -100.000          45.500\n",
     // The code is back, the others go on to their second difference.
     8, "3&20000006124 1 0 250"},
    {"LLI and SSI flags set, changed and cleared",
     "> 2026 12 25 12 00  0.0000000  0  1\n"
     "R07  20000000.123 7 105000000.45617\n"
     "> 2026 12 25 12 00 30.0000000  0  1\n"
     "R07  20000003.123 8 105000016.456 8\n"
     "> 2026 12 25 12 01  0.0000000  0  1\n"
     "R07  20000006.123   105000032.456\n",
     8, "0 0  & &"},
    {"event flags with header records between epochs",
     "> 2026 12 25 12 00  0.0000000  0  1\n"
     "G01  20000000.123 7\n"
     ">                              4  2\n"
     "ANTENNA CHANGED                                             COMMENT\n"
     "        1.2500        0.0000        0.0000                  ANTENNA: DELTA H/E/N\n"
     "> 2026 12 25 12 00 30.0000000  0  1\n"
     "G01  20000003.123 7\n"
     "> 2026 12 25 12 00 45.0000000  2  0\n"
     "> 2026 12 25 12 01  0.0000000  3  1\n"
     "NEWS                                                        MARKER NAME\n"
     "> 2026 12 25 12 01 30.0000000  0  1\n"
     "G01  20000009.123 7\n",
     // After an event the epoch line is written in full again.
     6, "> 2026 12 25 12 00 30.0000000  0  1      G01"},
    {"receiver clock offset present, absent, present",
     "> 2026 12 25 12 00  0.0000000  0  1       0.000000097275\n"
     "G01  20000000.123 7\n"
     "> 2026 12 25 12 00 30.0000000  0  1      -0.000000102725\n"
     "G01  20000003.123 7\n"
     "> 2026 12 25 12 01  0.0000000  0  1\n"
     "G01  20000006.123 7\n"
     "> 2026 12 25 12 01 30.0000000  0  1       0.123456789012\n"
     "G01  20000009.123 7\n",
     10, "3&123456789012"},
    {"power failure and cycle-slip epochs, an epoch without satellites",
     "> 2026 12 25 12 00  0.0000000  1  1\n"
     "G01  20000000.123 7\n"
     "> 2026 12 25 12 00 30.0000000  0  0\n"
     "> 2026 12 25 12 01  0.0000000  6  1\n"
     "G01  20000006.123 7\n",
     -1, ""},
    {"values filling F14.3: 13 digits and the sign",
     "> 2026 12 25 12 00  0.0000000  0  2\n"
     "G019999999999.999 7-999999999.999 7         0.001 7        -0.001\n"
     "G02  20000000.000\n"
     "> 2026 12 25 12 00 30.0000000  0  2\n"
     "G01-999999999.999 79999999999.999 7         0.000 7         0.000\n"
     "G02  20000000.000\n",
     // Differences of 10^10 and more start new arcs.
     6, "3&-999999999999 3&9999999999999 -1 1"},
    {"a phase jump restarts its arc, small changes do not",
     "> 2026 12 25 12 00  0.0000000  0  1\n"
     "G01  20000000.123 7 105000000.456 7\n"
     "> 2026 12 25 12 00 30.0000000  0  1\n"
     "G01  20000003.123 7 115000000.456 7\n"
     "> 2026 12 25 12 01  0.0000000  0  1\n"
     "G01  20000006.123 7 115000016.456 7\n",
     5, "3000 3&115000000456"},
    {"more than 12 satellites in one epoch",
     "> 2026 12 25 12 00  0.0000000  0 13\n"
     "G01  20000000.001\nG02  20000000.002\nG03  20000000.003\nG04  20000000.004\nG05  20000000.005\n"
     "G06  20000000.006\nG07  20000000.007\nG08  20000000.008\nG09  20000000.009\nG10  20000000.010\n"
     "G11  20000000.011\nG12  20000000.012\nR01  20000000.013\n",
     0, "> 2026 12 25 12 00  0.0000000  0 13      G01G02G03G04G05G06G07G08G09G10G11G12R01"},
};

// Each case is tested twice: the round trip shows that no information is lost, and the chosen line
// shows that the encoder used the notation the format asks for. The second check is needed because
// a decoder could also read back a wasteful encoding, such as a new arc for each value.
TEST(CompactRinex, EdgeCasesComeBackAndAreWrittenAsTheFormatSays) {
    for (const auto& c : kEdgeCases) {
        SCOPED_TRACE(c.name);
        // The difference order grows by one with each epoch of an arc. In the case with blank
        // fields the phase runs 105000000456, 105000016456, 105000032457, with first differences
        // 16000 and 16001, so epoch three writes 1. The Doppler rises by 125 twice and gives 0.
        // The signal strength only began in epoch two, so it is still at its first difference,
        // 45500 - 45250 = 250.
        const std::string rnx = std::string(kHeader) + c.body;
        const std::string crx = Encode(rnx);
        // Flags are compared by column with the epoch before: a blank means unchanged and '&'
        // means changed to blank. In the flag case epoch two has " 8 8" and epoch three four
        // blanks, which gives " & &". After "0 0" and one separating blank the line reads "0 0  &
        // &".
        EXPECT_EQ(Decode(crx), rnx);
        if (c.crx_line >= 0) {
            // The header, the two CRINEX lines before it.
            const std::size_t header = Lines(kHeader).size() + 2;
            // kHeader has 5 lines, so the first epoch line is at index 7 and crx_line 11 means
            // index 18. The limit for a new arc is met exactly in the phase jump case:
            // 115000000456 - 105000000456 is 10^10, and the value is written with "3&" again. On a
            // mismatch the whole compressed text is printed, because one line says little without
            // those before it.
            EXPECT_EQ(LineOf(crx, header + static_cast<std::size_t>(c.crx_line)), c.crx_text) << crx;
        }
    }
}

// Input the encoder accepts but does not keep as it was. The decoder can only return the tidy
// form, so the counters are the caller's one sign that the round trip is not exact.
TEST(CompactRinex, TrailingBlanksAndOddNumbersAreCountedNotKept) {
    const std::string rnx = std::string(kHeader) +
                            "> 2026 12 25 12 00  0.0000000  0  1   \n"
                            "G01         -.920 7        +1.000   \n"
                            "\n";
    Stats stats;
    const std::string back = Decode(Encode(rnx, &stats));
    EXPECT_EQ(back, std::string(kHeader) +
                        "> 2026 12 25 12 00  0.0000000  0  1\n"
                        "G01        -0.920 7         1.000\n");
    // Lines are counted and not blanks: the epoch line and the satellite line each end in three
    // blanks, which makes 2.
    EXPECT_EQ(stats.trailing_blanks, 2);
    // The two numbers are -.920, which returns as -0.920, and +1.000, which returns without its
    // sign.
    EXPECT_EQ(stats.normalised, 2);
    EXPECT_EQ(stats.blank_lines, 1);
}

// A short CRINEX 1.0 file (RINEX 2): 6 observables, so two lines a satellite;
// 13 satellites, so two epoch lines.
TEST(CompactRinex, Crinex1DecodesToRinex2) {
    // The second epoch line is a difference by column: sixteen blanks keep the date and time, and
    // the 3 lands on the blank before the seconds, so " 0.0000000" becomes "30.0000000". The
    // satellite list stays as it was. For G01, "3000 16000  0 250" adds 3000 to the code and 16000
    // to the phase; the double blank is L2, which has no value, then P2 stays and S1 goes from
    // 45000 to 45250.
    const std::string crx =
        "1.0                 COMPACT RINEX FORMAT                    CRINEX VERS   / TYPE\n"
        "test                                    25-Dec-26 12:00     CRINEX PROG / DATE\n"
        "     2.11           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n"
        "     6    C1    L1    L2    P2    S1    S2                  # / TYPES OF OBSERV\n"
        "                                                            END OF HEADER\n"
        "&26 12 25 12  0  0.0000000  0 13G01G02G03G04G05G06G07G08G09G10G11G12G13\n"
        "3&97275\n"
        "3&20000000123 3&105000000456  3&2000 3&45000  &7&&&&&&&5&&\n"
        "3&1\n3&2\n3&3\n3&4\n3&5\n3&6\n3&7\n3&8\n3&9\n3&10\n3&11\n3&12\n"
        "                3\n"
        "100\n"
        "3000 16000  0 250\n"
        "1\n1\n1\n1\n1\n1\n1\n1\n1\n1\n1\n1\n";
    // RINEX 2 puts five observables on a line, so six types need a second line for each satellite,
    // written even when it is empty. The epoch line holds twelve satellites and then the clock
    // offset; G13 moves to a continuation line after 32 blanks. The clock counts in units of 10^-9
    // here: 97275 is 0.000097275, and the difference 100 makes it 0.000097375.
    const std::string expect =
        "     2.11           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n"
        "     6    C1    L1    L2    P2    S1    S2                  # / TYPES OF OBSERV\n"
        "                                                            END OF HEADER\n"
        " 26 12 25 12  0  0.0000000  0 13G01G02G03G04G05G06G07G08G09G10G11G12 0.000097275\n"
        "                                G13\n"
        "  20000000.123 7 105000000.456                           2.000          45.000 5\n\n"
        "         0.001\n\n"
        "         0.002\n\n"
        "         0.003\n\n"
        "         0.004\n\n"
        "         0.005\n\n"
        "         0.006\n\n"
        "         0.007\n\n"
        "         0.008\n\n"
        "         0.009\n\n"
        "         0.010\n\n"
        "         0.011\n\n"
        "         0.012\n\n"
        " 26 12 25 12  0 30.0000000  0 13G01G02G03G04G05G06G07G08G09G10G11G12 0.000097375\n"
        "                                G13\n"
        "  20000003.123 7 105000016.456                           2.000          45.250 5\n\n"
        "         0.002\n\n"
        "         0.003\n\n"
        "         0.004\n\n"
        "         0.005\n\n"
        "         0.006\n\n"
        "         0.007\n\n"
        "         0.008\n\n"
        "         0.009\n\n"
        "         0.010\n\n"
        "         0.011\n\n"
        "         0.012\n\n"
        "         0.013\n\n";
    EXPECT_EQ(Decode(crx), expect);
}

// ------------------------------------------------------------ bad input

struct BadCase {
    const char* name;
    // True sends the text to the encoder, false to the decoder.
    bool encode;
    // A std::string and not a pointer, because most cases build their text from the header and a
    // few lines, and the case has to own the result.
    std::string text;
    const char* message;  // part of the error
};

// Puts a complete and valid header before the data, so that a case fails on its data lines and not
// earlier. G has 4 types in it and R has 2, on which the flag and observable counts in the cases
// rest.
std::string Crx(const std::string& data) {
    return "3.0                 COMPACT RINEX FORMAT                    CRINEX VERS   / TYPE\n"
           "test                                    25-Dec-26 12:00     CRINEX PROG / DATE\n" +
           std::string(kHeader) + data;
}

// Announces one satellite, G01, so the decoder next expects a clock line and then one satellite
// line. Cases that append "\n3&..." give an empty clock line first; without that newline their
// text would be read as a clock offset.
const char* const kEpoch = "> 2026 12 25 12 00  0.0000000  0  1      G01\n";

TEST(CompactRinex, BadInputIsRefusedWithWhatIsWrong) {
    // The texts are broken in one place each, as far as possible. Crx("") cut at 300 bytes ends in
    // the fourth line: the first three take 81, 79 and 81 bytes, 241 together, and the fourth
    // reaches to 321. In the case with too many flags, four observables allow 8 flag characters
    // and the line has 10. An '&' as a flag has to be refused by the encoder because in the
    // compact form it means a blank, and it would come back as one.
    const BadCase cases[] = {
        {"decoder: plain RINEX", false, kHeader, "plain RINEX"},
        {"decoder: not RINEX at all", false, "hello\n", "not a Compact RINEX file"},
        {"decoder: empty", false, "", "empty input"},
        {"decoder: unsupported version", false,
         "2.0                 COMPACT RINEX FORMAT                    CRINEX VERS   / TYPE\n", "version 2.0"},
        {"decoder: cut in the header", false, Crx("").substr(0, 300), "inside the header"},
        {"decoder: cut inside an epoch", false, Crx(kEpoch), "inside an epoch"},
        {"decoder: starts with a difference", false, Crx("          3\n\n1\n"), "no earlier epoch"},
        {"decoder: difference without its start", false, Crx(std::string(kEpoch) + "\n12 3&4\n"), "without its start"},
        {"decoder: junk in a field", false, Crx(std::string(kEpoch) + "\n3&12x\n"), "is not n&value"},
        {"decoder: order out of range", false, Crx(std::string(kEpoch) + "\n0&12\n"), "is not n&value"},
        {"decoder: value too big for F14.3", false, Crx(std::string(kEpoch) + "\n3&123456789012345678\n"),
         "does not fit"},
        {"decoder: too many flags", false, Crx(std::string(kEpoch) + "\n3&1    1234567890\n"), "more LLI/SSI"},
        {"decoder: fewer satellites than counted", false, Crx("> 2026 12 25 12 00  0.0000000  0  2      G01\n"),
         "fewer satellites"},
        {"decoder: system without types", false, Crx("> 2026 12 25 12 00  0.0000000  0  1      E01\n\n3&1\n"),
         "no SYS / # / OBS TYPES"},
        {"decoder: bad clock", false, Crx(std::string(kEpoch) + "x&1\n"), "clock offset"},
        // A difference that puts a carriage return into an event's epoch line.
        // RINEX is ASCII: a control character would not come back through the codec.
        {"decoder: control character in a header line", false,
         "3.0                 COMPACT RINEX FORMAT                    CRINEX VERS   / TYPE\n"
         "test                                    25-Dec-26 12:00     CRINEX PROG / DATE\n"
         "     3.05           OBSERVATION DATA    M                   RINEX VERSION / TYPE\r\r\n",
         "not printable"},
        {"encoder: control character in a header line", true,
         "     3.05           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n"
         "test\x01                                   20261225 120000 UTC PGM / RUN BY / DATE\n",
         "not printable"},
        {"decoder: control character put into the flags", false, Crx(std::string(kEpoch) + "\n3&20000000123    \x01\n"),
         "not printable"},
        {"decoder: control character put into an epoch line", false,
         Crx("> 2026 12 25 12 00  0.0000000  4  0\n                                   \rx\n"), "not printable"},
        {"decoder: clock overflow", false,
         Crx(std::string(kEpoch) + "1&999999999999999999\n3&1\n  2026 12 25 12 00 30\n999999999999999999\n"),
         "clock offset"},
        {"encoder: Compact RINEX", true, Crx(""), "Compact RINEX already"},
        {"encoder: RINEX 2", true, "     2.11           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n",
         "only RINEX 3"},
        {"encoder: navigation file", true,
         "     3.05           N: GNSS NAV DATA    M: MIXED            RINEX VERSION / TYPE\n",
         "not a RINEX observation"},
        {"encoder: not RINEX", true, "\x1f\x8b\x08\n", "not a RINEX file"},
        {"encoder: no header end", true,
         "     3.05           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n", "inside the header"},
        {"encoder: text in a value", true,
         std::string(kHeader) + "> 2026 12 25 12 00  0.0000000  0  1\nG01  2000000x.123\n", "is not a number"},
        {"encoder: four decimals", true,
         std::string(kHeader) + "> 2026 12 25 12 00  0.0000000  0  1\nG01  200000.1234\n", "is not a number"},
        {"encoder: too many observables", true,
         std::string(kHeader) + "> 2026 12 25 12 00  0.0000000  0  1\nR01  1.000           2.000           3.000\n",
         "more than the 2"},
        {"encoder: unknown system", true, std::string(kHeader) + "> 2026 12 25 12 00  0.0000000  0  1\nE01  1.000\n",
         "no SYS / # / OBS TYPES"},
        {"encoder: satellite twice", true,
         std::string(kHeader) + "> 2026 12 25 12 00  0.0000000  0  2\nG01  1.000\nG01  2.000\n", "twice"},
        {"encoder: epoch cut short", true,
         std::string(kHeader) +
             "> 2026 12 25 12 00  0.0000000  0  2\nG01  1.000\n> 2026 12 25 12 00 30.0000000  0  1\n",
         "cut short"},
        {"encoder: ends inside an epoch", true,
         std::string(kHeader) + "> 2026 12 25 12 00  0.0000000  0  2\nG01  1.000\n", "inside an epoch"},
        {"encoder: not an epoch line", true, std::string(kHeader) + "G01  1.000\n", "expected an epoch line"},
        {"encoder: '&' as a flag", true,
         std::string(kHeader) + "> 2026 12 25 12 00  0.0000000  0  1\nG01         1.000&7\n", "'&' as an LLI"},
        {"encoder: control character as a flag", true,
         std::string(kHeader) + "> 2026 12 25 12 00  0.0000000  0  1\nG01         1.000\r7\n", "not printable"},
        {"encoder: bad clock", true,
         std::string(kHeader) + "> 2026 12 25 12 00  0.0000000  0  0       0.0000000972751\n", "clock offset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            if (c.encode)
                Encode(c.text);
            else
                Decode(c.text);
            // Reached only when the codec took the whole text without throwing.
            ADD_FAILURE() << "accepted";
        } catch (const CrxError& e) {
            // Part of the message is checked as well as the exception, otherwise a case could pass
            // because its text was refused for some other reason. An exception of another type is
            // not caught here and fails the test.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A real file cut anywhere: an error or a whole file up to an epoch, never
// anything else (run under the sanitizers, no read out of bounds either).
// The decoder is given the whole lines, as the reader does: a last line
// without its line end is refused before.
TEST(CompactRinex, CutFilesEndInAnErrorOrWholeEpochs) {
    QV_REQUIRE_SHARED(path, "crx/KMS300DNK_R_20221591000_01H_30S_MO.crx");
    const std::string crx = ReadFile(path);
    const std::string full = Decode(crx);
    int errors = 0, whole = 0;
    // Steps of 97 bytes are not tied to the line length, so the cuts fall at changing places in
    // headers, epoch lines and satellite lines.
    for (std::size_t cut = 0; cut < crx.size(); cut += 97) {
        try {
            // Looks for the last newline before the cut. With newlines at 80 and 159, a cut at 97
            // searches back from 96, finds 80 and keeps 81 bytes. Cut 0 is handled apart because
            // cut - 1 would wrap around to the largest size. If there is no newline before the
            // cut, the decoder gets an empty text, which it refuses.
            const auto end = crx.rfind('\n', cut == 0 ? 0 : cut - 1);
            const std::string part = Decode(crx.substr(0, end == std::string::npos || cut == 0 ? 0 : end + 1));
            // What was decoded must be the beginning of the full result. If part were longer than
            // full, compare would see the shorter text and report a difference, so extra output is
            // caught too.
            EXPECT_EQ(full.compare(0, part.size(), part), 0) << "cut at " << cut;
            ++whole;
        } catch (const CrxError&) {
            ++errors;
        }
    }
    EXPECT_GT(errors, 100);
    // Damaged bytes: any answer but a crash; most are refused.
    int refused = 0;
    // As 131 leaves 1 when divided by 5, successive places take the five characters in turn: 6000
    // gives '&', 6131 gives '9', 6262 gives '-', and so on.
    for (std::size_t at = 6000; at < crx.size(); at += 131) {
        std::string bad = crx;
        bad[at] = "&9- x"[at % 5];
        try {
            // The result is not compared, since a changed digit can still be valid notation and
            // then simply decodes to other values. Exceptions other than CrxError are not caught
            // and fail the test.
            Decode(bad);
        } catch (const CrxError&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    (void)whole;
}

}  // namespace
