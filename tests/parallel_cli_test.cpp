// krd418-parallel end to end, for what krd418's own cases (cli_test.cpp, run against it as
// well) do not cover: its options, the line that names why a file failed, and the exact
// prefix it leaves when a call fails part-way through a file of many chunks.
//
// KRD418_PARALLEL_BIN names the program (default: the one built beside this test);
// KRD418_LAUNCHER and KRD418_TARGET as for the other drivers.
#include "expected_messages.hpp"
#include "process_runner.hpp"
#include "reference_engine.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

std::string program() {
    const char* binary = std::getenv("KRD418_PARALLEL_BIN");
#ifdef KRD418_PARALLEL_DEFAULT_BIN
    if (binary == nullptr) binary = KRD418_PARALLEL_DEFAULT_BIN;
#endif
    if (binary == nullptr) {
        ADD_FAILURE() << "KRD418_PARALLEL_BIN is not set";
        return {};
    }
    return fs::absolute(binary).string();
}

ProcessOutcome run_program(const fs::path& folder, const std::vector<std::string>& arguments,
                           ProcessOptions options = {}) {
    std::vector<std::string> words = launcher_words();
    words.push_back(program());
    words.insert(words.end(), arguments.begin(), arguments.end());
    options.folder = folder.string();
    return run_process(words, options);
}

struct Folder : ScratchFolder {
    Folder() : ScratchFolder("krd418-parallel-cli") {}
};

const Bytes kRoadRecord = "\xF2\xF2\xC4\x30\x21\x30\x22\xC1\xC1\xC1";
const Bytes kRoadOutput = "\x32\x32\x44\x88\x9F\x88\xA0\x41\x41\x41";
const char kUsageLine[] = "usage: krd418-parallel [OPTIONS] INPUT OUTPUT S<record length> "
                          "[/<start>-<length> ...]\n";

// Standard error is text: a Windows program ends its lines with CR LF there.
std::string text_lines(const std::string& text) {
    if (!windows_target()) return text;
    std::string lines;
    for (const char c : text)
        lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return lines;
}

std::string usage_error(const std::string& why) {
    return text_lines("krd418-parallel: " + why + "\n" + kUsageLine);
}

// A command line, the files it starts from, and what it must leave: standard output and
// error exactly, the exit status, and `out` (nullopt: not created).
struct OptionCase {
    std::string name;
    std::vector<std::string> arguments;
    std::map<std::string, Bytes> before;
    Bytes expected_stdout;
    Bytes expected_stderr;
    int expected_exit;
    std::optional<Bytes> expected_output;
};

OptionCase converts(std::string name, std::vector<std::string> arguments,
                    std::string input_name = "in") {
    return {
        std::move(name), std::move(arguments), {{std::move(input_name), kRoadRecord}}, "", "", 1,
        kRoadOutput};
}

OptionCase refused(std::string name, std::vector<std::string> arguments, Bytes stdout_text,
                   Bytes stderr_text = "") {
    return {std::move(name),
            std::move(arguments),
            {{"in", kRoadRecord}},
            std::move(stdout_text),
            std::move(stderr_text),
            0,
            std::nullopt};
}

TEST(ParallelOptions, AreReadBeforeTheJobsArgumentsAsKrd418ReadsThem) {
    const OptionCase cases[] = {
        converts("-j N", {"-j", "2", "in", "out", "S10", "/3-4"}),
        converts("-jN", {"-j7", "in", "out", "S10", "/3-4"}),
        converts("-j 1", {"-j", "1", "in", "out", "S10", "/3-4"}),
        converts("-j 256", {"-j", "256", "in", "out", "S10", "/3-4"}),
        // Standard error is no terminal here: no progress line.
        converts("--progress", {"--progress", "-j", "3", "in", "out", "S10", "/3-4"}),
        converts("-- before an input named -in", {"-j", "2", "--", "-in", "out", "S10", "/3-4"},
                 "-in"),
        converts("-- alone", {"--", "in", "out", "S10", "/3-4"}),
        converts("a lone - is an input name", {"-", "out", "S10", "/3-4"}, "-"),
        refused("no arguments", {}, kParametersMessage),
        refused("options only", {"-j", "3", "--progress"}, kParametersMessage),
        refused("-- only", {"--"}, kParametersMessage),
        refused("no record size", {"-j", "3", "in", "out"}, kRecordSizeOptionMessage),
        refused("record size out of range", {"-j", "3", "in", "out", "S1025"}, kRecordSizeMessage),
        // After INPUT every argument is krd418's.
        refused("an option after the input", {"in", "out", "S10", "-j", "2"},
                kFieldArgumentMessage),
        refused("an option as the record size", {"in", "out", "-j", "2"}, kRecordSizeOptionMessage),
        refused("unknown option", {"-x", "in", "out", "S10"}, "", usage_error("unknown option -x")),
        refused("long form of -j", {"--jobs=2", "in", "out", "S10"}, "",
                usage_error("unknown option --jobs=2")),
        refused("-j without a number", {"-j"}, "",
                usage_error("-j needs a number of threads from 1 to 256")),
        refused("-j 0", {"-j", "0", "in", "out", "S10"}, "",
                usage_error("-j needs a number of threads from 1 to 256")),
        refused("-j 257", {"-j", "257", "in", "out", "S10"}, "",
                usage_error("-j needs a number of threads from 1 to 256")),
        refused("-j -1", {"-j", "-1", "in", "out", "S10"}, "",
                usage_error("-j needs a number of threads from 1 to 256")),
        refused("-j 2x", {"-j", "2x", "in", "out", "S10"}, "",
                usage_error("-j needs a number of threads from 1 to 256")),
        {"--version",
         {"--version", "in", "out", "S10"},
         {{"in", kRoadRecord}},
         "krd418-parallel " KRD418_VERSION "\n",
         "",
         1,
         std::nullopt},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        for (const auto& [name, bytes] : c.before)
            write_bytes(folder / name, bytes);
        const ProcessOutcome outcome = run_program(folder.path(), c.arguments);
        EXPECT_EQ(outcome.exit_status, c.expected_exit);
        EXPECT_EQ(outcome.out, c.expected_stdout);
        EXPECT_EQ(outcome.err, c.expected_stderr);
        EXPECT_EQ(fs::exists(folder / "out"), c.expected_output.has_value());
        if (c.expected_output) {
            EXPECT_EQ(read_bytes(folder / "out"), *c.expected_output);
        }
        for (const auto& [name, bytes] : c.before)
            EXPECT_EQ(read_bytes(folder / name), bytes);
    }
}

TEST(ParallelOptions, HelpDescribesTheOptionsAndTheExitStatus) {
    Folder folder;
    const ProcessOutcome outcome = run_program(folder.path(), {"--help"});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out.rfind(kUsageLine, 0), 0u);
    for (const char* word : {"-j N", "--progress", "--help", "--version", "--", "Exit status"})
        EXPECT_NE(outcome.out.find(word), std::string::npos) << word;
}

// Holds an advisory lock on a file for the length of a scope, as another process would.
struct HeldLock {
    int fd;
    HeldLock(const fs::path& path, int operation) : fd(open(path.c_str(), O_RDONLY)) {
        EXPECT_EQ(flock(fd, operation), 0);
    }
    ~HeldLock() { close(fd); }
};

// Where krd418 fails silently, krd418-parallel names the file and the system's reason in one
// line; standard output and the exit status stay krd418's.
TEST(ParallelReasons, NameTheFileAndTheSystemsReason) {
    if (windows_target()) GTEST_SKIP() << "the reasons are the POSIX system's texts";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Bytes expected_stderr;
    };
    const Case cases[] = {
        {"missing input",
         {"missing", "out", "S10"},
         "krd418-parallel: cannot open missing: " + std::string(std::strerror(ENOENT)) + "\n"},
        {"input is a folder",
         {".", "out", "S10"},
         "krd418-parallel: cannot open .: " + std::string(std::strerror(EISDIR)) + "\n"},
        {"output in a missing folder",
         {"in", "missing/out", "S10"},
         "krd418-parallel: cannot open missing/out: " + std::string(std::strerror(ENOENT)) + "\n"},
        {"output is the input",
         {"in", "in", "S10"},
         "krd418-parallel: cannot open in: it is the input file\n"},
        {"output is locked",
         {"in", "locked", "S10"},
         "krd418-parallel: cannot open locked: another process holds a lock on it\n"},
        {"full device",
         {"in", "/dev/full", "S10"},
         "krd418-parallel: cannot write /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n"},
        {"read fails",
         {"/proc/self/mem", "out", "S10"},
         "krd418-parallel: cannot read /proc/self/mem: " + std::string(std::strerror(EIO)) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_bytes(folder / "in", kRoadRecord);
        write_bytes(folder / "locked", "older");
        HeldLock lock(folder / "locked", LOCK_SH);
        const ProcessOutcome outcome = run_program(folder.path(), c.arguments);
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.expected_stderr);
        EXPECT_EQ(read_bytes(folder / "in"), kRoadRecord);
        EXPECT_EQ(read_bytes(folder / "locked"), "older");
    }
}

std::string fault_library() {
#ifdef KRD418_FAULT_LIBRARY
    if (!windows_target() && launcher_words().empty()) return KRD418_FAULT_LIBRARY;
#endif
    return {};
}

// Calls on a file of many chunks made to come up short, fail, or find the input cut by
// another process, with several threads at work. A short call is retried and the output is
// whole; after a failure the output is exactly the converted stream up to the first byte not
// written, and one line names the file and the reason.
TEST(ParallelFaults, LeaveAnExactPrefixOfTheOutput) {
    const std::string library = fault_library();
    if (library.empty()) GTEST_SKIP() << "faults are injected on Linux, without a launcher";
    const Bytes input = random_records(5 * 1024 * 1024 + 100, 41);
    const FieldTable table{2, {{16, 40}, {100, 40}}};
    const Bytes expected = reference_output(input, 256, table);
    struct Case {
        const char* name;
        const char* file;
        const char* faults;
        int expected_exit;
        const char* expected_stderr;
    };
    const std::string eio = std::strerror(EIO);
    const Case cases[] = {
        {"a short read is retried", "in", "read@2=1000", 1, ""},
        {"a short write is retried", "out", "write@2=1000", 1, ""},
        {"a read failing in the middle", "in", "read@4=fail", 0,
         "krd418-parallel: cannot read in: Input/output error\n"},
        {"a short read, then a failed one", "in", "read@3=777,read@4=fail", 0,
         "krd418-parallel: cannot read in: Input/output error\n"},
        {"a write failing in the writing thread", "out", "write@3=fail", 0,
         "krd418-parallel: cannot write out: Input/output error\n"},
        {"a write cut short, then a failed one", "out", "write@2=1000,write@3=fail", 0,
         "krd418-parallel: cannot write out: Input/output error\n"},
        {"the input cut by another process while read", "in", "read@3=shrink", 0,
         "krd418-parallel: cannot read in: it became shorter while it was read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_bytes(folder / "in", input);
        write_bytes(folder / "out", Bytes(expected.size() + 5000, 'x'));
        ProcessOptions options;
        options.environment = {
            "LD_PRELOAD=" + library, "KRD418_FAULT_FILE=" + (folder / c.file).string(),
            "KRD418_FAULTS=" + std::string(c.faults), "ASAN_OPTIONS=verify_asan_link_order=0"};
        const ProcessOutcome outcome = run_program(
            folder.path(), {"-j", "4", "in", "out", "S256", "/16-40", "/100-40"}, options);
        EXPECT_EQ(outcome.exit_status, c.expected_exit);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.expected_stderr);
        const Bytes output = read_bytes(folder / "out");
        if (c.expected_exit == 1) {
            EXPECT_TRUE(output == expected);
            continue;
        }
        // Some whole chunks went out first, and no byte after the prefix: not the older
        // file's, not a later chunk's.
        EXPECT_GT(output.size(), 0u);
        EXPECT_LT(output.size(), expected.size());
        EXPECT_TRUE(expected.compare(0, output.size(), output) == 0);
        if (std::string(c.faults).find("shrink") != std::string::npos) {
            // Everything that was left of the input was converted.
            const Bytes left = read_bytes(folder / "in");
            EXPECT_LT(left.size(), input.size());
            EXPECT_TRUE(output == reference_output(left, 256, table));
        }
    }
}

// A file-size limit (ulimit -f): the output is cut at the first byte the system refused,
// exactly at the limit.
TEST(ParallelFaults, AFileSizeLimitLeavesTheOutputUpToTheLimit) {
    if (windows_target()) GTEST_SKIP() << "file-size limits are POSIX";
    const Bytes input(6 * 1024 * 1024, '\xC1'); // "A" in many chunks
    const std::uint64_t limit = 1000003;
    Folder folder;
    write_bytes(folder / "in", input);
    ProcessOptions options;
    options.file_size_limit = limit;
    const ProcessOutcome outcome =
        run_program(folder.path(), {"-j", "3", "in", "out", "S80"}, options);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "krd418-parallel: cannot write out: " + std::string(std::strerror(EFBIG)) + "\n");
    EXPECT_EQ(read_bytes(folder / "out"), Bytes(limit, 'A'));
}

} // namespace
