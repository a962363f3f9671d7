// The C API of libkrd418, through the shared library as a program links it: the refusals
// and their messages, and every way of converting against the reference engine.
#include "expected_messages.hpp"
#include "reference_engine.hpp"

#include <krd418.h>

#if !defined(_WIN32)
#include "process_runner.hpp"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

struct JobDeleter {
    void operator()(krd418_job* job) const { krd418_job_free(job); }
};
using Job = std::unique_ptr<krd418_job, JobDeleter>;

Job make_job(const char* record_size, std::vector<const char*> fields) {
    krd418_job* job = nullptr;
    EXPECT_EQ(krd418_job_new(record_size, fields.data(), fields.size(), &job), KRD418_OK);
    return Job(job);
}

// Records where raw runs are common and long, some of them double-byte records (22D at
// their start) whose fields hold run-ending bytes and 0x00.
Bytes random_records(std::mt19937_64& random, std::size_t record_size, std::size_t records) {
    static const unsigned char kNoRunEnd[] = {0x40, 0xC1, 0xC2, 0xC9, 0xD1, 0xE2, 0xF0,
                                              0xF5, 0xF9, 0x81, 0x4B, 0x30, 0x21, 0x22};
    Bytes input(record_size * records);
    for (std::size_t r = 0; r < records; ++r) {
        unsigned char* record = input.data() + r * record_size;
        for (std::size_t k = 0; k < record_size; ++k) {
            const auto pick = static_cast<unsigned>(random() % 1000);
            record[k] = pick < 8    ? 0x00
                        : pick < 20 ? static_cast<unsigned char>(0x0C | (random() & 0xF3))
                                    : kNoRunEnd[random() % sizeof kNoRunEnd];
        }
        if (record_size >= 3 && random() % 3 == 0)
            record[0] = 0xF2, record[1] = 0xF2, record[2] = 0xC4;
    }
    return input;
}

// The job's arguments and the same fields as the reference engine takes them.
struct Shape {
    const char* record_size;
    std::vector<const char*> fields;
    std::int32_t size;
    FieldTable table;
};

const Shape kShapes[] = {
    {"S80", {"/8-12", "/40-20"}, 80, {2, {{8, 12}, {40, 20}}}},
    {"S7", {"/3-4"}, 7, {1, {{3, 4}}}},
    {"S1", {}, 1, {0, {}}},
};

Bytes reference(const Bytes& input, const Shape& shape) {
    return reference_convert(input, shape.size, shape.table);
}

TEST(LibraryJob, RefusesAsKrd418DoesWithItsMessages) {
    struct Case {
        const char* name;
        std::vector<const char*> argv; // after INPUT OUTPUT, as krd418 reads them
        krd418_status status;
        const std::string* message;
    };
    const Case cases[] = {
        {"no record size", {}, KRD418_RECORD_SIZE_OPTION, &kRecordSizeOptionMessage},
        {"lower-case s", {"s80"}, KRD418_RECORD_SIZE_OPTION, &kRecordSizeOptionMessage},
        {"size 0", {"S0"}, KRD418_RECORD_SIZE, &kRecordSizeMessage},
        {"size 1025", {"S1025"}, KRD418_RECORD_SIZE, &kRecordSizeMessage},
        {"size past 32 bits", {"S4294967377"}, KRD418_RECORD_SIZE, &kRecordSizeMessage},
        {"field without a slash", {"S80", "8-12"}, KRD418_FIELD_ARGUMENT, &kFieldArgumentMessage},
        {"field with two hyphens",
         {"S80", "/8-1-2"},
         KRD418_FIELD_ARGUMENT,
         &kFieldArgumentMessage},
        {"eleven fields",
         {"S80", "/1-1", "/2-1", "/3-1", "/4-1", "/5-1", "/6-1", "/7-1", "/8-1", "/9-1", "/10-1",
          "/11-1"},
         KRD418_FIELD_ARGUMENT,
         &kFieldArgumentMessage},
        {"the number rule: blanks, a sign, the rest ignored",
         {"S \t+80x", "/ 8-12abc"},
         KRD418_OK,
         nullptr},
        {"ten fields",
         {"S80", "/1-1", "/2-1", "/3-1", "/4-1", "/5-1", "/6-1", "/7-1", "/8-1", "/9-1", "/10-1"},
         KRD418_OK,
         nullptr},
    };
    for (const Case& c : cases) {
        krd418_job* job = reinterpret_cast<krd418_job*>(1);
        const char* size = c.argv.empty() ? nullptr : c.argv[0];
        const std::vector<const char*> fields(c.argv.begin() + (c.argv.empty() ? 0 : 1),
                                              c.argv.end());
        EXPECT_EQ(krd418_job_new(size, fields.data(), fields.size(), &job), c.status) << c.name;
        EXPECT_EQ(job != nullptr, c.status == KRD418_OK) << c.name;
        krd418_job_free(job);

        // The whole argument vector gives the same answer.
        std::vector<const char*> argv = {"krd418", "in", "out"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        job = nullptr;
        EXPECT_EQ(krd418_job_from_arguments(static_cast<int>(argv.size()), argv.data(), &job),
                  c.status)
            << c.name;
        krd418_job_free(job);

        if (c.message != nullptr) {
            std::size_t length = 0;
            const char* text = krd418_message(c.status, KRD418_TEXT_SHIFT_JIS, &length);
            EXPECT_EQ(std::string(text, length), *c.message) << c.name;
            EXPECT_EQ(std::string(text), *c.message) << c.name << ": ends with a NUL";
        }
    }
    const char* two[] = {"krd418", "in"};
    krd418_job* job = nullptr;
    EXPECT_EQ(krd418_job_from_arguments(2, two, &job), KRD418_PARAMETERS);
    EXPECT_EQ(std::string(krd418_message(KRD418_PARAMETERS, KRD418_TEXT_SHIFT_JIS, nullptr)),
              kParametersMessage);
}

TEST(LibraryJob, GivesTheMessagesInUtf8AndEnglishForTheRest) {
    // The UTF-8 texts written out as bytes, not taken from the library's source.
    EXPECT_EQ(std::string(krd418_message(KRD418_RECORD_SIZE, KRD418_TEXT_UTF8, nullptr)),
              "\xE3\x83\xAC\xE3\x82\xB3\xE3\x83\xBC\xE3\x83\x89\xE3\x82\xB5\xE3\x82\xA4\xE3\x82"
              "\xBA\xE3\x81\x8C\xE4\xB8\x8D\xE6\xAD\xA3\xE3\x81\xA7\xE3\x81\x99\xEF\xBC\x88KRD418"
              "\xEF\xBC\x89");
    // 31: no status, yet within the values the enum holds.
    for (krd418_status status : {KRD418_OK, KRD418_OUTPUT_TOO_SMALL, KRD418_OPEN_INPUT,
                                 KRD418_WRITE, static_cast<krd418_status>(31)}) {
        const char* text = krd418_message(status, KRD418_TEXT_UTF8, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::string(text).size(), 3u) << status;
        EXPECT_TRUE(std::all_of(text, text + std::string(text).size(), [](char c) {
            return c >= 0x20 && c < 0x7F;
        })) << status;
    }
}

TEST(LibraryJob, NamesItsVersion) {
    EXPECT_EQ(std::string(krd418_version()), KRD418_EXPECTED_VERSION);
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(KRD418_EXPECTED_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    EXPECT_EQ(krd418_version_number(), major * 10000 + minor * 100 + patch);
}

TEST(LibraryConvert, OneCallGivesTheReferenceBytesAndIgnoresTheTrailingBytes) {
    std::mt19937_64 random(19);
    for (const Shape& shape : kShapes) {
        const Job job = make_job(shape.record_size, shape.fields);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(krd418_job_record_size(job.get()), static_cast<std::size_t>(shape.size));
        for (std::size_t records : {0, 1, 2, 37, 4000}) {
            Bytes input = random_records(random, shape.size, records);
            const Bytes expected = reference(input, shape);
            for (std::size_t trailing = 1; trailing < static_cast<std::size_t>(shape.size);
                 trailing += 3)
                input.push_back(0x00);
            // Separate buffers, with just enough room and with one byte too little.
            const std::size_t whole = records * shape.size;
            Bytes output(whole + 1, 0xEE);
            std::size_t size = 99;
            ASSERT_EQ(
                krd418_convert(job.get(), input.data(), input.size(), output.data(), whole, &size),
                KRD418_OK);
            EXPECT_EQ(Bytes(output.begin(), output.begin() + size), expected)
                << shape.record_size << " " << records;
            if (whole > 0) {
                EXPECT_EQ(krd418_convert(job.get(), input.data(), input.size(), output.data(),
                                         whole - 1, &size),
                          KRD418_OUTPUT_TOO_SMALL);
            }
            // In place.
            Bytes in_place = input;
            ASSERT_EQ(krd418_convert(job.get(), in_place.data(), in_place.size(), in_place.data(),
                                     in_place.size(), &size),
                      KRD418_OK);
            EXPECT_EQ(Bytes(in_place.begin(), in_place.begin() + size), expected);
        }
    }
    krd418_job* job = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(krd418_convert(nullptr, "", 0, nullptr, 0, &size), KRD418_INVALID_ARGUMENT);
    EXPECT_EQ(krd418_job_new("S8", nullptr, 1, &job), KRD418_INVALID_ARGUMENT);
    EXPECT_EQ(job, nullptr);
}

TEST(LibraryConvert, StreamingInRandomPiecesGivesTheOneCallBytes) {
    std::mt19937_64 random(20);
    for (const Shape& shape : kShapes) {
        const Job job = make_job(shape.record_size, shape.fields);
        const std::size_t size = static_cast<std::size_t>(shape.size);
        for (int round = 0; round < 20; ++round) {
            Bytes input = random_records(random, size, 1 + random() % 500);
            const Bytes expected = reference(input, shape);
            input.resize(input.size() + random() % size); // a partial record at the end
            // The caller's own buffers: pieces of random length arrive; what the stream
            // leaves unread is carried to the next call, as a reader of a socket would.
            krd418_stream stream;
            krd418_stream_init(&stream, job.get());
            Bytes pending, output;
            std::size_t at = 0;
            while (at < input.size()) {
                const std::size_t piece =
                    std::min<std::size_t>(input.size() - at, random() % (3 * size + 2));
                pending.insert(pending.end(), input.begin() + at, input.begin() + at + piece);
                at += piece;
                Bytes room(random() % (4 * size + 1));
                krd418_in_buffer in{pending.data(), pending.size(), 0};
                krd418_out_buffer out{room.data(), room.size(), 0};
                ASSERT_EQ(krd418_stream_convert(&stream, &in, &out), KRD418_OK);
                EXPECT_EQ(in.pos % size, 0u);
                EXPECT_LE(out.pos, out.size);
                output.insert(output.end(), room.begin(), room.begin() + out.pos);
                pending.erase(pending.begin(), pending.begin() + in.pos);
            }
            // The rest, with room enough.
            Bytes room(pending.size());
            krd418_in_buffer in{pending.data(), pending.size(), 0};
            krd418_out_buffer out{room.data(), room.size(), 0};
            ASSERT_EQ(krd418_stream_convert(&stream, &in, &out), KRD418_OK);
            output.insert(output.end(), room.begin(), room.begin() + out.pos);
            EXPECT_EQ(pending.size() - in.pos, input.size() % size);
            EXPECT_EQ(output, expected) << shape.record_size << " round " << round;
        }
    }
}

TEST(LibraryConvert, StretchesJoinedWithTheirHeadsFixedGiveTheOneCallBytes) {
    std::mt19937_64 random(21);
    for (const Shape& shape : kShapes) {
        const Job job = make_job(shape.record_size, shape.fields);
        const std::size_t size = static_cast<std::size_t>(shape.size);
        for (int round = 0; round < 30; ++round) {
            const std::size_t records = 1 + random() % 400;
            const Bytes input = random_records(random, size, records);
            const Bytes expected = reference(input, shape);
            std::vector<std::size_t> cuts = {0};
            for (std::size_t r = 1; r < records; ++r) {
                if (random() % 5 == 0) cuts.push_back(r);
            }
            cuts.push_back(records);
            // Every stretch converted apart (in place for odd ones), then joined.
            Bytes output;
            int entry = 0;
            for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
                const unsigned char* records_in = input.data() + cuts[k] * size;
                const std::size_t bytes = (cuts[k + 1] - cuts[k]) * size;
                Bytes piece(records_in, records_in + bytes);
                krd418_stretch stretch;
                ASSERT_EQ(krd418_convert_stretch(job.get(), piece.data(), piece.size(),
                                                 piece.data(), piece.size(), &stretch),
                          KRD418_OK);
                if (entry != 0) {
                    std::size_t head = 0;
                    ASSERT_EQ(krd418_fix_stretch_head(job.get(), records_in, &stretch, piece.data(),
                                                      &head),
                              KRD418_OK);
                    EXPECT_LE(head, stretch.output_size);
                }
                output.insert(output.end(), piece.begin(), piece.begin() + stretch.output_size);
                entry = entry != 0 ? stretch.exit_if_inside : stretch.exit_if_outside;
            }
            EXPECT_EQ(output, expected) << shape.record_size << " round " << round;
            // The records function carries the flag the same way.
            int raw_run = 0;
            std::size_t first = 0, second = 0;
            const std::size_t half = records / 2;
            Bytes two(input.size());
            ASSERT_EQ(krd418_convert_records(job.get(), input.data(), half, two.data(), two.size(),
                                             &raw_run, &first),
                      KRD418_OK);
            ASSERT_EQ(krd418_convert_records(job.get(), input.data() + half * size, records - half,
                                             two.data() + first, two.size() - first, &raw_run,
                                             &second),
                      KRD418_OK);
            EXPECT_EQ(Bytes(two.begin(), two.begin() + first + second), expected);
        }
    }
}

TEST(LibraryConvert, OneJobServesManyThreadsAtOnce) {
    const Shape& shape = kShapes[0];
    const Job job = make_job(shape.record_size, shape.fields);
    std::vector<Bytes> inputs, outputs(8);
    std::mt19937_64 random(22);
    for (int k = 0; k < 8; ++k)
        inputs.push_back(random_records(random, shape.size, 3000 + k));
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) {
        threads.emplace_back([&, k] {
            for (int pass = 0; pass < 20; ++pass) {
                Bytes output(inputs[k].size());
                std::size_t size = 0;
                if (krd418_convert(job.get(), inputs[k].data(), inputs[k].size(), output.data(),
                                   output.size(), &size) != KRD418_OK)
                    return;
                output.resize(size);
                if (pass > 0 && output != outputs[k]) return outputs[k].clear();
                outputs[k] = output;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(outputs[k], reference(inputs[k], shape)) << "thread " << k;
}

TEST(LibraryFile, ConvertsAFileWithThreadsAndNamesTheSystemsReason) {
    const Shape& shape = kShapes[0];
    const Job job = make_job(shape.record_size, shape.fields);
    const auto folder = std::filesystem::temp_directory_path() /
                        ("krd418_library_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::mt19937_64 random(23);
    Bytes input = random_records(random, shape.size, 50000);
    const Bytes expected = reference(input, shape);
    input.push_back(0x40); // a trailing byte, ignored
    {
        std::ofstream file(folder / "in", std::ios::binary);
        file.write(reinterpret_cast<const char*>(input.data()),
                   static_cast<std::streamsize>(input.size()));
    }
    for (unsigned threads : {1u, 3u, 0u}) {
        const std::string out = (folder / ("out" + std::to_string(threads))).string();
        krd418_file_result result{-1, 0, {}};
        ASSERT_EQ(
            krd418_convert_file(job.get(), (folder / "in").c_str(), out.c_str(), threads, &result),
            KRD418_OK);
        EXPECT_EQ(result.system_error, 0);
        std::ifstream file(out, std::ios::binary);
        const Bytes written((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
        EXPECT_EQ(written, expected) << threads << " threads";
    }
    krd418_file_result result{};
    EXPECT_EQ(krd418_convert_file(job.get(), (folder / "missing").c_str(),
                                  (folder / "never").c_str(), 2, &result),
              KRD418_OPEN_INPUT);
    EXPECT_EQ(result.system_error, ENOENT);
    EXPECT_STREQ(result.reason, std::strerror(ENOENT));
    EXPECT_FALSE(std::filesystem::exists(folder / "never"));
    // The file layer's own refusal, under another name for the same file.
    std::filesystem::create_symlink(folder / "in", folder / "link");
    EXPECT_EQ(krd418_convert_file(job.get(), (folder / "in").c_str(), (folder / "link").c_str(), 2,
                                  &result),
              KRD418_OPEN_OUTPUT);
    EXPECT_LT(result.system_error, 0);
    EXPECT_STREQ(result.reason, "it is the input file");
    EXPECT_EQ(std::filesystem::file_size(folder / "in"), input.size());
    std::filesystem::remove_all(folder);
}

// Files of records for the file call, removed with their folder.
class FileFolder {
  public:
    FileFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("krd418_library_file_" + std::to_string(::getpid()) + "_" +
                 std::to_string(counter_++))) {
        std::filesystem::create_directories(path_);
    }
    ~FileFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    FileFolder(const FileFolder&) = delete;
    FileFolder& operator=(const FileFolder&) = delete;
    std::string operator/(const char* name) const { return (path_ / name).string(); }

  private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

void write_file(const std::string& name, const Bytes& bytes) {
    std::ofstream file(name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A cancel callback that answers yes on its `cancel_on`th call (never when 0) and counts the
// calls; the count is plain, so ThreadSanitizer sees two threads asking at once.
struct CancelAfter {
    unsigned cancel_on;
    unsigned calls = 0;
};

int cancel_after(void* context) {
    auto* cancel = static_cast<CancelAfter*>(context);
    ++cancel->calls;
    return cancel->calls == cancel->cancel_on ? 7 : 0;
}

TEST(LibraryFile, ACancelStopsTheRunWithAnExactPrefixAndAsksNoMore) {
    const Shape& shape = kShapes[0];
    const Job job = make_job(shape.record_size, shape.fields);
    FileFolder folder;
    std::mt19937_64 random(24);
    // Some megabytes: many chunks, whatever their size.
    const Bytes input = random_records(random, shape.size, 60000);
    const Bytes expected = reference(input, shape);
    write_file(folder / "in", input);
    // A run that never cancels: the whole output, and the chunks to cancel between.
    CancelAfter never{0};
    krd418_file_result result{};
    ASSERT_EQ(krd418_convert_file_cancellable(job.get(), (folder / "in").c_str(),
                                              (folder / "whole").c_str(), 1, cancel_after, &never,
                                              &result),
              KRD418_OK);
    EXPECT_EQ(read_file(folder / "whole"), expected);
    EXPECT_EQ(result.written, expected.size());
    EXPECT_STREQ(result.reason, "");
    const unsigned chunks = never.calls;
    ASSERT_GE(chunks, 4u) << "the input should span several chunks";

    for (unsigned threads : {1u, 3u, 16u}) {
        std::uint64_t last_written = 0;
        // The first chunk, the second, one in the middle, the one before the last, the last.
        for (unsigned cancel_on : {1u, 2u, chunks / 2, chunks - 1, chunks}) {
            const std::string out = folder / "out";
            // An older, longer file under the name: nothing of it may survive.
            write_file(out, Bytes(expected.size() + 1000, 0xEE));
            CancelAfter cancel{cancel_on};
            krd418_file_result cancelled{-1, 99, {'x'}};
            EXPECT_EQ(krd418_convert_file_cancellable(job.get(), (folder / "in").c_str(),
                                                      out.c_str(), threads, cancel_after, &cancel,
                                                      &cancelled),
                      KRD418_CANCELLED)
                << threads << " threads, cancel on call " << cancel_on;
            EXPECT_EQ(cancel.calls, cancel_on) << "asked again after a cancel";
            const Bytes written = read_file(out);
            EXPECT_EQ(written.size(), cancelled.written);
            EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin()))
                << threads << " threads, cancel on call " << cancel_on << ": not a prefix";
            // Each chunk more before the cancel is more output; the last cancel has it all.
            EXPECT_GT(cancelled.written, last_written) << threads << " threads, " << cancel_on;
            EXPECT_EQ(cancelled.written == expected.size(), cancel_on == chunks)
                << threads << " threads, " << cancel_on;
            EXPECT_EQ(cancelled.system_error, 0);
            EXPECT_STREQ(cancelled.reason,
                         "the run was cancelled; the output holds an exact prefix");
            last_written = cancelled.written;
        }
    }
    // A callback that never cancels changes nothing, with any number of threads, and is
    // asked at least once a chunk.
    for (unsigned threads : {1u, 3u, 0u}) {
        CancelAfter cancel{0};
        ASSERT_EQ(krd418_convert_file_cancellable(job.get(), (folder / "in").c_str(),
                                                  (folder / "out").c_str(), threads, cancel_after,
                                                  &cancel, &result),
                  KRD418_OK);
        EXPECT_EQ(read_file(folder / "out"), expected) << threads << " threads";
        EXPECT_GE(cancel.calls, chunks) << threads << " threads";
        // And no callback at all is the plain call.
        ASSERT_EQ(krd418_convert_file_cancellable(job.get(), (folder / "in").c_str(),
                                                  (folder / "out").c_str(), threads, nullptr,
                                                  nullptr, &result),
                  KRD418_OK);
        EXPECT_EQ(read_file(folder / "out"), expected) << threads << " threads";
    }
    // An empty input is a chunk of work too: a cancel there leaves an empty file.
    write_file(folder / "empty", {});
    write_file(folder / "out", Bytes(100, 0xEE));
    CancelAfter at_once{1};
    EXPECT_EQ(krd418_convert_file_cancellable(job.get(), (folder / "empty").c_str(),
                                              (folder / "out").c_str(), 2, cancel_after, &at_once,
                                              &result),
              KRD418_CANCELLED);
    EXPECT_EQ(at_once.calls, 1u);
    EXPECT_EQ(result.written, 0u);
    EXPECT_TRUE(read_file(folder / "out").empty());
    // A failure found first is the failure, and the callback is never asked.
    CancelAfter unasked{1};
    EXPECT_EQ(krd418_convert_file_cancellable(job.get(), (folder / "missing").c_str(),
                                              (folder / "out").c_str(), 2, cancel_after, &unasked,
                                              &result),
              KRD418_OPEN_INPUT);
    EXPECT_EQ(unasked.calls, 0u);
}

TEST(LibraryFile, TheCancelledStatusHasItsMessageInBothTexts) {
    for (krd418_text text : {KRD418_TEXT_SHIFT_JIS, KRD418_TEXT_UTF8}) {
        std::size_t size = 0;
        EXPECT_STREQ(krd418_message(KRD418_CANCELLED, text, &size),
                     "the run was cancelled; the output holds an exact prefix");
        EXPECT_EQ(size, 55u);
    }
    EXPECT_EQ(static_cast<int>(KRD418_CANCELLED), 26);
}

#if !defined(_WIN32)
// The file call in a host process of its own (tests/library_signal_helper.cpp) that writes
// to a closed pipe or socket or past its file size limit: the host lives, the call says
// KRD418_WRITE with EPIPE or EFBIG, and the host's signal actions, its mask and the signals
// it had pending are as they were.
TEST(LibraryFile, AClosedPipeOrAFileSizeLimitIsAFailedWriteAndTheHostLives) {
    const Shape& shape = kShapes[0];
    FileFolder folder;
    std::mt19937_64 random(25);
    const Bytes input = random_records(random, shape.size, 20000);
    const Bytes expected = reference(input, shape);
    write_file(folder / "in", input);
    const std::string helper = KRD418_SIGNAL_HELPER;
    struct Case {
        const char* output;  // file, pipe, socket
        const char* setup;   // default, handler, blocked, pending
        std::uint64_t limit; // the file size limit; 0 for none
    };
    const Case cases[] = {
        {"pipe", "default", 0},    {"pipe", "handler", 0},     {"pipe", "blocked", 0},
        {"pipe", "pending", 0},    {"socket", "default", 0},   {"socket", "handler", 0},
        {"file", "default", 1},    {"file", "default", 4096},  {"file", "default", 300001},
        {"file", "handler", 4096}, {"file", "blocked", 70000}, {"file", "pending", 4096},
        {"file", "default", 0},
    };
    for (const Case& c : cases) {
        for (const char* threads : {"1", "3"}) {
            const std::string out = folder / "out";
            std::filesystem::remove(out);
            ProcessOptions options;
            options.file_size_limit = c.limit;
            const ProcessOutcome outcome =
                run_process({helper, c.output, c.setup, threads, folder / "in", out}, options);
            const std::string name = std::string(c.output) + " " + c.setup + " limit " +
                                     std::to_string(c.limit) + ", " + threads + " threads";
            EXPECT_EQ(outcome.exit_status, 0) << name << ": " << outcome.err;
            const bool fails = std::string(c.output) != "file" || c.limit != 0;
            const std::uint64_t written = fails ? c.limit : expected.size();
            const int error = !fails ? 0 : c.limit != 0 ? EFBIG : EPIPE;
            const std::string pending = std::string(c.setup) == "pending" ? "PIPE,XFSZ" : "none";
            EXPECT_EQ(outcome.err, "status=" + std::to_string(fails ? KRD418_WRITE : KRD418_OK) +
                                       " error=" + std::to_string(error) +
                                       " written=" + std::to_string(written) +
                                       " actions=same mask=same pending=" + pending + " caught=0\n")
                << name;
            if (std::string(c.output) == "file") {
                const Bytes bytes = read_file(out);
                EXPECT_EQ(bytes, Bytes(expected.begin(), expected.begin() + written)) << name;
            }
        }
    }
}
#endif

} // namespace
