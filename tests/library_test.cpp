// The C API of libkrd418, through the shared library as a program links it: the refusals
// and their messages, and every way of converting against the reference engine.
#include "expected_messages.hpp"
#include "reference_engine.hpp"

#include <krd418.h>

#if !defined(_WIN32)
#include "process_runner.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Lets a std::unique_ptr release its job through krd418_job_free, so each Job below is freed when
// it leaves scope, even when an ASSERT returns early from a test.
struct JobDeleter {
    void operator()(krd418_job* job) const { krd418_job_free(job); }
};
using Job = std::unique_ptr<krd418_job, JobDeleter>;

// Builds a job from a size option and field arguments, records a refusal as a nonfatal failure and
// wraps whatever pointer the call left. Callers that go on to convert assert the Job is not null.
// For the S1 shape the vector is empty, so data() may be null with a count of zero.
Job make_job(const char* record_size, std::vector<const char*> fields) {
    krd418_job* job = nullptr;
    EXPECT_EQ(krd418_job_new(record_size, fields.data(), fields.size(), &job), KRD418_OK);
    return Job(job);
}

// Records where raw runs are common and long, some of them double-byte records (22D at
// their start) whose fields hold run-ending bytes and 0x00.
Bytes random_records(std::mt19937_64& random, std::size_t record_size, std::size_t records) {
    // The pool for 980 of every 1000 bytes drawn below; each entry is equally likely.
    static const unsigned char kNoRunEnd[] = {0x40, 0xC1, 0xC2, 0xC9, 0xD1, 0xE2, 0xF0,
                                              0xF5, 0xF9, 0x81, 0x4B, 0x30, 0x21, 0x22};
    // Zero-filled to whole records only, so the input holds no partial record until a test adds
    // one. With records at 0 it is empty.
    Bytes input(record_size * records);
    for (std::size_t r = 0; r < records; ++r) {
        unsigned char* record = input.data() + r * record_size;
        for (std::size_t k = 0; k < record_size; ++k) {
            // One draw in [0, 1000) picks the kind of byte: below 8 (8 in 1000) gives 0x00, 8 to
            // 19 (12 in 1000) the masked form, and the rest an entry of kNoRunEnd.
            const auto pick = static_cast<unsigned>(random() % 1000);
            // 0x0C | (x & 0xF3) keeps bits 0x0C set and leaves the other six bits random, so it
            // ranges over 64 bytes, for example 0x0C, 0x4C and 0xFF.
            record[k] = pick < 8    ? 0x00
                        : pick < 20 ? static_cast<unsigned char>(0x0C | (random() & 0xF3))
                                    : kNoRunEnd[random() % sizeof kNoRunEnd];
        }
        // Written after the record's bytes are drawn, so this prefix replaces them; about one
        // record in three gets it. Records shorter than three bytes (the S1 shape) never do.
        if (record_size >= 3 && random() % 3 == 0)
            record[0] = 0xF2, record[1] = 0xF2, record[2] = 0xC4;
    }
    return input;
}

// The job's arguments and the same fields as the reference engine takes them.
struct Shape {
    // The size option as the library parses it, such as "S80".
    const char* record_size;
    // The field arguments as the library takes them, "/start-length".
    std::vector<const char*> fields;
    // The record length in bytes, which must agree with record_size.
    std::int32_t size;
    // The same fields for the reference engine: a count, then (start, length) pairs, so "/8-12"
    // becomes {8, 12}.
    FieldTable table;
};

// Two fields in 80-byte records, one field in 7-byte records, no field in 1-byte records. The S1
// shape has records too short for the F2 F2 C4 prefix and leaves no room for a partial record, so
// several loops below do nothing for it.
const Shape kShapes[] = {
    {"S80", {"/8-12", "/40-20"}, 80, {2, {{8, 12}, {40, 20}}}},
    {"S7", {"/3-4"}, 7, {1, {{3, 4}}}},
    {"S1", {}, 1, {0, {}}},
};

// The bytes each conversion is compared against, from the reference engine given the shape's
// record length and field table.
Bytes reference(const Bytes& input, const Shape& shape) {
    return reference_convert(input, shape.size, shape.table);
}

// Each argument vector goes to both job constructors, and each refusal's Shift_JIS message is
// compared with krd418's own.
TEST(LibraryJob, RefusesAsKrd418DoesWithItsMessages) {
    struct Case {
        const char* name;
        std::vector<const char*> argv; // after INPUT OUTPUT, as krd418 reads them
        krd418_status status;
        // Null for the cases that succeed, for which no message is checked.
        const std::string* message;
    };
    // "S4294967377" is 2^32 + 81, so a size read into 32 bits would wrap to the valid 81; the case
    // asks that it be refused instead. The last two cases succeed and pin the boundaries: ten
    // fields are taken and eleven refused.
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
        // Starts as a non-null value, so the check after the call sees that the call wrote null on
        // refusal and did not just leave the pointer as it was.
        krd418_job* job = reinterpret_cast<krd418_job*>(1);
        // The first word is the size option; with no words the size is passed as null, which the
        // "no record size" case expects to be KRD418_RECORD_SIZE_OPTION.
        const char* size = c.argv.empty() ? nullptr : c.argv[0];
        // The words after the size are the fields; the offset is 0 for an empty vector so the
        // iterator never moves past end().
        const std::vector<const char*> fields(c.argv.begin() + (c.argv.empty() ? 0 : 1),
                                              c.argv.end());
        EXPECT_EQ(krd418_job_new(size, fields.data(), fields.size(), &job), c.status) << c.name;
        EXPECT_EQ(job != nullptr, c.status == KRD418_OK) << c.name;
        // Freed for every case: null after a refusal, a real job after success.
        krd418_job_free(job);

        // The whole argument vector gives the same answer.
        std::vector<const char*> argv = {"krd418", "in", "out"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        // Reset because the job above has been freed; the call below must set it itself.
        job = nullptr;
        EXPECT_EQ(krd418_job_from_arguments(static_cast<int>(argv.size()), argv.data(), &job),
                  c.status)
            << c.name;
        krd418_job_free(job);

        // Only refusals have a message to compare.
        if (c.message != nullptr) {
            std::size_t length = 0;
            const char* text = krd418_message(c.status, KRD418_TEXT_SHIFT_JIS, &length);
            // Compares exactly `length` bytes, while the next line reads up to the first NUL; the
            // two agree only when the text has no NUL inside it and one just after it.
            EXPECT_EQ(std::string(text, length), *c.message) << c.name;
            EXPECT_EQ(std::string(text), *c.message) << c.name << ": ends with a NUL";
        }
    }
    // An input name with no output name and no size: only the argument-vector constructor can give
    // KRD418_PARAMETERS, since krd418_job_new takes no file names.
    const char* two[] = {"krd418", "in"};
    krd418_job* job = nullptr;
    EXPECT_EQ(krd418_job_from_arguments(2, two, &job), KRD418_PARAMETERS);
    // A null length pointer is taken here; the text is still NUL-terminated.
    EXPECT_EQ(std::string(krd418_message(KRD418_PARAMETERS, KRD418_TEXT_SHIFT_JIS, nullptr)),
              kParametersMessage);
}

// Pins the English sentence for each status and checks that any int value, status or not, gets
// one.
TEST(LibraryJob, SaysWhatEachStatusMeansInEnglish) {
    const struct {
        krd418_status status;
        const char* text;
    } cases[] = {
        {KRD418_OK, "success"},
        {KRD418_PARAMETERS, "the parameters are invalid: an input name, an output name and a "
                            "record size are needed"},
        {KRD418_RECORD_SIZE_OPTION, "the record-size option is invalid: the record size is given "
                                    "as S<length>, such as S80"},
        {KRD418_RECORD_SIZE,
         "the record size is invalid: it must be 1 to 1024 bytes (S1 to S1024)"},
        {KRD418_FIELD_ARGUMENT, "a field argument is invalid: each is /<start>-<length>, the start "
                                "counted from 0, and there are at most ten"},
        {KRD418_OPEN_INPUT, "cannot open the input file"},
        {KRD418_WRITE, "cannot write the output file"},
        {KRD418_CANCELLED, "the run was cancelled; the output holds an exact prefix"},
        {static_cast<krd418_status>(31), "unknown status"},
    };
    // 31 is no status, and it gets the fixed "unknown status" text.
    for (const auto& c : cases)
        EXPECT_STREQ(krd418_status_text(c.status), c.text) << c.status;
    // Every value an int holds has a printable ASCII sentence; beside it krd418_message keeps
    // krd418's own words for the refusals.
    for (int status : {-1, 0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 19, 20, 25, 26, 27, 1000}) {
        const std::string text = krd418_status_text(static_cast<krd418_status>(status));
        // Longer than three characters, and (next) printable ASCII only.
        EXPECT_GT(text.size(), 3u) << status;
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
            return c >= 0x20 && c < 0x7F;
        })) << status;
        const std::string message =
            krd418_message(static_cast<krd418_status>(status), KRD418_TEXT_UTF8, nullptr);
        // Only the values 1 to 4 get a UTF-8 message of their own; for every other value, 0 and 26
        // for example, the message is the English status text.
        EXPECT_EQ(message == text, status < 1 || status > 4) << status;
    }
}

// The refusal's UTF-8 message is compared byte for byte, and the statuses with no UTF-8 text of
// their own must still give printable ASCII.
TEST(LibraryJob, GivesTheMessagesInUtf8AndEnglishForTheRest) {
    // The UTF-8 texts written out as bytes, not taken from the library's source.
    EXPECT_EQ(std::string(krd418_message(KRD418_RECORD_SIZE, KRD418_TEXT_UTF8, nullptr)),
              "\xE3\x83\xAC\xE3\x82\xB3\xE3\x83\xBC\xE3\x83\x89\xE3\x82\xB5\xE3\x82\xA4\xE3\x82"
              "\xBA\xE3\x81\x8C\xE4\xB8\x8D\xE6\xAD\xA3\xE3\x81\xA7\xE3\x81\x99\xEF\xBC\x88KRD418"
              "\xEF\xBC\x89");
    // 31: no status, yet within the values the enum holds.
    for (krd418_status status : {KRD418_OK, KRD418_OUTPUT_TOO_SMALL, KRD418_OPEN_INPUT,
                                 KRD418_WRITE, static_cast<krd418_status>(31)}) {
        // Checked for null before the string is built from it, so a null fails here and does not
        // crash the test.
        const char* text = krd418_message(status, KRD418_TEXT_UTF8, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::string(text).size(), 3u) << status;
        EXPECT_TRUE(std::all_of(text, text + std::string(text).size(), [](char c) {
            return c >= 0x20 && c < 0x7F;
        })) << status;
    }
}

// The version string and the version number must name the same release.
TEST(LibraryJob, NamesItsVersion) {
    // KRD418_EXPECTED_VERSION is a string macro set by the build.
    EXPECT_EQ(std::string(krd418_version()), KRD418_EXPECTED_VERSION);
    unsigned major = 0, minor = 0, patch = 0;
    // The string must have three dot-separated unsigned parts; ASSERT stops the test if it does
    // not, so no half-parsed number is compared.
    ASSERT_EQ(std::sscanf(KRD418_EXPECTED_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    // The number packs the parts as major × 10000 + minor × 100 + patch, so "1.2.3" gives 10203.
    EXPECT_EQ(krd418_version_number(), major * 10000 + minor * 100 + patch);
}

// For each shape and several record counts: output size and bytes, the refusal when the room is
// one byte short, and conversion in place.
TEST(LibraryConvert, OneCallGivesTheReferenceBytesAndIgnoresTheTrailingBytes) {
    // A fixed seed, so a failing input is the same on every run.
    std::mt19937_64 random(19);
    for (const Shape& shape : kShapes) {
        const Job job = make_job(shape.record_size, shape.fields);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(krd418_job_record_size(job.get()), static_cast<std::size_t>(shape.size));
        // Zero records checks the empty input; 4000 gives long runs across many records.
        for (std::size_t records : {0, 1, 2, 37, 4000}) {
            Bytes input = random_records(random, shape.size, records);
            const Bytes expected = reference(input, shape);
            // Adds bytes at 1, 4, 7 and so on below the record size: 27 bytes for S80, 2 for S7,
            // none for S1. This is always less than one record, so the conversion must ignore
            // them.
            for (std::size_t trailing = 1; trailing < static_cast<std::size_t>(shape.size);
                 trailing += 3)
                input.push_back(0x00);
            // Separate buffers, with just enough room and with one byte too little.
            const std::size_t whole = records * shape.size;
            // Filled with 0xEE so bytes the call did not write are easy to tell apart.
            Bytes output(whole + 1, 0xEE);
            // Set to a value no case gives, so the check below shows the call set it.
            std::size_t size = 99;
            ASSERT_EQ(
                krd418_convert(job.get(), input.data(), input.size(), output.data(), whole, &size),
                KRD418_OK);
            EXPECT_EQ(Bytes(output.begin(), output.begin() + size), expected)
                << shape.record_size << " " << records;
            // Skipped for zero records, where whole - 1 would wrap around to the largest size_t.
            if (whole > 0) {
                EXPECT_EQ(krd418_convert(job.get(), input.data(), input.size(), output.data(),
                                         whole - 1, &size),
                          KRD418_OUTPUT_TOO_SMALL);
            }
            // In place.
            Bytes in_place = input;
            // The same buffer as input and output, with the input's length as the room.
            ASSERT_EQ(krd418_convert(job.get(), in_place.data(), in_place.size(), in_place.data(),
                                     in_place.size(), &size),
                      KRD418_OK);
            EXPECT_EQ(Bytes(in_place.begin(), in_place.begin() + size), expected);
        }
    }
    krd418_job* job = nullptr;
    std::size_t size = 0;
    // A null job is refused even with nothing to convert.
    EXPECT_EQ(krd418_convert(nullptr, "", 0, nullptr, 0, &size), KRD418_INVALID_ARGUMENT);
    // A null field array with a nonzero count is refused, and the job pointer is set to null.
    EXPECT_EQ(krd418_job_new("S8", nullptr, 1, &job), KRD418_INVALID_ARGUMENT);
    EXPECT_EQ(job, nullptr);
}

// The stream call fed pieces of random length with random room must give the one-call bytes and
// hold back only the partial record at the end.
TEST(LibraryConvert, StreamingInRandomPiecesGivesTheOneCallBytes) {
    std::mt19937_64 random(20);
    for (const Shape& shape : kShapes) {
        const Job job = make_job(shape.record_size, shape.fields);
        const std::size_t size = static_cast<std::size_t>(shape.size);
        for (int round = 0; round < 20; ++round) {
            // One to 500 records, converted by the reference engine before the tail is added, so
            // the expected bytes leave the tail out.
            Bytes input = random_records(random, size, 1 + random() % 500);
            const Bytes expected = reference(input, shape);
            // Adds 0 to size - 1 zero bytes, never a whole record.
            input.resize(input.size() + random() % size); // a partial record at the end
            // The caller's own buffers: pieces of random length arrive; what the stream
            // leaves unread is carried to the next call, as a reader of a socket would.
            krd418_stream stream;
            // Binds the stream to the job; the stream is used for this round's input only.
            krd418_stream_init(&stream, job.get());
            // pending holds bytes handed to the stream but not yet consumed, carried from call to
            // call; output collects every byte the stream produced.
            Bytes pending, output;
            std::size_t at = 0;
            while (at < input.size()) {
                // Up to 3 × size + 1 bytes (241 for S80), capped by what is left. Zero-length
                // pieces happen and leave `at` unchanged.
                const std::size_t piece =
                    std::min<std::size_t>(input.size() - at, random() % (3 * size + 2));
                pending.insert(pending.end(), input.begin() + at, input.begin() + at + piece);
                at += piece;
                // 0 to 4 × size bytes, often less than one record, so calls that can produce
                // nothing are tested as well.
                Bytes room(random() % (4 * size + 1));
                krd418_in_buffer in{pending.data(), pending.size(), 0};
                krd418_out_buffer out{room.data(), room.size(), 0};
                ASSERT_EQ(krd418_stream_convert(&stream, &in, &out), KRD418_OK);
                // The stream consumes whole records only, so whatever it takes is a multiple of
                // the record length.
                EXPECT_EQ(in.pos % size, 0u);
                EXPECT_LE(out.pos, out.size);
                output.insert(output.end(), room.begin(), room.begin() + out.pos);
                // Drops what the stream consumed; the rest goes first in the next call's input.
                pending.erase(pending.begin(), pending.begin() + in.pos);
            }
            // The rest, with room enough.
            Bytes room(pending.size());
            krd418_in_buffer in{pending.data(), pending.size(), 0};
            krd418_out_buffer out{room.data(), room.size(), 0};
            ASSERT_EQ(krd418_stream_convert(&stream, &in, &out), KRD418_OK);
            output.insert(output.end(), room.begin(), room.begin() + out.pos);
            // What is left unconsumed is exactly the partial tail added above.
            EXPECT_EQ(pending.size() - in.pos, input.size() % size);
            EXPECT_EQ(output, expected) << shape.record_size << " round " << round;
        }
    }
}

// The input is cut into stretches at random record boundaries, each stretch is converted without
// knowing the one before it, and its head is fixed when a run was open on entry. The joined output
// must equal the one-call bytes.
TEST(LibraryConvert, StretchesJoinedWithTheirHeadsFixedGiveTheOneCallBytes) {
    std::mt19937_64 random(21);
    for (const Shape& shape : kShapes) {
        const Job job = make_job(shape.record_size, shape.fields);
        const std::size_t size = static_cast<std::size_t>(shape.size);
        for (int round = 0; round < 30; ++round) {
            const std::size_t records = 1 + random() % 400;
            const Bytes input = random_records(random, size, records);
            const Bytes expected = reference(input, shape);
            // Record indices at which stretches start; each of the records - 1 inner boundaries is
            // a cut with chance 1 in 5, and 0 and records bound the list.
            std::vector<std::size_t> cuts = {0};
            for (std::size_t r = 1; r < records; ++r) {
                if (random() % 5 == 0) cuts.push_back(r);
            }
            cuts.push_back(records);
            // Every stretch converted apart (in place for odd ones), then joined.
            Bytes output;
            // The raw-run flag carried from the stretches before, 0 before the first one.
            int entry = 0;
            for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
                // Points into the unconverted input, which krd418_fix_stretch_head reads after the
                // piece has been overwritten in place.
                const unsigned char* records_in = input.data() + cuts[k] * size;
                const std::size_t bytes = (cuts[k + 1] - cuts[k]) * size;
                Bytes piece(records_in, records_in + bytes);
                krd418_stretch stretch;
                // The stretch is converted as if no run were open on entry, and it reports its
                // exits for both cases.
                ASSERT_EQ(krd418_convert_stretch(job.get(), piece.data(), piece.size(),
                                                 piece.data(), piece.size(), &stretch),
                          KRD418_OK);
                // Only when a run was open on entry is the head redone from the original records,
                // written over the start of the piece.
                if (entry != 0) {
                    std::size_t head = 0;
                    ASSERT_EQ(krd418_fix_stretch_head(job.get(), records_in, &stretch, piece.data(),
                                                      &head),
                              KRD418_OK);
                    EXPECT_LE(head, stretch.output_size);
                }
                output.insert(output.end(), piece.begin(), piece.begin() + stretch.output_size);
                // Chooses the exit that matches how this stretch was entered, giving the flag for
                // the next stretch.
                entry = entry != 0 ? stretch.exit_if_inside : stretch.exit_if_outside;
            }
            EXPECT_EQ(output, expected) << shape.record_size << " round " << round;
            // The records function carries the flag the same way.
            int raw_run = 0;
            std::size_t first = 0, second = 0;
            // With one record, half is 0 and the first call converts nothing.
            const std::size_t half = records / 2;
            Bytes two(input.size());
            ASSERT_EQ(krd418_convert_records(job.get(), input.data(), half, two.data(), two.size(),
                                             &raw_run, &first),
                      KRD418_OK);
            // The second half is written right after the first half's output, at offset first,
            // into the room that remains.
            ASSERT_EQ(krd418_convert_records(job.get(), input.data() + half * size, records - half,
                                             two.data() + first, two.size() - first, &raw_run,
                                             &second),
                      KRD418_OK);
            EXPECT_EQ(Bytes(two.begin(), two.begin() + first + second), expected);
        }
    }
}

// Eight threads convert with one shared job at the same time; each thread's output must be the
// same on every pass and equal to the reference.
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
                // A failed call ends the thread; its slot stays empty or holds an earlier pass,
                // and the check after the join reports it.
                if (krd418_convert(job.get(), inputs[k].data(), inputs[k].size(), output.data(),
                                   output.size(), &size) != KRD418_OK)
                    return;
                output.resize(size);
                // A pass that differs from the one before empties the slot, so the check after the
                // join fails.
                if (pass > 0 && output != outputs[k]) return outputs[k].clear();
                outputs[k] = output;
            }
        });
    }
    // Joined before any slot is read, so the main thread reads outputs[k] only after thread k has
    // finished.
    for (std::thread& thread : threads)
        thread.join();
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(outputs[k], reference(inputs[k], shape)) << "thread " << k;
}

// Converts one file with several thread counts, then checks two refusals: a missing input, with
// the system's errno and text, and an output that is the input under another name.
TEST(LibraryFile, ConvertsAFileWithThreadsAndNamesTheSystemsReason) {
    const Shape& shape = kShapes[0];
    const Job job = make_job(shape.record_size, shape.fields);
    // The process id in the name keeps test processes that run at once out of each other's
    // folders.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("krd418_library_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::mt19937_64 random(23);
    Bytes input = random_records(random, shape.size, 50000);
    const Bytes expected = reference(input, shape);
    // Added after the reference was computed, so the expected output does not include it.
    input.push_back(0x40); // a trailing byte, ignored
    {
        std::ofstream file(folder / "in", std::ios::binary);
        file.write(reinterpret_cast<const char*>(input.data()),
                   static_cast<std::streamsize>(input.size()));
    }
    // Zero is one of the thread counts the call accepts.
    for (unsigned threads : {1u, 3u, 0u}) {
        const std::string out = (folder / ("out" + std::to_string(threads))).string();
        // system_error starts at -1, so the check for 0 below shows the call reset it.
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
    // The input does not exist: the status is KRD418_OPEN_INPUT, errno ENOENT with the C library's
    // text for it, and no output file is created.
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
    // Removed here, since this test does not use FileFolder.
    std::filesystem::remove_all(folder);
}

// Files of records for the file call, removed with their folder.
class FileFolder {
  public:
    // The process id and a per-process counter give each FileFolder a folder of its own, so tests
    // and cases can each have one.
    FileFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("krd418_library_file_" + std::to_string(::getpid()) + "_" +
                 std::to_string(counter_++))) {
        std::filesystem::create_directories(path_);
    }
    // Passes an error_code, so a failed removal is ignored and does not throw from the destructor.
    ~FileFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is removed, so no two objects own and remove the same folder.
    FileFolder(const FileFolder&) = delete;
    FileFolder& operator=(const FileFolder&) = delete;
    // Returns the name as a std::string, ready for the file functions and for c_str().
    std::string operator/(const char* name) const { return (path_ / name).string(); }

  private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// Creates the file or truncates it to exactly these bytes.
void write_file(const std::string& name, const Bytes& bytes) {
    std::ofstream file(name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file in binary mode, with no translation of line ends.
Bytes read_file(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A cancel callback that answers yes on its `cancel_on`th call (never when 0) and counts the
// calls; the count is plain, so ThreadSanitizer sees two threads asking at once.
struct CancelAfter {
    // The number of the call that answers yes; 0 means it never does.
    unsigned cancel_on;
    unsigned calls = 0;
};

// Answers 7 on the chosen call; the cancel test shows that any nonzero answer cancels, as 1 does
// in cancel_when_told.
int cancel_after(void* context) {
    auto* cancel = static_cast<CancelAfter*>(context);
    ++cancel->calls;
    return cancel->calls == cancel->cancel_on ? 7 : 0;
}

// Cancels on chosen calls of the callback and checks that the run stops at once, asks no more, and
// leaves an exact prefix of the output in place of an older file.
TEST(LibraryFile, ACancelStopsTheRunWithAnExactPrefixAndAsksNoMore) {
    const Shape& shape = kShapes[0];
    const Job job = make_job(shape.record_size, shape.fields);
    FileFolder folder;
    std::mt19937_64 random(24);
    // Over five megabytes: several of the run's chunks (a megabyte each).
    const Bytes input = random_records(random, shape.size, 66000);
    const Bytes expected = reference(input, shape);
    write_file(folder / "in", input);
    // The chunks of a run are a megabyte at most, so it is asked at least this often.
    const unsigned least_chunks = static_cast<unsigned>(input.size() >> 20);
    krd418_file_result result{};
    for (unsigned threads : {1u, 3u, 8u}) {
        // A run that never cancels: the whole output, and the chunks to cancel between.
        CancelAfter never{0};
        ASSERT_EQ(krd418_convert_file_cancellable(job.get(), (folder / "in").c_str(),
                                                  (folder / "whole").c_str(), threads, cancel_after,
                                                  &never, &result),
                  KRD418_OK);
        EXPECT_EQ(read_file(folder / "whole"), expected);
        EXPECT_EQ(result.written, expected.size());
        // On success the reason is the empty string.
        EXPECT_STREQ(result.reason, "");
        const unsigned chunks = never.calls;
        ASSERT_GE(chunks, least_chunks) << threads << " threads";
        std::uint64_t last_written = 0;
        // The first chunk, the second, one in the middle, the one before the last, the last.
        for (unsigned cancel_on : {1u, 2u, chunks / 2, chunks - 1, chunks}) {
            const std::string out = folder / "out";
            // An older, longer file under the name: nothing of it may survive.
            write_file(out, Bytes(expected.size() + 1000, 0xEE));
            CancelAfter cancel{cancel_on};
            // Primed with values the call must overwrite: system_error -1, written 99 and a reason
            // of "x".
            krd418_file_result cancelled{-1, 99, {'x'}};
            EXPECT_EQ(krd418_convert_file_cancellable(job.get(), (folder / "in").c_str(),
                                                      out.c_str(), threads, cancel_after, &cancel,
                                                      &cancelled),
                      KRD418_CANCELLED)
                << threads << " threads, cancel on call " << cancel_on;
            // Exactly cancel_on calls: after a yes the callback is not asked again, by this thread
            // or any other.
            EXPECT_EQ(cancel.calls, cancel_on) << "asked again after a cancel";
            const Bytes written = read_file(out);
            // The file holds exactly the bytes reported as written.
            EXPECT_EQ(written.size(), cancelled.written);
            EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin()))
                << threads << " threads, cancel on call " << cancel_on << ": not a prefix";
            // Each chunk more before the cancel is more output; the last cancel has it all.
            EXPECT_GT(cancelled.written, last_written) << threads << " threads, " << cancel_on;
            // The whole output is there only when the cancel came on the last call.
            EXPECT_EQ(cancelled.written == expected.size(), cancel_on == chunks)
                << threads << " threads, " << cancel_on;
            EXPECT_EQ(cancelled.system_error, 0);
            EXPECT_STREQ(cancelled.reason,
                         "the run was cancelled; the output holds an exact prefix");
            // Kept so the next cancel point, which comes later, must have written more.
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
        // At least one call for each megabyte of input, five here.
        EXPECT_GE(cancel.calls, least_chunks) << threads << " threads";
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

// The cancelled message is the same ASCII sentence in both encodings.
TEST(LibraryFile, TheCancelledStatusHasItsMessageInBothTexts) {
    for (krd418_text text : {KRD418_TEXT_SHIFT_JIS, KRD418_TEXT_UTF8}) {
        std::size_t size = 0;
        EXPECT_STREQ(krd418_message(KRD418_CANCELLED, text, &size),
                     "the run was cancelled; the output holds an exact prefix");
        // 55 is the number of characters in the sentence, so the length does not count a NUL.
        EXPECT_EQ(size, 55u);
    }
    // The status's value is fixed at 26, since it can be passed across the C interface as a plain
    // int.
    EXPECT_EQ(static_cast<int>(KRD418_CANCELLED), 26);
}

// Every pointer argument of every call, null while the others are good and there is work to
// do: the call says KRD418_INVALID_ARGUMENT (or, where null is allowed, works) and touches
// nothing; the same calls with no null convert, so each refusal is the null's doing.
TEST(LibrarySafety, EachNullPointerArgumentOfEachCallIsRefused) {
    // S4 with no fields, and two records of input below.
    const Job job = make_job("S4", {});
    ASSERT_NE(job, nullptr);
    const unsigned char input[8] = {0xC1, 0x00, 0x12, 0x4C, 0xC2, 0x40, 0x40, 0x40};
    unsigned char output[8] = {};
    // Set to a value no call gives, as in the conversion tests.
    std::size_t size = 99;
    int raw_run = 0;
    krd418_stretch stretch{};
    krd418_in_buffer in{input, sizeof input, 0};
    krd418_out_buffer out{output, sizeof output, 0};
    // Aggregate-initialised with the job and a zero second member, without krd418_stream_init.
    krd418_stream stream{job.get(), 0};
    krd418_job* made = nullptr;
    const char* field[] = {"/1-2", "/2-1"};
    const char* argv[] = {"krd418", "in", "out", "S4"};
    // A null output name at argv[2].
    const char* null_argv[] = {"krd418", "in", nullptr, "S4"};
    // The second of the two fields is null.
    const char* null_field[] = {"/1-2", nullptr};
    FileFolder folder;
    write_file(folder / "in", Bytes(input, input + sizeof input));
    const std::string in_name = folder / "in";
    const std::string out_name = folder / "out";
    krd418_file_result result{};
    // A good stretch of the input for the head's fix.
    ASSERT_EQ(
        krd418_convert_stretch(job.get(), input, sizeof input, output, sizeof output, &stretch),
        KRD418_OK);
    // A head of at least one record, so the head fix has bytes to write when it is not refused.
    ASSERT_GT(stretch.head_records, 0u);
    const krd418_stretch good_stretch = stretch;

    struct Case {
        const char* call;
        const char* argument; // the null one; "" for none
        std::function<krd418_status()> run;
        krd418_status status;
    };
    // Frees any job the case made and resets made to null, passing the status through, so every
    // case starts with made null and no job leaks.
    auto free_made = [&](krd418_status status) {
        krd418_job_free(made);
        made = nullptr;
        return status;
    };
    const Case cases[] = {
        {"job_new", "", [&] { return free_made(krd418_job_new("S4", field, 2, &made)); },
         KRD418_OK},
        {"job_new", "job", [&] { return krd418_job_new("S4", field, 2, nullptr); },
         KRD418_INVALID_ARGUMENT},
        {"job_new", "fields", [&] { return free_made(krd418_job_new("S4", nullptr, 2, &made)); },
         KRD418_INVALID_ARGUMENT},
        {"job_new", "fields[1]",
         [&] { return free_made(krd418_job_new("S4", null_field, 2, &made)); },
         KRD418_INVALID_ARGUMENT},
        {"job_new", "record_size with fields",
         [&] { return free_made(krd418_job_new(nullptr, field, 2, &made)); },
         KRD418_INVALID_ARGUMENT},
        // No record size and no field: krd418 with no size argument.
        {"job_new", "record_size",
         [&] { return free_made(krd418_job_new(nullptr, nullptr, 0, &made)); },
         KRD418_RECORD_SIZE_OPTION},
        {"job_from_arguments", "",
         [&] { return free_made(krd418_job_from_arguments(4, argv, &made)); }, KRD418_OK},
        {"job_from_arguments", "job", [&] { return krd418_job_from_arguments(4, argv, nullptr); },
         KRD418_INVALID_ARGUMENT},
        {"job_from_arguments", "argv",
         [&] { return free_made(krd418_job_from_arguments(4, nullptr, &made)); },
         KRD418_INVALID_ARGUMENT},
        {"job_from_arguments", "argv[2]",
         [&] { return free_made(krd418_job_from_arguments(4, null_argv, &made)); },
         KRD418_INVALID_ARGUMENT},
        {"convert", "", [&] { return krd418_convert(job.get(), input, 8, output, 8, &size); },
         KRD418_OK},
        {"convert", "job", [&] { return krd418_convert(nullptr, input, 8, output, 8, &size); },
         KRD418_INVALID_ARGUMENT},
        {"convert", "input",
         [&] { return krd418_convert(job.get(), nullptr, 8, output, 8, &size); },
         KRD418_INVALID_ARGUMENT},
        {"convert", "output",
         [&] { return krd418_convert(job.get(), input, 8, nullptr, 8, &size); },
         KRD418_INVALID_ARGUMENT},
        {"convert", "output_size",
         [&] { return krd418_convert(job.get(), input, 8, output, 8, nullptr); },
         KRD418_INVALID_ARGUMENT},
        {"convert_records", "",
         [&] { return krd418_convert_records(job.get(), input, 2, output, 8, &raw_run, &size); },
         KRD418_OK},
        {"convert_records", "job",
         [&] { return krd418_convert_records(nullptr, input, 2, output, 8, &raw_run, &size); },
         KRD418_INVALID_ARGUMENT},
        {"convert_records", "input",
         [&] { return krd418_convert_records(job.get(), nullptr, 2, output, 8, &raw_run, &size); },
         KRD418_INVALID_ARGUMENT},
        {"convert_records", "output",
         [&] { return krd418_convert_records(job.get(), input, 2, nullptr, 8, &raw_run, &size); },
         KRD418_INVALID_ARGUMENT},
        {"convert_records", "raw_run",
         [&] { return krd418_convert_records(job.get(), input, 2, output, 8, nullptr, &size); },
         KRD418_INVALID_ARGUMENT},
        {"convert_records", "output_size",
         [&] { return krd418_convert_records(job.get(), input, 2, output, 8, &raw_run, nullptr); },
         KRD418_INVALID_ARGUMENT},
        {"stream_convert", "",
         [&] {
             in.pos = out.pos = 0;
             return krd418_stream_convert(&stream, &in, &out);
         },
         KRD418_OK},
        {"stream_convert", "stream", [&] { return krd418_stream_convert(nullptr, &in, &out); },
         KRD418_INVALID_ARGUMENT},
        {"stream_convert", "stream->job",
         [&] {
             // A stream bound to a null job.
             krd418_stream unset;
             krd418_stream_init(&unset, nullptr);
             return krd418_stream_convert(&unset, &in, &out);
         },
         KRD418_INVALID_ARGUMENT},
        {"stream_convert", "in", [&] { return krd418_stream_convert(&stream, nullptr, &out); },
         KRD418_INVALID_ARGUMENT},
        {"stream_convert", "out", [&] { return krd418_stream_convert(&stream, &in, nullptr); },
         KRD418_INVALID_ARGUMENT},
        {"stream_convert", "in->src",
         [&] {
             krd418_in_buffer bad{nullptr, 12, 4}; // a position past the null too
             return krd418_stream_convert(&stream, &bad, &out);
         },
         KRD418_INVALID_ARGUMENT},
        {"stream_convert", "out->dst",
         [&] {
             // A null output buffer with size 12 and position 4.
             krd418_out_buffer bad{nullptr, 12, 4};
             return krd418_stream_convert(&stream, &in, &bad);
         },
         KRD418_INVALID_ARGUMENT},
        {"convert_stretch", "",
         [&] { return krd418_convert_stretch(job.get(), input, 8, output, 8, &stretch); },
         KRD418_OK},
        {"convert_stretch", "job",
         [&] { return krd418_convert_stretch(nullptr, input, 8, output, 8, &stretch); },
         KRD418_INVALID_ARGUMENT},
        {"convert_stretch", "input",
         [&] { return krd418_convert_stretch(job.get(), nullptr, 8, output, 8, &stretch); },
         KRD418_INVALID_ARGUMENT},
        {"convert_stretch", "output",
         [&] { return krd418_convert_stretch(job.get(), input, 8, nullptr, 8, &stretch); },
         KRD418_INVALID_ARGUMENT},
        {"convert_stretch", "stretch",
         [&] { return krd418_convert_stretch(job.get(), input, 8, output, 8, nullptr); },
         KRD418_INVALID_ARGUMENT},
        {"fix_stretch_head", "",
         [&] { return krd418_fix_stretch_head(job.get(), input, &good_stretch, output, &size); },
         KRD418_OK},
        {"fix_stretch_head", "job",
         [&] { return krd418_fix_stretch_head(nullptr, input, &good_stretch, output, &size); },
         KRD418_INVALID_ARGUMENT},
        {"fix_stretch_head", "input",
         [&] { return krd418_fix_stretch_head(job.get(), nullptr, &good_stretch, output, &size); },
         KRD418_INVALID_ARGUMENT},
        {"fix_stretch_head", "stretch",
         [&] { return krd418_fix_stretch_head(job.get(), input, nullptr, output, &size); },
         KRD418_INVALID_ARGUMENT},
        {"fix_stretch_head", "output",
         [&] { return krd418_fix_stretch_head(job.get(), input, &good_stretch, nullptr, &size); },
         KRD418_INVALID_ARGUMENT},
        {"fix_stretch_head", "head_size",
         [&] { return krd418_fix_stretch_head(job.get(), input, &good_stretch, output, nullptr); },
         KRD418_INVALID_ARGUMENT},
        // The result may be null.
        {"convert_file", "result",
         [&] {
             // A null result is taken and the file is still converted.
             return krd418_convert_file(job.get(), in_name.c_str(), out_name.c_str(), 2, nullptr);
         },
         KRD418_OK},
        {"convert_file", "job",
         [&] {
             return krd418_convert_file(nullptr, in_name.c_str(), out_name.c_str(), 2, &result);
         },
         KRD418_INVALID_ARGUMENT},
        {"convert_file", "input_name",
         [&] { return krd418_convert_file(job.get(), nullptr, out_name.c_str(), 2, &result); },
         KRD418_INVALID_ARGUMENT},
        {"convert_file", "output_name",
         [&] { return krd418_convert_file(job.get(), in_name.c_str(), nullptr, 2, &result); },
         KRD418_INVALID_ARGUMENT},
        // The callback and its context may be null.
        {"convert_file_cancellable", "cancel, context, result",
         [&] {
             return krd418_convert_file_cancellable(job.get(), in_name.c_str(), out_name.c_str(), 2,
                                                    nullptr, nullptr, nullptr);
         },
         KRD418_OK},
        {"convert_file_cancellable", "job",
         [&] {
             return krd418_convert_file_cancellable(nullptr, in_name.c_str(), out_name.c_str(), 2,
                                                    cancel_after, nullptr, &result);
         },
         KRD418_INVALID_ARGUMENT},
        {"convert_file_cancellable", "input_name",
         [&] {
             return krd418_convert_file_cancellable(job.get(), nullptr, out_name.c_str(), 2,
                                                    cancel_after, nullptr, &result);
         },
         KRD418_INVALID_ARGUMENT},
        {"convert_file_cancellable", "output_name",
         [&] {
             return krd418_convert_file_cancellable(job.get(), in_name.c_str(), nullptr, 2,
                                                    cancel_after, nullptr, &result);
         },
         KRD418_INVALID_ARGUMENT},
    };
    // Between cases: the output bytes are refilled with 0xEE, the positions reset, the output file
    // removed and the result primed with values a refusal must clear.
    for (const Case& c : cases) {
        std::fill(std::begin(output), std::end(output), 0xEE);
        in.pos = out.pos = 0;
        // Removed so that the existence check below sees only a file this case made.
        std::filesystem::remove(out_name);
        // Nonzero values, so the checks for 0, 0 and "" below show that a refused file call reset
        // the result.
        result = krd418_file_result{-1, 5, {'x'}};
        const std::string name = std::string(c.call) + " with null " + c.argument;
        EXPECT_EQ(c.run(), c.status) << name;
        // The cases that succeed are expected to write, so only refusals get the untouched checks.
        if (c.status == KRD418_OK) continue;
        EXPECT_TRUE(std::all_of(std::begin(output), std::end(output),
                                [](unsigned char b) { return b == 0xEE; }))
            << name << ": output written";
        EXPECT_EQ(in.pos, 0u) << name;
        EXPECT_EQ(out.pos, 0u) << name;
        EXPECT_FALSE(std::filesystem::exists(out_name)) << name << ": output file made";
        EXPECT_EQ(made, nullptr) << name;
        // rfind(prefix, 0) == 0 tests for a prefix, so this takes both convert_file and
        // convert_file_cancellable.
        if (std::string(c.call).rfind("convert_file", 0) == 0) {
            EXPECT_EQ(result.system_error, 0) << name;
            EXPECT_EQ(result.written, 0u) << name;
            EXPECT_STREQ(result.reason, "") << name;
        }
    }
    // The calls that return no status take null as nothing to do.
    krd418_stream_init(nullptr, job.get());
    krd418_job_free(nullptr);
    // A null job has a record size of 0.
    EXPECT_EQ(krd418_job_record_size(nullptr), 0u);
    EXPECT_NE(krd418_message(KRD418_WRITE, KRD418_TEXT_UTF8, nullptr), nullptr);
}

// Positions past their buffer's end are refused, with nothing read, written or moved; at
// the end exactly, or with less than a record left on either side, there is nothing to do.
TEST(LibrarySafety, StreamPositionsPastTheirBuffersAreRefused) {
    // S4 with no fields; the twelve input bytes below are three records.
    const Job job = make_job("S4", {});
    const unsigned char input[12] = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6,
                                     0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3};
    struct Case {
        std::size_t in_size, in_pos, out_size, out_pos;
        krd418_status status;
        std::size_t in_after, out_after; // the positions after the call
    };
    // Twelve letters and a NUL; kLetters[i] is the byte expected at input position i.
    const char kLetters[] = "ABCDEFGHIJKL";
    // A position no buffer can reach, also at the edge of the size_t range.
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    // Worked case {12, 4, 12, 3}: 8 bytes of input are left (two records) and 9 bytes of room, so
    // two records are copied, the input ends at 12 and the output at 3 + 8 = 11. With room 7 only
    // one record fits.
    const Case cases[] = {
        {12, 13, 12, 0, KRD418_INVALID_ARGUMENT, 13, 0},
        {12, huge, 12, 0, KRD418_INVALID_ARGUMENT, huge, 0},
        {12, 0, 8, 9, KRD418_INVALID_ARGUMENT, 0, 9},
        {12, 0, 8, huge, KRD418_INVALID_ARGUMENT, 0, huge},
        {0, 1, 0, 1, KRD418_INVALID_ARGUMENT, 1, 1},
        {12, 12, 12, 0, KRD418_OK, 12, 0}, // the input used up
        {12, 0, 12, 12, KRD418_OK, 0, 12}, // the output full
        {12, 9, 12, 0, KRD418_OK, 9, 0},   // three bytes: less than a record
        {12, 0, 12, 9, KRD418_OK, 0, 9},   // room for less than a record
        {12, 4, 12, 3, KRD418_OK, 12, 11}, // two records
        {12, 0, 7, 0, KRD418_OK, 4, 4},    // room for one
    };
    for (const Case& c : cases) {
        unsigned char output[12];
        std::fill(std::begin(output), std::end(output), 0xEE);
        krd418_stream stream;
        // A fresh stream for each case.
        krd418_stream_init(&stream, job.get());
        krd418_in_buffer in{input, c.in_size, c.in_pos};
        krd418_out_buffer out{output, c.out_size, c.out_pos};
        const std::string name = "in " + std::to_string(c.in_pos) + "/" +
                                 std::to_string(c.in_size) + ", out " + std::to_string(c.out_pos) +
                                 "/" + std::to_string(c.out_size);
        EXPECT_EQ(krd418_stream_convert(&stream, &in, &out), c.status) << name;
        EXPECT_EQ(in.pos, c.in_after) << name;
        EXPECT_EQ(out.pos, c.out_after) << name;
        // The call changes positions only, never sizes.
        EXPECT_EQ(in.size, c.in_size) << name;
        EXPECT_EQ(out.size, c.out_size) << name;
        // Bytes outside [out_pos, out_after) untouched; inside them, the records unchanged
        // (EBCDIC letters A to L, which are ASCII's in Shift_JIS).
        for (std::size_t k = 0; k < 12; ++k) {
            // For the refused cases out_after equals out_pos, so no byte is inside and the whole
            // buffer must still be 0xEE.
            const bool inside = k >= c.out_pos && k < c.out_after;
            // Maps the output position back to the input: in the case with input at 4 and output
            // at 3, output[3] must be kLetters[4], 'E'.
            const unsigned char want =
                inside ? static_cast<unsigned char>(kLetters[c.in_pos + k - c.out_pos]) : 0xEE;
            EXPECT_EQ(output[k], want) << name << " byte " << k;
        }
    }
}

// The stretch's description from hand-made records, S4 without fields and S8 with a field
// at 3 for four bytes: its head ends with the first record holding a run-ending single
// (0x4C here; closed) or takes every record (not closed).
TEST(LibrarySafety, AStretchNamesItsHeadAndWhetherItIsClosed) {
    // The records with a 0x00 byte are built with an explicit length of 4, since from a bare
    // literal std::string would stop at the 0x00.
    const std::string plain = "\x40\x40\x40\x40", ends = "\x40\x4C\x40\x40",
                      opens = std::string("\x40\x00\x40\x40", 4),
                      opens_and_ends = std::string("\x00\x4C\x40\x40", 4);
    // Double-byte records: a run-ending byte inside the field is no single.
    const std::string field_only = "\xF2\xF2\xC4\x4C\x4C\x4C\x4C\x40",
                      field_and_single = "\xF2\xF2\xC4\x4C\x4C\x4C\x4C\x4C",
                      single_byte = "\x40\x40\x40\x40\x4C\x40\x40\x40";
    struct Case {
        const char* name;
        const char* size;
        std::vector<std::string> records;
        // The raw-run flag after the stretch when it is entered outside and inside a run. The
        // table shows they differ only when no record decides the flag: 0 and 1 for "no run end".
        int exit_if_outside, exit_if_inside;
        // The number of records in the head; 0 when the input holds no whole record.
        std::size_t head_records;
        // 1 when the head ends at a record that closes a run, 0 when it takes every record.
        int head_closed;
    };
    // For example, "a run opened after the end": the head closes at the second record (2, closed),
    // but the third opens a run again, so the stretch leaves inside a run whichever way it was
    // entered (1, 1).
    const Case cases[] = {
        {"no run end", "S4", {plain, plain, plain}, 0, 1, 3, 0},
        {"run end last", "S4", {plain, plain, ends}, 0, 0, 3, 1},
        {"run end first", "S4", {ends, plain, plain}, 0, 0, 1, 1},
        {"run end second", "S4", {plain, ends, plain}, 0, 0, 2, 1},
        {"a run opened, never ended", "S4", {opens, plain, plain}, 1, 1, 3, 0},
        {"a run opened after the end", "S4", {plain, ends, opens}, 1, 1, 2, 1},
        {"a run opened, then ended", "S4", {opens, ends, plain}, 0, 0, 2, 1},
        {"opened and ended in one record", "S4", {opens_and_ends}, 0, 0, 1, 1},
        {"one record, no run end", "S4", {plain}, 0, 1, 1, 0},
        {"no whole record", "S4", {"\x40\x4C\x40"}, 0, 1, 0, 0},
        {"no byte", "S4", {}, 0, 1, 0, 0},
        {"run end in fields only", "S8", {field_only, field_only}, 0, 1, 2, 0},
        {"a single after the field", "S8", {field_only, field_and_single}, 0, 0, 2, 1},
        {"not a double-byte record", "S8", {single_byte, field_only}, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        const bool eight = std::string(c.size) == "S8";
        // S8 gets the field at 3 for four bytes that the double-byte cases need; S4 has no field.
        const Job job = eight ? make_job("S8", {"/3-4"}) : make_job("S4", {});
        Bytes input;
        for (const std::string& record : c.records) {
            // The one case that has a three-byte piece and no whole record skips the length check.
            if (std::string(c.name) != "no whole record") {
                ASSERT_EQ(record.size(), eight ? 8u : 4u) << c.name << ": a record's length";
            }
            input.insert(input.end(), record.begin(), record.end());
        }
        // As much room as input, which is enough since whole records convert to the same length.
        Bytes output(input.size());
        krd418_stretch stretch{};
        ASSERT_EQ(krd418_convert_stretch(job.get(), input.data(), input.size(), output.data(),
                                         output.size(), &stretch),
                  KRD418_OK)
            << c.name;
        EXPECT_EQ(stretch.exit_if_outside, c.exit_if_outside) << c.name;
        EXPECT_EQ(stretch.exit_if_inside, c.exit_if_inside) << c.name;
        EXPECT_EQ(stretch.head_records, c.head_records) << c.name;
        EXPECT_EQ(stretch.head_closed, c.head_closed) << c.name;
        // Output size and head fix are checked only for the S4 cases.
        if (!eight) {
            // Rounded down to whole records, so the three-byte case gives 0.
            EXPECT_EQ(stretch.output_size, input.size() / 4 * 4) << c.name;
            std::size_t head = 0;
            ASSERT_EQ(
                krd418_fix_stretch_head(job.get(), input.data(), &stretch, output.data(), &head),
                KRD418_OK);
            // The fixed head is the head's records at 4 bytes each.
            EXPECT_EQ(head, c.head_records * 4) << c.name;
        }
    }
}

#if !defined(_WIN32)
// The file call in a host process of its own (tests/library_signal_helper.cpp) that writes
// to a closed pipe or socket or past its file size limit: the host lives, the call says
// KRD418_WRITE with EPIPE or EFBIG, and the host's signal actions, its mask and the signals
// it had pending are as they were.
// A cross build's helper runs under the emulator that runs the tests (set by CMake).
std::vector<std::string> helper_launcher() {
    // Splits KRD418_SIGNAL_HELPER_LAUNCHER at whitespace into words put before the helper's
    // command; with the macro undefined the list is empty and the helper runs directly.
    std::vector<std::string> words;
#ifdef KRD418_SIGNAL_HELPER_LAUNCHER
    std::istringstream launcher(KRD418_SIGNAL_HELPER_LAUNCHER);
    for (std::string word; launcher >> word;)
        words.push_back(word);
#endif
    return words;
}

// Runs the signal helper for each output kind, signal setup and file size limit, with one and
// three threads, and compares its one line of report with the status, errno, byte count and signal
// state the case expects.
TEST(LibraryFile, AClosedPipeOrAFileSizeLimitIsAFailedWriteAndTheHostLives) {
    const Shape& shape = kShapes[0];
    FileFolder folder;
    std::mt19937_64 random(25);
    // 8000 records of 80 bytes, more output than the largest limit below.
    const Bytes input = random_records(random, shape.size, 8000);
    const Bytes expected = reference(input, shape);
    ASSERT_GT(expected.size(), 300001u) << "the largest limit should cut the output";
    write_file(folder / "in", input);
    const std::string helper = KRD418_SIGNAL_HELPER;
    struct Case {
        const char* output;  // file, pipe, socket
        const char* setup;   // default, handler, blocked, pending
        std::uint64_t limit; // the file size limit; 0 for none
    };
    // Pipes and sockets fail whatever the setup. Files fail only under a limit, and the last case
    // has none and must succeed.
    const Case cases[] = {
        {"pipe", "default", 0},    {"pipe", "handler", 0},     {"pipe", "blocked", 0},
        {"pipe", "pending", 0},    {"socket", "default", 0},   {"socket", "handler", 0},
        {"file", "default", 1},    {"file", "default", 4096},  {"file", "default", 300001},
        {"file", "handler", 4096}, {"file", "blocked", 70000}, {"file", "pending", 4096},
        {"file", "default", 0},
    };
    for (const Case& c : cases) {
        // Passed as command-line words, so kept as strings.
        for (const char* threads : {"1", "3"}) {
            const std::string out = folder / "out";
            // Removed so each run starts with no output file, and the byte check sees only what
            // this run wrote.
            std::filesystem::remove(out);
            ProcessOptions options;
            // The limit for the child process; 0 sets none.
            options.file_size_limit = c.limit;
            std::vector<std::string> words = helper_launcher();
            // Launcher words, helper, OUTPUT, SETUP, THREADS, INPUT, FILE. FILE is passed for
            // pipes and sockets too, where the helper uses standard output instead.
            words.insert(words.end(), {helper, c.output, c.setup, threads, folder / "in", out});
            const ProcessOutcome outcome = run_process(words, options);
            const std::string name = std::string(c.output) + " " + c.setup + " limit " +
                                     std::to_string(c.limit) + ", " + threads + " threads";
            // An exit status of 0 means the helper was not ended by a signal.
            EXPECT_EQ(outcome.exit_status, 0) << name << ": " << outcome.err;
            const bool fails = std::string(c.output) != "file" || c.limit != 0;
            // A limit stops the output at exactly that many bytes. A pipe or socket case has no
            // limit, so its count is 0.
            const std::uint64_t written = fails ? c.limit : expected.size();
            // EFBIG when a limit cut the file, EPIPE for a pipe or socket whose reader is closed,
            // 0 on success.
            const int error = !fails ? 0 : c.limit != 0 ? EFBIG : EPIPE;
            // Only the "pending" setup raised both signals before the call. The report must show
            // them still pending and no signal added by the call.
            const std::string pending = std::string(c.setup) == "pending" ? "PIPE,XFSZ" : "none";
            // caught=0 in every case, including "handler": the host's handler was never run.
            EXPECT_EQ(outcome.err, "status=" + std::to_string(fails ? KRD418_WRITE : KRD418_OK) +
                                       " error=" + std::to_string(error) +
                                       " written=" + std::to_string(written) +
                                       " actions=same mask=same pending=" + pending + " caught=0\n")
                << name;
            // The file holds exactly the first `written` bytes of the expected output, for example
            // 4096 bytes under the 4096 limit.
            if (std::string(c.output) == "file") {
                const Bytes bytes = read_file(out);
                EXPECT_EQ(bytes, Bytes(expected.begin(), expected.begin() + written)) << name;
            }
        }
    }
}

// A pipe that delivers a few records and then nothing, held open so that no end comes: a
// cancel asked while the run waits for it stops the run, with the whole records delivered
// written and nothing else. Without the asking while waiting the run would wait for ever.
struct SilentPipeCancel {
    // Guards stop and returned, which the test thread and the run's threads share.
    std::mutex mutex;
    // Notified when the run returns.
    std::condition_variable changed;
    // Set by the test once the pipe is drained; the callback reads it.
    bool stop = false;
    // Set after the file call returns, so the wait below can end.
    bool returned = false;
};

// Called from the run's threads; it reads stop under the mutex and cancels once the test has set
// it.
int cancel_when_told(void* context) {
    auto* state = static_cast<SilentPipeCancel*>(context);
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->stop ? 1 : 0;
}

// Each case writes a number of whole records and part of one more into a FIFO and keeps the writer
// open. The cancel must stop the run and leave only the whole records' output.
TEST(LibraryFile, ACancelStopsARunWaitingOnASilentPipeWithTheRecordsDelivered) {
    const Shape& shape = kShapes[0];
    const Job job = make_job(shape.record_size, shape.fields);
    FileFolder folder;
    std::mt19937_64 random(26);
    // Eight records, enough for the largest case of seven whole records plus part of one more.
    const Bytes records = random_records(random, shape.size, 8);
    struct Case {
        unsigned threads;
        std::size_t records;
        std::size_t partial; // bytes of one more record
    };
    // For example {1, 2, 79}: 2 × 80 + 79 = 239 bytes are written, and only the two whole records
    // may be converted.
    for (const Case c : {Case{1, 0, 0}, Case{1, 3, 0}, Case{1, 2, 79}, Case{4, 1, 0},
                         Case{4, 5, 40}, Case{2, 7, 1}}) {
        const std::string name = std::to_string(c.threads) + " threads, " +
                                 std::to_string(c.records) + " records + " +
                                 std::to_string(c.partial);
        // The (threads, records) pairs differ from case to case, so mkfifo never meets a name
        // already made.
        const std::string fifo_name =
            "in" + std::to_string(c.threads) + "-" + std::to_string(c.records) + ".fifo";
        const std::string fifo = folder / fifo_name.c_str();
        const std::string out = folder / "out";
        // A named pipe; the run opens it as its input file.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        SilentPipeCancel state;
        krd418_status status = KRD418_OK;
        krd418_file_result result{};
        // status and result are written on this thread and read only after the join below.
        std::thread run([&] {
            status = krd418_convert_file_cancellable(job.get(), fifo.c_str(), out.c_str(),
                                                     c.threads, cancel_when_told, &state, &result);
            // returned is set under the mutex before the notify, so the waiter cannot miss it.
            std::lock_guard<std::mutex> lock(state.mutex);
            state.returned = true;
            state.changed.notify_all();
        });
        const int writer = open(fifo.c_str(), O_WRONLY); // waits for the run to open it
        ASSERT_GE(writer, 0);
        const std::size_t size = static_cast<std::size_t>(shape.size);
        const std::size_t bytes = c.records * size + c.partial;
        // One write of at most 640 bytes, all of which must be taken.
        ASSERT_EQ(write(writer, records.data(), bytes), static_cast<ssize_t>(bytes));
        // The run has read them when the pipe holds nothing.
        for (int left = 1; left > 0;) {
            ASSERT_EQ(ioctl(writer, FIONREAD, &left), 0);
            if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::unique_lock<std::mutex> lock(state.mutex);
        // Set under the lock. wait_for releases the lock while waiting, so the callback can then
        // read true.
        state.stop = true;
        // Far beyond any machine's delay; a run that does not stop is let go by the end of
        // its input, and fails the test.
        const bool stopped =
            state.changed.wait_for(lock, std::chrono::seconds(60), [&] { return state.returned; });
        lock.unlock();
        // Closing the writer gives the run the end of its input, so the join cannot hang even if
        // the cancel failed.
        close(writer);
        run.join();
        EXPECT_TRUE(stopped) << name << ": the run did not stop while its input was silent";
        EXPECT_EQ(status, KRD418_CANCELLED) << name;
        // Only the whole records delivered count; the partial record is never written.
        const Bytes expected =
            reference(Bytes(records.begin(), records.begin() + c.records * size), shape);
        EXPECT_EQ(result.written, expected.size()) << name;
        EXPECT_EQ(read_file(out), expected) << name;
    }
}

// The file call with four threads on a file another process writes between the two reads of
// a chunk's head (the fault library flips a byte as the head is read again): the call fails
// with the library's own reason and the output is the chunks before, whole; a change past
// the head is not read and the call converts the file as first read.
TEST(LibraryFile, AHeadThatChangedBetweenItsReadsFailsTheCall) {
#ifdef KRD418_FAULT_LIBRARY
    // The emulator case is skipped, since the faults are injected through the dynamic loader.
    if (!helper_launcher().empty()) GTEST_SKIP() << "faults are injected without an emulator";
    const Shape& shape = kShapes[0];
    // Chunks of 13107 records of 80 bytes; each opens a raw run at its last byte (outside the
    // fields) that the next ends 20000 bytes in, at the first byte of its record 250: a head
    // of 251 records, longer than the 204 a chunk keeps as read.
    constexpr std::size_t kChunk = 13107 * 80;
    // 5 × 1,048,560 + 30,000 = 5,272,800 bytes of 0x41.
    Bytes input(5 * kChunk + 30000, 0x41);
    // Runs for boundaries 1 to 5 × kChunk. The sixth would put end + 20000 past the input, so five
    // runs are made.
    for (std::size_t end = kChunk; end + 20000 < input.size(); end += kChunk) {
        input[end - 1] = 0x00;
        input[end + 20000] = 0x4C;
    }
    const Bytes expected = reference(input, shape);
    const std::string helper = KRD418_SIGNAL_HELPER;
    struct Case {
        const char* faults;
        std::size_t chunks_written; // 0: the call succeeds
    };
    // The offsets 20079 and 20080 fall on either side of 251 × 80 = 20080, the end of the
    // 251-record head, so only the last case changes a byte past the head and succeeds.
    const Case cases[] = {
        {"reread@1=change", 1},
        {"reread@1=change+20079", 1},
        {"reread@3=change+17000", 3},
        {"reread@1=change+20080", 0},
    };
    for (const Case& c : cases) {
        // A fresh folder and input file for each case.
        FileFolder folder;
        write_file(folder / "in", input);
        const std::string out = folder / "out";
        ProcessOptions options;
        // The fault library is preloaded and given the file and the faults.
        // verify_asan_link_order=0 stops an AddressSanitizer build from refusing to run because
        // another library is loaded ahead of its runtime.
        options.environment = {
            "LD_PRELOAD=" KRD418_FAULT_LIBRARY, "KRD418_FAULT_FILE=" + (folder / "in"),
            "KRD418_FAULTS=" + std::string(c.faults), "ASAN_OPTIONS=verify_asan_link_order=0"};
        // Run through the signal helper with four threads, into a real file.
        const ProcessOutcome outcome =
            run_process({helper, "file", "default", "4", folder / "in", out}, options);
        // On failure, the reference output of the whole chunks before the failing one; on success,
        // the whole output.
        const Bytes written =
            c.chunks_written == 0
                ? expected
                : reference(Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(
                                                                     c.chunks_written * kChunk)),
                            shape);
        const int status = c.chunks_written == 0 ? KRD418_OK : KRD418_READ;
        // A negative value, the library's own reason and no errno, like the symlink refusal.
        const int error = c.chunks_written == 0 ? 0 : -4;
        EXPECT_EQ(outcome.err, "status=" + std::to_string(status) +
                                   " error=" + std::to_string(error) +
                                   " written=" + std::to_string(written.size()) +
                                   " actions=same mask=same pending=none caught=0\n")
            << c.faults;
        // Compared inside EXPECT_TRUE, so a failure reports the case and does not print megabytes
        // of bytes.
        EXPECT_TRUE(read_file(out) == written) << c.faults;
    }
#else
    // Builds with no fault library skip this test.
    GTEST_SKIP() << "faults are injected on Linux";
#endif
}
#endif

} // namespace
