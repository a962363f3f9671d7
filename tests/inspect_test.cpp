// End-to-end tests of krd418-inspect: the built program run on small fixtures in a fresh
// folder, its JSON report parsed (by the small parser below) and checked field by field,
// its exit status, an empty standard error, and every file left as it was.
//
// KRD418_INSPECT_BIN names the program, KRD418_BIN krd418 itself (its output size is the
// measure of output_bytes); KRD418_LAUNCHER, when set, a command put in front of both
// (e.g. "wine"); KRD418_TARGET=windows skips the POSIX cases and runs the Windows ones, with
// the helper named by KRD418_WINDOWS_HELPER holding files open.
#include "process_runner.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#if __has_include(<iconv.h>)
#include <iconv.h>
#endif

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

// ---- A small JSON reader: objects, arrays, strings, numbers, true, false, null. ----

struct Json {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    bool flag = false;
    double value = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    const Json& operator[](const std::string& key) const {
        static const Json missing;
        const auto it = members.find(key);
        return it == members.end() ? missing : it->second;
    }
    const Json& operator[](std::size_t index) const {
        static const Json missing;
        return index < items.size() ? items[index] : missing;
    }
    bool has(const std::string& key) const { return members.count(key) != 0; }
};

class JsonParser {
  public:
    explicit JsonParser(const std::string& text) : text_(text) {}

    // Parses the whole text as one value; false on any error or trailing text.
    bool parse(Json* value) {
        if (!parse_value(value)) return false;
        skip_space();
        return at_ == text_.size();
    }

  private:
    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                      text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }

    bool literal(const char* word) {
        const std::string w(word);
        if (text_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }

    bool parse_string(std::string* out) {
        if (at_ >= text_.size() || text_[at_] != '"') return false;
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (at_ >= text_.size()) return false;
                const char e = text_[at_++];
                switch (e) {
                case '"':
                    c = '"';
                    break;
                case '\\':
                    c = '\\';
                    break;
                case '/':
                    c = '/';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'u': {
                    if (at_ + 4 > text_.size()) return false;
                    const unsigned long code = std::stoul(text_.substr(at_, 4), nullptr, 16);
                    at_ += 4;
                    // The report escapes control codes (C0, DEL, C1) and, as lone
                    // surrogates U+DC80-U+DCFF, the bytes of a name that are not UTF-8.
                    if (code >= 0xDC80 && code <= 0xDCFF) {
                        c = static_cast<char>(code - 0xDC00);
                    } else if (code < 0x80) {
                        c = static_cast<char>(code);
                    } else if (code < 0xA0) {
                        *out += static_cast<char>(0xC0 | (code >> 6));
                        c = static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        return false;
                    }
                    break;
                }
                default:
                    return false;
                }
            }
            *out += c;
        }
        if (at_ >= text_.size()) return false;
        ++at_;
        return true;
    }

    bool parse_value(Json* value) {
        skip_space();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '{') {
            value->kind = Json::object;
            ++at_;
            skip_space();
            if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
            for (;;) {
                skip_space();
                std::string key;
                if (!parse_string(&key)) return false;
                skip_space();
                if (at_ >= text_.size() || text_[at_++] != ':') return false;
                if (value->members.count(key) != 0) return false; // duplicate key
                if (!parse_value(&value->members[key])) return false;
                skip_space();
                if (at_ >= text_.size()) return false;
                if (text_[at_] == ',') {
                    ++at_;
                    continue;
                }
                return text_[at_++] == '}';
            }
        }
        if (c == '[') {
            value->kind = Json::array;
            ++at_;
            skip_space();
            if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
            for (;;) {
                value->items.emplace_back();
                if (!parse_value(&value->items.back())) return false;
                skip_space();
                if (at_ >= text_.size()) return false;
                if (text_[at_] == ',') {
                    ++at_;
                    continue;
                }
                return text_[at_++] == ']';
            }
        }
        if (c == '"') {
            value->kind = Json::string;
            return parse_string(&value->text);
        }
        if (literal("true")) return value->kind = Json::boolean, value->flag = true, true;
        if (literal("false")) return value->kind = Json::boolean, value->flag = false, true;
        if (literal("null")) return value->kind = Json::null, true;
        const std::size_t begin = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        while (at_ < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
                text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' || text_[at_] == '-'))
            ++at_;
        if (at_ == begin) return false;
        value->kind = Json::number;
        value->value = std::stod(text_.substr(begin, at_ - begin));
        return true;
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

TEST(JsonParser, ReadsWhatTheReportWritesAndRefusesBrokenText) {
    Json value;
    ASSERT_TRUE(
        JsonParser(R"({"a":[1,-2.5,{"b":null}],"c":"x\"\\\n\u0001","d":true})").parse(&value));
    EXPECT_EQ(value["a"][1].value, -2.5);
    EXPECT_EQ(value["a"][2]["b"].kind, Json::null);
    EXPECT_EQ(value["c"].text, "x\"\\\n\x01");
    EXPECT_TRUE(value["d"].flag);
    for (const char* broken : {"{\"a\":1,}", "{\"a\":1} x", "[1 2]", "{\"a\":1,\"a\":2}",
                               "\"unterminated", "{\"a\":\"tab\there\"}"}) {
        Json ignored;
        EXPECT_FALSE(JsonParser(broken).parse(&ignored)) << broken;
    }
}

// ---- Running the programs. ----

struct Outcome {
    int exit_status = -1;
    Bytes out;
    Bytes err;
};

Outcome run_words(const fs::path& folder, std::vector<std::string> words);

Outcome run(const fs::path& folder, const char* variable, const std::vector<std::string>& arguments,
            const std::vector<std::string>& wrapper = {}) {
    // The build names both programs; the environment may name others (the Windows build).
    const char* binary = std::getenv(variable);
    if (binary == nullptr)
        binary =
            std::string(variable) == "KRD418_BIN" ? KRD418_DEFAULT_BIN : KRD418_INSPECT_DEFAULT_BIN;
    std::vector<std::string> words = launcher_words();
    words.insert(words.end(), wrapper.begin(), wrapper.end());
    words.push_back(fs::absolute(binary).string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    Outcome outcome = run_words(folder, words);
    // Under Wine, now and then (about one run in 2,000 of this driver, with the server and
    // the prefix set up before the tests) a run ends with the exit status the program gave
    // but with nothing of what it wrote to its standard output. krd418-inspect writes its
    // report or a message on every run and changes no file, so a Windows run that gave no
    // byte on either stream is run again, at most twice, and said so; a program that truly
    // writes nothing gives nothing three times and fails its test.
    const bool inspect = std::string(variable) == "KRD418_INSPECT_BIN";
    for (int again = 1;
         again <= 2 && inspect && windows_target() && outcome.out.empty() && outcome.err.empty();
         ++again) {
        std::cerr << "note: " << fs::path(binary).filename().string()
                  << ": no output at all under Wine (exit status " << outcome.exit_status
                  << "); run again (" << again << " of 2)\n";
        outcome = run_words(folder, words);
    }
    return outcome;
}

// Runs `words` in `folder` with standard input from /dev/null, and collects both outputs.
Outcome run_words(const fs::path& folder, std::vector<std::string> words) {
    ProcessOptions options;
    options.folder = folder.string();
    const ProcessOutcome outcome = run_process(words, options);
    return {outcome.exit_status, outcome.out, outcome.err};
}

struct Folder : ScratchFolder {
    Folder() : ScratchFolder("krd418-inspect") {}
};

// The example texts are Shift_JIS turned into UTF-8 by the system converter of the machine
// the program runs on. An emulated target whose C library comes without its converter
// modules (the s390x cross sysroot under qemu-s390x: .ci/s390x.sh sets
// KRD418_TARGET_TEXT=none) gives every example text empty; the rest of the report is whole.
bool target_converts_text() {
    const char* text = std::getenv("KRD418_TARGET_TEXT");
    return text == nullptr || std::string(text) != "none";
}

// An example's text: as expected, or empty where the target has no converter.
std::string example_text(const std::string& expected) {
    return target_converts_text() ? expected : std::string();
}

// Every entry under the folder with its bytes (folders and others marked), to show that
// nothing was created or changed.
std::map<std::string, Bytes> snapshot(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        files[name] = entry.is_symlink()        ? Bytes("<link>")
                      : entry.is_regular_file() ? read_bytes(entry.path())
                      : entry.is_directory()    ? Bytes("<folder>")
                                                : Bytes("<other>");
    }
    return files;
}

// ---- Fixtures. EBCDIC: 0x40 blank, 0xC1.. letters, 0xF0.. digits, F2 F2 C4 is "22D". ----

Bytes repeat(const Bytes& piece, int times) {
    Bytes out;
    for (int k = 0; k < times; ++k)
        out += piece;
    return out;
}

Bytes text_record(int size, int seed) {
    Bytes record;
    for (int k = 0; k < size; ++k)
        record += static_cast<char>(k % 11 == 10 ? 0x40 : 0xC1 + (k + seed) % 9);
    return record;
}

// `count` records of `size` bytes, each laid out in columns: letters, blanks, digits.
Bytes columns(int size, int count, const Bytes& line_end = "") {
    Bytes out;
    for (int r = 0; r < count; ++r) {
        Bytes record;
        for (int k = 0; k < size; ++k) {
            const int column = k * 4 / size;
            record += static_cast<char>(column == 0   ? 0xC1 + (r * 7 + k) % 9
                                        : column == 1 ? 0x40
                                        : column == 2 ? 0xF0 + (r * 3 + k) % 10
                                                      : 0x40);
        }
        out += record + line_end;
    }
    return out;
}

// `count` records of `size` bytes that all start with "22D", the rest letters, digits and
// blanks in no order: only the markers show the record length.
Bytes marked_records(int size, int count) {
    Bytes out;
    unsigned state = 12345;
    const char alphabet[] = "\xC1\xC2\xC3\xC5\xD1\xD4\xE2\xE5\xF0\xF1\xF3\xF7\x40\x40";
    for (int r = 0; r < count; ++r) {
        out += "\xF2\xF2\xC4";
        for (int k = 3; k < size; ++k) {
            state = state * 1103515245u + 12345u; // a plain linear congruential sequence
            out += alphabet[(state >> 16) % (sizeof alphabet - 1)];
        }
    }
    return out;
}

// A double-byte record of 16 bytes with a field at 4 of 8 bytes: "22D", a blank, the
// field, then four letters.
Bytes double_byte_record(const Bytes& field) {
    return Bytes("\xF2\xF2\xC4\x40", 4) + field + "\xC1\xC2\xC3\xC4";
}

const Bytes kGoodField = "\x30\x21\x30\x22\x30\x23\x30\x24"; // four kanji

// ---- The table of cases. ----

struct Expect {
    int status;
    std::set<std::string> findings;        // exactly these codes
    std::set<std::string> problems;        // exactly these codes
    std::map<std::string, double> numbers; // top-level numbers
};

struct InspectCase {
    std::string name;
    std::map<std::string, Bytes> files;
    std::vector<std::string> arguments; // krd418-inspect's, with --json put in front
    Expect expect;
    bool posix_only = false;
    bool windows_only = false;
    void (*setup)(const fs::path& folder) = nullptr;
    std::vector<std::string> helper = {};
    // Checks the parsed report further.
    void (*check)(const Json& report) = nullptr;
};

std::set<std::string> codes(const Json& list) {
    std::set<std::string> out;
    for (const Json& item : list.items)
        out.insert(item["code"].text);
    return out;
}

const Json& finding(const Json& report, const std::string& code) {
    for (const Json& item : report["findings"].items)
        if (item["code"].text == code) return item;
    static const Json missing;
    return missing;
}

// Runs krd418 with the job's arguments (INPUT OUTPUT S.. /..), output in "krd418.out".
std::optional<std::size_t> krd418_output_size(const fs::path& folder,
                                              std::vector<std::string> job) {
    const Outcome outcome = run(folder, "KRD418_BIN", job);
    if (outcome.exit_status != 1) return std::nullopt;
    const std::size_t size = fs::file_size(folder / job[1]);
    fs::remove(folder / job[1]);
    return size;
}

void check_case(const InspectCase& c) {
    SCOPED_TRACE(c.name);
    if (c.posix_only && windows_target()) return;
    if (c.windows_only && !windows_target()) return;
    Folder folder;
    for (const auto& [name, bytes] : c.files)
        write_bytes(folder / name, bytes);
    if (c.setup != nullptr) c.setup(folder.path());
    const auto before = snapshot(folder.path());
    std::vector<std::string> arguments{"--json"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome =
        run(folder.path(), "KRD418_INSPECT_BIN", arguments, windows_helper(c.helper));
    EXPECT_EQ(outcome.exit_status, c.expect.status);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(snapshot(folder.path()), before) << "a file was created or changed";
    Json report;
    ASSERT_TRUE(JsonParser(outcome.out).parse(&report)) << outcome.out;
    EXPECT_EQ(report["status"].value, c.expect.status);
    EXPECT_EQ(codes(report["findings"]), c.expect.findings) << outcome.out;
    EXPECT_EQ(codes(report["problems"]), c.expect.problems) << outcome.out;
    for (const auto& [name, value] : c.expect.numbers)
        EXPECT_EQ(report[name].value, value) << name;
    for (const Json& item : report["findings"].items) {
        EXPECT_GT(item["count"].value, 0) << item["code"].text;
        EXPECT_FALSE(item["message"].text.empty()) << item["code"].text;
    }
    if (c.check != nullptr) c.check(report);

    // The bytes krd418 would write are the bytes it writes.
    if (report["output_bytes"].kind == Json::number && report["problems"].items.empty() &&
        c.helper.empty()) {
        // The operands after the options (each option here takes a value).
        std::vector<std::string> operands = c.arguments;
        while (!operands.empty() && operands[0].rfind("--", 0) == 0)
            operands.erase(operands.begin(), operands.begin() + 2);
        std::vector<std::string> job{operands[0], "krd418.out"};
        const bool output_given = operands.size() > 1 && operands[1][0] != 'S';
        job.insert(job.end(), operands.begin() + (output_given ? 2 : 1), operands.end());
        const std::optional<std::size_t> size = krd418_output_size(folder.path(), job);
        ASSERT_TRUE(size.has_value()) << "krd418 failed where the report saw no problem";
        EXPECT_EQ(report["output_bytes"].value, static_cast<double>(*size));
    }
}

const Bytes kSample = [] {
    return read_bytes(fs::path(KRD418_SOURCE_DIR) / "examples" / "sample.ebc");
}();
const std::size_t kSampleOutput =
    fs::file_size(fs::path(KRD418_SOURCE_DIR) / "examples" / "sample.sjis");

TEST(InspectData, EachFindingFromASmallFixture) {
    const Bytes text30 = text_record(10, 0) + text_record(10, 1) + text_record(10, 2);
    // A stray 0x00 in the text of record 2 (offset 5): the run goes on through letters,
    // digits and blanks until the '(' (0x4D) in record 40.
    Bytes stray = repeat(text_record(10, 3), 50);
    stray[15] = '\x00';
    stray[395] = '\x4D';
    Bytes open_run = repeat(text_record(10, 4), 4);
    open_run[33] = '\x00';
    const InspectCase cases[] = {
        {.name = "clean records: nothing found",
         .files = {{"in", text30}},
         .arguments = {"in", "S10"},
         .expect = {0, {}, {}, {{"records", 3}, {"output_bytes", 30}, {"trailing_bytes", 0}}}},
        {.name = "the bundled sample",
         .files = {{"in", kSample}},
         .arguments = {"in", "S40", "/8-12", "/24-10"},
         .expect = {1,
                    {"trailing-bytes", "field-cut-by-zero", "odd-field-length",
                     "short-output-record"},
                    {},
                    {{"size", 212},
                     {"records", 5},
                     {"trailing_bytes", 12},
                     {"double_byte_records", 2},
                     {"output_bytes", static_cast<double>(kSampleOutput)}}},
         .check =
             [](const Json& r) {
                 EXPECT_EQ(r["raw_runs"]["count"].value, 2);
                 EXPECT_EQ(r["raw_runs"]["crossing_record_ends"].value, 1);
                 // +12345 opens at record 4, offset 36: 00 00 01 23 45 6C, six bytes.
                 EXPECT_EQ(r["raw_runs"]["longest"]["length"].value, 6);
                 EXPECT_EQ(r["raw_runs"]["longest"]["record"].value, 4);
                 EXPECT_EQ(r["raw_runs"]["longest"]["offset"].value, 36);
                 const Json& cut = finding(r, "field-cut-by-zero")["examples"][0];
                 EXPECT_EQ(cut["record"].value, 3);
                 EXPECT_EQ(cut["offset"].value, 29);
                 EXPECT_EQ(cut["file_offset"].value, 109);
                 EXPECT_EQ(cut["text"].text, example_text("\xE5\xA4\xA7\xE9\x98\xAA")); // 大阪
             }},
        {.name = "trailing bytes",
         .files = {{"in", text30 + "\xC1\xC2\xC3\xC4\xC5"}},
         .arguments = {"in", "S10"},
         .expect = {1, {"trailing-bytes"}, {}, {{"records", 3}, {"trailing_bytes", 5}}},
         .check =
             [](const Json& r) {
                 const Json& f = finding(r, "trailing-bytes");
                 EXPECT_EQ(f["count"].value, 5);
                 EXPECT_EQ(f["examples"][0]["record"].value, 4);
                 EXPECT_EQ(f["examples"][0]["file_offset"].value, 30);
                 EXPECT_EQ(f["examples"][0]["text"].text, example_text("ABCDE"));
             }},
        {.name = "81-byte records given as S80: a line end explains the symptoms",
         .files = {{"in", columns(80, 60, "\x25")}},
         .arguments = {"in", "S80"},
         .expect = {1, {"line-ends"}, {}, {}},
         .check =
             [](const Json& r) {
                 EXPECT_EQ(r["record_length_candidates"][0]["length"].value, 81);
                 EXPECT_GE(r["record_length_candidates"][0]["confidence"].value, 0.7);
                 EXPECT_EQ(
                     codes(finding(r, "line-ends")["explains"]),
                     (std::set<std::string>{"record-length", "trailing-bytes", "control-bytes"}));
             }},
        {.name = "80-byte records given as S81",
         .files = {{"in", columns(80, 81)}},
         .arguments = {"in", "S81"},
         .expect = {1, {"record-length"}, {}, {}},
         .check =
             [](const Json& r) {
                 EXPECT_EQ(r["record_length_candidates"][0]["length"].value, 80);
             }},
        {.name = "80-byte records given as S80",
         .files = {{"in", columns(80, 60)}},
         .arguments = {"in", "S80"},
         .expect = {0, {}, {}, {}},
         .check =
             [](const Json& r) {
                 EXPECT_EQ(r["record_length_candidates"][0]["length"].value, 80);
             }},
        {.name = "the 22D markers name the record length",
         .files = {{"in", marked_records(100, 30)}},
         .arguments = {"in", "S100"},
         .expect = {1, {"double-byte-records-without-fields"}, {}, {{"double_byte_records", 30}}},
         .check =
             [](const Json& r) {
                 EXPECT_EQ(r["record_length_candidates"][0]["length"].value, 100);
                 EXPECT_GE(r["record_length_candidates"][0]["confidence"].value, 0.9);
             }},
        {.name = "half the record length given where markers stand",
         .files = {{"in", marked_records(100, 30)}},
         .arguments = {"in", "S50"},
         .expect = {1, {"double-byte-records-without-fields", "record-length"}, {}, {}}},
        {.name = "twice the record length given: each record read holds two",
         .files = {{"in", columns(80, 60)}},
         .arguments = {"in", "S160"},
         .expect = {1, {"record-length"}, {}, {}},
         .check =
             [](const Json& r) {
                 EXPECT_EQ(r["record_length_candidates"][0]["length"].value, 80);
             }},
        {.name = "a stray 0x00 in text starts a long raw run",
         .files = {{"in", stray}},
         .arguments = {"--long-run", "100", "in", "S10"},
         .expect = {1, {"long-raw-run"}, {}, {{"output_bytes", 500}}},
         .check =
             [](const Json& r) {
                 EXPECT_EQ(r["raw_runs"]["count"].value, 1);
                 EXPECT_EQ(r["raw_runs"]["bytes"].value, 381); // 15 to 395
                 EXPECT_EQ(r["raw_runs"]["crossing_record_ends"].value, 1);
                 const Json& e = finding(r, "long-raw-run")["examples"][0];
                 EXPECT_EQ(e["record"].value, 2);
                 EXPECT_EQ(e["offset"].value, 5);
                 EXPECT_EQ(e["file_offset"].value, 15);
             }},
        {.name = "the same run under the default limit",
         .files = {{"in", stray}},
         .arguments = {"in", "S10"},
         .expect = {1, {"long-raw-run"}, {}, {}}},
        {.name = "a raw run open at the end",
         .files = {{"in", open_run}},
         .arguments = {"in", "S10"},
         .expect = {1, {"open-raw-run"}, {}, {{"output_bytes", 40}}},
         .check =
             [](const Json& r) {
                 const Json& e = finding(r, "open-raw-run")["examples"][0];
                 EXPECT_EQ(e["record"].value, 4);
                 EXPECT_EQ(e["offset"].value, 3);
             }},
        {.name = "pairs outside JIS X 0208",
         // 29 21: row 9, unassigned; 30 7F: a byte past 0x7E; 22 2F: row 2 cell 15, a gap.
         .files = {{"in", double_byte_record("\x29\x21\x30\x7F\x22\x2F\x30\x21")}},
         .arguments = {"in", "S16", "/4-8"},
         .expect = {1, {"bad-jis"}, {}, {{"double_byte_records", 1}, {"output_bytes", 16}}},
         .check =
             [](const Json& r) {
                 EXPECT_EQ(finding(r, "bad-jis")["count"].value, 3);
                 EXPECT_EQ(finding(r, "bad-jis")["examples"][0]["offset"].value, 4);
             }},
        {.name = "a pair whose second Shift_JIS byte is 0x00 shortens the record",
         .files = {{"in", double_byte_record("\x30\x82\x30\x21\x30\x22\x30\x23")}},
         .arguments = {"in", "S16", "/4-8"},
         .expect = {1, {"bad-jis", "short-output-record"}, {}, {{"output_bytes", 15}}}},
        {.name = "a 0x00 cuts a field",
         .files = {{"in", double_byte_record(Bytes("\x30\x21\x00\x30\x22\x30\x23\x30", 8))}},
         .arguments = {"in", "S16", "/4-8"},
         .expect = {1, {"field-cut-by-zero", "short-output-record"}, {}, {{"output_bytes", 10}}},
         .check =
             [](const Json& r) {
                 EXPECT_EQ(finding(r, "field-cut-by-zero")["examples"][0]["offset"].value, 6);
             }},
        {.name = "a field that is all 0x00 is short but not cut",
         .files = {{"in", double_byte_record(Bytes(8, '\0'))}},
         .arguments = {"in", "S16", "/4-8"},
         .expect = {1, {"short-output-record"}, {}, {{"output_bytes", 8}}}},
        {.name = "an odd field length",
         .files = {{"in", double_byte_record(Bytes("\x30\x21\x30\x22\x30\x00\x00\x00", 8))}},
         .arguments = {"in", "S16", "/4-8"},
         .expect = {1, {"odd-field-length", "short-output-record"}, {}, {{"output_bytes", 12}}},
         .check =
             [](const Json& r) {
                 EXPECT_EQ(finding(r, "odd-field-length")["examples"][0]["offset"].value, 8);
             }},
        {.name = "a field cut by the record's end and odd",
         .files = {{"in", Bytes("\xF2\xF2\xC4\xC1\x30\x21\x30", 7)}},
         .arguments = {"in", "S7", "/4-8"},
         .expect = {1,
                    {"odd-field-length", "short-output-record", "field-cut-at-record-end"},
                    {},
                    {{"output_bytes", 6}}}},
        {.name = "a packed number not led by 0x00",
         .files = {{"in", "\xC1\xC2\x12\x3C\xC3\xC4\xC5\xC6\xC7\xC8"}},
         .arguments = {"in", "S10"},
         .expect = {1, {"control-bytes"}, {}, {{"output_bytes", 10}}},
         .check =
             [](const Json& r) {
                 EXPECT_EQ(finding(r, "control-bytes")["count"].value, 2);
                 EXPECT_EQ(finding(r, "control-bytes")["examples"][0]["offset"].value, 2);
             }},
        {.name = "a packed number led by 0x00 is a raw run, no finding",
         .files = {{"in", Bytes("\xC1\xC2\x00\x12\x3C\xC3\xC4\xC5\xC6\xC7", 10)}},
         .arguments = {"in", "S10"},
         .expect = {0, {}, {}, {{"output_bytes", 10}}}},
        {.name = "fields but no double-byte record",
         .files = {{"in", text30}},
         .arguments = {"in", "S10", "/3-4"},
         .expect = {1, {"fields-without-double-byte-records"}, {}, {}}},
        {.name = "double-byte records but no field",
         .files = {{"in", double_byte_record(kGoodField)}},
         .arguments = {"in", "S16"},
         // Its JIS bytes, taken singly, are control codes.
         .expect = {1,
                    {"double-byte-records-without-fields", "control-bytes"},
                    {},
                    {{"output_bytes", 16}}}},
        {.name = "a good double-byte record",
         .files = {{"in", double_byte_record(kGoodField)}},
         .arguments = {"in", "out", "S16", "/4-8"},
         .expect = {0, {}, {}, {{"pairs", 4}, {"fields_converted", 1}, {"output_bytes", 16}}}},
    };
    for (const InspectCase& c : cases)
        check_case(c);
}

// Random records that mix every case the scan must model (markers, zeros in fields, odd
// lengths, pairs giving one byte, runs across records, fields past the end): the bytes the
// report says krd418 would write are the bytes krd418 writes.
TEST(InspectData, OutputBytesMatchKrd418OnRandomRecords) {
    unsigned state = 2026;
    auto next = [&state](unsigned below) {
        state = state * 1103515245u + 12345u; // a plain linear congruential sequence
        return (state >> 16) % below;
    };
    // Bytes drawn so that every kind turns up often: 0x00, run ends, JIS bytes, 0x82/0xE0.
    const unsigned char palette[] = {0x00, 0x00, 0x0C, 0x3D, 0x4F, 0x40, 0xC1, 0xF2, 0xC4,
                                     0x21, 0x30, 0x5F, 0x7E, 0x82, 0xE0, 0x31, 0x12, 0xFF};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int size = 3 + static_cast<int>(next(60));
        const int records = 1 + static_cast<int>(next(40));
        Bytes input;
        for (int r = 0; r < records; ++r) {
            Bytes record;
            for (int k = 0; k < size; ++k)
                record += static_cast<char>(palette[next(sizeof palette)]);
            if (next(2) == 0) record.replace(0, 3, "\xF2\xF2\xC4");
            input += record;
        }
        input += Bytes(next(static_cast<unsigned>(size)), '\xC1');
        std::vector<std::string> arguments{"in", 'S' + std::to_string(size)};
        const int fields = static_cast<int>(next(5));
        for (int f = 0; f < fields; ++f) {
            // A length of 0 names no field; a negative one cannot be written.
            std::string field = "/";
            field += std::to_string(next(static_cast<unsigned>(size + 4)));
            field += '-';
            field += std::to_string(next(22));
            arguments.push_back(field);
        }
        Folder folder;
        write_bytes(folder / "in", input);
        std::vector<std::string> inspect{"--json"};
        inspect.insert(inspect.end(), arguments.begin(), arguments.end());
        const Outcome outcome = run(folder.path(), "KRD418_INSPECT_BIN", inspect);
        Json report;
        ASSERT_TRUE(JsonParser(outcome.out).parse(&report)) << outcome.out;
        EXPECT_LE(report["status"].value, 1);
        std::vector<std::string> job{"in", "out"};
        job.insert(job.end(), arguments.begin() + 1, arguments.end());
        const std::optional<std::size_t> size_written = krd418_output_size(folder.path(), job);
        ASSERT_TRUE(size_written.has_value());
        EXPECT_EQ(report["output_bytes"].value, static_cast<double>(*size_written));
        EXPECT_EQ(report["records"].value, records);
    }
}

TEST(InspectCommandLine, RefusalsAndReadingsAsKrd418Has) {
    const Bytes in = text_record(8, 0) + text_record(8, 1);
    const InspectCase cases[] = {
        {.name = "an input alone",
         .files = {{"in", in}},
         .arguments = {"in"},
         .expect = {2, {}, {"too-few-arguments"}, {}}},
        {.name = "a lowercase s",
         .files = {{"in", in}},
         .arguments = {"in", "out", "s8"},
         .expect = {2, {}, {"record-size-option"}, {}}},
        {.name = "no record size after the output",
         .files = {{"in", in}},
         .arguments = {"in", "out"},
         .expect = {2, {}, {"record-size-option"}, {}}},
        {.name = "a record size of 0",
         .files = {{"in", in}},
         .arguments = {"in", "S0"},
         .expect = {2, {}, {"record-size"}, {}}},
        {.name = "a record size past 1024",
         .files = {{"in", in}},
         .arguments = {"in", "S2000"},
         .expect = {2, {}, {"record-size"}, {}}},
        {.name = "a field without its slash",
         .files = {{"in", in}},
         .arguments = {"in", "S8", "/1-2", "3-4"},
         .expect = {2, {}, {"field-argument"}, {}}},
        {.name = "a field with two hyphens",
         .files = {{"in", in}},
         .arguments = {"in", "S8", "/1-2-3"},
         .expect = {2, {}, {"field-argument"}, {}}},
        {.name = "S8O reads as S8",
         .files = {{"in", in}},
         .arguments = {"in", "S8O"},
         .expect = {1, {"trailing-characters"}, {}, {{"records", 2}}},
         .check = [](const Json& r) { EXPECT_EQ(r["reading"].text, "record length 8"); }},
        {.name = "/abc-8 reads as start 0",
         .files = {{"in", in}},
         .arguments = {"in", "S8", "/abc-8"},
         .expect = {1, {"number-without-digits", "fields-without-double-byte-records"}, {}, {}},
         .check =
             [](const Json& r) { EXPECT_EQ(r["reading"].text, "record length 8, field 0-8"); }},
        {.name = "fields that never take effect",
         .files = {{"in", double_byte_record(kGoodField)}},
         .arguments = {"in", "S16", "/4-8", "/6-2", "/20-4", "/1-0", "/4-2"},
         .expect = {1, {"field-never-used"}, {}, {{"output_bytes", 16}}},
         .check =
             [](const Json& r) { EXPECT_EQ(finding(r, "field-never-used")["count"].value, 4); }},
        {.name = "a field cut at the record's end",
         .files = {{"in", "\xF2\xF2\xC4\x40\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\x30\x21\x30\x22"}},
         .arguments = {"in", "S16", "/12-8"},
         .expect = {1, {"field-cut-at-record-end"}, {}, {{"output_bytes", 16}, {"pairs", 2}}}},
        {.name = "a file whose name starts with S is given as ./S8",
         .files = {{"S8", in}},
         .arguments = {"./S8", "S8"},
         .expect = {0, {}, {}, {{"records", 2}}}},
    };
    for (const InspectCase& c : cases)
        check_case(c);
}

#ifndef _WIN32
// Holds an advisory lock for the length of a scope, as another job would.
struct HeldLock {
    HeldLock(const fs::path& path, int operation) : fd(open(path.c_str(), O_RDWR)) {
        EXPECT_EQ(flock(fd, operation), 0);
    }
    ~HeldLock() { close(fd); }
    int fd;
};
#endif

TEST(InspectFiles, EachFaultAsKrd418WouldMeetIt) {
    const Bytes in = text_record(10, 0);
    const InspectCase cases[] = {
        {.name = "a missing input",
         .files = {},
         .arguments = {"in", "out", "S10"},
         .expect = {2, {}, {"input-missing"}, {}}},
        {.name = "an input in a missing folder",
         .files = {},
         .arguments = {"nothere/in", "S10"},
         .expect = {2, {}, {"input-folder-missing"}, {}}},
        {.name = "a folder as input",
         .files = {},
         .arguments = {"sub", "S10"},
         .expect = {2, {}, {"input-is-folder"}, {}},
         .setup = [](const fs::path& f) { fs::create_directory(f / "sub"); }},
        {.name = "an output in a missing folder",
         .files = {{"in", in}},
         .arguments = {"in", "nothere/out", "S10"},
         .expect = {2, {}, {"output-folder-missing"}, {}}},
        {.name = "a folder as output",
         .files = {{"in", in}},
         .arguments = {"in", "sub", "S10"},
         .expect = {2, {}, {"output-is-folder"}, {}},
         .setup = [](const fs::path& f) { fs::create_directory(f / "sub"); }},
        {.name = "the input as output under its own name",
         .files = {{"in", in}},
         .arguments = {"in", "in", "S10"},
         .expect = {2, {}, {"output-same-as-input"}, {}}},
        {.name = "the input as output through a hard link",
         .files = {{"in", in}},
         .arguments = {"in", "other", "S10"},
         .expect = {2, {}, {"output-same-as-input"}, {}},
         .posix_only = true,
         .setup = [](const fs::path& f) { fs::create_hard_link(f / "in", f / "other"); }},
        {.name = "the input as output through a symbolic link",
         .files = {{"in", in}},
         .arguments = {"in", "link", "S10"},
         .expect = {2, {}, {"output-same-as-input"}, {}},
         .posix_only = true,
         .setup = [](const fs::path& f) { fs::create_symlink("in", f / "link"); }},
        {.name = "an existing output is fine",
         .files = {{"in", in}, {"out", "older bytes"}},
         .arguments = {"in", "out", "S10"},
         .expect = {0, {}, {}, {}}},
        {.name = "a device as output is fine",
         .files = {{"in", in}},
         .arguments = {"in", "/dev/null", "S10"},
         .expect = {0, {}, {}, {}},
         .posix_only = true,
         .check = [](const Json& r) { EXPECT_EQ(r["notes"].items.size(), 1u); }},
        {.name = "the input's name in other case is the input",
         .files = {{"in", in}},
         .arguments = {"in", "IN", "S10"},
         .expect = {2, {}, {"output-same-as-input"}, {}},
         .windows_only = true},
        {.name = "NUL as output is fine",
         .files = {{"in", in}},
         .arguments = {"in", "NUL", "S10"},
         .expect = {0, {}, {}, {}},
         .windows_only = true},
        {.name = "a reader of the output keeps krd418 out",
         .files = {{"in", in}, {"out", "older"}},
         .arguments = {"in", "out", "S10"},
         .expect = {2, {}, {"output-locked"}, {}},
         .windows_only = true,
         .helper = {"read", "out"}},
        {.name = "a writer of the input keeps krd418 out",
         .files = {{"in", in}},
         .arguments = {"in", "out", "S10"},
         .expect = {2, {}, {"input-locked"}, {}},
         .windows_only = true,
         .helper = {"write", "in"}},
        {.name = "readers share the input",
         .files = {{"in", in}},
         .arguments = {"in", "out", "S10"},
         .expect = {0, {}, {}, {}},
         .windows_only = true,
         .helper = {"read", "in"}},
    };
    for (const InspectCase& c : cases)
        check_case(c);
}

TEST(InspectFiles, LocksHeldByAnotherJob) {
    if (windows_target()) GTEST_SKIP() << "advisory locks are POSIX";
    const Bytes in = text_record(10, 0);
    {
        Folder folder;
        write_bytes(folder / "in", in);
        write_bytes(folder / "out", "older");
        const HeldLock lock(folder / "out", LOCK_EX);
        const Outcome outcome =
            run(folder.path(), "KRD418_INSPECT_BIN", {"--json", "in", "out", "S10"});
        Json report;
        ASSERT_TRUE(JsonParser(outcome.out).parse(&report));
        EXPECT_EQ(outcome.exit_status, 2);
        EXPECT_EQ(codes(report["problems"]), std::set<std::string>{"output-locked"});
        EXPECT_EQ(read_bytes(folder / "out"), "older");
        // A shared lock (another reader) is held as well: the probe took none of its own.
        const HeldLock reader(folder / "in", LOCK_SH);
        EXPECT_EQ(run(folder.path(), "KRD418_INSPECT_BIN", {"in", "S10"}).exit_status, 0);
    }
    {
        Folder folder;
        write_bytes(folder / "in", in);
        const HeldLock lock(folder / "in", LOCK_EX);
        const Outcome outcome =
            run(folder.path(), "KRD418_INSPECT_BIN", {"--json", "in", "out", "S10"});
        Json report;
        ASSERT_TRUE(JsonParser(outcome.out).parse(&report));
        EXPECT_EQ(outcome.exit_status, 2);
        EXPECT_EQ(codes(report["problems"]), std::set<std::string>{"input-locked"});
        EXPECT_FALSE(fs::exists(folder / "out"));
    }
}

// Run as root (as in CI), the program is started as the user "nobody" (65534), who owns
// the folder, so that permissions apply.
TEST(InspectFiles, PermissionsAsThisUserHasThem) {
    if (windows_target()) GTEST_SKIP() << "POSIX permissions";
    Folder folder;
    std::vector<std::string> as_user;
    if (geteuid() == 0) {
        as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        if (run_words(folder.path(), {as_user[0], as_user[1], as_user[2], as_user[3], "true"})
                .exit_status != 0)
            GTEST_SKIP() << "running as root without setpriv: permissions do not stop root";
    }
    write_bytes(folder / "in", text_record(10, 0));
    write_bytes(folder / "out", "older");
    fs::create_directory(folder / "closed");
    if (!as_user.empty()) {
        for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
            ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(folder.path().c_str(), 65534, 65534), 0);
    }
    fs::permissions(folder / "out", fs::perms::owner_read);
    fs::permissions(folder / "closed", fs::perms::owner_read | fs::perms::owner_exec);
    auto problems = [&](const std::vector<std::string>& arguments) {
        // setpriv is a program of this machine: it starts the launcher, if any, as the user.
        std::vector<std::string> words = as_user;
        const std::vector<std::string> launcher = launcher_words();
        words.insert(words.end(), launcher.begin(), launcher.end());
        const char* binary = std::getenv("KRD418_INSPECT_BIN");
        words.push_back(fs::absolute(binary != nullptr ? binary : KRD418_INSPECT_DEFAULT_BIN));
        words.insert(words.end(), arguments.begin(), arguments.end());
        const Outcome outcome = run_words(folder.path(), words);
        Json report;
        EXPECT_TRUE(JsonParser(outcome.out).parse(&report)) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.exit_status, 2);
        return codes(report["problems"]);
    };
    using Codes = std::set<std::string>;
    EXPECT_EQ(problems({"--json", "in", "out", "S10"}), Codes{"output-no-permission"});
    EXPECT_EQ(problems({"--json", "in", "closed/out", "S10"}), Codes{"output-no-permission"});
    fs::permissions(folder / "in", fs::perms::none);
    EXPECT_EQ(problems({"--json", "in", "S10"}), Codes{"input-no-permission"});
    EXPECT_EQ(read_bytes(folder / "out"), "older");
    EXPECT_FALSE(fs::exists(folder / "closed" / "out"));
}

// A full disk, made in a mount namespace of the test's own: a 64 KiB file system over a
// folder, seen by the program alone.
TEST(InspectFiles, AnOutputThatWillNotFit) {
    if (windows_target()) GTEST_SKIP() << "mount namespaces are Linux";
    Folder folder;
    if (run_words(folder.path(), {"unshare", "-rm", "true"}).exit_status != 0)
        GTEST_SKIP() << "unshare -rm is not available here";
    write_bytes(folder / "in", repeat(text_record(80, 1), 1000)); // 80000 bytes
    fs::create_directory(folder / "small");
    const char* binary = std::getenv("KRD418_INSPECT_BIN");
    const std::string program =
        fs::absolute(binary != nullptr ? binary : KRD418_INSPECT_DEFAULT_BIN);
    const std::string mount = "mount -t tmpfs -o size=64k tmpfs small && exec \"$0\" \"$@\"";
    for (const auto& [output, problems] : std::map<std::string, std::set<std::string>>{
             {"small/out", {"output-no-space"}}, {"out", {}}}) {
        std::vector<std::string> words{"unshare", "-rm", "sh", "-c", mount};
        const std::vector<std::string> launcher = launcher_words();
        words.insert(words.end(), launcher.begin(), launcher.end());
        words.insert(words.end(), {program, "--json", "in", output, "S80"});
        const Outcome outcome = run_words(folder.path(), words);
        Json report;
        ASSERT_TRUE(JsonParser(outcome.out).parse(&report)) << outcome.out << outcome.err;
        EXPECT_EQ(codes(report["problems"]), problems) << output;
        EXPECT_EQ(outcome.exit_status, problems.empty() ? 0 : 2) << output;
    }
}

TEST(InspectUsage, OptionsAndTheTextReport) {
    Folder folder;
    write_bytes(folder / "in", kSample);
    const Outcome none = run(folder.path(), "KRD418_INSPECT_BIN", {});
    EXPECT_EQ(none.exit_status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("usage:"), std::string::npos);
    const Outcome unknown = run(folder.path(), "KRD418_INSPECT_BIN", {"--bogus", "in", "S40"});
    EXPECT_EQ(unknown.exit_status, 2);
    const Outcome help = run(folder.path(), "KRD418_INSPECT_BIN", {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("usage:"), std::string::npos);
    EXPECT_EQ(help.err, "");
    // --show bounds the examples, the count stays.
    const Outcome shown = run(folder.path(), "KRD418_INSPECT_BIN",
                              {"--json", "--show", "1", "in", "S40", "/8-12", "/24-10"});
    Json report;
    ASSERT_TRUE(JsonParser(shown.out).parse(&report));
    EXPECT_EQ(finding(report, "short-output-record")["count"].value, 2);
    EXPECT_EQ(finding(report, "short-output-record")["examples"].items.size(), 1u);
    // The text report tells the same story in words, with the same status.
    const Outcome text = run(folder.path(), "KRD418_INSPECT_BIN", {"in", "S40", "/8-12", "/24-10"});
    EXPECT_EQ(text.exit_status, 1);
    EXPECT_EQ(text.err, "");
    EXPECT_NE(text.out.find("krd418 would write 186 bytes"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("short-output-record (2)"), std::string::npos) << text.out;
}

// ---- Levels: each finding a note, a warning or an error; --fail-on gates on them. ----

struct GateCase {
    std::string name;
    Bytes file;
    std::vector<std::string> job;              // after INPUT
    std::map<std::string, std::string> levels; // every finding's code and level
    // The exit status with no --fail-on, then with note, warning and error.
    int status[4];
};

TEST(InspectLevels, EachFindingHasItsLevelAndFailOnGatesOnIt) {
    Bytes plain;
    for (int r = 0; r < 6; ++r)
        plain += "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\x40"; // ABCDEFGHI and a blank
    // A 0x00 at offset 4 of the last record: a raw run of 6 bytes (the 0x00 and five more)
    // still open at the end of the input.
    Bytes open = plain.substr(0, 50) + Bytes("\xC1\xC2\xC3\xC4\x00\xC6\xC7\xC8\xC9\x40", 10);
    Bytes lines;
    for (int r = 0; r < 4; ++r)
        lines += "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\x40\x15"; // and EBCDIC NL
    const std::vector<GateCase> cases = {
        {"nothing found", plain, {"S10"}, {}, {0, 0, 0, 0}},
        // The raw run is as long as the limit allows: told, but only a note.
        {"an open raw run at the limit",
         open,
         {"--long-run", "6", "S10"},
         {{"open-raw-run", "note"}},
         {1, 1, 0, 0}},
        {"an open raw run one byte over the limit",
         open,
         {"--long-run", "5", "S10"},
         {{"open-raw-run", "warning"}},
         {1, 1, 1, 0}},
        {"a cut last record",
         plain + "\xC1\xC2\xC3",
         {"S10"},
         {{"trailing-bytes", "warning"}},
         {1, 1, 1, 0}},
        {"line ends in the records",
         lines,
         {"S10"},
         {{"line-ends", "error"}, {"trailing-bytes", "warning"}, {"control-bytes", "note"}},
         {1, 1, 1, 1}},
        {"a field past the record's end",
         plain,
         {"S10", "/6-8"},
         {{"field-cut-at-record-end", "warning"}, {"fields-without-double-byte-records", "error"}},
         {1, 1, 1, 1}},
        {"a command line krd418 refuses", plain, {"S0"}, {}, {2, 2, 2, 2}},
    };
    const char* const gates[] = {nullptr, "note", "warning", "error"};
    for (const GateCase& c : cases) {
        Folder folder;
        write_bytes(folder / "in", c.file);
        for (int g = 0; g < 4; ++g) {
            SCOPED_TRACE(c.name + " --fail-on " + (gates[g] ? gates[g] : "(none)"));
            std::vector<std::string> arguments{"--json"};
            if (gates[g] != nullptr) arguments.insert(arguments.end(), {"--fail-on", gates[g]});
            std::vector<std::string> job = c.job;
            // Options of the case go before INPUT.
            auto operand = job.begin();
            while (operand != job.end() && operand->rfind("--", 0) == 0)
                operand += 2;
            arguments.insert(arguments.end(), job.begin(), operand);
            arguments.push_back("in");
            arguments.insert(arguments.end(), operand, job.end());
            const Outcome outcome = run(folder.path(), "KRD418_INSPECT_BIN", arguments);
            EXPECT_EQ(outcome.exit_status, c.status[g]);
            Json report;
            ASSERT_TRUE(JsonParser(outcome.out).parse(&report)) << outcome.out;
            EXPECT_EQ(report["status"].value, c.status[g]);
            EXPECT_EQ(report["fail_on"].text, gates[g] ? gates[g] : "note");
            std::map<std::string, std::string> levels;
            std::string worst;
            const std::map<std::string, int> rank = {{"note", 1}, {"warning", 2}, {"error", 3}};
            std::function<void(const Json&)> walk = [&](const Json& list) {
                for (const Json& f : list.items) {
                    levels[f["code"].text] = f["level"].text;
                    if (worst.empty() || rank.at(f["level"].text) > rank.at(worst))
                        worst = f["level"].text;
                    walk(f["explains"]);
                }
            };
            walk(report["findings"]);
            EXPECT_EQ(levels, c.levels) << outcome.out;
            if (worst.empty())
                EXPECT_EQ(report["level"].kind, Json::null);
            else
                EXPECT_EQ(report["level"].text, worst);
        }
    }
    // A level krd418-inspect does not know, or none, is a usage error.
    Folder folder;
    write_bytes(folder / "in", plain);
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--fail-on", "warn", "in", "S10"},
          std::vector<std::string>{"--fail-on", "Warning", "in", "S10"},
          std::vector<std::string>{"--fail-on"}}) {
        const Outcome outcome = run(folder.path(), "KRD418_INSPECT_BIN", bad);
        EXPECT_EQ(outcome.exit_status, 2);
        EXPECT_NE(outcome.err.find("--fail-on needs note, warning or error"), std::string::npos);
    }
    // The text report gives each finding's level and says what the exit status stands for.
    write_bytes(folder / "open", open);
    const Outcome text = run(folder.path(), "KRD418_INSPECT_BIN",
                             {"--fail-on", "warning", "--long-run", "6", "open", "S10"});
    EXPECT_EQ(text.exit_status, 0);
    EXPECT_NE(text.out.find("\n  note open-raw-run (1): "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nExit status 0: no finding at warning or above.\n"),
              std::string::npos)
        << text.out;
}

// ---- Causes: each from a fixture made of plain records, and none where it is taken away. ----

// The cause codes, written out: the symptoms are the other findings.
const std::set<std::string> kCauseCodes = {"not-ebcdic",    "variable-length-records",
                                           "leading-bytes", "shift-codes",
                                           "latin-ebcdic",  "line-ends",
                                           "field-layout",  "packed-file"};

std::set<std::string> causes_in(const Json& report) {
    std::set<std::string> found;
    for (const std::string& code : codes(report["findings"]))
        if (kCauseCodes.count(code) != 0) found.insert(code);
    return found;
}

std::vector<std::string> suggested_argv(const Json& report) {
    std::vector<std::string> argv;
    for (const Json& word : report["suggestion"]["argv"].items)
        argv.push_back(word.text);
    return argv;
}

// The records of columns(80, count), each as the text transfer leaves it: ASCII, CR LF.
Bytes text_transfer(int count) {
    const Bytes ebcdic = columns(80, count);
    Bytes out;
    for (std::size_t k = 0; k < ebcdic.size(); ++k) {
        const auto c = static_cast<unsigned char>(ebcdic[k]);
        // Blank, digits and the letters A-I: EBCDIC 40, F0-F9, C1-C9; ASCII 20, 30-39, 41-49.
        out += static_cast<char>(c == 0x40 ? 0x20 : c >= 0xF0 ? c - 0xF0 + 0x30 : c - 0xC1 + 0x41);
        if (k % 80 == 79) out += "\r\n";
    }
    return out;
}

struct DescriptorForm {
    bool little_endian; // 00 00, then the length little-endian
    bool counts_itself; // the length counts the word's 4 bytes
};

Bytes descriptor_word(std::size_t data, DescriptorForm form) {
    const std::size_t n = data + (form.counts_itself ? 4 : 0);
    const char high = static_cast<char>(n >> 8), low = static_cast<char>(n & 0xFF);
    return form.little_endian ? Bytes{'\0', '\0', low, high} : Bytes{high, low, '\0', '\0'};
}

// 60 records of columns(80, 60) cut to 20-79 bytes, each led by its descriptor word; with
// blocks, five records a block, each block led by a word of the same form.
Bytes variable_records(DescriptorForm form, bool blocks, bool words = true) {
    const Bytes plain = columns(80, 60);
    Bytes out, block;
    for (int r = 0; r < 60; ++r) {
        const Bytes record = plain.substr(static_cast<std::size_t>(r) * 80,
                                          static_cast<std::size_t>(20 + (r * 37) % 60));
        // Without words, each record is padded with blanks to 80 bytes: fixed length.
        block += words ? descriptor_word(record.size(), form) + record
                       : record + Bytes(80 - record.size(), '\x40');
        if (!blocks || r % 5 == 4) {
            out += blocks && words ? descriptor_word(block.size(), form) + block : block;
            block.clear();
        }
    }
    return out;
}

// columns(80, 60) with host double-byte text at 20-41: shift-out, ten characters, shift-in.
// With `inside` other than 20, the shift-in comes after that many bytes.
Bytes shift_code_records(bool shift_codes = true, int inside = 20) {
    Bytes out = columns(80, 60);
    for (int r = 0; r < 60; ++r) {
        const std::size_t at = static_cast<std::size_t>(r) * 80;
        out[at + 20] = shift_codes ? '\x0E' : '\x40';
        for (int k = 21; k < 41; ++k)
            out[at + static_cast<std::size_t>(k)] = static_cast<char>(0x44 + (r * 7 + k) % 60);
        out[at + 21 + static_cast<std::size_t>(inside)] = shift_codes ? '\x0F' : '\x40';
    }
    return out;
}

// Readings as 16-bit big-endian numbers from 8192 to 8447 (0x2000-0x20FF): half the bytes
// are 0x20, as in ASCII text, but the rest are not text.
Bytes binary_readings(int count) {
    Bytes out;
    for (int k = 0; k < count; ++k) {
        out += '\x20';
        out += static_cast<char>((k * 97) % 256);
    }
    return out;
}

// columns(80, 60) where every second record starts with 22D and holds four kanji (rows
// 0x30-0x3F, cells 0x21-0x7A) at 10-8.
Bytes field_records() {
    Bytes out = columns(80, 60);
    for (int r = 0; r < 60; r += 2) {
        const std::size_t at = static_cast<std::size_t>(r) * 80;
        out.replace(at, 3, "\xF2\xF2\xC4");
        for (int k = 0; k < 4; ++k) {
            out[at + 10 + 2 * static_cast<std::size_t>(k)] = static_cast<char>(0x30 + (r + k) % 16);
            out[at + 11 + 2 * static_cast<std::size_t>(k)] =
                static_cast<char>(0x21 + (r * 3 + k) % 90);
        }
    }
    return out;
}

struct CauseCase {
    std::string name;
    Bytes file;
    std::vector<std::string> arguments;  // after INPUT
    std::string cause;                   // the one cause found
    std::set<std::string> explains;      // at least these symptoms under it
    std::vector<std::string> suggestion; // empty: none
    std::string message_part;            // a part of its message
    std::string example_text = {};       // the first example's text, when given
};

TEST(InspectCauses, EachCauseFromItsFixture) {
    const DescriptorForm host{false, true}, host_without{false, false}, little{true, true},
        little_without{true, false};
    const CauseCase cases[] = {
        {"text transfer",
         text_transfer(60),
         {"S80"},
         "not-ebcdic",
         {"control-bytes", "record-length"},
         {},
         "transfer it from the host in binary"},
        {"host descriptor words",
         variable_records(host, false),
         {"S80"},
         "variable-length-records",
         {"trailing-bytes"},
         {},
         "2 bytes of length, big-endian, counting the word's 4 bytes, then 2 zero bytes); the "
         "records hold 20 to 79 bytes"},
        {"host descriptor words in blocks",
         variable_records(host, true),
         {"S80"},
         "variable-length-records",
         {},
         {},
         "in 12 blocks each led by a block descriptor word"},
        {"lengths without the word",
         variable_records(host_without, false),
         {"S80"},
         "variable-length-records",
         {},
         {},
         "big-endian, not counting the word, then 2 zero"},
        {"lengths without the word in blocks",
         variable_records(host_without, true),
         {"S80"},
         "variable-length-records",
         {},
         {},
         "not counting the word, then 2 zero bytes), in 12"},
        {"little-endian lengths",
         variable_records(little, false),
         {"S80"},
         "variable-length-records",
         {},
         {},
         "little-endian, counting the word's 4 bytes)"},
        {"little-endian lengths in blocks",
         variable_records(little, true),
         {"S80"},
         "variable-length-records",
         {},
         {},
         "little-endian, counting the word's 4 bytes), in 12"},
        {"little-endian lengths without the word",
         variable_records(little_without, false),
         {"S80"},
         "variable-length-records",
         {},
         {},
         "little-endian, not counting the word)"},
        {"little-endian lengths without the word in blocks",
         variable_records(little_without, true),
         {"S80"},
         "variable-length-records",
         {},
         {},
         "little-endian, not counting the word), in 12"},
        {"shift codes",
         shift_code_records(),
         {"S80"},
         "shift-codes",
         {"control-bytes"},
         {},
         "60 spans of host double-byte text"},
        {"a field two bytes off",
         field_records(),
         {"S80", "/12-8"},
         "field-layout",
         {"bad-jis"},
         {"S80", "/10-8"},
         "pairs stand at /10-8",
         "\xE4\xBA\x9C\xE9\x99\xB0\xE6\xA8\xAA\xE6\xB5\xB7"}, // 亜陰横海: 3021 3122 3223 3324
        {"a field a byte early: the pairs misread",
         field_records(),
         {"S80", "/9-10"},
         "field-layout",
         {"bad-jis"},
         {"S80", "/10-8"},
         "the fields given are /9-10"},
        {"double-byte records without fields",
         field_records(),
         {"S80"},
         "field-layout",
         {"double-byte-records-without-fields"},
         {"S80", "/10-8"},
         "no field is given"},
        {"CR LF",
         columns(80, 60, "\r\n"),
         {"S80"},
         "line-ends",
         {"record-length", "trailing-bytes", "control-bytes"},
         {"S82"},
         "CR LF (0x0D 0x0A): 80 bytes of data and 2 of line end, 82 bytes in all"},
        {"LF",
         columns(80, 60, "\n"),
         {"S80"},
         "line-ends",
         {"record-length"},
         {"S81"},
         "0x0A gives 0x8E"},
        {"EBCDIC NL",
         columns(80, 60, "\x15"),
         {"S80"},
         "line-ends",
         {"record-length"},
         {"S81"},
         "0x15 gives 0x85, which a Shift_JIS reader takes as a lead byte"},
        {"CR NL",
         columns(80, 60, "\r\x25"),
         {"S80"},
         "line-ends",
         {"record-length"},
         {"S82"},
         "CR NL (0x0D 0x25)"},
        {"EBCDIC LF, fields kept",
         columns(80, 60, "\x25"),
         {"S80", "/20-4"},
         "line-ends",
         {"record-length"},
         {"S81", "/20-4"},
         "0x25 gives LF"},
        {"a line end and a field two bytes off",
         [] {
             Bytes out;
             const Bytes records = field_records();
             for (std::size_t at = 0; at < records.size(); at += 80)
                 out += records.substr(at, 80) + "\x15";
             return out;
         }(),
         {"S80", "/12-8"},
         "line-ends",
         {"record-length"},
         {"S81", "/10-8"},
         "S81"},
    };
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_bytes(folder / "in", c.file);
        std::vector<std::string> arguments{"--json", "in"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Outcome outcome = run(folder.path(), "KRD418_INSPECT_BIN", arguments);
        EXPECT_EQ(outcome.exit_status, 1);
        EXPECT_EQ(outcome.err, "");
        Json report;
        ASSERT_TRUE(JsonParser(outcome.out).parse(&report)) << outcome.out;
        const Json& cause = report["findings"][0];
        EXPECT_EQ(cause["code"].text, c.cause) << outcome.out;
        EXPECT_GT(cause["count"].value, 0);
        EXPECT_FALSE(cause["examples"].items.empty());
        if (!c.example_text.empty()) {
            EXPECT_EQ(cause["examples"][0]["text"].text, example_text(c.example_text));
        }
        EXPECT_NE(cause["message"].text.find(c.message_part), std::string::npos)
            << cause["message"].text;
        const std::set<std::string> explained = codes(cause["explains"]);
        for (const std::string& symptom : c.explains)
            EXPECT_EQ(explained.count(symptom), 1u) << symptom << "\n" << outcome.out;
        // A symptom stands under its cause or on its own, never in both places.
        for (const std::string& symptom : explained)
            EXPECT_EQ(finding(report, symptom).kind, Json::null) << symptom;
        if (c.suggestion.empty()) {
            EXPECT_EQ(report["suggestion"].kind, Json::null) << outcome.out;
            continue;
        }
        EXPECT_EQ(suggested_argv(report), c.suggestion) << outcome.out;
        EXPECT_GE(report["suggestion"]["confidence"].value, 0.5);
        EXPECT_FALSE(report["suggestion"]["reason"].text.empty());
        // Inspected again with the suggestion, the data shows no cause.
        std::vector<std::string> again{"--json", "in"};
        again.insert(again.end(), c.suggestion.begin(), c.suggestion.end());
        const Outcome second = run(folder.path(), "KRD418_INSPECT_BIN", again);
        Json rerun;
        ASSERT_TRUE(JsonParser(second.out).parse(&rerun)) << second.out;
        EXPECT_EQ(causes_in(rerun), std::set<std::string>{}) << second.out;
        EXPECT_EQ(rerun["suggestion"].kind, Json::null) << second.out;
    }
}

// Packed numbers (sign nibble C, D or F) between EBCDIC text, 80-byte records.
Bytes packed_records(int count) {
    Bytes out;
    for (int r = 0; r < count; ++r) {
        Bytes record = text_record(40, r);
        for (int k = 0; k < 8; ++k) {
            const int value = (r * 7919 + k * 104729) % 100000;
            // Five digits and the sign in three bytes, led by 0x00 0x00 as a raw run.
            record += Bytes("\x00\x00", 2) +
                      static_cast<char>((value / 10000) << 4 | (value / 1000) % 10) +
                      static_cast<char>(((value / 100) % 10) << 4 | (value / 10) % 10) +
                      static_cast<char>((value % 10) << 4 | (k % 3 == 0   ? 0x0C
                                                             : k % 3 == 1 ? 0x0D
                                                                          : 0x0F));
        }
        out += record;
    }
    return out;
}

// Records of 80 bytes as a host file of names has them: a number (or 22D, every fourth
// record when `double_byte`, with kanji at 10-8), a blank, half-width katakana (the code
// table's 0x41-0x58 and 0x81-0xBF) at 4-17, a name in katakana padded with blanks at
// 18-49, an amount in digits at 50-59, blanks to the end.
Bytes katakana_records(int count, bool double_byte) {
    const Bytes katakana = "\x41\x42\x43\x44\x45\x46\x47\x48\x49\x51\x52\x53\x54\x55\x56\x58\x81"
                           "\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8C\x8D\x8E\x8F\x90\x91\x92\x93"
                           "\x94\x95\x96\x97\x98\x99\x9A\x9D\x9E\x9F\xA2\xA3\xA4\xA5\xA6\xA7\xA8"
                           "\xA9\xAA\xAC\xAD\xAE\xAF\xBA\xBB\xBC\xBD\xBE\xBF";
    Bytes out;
    unsigned state = 2026;
    auto next = [&state](unsigned below) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % below;
    };
    for (int r = 0; r < count; ++r) {
        Bytes record;
        for (int k = 0; k < 3; ++k)
            record += static_cast<char>(0xF0 + (r / (k == 0 ? 100 : k == 1 ? 10 : 1)) % 10);
        record += '\x40';
        for (int k = 4; k < 18; ++k)
            record += katakana[next(static_cast<unsigned>(katakana.size()))];
        const unsigned name = 4 + next(28);
        for (unsigned k = 0; k < 32; ++k)
            record += k < name ? katakana[next(static_cast<unsigned>(katakana.size()))] : '\x40';
        for (int k = 50; k < 60; ++k)
            record += static_cast<char>(0xF0 + next(10));
        record += Bytes(20, '\x40');
        if (double_byte && r % 4 == 0) {
            record.replace(0, 3, "\xF2\xF2\xC4");
            for (int k = 0; k < 4; ++k)
                record.replace(10 + 2 * static_cast<std::size_t>(k), 2,
                               {static_cast<char>(0x30 + (r + k) % 16),
                                static_cast<char>(0x21 + (r * 3 + k) % 90)});
        }
        out += record;
    }
    return out;
}

Bytes random_bytes(std::size_t size) {
    Bytes out;
    unsigned state = 7;
    for (std::size_t k = 0; k < size; ++k) {
        state = state * 1103515245u + 12345u;
        out += static_cast<char>(state >> 16);
    }
    return out;
}

TEST(InspectCauses, NoCauseWhereItIsTakenAway) {
    const DescriptorForm host{false, true};
    const struct {
        std::string name;
        Bytes file;
        std::vector<std::string> arguments;
    } cases[] = {
        {"the records before the text transfer", columns(80, 60), {"S80"}},
        {"the records padded to one length, without words",
         variable_records(host, true, false),
         {"S80"}},
        {"blanks for the shift codes", shift_code_records(false), {"S80"}},
        {"shift codes around an odd number of bytes", shift_code_records(true, 19), {"S80"}},
        {"binary numbers with many 0x20 bytes", binary_readings(20000), {"S80"}},
        {"the field where it is", field_records(), {"S80", "/10-8"}},
        {"the field inside a longer one", field_records(), {"S80", "/8-12"}},
        {"the line end counted in", columns(80, 60, "\x15"), {"S81"}},
        {"CR LF counted in", columns(80, 60, "\r\n"), {"S82"}},
        {"the bundled sample", kSample, {"S40", "/8-12", "/24-10"}},
        {"random data", random_bytes(64 * 1024), {"S80"}},
        {"packed numbers", packed_records(200), {"S80"}},
        {"katakana text", katakana_records(200, false), {"S80"}},
        {"katakana text with kanji fields", katakana_records(200, true), {"S80", "/10-8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_bytes(folder / "in", c.file);
        std::vector<std::string> arguments{"--json", "in"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Outcome outcome = run(folder.path(), "KRD418_INSPECT_BIN", arguments);
        EXPECT_EQ(outcome.err, "");
        Json report;
        ASSERT_TRUE(JsonParser(outcome.out).parse(&report)) << outcome.out;
        EXPECT_EQ(causes_in(report), std::set<std::string>{}) << outcome.out;
        EXPECT_EQ(report["suggestion"].kind, Json::null) << outcome.out;
    }
}

// ---- The record length: the shortest period the data supports. ----

// 80-byte records of columns(80, 60) where the records `kind` picks start with 22D and hold
// kanji at 10-8.
Bytes record_kinds(bool (*kind)(int record)) {
    Bytes out = columns(80, 60);
    for (int r = 0; r < 60; ++r) {
        if (!kind(r)) continue;
        const std::size_t at = static_cast<std::size_t>(r) * 80;
        out.replace(at, 3, "\xF2\xF2\xC4");
        for (int k = 0; k < 4; ++k)
            out.replace(at + 10 + 2 * static_cast<std::size_t>(k), 2,
                        {static_cast<char>(0x30 + (r + k) % 16),
                         static_cast<char>(0x21 + (r * 3 + k) % 90)});
    }
    return out;
}

TEST(InspectData, RecordLengthIsTheShortestPeriodWhateverTheOrderOfKinds) {
    const struct {
        std::string name;
        Bytes file;
    } cases[] = {
        {"every second record 22D", record_kinds([](int r) { return r % 2 == 0; })},
        {"every second record 22D, from the second",
         record_kinds([](int r) { return r % 2 == 1; })},
        {"every third record 22D", record_kinds([](int r) { return r % 3 == 0; })},
        {"every fifth record 22D", record_kinds([](int r) { return r % 5 == 0; })},
        {"two kinds, then a third", record_kinds([](int r) { return r % 3 != 2; })},
        {"a long run of one kind", record_kinds([](int r) { return r >= 30; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_bytes(folder / "in", c.file);
        const Outcome outcome =
            run(folder.path(), "KRD418_INSPECT_BIN", {"--json", "in", "S81", "/10-8"});
        Json report;
        ASSERT_TRUE(JsonParser(outcome.out).parse(&report)) << outcome.out;
        EXPECT_EQ(report["record_length_candidates"][0]["length"].value, 80) << outcome.out;
        const Json& length = finding(report, "record-length");
        EXPECT_EQ(length["message"].text.rfind("the data repeats every 80 bytes", 0), 0u)
            << outcome.out;
        // S80 /10-8, or none when a part of the record whose columns also agree (S40 here:
        // its blanks line up) gives the same bytes: then both are named as rivals.
        const std::vector<std::string> suggestion = suggested_argv(report);
        if (suggestion.empty()) {
            EXPECT_EQ(report["unsure"]["reason"].text.rfind("S80 /10-8 and S40 /10-8 both explain "
                                                            "the file",
                                                            0),
                      0u)
                << outcome.out;
        } else {
            EXPECT_EQ(suggestion, (std::vector<std::string>{"S80", "/10-8"})) << outcome.out;
        }
    }
}

// columns(80, count) with a share of its bytes (in percent) replaced by letters, digits and
// blanks in no order, from a plain linear congruential sequence.
Bytes noisy_columns(int count, unsigned percent) {
    Bytes out = columns(80, count);
    const char alphabet[] = "\xC1\xC2\xC3\xC5\xD1\xD4\xE2\xE5\xF0\xF1\xF3\xF7\x40\x40";
    unsigned state = 12345;
    for (char& byte : out) {
        state = state * 1103515245u + 12345u;
        if ((state >> 16) % 100 >= percent) continue;
        state = state * 1103515245u + 12345u;
        byte = alphabet[(state >> 16) % (sizeof alphabet - 1)];
    }
    return out;
}

// Each limit with a case on either side of it.
TEST(InspectData, CasesAtEachLimit) {
    Bytes stray = repeat(text_record(10, 3), 50);
    stray[15] = '\x00';
    stray[395] = '\x4D'; // the raw run is 381 bytes, 15 to 395
    const struct {
        std::string name;
        Bytes file;
        std::vector<std::string> arguments;
        std::set<std::string> findings;
        double confidence; // of the first candidate; 0: not checked
    } cases[] = {
        {"a raw run as long as the limit", stray, {"--long-run", "381", "in", "S10"}, {}, 0},
        {"a raw run one byte over the limit",
         stray,
         {"--long-run", "380", "in", "S10"},
         {"long-raw-run"},
         0},
        // The length from the content is told from a confidence of 0.5 up.
        {"a record length just short of sure",
         noisy_columns(10, 34),
         {"in", "S81"},
         {"trailing-bytes"},
         0.47},
        {"a record length just sure",
         noisy_columns(8, 28),
         {"in", "S81"},
         {"record-length", "trailing-bytes"},
         0.55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_bytes(folder / "in", c.file);
        std::vector<std::string> arguments{"--json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Outcome outcome = run(folder.path(), "KRD418_INSPECT_BIN", arguments);
        Json report;
        ASSERT_TRUE(JsonParser(outcome.out).parse(&report)) << outcome.out;
        EXPECT_EQ(codes(report["findings"]), c.findings) << outcome.out;
        EXPECT_EQ(outcome.exit_status, c.findings.empty() ? 0 : 1);
        if (c.confidence > 0) {
            EXPECT_EQ(report["record_length_candidates"][0]["length"].value, 80);
            EXPECT_EQ(report["record_length_candidates"][0]["confidence"].value, c.confidence);
        }
    }
}

// ---- What the report says of itself: names, examples, notes and the exit status. ----

TEST(InspectReport, AFileNameWithABackslashAQuoteAndAControlByteReadsBack) {
    if (windows_target()) GTEST_SKIP() << "such names are POSIX";
    Folder folder;
    const std::string name = "a\\b\"c\x01"
                             "d";
    write_bytes(folder / name, text_record(10, 0));
    const Outcome outcome =
        run(folder.path(), "KRD418_INSPECT_BIN", {"--json", name, name + ".out", "S10"});
    EXPECT_EQ(outcome.exit_status, 0);
    Json report;
    ASSERT_TRUE(JsonParser(outcome.out).parse(&report)) << outcome.out;
    EXPECT_EQ(report["input"].text, name);
    EXPECT_EQ(report["output"].text, name + ".out");
    EXPECT_EQ(outcome.out.find('\x01'), std::string::npos);
}

// No control code, C0 or C1, nor DEL, stands raw in an example's text, whatever the bytes.
TEST(InspectReport, ControlBytesInAnExampleNeverLeakRaw) {
    Bytes every_pair, every_single;
    for (int b = 1; b < 256; ++b) {
        every_pair += static_cast<char>(b);
        every_pair += static_cast<char>(b ^ 0x5A ? b ^ 0x5A : 1);
        every_single += static_cast<char>(b);
    }
    // Records of 16 bytes: 22D, a blank, a field at 4 of 12; the bytes fill the fields.
    Bytes records;
    for (std::size_t at = 0; at + 12 <= every_pair.size(); at += 12)
        records += Bytes("\xF2\xF2\xC4\x40", 4) + every_pair.substr(at, 12);
    Folder folder;
    write_bytes(folder / "pairs", records);
    write_bytes(folder / "singles", every_single + every_single);
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"--json", "--show", "20", "pairs", "S16", "/4-12"},
                                               {"--json", "--show", "20", "singles", "S17"},
                                               {"--show", "20", "pairs", "S16", "/4-12"}}) {
        const Outcome outcome = run(folder.path(), "KRD418_INSPECT_BIN", arguments);
        EXPECT_EQ(outcome.exit_status, 1);
        std::string texts = outcome.out;
        if (arguments[0] == "--json") {
            Json report;
            ASSERT_TRUE(JsonParser(outcome.out).parse(&report));
            texts.clear();
            for (const Json& f : report["findings"].items)
                for (const Json& e : f["examples"].items)
                    texts += e["text"].text;
            EXPECT_EQ(texts.empty(), !target_converts_text());
        }
        for (std::size_t k = 0; k < texts.size(); ++k) {
            const auto c = static_cast<unsigned char>(texts[k]);
            EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7F) << k << ": " << texts;
            // U+0080-U+009F in UTF-8: C2 80 to C2 9F.
            if (c == 0xC2 && k + 1 < texts.size()) {
                EXPECT_FALSE(static_cast<unsigned char>(texts[k + 1]) < 0xA0) << k << ": " << texts;
            }
        }
    }
}

TEST(InspectReport, AProblemWithAFindingExitsTwoAndNoNoteContradictsIt) {
    Folder folder;
    write_bytes(folder / "in", text_record(10, 0) + "\xC1\xC2"); // two trailing bytes
    const struct {
        std::string name;
        std::vector<std::string> arguments;
        std::set<std::string> problems;
        std::set<std::string> findings;
    } cases[] = {
        {"an output in a missing folder",
         {"in", "nothere/out", "S10"},
         {"output-folder-missing"},
         {"trailing-bytes"}},
        {"a refused record length", {"in", "out", "s10"}, {"record-size-option"}, {}},
        {"a refused field", {"in", "out", "S10", "/1"}, {"field-argument"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"--json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Outcome outcome = run(folder.path(), "KRD418_INSPECT_BIN", arguments);
        EXPECT_EQ(outcome.exit_status, 2);
        Json report;
        ASSERT_TRUE(JsonParser(outcome.out).parse(&report)) << outcome.out;
        EXPECT_EQ(codes(report["problems"]), c.problems);
        EXPECT_EQ(codes(report["findings"]), c.findings);
        // krd418 stops before the output: nothing may say that it creates or writes it.
        EXPECT_EQ(report["notes"].items.size(), 0u) << outcome.out;
        EXPECT_FALSE(fs::exists(folder / "out"));
    }
}

// The text report of a cause, byte for byte: the cause, its example, the symptoms under it,
// then the suggested command line.
TEST(InspectReport, TheTextReportOfACause) {
    if (!target_converts_text()) GTEST_SKIP() << "the target has no text converter";
    Folder folder;
    Bytes file;
    for (int r = 0; r < 4; ++r)
        file += "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\x40\x15"; // ABCDEFGHI, a blank, NL
    write_bytes(folder / "in", file);
    const Outcome outcome = run(folder.path(), "KRD418_INSPECT_BIN", {"in", "out", "S10"});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(
        outcome.out,
        "krd418-inspect: in -> out\n"
        "\n"
        "Command line\n"
        "  krd418 accepts it: record length 10\n"
        "  note: the output \"out\" does not exist yet: krd418 creates it\n"
        "\n"
        "Data\n"
        "  44 bytes: 4 whole records, 4 trailing bytes\n"
        "  0 double-byte records; 0 fields converted, 0 pairs\n"
        "  0 raw runs, 0 bytes; 0 cross a record end\n"
        "  krd418 would write 40 bytes\n"
        "  record length from the content: no period found\n"
        "\n"
        "Findings\n"
        "  error line-ends (4): every record is followed by the line end EBCDIC NL (0x15): 10 "
        "bytes of data and 1 of line end, 11 bytes in all, but S10 was given. Only S11 "
        "keeps the records aligned; krd418 then translates the line end as single bytes: "
        "0x15 gives 0x85, which a Shift_JIS reader takes as a lead byte (counted in "
        "records)\n"
        "    record 1, offset 10 (file offset 10): C3 C4 C5 C6 C7 C8 C9 40 [15]  "
        "\"CDEFGHI .\"\n"
        "    explains:\n"
        "      warning trailing-bytes (4): the size is not a whole number of records; krd418 "
        "ignores the bytes after the last whole record (counted in bytes)\n"
        "        record 5, offset 0 (file offset 40): [C8] C9 40 15  \"HI .\"\n"
        "      note control-bytes (3): single bytes outside raw runs that translate to control "
        "codes (binary data not led by 0x00, such as packed numbers; counted in bytes)\n"
        "        record 2, offset 0 (file offset 10): [15] C1 C2 C3 C4 C5 C6 C7 C8 C9  "
        "\".ABCDEFGHI\"\n"
        "        record 3, offset 1 (file offset 21): 40 [15] C1 C2 C3 C4 C5 C6 C7 C8  "
        "\" .ABCDEFGH\"\n"
        "        record 4, offset 2 (file offset 32): C9 40 [15] C1 C2 C3 C4 C5 C6 C7  "
        "\"I .ABCDEFG\"\n"
        "Exit status 1: findings.\n"
        "\n"
        "Checked on every record: 41 command lines read over the whole file in one more pass\n"
        "\n"
        "Suggestion (confidence 1.00): each record with its line end EBCDIC NL (0x15) is "
        "11 bytes; checked on all 4 records of the file\n"
        "suggested: krd418 in out S11\n");
}

// ---- Host-like records: kinds in any order, headers, other codes, fields of varying extent.
// Every suggestion is run with krd418 and its bytes compared with krd418's on the true
// layout: the expected bytes come from the converter, not from krd418-inspect.

struct Lcg {
    unsigned state;
    unsigned next(unsigned n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    }
};

const char kEbcdicUpper[] = "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xD1\xD2\xD3\xD4\xD5\xD6\xD7"
                            "\xD8\xD9\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9";

Bytes ebcdic_digits(Lcg& g, int n) {
    Bytes out;
    for (int k = 0; k < n; ++k)
        out += static_cast<char>(0xF0 + g.next(10));
    return out;
}

// Words of capitals with blanks between them.
Bytes ebcdic_words(Lcg& g, int n) {
    Bytes out;
    while (static_cast<int>(out.size()) < n) {
        const unsigned length = 3 + g.next(6);
        for (unsigned k = 0; k < length; ++k)
            out += kEbcdicUpper[g.next(26)];
        out += '\x40';
    }
    return out.substr(0, static_cast<std::size_t>(n));
}

// A packed number: two digits a byte, the sign C in the last half.
Bytes packed_number(Lcg& g, int n) {
    Bytes out;
    for (int k = 0; k + 1 < n; ++k)
        out += static_cast<char>(g.next(10) * 16 + g.next(10));
    out += static_cast<char>(g.next(10) * 16 + 0x0C);
    return out;
}

// A name of `pairs` kanji (rows 0x30-0x4E, cells 0x21-0x7E: all assigned).
Bytes kanji_name(Lcg& g, int pairs) {
    Bytes out;
    for (int k = 0; k < pairs; ++k) {
        out += static_cast<char>(0x30 + g.next(31));
        out += static_cast<char>(0x21 + g.next(94));
    }
    return out;
}

Bytes fit(Bytes record, int size) {
    record.resize(static_cast<std::size_t>(size), '\x40');
    return record;
}

// A plain record: a key of digits, words, a packed number, blanks.
Bytes plain_record(Lcg& g, int size) {
    return fit(ebcdic_digits(g, 6) + ebcdic_words(g, size / 3) + packed_number(g, 5), size);
}

// Another layout: words first, then a long packed number and digits.
Bytes other_record(Lcg& g, int size) {
    return fit(ebcdic_words(g, size / 2) + packed_number(g, 8) + ebcdic_digits(g, size), size);
}

constexpr int kFieldStart = 10;
constexpr int kFieldLength = 10;

// A "22D" record: the marker, a key, and at 10 a name of 2 to 5 kanji padded to 10 bytes
// with `pad`, then the rest of a plain record.
Bytes detail_record(Lcg& g, int size, const Bytes& pad = Bytes(1, '\0'), int field = kFieldLength) {
    Bytes record = "\xF2\xF2\xC4" + ebcdic_digits(g, 4) + "\x40\x40\x40";
    const Bytes name = kanji_name(g, 2 + static_cast<int>(g.next(field / 2 - 1)));
    Bytes padding;
    while (name.size() + padding.size() < static_cast<std::size_t>(field))
        padding += pad;
    record += name + padding.substr(0, static_cast<std::size_t>(field) - name.size());
    return fit(record + plain_record(g, size), size);
}

enum class Kinds { second_22d, third_22d, fifth_22d, two_layouts, three_kinds };

Bytes kinds_file(int size, Kinds kinds, int count, unsigned seed = 7) {
    Lcg g{seed};
    Bytes out;
    for (int r = 0; r < count; ++r) {
        switch (kinds) {
        case Kinds::second_22d:
            out += r % 2 == 0 ? detail_record(g, size) : plain_record(g, size);
            break;
        case Kinds::third_22d:
            out += r % 3 == 0 ? detail_record(g, size) : plain_record(g, size);
            break;
        case Kinds::fifth_22d:
            out += r % 5 == 0 ? detail_record(g, size) : plain_record(g, size);
            break;
        case Kinds::two_layouts:
            out += r % 2 == 0 ? plain_record(g, size) : other_record(g, size);
            break;
        case Kinds::three_kinds:
            out += r % 3 == 0   ? detail_record(g, size)
                   : r % 3 == 1 ? plain_record(g, size)
                                : other_record(g, size);
            break;
        }
    }
    return out;
}

// krd418's output for `arguments` (after INPUT OUTPUT), run on `input` in `folder`.
Bytes krd418_output(const fs::path& folder, const std::string& input,
                    const std::vector<std::string>& arguments) {
    std::vector<std::string> job{input, "krd418.out"};
    job.insert(job.end(), arguments.begin(), arguments.end());
    const Outcome outcome = run(folder, "KRD418_BIN", job);
    EXPECT_EQ(outcome.exit_status, 1) << "krd418 failed";
    const Bytes out = read_bytes(folder / "krd418.out");
    fs::remove(folder / "krd418.out");
    return out;
}

Json inspect_json(const fs::path& folder, std::vector<std::string> arguments,
                  Outcome* seen = nullptr) {
    arguments.insert(arguments.begin(), "--json");
    const Outcome outcome = run(folder, "KRD418_INSPECT_BIN", arguments);
    EXPECT_EQ(outcome.err, "");
    Json report;
    EXPECT_TRUE(JsonParser(outcome.out).parse(&report)) << outcome.out;
    if (seen != nullptr) *seen = outcome;
    return report;
}

// A suggestion, when there is one, gives krd418's bytes of the true layout.
void expect_right_or_none(const fs::path& folder, const Json& report,
                          const std::vector<std::string>& truth, const std::string& shown) {
    const std::vector<std::string> suggestion = suggested_argv(report);
    if (suggestion.empty()) return;
    // Compared without printing: the bytes are binary.
    EXPECT_TRUE(krd418_output(folder, "in", suggestion) == krd418_output(folder, "in", truth))
        << "a suggestion that gives other bytes: " << shown;
}

std::string words(const std::vector<std::string>& argv) {
    std::string out;
    for (const std::string& w : argv)
        out += " " + w;
    return out;
}

TEST(InspectCheck, KindsInAnyOrderGivenTheRightLengthRaiseNothingAndAWrongOneIsNeverAMultiple) {
    const struct {
        const char* name;
        Kinds kinds;
        bool fields;
    } orders[] = {
        {"every second record 22D", Kinds::second_22d, true},
        {"every third record 22D", Kinds::third_22d, true},
        {"every fifth record 22D", Kinds::fifth_22d, true},
        {"two layouts alternating", Kinds::two_layouts, false},
        {"three kinds in a repeating order", Kinds::three_kinds, true},
    };
    for (const int size : {24, 40, 64, 96, 100, 132, 250, 512, 1024}) {
        for (const auto& order : orders) {
            // An odd count: a period of two records would leave the last one as trailing.
            const int count = size >= 512 ? 61 : 151;
            SCOPED_TRACE(std::string(order.name) + std::string(", ") + std::to_string(size) +
                         " bytes");
            Folder folder;
            write_bytes(folder / "in", kinds_file(size, order.kinds, count));
            std::vector<std::string> truth{std::string("S") + std::to_string(size)};
            if (order.fields) truth.push_back("/10-10");
            std::vector<std::string> arguments{"in"};
            arguments.insert(arguments.end(), truth.begin(), truth.end());
            Outcome outcome;
            const Json right = inspect_json(folder.path(), arguments, &outcome);
            EXPECT_EQ(finding(right, "record-length").kind, Json::null) << outcome.out;
            EXPECT_EQ(right["suggestion"].kind, Json::null) << outcome.out;
            EXPECT_EQ(causes_in(right), std::set<std::string>{}) << outcome.out;
            const Json& first = right["record_length_candidates"][0]["length"];
            if (first.kind == Json::number) {
                EXPECT_EQ(first.value, size) << outcome.out;
            }

            // One byte too many: a suggestion, if any, gives the true line's bytes on this file
            // and on the next day's, one record longer (where a multiple of the record drops the
            // last one); a shorter length that does so is as good.
            std::vector<std::string> wrong = truth;
            wrong[0] = std::string("S") + std::to_string(size + 1);
            arguments = {"in"};
            arguments.insert(arguments.end(), wrong.begin(), wrong.end());
            const Json off = inspect_json(folder.path(), arguments, &outcome);
            expect_right_or_none(folder.path(), off, truth, outcome.out);
            const std::vector<std::string> suggestion = suggested_argv(off);
            if (!suggestion.empty()) {
                Bytes longer = read_bytes(folder / "in");
                longer += longer.substr(0, static_cast<std::size_t>(size));
                write_bytes(folder / "in", longer);
                EXPECT_TRUE(krd418_output(folder.path(), "in", suggestion) ==
                            krd418_output(folder.path(), "in", truth))
                    << "other bytes one record later: " << outcome.out;
            }
        }
    }
}

// A header of `lead` bytes (words and digits, as a host header line), then records.
Bytes with_header(int lead, const Bytes& records) {
    Lcg g{99};
    Bytes header = "\xC8\xC4\xD9\x40" + ebcdic_digits(g, 8) + "\x40" + ebcdic_words(g, 2000);
    return header.substr(0, static_cast<std::size_t>(lead)) + records;
}

TEST(InspectCheck, BytesBeforeTheFirstRecordAreLeadingBytesNeverADivisor) {
    for (const int size : {40, 80, 132}) {
        for (const int lead : {0, 1, 2, 3, 4, 5, 7, 10, 16, 33, size - 1}) {
            for (const bool marked : {true, false}) {
                SCOPED_TRACE(std::to_string(lead) + " bytes before records of " +
                             std::to_string(size) + (marked ? ", all 22D" : ", no marks"));
                Lcg g{5};
                Bytes records;
                for (int r = 0; r < 120; ++r)
                    records += marked ? detail_record(g, size) : plain_record(g, size);
                Folder folder;
                write_bytes(folder / "in", with_header(lead, records));
                std::vector<std::string> arguments{"in", std::string("S") + std::to_string(size)};
                if (marked) arguments.push_back("/10-10");
                Outcome outcome;
                const Json report = inspect_json(folder.path(), arguments, &outcome);
                EXPECT_EQ(report["suggestion"].kind, Json::null) << outcome.out;
                const Json& leading = finding(report, "leading-bytes");
                if (lead == 0) {
                    EXPECT_EQ(causes_in(report), std::set<std::string>{}) << outcome.out;
                    continue;
                }
                if (!marked && lead <= 4) {
                    // "HDR " over the blanks that end plain records: at most 3 bytes unlike
                    // every record's, as many as a genuine first record can hold. No reading
                    // tells it from the cut end of the last record: a finding, no cause.
                    EXPECT_EQ(causes_in(report), std::set<std::string>{}) << outcome.out;
                    EXPECT_EQ(finding(report, "trailing-bytes")["count"].value, lead)
                        << outcome.out;
                    continue;
                }
                ASSERT_EQ(leading["count"].value, lead) << outcome.out;
                EXPECT_NE(leading["message"].text.find(std::string("tail -c +") +
                                                       std::to_string(lead + 1) + " "),
                          std::string::npos);
                EXPECT_NE(
                    leading["message"].text.find(std::string("records of ") + std::to_string(size) +
                                                 " bytes start at byte " + std::to_string(lead)),
                    std::string::npos);
                EXPECT_EQ(report["record_length_candidates"][0]["length"].value, size);
            }
        }
    }
}

// Records of two layouts in random order, no marks, after a header of letters (a label) or
// of zero bytes, of every length around a record's: the header is named, with its length,
// when its last bytes (as many as the size leaves over whole records) are 4 or more and
// each whole record's worth before them is unlike the records; shorter, it reads as the cut
// end of the last record, and the same file cut at its end instead never names a header.
Bytes random_kinds(int size, int count, unsigned seed) {
    Lcg g{seed};
    Bytes out;
    for (int r = 0; r < count; ++r)
        out += g.next(3) == 0 ? other_record(g, size) : plain_record(g, size);
    return out;
}

TEST(InspectCheck, HeadersBeforeRecordsOfKindsInRandomOrder) {
    for (const int size : {7, 80, 100, 132}) {
        for (const int lead : {1, 3, 4, 10, 16, 17, 99, 175}) {
            for (const bool zero : {false, true}) {
                const int rest = lead % size;
                if (rest == 0) continue;
                SCOPED_TRACE(std::to_string(lead) + (zero ? " zero" : " letter") +
                             " bytes before records of " + std::to_string(size));
                const Bytes records = random_kinds(size, 120, 11);
                Bytes header;
                for (int i = 0; i < lead; ++i)
                    header += zero ? '\0' : kEbcdicUpper[i % 9]; // A to I
                Folder folder;
                write_bytes(folder / "in", header + records);
                const std::string length = std::string("S").append(std::to_string(size));
                Outcome outcome;
                const Json report = inspect_json(folder.path(), {"in", length}, &outcome);
                EXPECT_EQ(report["suggestion"].kind, Json::null) << outcome.out;
                // Told: 4 bytes or more over whole records, at most 8 records' worth before
                // them, and each byte unlike the records' (letters and zero bytes stand
                // nowhere in the last columns of either layout: digits, packed, blanks).
                // Records of 7 bytes end in a letter of a word or a packed number (zero
                // bytes among them): a header is like a record there.
                const bool told = rest >= 4 && lead / size <= 8 && size > 7;
                if (told) {
                    EXPECT_EQ(finding(report, "leading-bytes")["count"].value, lead) << outcome.out;
                } else {
                    EXPECT_EQ(causes_in(report), std::set<std::string>{}) << outcome.out;
                }
                if (zero) continue;
                // The same records with as many bytes cut from the end: never a header.
                write_bytes(
                    folder / "cut",
                    records.substr(0, records.size() - static_cast<std::size_t>(size - rest)));
                const Json cut = inspect_json(folder.path(), {"cut", length}, &outcome);
                EXPECT_EQ(causes_in(cut), std::set<std::string>{}) << outcome.out;
                EXPECT_EQ(finding(cut, "trailing-bytes")["count"].value, rest) << outcome.out;
            }
        }
    }
}

// Few records of two layouts in random order leave the top length candidate short of sure
// (below 0.5) though it is the given one and the data fits it: the 10 letters before them
// are still named, and the same records cut at their end name nothing.
TEST(InspectCheck, HeadersBeforeFewRecordsOfKindsTheGivenLengthFits) {
    const struct {
        int size, count;
        unsigned seed;
    } cases[] = {{80, 32, 1}, {80, 48, 1}, {100, 16, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " records of " + std::to_string(c.size));
        const Bytes records = random_kinds(c.size, c.count, c.seed);
        const std::string length = std::string("S").append(std::to_string(c.size));
        Folder folder;
        write_bytes(folder / "in", "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xC1" + records);
        Outcome outcome;
        const Json report = inspect_json(folder.path(), {"in", length}, &outcome);
        EXPECT_EQ(report["record_length_candidates"][0]["length"].value, c.size) << outcome.out;
        EXPECT_LT(report["record_length_candidates"][0]["confidence"].value, 0.5) << outcome.out;
        EXPECT_EQ(finding(report, "leading-bytes")["count"].value, 10) << outcome.out;
        write_bytes(folder / "cut",
                    records.substr(0, records.size() - static_cast<std::size_t>(c.size - 10)));
        const Json cut = inspect_json(folder.path(), {"cut", length}, &outcome);
        EXPECT_EQ(causes_in(cut), std::set<std::string>{}) << outcome.out;
    }
}

// Thirty records of 128 bytes, blanks and 8 digits, whose first record is unlike the others
// in a few bytes, the file cut inside its last record. However unlike the records the first
// record's bytes are, it is a first record of its own kind, never a header, when:
// - another record holds as many unlike bytes (here each record holds 4 letters, at a place
//   of its own; cut 112 bytes short, the 16 bytes over whole records are the first record's
//   first letters);
// - or they are a few of many: 5 letters in the first 120 bytes, where the others hold
//   blanks, are what a first record with a few flags set holds, and a header is unlike the
//   records in a share of its bytes.
TEST(InspectCheck, AFirstRecordWithFewUnlikeBytesIsNoHeader) {
    struct Case {
        const char* name;
        bool letters_in_every_record; // 4 letters each, else 5 in the first record only
        std::size_t cut;
        std::int64_t trailing;
    };
    const Case cases[] = {
        {"another record as unlike", true, 112, 16},
        {"a few odd bytes of many", false, 8, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lcg g{c.letters_in_every_record ? 17u : 23u};
        Bytes file;
        for (int k = 0; k < 30; ++k) {
            Bytes record(128, '\x40');
            if (c.letters_in_every_record) {
                for (int i = 0; i < 4; ++i)
                    record[static_cast<std::size_t>(4 * k + i)] = kEbcdicUpper[g.next(9)];
            } else if (k == 0) {
                for (const std::size_t at : {10, 30, 50, 70, 90})
                    record[at] = '\xC1';
            }
            record.replace(120, 8, ebcdic_digits(g, 8));
            file += record;
        }
        file.resize(file.size() - c.cut);
        Folder folder;
        write_bytes(folder / "in", file);
        Outcome outcome;
        const Json report = inspect_json(folder.path(), {"in", "S128"}, &outcome);
        if (!c.letters_in_every_record) {
            EXPECT_EQ(report["record_length_candidates"][0]["length"].value, 128) << outcome.out;
        }
        EXPECT_EQ(causes_in(report), std::set<std::string>{}) << outcome.out;
        EXPECT_EQ(finding(report, "trailing-bytes")["count"].value, c.trailing) << outcome.out;
    }
}

// A "22D" record and a plain one alternating, with content of no layout: the content shows
// only the 128-byte period of the marks. Given S64 for an odd count, S128 would leave the
// last record as trailing bytes; no suggestion may do so.
TEST(InspectCheck, NeverTheLastRecordAsTrailingBytes) {
    const Bytes marked = marked_records(64, 61);
    Bytes file;
    for (int r = 0; r < 61; ++r) {
        Bytes record = marked.substr(static_cast<std::size_t>(r) * 64, 64);
        if (r % 2 == 1) record.replace(0, 3, "\xC1\xC2\xC3");
        file += record;
    }
    Folder folder;
    write_bytes(folder / "in", file);
    Outcome outcome;
    const Json report = inspect_json(folder.path(), {"in", "S64"}, &outcome);
    const std::vector<std::string> suggestion = suggested_argv(report);
    EXPECT_TRUE(suggestion.empty() || suggestion[0] != "S128") << outcome.out;
    expect_right_or_none(folder.path(), report, {"S64"}, outcome.out);
}

// Names of 2 to 5 kanji where one record in eight holds single-byte text after a short name:
// no field covers every name without holding that text, so nothing is suggested.
TEST(InspectCheck, NoSuggestionCutsANameShort) {
    Lcg g{51};
    Bytes file;
    for (int r = 0; r < 96; ++r) {
        if (r % 2 == 1) {
            file += plain_record(g, 80);
            continue;
        }
        Bytes record = "\xF2\xF2\xC4" + ebcdic_digits(g, 4) + "\x40\x40\x40";
        const Bytes name = kanji_name(g, r % 16 == 2 ? 2 : 2 + static_cast<int>(g.next(4)));
        Bytes rest = r % 16 == 2 ? Bytes("\xC1\xC2\xC3\xC4\xC5\xC6") : Bytes(10, '\0');
        file += fit(record + name + rest.substr(0, 10 - name.size()) + ebcdic_words(g, 60), 80);
    }
    Folder folder;
    write_bytes(folder / "in", file);
    Outcome outcome;
    const Json report = inspect_json(folder.path(), {"in", "S80"}, &outcome);
    EXPECT_EQ(report["suggestion"].kind, Json::null) << outcome.out;
    EXPECT_EQ(report["unsure"].kind, Json::object) << outcome.out;
}

// ---- The other codes: not-ebcdic from the marks of both, latin-ebcdic, shift-codes. ----

// Text in a Latin EBCDIC code page (as 037 writes it): lowercase at 0x81-0xA9.
Bytes latin_ebcdic(const std::string& text) {
    Bytes out;
    for (const char c : text) {
        if (c >= 'a' && c <= 'i')
            out += static_cast<char>(0x81 + (c - 'a'));
        else if (c >= 'j' && c <= 'r')
            out += static_cast<char>(0x91 + (c - 'j'));
        else if (c >= 's' && c <= 'z')
            out += static_cast<char>(0xA2 + (c - 's'));
        else if (c >= 'A' && c <= 'I')
            out += static_cast<char>(0xC1 + (c - 'A'));
        else if (c >= 'J' && c <= 'R')
            out += static_cast<char>(0xD1 + (c - 'J'));
        else if (c >= 'S' && c <= 'Z')
            out += static_cast<char>(0xE2 + (c - 'S'));
        else if (c >= '0' && c <= '9')
            out += static_cast<char>(0xF0 + (c - '0'));
        else if (c == '.')
            out += '\x4B';
        else if (c == ',')
            out += '\x6B';
        else
            out += '\x40';
    }
    return out;
}

// Half-width katakana (UTF-8) in this table's code, as the table gives them back: ｱ is
// 0x81, ﾀ 0x91, ﾞ 0xBE, ｰ 0x58 and so on.
Bytes table_katakana(const std::string& utf8) {
    static const std::map<std::string, char> code = [] {
        const char* kana[] = {"ｱ", "ｲ", "ｳ", "ｴ", "ｵ", "ｶ", "ｷ", "ｸ", "ｹ", "ｺ", "ｻ", "ｼ", "ｽ",
                              "ｾ", "ｿ", "ﾀ", "ﾁ", "ﾂ", "ﾃ", "ﾄ", "ﾅ", "ﾆ", "ﾇ", "ﾈ", "ﾉ", "ﾊ",
                              "ﾋ", "ﾌ", "ﾍ", "ﾎ", "ﾏ", "ﾐ", "ﾑ", "ﾒ", "ﾓ", "ﾔ", "ﾕ", "ﾖ", "ﾗ",
                              "ﾘ", "ﾙ", "ﾚ", "ﾛ", "ﾜ", "ﾝ", "ﾞ", "ﾟ", "ｰ", "ｯ", "ｮ", "ｬ", "ｭ"};
        const unsigned char bytes[] = {
            0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8C, 0x8D, 0x8E,
            0x8F, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9D,
            0x9E, 0x9F, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAC, 0xAD,
            0xAE, 0xAF, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0x58, 0x56, 0x55, 0x53, 0x54};
        std::map<std::string, char> map;
        for (std::size_t k = 0; k < sizeof bytes; ++k)
            map[kana[k]] = static_cast<char>(bytes[k]);
        return map;
    }();
    Bytes out;
    for (std::size_t k = 0; k < utf8.size();) {
        if (utf8[k] == ' ') {
            out += '\x40';
            ++k;
            continue;
        }
        out += code.at(utf8.substr(k, 3)); // each half-width katakana is 3 bytes of UTF-8
        k += 3;
    }
    return out;
}

// 80-byte records of words from `list`, joined by blanks, in the order a sequence picks.
Bytes word_records(const std::vector<Bytes>& list, int count, unsigned seed = 3) {
    Lcg g{seed};
    Bytes out;
    for (int r = 0; r < count; ++r) {
        Bytes record = ebcdic_digits(g, 5) + '\x40';
        while (record.size() < 80)
            record += list[g.next(static_cast<unsigned>(list.size()))] + '\x40';
        out += record.substr(0, 80);
    }
    return out;
}

std::vector<Bytes> latin_words() {
    std::vector<Bytes> out;
    for (const char* w :
         {"the", "quick",    "brown",   "fox",     "jumps",  "over",    "lazy",  "dog",
          "and", "customer", "invoice", "total",   "amount", "paid",    "order", "of",
          "to",  "in",       "Delta",   "Pivovar", "beer",   "brewery", "Prague"})
        out.push_back(latin_ebcdic(w));
    return out;
}

// English words in 80-byte records of a Latin code page, cut after exactly `letters`
// lowercase letters.
Bytes latin_letters(int letters) {
    const std::string words = "The quick brown fox jumps over the lazy dog ";
    std::string text;
    for (int n = 0; n < letters;) {
        const char c = words[text.size() % words.size()];
        text += c;
        n += c >= 'a' && c <= 'z';
    }
    Bytes out = latin_ebcdic(text);
    return fit(out, static_cast<int>((out.size() + 79) / 80 * 80));
}

std::vector<Bytes> katakana_words(bool letter_places_only) {
    std::vector<Bytes> out;
    if (letter_places_only) {
        // Only kana that stand where the Latin code pages have letters.
        for (const char* w : {"ﾀﾅｶ", "ｱｷﾀ", "ｷﾀ", "ﾀｹｳﾁ", "ﾏﾂｲ", "ﾓﾄｷ", "ｲﾏｲ", "ﾏﾂﾓﾄ", "ﾀﾅｶ", "ｱｲ",
                              "ｳｴﾀ", "ｶﾄ", "ﾎｼﾉ", "ﾅｶﾀ", "ﾁｴ", "ｸﾒ", "ﾓﾄｲ", "ﾔﾏﾈ"})
            if (std::string(w).find("ﾉ") == std::string::npos) out.push_back(table_katakana(w));
    } else {
        for (const char* w : {"ﾀﾅｶ ﾀﾛｳ", "ｽｽﾞｷ ﾊﾅｺ", "ｶﾌﾞｼｷｶﾞｲｼｬ", "ﾄｳｷｮｳﾄ", "ﾁﾖﾀﾞｸ", "ﾏﾙﾉｳﾁ",
                              "ﾔﾏﾀﾞ ｲﾁﾛｳ", "ｻﾄｳ ｹﾝｼﾞ", "ｵｵｻｶﾌ", "ﾆｯﾎﾟﾝ", "ﾃﾞﾝｷ", "ﾀｶﾊｼ", "ｲﾄｳ",
                              "ﾜﾀﾅﾍﾞ", "ｺﾊﾞﾔｼ", "ﾅｶﾑﾗ", "ｶﾄｳ", "ｾｲｷｭｳｼｮ"})
            out.push_back(table_katakana(w));
    }
    return out;
}

Bytes ascii_lines(int count, int digits, const std::string& extra, const std::string& end) {
    Lcg g{11};
    std::string out;
    for (int r = 0; r < count; ++r) {
        for (int k = 0; k < digits; ++k)
            out += static_cast<char>('0' + g.next(10));
        out += extra + end;
    }
    return out;
}

// Dense EBCDIC records: digits, packed numbers of every length, a few capitals.
Bytes dense_records(int count, int packed_share) {
    Lcg g{21};
    Bytes out;
    for (int r = 0; r < count; ++r) {
        Bytes record;
        while (record.size() < 80) {
            if (static_cast<int>(g.next(100)) < packed_share)
                record += packed_number(g, 2 + static_cast<int>(g.next(8)));
            else
                record += g.next(4) == 0 ? ebcdic_words(g, 6) : ebcdic_digits(g, 7);
        }
        out += record.substr(0, 80);
    }
    return out;
}

std::string utf8_japanese_lines(int count) {
    const char* words[] = {"山田",     "太郎",     "東京都",   "千代田区", "丸の内",
                           "株式会社", "注文番号", "合計金額", "鈴木花子", "大阪"};
    Lcg g{5};
    std::string out;
    for (int r = 0; r < count; ++r) {
        for (int k = 0; k < 6; ++k)
            out += words[g.next(10)];
        out += "\n";
    }
    return out;
}

// The same lines in Shift_JIS, through the system's converter (empty where there is none).
std::string to_shift_jis(const std::string& utf8) {
#if __has_include(<iconv.h>)
    iconv_t converter = iconv_open("SHIFT_JIS", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return "";
    std::string in = utf8, out(utf8.size() * 2, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t left = in.size(), room = out.size();
    const std::size_t done = iconv(converter, &from, &left, &to, &room);
    iconv_close(converter);
    if (done == static_cast<std::size_t>(-1)) return "";
    out.resize(out.size() - room);
    return out;
#else
    (void)utf8;
    return "";
#endif
}

TEST(InspectOtherCodes, NotEbcdicFromTheMarksOfBothCodes) {
    const std::string japanese = utf8_japanese_lines(200);
    const struct {
        std::string name;
        Bytes file;
        std::string cause; // "" for none
        std::string part;  // of the message
    } cases[] = {
        {"numbers, CR LF, no blanks", ascii_lines(300, 58, "", "\r\n"), "not-ebcdic",
         "reads as ASCII text"},
        {"numbers, LF, no blanks", ascii_lines(300, 20, "", "\n"), "not-ebcdic", "reads as ASCII"},
        {"Japanese in UTF-8 with few blanks", japanese, "not-ebcdic",
         "reads as UTF-8 \"" + example_text(japanese.substr(0, 12))},
        {"Japanese in Shift_JIS", to_shift_jis(japanese), "not-ebcdic",
         "reads as Shift_JIS \"" + example_text(japanese.substr(0, 12))},
        // Each threshold from both sides: 95% text (0xFF is text in neither code).
        {"4% bytes of neither code, no line end", ascii_lines(300, 96, "\xFF\xFF\xFF\xFF", ""),
         "not-ebcdic", "ASCII"},
        {"6% bytes of neither code, no line end",
         ascii_lines(300, 94, "\xFF\xFF\xFF\xFF\xFF\xFF", ""), "", ""},
        // Binary fields sent in text mode: from 60% text when line ends stand throughout.
        {"61% text with line ends", ascii_lines(300, 20, std::string(14, '\xFF'), "\r\n"),
         "not-ebcdic", "ASCII"},
        {"58% text with line ends", ascii_lines(300, 20, std::string(16, '\xFF'), "\r\n"), "", ""},
        // The marks four times EBCDIC's: '@' is the EBCDIC blank.
        {"marks 5 times EBCDIC's", ascii_lines(300, 8, "@@", "\r\n"), "not-ebcdic", "ASCII"},
        {"marks 3.3 times EBCDIC's", ascii_lines(300, 8, "@@@", "\r\n"), "", ""},
        // Marks in 2% of the bytes: letters are text but no mark.
        {"marks in 2% of the bytes", ascii_lines(300, 0, std::string(98, 'K'), "\r\n"),
         "not-ebcdic", "ASCII"},
        {"marks in 1.6% of the bytes", ascii_lines(300, 0, std::string(123, 'K'), "\r\n"), "", ""},
        // Half-width katakana of Shift_JIS stand where EBCDIC has its letters (0xC1-0xD9):
        // text of that code, no mark of EBCDIC; packed bytes beside them.
        {"half-width katakana and packed bytes, CR LF",
         ascii_lines(300, 20,
                     " \xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xD1\xD2\xD3\xD4\xD5\xD6\xD7 "
                     "\xB1\xB2\xB3\x01\x23\x4C",
                     "\r\n"),
         "not-ebcdic", "reads as ASCII"},
        {"good EBCDIC katakana", katakana_records(300, false), "", ""},
        {"good EBCDIC, a quarter packed", dense_records(300, 25), "", ""},
        {"good EBCDIC, half packed", dense_records(300, 50), "", ""},
        {"good EBCDIC, nearly all packed", dense_records(300, 90), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file.empty()) continue; // no converter to make it
        Folder folder;
        write_bytes(folder / "in", c.file);
        Outcome outcome;
        const Json report = inspect_json(folder.path(), {"in", "S80"}, &outcome);
        // Other causes may stand (line ends), but not this one; good EBCDIC raises none.
        EXPECT_EQ(causes_in(report).count("not-ebcdic"), c.cause.empty() ? 0u : 1u) << outcome.out;
        if (c.name.rfind("good EBCDIC", 0) == 0) {
            EXPECT_EQ(causes_in(report), std::set<std::string>{}) << outcome.out;
        }
        if (!c.cause.empty()) {
            EXPECT_NE(finding(report, c.cause)["message"].text.find(c.part), std::string::npos)
                << outcome.out;
            EXPECT_EQ(report["suggestion"].kind, Json::null);
        }
    }
}

TEST(InspectOtherCodes, LatinEbcdicTextAndNeverKatakanaInThisTable) {
    const struct {
        std::string name;
        Bytes file;
        bool latin;
    } cases[] = {
        {"English and names in a Latin code page", word_records(latin_words(), 100), true},
        {"katakana names and words in this table", word_records(katakana_words(false), 100), false},
        {"katakana only of the letters' places", word_records(katakana_words(true), 100), false},
        // 64 lowercase letters at least.
        {"64 lowercase letters", latin_letters(64) + columns(80, 20), true},
        {"63 lowercase letters", latin_letters(63) + columns(80, 20), false},
        // Vowels from 25% and letter frequencies from 0.8 alike: English words, each failing
        // one of the two alone (23% vowels at 0.82; 36% vowels at 0.75).
        {"too few vowels",
         fit(latin_ebcdic(repeat("seventh strength thence the northern strands shall ", 5)), 320),
         false},
        {"letters unlike Western text",
         fit(latin_ebcdic(repeat("eat tea neat tent stern nest rent tenet sent ", 6)), 320), false},
        // Beside them at most 3% katakana that no Latin page has as a letter (ｺ 0x8A).
        {"latin text with 2% katakana-only bytes",
         word_records(latin_words(), 100) + repeat("\x8A", 80), true},
        {"latin text with 5% katakana-only bytes",
         word_records(latin_words(), 100) + repeat("\x8A", 250), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_bytes(folder / "in", c.file);
        Outcome outcome;
        const Json report = inspect_json(folder.path(), {"in", "S80"}, &outcome);
        EXPECT_EQ(causes_in(report).count("latin-ebcdic"), c.latin ? 1u : 0u) << outcome.out;
        if (c.latin) {
            EXPECT_EQ(report["suggestion"].kind, Json::null);
        }
    }
    // The example both ways: the words as the Latin page reads them, and as krd418's table.
    Folder folder;
    write_bytes(folder / "in", word_records(latin_words(), 100));
    Outcome outcome;
    Bytes first = latin_ebcdic("Delta Pivovar beer ") + word_records(latin_words(), 60);
    write_bytes(folder / "in", first);
    const Json report = inspect_json(folder.path(), {"in", "S80"}, &outcome);
    const std::string message = finding(report, "latin-ebcdic")["message"].text;
    EXPECT_NE(message.find("\"Delta Pivovar\" in such a code page and \"" +
                           example_text("Dｵﾂﾎｱ Pｹﾐﾅﾐｱﾈ") + "\" with krd418"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("another host code page"), std::string::npos);
}

// Records with a 10-byte span from 0x0E to 0x0F at column 20: packed numbers (digits 4-9 in
// both halves, so every byte is 0x40 or more) or host double-byte text, with `letters` of
// every ten inner bytes holding a half of A-F.
Bytes spans(int letters) {
    Lcg g{17};
    Bytes out;
    for (int r = 0; r < 60; ++r) {
        Bytes record = ebcdic_digits(g, 20) + '\x0E';
        for (int k = 0; k < 10; ++k)
            record += static_cast<char>(k < letters ? 0x4A + g.next(6)
                                                    : (4 + g.next(6)) * 16 + 4 + g.next(6));
        out += fit(record + '\x0F' + ebcdic_words(g, 40), 80);
    }
    return out;
}

TEST(InspectOtherCodes, ShiftCodesNeverFromPackedNumbers) {
    const struct {
        std::string name;
        Bytes file;
        bool shift_codes;
    } cases[] = {
        {"packed numbers between 0x0E and 0x0F", spans(0), false},
        {"one inner byte in ten with a half of A-F", spans(1), false},
        {"two inner bytes in ten with a half of A-F", spans(2), true},
        {"host double-byte text", spans(8), true},
        // A binary halfword of 14, then a flag byte 0x0F: 00 0E C1 C2 0F.
        {"binary counts of 14 before letters and a flag",
         [] {
             Bytes out;
             for (int r = 0; r < 60; ++r)
                 out += fit(columns(80, 1).substr(0, 20) + Bytes("\x00\x0E\xC1\xC2\x0F", 5), 80);
             return out;
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_bytes(folder / "in", c.file);
        Outcome outcome;
        const Json report = inspect_json(folder.path(), {"in", "S80"}, &outcome);
        EXPECT_EQ(causes_in(report).count("shift-codes"), c.shift_codes ? 1u : 0u) << outcome.out;
    }
}

// ---- Fields: the widest extent the text fills, one pair too few to be a field. ----

TEST(InspectCheck, FieldsCoverTheLongestNameWhateverThePadding) {
    const struct {
        std::string name;
        Bytes pad;
    } paddings[] = {
        {"0x00", Bytes(1, '\0')}, {"JIS blanks", "\x21\x21"}, {"EBCDIC blanks", "\x40"}};
    for (const auto& padding : paddings) {
        for (const std::vector<std::string>& given :
             {std::vector<std::string>{"S80"}, std::vector<std::string>{"S80", "/10-4"},
              std::vector<std::string>{"S80", "/10-6"}, std::vector<std::string>{"S80", "/12-8"}}) {
            SCOPED_TRACE("names padded with " + padding.name + ", given" + words(given));
            Lcg g{31};
            Bytes file;
            for (int r = 0; r < 120; ++r)
                file += r % 2 == 0 ? detail_record(g, 80, padding.pad) : plain_record(g, 80);
            Folder folder;
            write_bytes(folder / "in", file);
            std::vector<std::string> arguments{"in"};
            arguments.insert(arguments.end(), given.begin(), given.end());
            Outcome outcome;
            const Json report = inspect_json(folder.path(), arguments, &outcome);
            const std::vector<std::string> truth{"S80", "/10-10"};
            EXPECT_EQ(suggested_argv(report), truth) << outcome.out;
            expect_right_or_none(folder.path(), report, truth, outcome.out);
            // Inspected again with it: nothing to suggest, no cause.
            std::vector<std::string> again{"in"};
            again.insert(again.end(), truth.begin(), truth.end());
            const Json rerun = inspect_json(folder.path(), again, &outcome);
            EXPECT_EQ(causes_in(rerun), std::set<std::string>{}) << outcome.out;
            EXPECT_EQ(rerun["suggestion"].kind, Json::null) << outcome.out;
        }
    }
}

TEST(InspectCheck, AFieldIsTwoPairsAtLeast) {
    for (const int pairs : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(pairs) + " kanji at 10");
        Lcg g{41};
        Bytes file;
        for (int r = 0; r < 60; ++r)
            file += r % 2 == 0 ? fit("\xF2\xF2\xC4" + ebcdic_digits(g, 4) + "\x40\x40\x40" +
                                         kanji_name(g, pairs) + ebcdic_words(g, 60),
                                     80)
                               : plain_record(g, 80);
        Folder folder;
        write_bytes(folder / "in", file);
        Outcome outcome;
        const Json report = inspect_json(folder.path(), {"in", "S80"}, &outcome);
        if (pairs == 1) {
            EXPECT_EQ(causes_in(report), std::set<std::string>{}) << outcome.out;
        } else {
            EXPECT_EQ(
                suggested_argv(report),
                (std::vector<std::string>{"S80", std::string("/10-") + std::to_string(2 * pairs)}))
                << outcome.out;
        }
    }
}

// ---- Each count a cause needs, from both sides. ----

TEST(InspectCauses, EachLeastCountFromBothSides) {
    const DescriptorForm host{false, true};
    const Bytes chain = variable_records(host, false);
    // The first n records of the chain: each word gives its record's length.
    auto first_records = [&](int n) {
        std::size_t at = 0;
        for (int k = 0; k < n; ++k)
            at += 4 +
                  (static_cast<unsigned char>(chain[at]) << 8 |
                   static_cast<unsigned char>(chain[at + 1])) -
                  4;
        return chain.substr(0, at);
    };
    const struct {
        std::string name;
        Bytes file;
        std::string cause; // "" for none
    } cases[] = {
        {"a chain of 3 records", first_records(3), "variable-length-records"},
        {"a chain of 2 records", first_records(2), ""},
        {"a chain one byte short of its last word", first_records(10) + Bytes("\x00", 1), ""},
        {"zero bytes: words of no length", Bytes(4096, '\0'), ""},
        // Random text with the line end inside the first record too: only the given length
        // and its line end show the records.
        {"a line end after each 80 bytes, and one inside",
         [] {
             Bytes records;
             const Bytes text = marked_records(80, 40);
             for (int r = 0; r < 40; ++r)
                 records += text.substr(static_cast<std::size_t>(r) * 80, 80) + "\x15";
             records[5] = '\x15';
             return records;
         }(),
         "line-ends"},
        {"4 spans of shift codes", shift_code_records().substr(0, 4 * 80), "shift-codes"},
        {"3 spans of shift codes", shift_code_records().substr(0, 3 * 80), ""},
        {"3 records with a line end", columns(80, 3, "\x15"), "line-ends"},
        {"2 records with a line end", columns(80, 2, "\x15"), ""},
        {"4 double-byte records with a field elsewhere", field_records().substr(0, 7 * 80),
         "field-layout"},
        {"3 double-byte records with a field elsewhere", field_records().substr(0, 5 * 80), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_bytes(folder / "in", c.file);
        Outcome outcome;
        const Json report = inspect_json(folder.path(), {"in", "S80", "/20-8"}, &outcome);
        const std::set<std::string> expected =
            c.cause.empty() ? std::set<std::string>{} : std::set<std::string>{c.cause};
        EXPECT_EQ(causes_in(report), expected) << outcome.out;
    }
}

// ---- Names in the report: escaped, never raw. ----

bool valid_utf8(const std::string& text) {
    for (std::size_t k = 0; k < text.size();) {
        const auto c = static_cast<unsigned char>(text[k]);
        const std::size_t size = c < 0x80                 ? 1
                                 : c >= 0xC2 && c <= 0xDF ? 2
                                 : c >= 0xE0 && c <= 0xEF ? 3
                                 : c >= 0xF0 && c <= 0xF4 ? 4
                                                          : 0;
        if (size == 0 || k + size > text.size()) return false;
        for (std::size_t j = 1; j < size; ++j)
            if ((static_cast<unsigned char>(text[k + j]) & 0xC0) != 0x80) return false;
        k += size;
    }
    return true;
}

TEST(InspectReport, NamesWithControlBytesAndBytesOfNoUtf8AreEscaped) {
    if (windows_target()) GTEST_SKIP() << "such names are POSIX";
    const std::string plain = "plain.ebc";
    for (const std::string& name :
         {std::string("a\nb.ebc"), std::string("x\x1b[31mred\x1b[0m.ebc"),
          std::string("bad\xff\xfe\x7f.ebc"), std::string("c1\xc2\x85.ebc"),
          std::string("\xe3\x81\x82\xe3\x81\x84.ebc"), std::string("line\rend.ebc")}) {
        SCOPED_TRACE(name);
        Folder folder;
        write_bytes(folder / name, columns(80, 10));
        write_bytes(folder / plain, columns(80, 10));
        // Missing output folder: the name stands in a problem's message too.
        const Outcome text = run(folder.path(), "KRD418_INSPECT_BIN", {name, "no/" + name, "S81"});
        const Outcome reference =
            run(folder.path(), "KRD418_INSPECT_BIN", {plain, "no/" + plain, "S81"});
        EXPECT_EQ(text.exit_status, 2);
        EXPECT_TRUE(valid_utf8(text.out));
        for (const char c : text.out)
            EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F))
                << "a raw control byte " << static_cast<int>(c);
        EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'),
                  std::count(reference.out.begin(), reference.out.end(), '\n'))
            << "a forged line";
        const Outcome json = run(folder.path(), "KRD418_INSPECT_BIN", {"--json", name, "S81"});
        EXPECT_TRUE(valid_utf8(json.out)) << "the JSON is not UTF-8";
        EXPECT_EQ(json.out.find('\x7F'), std::string::npos) << "DEL raw in the JSON";
        Json report;
        ASSERT_TRUE(JsonParser(json.out).parse(&report));
        EXPECT_TRUE(report["input"].text == name) << "the name does not read back";
    }
    // The escapes themselves, as the manual page gives them.
    Folder folder;
    const std::string name = "a\nb\xff\x1b.ebc";
    write_bytes(folder / name, columns(80, 10));
    const Outcome text = run(folder.path(), "KRD418_INSPECT_BIN", {name, "S80"});
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')), "krd418-inspect: a\\x0Ab\\xFF\\x1B.ebc");
    const Outcome json = run(folder.path(), "KRD418_INSPECT_BIN", {"--json", name, "S80"});
    EXPECT_NE(json.out.find("\"input\":\"a\\nb\\udcff\\u001b.ebc\""), std::string::npos)
        << json.out;
}

} // namespace

namespace {

// Each manual page, the English one and the Japanese one (UTF-8, rendered on UTF-8 only),
// renders without a warning, names the project's version and explains every code the
// program can report (the list here is written out, not taken from the program).
TEST(InspectManualPage, RendersCleanlyAndListsEveryCode) {
    if (windows_target()) GTEST_SKIP() << "the page is checked on the build machine";
    const struct {
        const char* page;
        std::vector<std::string> devices;
    } pages[] = {
        {"krd418-inspect.1", {"-Tutf8", "-Tascii"}},
        {"ja/krd418-inspect.1", {"-Tutf8"}},
    };
    Folder folder;
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        const std::string page = (fs::path(KRD418_SOURCE_DIR) / "man" / p.page).string();
        for (const std::string& device : p.devices) {
            const Outcome rendered =
                run_words(folder.path(), {"groff", "-Kutf8", "-man", device, "-ww", page});
            if (rendered.exit_status == 127) GTEST_SKIP() << "groff is not installed";
            EXPECT_EQ(rendered.exit_status, 0);
            EXPECT_EQ(rendered.err, "") << device;
            EXPECT_NE(rendered.out.find("krd418 " KRD418_VERSION), std::string::npos) << device;
        }
        const Outcome rendered =
            run_words(folder.path(),
                      {"groff", "-Kutf8", "-man", p.devices.back(), "-P-cbou", "-rLL=200n", page});
        for (const char* code : {"trailing-characters",
                                 "number-without-digits",
                                 "field-never-used",
                                 "field-cut-at-record-end",
                                 "trailing-bytes",
                                 "record-length",
                                 "long-raw-run",
                                 "open-raw-run",
                                 "bad-jis",
                                 "field-cut-by-zero",
                                 "odd-field-length",
                                 "short-output-record",
                                 "control-bytes",
                                 "fields-without-double-byte-records",
                                 "double-byte-records-without-fields",
                                 "not-ebcdic",
                                 "variable-length-records",
                                 "leading-bytes",
                                 "shift-codes",
                                 "latin-ebcdic",
                                 "line-ends",
                                 "field-layout",
                                 "too-few-arguments",
                                 "record-size-option",
                                 "record-size",
                                 "field-argument",
                                 "input-missing",
                                 "input-folder-missing",
                                 "input-is-folder",
                                 "input-no-permission",
                                 "input-locked",
                                 "input-unreadable",
                                 "output-folder-missing",
                                 "output-is-folder",
                                 "output-no-permission",
                                 "output-locked",
                                 "output-same-as-input",
                                 "output-unwritable"})
            EXPECT_NE(rendered.out.find(code), std::string::npos) << code;
    }
}

} // namespace

// ---- Row 32 (0x40 and a cell) inside a name; a 0x40 blank between two fields. ----

// `count` records of 80 bytes: plain ones at odd places and, at even ones, double-byte
// records (the 22D mark, 4 digits, 3 blanks) holding name(k) from column 10 and tail(k)
// after it, k counting the double-byte records. Made in that order from `g`.
template <typename Name, typename Tail>
Bytes records_with_names(Lcg& g, int count, Name name, Tail tail) {
    Bytes file;
    for (int r = 0; r < count; ++r) {
        if (r % 2 == 1) {
            file += plain_record(g, 80);
            continue;
        }
        const Bytes text = name(r / 2);
        Bytes record("\xF2\xF2\xC4");
        record.append(ebcdic_digits(g, 4)).append("\x40\x40\x40").append(text);
        record.append(tail(r / 2));
        file += fit(record, 80);
    }
    return file;
}

// Names of 5 kanji at 10, the third of row 32 (0x40 0x3F) in every fourth name, the last
// two JIS blanks in every third; with `second`, a blank at 20 and a name of 3 kanji at 21.
Bytes row32_records(bool second) {
    Lcg g{53};
    return records_with_names(
        g, 120,
        [&](int k) {
            Bytes name = kanji_name(g, 5);
            if (k % 4 == 0) name.replace(4, 2, "\x40\x3F");
            if (k % 3 == 0) name.replace(6, 4, "\x21\x21\x21\x21");
            return name;
        },
        [&](int) {
            Bytes tail;
            if (second) tail.append(1, '\x40').append(kanji_name(g, 3));
            return tail.append(1, '\x4E').append(ebcdic_digits(g, 6));
        });
}

TEST(InspectCheck, ARow32KanjiIsPartOfANameAndABlankBetweenFieldsIsNot) {
    const struct {
        bool second;
        std::vector<std::string> truth;
    } cases[] = {{false, {"S80", "/10-10"}}, {true, {"S80", "/10-10", "/21-6"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(words(c.truth));
        Folder folder;
        write_bytes(folder / "in", row32_records(c.second));
        Outcome outcome;
        std::vector<std::string> given{"in"};
        given.insert(given.end(), c.truth.begin(), c.truth.end());
        const Json right = inspect_json(folder.path(), given, &outcome);
        EXPECT_EQ(causes_in(right), std::set<std::string>{}) << outcome.out;
        EXPECT_EQ(right["suggestion"].kind, Json::null) << outcome.out;
        const Json bare = inspect_json(folder.path(), {"in", "S80"}, &outcome);
        EXPECT_EQ(suggested_argv(bare), c.truth) << outcome.out;
    }
}

// ---- A cut last record beside a first record of another kind: never leading bytes. ----

// Two layouts without marks: the first record of the other layout, again the sixth, the rest
// plain with every fourth of the other; the last plain record cut to `cut` bytes (0: whole).
Bytes two_layouts_cut(int size, int count, int cut) {
    Lcg g{61};
    Bytes file;
    for (int r = 0; r < count; ++r) {
        const bool other = r == 0 || r == 5 || (r > 8 && r % 4 == 0 && r + 1 < count);
        file += other ? other_record(g, size) : plain_record(g, size);
    }
    if (cut > 0) file.resize(file.size() - static_cast<std::size_t>(size - cut));
    return file;
}

TEST(InspectCheck, ACutLastRecordIsNoHeaderWhateverKindTheFirstRecordIs) {
    for (const int size : {40, 80, 132}) {
        for (const int cut : {1, size / 2, size - 8, size - 1}) {
            SCOPED_TRACE("records of " + std::to_string(size) + ", the last cut to " +
                         std::to_string(cut));
            const std::string length = std::string("S").append(std::to_string(size));
            Folder folder;
            // The file cut short: trailing bytes only.
            write_bytes(folder / "cut", two_layouts_cut(size, 100, cut));
            Outcome outcome;
            const Json cut_report = inspect_json(folder.path(), {"cut", length}, &outcome);
            EXPECT_EQ(causes_in(cut_report), std::set<std::string>{}) << outcome.out;
            EXPECT_EQ(finding(cut_report, "trailing-bytes")["count"].value, cut) << outcome.out;
            // As many bytes of a header before the whole records: leading bytes.
            write_bytes(folder / "header", with_header(cut, two_layouts_cut(size, 100, 0)));
            const Json header = inspect_json(folder.path(), {"header", length}, &outcome);
            if (cut < 4) continue; // a header of 1-3 bytes breaks too few columns to be told
            EXPECT_EQ(finding(header, "leading-bytes")["count"].value, cut) << outcome.out;
        }
    }
}

// ---- A chain cut at the end is still a chain; one broken before its end is none. ----

TEST(InspectCauses, AChainCutAtItsEndIsNamedWithTheBytesMissing) {
    const DescriptorForm forms[] = {{false, true}, {false, false}, {true, true}, {true, false}};
    for (const DescriptorForm& form : forms) {
        const Bytes chain = variable_records(form, false);
        const Bytes blocks = variable_records(form, true);
        // The last record of the chain: 20 + (59 * 37) % 60 bytes after its word.
        const std::size_t last = 20 + (59 * 37) % 60;
        const Bytes text = "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8";
        const struct {
            std::string name;
            Bytes file;
            long missing; // -1: no cause
            const char* what;
        } cases[] = {
            {"whole", chain, 0, "record"},
            {"cut 1 byte into the last record", chain.substr(0, chain.size() - 1), 1, "record"},
            {"cut 3 bytes into the last record", chain.substr(0, chain.size() - 3), 3, "record"},
            {"cut right after the last record's word", chain.substr(0, chain.size() - last),
             static_cast<long>(last), "record"},
            {"blocks, whole", blocks, 0, "block"},
            {"blocks, cut 5 bytes into the last record", blocks.substr(0, blocks.size() - 5), 5,
             "block"},
            {"blocks, the last record gone from the last block",
             blocks.substr(0, blocks.size() - last - 4), static_cast<long>(last + 4), "block"},
            {"blocks, cut inside the last record's word",
             blocks.substr(0, blocks.size() - last - 2), static_cast<long>(last + 2), "block"},
            {"broken in the middle", chain.substr(0, 1000) + text + chain.substr(1000), -1, ""},
            {"text after a whole chain", chain + text, -1, ""},
            {"a word claiming far more than any record after a whole chain",
             chain + descriptor_word(4000, form) + text, -1, ""},
            {"text after a whole chain of blocks", blocks + text, -1, ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (form.little_endian ? ", little-endian" : ", big-endian") +
                         (form.counts_itself ? ", counting the word" : ""));
            Folder folder;
            write_bytes(folder / "in", c.file);
            Outcome outcome;
            const Json report = inspect_json(folder.path(), {"in", "S80"}, &outcome);
            if (c.missing < 0) {
                EXPECT_EQ(causes_in(report).count("variable-length-records"), 0u) << outcome.out;
                continue;
            }
            const std::string message = finding(report, "variable-length-records")["message"].text;
            if (c.missing == 0) {
                EXPECT_EQ(message.find("cut"), std::string::npos) << message;
                continue;
            }
            EXPECT_NE(message.find(std::string("cut at its end (the last ") + c.what +
                                   "'s word claims " + std::to_string(c.missing) +
                                   " bytes more than the file holds"),
                      std::string::npos)
                << outcome.out;
        }
    }
}

// ---- Two names side by side, each padded with 0x00: two fields, never one. ----

TEST(InspectCheck, NamesSideBySidePaddedWithZerosAreTwoFields) {
    for (const int second : {10, 12}) {
        SCOPED_TRACE("a second field of " + std::to_string(second) + " bytes at 20");
        Lcg g{71};
        Bytes file;
        for (int r = 0; r < 120; ++r) {
            if (r % 2 == 1) {
                file += plain_record(g, 80);
                continue;
            }
            Bytes record("\xF2\xF2\xC4");
            record.append(ebcdic_digits(g, 4)).append("\x40\x40\x40");
            for (const int field : {10, second}) {
                Bytes name = kanji_name(g, 2 + static_cast<int>(g.next(field / 2 - 1)));
                name.resize(static_cast<std::size_t>(field), '\0');
                record.append(name);
            }
            file += fit(record, 80);
        }
        Folder folder;
        write_bytes(folder / "in", file);
        const std::vector<std::string> truth{"S80", "/10-10",
                                             std::string("/20-").append(std::to_string(second))};
        Outcome outcome;
        const Json bare = inspect_json(folder.path(), {"in", "S80"}, &outcome);
        EXPECT_EQ(suggested_argv(bare), truth) << outcome.out;
        expect_right_or_none(folder.path(), bare, truth, outcome.out);
        std::vector<std::string> given{"in"};
        given.insert(given.end(), truth.begin(), truth.end());
        const Json right = inspect_json(folder.path(), given, &outcome);
        EXPECT_EQ(causes_in(right), std::set<std::string>{}) << outcome.out;
    }
}

// Four double-byte records with names of two kanji, the second of row 32 in two (three) of
// them: a field of two pairs; a shared row-32 kanji is no blank between fields.
TEST(InspectCheck, ARow32KanjiInHalfOfFewNamesIsStillText) {
    for (const int row32 : {2, 3}) {
        SCOPED_TRACE(std::to_string(row32) + " of 4 names end in 0x40 0x3F");
        Lcg g{83};
        const char* first[] = {"\x30\x21", "\x35\x44", "\x3B\x33", "\x45\x44"};
        const Bytes file = records_with_names(
            g, 8,
            [&](int k) { return Bytes(first[k]).append(k < row32 ? "\x40\x3F" : "\x4C\x5A"); },
            [](int) { return Bytes(); });
        Folder folder;
        write_bytes(folder / "in", file);
        Outcome outcome;
        const Json bare = inspect_json(folder.path(), {"in", "S80"}, &outcome);
        EXPECT_EQ(suggested_argv(bare), (std::vector<std::string>{"S80", "/10-4"})) << outcome.out;
    }
}

// Names of 4 kanji at 10 whose first is of row 32 (0x40 0x67) in every `every`th: the field
// starts at 10 all the same. Katakana text after EBCDIC blanks starts none.
TEST(InspectCheck, AFieldMayStartWithARow32Kanji) {
    for (const int every : {2, 3, 5}) {
        SCOPED_TRACE("row 32 first in every " + std::to_string(every) + "th name");
        Lcg g{89};
        const Bytes file = records_with_names(
            g, 120,
            [&](int k) {
                Bytes name = kanji_name(g, 4);
                if (name[0] == '\x40') name[0] = '\x41';
                if (k % every == 0) name.replace(0, 2, "\x40\x67");
                return name;
            },
            [](int) { return Bytes(); });
        Folder folder;
        write_bytes(folder / "in", file);
        Outcome outcome;
        const Json bare = inspect_json(folder.path(), {"in", "S80"}, &outcome);
        EXPECT_EQ(suggested_argv(bare), (std::vector<std::string>{"S80", "/10-8"})) << outcome.out;
        const Json right = inspect_json(folder.path(), {"in", "S80", "/10-8"}, &outcome);
        EXPECT_EQ(causes_in(right), std::set<std::string>{}) << outcome.out;
    }
    Folder folder;
    write_bytes(folder / "in", katakana_records(300, false));
    Outcome outcome;
    const Json katakana = inspect_json(folder.path(), {"in", "S80"}, &outcome);
    EXPECT_EQ(causes_in(katakana), std::set<std::string>{}) << outcome.out;
}

// ---- Rivals: every line weighed against the others on every record of the file. ----

// A double-byte record of `size` bytes: "22D", a key of digits, two blanks, words, and a
// name of kanji in each field.
Bytes named_record(Lcg& g, int size, const std::vector<std::pair<int, int>>& fields) {
    Bytes record =
        fit("\xF2\xF2\xC4" + ebcdic_digits(g, 5) + "\x40\x40" + ebcdic_words(g, size), size);
    for (const auto& [start, length] : fields)
        record.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(length),
                       kanji_name(g, length / 2));
    return record;
}

std::vector<std::string> line_with(int size, const std::vector<std::pair<int, int>>& fields) {
    std::vector<std::string> line{"S" + std::to_string(size)};
    for (const auto& [start, length] : fields)
        line.push_back("/" + std::to_string(start) + "-" + std::to_string(length));
    return line;
}

// The suggestion gives the true line's bytes on this file and on the next day's, one true
// record longer.
void expect_right_today_and_tomorrow(const fs::path& folder, const Json& report,
                                     const std::vector<std::string>& truth, int size,
                                     const std::string& shown) {
    expect_right_or_none(folder, report, truth, shown);
    const std::vector<std::string> suggestion = suggested_argv(report);
    if (suggestion.empty()) return;
    const Bytes today = read_bytes(folder / "in");
    write_bytes(folder / "in", today + today.substr(0, static_cast<std::size_t>(size)));
    EXPECT_TRUE(krd418_output(folder, "in", suggestion) == krd418_output(folder, "in", truth))
        << "other bytes one record later: " << shown;
    write_bytes(folder / "in", today);
}

TEST(InspectRivals, ADivisorThatReadsHalfTheTextAsSingleBytesLosesToTheRecord) {
    const struct {
        int size;
        std::vector<std::pair<int, int>> fields;
        bool both_halves; // text in both halves: only the whole record converts it
    } cases[] = {
        {90, {{10, 8}, {55, 8}}, true},
        {88, {{10, 8}, {54, 8}}, true},
        {120, {{10, 10}, {70, 10}}, true},
        // The neighbour: text in the first half only, so half a record gives the same bytes
        // today and tomorrow; a suggestion may be either, never other bytes.
        {90, {{10, 8}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.both_halves ? ", text in both halves" : ""));
        Lcg g{11};
        Bytes file;
        for (int r = 0; r < 120; ++r)
            file += named_record(g, c.size, c.fields);
        Folder folder;
        write_bytes(folder / "in", file);
        const std::vector<std::string> truth = line_with(c.size, c.fields);
        Outcome outcome;
        const Json report =
            inspect_json(folder.path(), {"in", "S" + std::to_string(c.size + 1)}, &outcome);
        if (c.both_halves) {
            EXPECT_EQ(suggested_argv(report), truth) << outcome.out;
            EXPECT_NE(report["suggestion"]["reason"].text.find("checked on all 120 records"),
                      std::string::npos)
                << outcome.out;
        }
        expect_right_today_and_tomorrow(folder.path(), report, truth, c.size, outcome.out);
    }
}

TEST(InspectRivals, ALayoutThatChangesLaterBlocksASuggestionBuiltOnTheFirstPart) {
    const struct {
        const char* name;
        int first;  // records of 80 bytes
        int second; // then records of 100 bytes
    } cases[] = {
        {"after the sample (4 MiB)", 56000, 2000},  {"inside the sample", 12000, 2000},
        {"a file smaller than 256 KiB", 1500, 300}, {"no change, a file over the sample", 58000, 0},
        {"no change, a small file", 1800, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lcg g{5};
        Bytes file;
        for (int r = 0; r < c.first; ++r)
            file += named_record(g, 80, {{10, 8}});
        for (int r = 0; r < c.second; ++r)
            file += named_record(g, 100, {{10, 8}, {60, 10}});
        Folder folder;
        write_bytes(folder / "in", file);
        Outcome outcome;
        const Json report = inspect_json(folder.path(), {"in", "S81"}, &outcome);
        if (c.second == 0) {
            EXPECT_EQ(suggested_argv(report), line_with(80, {{10, 8}})) << outcome.out;
            const std::string records = "checked on all " + std::to_string(c.first) + " records";
            EXPECT_NE(report["suggestion"]["reason"].text.find(records), std::string::npos)
                << outcome.out;
            continue;
        }
        EXPECT_EQ(report["suggestion"].kind, Json::null) << outcome.out;
        // The place of the change, to the block of 256 records it is judged in.
        const std::string& reason = report["unsure"]["reason"].text;
        const std::string lead = "unlike the layout of the first part of the file from byte ";
        const std::size_t at = reason.find(lead);
        // Inside the sample the 22D marks of the later records already fall inside S80's.
        if (80 * c.first < (4 << 20) && at == std::string::npos) {
            EXPECT_EQ(reason.rfind("S80 /10-8: ", 0), 0u) << outcome.out;
            EXPECT_NE(reason.find("\"22D\" marks fall inside its records"), std::string::npos)
                << outcome.out;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << outcome.out;
        const double byte = std::stod(reason.substr(at + lead.size()));
        const double change = 80.0 * c.first;
        EXPECT_GE(byte, change - 256 * 80) << outcome.out;
        EXPECT_LE(byte, change + 256 * 80) << outcome.out;
    }
}

// Text of `lines` lines of `chars` characters each (the last two CR LF) in UTF-16.
Bytes utf16_lines(int lines, int chars, bool little, bool mark) {
    Bytes out = mark ? (little ? Bytes("\xFF\xFE") : Bytes("\xFE\xFF")) : Bytes();
    auto unit = [&](unsigned v) {
        const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xFF);
        out += little ? Bytes{lo, hi} : Bytes{hi, lo};
    };
    for (int l = 0; l < lines; ++l) {
        for (int k = 0; k < chars - 2; ++k)
            unit(k % 5 == 4   ? 0x20
                 : k % 3 == 0 ? 0x65E5 + static_cast<unsigned>(k)
                              : 0x61 + k % 26);
        unit(0x0D);
        unit(0x0A);
    }
    return out;
}

TEST(InspectRivals, LineEndsInUtf16TextAreNoRecordLength) {
    for (const bool little : {true, false})
        for (const bool mark : {false, true}) {
            SCOPED_TRACE(std::string(little ? "UTF-16LE" : "UTF-16BE") +
                         (mark ? " with a byte-order mark" : ""));
            Folder folder;
            write_bytes(folder / "in", utf16_lines(200, 42, little, mark)); // 84 bytes a line
            Outcome outcome;
            const Json report = inspect_json(folder.path(), {"in", "S80"}, &outcome);
            EXPECT_EQ(causes_in(report), std::set<std::string>{"not-ebcdic"}) << outcome.out;
            EXPECT_NE(finding(report, "not-ebcdic")["message"].text.find(little ? "UTF-16LE"
                                                                                : "UTF-16BE"),
                      std::string::npos);
            EXPECT_EQ(report["suggestion"].kind, Json::null) << outcome.out;
        }
    // The neighbour: EBCDIC lines of 84 bytes with NL are records with a line end.
    Folder folder;
    Lcg g{3};
    Bytes file;
    for (int l = 0; l < 200; ++l)
        file += fit(ebcdic_words(g, 83), 83) + "\x15";
    write_bytes(folder / "in", file);
    Outcome outcome;
    const Json report = inspect_json(folder.path(), {"in", "S83"}, &outcome);
    EXPECT_EQ(causes_in(report), std::set<std::string>{"line-ends"}) << outcome.out;
    EXPECT_EQ(suggested_argv(report), std::vector<std::string>{"S84"}) << outcome.out;
}

TEST(InspectRivals, PackedFilesByTheirMarksAndNotOneByteLater) {
    const struct {
        const char* name;
        std::size_t at;
        Bytes mark;
    } cases[] = {
        {"gzip", 0, Bytes("\x1F\x8B\x08", 3)},
        {"bzip2", 0, Bytes("BZh9\x31\x41\x59\x26\x53\x59", 10)},
        {"xz", 0, Bytes("\xFD\x37\x7A\x58\x5A\x00", 6)},
        {"zstd", 0, Bytes("\x28\xB5\x2F\xFD", 4)},
        {"zip", 0, Bytes("\x50\x4B\x03\x04", 4)},
        {"7z", 0, Bytes("\x37\x7A\xBC\xAF\x27\x1C", 6)},
        {"tar", 257, Bytes("ustar", 5)},
        {"lz4", 0, Bytes("\x04\x22\x4D\x18", 4)},
    };
    Lcg g{9};
    Bytes body;
    for (int r = 0; r < 100; ++r)
        body += plain_record(g, 80);
    for (const auto& c : cases) {
        for (const std::size_t shift : {std::size_t{0}, std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (shift ? ", one byte later" : ""));
            Bytes file = body;
            file.replace(c.at + shift, c.mark.size(), c.mark);
            Folder folder;
            write_bytes(folder / "in", file);
            Outcome outcome;
            const Json report = inspect_json(folder.path(), {"in", "S80"}, &outcome);
            if (shift == 0) {
                EXPECT_EQ(causes_in(report), std::set<std::string>{"packed-file"}) << outcome.out;
                EXPECT_EQ(finding(report, "packed-file")["message"].text.rfind(
                              "the file is a " + std::string(c.name) + " file", 0),
                          0u)
                    << outcome.out;
                EXPECT_EQ(report["suggestion"].kind, Json::null);
            } else {
                EXPECT_EQ(finding(report, "packed-file").kind, Json::null) << outcome.out;
            }
        }
    }
}

TEST(InspectRivals, LengthPrefixesOfEveryFormChainToTheEnd) {
    const struct {
        const char* name;
        int size;
        bool little;
        bool counts_itself;
        const char* records; // krd418-convert's framing, or empty
    } forms[] = {
        {"a 2-byte length prefix, little-endian, not counting itself", 2, true, false, "le2"},
        {"a 2-byte length prefix, big-endian, not counting itself", 2, false, false, "be2"},
        {"a 2-byte length prefix, big-endian, counting its own 2 bytes", 2, false, true, ""},
        {"4 bytes of length, little-endian, not counting the word", 4, true, false, "le4"},
        {"4 bytes of length, big-endian, not counting the word", 4, false, false, "be4"},
    };
    for (const auto& form : forms) {
        for (const bool broken : {false, true}) {
            SCOPED_TRACE(std::string(form.name) + (broken ? ", one length one too long" : ""));
            Lcg g{21};
            Bytes file;
            int shortest = 1000, longest = 0;
            for (int r = 0; r < 40; ++r) {
                const int data = 20 + static_cast<int>(g.next(70));
                shortest = std::min(shortest, data);
                longest = std::max(longest, data);
                unsigned value = static_cast<unsigned>(data + (form.counts_itself ? form.size : 0));
                if (broken && r == 20) ++value;
                Bytes word;
                for (int k = 0; k < form.size; ++k) {
                    const int shift = form.little ? 8 * k : 8 * (form.size - 1 - k);
                    word += static_cast<char>((value >> shift) & 0xFF);
                }
                file += word + fit(ebcdic_words(g, data), data);
            }
            Folder folder;
            write_bytes(folder / "in", file);
            Outcome outcome;
            const Json report = inspect_json(folder.path(), {"in", "S80"}, &outcome);
            const std::string& message = finding(report, "variable-length-records")["message"].text;
            if (broken) {
                EXPECT_EQ(message, "") << outcome.out;
                continue;
            }
            EXPECT_NE(message.find("a chain of 40 variable-length records"), std::string::npos)
                << outcome.out;
            EXPECT_NE(message.find(std::string("(") + form.name + ")"), std::string::npos)
                << outcome.out;
            EXPECT_NE(message.find("hold " + std::to_string(shortest) + " to " +
                                   std::to_string(longest) + " bytes"),
                      std::string::npos)
                << outcome.out;
            EXPECT_EQ(message.find(std::string("--records ") + form.records + " ") !=
                          std::string::npos,
                      *form.records != '\0')
                << outcome.out;
        }
    }
}

TEST(InspectRivals, TheContentsOwnLengthIsFoundWithoutTheGivenLine) {
    // 22D on every second 80-byte record, the others plain records that share no columns
    // with them: the content alone repeats every 160 bytes. Given S80 with its field, the
    // given line fits (no finding, no suggestion), and the content's own length, found
    // without it, is still reported as the content's; S81 is contradicted.
    Lcg g{41};
    Bytes file;
    for (int r = 0; r < 60; ++r)
        file += r % 2 == 0 ? fit("\xF2\xF2\xC4" + ebcdic_digits(g, 4) + "\x40\x40\x40" +
                                     kanji_name(g, 3) + ebcdic_words(g, 60),
                                 80)
                           : plain_record(g, 80);
    Folder folder;
    write_bytes(folder / "in", file);
    Outcome outcome;
    const Json fits = inspect_json(folder.path(), {"in", "S80", "/10-6"}, &outcome);
    EXPECT_EQ(fits["content_record_length"]["length"].value, 160) << outcome.out;
    EXPECT_EQ(fits["record_length_candidates"][0]["length"].value, 80) << outcome.out;
    EXPECT_EQ(finding(fits, "record-length").kind, Json::null) << outcome.out;
    EXPECT_EQ(fits["suggestion"].kind, Json::null) << outcome.out;
    const Json off = inspect_json(folder.path(), {"in", "S81", "/10-6"}, &outcome);
    EXPECT_EQ(off["content_record_length"]["length"].value, 160) << outcome.out;
    expect_right_or_none(folder.path(), off, {"S80", "/10-6"}, outcome.out);
}
