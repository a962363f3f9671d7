// krd418-parallel end to end, for what krd418's own cases (cli_test.cpp, run against it as
// well) do not cover: its options, the line that names why a file failed, and the exact
// prefix it leaves when a call fails part-way through a file of many chunks.
//
// KRD418_PARALLEL_BIN names the program (default: the one built beside this test);
// KRD418_LAUNCHER and KRD418_TARGET as for the other drivers.
#include "expected_messages.hpp"
#include "hostile_names.hpp"
#include "process_runner.hpp"
#include "reference_engine.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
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
        {"output name one byte past the longest",
         {"in", std::string(256, 'o'), "S10"},
         "krd418-parallel: cannot open " + std::string(256, 'o') + ": " +
             std::string(std::strerror(ENAMETOOLONG)) + "\n"},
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

// Under the sanitizers, which run the program about ten times slower, the heaviest cases
// take files of three chunks rather than six.
#ifdef KRD418_SANITIZED_BUILD
constexpr std::size_t kHeavyChunks = 3;
#else
constexpr std::size_t kHeavyChunks = 6;
#endif

std::string fault_library() {
#ifdef KRD418_FAULT_LIBRARY
    if (!windows_target() && launcher_words().empty()) return KRD418_FAULT_LIBRARY;
#endif
    return {};
}

// Feeds a FIFO from a thread, as a writer process would: the program reads it in order.
// The writer waits for the program to open it, without a time limit (a loaded machine may
// start the program late), giving up once the feeder is dropped after the program ended, and
// stops when the program closes its end.
class FifoFeeder {
  public:
    FifoFeeder(const fs::path& path, Bytes bytes) : path_(path), bytes_(std::move(bytes)) {
        std::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        writer_ = std::thread([this] { feed(); });
    }
    ~FifoFeeder() {
        dropped_ = true;
        writer_.join();
    }
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

  private:
    void feed() {
        int fd = -1;
        while (fd < 0 && !dropped_) {
            fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) usleep(10000);
        }
        if (fd < 0) return;
        fcntl(fd, F_SETFL, 0);
        std::size_t done = 0;
        while (done < bytes_.size()) {
            const ssize_t put = write(fd, bytes_.data() + done, bytes_.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        close(fd);
    }
    fs::path path_;
    Bytes bytes_;
    std::atomic<bool> dropped_{false};
    std::thread writer_;
};

// How the input reaches the program: a disk file, read at its offsets by every thread at
// once, or a FIFO, read in order.
enum class InputKind { disk_file, fifo };

const char* kind_name(InputKind kind) {
    return kind == InputKind::fifo ? "FIFO input" : "disk file input";
}

// Calls on a file of many chunks made to come up short, fail, or find the input cut by
// another process, with several threads at work, on both read paths. A short call is
// retried and the output is whole; after a failure the output is exactly the converted
// stream up to the first byte not written, and one line names the file and the reason.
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
    const Case cases[] = {
        {"a short read is retried", "in", "read@2=1000", 1, ""},
        {"an interrupted read is retried", "in", "read@3=eintr", 1, ""},
        {"a short write is retried", "out", "write@2=1000", 1, ""},
        {"a read failing in the middle", "in", "read@4=fail", 0,
         "krd418-parallel: cannot read in: Input/output error\n"},
        {"the first read failing", "in", "read@1=fail", 0,
         "krd418-parallel: cannot read in: Input/output error\n"},
        {"a short read, then a failed one", "in", "read@3=777,read@4=fail", 0,
         "krd418-parallel: cannot read in: Input/output error\n"},
        {"a write failing in the writing thread", "out", "write@3=fail", 0,
         "krd418-parallel: cannot write out: Input/output error\n"},
        {"a write cut short, then a failed one", "out", "write@2=1000,write@3=fail", 0,
         "krd418-parallel: cannot write out: Input/output error\n"},
        {"the input cut by another process while read", "in", "read@3=shrink", 0,
         "krd418-parallel: cannot read in: it became shorter while it was read\n"},
        {"the input cut at its first read", "in", "read@1=shrink", 0,
         "krd418-parallel: cannot read in: it became shorter while it was read\n"},
    };
    for (const InputKind kind : {InputKind::disk_file, InputKind::fifo}) {
        for (const Case& c : cases) {
            const bool shrinks = std::string(c.faults).find("shrink") != std::string::npos;
            // A FIFO has no size to shrink from.
            if (shrinks && kind == InputKind::fifo) continue;
            SCOPED_TRACE(testing::Message() << c.name << ", " << kind_name(kind));
            Folder folder;
            std::optional<FifoFeeder> feeder;
            if (kind == InputKind::fifo)
                feeder.emplace(folder / "in", input);
            else
                write_bytes(folder / "in", input);
            write_bytes(folder / "out", Bytes(expected.size() + 5000, 'x'));
            ProcessOptions options;
            options.environment = {
                "LD_PRELOAD=" + library, "KRD418_FAULT_FILE=" + (folder / c.file).string(),
                "KRD418_FAULTS=" + std::string(c.faults), "ASAN_OPTIONS=verify_asan_link_order=0"};
            const ProcessOutcome outcome = run_program(
                folder.path(), {"-j", "4", "in", "out", "S256", "/16-40", "/100-40"}, options);
            feeder.reset();
            EXPECT_EQ(outcome.exit_status, c.expected_exit);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err, c.expected_stderr);
            const Bytes output = read_bytes(folder / "out");
            if (c.expected_exit == 1) {
                EXPECT_TRUE(output == expected);
                continue;
            }
            // No byte after the prefix: not the older file's, not a later chunk's.
            EXPECT_LT(output.size(), expected.size());
            EXPECT_TRUE(expected.compare(0, output.size(), output) == 0);
            if (shrinks) {
                // Everything that was left of the input was converted.
                const Bytes left = read_bytes(folder / "in");
                EXPECT_LT(left.size(), input.size());
                EXPECT_TRUE(output == reference_output(left, 256, table));
            }
        }
    }
}

// A file of 0x41 records of 256 bytes whose every `block` bytes open a raw run at their last
// byte that the next block ends `run_end` bytes in: each chunk (a multiple of the block) is
// entered inside a run, its head ending in the record that holds that byte.
Bytes runs_across_blocks(std::size_t size, std::size_t block, std::size_t run_end) {
    Bytes input(size, '\x41');
    for (std::size_t end = block; end < input.size(); end += block) {
        input[end - 1] = '\x00';
        input[end + run_end] = '\x4C';
    }
    return input;
}

// Heads longer than the records a chunk keeps as read (20000 bytes into each chunk) are read
// again: a failure or a cut at any of the reads, the first ones or those again, leaves an
// exact prefix and names the reason.
TEST(ParallelFaults, AHeadReadAgainFailsLikeAnyRead) {
    const std::string library = fault_library();
    if (library.empty()) GTEST_SKIP() << "faults are injected on Linux, without a launcher";
    const Bytes input = runs_across_blocks(kHeavyChunks * 1024 * 1024, 64 * 1024, 20000);
    const Bytes expected = reference_output(input, 256, FieldTable{});
    const std::string cannot_read =
        "krd418-parallel: cannot read in: " + std::string(std::strerror(EIO)) + "\n";
    const std::string shorter =
        "krd418-parallel: cannot read in: it became shorter while it was read\n";
    // Each chunk read, and each head but the first read again: every read made to fail.
    for (int call = 1; call <= static_cast<int>(2 * kHeavyChunks - 1); ++call) {
        for (const char* what : {"fail", "shrink"}) {
            const std::string faults = "read@" + std::to_string(call) + "=" + what;
            SCOPED_TRACE(faults);
            Folder folder;
            write_bytes(folder / "in", input);
            ProcessOptions options;
            options.environment = {
                "LD_PRELOAD=" + library, "KRD418_FAULT_FILE=" + (folder / "in").string(),
                "KRD418_FAULTS=" + faults, "ASAN_OPTIONS=verify_asan_link_order=0"};
            const ProcessOutcome outcome =
                run_program(folder.path(), {"-j", "4", "in", "out", "S256"}, options);
            const Bytes output = read_bytes(folder / "out");
            EXPECT_EQ(outcome.exit_status, 0);
            EXPECT_EQ(outcome.err, std::string(what) == "fail" ? cannot_read : shorter);
            EXPECT_LT(output.size(), expected.size());
            EXPECT_TRUE(expected.compare(0, output.size(), output) == 0);
        }
    }
}

// A byte of the file changed by another process after a chunk was read and before its head
// is read again (the fault library flips it as the head's read starts): a change anywhere in
// the head fails the run, leaving the chunks before it; a change the run reads no more (past
// the head, or a head fixed from its kept records without a second read) is not seen, and
// the output is the file as first read.
TEST(ParallelFaults, AHeadThatChangedBetweenItsReadsFailsTheRun) {
    const std::string library = fault_library();
    if (library.empty()) GTEST_SKIP() << "faults are injected on Linux, without a launcher";
    constexpr std::size_t kChunk = 1024 * 1024;
    const std::string changed =
        "krd418-parallel: cannot read in: the input changed while it was read\n";
    struct Case {
        std::size_t run_end; // the byte that ends the run, from each chunk's start
        const char* faults;
        const char* threads;
        bool read_again;            // the head is read again: the byte is changed
        std::size_t chunks_written; // before the failure; 0: the run succeeds
    };
    // A chunk keeps 16384 bytes (64 records) as read; a head ending at byte 20000 is 79
    // records (20224 bytes), read again.
    const Case cases[] = {
        {20000, "reread@1=change", "4", true, 1},
        {20000, "reread@1=change+1", "2", true, 1},
        {20000, "reread@1=change+16383", "4", true, 1},
        {20000, "reread@1=change+16384", "4", true, 1},
        {20000, "reread@1=change+16392", "4", true, 1}, // the fingerprint's second lane
        {20000, "reread@1=change+16407", "4", true, 1}, // its third
        {20000, "reread@1=change+16408", "4", true, 1}, // its fourth
        {20000, "reread@1=change+20000", "3", true, 1},
        {20000, "reread@1=change+20223", "4", true, 1},
        {20000, "reread@1=change+20224", "4", true, 0},
        {20000, "reread@2=change+100", "4", true, 2},
        {20000, "reread@4=change+18000", "2", true, 4},
        {16383, "reread@1=change", "4", false, 0},
        {16384, "reread@1=change+16384", "4", true, 1},
        {16384, "reread@1=change+16639", "4", true, 1},
        {16384, "reread@1=change+16640", "4", true, 0},
        {100, "reread@1=change", "4", false, 0},
        {150000, "reread@1=change+140000", "4", true, 1},
        {150000, "reread@1=change+150015", "2", true, 1},
    };
    std::map<std::size_t, Bytes> outputs; // by run end: the reference engine is slow under TSan
    for (const Case& c : cases) {
        // The chunk whose head changes must be in the file.
        if (c.chunks_written >= kHeavyChunks) continue;
        SCOPED_TRACE(testing::Message()
                     << "run end " << c.run_end << ", " << c.faults << ", -j " << c.threads);
        const Bytes input = runs_across_blocks(kHeavyChunks * kChunk, kChunk, c.run_end);
        if (outputs.count(c.run_end) == 0)
            outputs[c.run_end] = reference_output(input, 256, FieldTable{});
        const Bytes& expected = outputs[c.run_end];
        Folder folder;
        write_bytes(folder / "in", input);
        write_bytes(folder / "out", Bytes(expected.size() + 5000, 'x'));
        ProcessOptions options;
        options.environment = {
            "LD_PRELOAD=" + library, "KRD418_FAULT_FILE=" + (folder / "in").string(),
            "KRD418_FAULTS=" + std::string(c.faults), "ASAN_OPTIONS=verify_asan_link_order=0"};
        const ProcessOutcome outcome =
            run_program(folder.path(), {"-j", c.threads, "in", "out", "S256"}, options);
        const Bytes output = read_bytes(folder / "out");
        if (c.chunks_written == 0) {
            EXPECT_EQ(outcome.exit_status, 1);
            EXPECT_EQ(outcome.err, "");
            EXPECT_TRUE(output == expected);
        } else {
            EXPECT_EQ(outcome.exit_status, 0);
            EXPECT_EQ(outcome.err, changed);
            EXPECT_TRUE(output == expected.substr(0, c.chunks_written * kChunk))
                << output.size() << " bytes";
        }
        // The flipped byte is in the file when the head was read again.
        EXPECT_EQ(read_bytes(folder / "in") != input, c.read_again);
    }
}

// When a chunk's read fails part-way and the write of the records it did read fails too,
// the write is the first byte missing from the output, so the write is named; a read that
// gave no record before failing is named, with no write tried.
TEST(ParallelFaults, TheFirstMissingByteNamesTheFault) {
    const std::string library = fault_library();
    if (library.empty()) GTEST_SKIP() << "faults are injected on Linux, without a launcher";
    const Bytes input = random_records(2 * 1024 * 1024, 43);
    struct Case {
        const char* faults;
        const char* threads;
        InputKind kind;
        const char* expected_stderr;
    };
    const std::string cannot_write =
        "krd418-parallel: cannot write /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n";
    const std::string cannot_read =
        "krd418-parallel: cannot read in: " + std::string(std::strerror(EIO)) + "\n";
    const Case cases[] = {
        {"read@1=1000,read@2=fail", "1", InputKind::disk_file, cannot_write.c_str()},
        {"read@1=1000,read@2=fail", "3", InputKind::fifo, cannot_write.c_str()},
        {"read@1=256,read@2=fail", "1", InputKind::disk_file, cannot_write.c_str()},
        {"read@1=255,read@2=fail", "1", InputKind::disk_file, cannot_read.c_str()},
        {"read@1=fail", "1", InputKind::disk_file, cannot_read.c_str()},
        {"read@1=fail", "3", InputKind::fifo, cannot_read.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.faults << ", -j " << c.threads << ", " << kind_name(c.kind));
        Folder folder;
        std::optional<FifoFeeder> feeder;
        if (c.kind == InputKind::fifo)
            feeder.emplace(folder / "in", input);
        else
            write_bytes(folder / "in", input);
        ProcessOptions options;
        options.environment = {
            "LD_PRELOAD=" + library, "KRD418_FAULT_FILE=" + (folder / "in").string(),
            "KRD418_FAULTS=" + std::string(c.faults), "ASAN_OPTIONS=verify_asan_link_order=0"};
        const ProcessOutcome outcome = run_program(
            folder.path(), {"-j", c.threads, "in", "/dev/full", "S256", "/16-40"}, options);
        feeder.reset();
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.expected_stderr);
    }
}

// Files whose size is not their length are read to their end, as krd418 reads them: those
// of /proc say they are empty (kallsyms holds megabytes: many chunks), some of /sys say a
// page and give a line, a character device gives what it has. Each is read here first; its
// bytes are those a run must convert.
TEST(ParallelFiles, FilesWhoseSizeIsNotTheirLengthAreReadToTheirEnd) {
    if (windows_target()) GTEST_SKIP() << "these are Linux files";
    const char* const candidates[] = {"/proc/version",
                                      "/proc/filesystems",
                                      "/proc/kallsyms",
                                      "/sys/devices/system/cpu/online",
                                      "/sys/devices/system/cpu/possible",
                                      "/sys/kernel/mm/transparent_hugepage/enabled",
                                      "/dev/null"};
    int tried = 0;
    for (const char* name : candidates) {
        std::error_code error;
        if (!fs::exists(name, error) || access(name, R_OK) != 0) continue;
        const Bytes content = read_bytes(name);
        ++tried;
        for (const char* threads : {"1", "4"}) {
            for (const bool fields : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << name << ", -j " << threads << (fields ? ", S7 /2-4" : ", S1"));
                Folder folder;
                const std::vector<std::string> arguments =
                    fields ? std::vector<std::string>{"-j", threads, name, "out", "S7", "/2-4"}
                           : std::vector<std::string>{"-j", threads, name, "out", "S1"};
                const ProcessOutcome outcome = run_program(folder.path(), arguments);
                EXPECT_EQ(outcome.exit_status, 1);
                EXPECT_EQ(outcome.err, "");
                const Bytes expected = fields
                                           ? reference_output(content, 7, FieldTable{1, {{2, 4}}})
                                           : reference_output(content, 1, FieldTable{});
                EXPECT_TRUE(read_bytes(folder / "out") == expected)
                    << read_bytes(folder / "out").size() << " bytes, not " << expected.size();
            }
        }
    }
    if (tried == 0) GTEST_SKIP() << "none of the files is here";
}

// The output is written under its own name, with no temporary name beside it: names up to
// the longest a folder takes (255 bytes here) are written, with only the output left.
TEST(ParallelFiles, TheLongestOutputNamesAreWritten) {
    if (windows_target()) GTEST_SKIP() << "the longest name is the POSIX system's";
    for (const std::size_t length : {208u, 254u, 255u}) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(testing::Message() << length << " bytes, -j " << threads);
            Folder folder;
            write_bytes(folder / "in", kRoadRecord);
            const std::string name(length, 'o');
            const ProcessOutcome outcome =
                run_program(folder.path(), {"-j", threads, "in", name, "S10", "/3-4"});
            EXPECT_EQ(outcome.exit_status, 1);
            EXPECT_EQ(outcome.err, "");
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder.path()))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"in", name}));
            EXPECT_EQ(read_bytes(folder / name), kRoadOutput);
        }
    }
}

// --progress draws its line only on a terminal: into a pipe (here standard error is one)
// it writes nothing, even when the run lasts long enough for the line to be drawn.
TEST(ParallelProgress, NoLineWhenStandardErrorIsNoTerminal) {
    if (windows_target() || !launcher_words().empty())
        GTEST_SKIP() << "the slow input is fed by a POSIX shell";
    Folder folder;
    const Bytes input(80 * 13000, '\xC1'); // "A" in records of 80 bytes
    write_bytes(folder / "in", input);
    // A first chunk and more, then a pause well past the first draw (250 ms), then the rest.
    const std::string script = "{ head -c 400000 in; sleep 1; tail -c +400001 in; } | exec \"$0\" "
                               "--progress -j 2 /dev/stdin out S80";
    const ProcessOutcome outcome = run_process({"sh", "-c", script, program()}, [&] {
        ProcessOptions options;
        options.folder = folder.path().string();
        return options;
    }());
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(read_bytes(folder / "out") == Bytes(input.size(), 'A'));
}

// Names in the messages: valid UTF-8 as it is; control characters (C0, DEL, C1), bytes of
// no valid UTF-8 sequence and the backslash escaped, so that a name can neither forge a
// line nor reach a terminal as a command, and its bytes can be told back.
TEST(ParallelReasons, ShowNamesWithControlsAndBadBytesEscaped) {
    if (windows_target()) GTEST_SKIP() << "these names are POSIX names";
    const std::string missing = ": " + std::string(std::strerror(ENOENT)) + "\n";
    for (const HostileName& c : kHostileNames) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_bytes(folder / "in", kRoadRecord);
        ProcessOutcome outcome = run_program(folder.path(), {Bytes(c.file), "out", "S10"});
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.err, "krd418-parallel: cannot open " + Bytes(c.shown) + missing);
        // The output's name, in a folder that does not exist.
        outcome = run_program(folder.path(), {"in", "none/" + Bytes(c.file), "S10"});
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.err, "krd418-parallel: cannot open none/" + Bytes(c.shown) + missing);
        // An option is shown the same way.
        outcome = run_program(folder.path(), {"-" + Bytes(c.file), "in", "out", "S10"});
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.err, usage_error("unknown option -" + Bytes(c.shown)));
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
