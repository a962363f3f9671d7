// The threaded whole-file conversion in this process: its output against the reference
// engine at several thread counts, on inputs whose raw runs stay open across many chunks;
// its progress reports; and the step and reason it gives when a file fails.
#include "parallel/parallel_convert.hpp"
#include "platform/file.hpp"
#include "reference_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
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
        const Bytes input = mixed_input(3 * 1024 * 1024 + 5, layout.record_size, seed++);
        save_bytes(folder / "in", input);
        const Bytes expected = reference_convert(input, layout.record_size, layout.table);
        for (const unsigned threads : {1u, 2u, 3u, 8u, 16u}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            const ParallelOutcome outcome = convert_file_parallel(
                (folder / "in").c_str(), (folder / "out").c_str(), layout.table, layout.record_size,
                {threads, nullptr, nullptr});
            EXPECT_EQ(outcome.result, 1);
            EXPECT_EQ(outcome.fault, FileFault::none);
            EXPECT_EQ(outcome.written, expected.size());
            EXPECT_TRUE(load_bytes(folder / "out") == expected);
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

// Reports come from one thread, never go back, and end at the input's whole records.
TEST(ParallelConvert, ReportsProgressUpToTheWholeRecords) {
    Folder folder;
    const Bytes input = mixed_input(5 * 1024 * 1024 + 77, 80, 9);
    save_bytes(folder / "in", input);
    Reports reports;
    const ParallelOutcome outcome =
        convert_file_parallel((folder / "in").c_str(), (folder / "out").c_str(), FieldTable{}, 80,
                              {4, record_progress, &reports});
    EXPECT_EQ(outcome.result, 1);
    const std::uint64_t whole = input.size() / 80 * 80;
    EXPECT_EQ(reports.total, whole);
    ASSERT_GT(reports.done.size(), 1u);
    EXPECT_TRUE(std::is_sorted(reports.done.begin(), reports.done.end()));
    EXPECT_EQ(reports.done.back(), whole);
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
