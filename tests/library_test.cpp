// The C API of libkrd418, through the shared library as a program links it: the refusals
// and their messages, and every way of converting against the reference engine.
#include "expected_messages.hpp"
#include "reference_engine.hpp"

#include <krd418.h>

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

} // namespace
