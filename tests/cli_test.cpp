// End-to-end tests: the built program run as a separate process on files in a fresh
// folder, checked for its exact standard output, exit status, empty standard error and the
// exact state of every file afterwards.
//
// KRD418_BIN names the program; KRD418_LAUNCHER, when set, a command put in front of it
// (e.g. "wine"); KRD418_TARGET=windows skips the cases that need POSIX files and runs
// those of Windows, with the helper program named by KRD418_WINDOWS_HELPER.
//
// The same cases drive krd418-parallel, the drop-in for krd418: KRD418_PARALLEL=1 says the
// program is krd418-parallel, and KRD418_OPTIONS holds the words put before the arguments
// (its -j N). It must give krd418's standard output, exit status and files, except that
// on a failure it may name the reason in one line on standard error, and that a write cut
// short leaves the bytes it wrote.
#include "convert/convert_file.hpp"
#include "expected_messages.hpp"
#include "process_runner.hpp"
#include "reference_engine.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

using Outcome = ProcessOutcome;

// Runs the program in `folder` with `arguments`, started by the `wrapper` command if there
// is one; `options` says what else the test does to it.
Outcome run_program(const fs::path& folder, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& wrapper = {}, ProcessOptions options = {}) {
    const char* binary = std::getenv("KRD418_BIN");
    if (binary == nullptr) {
        ADD_FAILURE() << "KRD418_BIN is not set";
        return {};
    }
    std::vector<std::string> words = launcher_words();
    words.insert(words.end(), wrapper.begin(), wrapper.end());
    words.push_back(fs::absolute(binary).string());
    const char* before = std::getenv("KRD418_OPTIONS");
    std::istringstream options_text(before != nullptr ? before : "");
    for (std::string word; options_text >> word;)
        words.push_back(word);
    words.insert(words.end(), arguments.begin(), arguments.end());
    options.folder = folder.string();
    return run_process(words, options);
}

bool parallel_program() {
    const char* parallel = std::getenv("KRD418_PARALLEL");
    return parallel != nullptr && std::string(parallel) == "1";
}

// Standard error stays empty, but for krd418-parallel's one line naming why a file failed.
void expect_standard_error(const Outcome& outcome) {
    if (parallel_program() && outcome.exit_status == 0 && !outcome.err.empty()) {
        EXPECT_EQ(outcome.err.rfind("krd418-parallel: ", 0), 0u) << outcome.err;
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    } else {
        EXPECT_EQ(outcome.err, "");
    }
}

// A fresh folder per case, removed afterwards.
struct Folder : ScratchFolder {
    Folder() : ScratchFolder("krd418-cli") {}
};

std::map<std::string, Bytes> folder_files(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        files[name] = entry.is_regular_file() ? read_bytes(entry.path()) : Bytes("<not a file>");
    }
    return files;
}

// What a case starts from and what it must leave: every file in the folder afterwards is
// one of `after` (a missing entry there means the file must not exist).
struct CliCase {
    std::string name;
    std::vector<std::string> arguments;
    std::map<std::string, Bytes> before;
    Bytes expected_stdout;
    int expected_exit;
    std::map<std::string, std::optional<Bytes>> after;
    bool posix_only = false;
    void (*setup)(const fs::path& folder) = nullptr;
    std::vector<std::string> helper = {}; // Windows: how the helper starts the program
};

void check_case(const CliCase& c) {
    SCOPED_TRACE(c.name);
    if (c.posix_only && windows_target()) return;
    Folder folder;
    for (const auto& [name, bytes] : c.before)
        write_bytes(folder / name, bytes);
    if (c.setup != nullptr) c.setup(folder.path());
    const Outcome outcome = run_program(folder.path(), c.arguments,
                                        c.helper.empty() ? c.helper : windows_helper(c.helper));
    EXPECT_EQ(outcome.exit_status, c.expected_exit);
    EXPECT_EQ(outcome.out, c.expected_stdout);
    expect_standard_error(outcome);
    std::map<std::string, Bytes> expected_files;
    for (const auto& [name, bytes] : c.after)
        if (bytes) expected_files[name] = *bytes;
    std::map<std::string, Bytes> files = folder_files(folder.path());
    for (auto it = files.begin(); it != files.end();) {
        // Entries the setup made and the case does not name are left out of the comparison.
        it = (c.after.count(it->first) == 0 && c.before.count(it->first) == 0) ? files.erase(it)
                                                                               : std::next(it);
    }
    EXPECT_EQ(files, expected_files);
}

const Bytes kInput = "\xC1\xC2\xC3"; // any input; the bad command lines never read it

CliCase bad_command_line(std::string name, std::vector<std::string> arguments, Bytes message) {
    return {std::move(name),
            std::move(arguments),
            {{"in", kInput}},
            std::move(message),
            0,
            {{"in", kInput}, {"out", std::nullopt}}};
}

TEST(CommandLineFaults, PrintTheirMessageAndTouchNoFile) {
    // A Windows command line holds at most 32767 characters.
    const std::string huge(windows_target() ? 30000 : 100000, '7');
    std::vector<std::string> eleven_fields{"in", "out", "S80"};
    for (int k = 0; k < 11; ++k)
        eleven_fields.push_back(std::string("/").append(std::to_string(k)).append("-1"));
    std::vector<std::string> thousand_fields{"in", "out", "S80"};
    for (int k = 0; k < 1000; ++k)
        thousand_fields.push_back("/1-1");
    const CliCase cases[] = {
        bad_command_line("no arguments", {}, kParametersMessage),
        bad_command_line("one argument", {"in"}, kParametersMessage),
        bad_command_line("two arguments", {"in", "out"}, kRecordSizeOptionMessage),
        bad_command_line("lower-case s", {"in", "out", "s80"}, kRecordSizeOptionMessage),
        bad_command_line("empty size", {"in", "out", ""}, kRecordSizeOptionMessage),
        bad_command_line("space before S", {"in", "out", " S80"}, kRecordSizeOptionMessage),
        bad_command_line("bad size before bad field", {"in", "out", "x", "y"},
                         kRecordSizeOptionMessage),
        bad_command_line("S alone", {"in", "out", "S"}, kRecordSizeMessage),
        bad_command_line("S0", {"in", "out", "S0"}, kRecordSizeMessage),
        bad_command_line("S-5", {"in", "out", "S-5"}, kRecordSizeMessage),
        bad_command_line("Sabc", {"in", "out", "Sabc"}, kRecordSizeMessage),
        bad_command_line("S1025", {"in", "out", "S1025"}, kRecordSizeMessage),
        bad_command_line("size past 32 bits", {"in", "out", "S4294967376"}, kRecordSizeMessage),
        bad_command_line("size of " + std::to_string(huge.size()) + " digits",
                         {"in", "out", "S" + huge}, kRecordSizeMessage),
        bad_command_line("field without slash", {"in", "out", "S80", "10-20"},
                         kFieldArgumentMessage),
        bad_command_line("empty field", {"in", "out", "S80", "/1-2", ""}, kFieldArgumentMessage),
        bad_command_line("field without hyphen", {"in", "out", "S80", "/10"},
                         kFieldArgumentMessage),
        bad_command_line("field with two hyphens", {"in", "out", "S80", "/1-2-3"},
                         kFieldArgumentMessage),
        bad_command_line("field without length", {"in", "out", "S80", "/10-"},
                         kFieldArgumentMessage),
        bad_command_line("field start past 32 bits", {"in", "out", "S80", "/2147483648-1"},
                         kFieldArgumentMessage),
        bad_command_line("field of " + std::to_string(huge.size()) + " digits",
                         {"in", "out", "S80", "/1-" + huge}, kFieldArgumentMessage),
        bad_command_line("bytes 0x80-0xFF", {"in", "out", "S80", "\x81\xFF/1-2"},
                         kFieldArgumentMessage),
        bad_command_line("eleven fields", eleven_fields, kFieldArgumentMessage),
        bad_command_line("a thousand fields", thousand_fields, kFieldArgumentMessage),
    };
    for (const CliCase& c : cases)
        check_case(c);
}

const Bytes kRoadRecord = "\xF2\xF2\xC4\x30\x21\x30\x22\xC1\xC1\xC1";
const Bytes kRoadOutput = "\x32\x32\x44\x88\x9F\x88\xA0\x41\x41\x41";

void make_folder_named_out(const fs::path& folder) {
    fs::create_directory(folder / "out");
}
void make_folder_named_in(const fs::path& folder) {
    fs::create_directory(folder / "in");
}
void hard_link_in_as_out(const fs::path& folder) {
    fs::create_hard_link(folder / "in", folder / "out");
}
void symlink_in_as_out(const fs::path& folder) {
    fs::create_symlink("in", folder / "out");
}

TEST(Conversions, WriteExactlyTheConvertedRecords) {
    const CliCase cases[] = {
        {"one double-byte record",
         {"in", "out", "S10", "/3-4"},
         {{"in", kRoadRecord}},
         "",
         1,
         {{"in", kRoadRecord}, {"out", kRoadOutput}}},
        {"raw run across records and a trailing partial record",
         {"in", "out", "S4"},
         {{"in", Bytes("\xC1\xC1\x00\x12\x34\x1F\xC1\xC1\xC1\xC1", 10)}},
         "",
         1,
         {{"in", Bytes("\xC1\xC1\x00\x12\x34\x1F\xC1\xC1\xC1\xC1", 10)},
          {"out", Bytes("\x41\x41\x00\x12\x34\x1F\x41\x41", 8)}}},
        {"empty input creates an empty output",
         {"in", "out", "S10"},
         {{"in", ""}},
         "",
         1,
         {{"in", ""}, {"out", ""}}},
        {"empty input empties an existing output",
         {"in", "out", "S10"},
         {{"in", ""}, {"out", "older contents"}},
         "",
         1,
         {{"in", ""}, {"out", ""}}},
        {"a longer older output is cut to the new length",
         {"in", "out", "S10", "/3-4"},
         {{"in", kRoadRecord}, {"out", Bytes(5000, 'x')}},
         "",
         1,
         {{"in", kRoadRecord}, {"out", kRoadOutput}}},
        {"names with spaces and arguments with blanks",
         {"in put", "out put", "S 10", "/ 3- 4"},
         {{"in put", kRoadRecord}},
         "",
         1,
         {{"in put", kRoadRecord}, {"out put", kRoadOutput}}},
        {"field numbers with signs and leading zeros",
         {"in", "out", "S+0010", "/+03-004"},
         {{"in", kRoadRecord}},
         "",
         1,
         {{"in", kRoadRecord}, {"out", kRoadOutput}}},
        {"a device as the output is written, not cut",
         {"in", "/dev/null", "S10", "/3-4"},
         {{"in", kRoadRecord}},
         "",
         1,
         {{"in", kRoadRecord}},
         true},
    };
    for (const CliCase& c : cases)
        check_case(c);
}

TEST(FileFaults, EndWithExitZeroAndNoMessage) {
    const CliCase cases[] = {
        {"missing input leaves the output uncreated",
         {"in", "out", "S10"},
         {},
         "",
         0,
         {{"in", std::nullopt}, {"out", std::nullopt}}},
        {"missing input leaves an existing output unchanged",
         {"in", "out", "S10"},
         {{"out", "keep"}},
         "",
         0,
         {{"out", "keep"}}},
        {"empty input name", {"", "out", "S10"}, {}, "", 0, {{"out", std::nullopt}}},
        {"input is a folder",
         {"in", "out", "S10"},
         {},
         "",
         0,
         {{"out", std::nullopt}},
         false,
         make_folder_named_in},
        {"output is a folder",
         {"in", "out", "S10"},
         {{"in", kRoadRecord}},
         "",
         0,
         {{"in", kRoadRecord}},
         false,
         make_folder_named_out},
        {"output in a missing folder",
         {"in", "missing/out", "S10"},
         {{"in", kRoadRecord}},
         "",
         0,
         {{"in", kRoadRecord}}},
        {"same name for input and output",
         {"in", "in", "S10", "/3-4"},
         {{"in", kRoadRecord}},
         "",
         0,
         {{"in", kRoadRecord}}},
        {"output is a hard link to the input",
         {"in", "out", "S10", "/3-4"},
         {{"in", kRoadRecord}},
         "",
         0,
         {{"in", kRoadRecord}, {"out", kRoadRecord}},
         false,
         hard_link_in_as_out},
        {"output is a symbolic link to the input",
         {"in", "out", "S10", "/3-4"},
         {{"in", kRoadRecord}},
         "",
         0,
         {{"in", kRoadRecord}},
         true,
         symlink_in_as_out},
        {"output device is full",
         {"in", "/dev/full", "S10"},
         {{"in", kRoadRecord}},
         "",
         0,
         {{"in", kRoadRecord}},
         true},
        {"input read fails at once",
         {"/proc/self/mem", "out", "S10"},
         {},
         "",
         0,
         {{"out", ""}},
         true},
        {"file name longer than the system allows",
         {std::string(5000, 'n'), "out", "S10"},
         {},
         "",
         0,
         {{"out", std::nullopt}}},
    };
    for (const CliCase& c : cases)
        check_case(c);
}

// Holds an advisory lock on a file for the length of a scope, as another process would.
struct HeldLock {
    int fd;
    HeldLock(const fs::path& path, int operation) : fd(open(path.c_str(), O_RDONLY)) {
        EXPECT_EQ(flock(fd, operation), 0);
    }
    ~HeldLock() { close(fd); }
};

TEST(FileFaults, ALockHeldElsewhereIsAFailedOpen) {
    if (windows_target()) GTEST_SKIP() << "advisory locks are POSIX";
    Folder folder;
    write_bytes(folder / "in", kRoadRecord);
    write_bytes(folder / "out", "older");
    {
        HeldLock reader(folder / "out", LOCK_SH);
        const Outcome outcome = run_program(folder.path(), {"in", "out", "S10"});
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.out, "");
        expect_standard_error(outcome);
        EXPECT_EQ(read_bytes(folder / "out"), "older");
    }
    {
        HeldLock writer(folder / "in", LOCK_EX);
        const Outcome outcome = run_program(folder.path(), {"in", "out", "S10"});
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(read_bytes(folder / "out"), "older");
    }
    // Devices are shared freely: a lock held on /dev/null keeps no job from writing to it.
    // (A shared lock, so that two runs of this test never wait for each other.)
    {
        HeldLock reader("/dev/null", LOCK_SH);
        const Outcome outcome = run_program(folder.path(), {"in", "/dev/null", "S10"});
        EXPECT_EQ(outcome.exit_status, 1);
        EXPECT_EQ(outcome.out, "");
        expect_standard_error(outcome);
    }
    // Readers share the input.
    HeldLock reader(folder / "in", LOCK_SH);
    EXPECT_EQ(run_program(folder.path(), {"in", "out", "S10", "/3-4"}).exit_status, 1);
    EXPECT_EQ(read_bytes(folder / "out"), kRoadOutput);
}

// Several megabytes, so the program reads and writes in many batches.
TEST(Conversions, LargeFileMatchesTheReferenceEngine) {
    Folder folder;
    const Bytes input = random_records(3 * 1024 * 1024 + 100, 99);
    write_bytes(folder / "in", input);
    const FieldTable table{3, {{16, 40}, {100, 40}, {200, 3}}};
    const Outcome outcome =
        run_program(folder.path(), {"in", "out", "S256", "/16-40", "/100-40", "/200-3"});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");
    expect_standard_error(outcome);
    EXPECT_TRUE(read_bytes(folder / "out") == reference_output(input, 256, table));
}

TEST(Conversions, FifoInputFedInSmallPiecesGivesTheSameOutput) {
    if (windows_target()) GTEST_SKIP() << "FIFOs are POSIX";
    Folder folder;
    const Bytes input = random_records(200000 + 77, 5);
    ASSERT_EQ(mkfifo((folder / "in").c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = open((folder / "in").c_str(), O_WRONLY);
        std::mt19937 random(3);
        for (std::size_t sent = 0; sent < input.size();) {
            const std::size_t piece =
                std::min<std::size_t>(1 + random() % 7001, input.size() - sent);
            if (write(fd, input.data() + sent, piece) != static_cast<ssize_t>(piece)) break;
            sent += piece;
            if (random() % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(fd);
    });
    const Outcome outcome = run_program(folder.path(), {"in", "out", "S80", "/3-20"});
    writer.join();
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");
    expect_standard_error(outcome);
    EXPECT_TRUE(read_bytes(folder / "out") ==
                reference_output(input, 80, FieldTable{1, {{3, 20}}}));
}

TEST(Conversions, StandardOutputAsTheOutputFile) {
    if (windows_target()) GTEST_SKIP() << "/dev/stdout is POSIX";
    Folder folder;
    write_bytes(folder / "in", kRoadRecord + kRoadRecord);
    const Outcome outcome = run_program(folder.path(), {"in", "/dev/stdout", "S10", "/3-4"});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, kRoadOutput + kRoadOutput);
    expect_standard_error(outcome);
}

// The state letter of a process in /proc ('S' waiting, 'T' stopped, ...), '?' once it has
// gone.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() ? text[name_end + 2] : '?';
}

// Waits for `condition` while `program` (0 until it is started) lives; these waits order the
// steps of a test. No time limit: a loaded machine may take long; false once the program has
// ended.
bool wait_until(const std::function<bool()>& condition, const std::atomic<pid_t>& program) {
    while (!condition()) {
        const pid_t pid = program;
        const char state = pid > 0 ? process_state(pid) : 'R';
        if (state == 'Z' || state == 'X' || state == '?') return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool write_all(int fd, const char* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t put = write(fd, bytes + done, size - done);
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Signals that reach the program while a read waits on an empty FIFO: a stop and a
// continue, signals whose default action is to ignore them, and SIGPIPE, which the program
// ignores. None may end the run or lose a byte: the read goes on where it was. With no
// handler installed, none of them interrupts the read; interrupted calls are injected in
// InjectedFaults.
TEST(FileFaults, StopContinueAndIgnoredSignalsDuringABlockingReadChangeNothing) {
    if (windows_target()) GTEST_SKIP() << "FIFOs and signals are POSIX";
    std::signal(SIGPIPE, SIG_IGN); // a program that ended early fails the writes below
    Folder folder;
    const Bytes input = random_records(300000 + 33, 17); // more than one batch
    const std::size_t first_piece = 100003;              // less than one
    ASSERT_EQ(mkfifo((folder / "in").c_str(), 0600), 0);
    std::atomic<pid_t> program{0};
    std::thread writer([&] {
        const int fd = open((folder / "in").c_str(), O_WRONLY);
        EXPECT_TRUE(write_all(fd, input.data(), first_piece));
        // Waiting in the read: the FIFO drained and the program asleep.
        const bool waiting = wait_until(
            [&] {
                int queued = -1;
                return program > 0 && ioctl(fd, FIONREAD, &queued) == 0 && queued == 0 &&
                       process_state(program) == 'S';
            },
            program);
        EXPECT_TRUE(waiting);
        if (waiting) {
            kill(program, SIGSTOP);
            EXPECT_TRUE(wait_until([&] { return process_state(program) == 'T'; }, program));
            kill(program, SIGCONT);
            for (int signal : {SIGWINCH, SIGCHLD, SIGURG, SIGPIPE})
                kill(program, signal);
            EXPECT_TRUE(wait_until([&] { return process_state(program) == 'S'; }, program));
        }
        EXPECT_TRUE(write_all(fd, input.data() + first_piece, input.size() - first_piece));
        close(fd);
    });
    ProcessOptions options;
    options.started = [&](pid_t pid) { program = pid; };
    const Outcome outcome = run_program(folder.path(), {"in", "out", "S80", "/3-20"}, {}, options);
    // Should the program never have opened the FIFO, the writer's open still waits for it.
    close(open((folder / "in").c_str(), O_RDONLY | O_NONBLOCK));
    writer.join();
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");
    expect_standard_error(outcome);
    const std::map<std::string, Bytes> expected{
        {"in", "<not a file>"}, {"out", reference_output(input, 80, FieldTable{1, {{3, 20}}})}};
    EXPECT_TRUE(folder_files(folder.path()) == expected);
}

// An input removed while the program reads it, or removed and replaced by a new file of the
// same name (a rotated log), is still read whole: the open file is the one converted. The
// output is a FIFO that this test opens, which the program does only once it holds the
// input open, and reads only after the removal; it holds far more than the FIFO's buffer,
// so the program is still reading then.
TEST(FileFaults, AnInputRemovedWhileReadIsReadWhole) {
    if (windows_target()) GTEST_SKIP() << "removing an open file is POSIX";
    const Bytes input = random_records(2 * 1024 * 1024 + 3, 23);
    const Bytes expected = reference_output(input, 256, FieldTable{2, {{16, 40}, {100, 40}}});
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "removed and replaced" : "removed");
        Folder folder;
        write_bytes(folder / "in", input);
        ASSERT_EQ(mkfifo((folder / "out").c_str(), 0600), 0);
        Bytes output;
        std::thread reader([&] {
            const int fd = open((folder / "out").c_str(), O_RDONLY);
            EXPECT_TRUE(fs::remove(folder / "in"));
            if (replaced) write_bytes(folder / "in", "a new file");
            char chunk[65536];
            for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
                output.append(chunk, static_cast<std::size_t>(got));
            close(fd);
        });
        const Outcome outcome =
            run_program(folder.path(), {"in", "out", "S256", "/16-40", "/100-40"});
        // Should the program never have opened the FIFO, the reader's open still waits for it.
        const int unblock = open((folder / "out").c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) close(unblock);
        reader.join();
        EXPECT_EQ(outcome.exit_status, 1);
        EXPECT_EQ(outcome.out, "");
        expect_standard_error(outcome);
        EXPECT_TRUE(output == expected);
        std::map<std::string, Bytes> files{{"out", "<not a file>"}};
        if (replaced) files["in"] = "a new file";
        EXPECT_EQ(folder_files(folder.path()), files);
    }
}

// Standard output as the output file, piped into a reader that takes it all, or closes the
// pipe after the first bytes or before any: then the program's next write fails (it ignores
// SIGPIPE rather than dying of it), and it ends with exit 0 and no message, the reader
// having taken the start of the output. In one batch, more than the pipe holds, the one
// write is cut short by the reader's close and is the last: still a failure.
TEST(FileFaults, StandardOutputPipeClosedByItsReaderIsAFailedWrite) {
    if (windows_target()) GTEST_SKIP() << "/dev/stdout is POSIX";
    struct Case {
        const char* name;
        std::size_t input_size;
        std::size_t stdout_limit;
        int expected_exit;
    };
    const std::size_t eight_batches = 2 * 1024 * 1024, one_batch = 250000;
    const Case cases[] = {
        {"read whole", eight_batches, std::numeric_limits<std::size_t>::max(), 1},
        {"closed after the first bytes", eight_batches, 1, 0},
        {"closed before any byte", eight_batches, 0, 0},
        {"one batch, closed after the first bytes", one_batch, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = random_records(c.input_size, 31);
        const Bytes expected = reference_output(input, 256, FieldTable{1, {{16, 40}}});
        Folder folder;
        write_bytes(folder / "in", input);
        ProcessOptions options;
        options.stdout_limit = c.stdout_limit;
        const Outcome outcome =
            run_program(folder.path(), {"in", "/dev/stdout", "S256", "/16-40"}, {}, options);
        EXPECT_EQ(outcome.exit_status, c.expected_exit);
        expect_standard_error(outcome);
        if (c.expected_exit == 1) {
            EXPECT_TRUE(outcome.out == expected);
        } else {
            EXPECT_LT(outcome.out.size(), expected.size());
            EXPECT_GE(outcome.out.size(), c.stdout_limit);
            EXPECT_TRUE(expected.compare(0, outcome.out.size(), outcome.out) == 0);
        }
        EXPECT_TRUE(folder_files(folder.path()) == (std::map<std::string, Bytes>{{"in", input}}));
    }
}

// A file-size limit (ulimit -f) below the output's size: the write past it fails, as on a
// full disk, instead of the process dying of SIGXFSZ; exit 0, the output a prefix.
TEST(FileFaults, AFileSizeLimitIsAFailedWrite) {
    if (windows_target()) GTEST_SKIP() << "file-size limits are POSIX";
    const Bytes input(1024 * 1024, '\xC1'); // four batches of "A"
    const std::uint64_t limit = 600000;
    Folder folder;
    write_bytes(folder / "in", input);
    ProcessOptions options;
    options.file_size_limit = limit;
    const Outcome outcome = run_program(folder.path(), {"in", "out", "S80"}, {}, options);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, "");
    expect_standard_error(outcome);
    const Bytes output = read_bytes(folder / "out");
    EXPECT_GT(output.size(), 0u);
    EXPECT_LE(output.size(), limit);
    EXPECT_EQ(output, Bytes(output.size(), 'A'));
}

// A name of the program's own standard output is that output as the caller handed it over:
// `krd418 in /dev/stdout S10 >> log` appends to log, and a standard output placed part-way
// into a file is written from there and not cut. Another name of the same file is an output
// like any other, written from its first byte and cut. Each case starts the program with
// standard output on `stdout_file`, which holds `before`, opened with `flags` and placed at
// `offset`.
TEST(StandardOutput, ItsNamesWriteToItAsHandedOver) {
    if (windows_target()) GTEST_SKIP() << "/dev/stdout is POSIX";
    const Bytes two_records = kRoadRecord + kRoadRecord;
    const Bytes converted = kRoadOutput + kRoadOutput;
    struct Case {
        const char* name;
        std::string output_name;
        const char* stdout_file;
        Bytes before;
        int flags;
        off_t offset;
        int expected_exit;
        Bytes after;
    };
    const Case cases[] = {
        {"/dev/stdout appends", "/dev/stdout", "log", "earlier\n", O_APPEND, 0, 1,
         "earlier\n" + converted},
        {"/dev/fd/1 appends", "/dev/fd/1", "log", "earlier\n", O_APPEND, 0, 1,
         "earlier\n" + converted},
        {"/proc/self/fd/1 appends", "/proc/self/fd/1", "log", "earlier\n", O_APPEND, 0, 1,
         "earlier\n" + converted},
        {"a link to /dev/stdout appends", "link", "log", "earlier\n", O_APPEND, 0, 1,
         "earlier\n" + converted},
        {"a relative link in a subfolder, to a link to /dev/stdout, appends", "sub/out", "log",
         "earlier\n", O_APPEND, 0, 1, "earlier\n" + converted},
        {"written at the offset handed over, the rest kept", "/dev/stdout", "log", Bytes(30, 'x'),
         0, 4, 1, "xxxx" + converted + Bytes(6, 'x')},
        {"the same file under its own name is written over and cut", "log", "log", "earlier\n",
         O_APPEND, 0, 1, converted},
        {"standard output on the input is refused", "/dev/stdout", "in", two_records, O_APPEND, 0,
         0, two_records},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_bytes(folder / "in", two_records);
        if (c.stdout_file != std::string("in")) write_bytes(folder / c.stdout_file, c.before);
        fs::create_symlink("/dev/stdout", folder / "link");
        // Taken from the link's folder, not the working folder, which has no ../link.
        fs::create_directory(folder / "sub");
        fs::create_symlink("../link", folder / "sub" / "out");
        const int fd = open((folder / c.stdout_file).c_str(), O_WRONLY | c.flags);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, c.offset, SEEK_SET), c.offset);
        ProcessOptions options;
        options.standard_output = fd;
        const Outcome outcome =
            run_program(folder.path(), {"in", c.output_name, "S10", "/3-4"}, {}, options);
        close(fd);
        EXPECT_EQ(outcome.exit_status, c.expected_exit);
        expect_standard_error(outcome);
        EXPECT_EQ(read_bytes(folder / c.stdout_file), c.after);
        EXPECT_EQ(read_bytes(folder / "in"), two_records);
    }
}

// The fault-injection library, or empty where it cannot be loaded into the program: on
// other systems, and behind a launcher (Wine, an emulator).
std::string fault_library() {
#ifdef KRD418_FAULT_LIBRARY
    if (!windows_target() && launcher_words().empty()) return KRD418_FAULT_LIBRARY;
#endif
    return {};
}

// Calls on the input or the output made to come up short, fail or be interrupted by the
// fault-injection library (tests/support/fault_injection.cpp; `faults` in its notation,
// counted on the file `file`). A short or interrupted call is retried. A failed one ends
// the run with exit 0: the output then holds the records converted before a failed read,
// the batches written whole before a failed write, and what was written when a cut or a
// close fails.
TEST(InjectedFaults, ShortAndInterruptedCallsAreRetriedAndFailedOnesEndTheRun) {
    const std::string library = fault_library();
    if (library.empty()) GTEST_SKIP() << "faults are injected on Linux, without a launcher";
    const Bytes three_records = kRoadRecord + kRoadRecord + kRoadRecord;
    const Bytes one = kRoadOutput, two = one + one, three = two + one;
    struct Case {
        const char* name;
        const char* file;
        const char* faults;
        std::optional<Bytes> older_output;
        int expected_exit;
        Bytes expected_output;
        std::optional<Bytes> parallel_output = std::nullopt; // when krd418-parallel's differs
    };
    const Case cases[] = {
        {"a short read", "in", "read@1=15", std::nullopt, 1, three},
        {"an interrupted read", "in", "read@1=eintr", std::nullopt, 1, three},
        {"a short read, then a failed one", "in", "read@1=25,read@2=fail", std::nullopt, 0, two},
        {"a failed first read", "in", "read@1=fail", Bytes("older contents"), 0, ""},
        {"a failed close of the input", "in", "close@1=fail", std::nullopt, 1, three},
        {"a short write", "out", "write@1=7", std::nullopt, 1, three},
        {"an interrupted write", "out", "write@1=eintr", std::nullopt, 1, three},
        // krd418 cuts the output to its last whole batch; krd418-parallel keeps the bytes
        // written before the failure.
        {"a short last write, then a failed one", "out", "write@1=7,write@2=fail", std::nullopt, 0,
         "", three.substr(0, 7)},
        {"a failed cut", "out", "ftruncate@1=fail", Bytes(40, 'x'), 0, three + Bytes(10, 'x')},
        {"a failed close of the output", "out", "close@1=fail", std::nullopt, 0, three},
        {"an interrupted close of the output", "out", "close@1=eintr", std::nullopt, 1, three},
    };
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_bytes(folder / "in", three_records);
        if (c.older_output) write_bytes(folder / "out", *c.older_output);
        ProcessOptions options;
        options.environment = {
            "LD_PRELOAD=" + library, "KRD418_FAULT_FILE=" + (folder / c.file).string(),
            "KRD418_FAULTS=" + std::string(c.faults),
            // A sanitizer runtime loaded after the library must still start.
            "ASAN_OPTIONS=" + std::string(sanitizer_options != nullptr ? sanitizer_options : "") +
                ":verify_asan_link_order=0"};
        const Outcome outcome =
            run_program(folder.path(), {"in", "out", "S10", "/3-4"}, {}, options);
        EXPECT_EQ(outcome.exit_status, c.expected_exit);
        EXPECT_EQ(outcome.out, "");
        expect_standard_error(outcome);
        EXPECT_EQ(read_bytes(folder / "out"),
                  parallel_program() && c.parallel_output ? *c.parallel_output : c.expected_output);
        EXPECT_EQ(read_bytes(folder / "in"), three_records);
    }
}

// On Windows the share modes refuse the files, for every program on the system: the input
// lets others read only and the output lets others write only. They also catch every
// other name that leads to the input.
TEST(WindowsFiles, ShareModesAndNamesDecideWhatOpens) {
    if (!windows_target()) GTEST_SKIP() << "Windows share modes and names";
    const std::string pipe = "\\\\.\\pipe\\krd418-cli-" + std::to_string(getpid());
    const Bytes piped = random_records(200000 + 77, 5);
    const Bytes piped_output = reference_output(piped, 80, FieldTable{1, {{3, 20}}});
    const CliCase cases[] = {
        {.name = "a reader of the output keeps it unchanged",
         .arguments = {"in", "out", "S10", "/3-4"},
         .before = {{"in", kRoadRecord}, {"out", "older"}},
         .expected_stdout = "",
         .expected_exit = 0,
         .after = {{"in", kRoadRecord}, {"out", "older"}},
         .helper = {"read", "out"}},
        {.name = "a reader that shares writing still keeps the output unchanged",
         .arguments = {"in", "out", "S10", "/3-4"},
         .before = {{"in", kRoadRecord}, {"out", "older"}},
         .expected_stdout = "",
         .expected_exit = 0,
         .after = {{"in", kRoadRecord}, {"out", "older"}},
         .helper = {"read-sharing-writes", "out"}},
        {.name = "a writer of the input keeps the output unchanged",
         .arguments = {"in", "out", "S10", "/3-4"},
         .before = {{"in", kRoadRecord}, {"out", "older"}},
         .expected_stdout = "",
         .expected_exit = 0,
         .after = {{"in", kRoadRecord}, {"out", "older"}},
         .helper = {"write", "in"}},
        {.name = "readers share the input",
         .arguments = {"in", "out", "S10", "/3-4"},
         .before = {{"in", kRoadRecord}, {"out", "older"}},
         .expected_stdout = "",
         .expected_exit = 1,
         .after = {{"in", kRoadRecord}, {"out", kRoadOutput}},
         .helper = {"read", "in"}},
        // Unlike the exclusive lock on POSIX systems.
        {.name = "a writer that shares writing does not keep the output closed",
         .arguments = {"in", "out", "S10", "/3-4"},
         .before = {{"in", kRoadRecord}, {"out", "older"}},
         .expected_stdout = "",
         .expected_exit = 1,
         .after = {{"in", kRoadRecord}, {"out", kRoadOutput}},
         .helper = {"write", "out"}},
        {.name = "the input's name in other case is the input",
         .arguments = {"in", "IN", "S10", "/3-4"},
         .before = {{"in", kRoadRecord}},
         .expected_stdout = "",
         .expected_exit = 0,
         .after = {{"in", kRoadRecord}, {"IN", std::nullopt}}},
        {.name = "the input's name with a trailing dot is the input",
         .arguments = {"in", "in.", "S10", "/3-4"},
         .before = {{"in", kRoadRecord}},
         .expected_stdout = "",
         .expected_exit = 0,
         .after = {{"in", kRoadRecord}, {"in.", std::nullopt}}},
        {.name = "the input's name through a missing folder and back is the input",
         .arguments = {"in", "sub\\..\\in", "S10", "/3-4"},
         .before = {{"in", kRoadRecord}},
         .expected_stdout = "",
         .expected_exit = 0,
         .after = {{"in", kRoadRecord}, {"sub", std::nullopt}}},
        // The C runtime of some toolchains expands them unless told not to.
        {.name = "wildcards reach the program unexpanded",
         .arguments = {"a*", "out", "S10"},
         .before = {{"abc", kRoadRecord}},
         .expected_stdout = "",
         .expected_exit = 0,
         .after = {{"abc", kRoadRecord}, {"out", std::nullopt}}},
        {.name = "NUL is a device, written and never cut",
         .arguments = {"in", "NUL", "S10", "/3-4"},
         .before = {{"in", kRoadRecord}},
         .expected_stdout = "",
         .expected_exit = 1,
         .after = {{"in", kRoadRecord}, {"NUL", std::nullopt}}},
        // A pipe whose writer has gone reports a failed read rather than 0 bytes read.
        {.name = "a named pipe fed in small pieces and then closed",
         .arguments = {pipe, "out", "S80", "/3-20"},
         .before = {{"data", piped}},
         .expected_stdout = "",
         .expected_exit = 1,
         .after = {{"data", piped}, {"out", piped_output}},
         .helper = {"pipe", pipe, "data"}},
    };
    for (const CliCase& c : cases)
        check_case(c);
}

} // namespace
