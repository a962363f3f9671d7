// The threaded whole-file conversion in this process: its output against the reference
// engine at several thread counts, on inputs whose raw runs stay open across many chunks;
// its progress reports; and the step and reason it gives when a file fails.
#include "parallel/parallel_convert.hpp"
#include "platform/file.hpp"
#include "reference_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// A folder of its own under the temporary folder, removed afterwards (portable: these tests
// also run as a Windows program).
struct Folder {
    fs::path path;
    Folder() {
        std::random_device random;
        std::string name = "krd418-parallel-";
        name += std::to_string(random());
        path = fs::temp_directory_path() / name;
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

void save_bytes(const std::string& name, const Bytes& bytes) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

Bytes load_bytes(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Records of mixed kinds, with stretches of bytes that end no raw run (bits 2 and 3 never
// both set) after a 0x00, some longer than any chunk, so runs stay open across chunks and
// chunk heads are converted again. Double-byte records every so often, and a trailing
// incomplete record.
Bytes mixed_input(std::size_t size, std::int32_t record_size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    Bytes bytes(size);
    std::size_t k = 0;
    while (k < size) {
        const auto pick = random() % 100;
        if (pick < 2) {
            // A run opened and then nothing that ends it, for up to about 1.5 MiB.
            bytes[k++] = 0x00;
            const std::size_t open = random() % (pick == 0 ? 1536 * 1024 : 4096);
            for (std::size_t end = std::min(size, k + open); k < end; ++k)
                bytes[k] = static_cast<unsigned char>(random() & 0xF3);
        } else if (pick < 6 && record_size >= 3) {
            // A double-byte record's marker at a record's start.
            k += (record_size - k % record_size) % record_size;
            for (unsigned char marker : {0xF2, 0xF2, 0xC4})
                if (k < size) bytes[k++] = marker;
        } else {
            bytes[k++] = static_cast<unsigned char>(random());
        }
    }
    return bytes;
}

struct Layout {
    std::int32_t record_size;
    FieldTable table;
};

// Both ways of reading: a disk file at its offsets, as chosen when it is opened, and in
// order, as a pipe is read.
const InputReads kReadPaths[] = {InputReads::chosen_at_open, InputReads::in_order};

const char* path_name(InputReads reads) {
    return reads == InputReads::in_order ? "read in order" : "read at offsets";
}

// Chunks of at most 64 KiB: a file of a few megabytes has dozens of chunk ends, each a head
// to fix where a raw run is open across it.
constexpr std::size_t kTestChunkBytes = 64 * 1024;

// Under the sanitizers, which run this code about ten times slower, the heaviest cases take
// a third of their input: still many chunks, and runs open across several of them.
#ifdef KRD418_SANITIZED_BUILD
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr std::size_t kLargeInputBytes = kSanitized ? 1024 * 1024 : 3 * 1024 * 1024;

ParallelOutcome convert(const Folder& folder, const Layout& layout, ParallelOptions options,
                        InputReads reads) {
    return convert_file_parallel((folder / "in").c_str(), (folder / "out").c_str(), layout.table,
                                 layout.record_size, options, reads, kTestChunkBytes);
}

TEST(ParallelConvert, GivesTheReferenceBytesAtEveryThreadCount) {
    const Layout layouts[] = {
        {1, FieldTable{}},
        {7, FieldTable{1, {{2, 4}}}},
        {80, FieldTable{2, {{3, 20}, {40, 30}}}},
        {256, FieldTable{3, {{16, 40}, {100, 40}, {250, 10}}}},
        {1024, FieldTable{1, {{0, 1024}}}},
    };
    Folder folder;
    std::uint64_t seed = 1;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(testing::Message() << "S" << layout.record_size);
        const Bytes input = mixed_input(kLargeInputBytes + 5, layout.record_size, seed++);
        save_bytes(folder / "in", input);
        const Bytes expected = reference_convert(input, layout.record_size, layout.table);
        for (const InputReads reads : kReadPaths) {
            for (const unsigned threads : {1u, 2u, 3u, 8u, 16u}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, " << path_name(reads));
                const ParallelOutcome outcome =
                    convert(folder, layout, {threads, nullptr, nullptr}, reads);
                EXPECT_EQ(outcome.result, 1);
                EXPECT_EQ(outcome.fault, FileFault::none);
                EXPECT_EQ(outcome.written, expected.size());
                EXPECT_TRUE(load_bytes(folder / "out") == expected);
            }
        }
    }
}

// The ends of the chunk arithmetic, with the run's own chunks (the whole records that fit in
// kParallelChunkBytes) and with small ones: no bytes, less than a record, one chunk less a
// record, exactly one and exactly three chunks, a record more, and a trailing part record
// after them. Under the sanitizers the run's own chunks stop at one chunk and a record: the
// small ones cover three.
TEST(ParallelConvert, GivesTheReferenceBytesAtTheChunksEnds) {
    const Layout layout{80, FieldTable{1, {{10, 20}}}};
    Folder folder;
    for (const std::size_t chunk_bytes : {std::size_t{0}, kTestChunkBytes}) {
        const std::size_t chunk = (chunk_bytes != 0 ? chunk_bytes : kParallelChunkBytes) / 80 * 80;
        const std::size_t sizes[] = {0,
                                     1,
                                     79,
                                     80,
                                     chunk - 80,
                                     chunk,
                                     chunk + 1,
                                     chunk + 80,
                                     3 * chunk,
                                     3 * chunk + 79,
                                     3 * chunk + 80};
        for (const std::size_t size : sizes) {
            if (kSanitized && chunk_bytes == 0 && size > chunk + 80) continue;
            const Bytes input = mixed_input(size, layout.record_size, size + 3);
            save_bytes(folder / "in", input);
            const Bytes expected = reference_convert(input, layout.record_size, layout.table);
            for (const InputReads reads : kReadPaths) {
                for (const unsigned threads : {0u, 1u, 2u, 5u}) {
                    SCOPED_TRACE(testing::Message()
                                 << size << " bytes in chunks of " << chunk << ", " << threads
                                 << " threads, " << path_name(reads));
                    save_bytes(folder / "out", Bytes(size + 100, 'x'));
                    const ParallelOutcome outcome = convert_file_parallel(
                        (folder / "in").c_str(), (folder / "out").c_str(), layout.table,
                        layout.record_size, {threads, nullptr, nullptr}, reads, chunk_bytes);
                    EXPECT_EQ(outcome.result, 1);
                    EXPECT_EQ(outcome.written, expected.size());
                    EXPECT_TRUE(load_bytes(folder / "out") == expected);
                }
            }
        }
    }
}

struct Reports {
    std::vector<std::uint64_t> done;
    std::uint64_t total = 0;
};

void record_progress(void* context, std::uint64_t done, std::uint64_t total) {
    auto* reports = static_cast<Reports*>(context);
    reports->done.push_back(done);
    reports->total = total;
}

// Reports come from one thread, never go back, and end at the input's whole records, in
// input bytes: the fields here shrink, so the output is shorter.
TEST(ParallelConvert, ReportsProgressUpToTheWholeRecords) {
    Folder folder;
    const Layout layout{256, FieldTable{2, {{16, 40}, {100, 40}}}};
    const Bytes input = mixed_input(5 * 1024 * 1024 + 77, layout.record_size, 9);
    save_bytes(folder / "in", input);
    const std::uint64_t whole = input.size() / 256 * 256;
    ASSERT_LT(reference_convert(input, layout.record_size, layout.table).size(), whole);
    for (const InputReads reads : kReadPaths) {
        SCOPED_TRACE(path_name(reads));
        Reports reports;
        const ParallelOutcome outcome =
            convert(folder, layout, {4, record_progress, &reports}, reads);
        EXPECT_EQ(outcome.result, 1);
        // Read in order, a disk file's size is known as well.
        EXPECT_EQ(reports.total, whole);
        ASSERT_GT(reports.done.size(), 1u);
        EXPECT_TRUE(std::is_sorted(reports.done.begin(), reports.done.end()));
        EXPECT_EQ(reports.done.back(), whole);
    }
}

// The threads of the process, where the system lists them (Linux); 0 elsewhere.
std::size_t threads_running() {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator entry("/proc/self/task", error), end; !error && entry != end;
         entry.increment(error))
        ++count;
    return error ? 0 : count;
}

struct ThreadCount {
    std::size_t most = 0;
};

void count_threads(void* context, std::uint64_t, std::uint64_t) {
    auto* count = static_cast<ThreadCount*>(context);
    count->most = std::max(count->most, threads_running());
}

// Raw runs opened by the last byte of a chunk (0x00) and ended by a byte with bits 2 and 3
// set (0x4C) at every distance into the next chunk: at once, within its first record, just
// before and after the first part of a head read again, far into it, at its last byte, and
// not at all (the chunk after it is entered inside the same run). Between them, 0x41 bytes,
// which start and end nothing and are copied inside a run but converted outside one, so a
// head fixed short of its last record shows.
TEST(ParallelConvert, FixesTheWholeHeadOfAChunkEnteredInsideARun) {
    const Layout layout{80, FieldTable{}};
    const std::size_t chunk = kTestChunkBytes / 80 * 80;
    const std::size_t head_part = 16 * 1024 / 80 * 80; // the first part read again
    const std::size_t run_ends[] = {
        0,         1,        79, 80, head_part - 1, head_part, head_part + 1, 2 * head_part + 5,
        chunk - 1, chunk + 7};
    const std::size_t chunks = std::size(run_ends) + 2;
    Bytes input(chunks * chunk, 0x41);
    for (std::size_t k = 0; k < std::size(run_ends); ++k) {
        const std::size_t start = (k + 1) * chunk;
        input[start - 1] = 0x00;
        input[start + run_ends[k]] = 0x4C;
    }
    Folder folder;
    save_bytes(folder / "in", input);
    const Bytes expected = reference_convert(input, layout.record_size, layout.table);
    for (const InputReads reads : kReadPaths) {
        for (const unsigned threads : {2u, 3u, 8u}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << path_name(reads));
            const ParallelOutcome outcome =
                convert(folder, layout, {threads, nullptr, nullptr}, reads);
            EXPECT_EQ(outcome.result, 1);
            EXPECT_TRUE(load_bytes(folder / "out") == expected);
        }
    }
}

// More threads than 256 are 256: the run still converts, with no more threads than that.
TEST(ParallelConvert, TakesAtMost256Threads) {
    Folder folder;
    const Layout layout{80, FieldTable{}};
    const Bytes input = mixed_input(2 * 1024 * 1024, layout.record_size, 5);
    save_bytes(folder / "in", input);
    const Bytes expected = reference_convert(input, layout.record_size, layout.table);
    for (const unsigned threads : {257u, ~0u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        ThreadCount count;
        // Read in order, the threads are not cut down to the chunks of the file.
        const ParallelOutcome outcome =
            convert(folder, layout, {threads, count_threads, &count}, InputReads::in_order);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.fault, FileFault::none);
        EXPECT_TRUE(load_bytes(folder / "out") == expected);
        EXPECT_LE(count.most, 256u);
    }
}

// A file that gives less than its size says (as those in /sys do) has simply ended: the
// bytes it gave are converted and the run succeeds, on both paths.
TEST(ParallelConvert, ConvertsAFileThatGivesLessThanItsSize) {
    const char* const candidates[] = {"/sys/devices/system/cpu/online",
                                      "/sys/devices/system/cpu/possible", "/sys/kernel/osrelease",
                                      "/sys/power/state"};
    std::string name;
    Bytes content;
    for (const char* candidate : candidates) {
        std::error_code error;
        const auto size = fs::file_size(candidate, error);
        if (error) continue;
        content = load_bytes(candidate);
        if (!content.empty() && content.size() < size) {
            name = candidate;
            break;
        }
    }
    if (name.empty()) GTEST_SKIP() << "no file here gives less than its size";
    Folder folder;
    const Bytes expected = reference_convert(content, 1, FieldTable{});
    for (const InputReads reads : kReadPaths) {
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(testing::Message()
                         << name << ", " << threads << " threads, " << path_name(reads));
            const ParallelOutcome outcome =
                convert_file_parallel(name.c_str(), (folder / "out").c_str(), FieldTable{}, 1,
                                      {threads, nullptr, nullptr}, reads, kTestChunkBytes);
            EXPECT_EQ(outcome.result, 1);
            EXPECT_EQ(outcome.fault, FileFault::none);
            EXPECT_TRUE(load_bytes(folder / "out") == expected);
        }
    }
}

// Changes made to the input while it is read, after the first chunk is written.
struct Change {
    std::string name;
    std::uintmax_t new_size;
    bool done = false;
    bool refused = false; // the system would not let the file change (Windows share modes)
};

void change_input(void* context, std::uint64_t, std::uint64_t) {
    auto* change = static_cast<Change*>(context);
    if (change->done) return;
    change->done = true;
    std::error_code error;
    if (change->new_size > fs::file_size(change->name)) {
        std::ofstream more(change->name, std::ios::binary | std::ios::app);
        more << std::string(change->new_size - fs::file_size(change->name), '\xC1');
        change->refused = !more.flush();
    } else {
        fs::resize_file(change->name, change->new_size, error);
        change->refused = static_cast<bool>(error);
    }
}

// A file that grows while read is converted up to the size it had when opened; one that
// becomes shorter is a failed read, leaving the conversion of what was read before.
TEST(ParallelConvert, AFileThatGrowsOrShrinksWhileRead) {
    const Layout layout{256, FieldTable{2, {{16, 40}, {100, 40}}}};
    const Bytes input = mixed_input(4 * 1024 * 1024 + 512, layout.record_size, 13);
    const Bytes expected = reference_convert(input, layout.record_size, layout.table);
    Folder folder;
    for (const bool grows : {true, false}) {
        for (const unsigned threads : {1u, 2u, 6u}) {
            SCOPED_TRACE(testing::Message()
                         << (grows ? "grows" : "shrinks") << ", " << threads << " threads");
            save_bytes(folder / "in", input);
            // Cut at a page's start (2 MiB): a cut inside a page zeroes the rest of that page,
            // which a read at the same moment may see as data.
            const std::size_t cut = 2 * 1024 * 1024;
            Change change{folder / "in", grows ? input.size() + 1000000 : cut};
            const ParallelOutcome outcome = convert(
                folder, layout, {threads, change_input, &change}, InputReads::chosen_at_open);
            if (change.refused) GTEST_SKIP() << "the input cannot be changed while it is read";
            const Bytes output = load_bytes(folder / "out");
            if (grows) {
                EXPECT_EQ(outcome.result, 1);
                EXPECT_TRUE(output == expected);
                continue;
            }
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(outcome.fault, FileFault::read);
            EXPECT_EQ(outcome.system_error, kFileShrank);
            EXPECT_EQ(outcome.written, output.size());
            // Every record left was converted; with more threads, chunks read before the
            // cut may have been converted too, in order.
            const Bytes left(input.begin(), input.begin() + static_cast<long>(cut));
            const Bytes left_output = reference_convert(left, layout.record_size, layout.table);
            if (threads == 1) {
                EXPECT_TRUE(output == left_output);
            } else {
                EXPECT_GE(output.size(), left_output.size());
                EXPECT_LT(output.size(), expected.size());
                EXPECT_TRUE(std::equal(output.begin(), output.end(), expected.begin()));
            }
        }
    }
}

struct Cancel {
    int chunks_left;
    int asked = 0;
};

bool cancel_after(void* context) {
    auto* cancel = static_cast<Cancel*>(context);
    ++cancel->asked;
    return cancel->chunks_left-- <= 0;
}

// Asked after each chunk written; a yes stops the run, leaving the chunks written so far.
TEST(ParallelConvert, StopsWhenCancelled) {
    const Layout layout{80, FieldTable{1, {{10, 20}}}};
    const Bytes input = mixed_input(3 * 1024 * 1024, layout.record_size, 17);
    const Bytes expected = reference_convert(input, layout.record_size, layout.table);
    Folder folder;
    save_bytes(folder / "in", input);
    for (const InputReads reads : kReadPaths) {
        for (const int chunks : {0, 3}) {
            SCOPED_TRACE(testing::Message() << chunks << " chunks, " << path_name(reads));
            Cancel cancel{chunks};
            ParallelOptions options{4, nullptr, nullptr};
            options.cancel = cancel_after;
            options.cancel_context = &cancel;
            const ParallelOutcome outcome = convert(folder, layout, options, reads);
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(outcome.fault, FileFault::cancelled);
            EXPECT_EQ(cancel.asked, chunks + 1);
            const Bytes output = load_bytes(folder / "out");
            EXPECT_EQ(outcome.written, output.size());
            EXPECT_GT(output.size(), 0u);
            EXPECT_LT(output.size(), expected.size());
            EXPECT_TRUE(std::equal(output.begin(), output.end(), expected.begin()));
        }
    }
}

// The writer of the first chunk holds on in its progress report until a thread that read
// ahead waits for a free buffer, then goes on or stops the run: either way that thread must
// be woken, not left to find the buffer free at the end of its wait's time limit (which only
// slows a run, so only the count of such waits shows it).
struct HeldWriter {
    std::uint64_t waits_before;
    bool stop;
    bool held = false;
};

void hold_first_write(void* context, std::uint64_t, std::uint64_t) {
    auto* writer = static_cast<HeldWriter*>(context);
    if (writer->held) return;
    writer->held = true;
    while (slot_wait_counts().begun == writer->waits_before)
        std::this_thread::yield();
}

bool stop_if_asked(void* context) {
    return static_cast<HeldWriter*>(context)->stop;
}

TEST(ParallelConvert, WakesAThreadWaitingForABufferWhenItIsWrittenOrTheRunStops) {
    const Layout layout{80, FieldTable{1, {{10, 20}}}};
    const Bytes input = mixed_input(40 * kTestChunkBytes, layout.record_size, 23);
    const Bytes expected = reference_convert(input, layout.record_size, layout.table);
    Folder folder;
    save_bytes(folder / "in", input);
    for (const bool stop : {false, true}) {
        for (const InputReads reads : kReadPaths) {
            for (const unsigned threads : {2u, 4u}) {
                SCOPED_TRACE(testing::Message() << (stop ? "stopped, " : "written, ") << threads
                                                << " threads, " << path_name(reads));
                const SlotWaitCounts before = slot_wait_counts();
                HeldWriter writer{before.begun, stop};
                ParallelOptions options{threads, hold_first_write, &writer};
                options.cancel = stop_if_asked;
                options.cancel_context = &writer;
                const ParallelOutcome outcome = convert(folder, layout, options, reads);
                const SlotWaitCounts after = slot_wait_counts();
                EXPECT_GT(after.begun, before.begun);
                EXPECT_EQ(after.wakes_lost, before.wakes_lost);
                EXPECT_EQ(outcome.fault, stop ? FileFault::cancelled : FileFault::none);
                const Bytes output = load_bytes(folder / "out");
                EXPECT_EQ(outcome.written, output.size());
                EXPECT_TRUE(stop ? output.size() < expected.size() : output == expected);
                EXPECT_TRUE(std::equal(output.begin(), output.end(), expected.begin()));
            }
        }
    }
}

// A read or a write that fails is the run's fault even when the cancel callback, asked after
// every chunk, would stop the run: the caller learns what failed, not that it stopped.
TEST(ParallelConvert, AFailedReadOrWriteIsNoCancel) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /proc/self/mem and /dev/full (Linux)";
#endif
    if (!fs::exists("/proc/self/mem") || !fs::exists("/dev/full"))
        GTEST_SKIP() << "needs /proc/self/mem and /dev/full (Linux)";
    Folder folder;
    save_bytes(folder / "in", mixed_input(3 * kTestChunkBytes, 80, 29));
    struct Case {
        std::string input;  // /proc/self/mem opens, and its first read fails
        std::string output; // /dev/full takes no byte
        FileFault fault;
    };
    const Case cases[] = {
        {"/proc/self/mem", folder / "out", FileFault::read},
        {folder / "in", "/dev/full", FileFault::write},
    };
    for (const Case& c : cases) {
        for (const InputReads reads : kReadPaths) {
            for (const unsigned threads : {1u, 3u}) {
                SCOPED_TRACE(testing::Message() << c.input << " into " << c.output << ", "
                                                << threads << " threads, " << path_name(reads));
                Cancel always{0};
                ParallelOptions options{threads, nullptr, nullptr};
                options.cancel = cancel_after;
                options.cancel_context = &always;
                const ParallelOutcome outcome =
                    convert_file_parallel(c.input.c_str(), c.output.c_str(), FieldTable{}, 80,
                                          options, reads, kTestChunkBytes);
                EXPECT_EQ(outcome.result, 0);
                EXPECT_EQ(outcome.fault, c.fault);
                EXPECT_EQ(outcome.written, 0u);
            }
        }
    }
}

TEST(ParallelConvert, NamesTheStepThatFailed) {
    Folder folder;
    const Bytes record{0xC1, 0xC2, 0xC3, 0xC4};
    save_bytes(folder / "in", record);
    fs::create_directory(folder.path / "folder");
    const ParallelOptions options{3, nullptr, nullptr};

    ParallelOutcome outcome = convert_file_parallel(
        (folder / "missing").c_str(), (folder / "out").c_str(), FieldTable{}, 4, options);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.fault, FileFault::open_input);
    EXPECT_NE(outcome.system_error, 0);
    EXPECT_FALSE(fs::exists(folder.path / "out"));

    outcome = convert_file_parallel((folder / "in").c_str(), (folder / "folder").c_str(),
                                    FieldTable{}, 4, options);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.fault, FileFault::open_output);
    EXPECT_NE(outcome.system_error, 0);

    outcome = convert_file_parallel((folder / "in").c_str(), (folder / "in").c_str(), FieldTable{},
                                    4, options);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.fault, FileFault::open_output);
    EXPECT_TRUE(load_bytes(folder / "in") == record);

    // As convert_file: a record size out of range fails after both files are open, and the
    // output is left empty.
    save_bytes(folder / "out", {'o', 'l', 'd'});
    outcome = convert_file_parallel((folder / "in").c_str(), (folder / "out").c_str(), FieldTable{},
                                    0, options);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(load_bytes(folder / "out").empty());
}

// The default thread count, as the manual page gives it: 3 with the AVX-512 sets, 6 with the
// scalar loop, 4 with any other, never more than the processors, at least one.
TEST(ParallelConvert, DefaultThreadCountFollowsTheKernelSetAndTheProcessors) {
    struct Case {
        unsigned processors;
        const char* kernels;
        unsigned expected;
    };
    const Case cases[] = {
        {8, "avx512", 3}, {8, "avx512bw", 3}, {8, "avx2", 4},   {8, "scalar", 6}, {5, "scalar", 5},
        {7, "scalar", 6}, {8, "neon", 4},     {8, "z13", 4},    {8, nullptr, 4},  {64, "avx2", 4},
        {3, "avx2", 3},   {2, "avx512", 2},   {2, "scalar", 2}, {1, "avx2", 1},   {0, "avx2", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.processors << " processors, "
                                        << (c.kernels != nullptr ? c.kernels : "no set"));
        EXPECT_EQ(default_thread_count(c.processors, c.kernels), c.expected);
    }
}

// The texts the program prints behind the file's name.
TEST(ParallelConvert, DescribesTheLayersOwnRefusals) {
    char text[128];
    describe_file_error(kFileLockedElsewhere, text, sizeof text);
    EXPECT_STREQ(text, "another process holds a lock on it");
    describe_file_error(kFileIsTheInput, text, sizeof text);
    EXPECT_STREQ(text, "it is the input file");
    describe_file_error(kFileShrank, text, sizeof text);
    EXPECT_STREQ(text, "it became shorter while it was read");
    char small[8];
    describe_file_error(kFileIsTheInput, small, sizeof small);
    EXPECT_STREQ(small, "it is t");
    EXPECT_GE(available_processors(), 1u);
}

} // namespace
