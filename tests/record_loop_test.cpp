/*
 * Checks the record converter at three levels against a byte-at-a-time reference engine. Whole
 * streams go through convert_stream with memory sources and sinks, batches of records go through
 * plan_records and convert_records for each kernel set the CPU runs, and the kernels' singles,
 * singles_keeping and field routines are run one span at a time. The hand-worked records pin both
 * the converter and the reference, so the random cases can then lean on the reference alone. The
 * last tests check how a kernel set is chosen by name, by CPU features and by the KRD418_KERNELS
 * variable, and check the 64-byte raw-run mask.
 */
#include "convert/charset.hpp"
#include "convert/convert_file.hpp"
#include "convert/raw_run_mask.hpp"
#include "convert/record_loop.hpp"
#include "memory_stream.hpp"
#include "platform/cpu.hpp"
#include "record_fixtures.hpp"
#include "reference_engine.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Holds the result code of convert_stream and the bytes the sink held once it returned; the tests
// expect 1 for a complete run and 0 for any failure or refusal.
struct StreamRun {
    std::int32_t result;
    Bytes output;
};

// Runs one whole conversion with the kernels chosen for this process and a fresh StreamBuffer, so
// no state carries over between runs. The sink's bytes are returned whether or not the run
// succeeded, which lets the failure tests inspect the prefix that was written.
StreamRun run_stream(MemorySource& source, MemorySink& sink, const FieldTable& table,
                     std::int32_t record_size) {
    auto buffer = std::make_unique<StreamBuffer>();
    const std::int32_t result =
        convert_stream(source.source(), sink.sink(), table, record_size, chosen_kernels(), *buffer);
    return {result, sink.data};
}

// This form is for tests that need no read or write failure: the source delivers all of input, and
// the source and sink keep their default failure settings.
StreamRun run_stream(const Bytes& input, const FieldTable& table, std::int32_t record_size) {
    MemorySource source;
    source.data = input;
    MemorySink sink;
    return run_stream(source, sink, table, record_size);
}

// Describes one hand-worked case: the input is cut into records of record_size, and expected is
// what both the stream converter and the reference must produce. Expected can be shorter than
// input where field data is cut at 0x00 or a trailing partial record is dropped.
struct RecordCase {
    std::string name;
    std::int32_t record_size;
    FieldTable table;
    Bytes input;
    Bytes expected;
};

// Hand-worked records: each shows one rule of the record loop.
const RecordCase kRecordCases[] = {
    {"double-byte record with one field",
     10,
     table_of({{3, 4}}),
     {0xF2, 0xF2, 0xC4, 0x30, 0x21, 0x30, 0x22, 0xC1, 0xC1, 0xC1},
     {0x32, 0x32, 0x44, 0x88, 0x9F, 0x88, 0xA0, 0x41, 0x41, 0x41}},
    {"no marker, field bytes translated",
     10,
     table_of({{3, 4}}),
     {0xF2, 0xF2, 0xC5, 0x30, 0x21, 0x30, 0x22, 0xC1, 0xC1, 0xC1},
     {0x32, 0x32, 0x45, 0x90, 0x81, 0x90, 0x82, 0x41, 0x41, 0x41}},
    {"raw run ends at its terminator",
     8,
     table_of({}),
     {0xC1, 0x00, 0x12, 0x3C, 0xC1, 0xF1, 0x40, 0x4B},
     {0x41, 0x00, 0x12, 0x3C, 0x41, 0x31, 0x20, 0x2E}},
    {"raw run goes on into the next record",
     4,
     table_of({}),
     {0xC1, 0xC1, 0x00, 0x12, 0x34, 0x1F, 0xC1, 0xC1},
     {0x41, 0x41, 0x00, 0x12, 0x34, 0x1F, 0x41, 0x41}},
    {"0x00 ends a field's data, the rest skipped",
     12,
     table_of({{3, 8}}),
     {0xF2, 0xF2, 0xC4, 0x30, 0x21, 0x30, 0x00, 0x30, 0x23, 0x30, 0x24, 0xC1},
     {0x32, 0x32, 0x44, 0x88, 0x9F, 0x41}},
    {"field cut at the record's end",
     6,
     table_of({{4, 4}}),
     {0xF2, 0xF2, 0xC4, 0xC1, 0x30, 0x21, 0xF2, 0xF2, 0xC4, 0xC1, 0x30, 0x22},
     {0x32, 0x32, 0x44, 0x41, 0x88, 0x9F, 0x32, 0x32, 0x44, 0x41, 0x88, 0xA0}},
    {"field starting with 0x00 writes nothing",
     6,
     table_of({{3, 2}}),
     {0xF2, 0xF2, 0xC4, 0x00, 0x21, 0xC1},
     {0x32, 0x32, 0x44, 0x41}},
    {"first slot of a start decides, length 0 is single",
     6,
     table_of({{3, 0}, {3, 2}}),
     {0xF2, 0xF2, 0xC4, 0x30, 0x21, 0xC1},
     {0x32, 0x32, 0x44, 0x90, 0x81, 0x41}},
    {"field inside an earlier field is never used",
     8,
     table_of({{3, 4}, {5, 2}}),
     {0xF2, 0xF2, 0xC4, 0x30, 0x21, 0x30, 0x22, 0xC1},
     {0x32, 0x32, 0x44, 0x88, 0x9F, 0x88, 0xA0, 0x41}},
    {"raw run open across a field",
     10,
     table_of({{4, 2}}),
     {0xF2, 0xF2, 0xC4, 0x00, 0x30, 0x21, 0x12, 0x3C, 0xC1, 0x0C},
     {0x32, 0x32, 0x44, 0x00, 0x88, 0x9F, 0x12, 0x3C, 0x41, 0x0C}},
    {"0x00 inside a field starts no raw run",
     8,
     table_of({{3, 4}}),
     {0xF2, 0xF2, 0xC4, 0x30, 0x21, 0x00, 0x21, 0x4B},
     {0x32, 0x32, 0x44, 0x88, 0x9F, 0x2E}},
    {"field at position 0 takes the marker",
     3,
     table_of({{0, 3}}),
     {0xF2, 0xF2, 0xC4},
     {0xA9, 0x70}},
    {"field at the last position yields nothing",
     4,
     table_of({{3, 5}}),
     {0xF2, 0xF2, 0xC4, 0x30, 0xF2, 0xF2, 0xC4, 0xC1},
     {0x32, 0x32, 0x44, 0x32, 0x32, 0x44}},
    {"record size 2 is never double-byte",
     2,
     table_of({{0, 2}}),
     {0xF2, 0xF2, 0xC4, 0xC4},
     {0x32, 0x32, 0x44, 0x44}},
    {"count 0 converts no field",
     10,
     FieldTable{0, {{3, 4}}},
     {0xF2, 0xF2, 0xC4, 0x30, 0x21, 0x30, 0x22, 0xC1, 0xC1, 0xC1},
     {0x32, 0x32, 0x44, 0x90, 0x81, 0x90, 0x82, 0x41, 0x41, 0x41}},
    {"negative count converts no field",
     5,
     FieldTable{-3, {{3, 2}}},
     {0xF2, 0xF2, 0xC4, 0x30, 0x21},
     {0x32, 0x32, 0x44, 0x90, 0x81}},
    {"count above ten is ten",
     5,
     FieldTable{1000, {{3, 2}}},
     {0xF2, 0xF2, 0xC4, 0x30, 0x21},
     {0x32, 0x32, 0x44, 0x88, 0x9F}},
    {"trailing incomplete record left out",
     4,
     table_of({}),
     {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6},
     {0x41, 0x42, 0x43, 0x44}},
    {"empty input", 10, table_of({}), {}, {}},
    {"huge field length",
     5,
     table_of({{3, INT32_MAX}}),
     {0xF2, 0xF2, 0xC4, 0x30, 0x21, 0xF2, 0xF2, 0xC4, 0x30, 0x22},
     {0x32, 0x32, 0x44, 0x88, 0x9F, 0x32, 0x32, 0x44, 0x88, 0xA0}},
};

// Each case also goes through reference_convert, so a case that disagrees with the reference shows
// up as well as one the converter gets wrong.
TEST(RecordLoop, ConvertsTheHandWorkedRecords) {
    for (const RecordCase& c : kRecordCases) {
        const StreamRun run = run_stream(c.input, c.table, c.record_size);
        EXPECT_EQ(run.result, 1) << c.name;
        EXPECT_EQ(run.output, c.expected) << c.name;
        EXPECT_EQ(reference_convert(c.input, c.record_size, c.table), c.expected)
            << "reference: " << c.name;
    }
}

TEST(RecordLoop, ConvertsLongFieldsWhole) {
    // A 100-byte field of pairs in a 1024-byte record: no cut at 63 bytes.
    Bytes record(1024, 0x40);
    // These are the three marker bytes that make a record double-byte in the hand-worked cases.
    record[0] = 0xF2, record[1] = 0xF2, record[2] = 0xC4;
    // Fifty identical pairs fill positions 10 to 109, exactly the field's 100 bytes.
    for (int k = 0; k < 100; k += 2)
        record[10 + k] = 0x30, record[11 + k] = 0x21;
    const StreamRun run = run_stream(record, table_of({{10, 100}}), 1024);
    ASSERT_EQ(run.result, 1);
    // Pairs convert to pairs, so the record keeps all of its 1024 bytes.
    ASSERT_EQ(run.output.size(), 1024u);
    for (int k = 0; k < 100; k += 2) {
        EXPECT_EQ(run.output[10 + k], 0x88);
        EXPECT_EQ(run.output[11 + k], 0x9F);
    }
    // Position 110 is the first byte past the field, a 0x40 filler converted as a single byte,
    // which shows the field stopped exactly at its length.
    EXPECT_EQ(run.output[110], 0x20);
}

// A stream larger than one buffer, so batches, record boundaries across batches and the
// raw-run state carried between them are all exercised.
Bytes large_input(std::int32_t record_size, std::size_t records, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    // The 7 extra bytes leave a partial record at the end, which the converter must drop.
    Bytes input(static_cast<std::size_t>(record_size) * records + 7);
    for (unsigned char& byte : input)
        byte = static_cast<unsigned char>(random() % 5 == 0 ? 0 : random());
    return input;
}

// Each case makes read number failing_read fail after delivering failing_bytes. The sink must then
// hold exactly the converted whole records read before the failure, and the result must be 0.
TEST(RecordLoop, ReadFailureKeepsEveryWholeRecordBeforeIt) {
    const Bytes input = large_input(100, 6000, 1);
    const FieldTable table = table_of({{5, 10}});
    const Bytes expected = reference_convert(input, 100, table);
    struct Case {
        int failing_read;
        std::size_t failing_bytes;
        std::size_t records_kept;
    };
    // This is the count of whole 100-byte records that fit in one stream buffer, which the cases
    // expect the first successful read to contribute.
    const std::size_t per_batch = kStreamBufferBytes / 100;
    // The last read fails after delivering the rest of the input: every record is kept.
    const std::size_t all = input.size() / 100;
    // Worked: {0, 250} fails on the first read after 250 bytes, keeping 250 / 100 = 2 records and
    // dropping the 50-byte tail; {1, 199} keeps the first batch plus the one whole record in the
    // second read's 199 bytes.
    const Case cases[] = {{0, 0, 0},
                          {0, 250, 2},
                          {1, 0, per_batch},
                          {1, 199, per_batch + 1},
                          {static_cast<int>(all / per_batch), input.size(), all}};
    for (const Case& c : cases) {
        MemorySource source;
        source.data = input;
        source.failing_read = c.failing_read;
        source.failing_bytes = c.failing_bytes;
        MemorySink sink;
        const StreamRun run = run_stream(source, sink, table, 100);
        EXPECT_EQ(run.result, 0);
        const Bytes before(input.begin(), input.begin() + static_cast<long>(c.records_kept * 100));
        // For the case that keeps every record, the whole-input expectation is compared directly.
        const Bytes kept = c.records_kept == all ? expected : reference_convert(before, 100, table);
        EXPECT_EQ(run.output, kept) << c.failing_read << " " << c.failing_bytes;
    }
}

// A sink with a capacity takes at most that many bytes. Whatever the capacity, the run must end
// with result 0, and the sink must hold exactly the first capacity bytes of the full output.
TEST(RecordLoop, WriteFailureEndsTheRunWithAPrefix) {
    const Bytes input = large_input(80, 10000, 2);
    const Bytes expected = reference_convert(input, 80, table_of({}));
    // Capacities 0 and 1 fail on the first write, 300000 fails partway through the 800000-byte
    // input, and one short of the full output fails only on its last byte.
    for (std::size_t capacity :
         {std::size_t{0}, std::size_t{1}, std::size_t{300000}, expected.size() - 1}) {
        MemorySource source;
        source.data = input;
        MemorySink sink;
        sink.capacity = capacity;
        const StreamRun run = run_stream(source, sink, table_of({}), 80);
        EXPECT_EQ(run.result, 0) << capacity;
        EXPECT_EQ(run.output,
                  Bytes(expected.begin(), expected.begin() + static_cast<long>(capacity)));
    }
    MemorySource source;
    source.data = input;
    MemorySink sink;
    // With room for exactly the whole output the same run succeeds, so the failures above come
    // from the capacity alone.
    sink.capacity = expected.size();
    EXPECT_EQ(run_stream(source, sink, table_of({}), 80).result, 1);
}

TEST(RecordLoop, RefusesARecordSizeOutOfRange) {
    // Sizes 0, -1 and 1025 sit just outside the range; the long-field test shows that 1024 is
    // accepted.
    for (std::int32_t size : {0, -1, 1025})
        EXPECT_EQ(run_stream({1, 2, 3}, table_of({}), size).result, 0);
}

// Random records rich in what changes the path: 0x00, run terminators, double-byte
// markers and JIS pairs.
struct RandomCase {
    std::int32_t record_size;
    FieldTable table;
    Bytes input;
};

RandomCase random_case(std::mt19937_64& random) {
    auto below = [&](std::uint64_t n) { return random() % n; };
    RandomCase c;
    // One case in four uses a record of 1 to 6 bytes, where the three-byte marker, the fields and
    // the record's end collide; the rest use 1 to 1024 bytes.
    c.record_size = below(4) == 0 ? static_cast<std::int32_t>(1 + below(6))
                                  : static_cast<std::int32_t>(1 + below(1024));
    c.table = FieldTable{};
    // Counts from -2 to 11 reach the negative, zero and above-ten cases of the table.
    c.table.count = static_cast<std::int32_t>(below(14)) - 2;
    for (FieldSpec& slot : c.table.slots) {
        slot.start =
            static_cast<std::int32_t>(below(static_cast<std::uint64_t>(c.record_size) + 4)) - 2;
        const auto kind = below(8);
        // One length in eight is -2 to 0, one in eight is within 2 of INT32_MAX so start + length
        // would overflow an int32, and the rest are 1 to 80.
        slot.length = kind == 0   ? static_cast<std::int32_t>(below(3)) - 2
                      : kind == 1 ? INT32_MAX - static_cast<std::int32_t>(below(3))
                                  : static_cast<std::int32_t>(1 + below(80));
    }
    const std::size_t records = 1 + below(40);
    // Up to two extra bytes form a trailing partial record.
    c.input.resize(static_cast<std::size_t>(c.record_size) * records + below(3));
    // Each case draws its own chance of 0x00, from 0 to 39 in 100, so some cases have no raw runs
    // and others are dense with them.
    const unsigned zero_weight = static_cast<unsigned>(below(40));
    // The loop also fills the trailing partial record; size from std::min stops it at the input's
    // end.
    for (std::size_t r = 0; r * static_cast<std::size_t>(c.record_size) < c.input.size(); ++r) {
        unsigned char* record = c.input.data() + r * static_cast<std::size_t>(c.record_size);
        const std::size_t size =
            std::min(static_cast<std::size_t>(c.record_size),
                     c.input.size() - r * static_cast<std::size_t>(c.record_size));
        for (std::size_t k = 0; k < size; ++k) {
            const auto pick = below(100);
            // Picks between the 0x00 share and 60 give bytes 0x21 to 0x7E, and the rest give any
            // byte.
            record[k] = pick < zero_weight ? 0x00
                        : pick < 60        ? static_cast<unsigned char>(0x21 + below(0x5E))
                                           : static_cast<unsigned char>(random());
        }
        // Half the records of three or more bytes get the double-byte marker.
        if (size >= 3 && below(2) == 0) record[0] = 0xF2, record[1] = 0xF2, record[2] = 0xC4;
    }
    return c;
}

// Converts each record alone with convert_records, carrying the raw-run flag from one call to the
// next, and compares each record's output and exit flag with reference_convert_record; then it
// converts all records in a single call, in place.
TEST(RecordLoop, EveryKernelMatchesTheReferenceRecordByRecord) {
    std::mt19937_64 random(20261214);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        const RandomCase c = random_case(random);
        const auto size = static_cast<std::size_t>(c.record_size);
        // A trailing partial record is not counted, as the stream converter drops it too.
        const std::size_t records = c.input.size() / size;
        for (const auto& [name, kernels] : all_kernels()) {
            const RecordPlan plan = plan_records(c.table, c.record_size, kernels);
            bool raw = false, reference_raw = false;
            Bytes reference_output;
            for (std::size_t r = 0; r < records; ++r) {
                // Each record gets an output of only record_size bytes.
                Bytes output(size);
                const std::size_t written =
                    convert_records(plan, c.input.data() + r * size, 1, output.data(), &raw);
                output.resize(written);
                reference_output.clear();
                reference_convert_record(c.input.data() + r * size, c.record_size, c.table,
                                         &reference_raw, &reference_output);
                ASSERT_EQ(output, reference_output)
                    << name << " iteration " << iteration << " record " << r;
                ASSERT_EQ(raw, reference_raw)
                    << name << " iteration " << iteration << " record " << r;
            }
            // All records at once, converted in place.
            Bytes in_place = c.input;
            bool whole_raw = false;
            const std::size_t written =
                convert_records(plan, in_place.data(), records, in_place.data(), &whole_raw);
            in_place.resize(written);
            ASSERT_EQ(in_place, reference_convert(c.input, c.record_size, c.table))
                << name << " iteration " << iteration;
        }
    }
}

// Many records at once, so double-byte records fall on every place of the groups and
// chunks the record loop works in, converted in place and into another buffer.
TEST(RecordLoop, EveryKernelMatchesTheReferenceOverManyRecords) {
    std::mt19937_64 random(5);
    struct Shape {
        std::int32_t record_size;
        FieldTable table;
    };
    const Shape shapes[] = {{3, table_of({{1, 2}})},
                            {7, table_of({{3, 2}, {5, 2}})},
                            {64, table_of({{10, 20}, {40, 23}})},
                            {100, table_of({{5, 10}, {60, 40}})},
                            {256, table_of({{16, 40}, {100, 40}})},
                            {1000, table_of({{3, 600}, {900, 99}})}};
    for (const Shape& shape : shapes) {
        const auto size = static_cast<std::size_t>(shape.record_size);
        // Worked: a 100-byte record gives 200 + 49152 / 100 = 691 records, and a 3-byte record
        // gives 16584, so each shape spans more than 49152 bytes.
        const std::size_t records = 200 + 3 * 16384 / size;
        Bytes input(records * size);
        for (std::size_t r = 0; r < records; ++r) {
            unsigned char* record = input.data() + r * size;
            for (std::size_t k = 0; k < size; ++k) {
                const auto pick = random() % 100;
                // About 3 bytes in 100 are 0x00 and 67 in 100 are 0x21 to 0x7E.
                record[k] = pick < 3    ? 0x00
                            : pick < 70 ? static_cast<unsigned char>(0x21 + random() % 0x5E)
                                        : static_cast<unsigned char>(random());
            }
            if (random() % 2 == 0) record[0] = 0xF2, record[1] = 0xF2, record[2] = 0xC4;
        }
        const Bytes expected = reference_convert(input, shape.record_size, shape.table);
        for (const auto& [name, kernels] : all_kernels()) {
            const RecordPlan plan = plan_records(shape.table, shape.record_size, kernels);
            Bytes in_place = input;
            bool raw = false;
            in_place.resize(convert_records(plan, in_place.data(), records, in_place.data(), &raw));
            EXPECT_EQ(in_place, expected) << name << " size " << size;
            // The 0xEE prefill makes any byte left unwritten within the returned length differ
            // from expected.
            Bytes output(input.size(), 0xEE);
            // The in-place run left the flag at its exit state, so it is reset before the second
            // run.
            raw = false;
            output.resize(convert_records(plan, input.data(), records, output.data(), &raw));
            EXPECT_EQ(output, expected) << name << " size " << size << " into another buffer";
        }
    }
}

// Spans of every length and start state, against the one-byte-at-a-time definition.
TEST(Kernels, SinglesAgreeOnEveryLengthAndAlignment) {
    std::mt19937_64 random(7);
    for (const auto& [name, kernels] : all_kernels()) {
        for (std::size_t length = 0; length < 300; ++length) {
            for (int trial = 0; trial < 8; ++trial) {
                // Three spare bytes let the span start at offset 0, 1 or 2, which moves its
                // alignment.
                Bytes input(length + 3);
                for (unsigned char& byte : input)
                    byte = static_cast<unsigned char>(random() % 4 == 0 ? 0 : random());
                const std::size_t offset = random() % 3;
                // Odd trials enter inside a raw run.
                bool raw = trial % 2 == 1;
                FieldTable none{};
                Bytes expected;
                bool expected_raw = raw;
                // Each byte converted alone, as a one-byte record with no fields, defines single
                // conversion, with the raw flag carried from byte to byte.
                for (std::size_t k = 0; k < length; ++k)
                    reference_convert_record(input.data() + offset + k, 1, none, &expected_raw,
                                             &expected);
                Bytes output(length + 3, 0xEE);
                // The output starts at +1 so that bytes 0 and length + 1 are guards that must keep
                // 0xEE.
                kernels.singles(kernels.tables, input.data() + offset, length, output.data() + 1,
                                &raw);
                EXPECT_EQ(Bytes(output.begin() + 1, output.begin() + 1 + static_cast<long>(length)),
                          expected)
                    << name << " length " << length;
                EXPECT_EQ(output[0], 0xEE) << name;
                EXPECT_EQ(output[length + 1], 0xEE) << name << " wrote past the span";
                EXPECT_EQ(raw, expected_raw) << name << " length " << length;
            }
        }
    }
}

// The same with kept bytes scattered through the span, singly and in stretches across
// steps: each is written as read, and the raw-run state passes through it as if it were
// not there.
TEST(Kernels, SinglesKeepingLeaveKeptBytesOutOfTheRuns) {
    std::mt19937_64 random(13);
    for (const auto& [name, kernels] : all_kernels()) {
        for (std::size_t length = 0; length < 300; ++length) {
            for (int trial = 0; trial < 8; ++trial) {
                Bytes input(length);
                for (unsigned char& byte : input)
                    byte = static_cast<unsigned char>(random() % 4 == 0 ? 0 : random());
                // The mask has one bit per byte, bit k % 64 of word k / 64, plus a spare word, so
                // it has at least one word even for length 0.
                std::vector<std::uint64_t> kept((length + 63) / 64 + 1, 0);
                // Kept and converted bytes come in stretches of 1 to stretch bytes, and stretch
                // itself is 1 to 40, so many stretches cross the 64-bit word boundaries.
                const unsigned stretch = 1 + static_cast<unsigned>(random() % 40);
                for (std::size_t k = 0; k < length;) {
                    // About one stretch in three is kept.
                    const bool keep = random() % 3 == 0;
                    const std::size_t run = 1 + random() % stretch;
                    for (std::size_t j = k; j < k + run && j < length; ++j)
                        kept[j / 64] |= keep ? std::uint64_t{1} << (j % 64) : 0;
                    k += run;
                }
                bool raw = trial % 2 == 1;
                FieldTable none{};
                Bytes expected;
                bool expected_raw = raw;
                for (std::size_t k = 0; k < length; ++k) {
                    // Kept bytes go to the output unchanged and do not advance expected_raw, which
                    // is the rule under test.
                    if ((kept[k / 64] >> (k % 64) & 1) != 0)
                        expected.push_back(input[k]);
                    else
                        reference_convert_record(input.data() + k, 1, none, &expected_raw,
                                                 &expected);
                }
                // Byte length is a guard that must keep 0xEE.
                Bytes output(length + 1, 0xEE);
                kernels.singles_keeping(kernels.tables, input.data(), length, output.data(), &raw,
                                        kept.data());
                EXPECT_EQ(Bytes(output.begin(), output.begin() + static_cast<long>(length)),
                          expected)
                    << name << " length " << length << " trial " << trial;
                EXPECT_EQ(output[length], 0xEE) << name << " wrote past the span";
                EXPECT_EQ(raw, expected_raw) << name << " length " << length;
                // Runs again in place from the same entry state, so kept bytes are both source and
                // destination.
                Bytes in_place = input;
                bool in_place_raw = trial % 2 == 1;
                kernels.singles_keeping(kernels.tables, in_place.data(), length, in_place.data(),
                                        &in_place_raw, kept.data());
                EXPECT_EQ(in_place, expected) << name << " in place, length " << length;
            }
        }
    }
}

// Fields of every length up to several steps, with pairs of any bytes, a 0x00 anywhere
// or none, and second bytes that give no s2, against jis_to_sjis.
TEST(Kernels, FieldsAgreeWithThePairConversion) {
    std::mt19937_64 random(11);
    for (const auto& [name, kernels] : all_kernels()) {
        for (std::size_t length = 0; length < 200; ++length) {
            for (int trial = 0; trial < 16; ++trial) {
                // jis_to_sjis takes no length, so the 0x00 left at index length ends the field for
                // it.
                Bytes input(length + 1, 0x00);
                for (std::size_t k = 0; k < length; ++k) {
                    const auto pick = random() % 64;
                    // One byte in 64 is 0x00, which cuts the field; picks 1 and 2 place fixed
                    // bytes by position parity, and 37 in 64 are 0x21 to 0x7E.
                    input[k] = pick == 0   ? 0x00
                               : pick == 1 ? (k % 2 == 1 ? 0x82 : 0x30)
                               : pick == 2 ? (k % 2 == 1 ? 0xE0 : 0x31)
                               : pick < 40 ? static_cast<unsigned char>(0x21 + random() % 0x5E)
                                           : static_cast<unsigned char>(random());
                }
                Bytes expected(length + 1);
                jis_to_sjis(input.data(), expected.data());
                // The expected output ends at the first 0x00 in what jis_to_sjis wrote, and field
                // must return that length.
                expected.resize(
                    std::char_traits<char>::length(reinterpret_cast<const char*>(expected.data())));
                Bytes output(length + 2, 0xEE);
                // field returns how many bytes it wrote; the guard at output[length] catches any
                // write past the field.
                const std::size_t written = kernels.field(input.data(), length, output.data());
                ASSERT_EQ(Bytes(output.begin(), output.begin() + static_cast<long>(written)),
                          expected)
                    << name << " length " << length << " trial " << trial;
                EXPECT_EQ(output[length], 0xEE) << name << " wrote past the field";
                Bytes in_place = input;
                // In place, field must write the same count and the same bytes.
                ASSERT_EQ(kernels.field(in_place.data(), length, in_place.data()), written);
                EXPECT_EQ(Bytes(in_place.begin(), in_place.begin() + static_cast<long>(written)),
                          expected)
                    << name << " in place";
            }
        }
    }
}

// Finds a kernel set by its exact name in kKernelSets, or returns nullptr when the build has no
// set of that name.
const KernelSet* set_named(const char* name) {
    for (std::size_t k = 0; k < kKernelSetCount; ++k) {
        if (std::string(kKernelSets[k]->name) == name) return kKernelSets[k];
    }
    return nullptr;
}

// Sets a variable for this process, overwriting any earlier value, with the call each platform
// provides.
void set_environment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

#if defined(__aarch64__)
// Every AArch64 CPU runs the NEON set; a build that left it out would still pass the other
// tests, on the scalar set alone.
TEST(KernelList, AnAArch64BuildChoosesTheNeonSet) {
    const KernelSet* neon = set_named("neon");
    ASSERT_NE(neon, nullptr);
    EXPECT_TRUE(kernel_set_runs(*neon));
    // With no name, choose_kernel_set must return the NEON set, which requires that it runs and
    // that no earlier set in the list runs.
    EXPECT_EQ(&choose_kernel_set(nullptr), neon);
}
#endif

#if defined(__s390x__)
// An s390x build has the z13 set, and runs it exactly where the system reports the vector
// facility (qemu-s390x -cpu max has it; -cpu max,vx=off has not: .ci/s390x.sh runs both).
TEST(KernelList, AnS390xBuildChoosesTheZ13SetWhereTheSystemHasTheVectorFacility) {
    const KernelSet* z13 = set_named("z13");
    ASSERT_NE(z13, nullptr);
    // A null set_up is what this test takes as a z13 set compiled without its vector instructions.
    ASSERT_NE(z13->set_up, nullptr) << "built without the vector facility";
    EXPECT_EQ(kernel_set_runs(*z13), system_has_s390_vector_facility());
    EXPECT_EQ(&choose_kernel_set(nullptr),
              system_has_s390_vector_facility() ? z13 : set_named("scalar"));
    // When this variable is set, it states whether the system running the tests should report the
    // facility: "1" for yes, any other value for no.
    const char* expected = std::getenv("KRD418_EXPECT_VECTOR_FACILITY");
    if (expected != nullptr) {
        EXPECT_EQ(system_has_s390_vector_facility(), std::string(expected) == "1");
    }
}
#endif

// A forced name picks its set when the CPU runs it; an unknown name, a set the CPU lacks or
// no name at all picks the first set of the list it runs. The scalar set runs everywhere.
TEST(KernelList, ANameForcesItsSetAndAnythingElseFallsBackToTheBest) {
    const KernelSet* scalar = set_named("scalar");
    ASSERT_NE(scalar, nullptr);
    // Scalar is last and always runs, so the search below for the first running set always finds
    // one.
    EXPECT_EQ(kKernelSets[kKernelSetCount - 1], scalar);
    EXPECT_TRUE(kernel_set_runs(*scalar));
    const KernelSet* best = nullptr;
    for (std::size_t k = 0; k < kKernelSetCount && best == nullptr; ++k) {
        if (kernel_set_runs(*kKernelSets[k])) best = kKernelSets[k];
    }
    for (std::size_t k = 0; k < kKernelSetCount; ++k) {
        const KernelSet& set = *kKernelSets[k];
        // set_named returns the first match, so a later set sharing a name would fail here.
        EXPECT_EQ(set_named(set.name), &set) << set.name << " named twice";
        // A named set that does not run on this CPU falls back to the best set, like an unknown
        // name.
        EXPECT_EQ(&choose_kernel_set(set.name), kernel_set_runs(set) ? &set : best) << set.name;
    }
    // Near misses in case, spacing or suffix must not match, and the empty name counts as no name
    // at all.
    for (const char* name : {"", "bogus", "AVX2", "avx2 ", "neon-x"})
        EXPECT_EQ(&choose_kernel_set(name), best) << '"' << name << '"';
    EXPECT_EQ(&choose_kernel_set(nullptr), best);
    // On builds without a NEON set, its name is as unknown as any other.
    if (set_named("neon") == nullptr) {
        EXPECT_EQ(&choose_kernel_set("neon"), best);
    }

    // A feature this build does not know is missing; a set without a set-up never runs.
    const auto set_up = scalar->set_up;
    // An unknown feature makes a set fail to run even with a working set-up, and the loop checks
    // that one unknown name added to a comma list rejects a set whose other features are present.
    EXPECT_FALSE(kernel_set_runs(KernelSet{"made-up", "no-such-feature", set_up}));
    EXPECT_FALSE(kernel_set_runs(KernelSet{"made-up", "", nullptr}));
    for (std::size_t k = 0; k < kKernelSetCount; ++k) {
        const std::string features = std::string(kKernelSets[k]->features) + ",no-such-feature";
        EXPECT_FALSE(kernel_set_runs(KernelSet{"made-up", features.c_str(), set_up}));
    }

    // chosen_kernels follows KRD418_KERNELS, so forcing scalar must give scalar's function
    // pointers.
    set_environment("KRD418_KERNELS", "scalar");
    const Kernels forced = chosen_kernels();
    EXPECT_EQ(forced.singles, set_up_kernels(*scalar).singles);
    EXPECT_EQ(forced.field, set_up_kernels(*scalar).field);
    // An unknown forced name falls back to the best set.
    set_environment("KRD418_KERNELS", "bogus");
    EXPECT_EQ(chosen_kernels().singles, set_up_kernels(*best).singles);
    // Cleared at the end so that the forced choice does not carry into later tests in the same
    // process.
    set_environment("KRD418_KERNELS", "");
}

// The 64-byte mask against the byte-at-a-time rule, on masks dense and sparse in 0x00
// bytes and run ends, from both states.
TEST(Kernels, RawRunMaskFollowsTheRunRule) {
    std::mt19937_64 random(5);
    for (int trial = 0; trial < 20000; ++trial) {
        // zeros has about 1 bit in 4 set, or 1 in 8 on every third trial; run_ends has about 1 in
        // 4 of the remaining bits and never shares a bit with zeros.
        const std::uint64_t zeros = random() & random() & (trial % 3 == 0 ? random() : ~0ULL);
        const std::uint64_t run_ends = random() & random() & ~zeros;
        bool raw = trial % 2 == 0;
        bool expected_raw = raw;
        std::uint64_t expected = 0;
        // A byte is in the mask if a run is open on reaching it or if it is 0x00. A run end inside
        // a run closes it after the end byte itself, a 0x00 outside a run opens one, and a 0x00
        // inside a run changes nothing. Worked: from outside, a zero at bit 2 and an end at bit 5
        // give mask bits 2 to 5 and leave raw false.
        for (int bit = 0; bit < 64; ++bit) {
            const bool zero = (zeros >> bit) & 1, end = (run_ends >> bit) & 1;
            if (expected_raw || zero) expected |= std::uint64_t{1} << bit;
            if (expected_raw && end)
                expected_raw = false;
            else if (!expected_raw && zero)
                expected_raw = true;
        }
        // raw_run_mask leaves raw at the state after bit 63, so consecutive calls chain over
        // longer spans.
        ASSERT_EQ(raw_run_mask(zeros, run_ends, &raw), expected) << trial;
        ASSERT_EQ(raw, expected_raw) << trial;
    }
}

} // namespace
