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

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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
                    if (code >= 0x80) return false; // the report escapes control codes only
                    c = static_cast<char>(code);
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
    return run_words(folder, std::move(words));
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

// ---- Causes: each from a fixture made of plain records, and none where it is taken away. ----

// The cause codes, written out: the symptoms are the other findings.
const std::set<std::string> kCauseCodes = {"not-ebcdic", "variable-length-records", "shift-codes",
                                           "line-ends", "field-layout"};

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
        EXPECT_EQ(suggested_argv(report), (std::vector<std::string>{"S80", "/10-8"}))
            << outcome.out;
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
    EXPECT_EQ(outcome.out,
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
              "  line-ends (4): every record is followed by the line end EBCDIC NL (0x15): 10 "
              "bytes of data and 1 of line end, 11 bytes in all, but S10 was given. Only S11 "
              "keeps the records aligned; krd418 then translates the line end as single bytes: "
              "0x15 gives 0x85, which a Shift_JIS reader takes as a lead byte (counted in "
              "records)\n"
              "    record 1, offset 10 (file offset 10): C3 C4 C5 C6 C7 C8 C9 40 [15]  "
              "\"CDEFGHI .\"\n"
              "    explains:\n"
              "      trailing-bytes (4): the size is not a whole number of records; krd418 "
              "ignores the bytes after the last whole record (counted in bytes)\n"
              "        record 5, offset 0 (file offset 40): [C8] C9 40 15  \"HI .\"\n"
              "      control-bytes (3): single bytes outside raw runs that translate to control "
              "codes (binary data not led by 0x00, such as packed numbers; counted in bytes)\n"
              "        record 2, offset 0 (file offset 10): [15] C1 C2 C3 C4 C5 C6 C7 C8 C9  "
              "\".ABCDEFGHI\"\n"
              "        record 3, offset 1 (file offset 21): 40 [15] C1 C2 C3 C4 C5 C6 C7 C8  "
              "\" .ABCDEFGH\"\n"
              "        record 4, offset 2 (file offset 32): C9 40 [15] C1 C2 C3 C4 C5 C6 C7  "
              "\"I .ABCDEFG\"\n"
              "Exit status 1: findings.\n"
              "\n"
              "Suggestion (confidence 0.99): each record with its line end EBCDIC NL (0x15) is "
              "11 bytes\n"
              "suggested: krd418 in out S11\n");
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
                                 "shift-codes",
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
