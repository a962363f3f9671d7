// krd418-convert end to end: argument vectors with the files they start from, and exactly
// what the run must leave: standard output, standard error, the exit status and the output
// file (or none). The expected bytes are written here by hand or come from the reference
// engine and from krd418 itself.
//
// KRD418_CONVERT_BIN names the program (default: the one built beside this test), and
// KRD418_BIN krd418; KRD418_LAUNCHER and KRD418_TARGET as for the other drivers.
#include "hostile_names.hpp"
#include "process_runner.hpp"
#include "reference_engine.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

// A relative path, from the variable or the built-in fallback, is made absolute against the test's
// own working folder, so the program is still found when run_in starts it inside a scratch folder.
std::string binary(const char* variable, const char* fallback) {
    const char* path = std::getenv(variable);
    if (path == nullptr) path = fallback;
    return fs::absolute(path).string();
}

std::string program() {
    return binary("KRD418_CONVERT_BIN", KRD418_CONVERT_DEFAULT_BIN);
}

// The words are the launcher's, then the program, then the arguments, and `folder` is the working
// folder, so the plain names "in" and "out" of every case resolve inside that case's scratch
// folder.
ProcessOutcome run_in(const fs::path& folder, const std::string& binary_path,
                      const std::vector<std::string>& arguments) {
    std::vector<std::string> words = launcher_words();
    words.push_back(binary_path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.folder = folder.string();
    return run_process(words, options);
}

// Every case here gets its folder under the same prefix, and the base class removes the folder
// when the Folder goes.
struct Folder : ScratchFolder {
    Folder() : ScratchFolder("krd418-convert-cli") {}
};

// Reads uppercase hexadecimal digits in pairs and skips every other character, so spaces can group
// bytes: hex("000E 0000") gives the four bytes 00 0E 00 00. Lowercase letters are skipped too, and
// an odd last digit gives no byte.
Bytes hex(const char* text) {
    Bytes bytes;
    int half = -1;
    for (const char* c = text; *c != '\0'; ++c) {
        int value = -1;
        if (*c >= '0' && *c <= '9') value = *c - '0';
        if (*c >= 'A' && *c <= 'F') value = *c - 'A' + 10;
        if (value < 0) continue;
        if (half < 0) {
            half = value;
        } else {
            bytes += static_cast<char>(half * 16 + value);
            half = -1;
        }
    }
    return bytes;
}

// Messages are compared byte for byte, so under the Windows target each line feed becomes a
// carriage return and line feed, "a\n" giving "a\r\n"; elsewhere the text is returned unchanged.
std::string text_lines(const std::string& text) {
    if (!windows_target()) return text;
    std::string lines;
    for (const char c : text)
        lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return lines;
}

// Help output must begin with exactly this line, and every usage error ends with it.
const char kUsageLine[] = "usage: krd418-convert [OPTIONS] INPUT OUTPUT [/<start>-<length> ...]\n";

// A usage error is two lines: the reason after the program's name, then the usage line.
std::string usage_error(const std::string& why) {
    return text_lines("krd418-convert: " + why + "\n" + kUsageLine);
}

// The reference engine's conversion of one record with its own length as record size.
Bytes reference(const Bytes& record, std::vector<FieldSpec> fields) {
    // Value-initialised, so count starts at 0, and the fields fill the slots in the order given.
    // raw_run starts false, as at the start of a file, and the record size is the record's own
    // length, so the whole string is one record.
    FieldTable table{};
    for (const FieldSpec& field : fields)
        table.slots[table.count++] = field;
    bool raw_run = false;
    std::vector<unsigned char> out;
    reference_convert_record(reinterpret_cast<const unsigned char*>(record.data()),
                             static_cast<std::int32_t>(record.size()), table, &raw_run, &out);
    return Bytes(out.begin(), out.end());
}

// One message line with no usage line after it, the form these tests expect for faults found in
// files or in writing rather than in the command line.
std::string error_line(const std::string& text) {
    return text_lines("krd418-convert: " + text + "\n");
}

// The road record of krd418's guide, in an rdw record, and its conversion with /3-4.
const Bytes kRoad = hex("F2F2C4 30213022 C1C1C1");
// Ten bytes in and ten out: the /3-4 field covers bytes 3 to 6, where the two pairs sit, and each
// pair stays two bytes.
const Bytes kRoadOut = hex("323244 889F88A0 414141");
// A field cut by 0x00 shrinks its record by two bytes: every length is computed anew.
const Bytes kShrink = hex("F2F2C4 3021 0022 C1C1C1");
// The /3-4 field ends at the 0x00 and keeps one pair, so ten bytes become eight: 3 + 2 + 3.
const Bytes kShrinkOut = hex("323244 889F 414141");
// Each descriptor counts itself: 000E is 14, four descriptor bytes plus kRoad's ten, and 0007 is 4
// + 3.
const Bytes kRoadRdw = hex("000E 0000") + kRoad + hex("0007 0000 C1C2C3");
// The conversion keeps every length here, so both descriptors are copied unchanged.
const Bytes kRoadRdwOut = hex("000E 0000") + kRoadOut + hex("0007 0000 414243");

// One run of the program: the files written before it, keyed by name, and everything the run must
// leave behind.
struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::map<std::string, Bytes> before;
    Bytes expected_stdout;
    Bytes expected_stderr;
    int expected_exit;
    std::optional<Bytes> expected_output; // nullopt: no file "out" afterwards
};

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Names the case in the message of every expectation that fails inside this iteration.
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so no file from one case is seen by the next.
        Folder folder;
        for (const auto& [name, bytes] : c.before)
            write_bytes(folder / name, bytes);
        const ProcessOutcome outcome = run_in(folder.path(), program(), c.arguments);
        EXPECT_EQ(outcome.exit_status, c.expected_exit);
        EXPECT_EQ(outcome.out, c.expected_stdout);
        EXPECT_EQ(outcome.err, c.expected_stderr);
        // Some cases expect no output file at all: a refusal before any output must leave none.
        EXPECT_EQ(fs::exists(folder / "out"), c.expected_output.has_value());
        // The content is read only when the file exists, so a missing file fails once on the line
        // above and not again here.
        if (c.expected_output && fs::exists(folder / "out")) {
            EXPECT_EQ(read_bytes(folder / "out"), *c.expected_output);
        }
        // Every file the case wrote, the input included, must be unchanged after the run; "out" is
        // skipped because an existing output may be overwritten.
        for (const auto& [name, bytes] : c.before)
            if (name != "out") {
                EXPECT_EQ(read_bytes(folder / name), bytes) << name;
            }
    }
}

// A converting run writes nothing on standard output or error and exits with status 1, the status
// every converting case here checks; "in" holds `input`, and "out" must end up holding `output`.
Case converts(std::string name, std::vector<std::string> arguments, Bytes input, Bytes output) {
    return {std::move(name),  std::move(arguments), {{"in", std::move(input)}}, "", "", 1,
            std::move(output)};
}

// A refused run writes exactly `error` on standard error and exits with status 0. `output`
// defaults to no "out" file; when given, it holds the records converted before the fault.
Case refused(std::string name, std::vector<std::string> arguments, Bytes input, Bytes error,
             std::optional<Bytes> output = std::nullopt) {
    return {
        std::move(name),  std::move(arguments), {{"in", std::move(input)}}, "", std::move(error), 0,
        std::move(output)};
}

TEST(ConvertCommandLine, ConvertsInEveryFramingItIsGiven) {
    // 0019 is 25: four block-descriptor bytes plus the 21 bytes of kRoadRdw's two records.
    const Bytes blocks = hex("0019 0000") + kRoadRdw;
    // The conversion keeps every length here, so the block descriptor is copied unchanged too.
    const Bytes blocks_out = hex("0019 0000") + kRoadRdwOut;
    // Three segments of 3, 7 and 3 data bytes, each descriptor four more: 0007, 000B and 0007.
    // Joined, the 13 data bytes convert to 13; the longest input segment, 000B, allows 7 data
    // bytes a segment, so the output holds 000B with 7 bytes, then 000A with the other 6.
    const Bytes spanned = hex("0007 0100 F2F2C4 000B 0300 30213022 C1C1C1 0007 0200 C1C2C3");
    // In "a field past the short record's end" the /7-100 field covers kRoad's last three C1
    // bytes, which give two, so 000E becomes 000D. Under fixed:10, 21 input bytes make two whole
    // records and the last byte is dropped. Under fixed:11 the ten converted bytes get one space
    // and the three bytes get eight; under fixed:10 they get none and seven.
    run_cases({
        converts("auto finds rdw", {"in", "out", "/3-4"}, kRoadRdw, kRoadRdwOut),
        converts("--records rdw", {"--records", "rdw", "in", "out", "/3-4"}, kRoadRdw, kRoadRdwOut),
        converts("--records=rdw", {"--records=rdw", "in", "out", "/3-4"}, kRoadRdw, kRoadRdwOut),
        converts("options after the names", {"in", "out", "--records", "rdw", "/3-4"}, kRoadRdw,
                 kRoadRdwOut),
        converts("no fields: the pairs are singles", {"in", "out"}, kRoadRdw,
                 hex("000E 0000") + reference(kRoad, {}) + hex("0007 0000 414243")),
        // Cut at the record's end as krd418 cuts a field that does not fit its record: C1 C1
        // is a pair, the lone last C1 gives nothing.
        converts("a field past the short record's end", {"in", "out", "/3-4", "/7-100"}, kRoadRdw,
                 hex("000D 0000") + reference(kRoad, {{3, 4}, {7, 100}}) + hex("0007 0000 414243")),
        converts("auto finds bdw", {"in", "out", "/3-4"}, blocks, blocks_out),
        converts("rdw, a record shrunk", {"in", "out", "/3-4"}, hex("000E 0000") + kShrink,
                 hex("000C 0000") + kShrinkOut),
        converts("bdw, a block shrunk", {"in", "out", "/3-4"}, hex("0012 0000 000E 0000") + kShrink,
                 hex("0010 0000 000C 0000") + kShrinkOut),
        converts("bdw to rdw", {"--output-records", "rdw", "in", "out", "/3-4"}, blocks,
                 kRoadRdwOut),
        // A spanned record of three segments joined, converted with its fields counted from
        // its first data byte, and cut again into segments no longer than the input's longest.
        converts("auto finds vbs", {"in", "out", "/3-4"}, spanned + hex("0005 0000 C1"),
                 hex("000B 0100 323244 889F88A0 000A 0200 414141 414243 0005 0000 41")),
        converts("rdw-data", {"--records", "rdw-data", "in", "out", "/3-4"},
                 hex("000A 0000") + kShrink, hex("0008 0000") + kShrinkOut),
        converts("be2", {"--records", "be2", "in", "out", "/3-4"}, hex("000A") + kShrink,
                 hex("0008") + kShrinkOut),
        converts("le2", {"--records", "le2", "in", "out", "/3-4"}, hex("0A00") + kShrink,
                 hex("0800") + kShrinkOut),
        converts("be4", {"--records", "be4", "in", "out", "/3-4"}, hex("0000 000A") + kShrink,
                 hex("0000 0008") + kShrinkOut),
        converts("le4", {"--records", "le4", "in", "out", "/3-4"}, hex("0A00 0000") + kShrink,
                 hex("0800 0000") + kShrinkOut),
        converts("rdw-le", {"--records", "rdw-le", "in", "out", "/3-4"}, hex("0E00 0000") + kShrink,
                 hex("0C00 0000") + kShrinkOut),
        converts("fixed:10 is krd418 S10", {"--records", "fixed:10", "in", "out", "/3-4"},
                 kRoad + kRoad + hex("C1"), kRoadOut + kRoadOut),
        converts("fixed:5", {"--records", "fixed:5", "in", "out"}, kRoad,
                 reference(kRoad.substr(0, 5), {}) + reference(kRoad.substr(5), {})),
        converts("none", {"--output-records", "none", "in", "out", "/3-4"}, kRoadRdw,
                 kRoadOut + hex("414243")),
        converts("lf", {"--output-records", "lf", "in", "out", "/3-4"}, kRoadRdw,
                 kRoadOut + "\n" + hex("414243") + "\n"),
        converts("crlf", {"--output-records", "crlf", "in", "out", "/3-4"}, kRoadRdw,
                 kRoadOut + "\r\n" + hex("414243") + "\r\n"),
        converts("fixed:11", {"--output-records", "fixed:11", "in", "out", "/3-4"}, kRoadRdw,
                 kRoadOut + " " + hex("414243") + "        "),
        converts("fixed:10, exactly as long", {"--output-records=fixed:10", "in", "out", "/3-4"},
                 kRoadRdw, kRoadOut + hex("414243") + "       "),
        converts("an empty input", {"in", "out"}, "", ""),
        converts("-j and --progress", {"-j", "3", "--progress", "in", "out", "/3-4"}, kRoadRdw,
                 kRoadRdwOut),
        converts("-j4", {"-j4", "in", "out", "/3-4"}, kRoadRdw, kRoadRdwOut),
        {"-- before a name starting with -",
         {"--", "-in", "out", "/3-4"},
         {{"-in", kRoadRdw}},
         "",
         "",
         1,
         kRoadRdwOut},
        // An existing longer output is cut to what the run wrote.
        {"an older, longer output",
         {"in", "out", "/3-4"},
         {{"in", kRoadRdw}, {"out", Bytes(100, 'x')}},
         "",
         "",
         1,
         kRoadRdwOut},
    });
}

TEST(ConvertCommandLine, NamesEveryFaultOnOneLine) {
    // kRoadRdw is 21 bytes, so the all-zero descriptor appended after it sits at byte 21 as record
    // 3, and the two records before it are still written.
    const Bytes broken = kRoadRdw + hex("0000 0000 C1");
    // Seven bytes that rdw-data and be2 both read to the end, each as 2 records, so auto must
    // refuse and ask for a framing.
    const Bytes two_fit = hex("0002 0000 0005 0001 0000 C1");
    // The expected reason when the single byte C1 is the whole file: every framing, in the order
    // of auto's list, fails at byte 0 of record 1.
    std::string none_fit;
    for (const char* framing :
         {"rdw", "bdw", "vbs", "vbs-bdw", "rdw-data", "rdw-le", "be2", "le2", "be4", "le4"}) {
        // Separators go only between entries, so the list neither starts nor ends with "; ".
        if (!none_fit.empty()) none_fit += "; ";
        none_fit += std::string(framing) +
                    " at byte 0, record 1, descriptor C1: it runs past the end of the file";
    }
    // The auto case cuts broken to 22 bytes, kRoadRdw and one 00, so rdw sees a lone byte at byte
    // 21 that cannot hold a descriptor. Under lf the second record holds a line-end byte, so only
    // the first record and its line feed are written; under fixed:2 the first record is padded
    // with a space and the second, three bytes long, is refused. "./in" is refused as the input
    // even though it is spelled differently.
    run_cases({
        refused("a broken chain leaves the records before it",
                {"--records", "rdw", "in", "out", "/3-4"}, broken,
                error_line("in: the chain breaks at byte 21, record 3, descriptor 00 00 00 00: a "
                           "length of 0 or below its descriptor (framing rdw)"),
                kRoadRdwOut),
        refused("a record past the end", {"--records", "rdw", "in", "out"},
                hex("0005 0000 C1 0006 0000 C1"),
                error_line("in: the chain breaks at byte 5, record 2, descriptor 00 06 00 00: it "
                           "runs past the end of the file (framing rdw)"),
                hex("0005 0000 41")),
        refused("a spanned record without its last segment", {"--records", "vbs", "in", "out"},
                hex("0005 0000 C1 0005 0100 C2 0005 0300 C3"),
                error_line("in: the chain breaks at byte 15, record 2, descriptor none: a spanned "
                           "record without its last segment (framing vbs)"),
                hex("0005 0000 41")),
        // auto converts nothing when the chain breaks under every framing.
        refused("auto on a broken chain", {"in", "out", "/3-4"}, broken.substr(0, 22),
                error_line(
                    "in: no framing reads it as one chain to its end (rdw at byte 21, record 3, "
                    "descriptor 00: it runs past the end of the file; bdw at byte 4, record 1, "
                    "descriptor F2 F2 C4 30: nonzero bytes where zeros belong; vbs at byte 21, "
                    "record 3, descriptor 00: it runs past the end of the file; vbs-bdw at byte 4, "
                    "record 1, descriptor F2 F2 C4 30: nonzero bytes where zeros belong; rdw-data "
                    "at byte 18, record 2, descriptor C1 C2 C3 00: nonzero bytes where zeros "
                    "belong; rdw-le at byte 0, record 1, descriptor 00 0E 00 00: it runs past the "
                    "end of the file; be2 at byte 16, record 2, descriptor 00 00: a length of 0 or "
                    "below its descriptor; le2 at byte 0, record 1, descriptor 00 0E: it runs past "
                    "the end of the file; be4 at byte 0, record 1, descriptor 00 0E 00 00: it runs "
                    "past the end of the file; le4 at byte 0, record 1, descriptor 00 0E 00 00: it "
                    "runs past the end of the file); name the framing with --records")),
        refused("nothing fits", {"in", "out"}, hex("C1"),
                error_line("in: no framing reads it as one chain to its end (" + none_fit +
                           "); name the framing with --records")),
        refused(
            "two framings fit", {"in", "out"}, two_fit,
            error_line("in: framings that read it to its end give different records "
                       "(rdw-data: 2 records, be2: 2 records); name the framing with --records")),
        refused("a line feed under lf", {"--output-records", "lf", "in", "out"},
                hex("0005 0000 C1 0005 0000 25 0005 0000 C1"),
                error_line("out: record 2 (input byte 5) cannot be written as lf: a line-end "
                           "byte, which a line of text cannot hold"),
                hex("41 0A")),
        refused("a record longer than fixed:2", {"--output-records", "fixed:2", "in", "out"},
                hex("0005 0000 C1 0007 0000 C1C2C3"),
                error_line("out: record 2 (input byte 5) cannot be written as fixed:2: too long "
                           "for the output framing"),
                hex("41 20")),
        refused("a missing input", {"missing", "out"}, "",
                error_line("cannot open missing: " + std::string(std::strerror(ENOENT)))),
        refused("the same file twice", {"in", "in"}, kRoadRdw,
                error_line("cannot open in: it is the input file")),
        refused("the same file through another name", {"in", "./in"}, kRoadRdw,
                error_line("cannot open ./in: it is the input file")),
        refused("a name with control characters, escaped", {"in\x1B[2J\nx", "out"}, "",
                error_line("cannot open in\\x1B[2J\\x0Ax: " + std::string(std::strerror(ENOENT)))),
        refused("auto on a device", {"/dev/null", "out"}, "",
                error_line("/dev/null: auto reads the input twice, which a pipe cannot give; "
                           "name the framing with --records")),
    });
}

// IBM's host codes. The expected bytes are worked by hand from ICU's tables of 930 and 939
// (0xC1 'A', 0x4281 half-width, 0x42C1 fullwidth A 0x8260, 0x4481 small a 0x82A0, 0xFEFE and
// 0x57 undefined) and the rules of docs/host-codes.md.
TEST(ConvertCommandLine, HostCodes) {
    const Bytes record = hex("C1 0E 42C1 4481 0F C1");
    const Bytes record_out = hex("41 20 8260 82A0 20 41");
    // Six bytes, one fixed:6 record, with the lone byte 44 at offset 3 between the shift bytes:
    // the odd-byte substitute.
    const Bytes odd = hex("0E 42C1 44 0F C1");
    // The shared tail of the messages that refuse a host code's option under krd418.
    const std::string needs_host = "needs a host code (--code ibm930, ibm939, ibm1390 or ibm1399)";
    // Two fixed:6 records: the odd byte at offset 3 of record 1 and FEFE at offset 2 of record 2.
    // Both substitutes are reported, unmapped first though it comes later, and the run still
    // writes every record and exits with status 1.
    Case counted{"substitutes counted by kind, the run succeeds",
                 {"--code", "ibm930", "--records", "fixed:6", "in", "out"},
                 {{"in", odd + hex("C1 0E FEFE 0F C1")}},
                 "",
                 text_lines("krd418-convert: in: 1 unmapped (first in record 2 at offset 2)\n"
                            "krd418-convert: in: 1 odd-byte (first in record 1 at offset 3)\n"),
                 1,
                 hex("20 8260 1A 20 41 41 20 81AC 20 41")};
    // Three fixed:6 records with the odd one second: only the first record's six bytes are
    // written, and the exit status is 0.
    Case strict{"--strict fails at the first substitute, the records before it written",
                {"--code", "ibm930", "--strict", "--records", "fixed:6", "in", "out"},
                {{"in", hex("C1C1C1C1C1C1") + odd + hex("C1C1C1C1C1C1")}},
                "",
                error_line("in: record 2 at offset 3: odd-byte (--strict)"),
                0,
                hex("414141414141")};
    // The gaiji file's first line starts with # and is accepted; 72EB maps through the file, while
    // 72EC, absent from it, is substituted at offset 3.
    Case gaiji{"a gaiji file maps the user-defined area",
               {"--code", "ibm939", "--gaiji", "g.txt", "--records", "fixed:6", "in", "out"},
               {{"in", hex("0E 72EB 72EC 0F")}, {"g.txt", "# ours\n72EB 889F\n"}},
               "",
               error_line("in: 1 unmapped (first in record 1 at offset 3)"),
               1,
               hex("20 889F 81AC 20")};
    Case bad_gaiji{"a faulty gaiji line, before any output",
                   {"--code", "ibm939", "--gaiji", "g.txt", "--records", "fixed:6", "in", "out"},
                   {{"in", hex("0E 72EB 72EC 0F")}, {"g.txt", "72EB 889F\n6940 889F\n"}},
                   "",
                   error_line("g.txt: gaiji file line 2: the host code is outside the "
                              "user-defined area 0x6941-0x7FFE"),
                   0,
                   std::nullopt};
    // The same two bytes here and in yen_microsoft: each mapping substitutes the one of yen sign
    // and backslash its table lacks, so the unmapped offset moves from 1 to 0.
    Case yen_ibm{"ibm: the yen sign is 0x5C, the backslash substituted",
                 {"--code", "ibm5026", "--records", "fixed:2", "in", "out"},
                 {{"in", hex("5B B2")}},
                 "",
                 error_line("in: 1 unmapped (first in record 1 at offset 1)"),
                 1,
                 hex("5C 1A")};
    Case yen_microsoft{
        "microsoft: the backslash is 0x5C, the yen sign substituted",
        {"--code", "ibm930", "--mapping", "microsoft", "--records", "fixed:2", "in", "out"},
        {{"in", hex("5B B2")}},
        "",
        error_line("in: 1 unmapped (first in record 1 at offset 0)"),
        1,
        hex("1A 5C")};
    Case shift_jis{
        "shift_jis substitutes what JIS X 0208 lacks",
        {"--code", "ibm939", "--target", "shift_jis", "--records", "fixed:5", "in", "out"},
        {{"in", hex("0E 426A 0F 81")}},
        "",
        error_line("in: 1 unmapped (first in record 1 at offset 1)"),
        1,
        hex("20 81AC 20 61")};
    // Each --binary case is paired with the same record without it, so the difference shows what a
    // binary field changes: bytes copied unchanged and, under krd418, whether a 0x00 in it leaves
    // a raw run open for the bytes after the field.
    run_cases({
        converts("ibm930 in rdw records, lengths kept", {"--code", "ibm930", "in", "out"},
                 hex("000C 0000") + record, hex("000C 0000") + record_out),
        converts("--code=ibm1390 --shift-codes drop: the lengths computed anew",
                 {"--code=ibm1390", "--shift-codes", "drop", "--records", "rdw", "in", "out"},
                 hex("000C 0000") + record + hex("0006 0000 C1C1"),
                 hex("000A 0000 41 8260 82A0 41 0006 0000 4141")),
        converts("a packed number holding 0x00, SO and SI, copied",
                 {"--code", "ibm930", "--binary", "/0-4", "--records", "fixed:8", "in", "out"},
                 hex("000E0F1C 0E 42C1 0F"), hex("000E0F1C 20 8260 20")),
        converts("the same bytes without --binary",
                 {"--code", "ibm930", "--records", "fixed:8", "in", "out"},
                 hex("000E0F1C 0E 42C1 0F"), hex("000E 20 1C 20 8260 20")),
        converts("--binary under krd418 leaves a raw run open",
                 {"--binary", "/2-1", "--records", "fixed:4", "in", "out"}, hex("C1 00 0C C1"),
                 hex("41 00 0C C1")),
        converts("the same record without --binary", {"--records", "fixed:4", "in", "out"},
                 hex("C1 00 0C C1"), hex("41 00 0C 41")),
        converts("--binary after a double-byte field: its 0x00 opens no run",
                 {"--binary", "/7-2", "--records", "fixed:10", "in", "out", "/3-4"},
                 hex("F2F2C4 30213022 00C1 C1"), hex("323244 889F88A0 00C1 41")),
        converts("the same record without --binary", {"--records", "fixed:10", "in", "out", "/3-4"},
                 hex("F2F2C4 30213022 00C1 C1"), hex("323244 889F88A0 00 C1 C1")),
        converts("--binary cut at a short record's end", {"--binary", "/1-5", "in", "out"},
                 hex("0006 0000 C1C1 0005 0000 C1"), hex("0006 0000 41C1 0005 0000 41")),
        converts("--substitute",
                 {"--code", "ibm930", "--substitute", "8148", "--strict", "--records", "fixed:4",
                  "in", "out"},
                 hex("0E 4481 0F"), hex("20 82A0 20")),
        counted,
        strict,
        gaiji,
        bad_gaiji,
        yen_ibm,
        yen_microsoft,
        shift_jis,
        refused("an unknown code", {"--code", "ibm931", "in", "out"}, record,
                usage_error("--code takes krd418, ibm930 (ibm5026), ibm939 (ibm5035), ibm1390 "
                            "or ibm1399, not 'ibm931'")),
        refused("a host code's option without one", {"--target", "shift_jis", "in", "out"}, record,
                usage_error("--target " + needs_host)),
        refused("--strict under krd418", {"--code", "krd418", "--strict", "in", "out"}, record,
                usage_error("--strict " + needs_host)),
        refused("double-byte fields with a host code", {"--code", "ibm939", "in", "out", "/3-4"},
                record,
                usage_error("a host code has no double-byte fields (/3-4); name fields to copy "
                            "unchanged with --binary")),
        refused("a binary field over a double-byte field",
                {"--binary", "/6-2", "in", "out", "/3-4"}, record,
                usage_error("the binary field /6-2 overlaps the double-byte field /3-4")),
        refused("a bad substitute", {"--code", "ibm939", "--substitute", "0041", "in", "out"},
                record,
                usage_error("--substitute takes a double-byte code as four hexadecimal digits, "
                            "such as 81AC, not '0041'")),
    });
}

TEST(ConvertCommandLine, RefusesABadCommandLineBeforeAnyFile) {
    // The limit is 10 fields, so the eleventh must be refused as a usage error before any file is
    // opened.
    const std::string eleven_fields_error = usage_error("at most 10 fields");
    std::vector<std::string> eleven = {"in", "out"};
    // Builds /0-2, /1-2 up to /10-2, one field past the limit.
    for (int k = 0; k < 11; ++k)
        eleven.push_back(std::string("/") + std::to_string(k) + "-2");
    // The --version case writes no input file and expects the version line on standard output,
    // exit status 1 and no output file.
    run_cases({
        refused("no arguments", {}, kRoadRdw, usage_error("an input and an output are needed")),
        refused("one name", {"in"}, kRoadRdw, usage_error("an input and an output are needed")),
        refused("unknown option", {"-x", "in", "out"}, kRoadRdw, usage_error("unknown option -x")),
        refused("unknown framing", {"--records", "vb", "in", "out"}, kRoadRdw,
                usage_error("unknown framing for --records: vb")),
        refused("fixed:0", {"--records", "fixed:0", "in", "out"}, kRoadRdw,
                usage_error("unknown framing for --records: fixed:0")),
        refused("auto is no output framing", {"--output-records", "auto", "in", "out"}, kRoadRdw,
                usage_error("unknown framing for --output-records: auto")),
        refused("bdw is no output framing", {"--output-records", "bdw", "in", "out"}, kRoadRdw,
                usage_error("unknown framing for --output-records: bdw")),
        refused("--records without a framing", {"in", "out", "--records"}, kRoadRdw,
                usage_error("--records needs a framing")),
        refused("a field without a slash", {"in", "out", "3-4"}, kRoadRdw,
                usage_error("a field is /<start>-<length>, not 3-4")),
        refused("a field without a hyphen", {"in", "out", "/3"}, kRoadRdw,
                usage_error("a field is /<start>-<length>, not /3")),
        refused("eleven fields", eleven, kRoadRdw, eleven_fields_error),
        refused("-j 0", {"-j", "0", "in", "out"}, kRoadRdw,
                usage_error("-j needs a number of threads from 1 to 256")),
        refused("-j 257", {"-j257", "in", "out"}, kRoadRdw,
                usage_error("-j needs a number of threads from 1 to 256")),
        {"--version",
         {"--version"},
         {},
         "krd418-convert " KRD418_VERSION "\n",
         "",
         1,
         std::nullopt},
    });
}

TEST(ConvertCommandLine, HelpNamesEveryFramingAndOption) {
    Folder folder;
    // --help is run in an empty folder; it must exit with status 1 and print the usage line first.
    const ProcessOutcome outcome = run_in(folder.path(), program(), {"--help"});
    EXPECT_EQ(outcome.exit_status, 1);
    // rfind from position 0 can match only at the start, so 0 means the help text begins with the
    // usage line.
    EXPECT_EQ(outcome.out.rfind(kUsageLine, 0), 0u);
    for (const char* word :
         {"--records", "--output-records", "auto",      "rdw",        "bdw", "vbs",
          "vbs-bdw",   "rdw-data",         "rdw-le",    "be2",        "le2", "be4",
          "le4",       "fixed:N",          "same",      "none",       "lf",  "crlf",
          "-j N",      "--progress",       "--version", "Exit status"})
        EXPECT_NE(outcome.out.find(word), std::string::npos) << word;
}

// fixed:N gives krd418's bytes with S<N>, and rdw records all of length N give them too,
// for record lengths around the edges and field tables of every kind.
TEST(ConvertCommandLine, FixedAndRdwRecordsGiveKrd418sBytes) {
    // The reference here is krd418 itself, run with S<N>; three runs of krd418-convert must give
    // its bytes exactly.
    const std::string krd418 = binary("KRD418_BIN", KRD418_DEFAULT_BIN);
    const std::vector<std::vector<std::string>> field_sets = {
        {}, {"/3-4"}, {"/0-3", "/5-200"}, {"/4-0", "/4-6", "/70-40"}};
    // A fixed seed gives each size and field set the same input on every run, while each input
    // differs from the others.
    std::mt19937_64 random(5);
    for (const int size : {1, 2, 3, 4, 79, 80, 81, 1023, 1024}) {
        for (const auto& fields : field_sets) {
            SCOPED_TRACE(size);
            Folder folder;
            // size * 37 + 5 bytes: for sizes above 5 the last 5 bytes are not a whole record. The
            // rdw file leaves them out, so fixed:N and krd418 must ignore them too for the outputs
            // to match.
            Bytes input = random_records(static_cast<std::size_t>(size) * 37 + 5, random());
            // Some records start "22D", as double-byte records.
            for (std::size_t at = 0; at + 3 <= input.size();
                 at += static_cast<std::size_t>(size) * 3)
                input.replace(at, 3, "\xF2\xF2\xC4");
            write_bytes(folder / "in", input);
            Bytes rdw;
            // Each whole record of `size` bytes gets a descriptor of size + 4, high byte first:
            // size 1024 gives 1028, the bytes 04 04.
            for (std::size_t at = 0; at + static_cast<std::size_t>(size) <= input.size();
                 at += static_cast<std::size_t>(size)) {
                rdw += static_cast<char>((size + 4) >> 8);
                rdw += static_cast<char>((size + 4) & 0xFF);
                rdw += Bytes(2, '\0') + input.substr(at, static_cast<std::size_t>(size));
            }
            write_bytes(folder / "in.rdw", rdw);
            std::vector<std::string> fixed = {
                "--records", std::string("fixed:") + std::to_string(size), "in", "out.convert"};
            std::vector<std::string> plain = {"in", "out.krd418",
                                              std::string("S") + std::to_string(size)};
            // --output-records none drops the descriptors, so out.rdw can match krd418's plain
            // bytes.
            std::vector<std::string> records = {"--records", "rdw",    "--output-records",
                                                "none",      "in.rdw", "out.rdw"};
            fixed.insert(fixed.end(), fields.begin(), fields.end());
            plain.insert(plain.end(), fields.begin(), fields.end());
            records.insert(records.end(), fields.begin(), fields.end());
            // Each of the four runs must exit with status 1 before the outputs are compared.
            EXPECT_EQ(run_in(folder.path(), krd418, plain).exit_status, 1);
            EXPECT_EQ(run_in(folder.path(), program(), fixed).exit_status, 1);
            EXPECT_EQ(run_in(folder.path(), program(), records).exit_status, 1);
            std::vector<std::string> threaded = records;
            // Index 5 holds "out.rdw" only until the -j words are inserted in front, so the name
            // is changed first.
            threaded[5] = "out.rdw3";
            threaded.insert(threaded.begin(), {"-j", "3"});
            EXPECT_EQ(run_in(folder.path(), program(), threaded).exit_status, 1);
            const Bytes expected = read_bytes(folder / "out.krd418");
            EXPECT_EQ(read_bytes(folder / "out.convert"), expected);
            EXPECT_EQ(read_bytes(folder / "out.rdw"), expected);
            EXPECT_EQ(read_bytes(folder / "out.rdw3"), expected);
        }
    }
}

// A write that fails part-way (the file-size limit) leaves an exact prefix of the output,
// cut back to the last whole record written: every descriptor word in it tells the truth.
TEST(ConvertCommandLine, AFailedWriteLeavesWholeRecords) {
    if (windows_target()) GTEST_SKIP() << "the file-size limit is a POSIX resource limit";
    Bytes input;
    std::mt19937_64 random(9);
    // 6000 records of 20 to 1019 bytes, each descriptor length + 4 with the high byte first, make
    // about 3.1 million bytes, far above the 1,000,000-byte limit set below.
    for (int k = 0; k < 6000; ++k) {
        const std::size_t length = 20 + random() % 1000;
        input += static_cast<char>((length + 4) >> 8);
        input += static_cast<char>((length + 4) & 0xFF);
        input += Bytes(2, '\0') + Bytes(length, '\xC1');
    }
    for (const char* output : {"same", "none"}) {
        SCOPED_TRACE(output);
        Folder folder;
        write_bytes(folder / "in", input);
        // A first run without a limit gives the whole output, which the cut one must be a prefix
        // of.
        ASSERT_EQ(run_in(folder.path(), program(), {"--output-records", output, "in", "full"})
                      .exit_status,
                  1);
        const Bytes full = read_bytes(folder / "full");
        std::vector<std::string> words = launcher_words();
        words.push_back(program());
        for (const char* argument : {"--output-records", output, "in", "out"})
            words.push_back(argument);
        ProcessOptions options;
        options.folder = folder.path().string();
        // The limit set on the process makes the write fail part-way, which the program must
        // report with EFBIG's text and exit status 0.
        options.file_size_limit = 1000000;
        const ProcessOutcome outcome = run_process(words, options);
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.err,
                  error_line("cannot write out: " + std::string(std::strerror(EFBIG))));
        const Bytes out = read_bytes(folder / "out");
        EXPECT_GT(out.size(), 0u);
        EXPECT_LE(out.size(), 1000000u);
        EXPECT_EQ(full.compare(0, out.size(), out), 0) << "not a prefix of the whole output";
        // Only under same does the output carry descriptor words; none has no words to walk, so
        // only the prefix is checked there.
        if (std::string(output) == "same") {
            // The words walk to the prefix's very end.
            std::size_t at = 0;
            // Each word's first two bytes, high byte first, give the record's length with its
            // descriptor, so the walk jumps from record to record; a cut inside a record leaves
            // `at` past or short of the end.
            while (at + 4 <= out.size())
                at += static_cast<unsigned char>(out[at]) * 256u +
                      static_cast<unsigned char>(out[at + 1]);
            EXPECT_EQ(at, out.size());
        }
    }
}

} // namespace

// The names of krd418-parallel's messages test, shown by the same rule: the input's, the
// output's in a folder that does not exist, and an option's.
TEST(ConvertCommandLine, ShowsHostileNamesAsKrd418ParallelDoes) {
    // Each hostile name is given in its file form and expected in its shown form, in three
    // messages: as a missing input, as a file inside a folder "none" that the scratch folder does
    // not hold, and after a hyphen as an unknown option.
    if (windows_target()) GTEST_SKIP() << "these names are POSIX names";
    const std::string missing = ": " + std::string(std::strerror(ENOENT));
    for (const HostileName& c : kHostileNames) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_bytes(folder / "in", kRoadRdw);
        ProcessOutcome outcome = run_in(folder.path(), program(), {Bytes(c.file), "out"});
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.err, error_line("cannot open " + Bytes(c.shown) + missing));
        outcome =
            run_in(folder.path(), program(), {"--records", "rdw", "in", "none/" + Bytes(c.file)});
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.err, error_line("cannot open none/" + Bytes(c.shown) + missing));
        outcome = run_in(folder.path(), program(), {"-" + Bytes(c.file), "in", "out"});
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.err, usage_error("unknown option -" + Bytes(c.shown)));
    }
}
