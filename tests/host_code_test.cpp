// The host-code record conversion by hand-worked records. The expected bytes of the codes
// used were read from ICU (uconv -f ibm-930 -t utf-16be, and the target converters) when the
// cases were written: 0xC1 'A', 0xF1 '1', 0x81 half-width a, 0x42 half-width left corner
// bracket; pairs 0x42C1 fullwidth A (CP932 0x8260), 0x4481 small a (0x82A0), 0x4541 (0x88EA),
// 0x4040 ideographic space (0x8140); 0x4140, 0xFEFE and single 0x57 are undefined in 930.
#include "convert/host_code.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One expected fault kind for a whole case: how many times it was counted, and where it was first
// met, as a 1-based record number and a 0-based byte offset inside that record. For example, "an
// odd byte before SI" expects record 1, offset 3, which is the 0x44 at index 3.
struct Fault {
    HostFault kind;
    std::uint64_t count;
    std::uint64_t first_record;
    std::uint64_t first_offset;
};

// A hand-worked case: every record is converted in order with the same options and one shared
// HostCodeCounts. Faults therefore add up across records, and first_record can point past record
// 1.
struct RecordCase {
    std::string name;
    ShiftCodes shift_codes;
    std::vector<FieldSpec> binary;
    // Several records show what a record end does. The shift state starts single-byte again in
    // each record, while a raw run begun by 0x00 goes on into the next record.
    std::vector<Bytes> records; // converted one after the other, with one counts
    Bytes expected;             // all records' output, joined
    std::vector<Fault> faults;  // every kind not named has none
};

// Short names so the table rows stay readable.
const ShiftCodes kBlank = ShiftCodes::blank;
const ShiftCodes kDrop = ShiftCodes::drop;

// Under blank, SO and SI each become 0x20, so the output is as long as the input. Under drop they
// vanish and the output is shorter. A lone byte is replaced by 0x1A and an undefined pair by 0x81
// 0xAC. In "an odd byte before SI", for example, the 0x44 before SI gives 0x1A, and the
// kHostOddByte fault is recorded at record 1, offset 3.
const RecordCase kRecordCases[] = {
    {"single bytes", kBlank, {}, {{0xC1, 0xF1, 0x81, 0x42}}, {0x41, 0x31, 0xB1, 0xA2}, {}},
    {"a stretch in the middle, shift codes as blanks",
     kBlank,
     {},
     {{0xC1, 0x0E, 0x42, 0xC1, 0x44, 0x81, 0x0F, 0xC1}},
     {0x41, 0x20, 0x82, 0x60, 0x82, 0xA0, 0x20, 0x41},
     {}},
    {"the same stretch, shift codes dropped",
     kDrop,
     {},
     {{0xC1, 0x0E, 0x42, 0xC1, 0x44, 0x81, 0x0F, 0xC1}},
     {0x41, 0x82, 0x60, 0x82, 0xA0, 0x41},
     {}},
    {"a stretch filling the record",
     kBlank,
     {},
     {{0x0E, 0x45, 0x41, 0x40, 0x40, 0x0F}},
     {0x20, 0x88, 0xEA, 0x81, 0x40, 0x20},
     {}},
    {"each record starts single-byte",
     kBlank,
     {},
     {{0x0E, 0x42, 0xC1, 0x0F}, {0xC1, 0x42}},
     {0x20, 0x82, 0x60, 0x20, 0x41, 0xA2},
     {}},
    {"an odd byte before SI",
     kBlank,
     {},
     {{0x0E, 0x42, 0xC1, 0x44, 0x0F, 0xC1}},
     {0x20, 0x82, 0x60, 0x1A, 0x20, 0x41},
     {{kHostOddByte, 1, 1, 3}}},
    {"an odd byte before SI, dropped shift codes",
     kDrop,
     {},
     {{0x0E, 0x44, 0x0F, 0xC1}},
     {0x1A, 0x41},
     {{kHostOddByte, 1, 1, 1}}},
    {"a stretch open at the end, whole pairs",
     kBlank,
     {},
     {{0xC1, 0x0E, 0x42, 0xC1}},
     {0x41, 0x20, 0x82, 0x60},
     {{kHostOpenStretch, 1, 1, 1}}},
    {"a stretch open at the end with a lone byte",
     kBlank,
     {},
     {{0xC1, 0x0E, 0x42, 0xC1, 0x44}},
     {0x41, 0x20, 0x82, 0x60, 0x1A},
     {{kHostOpenStretch, 1, 1, 1}}},
    {"open stretches in the second and third records",
     kBlank,
     {},
     {{0xC1, 0xC1}, {0x0E, 0x44}, {0xC1, 0x0E}},
     {0x41, 0x41, 0x20, 0x1A, 0x41, 0x20},
     {{kHostOpenStretch, 2, 2, 0}}},
    {"SO inside a stretch",
     kBlank,
     {},
     {{0x0E, 0x42, 0xC1, 0x0E, 0x44, 0x81, 0x0F}},
     {0x20, 0x82, 0x60, 0x1A, 0x82, 0xA0, 0x20},
     {{kHostSoInStretch, 1, 1, 3}}},
    {"SO after a lead byte: a lone byte and an SO inside, then an undefined pair",
     kBlank,
     {},
     {{0x0E, 0x42, 0x0E, 0xC1, 0x44, 0x0F}},
     {0x20, 0x1A, 0x1A, 0x81, 0xAC, 0x20},
     {{kHostOddByte, 1, 1, 1}, {kHostSoInStretch, 1, 1, 2}, {kHostUnmapped, 1, 1, 3}}},
    {"undefined pairs, counted from the first",
     kBlank,
     {},
     {{0x0E, 0x41, 0x40, 0x42, 0xC1, 0xFE, 0xFE, 0x0F}},
     {0x20, 0x81, 0xAC, 0x82, 0x60, 0x81, 0xAC, 0x20},
     {{kHostUnmapped, 2, 1, 1}}},
    {"an undefined single byte",
     kBlank,
     {},
     {{0xC1, 0x57}},
     {0x41, 0x1A},
     {{kHostUnmapped, 1, 1, 1}}},
    // Long runs, where the conversion takes single bytes eight at a time and pairs in a loop
    // of their own: the byte that stops them at each place of a block.
    {"an undefined single byte in a long run",
     kBlank,
     {},
     {{0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0x57, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1,
       0xC1, 0xC1, 0x57}},
     {0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x1A, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41,
      0x41, 0x41, 0x1A},
     {{kHostUnmapped, 2, 1, 7}}},
    {"0x00 and SO in long runs",
     kBlank,
     {},
     {{0xC1, 0xC1, 0xC1, 0x00, 0x12, 0x34, 0x1F, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1,
       0xC1, 0xC1, 0x0E, 0x42, 0xC1, 0x0F, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1}},
     {0x41, 0x41, 0x41, 0x00, 0x12, 0x34, 0x1F, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41,
      0x41, 0x41, 0x20, 0x82, 0x60, 0x20, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41},
     {}},
    {"a long stretch with an undefined pair, SO and SI",
     kBlank,
     {},
     {{0x0E, 0x42, 0xC1, 0x44, 0x81, 0x42, 0xC1, 0xFE, 0xFE, 0x42, 0xC1, 0x0E, 0x44, 0x81, 0x44,
       0x81, 0x0F, 0xC1}},
     {0x20, 0x82, 0x60, 0x82, 0xA0, 0x82, 0x60, 0x81, 0xAC, 0x82, 0x60, 0x1A, 0x82, 0xA0, 0x82,
      0xA0, 0x20, 0x41},
     {{kHostUnmapped, 1, 1, 7}, {kHostSoInStretch, 1, 1, 11}}},
    {"SI outside a stretch is a shift code only",
     kBlank,
     {},
     {{0xC1, 0x0F, 0xC1}},
     {0x41, 0x20, 0x41},
     {}},
    {"0x00 inside a stretch is a byte of a pair",
     kBlank,
     {},
     {{0x0E, 0x00, 0x42, 0x0F}},
     {0x20, 0x81, 0xAC, 0x20},
     {{kHostUnmapped, 1, 1, 1}}},
    {"a raw run copies SO unchanged and ends at it",
     kBlank,
     {},
     {{0xC1, 0x00, 0x12, 0x0E, 0x42, 0xC1}},
     {0x41, 0x00, 0x12, 0x0E, 0xA2, 0x41},
     {}},
    {"a raw run ends at SI, copied unchanged",
     kBlank,
     {},
     {{0x00, 0x0F, 0x0E, 0x42, 0xC1, 0x0F}},
     {0x00, 0x0F, 0x20, 0x82, 0x60, 0x20},
     {}},
    {"a raw run goes on into the next record",
     kBlank,
     {},
     {{0xC1, 0x00, 0x12}, {0x34, 0x1F, 0xC1}},
     {0x41, 0x00, 0x12, 0x34, 0x1F, 0x41},
     {}},
    {"a raw run open at a record's end takes its SO",
     kBlank,
     {},
     {{0x00}, {0x0E, 0x42, 0xC1}},
     {0x00, 0x0E, 0xA2, 0x41},
     {}},
    {"a binary field inside a stretch",
     kBlank,
     {{4, 4}},
     {{0xC1, 0x0E, 0x42, 0xC1, 0x00, 0x0E, 0x0F, 0x5C, 0x44, 0x81, 0x0F}},
     {0x41, 0x20, 0x82, 0x60, 0x00, 0x0E, 0x0F, 0x5C, 0x82, 0xA0, 0x20},
     {}},
    {"a binary field after a lead byte",
     kBlank,
     {{2, 2}},
     {{0x0E, 0x42, 0xC1, 0x44, 0x42, 0xC1, 0x0F}},
     {0x20, 0x1A, 0xC1, 0x44, 0x82, 0x60, 0x20},
     {{kHostOddByte, 1, 1, 1}}},
    {"a binary field leaves a raw run open",
     kBlank,
     {{2, 1}},
     {{0xC1, 0x00, 0x0C, 0x12, 0x1F, 0xC1}},
     {0x41, 0x00, 0x0C, 0x12, 0x1F, 0x41},
     {}},
    {"without the binary field the same bytes end the run",
     kBlank,
     {},
     {{0xC1, 0x00, 0x0C, 0xC1, 0x1F, 0xC1}},
     {0x41, 0x00, 0x0C, 0x41, 0x1F, 0x41},
     {}},
    {"binary fields in every record, cut at a short one's end, overlapping ones joined",
     kDrop,
     {{1, 2}, {2, 2}, {6, 9}},
     {{0xC1, 0x0E, 0x0F, 0x0F, 0xC1}, {0xC1, 0x40}},
     {0x41, 0x0E, 0x0F, 0x0F, 0x41, 0x41, 0x40},
     {}},
    {"a binary field of length 0 or before the record is none",
     kBlank,
     {{1, 0}, {-1, 3}},
     {{0xC1, 0x0E, 0x42, 0xC1, 0x0F}},
     {0x41, 0x20, 0x82, 0x60, 0x20},
     {}},
};

// Makes gtest print a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordCases : public testing::TestWithParam<RecordCase> {};

// Each case is checked three times: converted into a separate buffer, converted in place, and
// converted in strict mode.
TEST_P(RecordCases, GiveTheirBytesAndFaults) {
    const RecordCase& c = GetParam();
    auto table = std::make_unique<HostCodeTable>();
    set_up_host_table(HostCode::ibm930, HostTarget::cp932, HostMapping::ibm, table.get());
    HostCodeOptions options = default_host_code_options(table.get());
    options.shift_codes = c.shift_codes;
    // The slots are filled by index up to count. The cases use at most three fields, and one case
    // shows that fields of length 0 or at a negative start convert nothing.
    options.binary.count = static_cast<std::int32_t>(c.binary.size());
    for (std::size_t i = 0; i < c.binary.size(); ++i)
        options.binary.slots[i] = c.binary[i];
    // Zeroed once per case, not once per record, because record numbers and first offsets must
    // accumulate over the whole case.
    HostCodeCounts counts{};
    Bytes output;
    for (const Bytes& record : c.records) {
        // The buffer has 8 spare bytes filled with 0xEE. The check below then sees whether the
        // byte just after the returned count was written.
        Bytes out(record.size() + 8, 0xEE);
        const std::size_t written =
            convert_host_record(options, record.data(), record.size(), out.data(), counts);
        // Outside strict mode, faults are only counted and substituted, so no record may fail.
        ASSERT_NE(written, kHostRecordFailed);
        // The length check applies only to blank shift codes, where each SO or SI keeps its one
        // byte. Under drop the record shrinks by one byte per shift code.
        if (c.shift_codes == ShiftCodes::blank) {
            EXPECT_EQ(written, record.size());
        }
        EXPECT_EQ(out[written], 0xEE) << "wrote past its count";
        // The cast turns the size_t count into the iterator difference type.
        output.insert(output.end(), out.begin(), out.begin() + static_cast<long>(written));
    }
    EXPECT_EQ(output, c.expected);
    EXPECT_EQ(counts.records, c.records.size());
    // Every kind the case does not name must count 0. For named kinds, the record and offset are
    // compared only when something was counted, since they mean nothing for a count of 0.
    for (int kind = 0; kind < kHostFaultKinds; ++kind) {
        Fault want{static_cast<HostFault>(kind), 0, 0, 0};
        for (const Fault& f : c.faults)
            if (f.kind == kind) want = f;
        const HostFaultCount& got = counts.faults[kind];
        EXPECT_EQ(got.count, want.count) << host_fault_name(want.kind);
        if (want.count > 0) {
            EXPECT_EQ(got.first_record, want.first_record) << host_fault_name(want.kind);
            EXPECT_EQ(got.first_offset, want.first_offset) << host_fault_name(want.kind);
        }
    }

    // In place, the same bytes.
    HostCodeCounts again{};
    Bytes in_place;
    // The record is taken by value so it can be converted in place. Input and output are the same
    // pointer, which checks that the conversion reads each byte before writing over it.
    for (Bytes record : c.records) {
        const std::size_t written =
            convert_host_record(options, record.data(), record.size(), record.data(), again);
        in_place.insert(in_place.end(), record.begin(),
                        record.begin() + static_cast<long>(written));
    }
    EXPECT_EQ(in_place, c.expected);

    // Strict: the first record with a fault fails, and only those before it pass.
    options.strict = true;
    // A fresh counter: the strict run must not inherit counts from the runs above.
    HostCodeCounts strict{};
    bool failed = false;
    for (const Bytes& record : c.records) {
        // Exactly the record's size with no slack. Under both shift-code settings the output never
        // needs more than that in these cases.
        Bytes out(record.size());
        if (convert_host_record(options, record.data(), record.size(), out.data(), strict) ==
            kHostRecordFailed) {
            failed = true;
            break;
        }
    }
    // Only whether some record failed is compared. Any case with an expected fault must fail on a
    // record, and a case without faults must pass every record.
    EXPECT_EQ(failed, !c.faults.empty());
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_':
// "single bytes" becomes "single_bytes". Case names must therefore stay distinct after that
// change.
INSTANTIATE_TEST_SUITE_P(HostCode, RecordCases, testing::ValuesIn(kRecordCases),
                         [](const testing::TestParamInfo<RecordCase>& info) {
                             std::string name;
                             for (char ch : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// One code through one table: the single byte or the pair alone in a record, with its bytes
// out ("" when substituted and counted).
struct MappingCase {
    HostCode code;
    HostTarget target;
    HostMapping mapping;
    // A value of 0x100 or more is a pair: its high byte is the first byte and its low byte the
    // second.
    std::uint16_t host;     // below 0x100 a single byte
    std::uint16_t expected; // kNoMapping: substituted
};

// Converts one code alone. A single byte is a record of one byte; a pair is wrapped as SO, pair,
// SI. Shift codes are dropped, so only the converted bytes come out. For example, host 0x42C1
// becomes {0x0E, 0x42, 0xC1, 0x0F}, which gives 0x82 0x60 and returns 0x8260.
std::uint16_t convert_one(const HostCodeTable& table, std::uint16_t host, bool* counted) {
    HostCodeOptions options = default_host_code_options(&table);
    options.shift_codes = ShiftCodes::drop;
    HostCodeCounts counts{};
    std::uint8_t out[4] = {};
    std::size_t written = 0;
    if (host < 0x100) {
        const std::uint8_t in[1] = {static_cast<std::uint8_t>(host)};
        written = convert_host_record(options, in, 1, out, counts);
    } else {
        const std::uint8_t in[4] = {0x0E, static_cast<std::uint8_t>(host >> 8),
                                    static_cast<std::uint8_t>(host), 0x0F};
        written = convert_host_record(options, in, 4, out, counts);
    }
    *counted = counts.faults[kHostUnmapped].count == 1;
    // A single output byte is returned as is; otherwise the first two bytes are joined big-endian.
    // A pair therefore never reports a one-byte result.
    return written == 1 ? out[0] : static_cast<std::uint16_t>((out[0] << 8) | out[1]);
}

// Aliases that keep each row of the table below on one line.
constexpr auto k930 = HostCode::ibm930;
constexpr auto k939 = HostCode::ibm939;
constexpr auto k1390 = HostCode::ibm1390;
constexpr auto k1399 = HostCode::ibm1399;
constexpr auto kCp932 = HostTarget::cp932;
constexpr auto kSjis = HostTarget::shift_jis;
constexpr auto kIbm = HostMapping::ibm;
constexpr auto kMs = HostMapping::microsoft;

// Each row names the code, target and mapping its table is set up for. kNoMapping means the code
// must come out as the substitute and be counted as unmapped.
const MappingCase kMappingCases[] = {
    // The five disputed characters reach their JIS cells under both mappings.
    {k930, kCp932, kIbm, 0x43A1, 0x8160},
    {k930, kCp932, kMs, 0x43A1, 0x8160},
    {k939, kCp932, kIbm, 0x444A, 0x815C},
    {k939, kCp932, kMs, 0x444A, 0x815C},
    {k1390, kCp932, kIbm, 0x447C, 0x8161},
    {k1390, kCp932, kMs, 0x447C, 0x8161},
    {k1399, kCp932, kIbm, 0x426A, 0xFA55},
    {k1399, kCp932, kMs, 0x426A, 0xFA55},
    {k930, kCp932, kIbm, 0x4260, 0x817C},
    {k930, kCp932, kMs, 0x4260, 0x817C},
    // ... and under shift_jis, where the broken bar has no cell.
    {k930, kSjis, kIbm, 0x43A1, 0x8160},
    {k930, kSjis, kIbm, 0x426A, kNoMapping},
    // 1390's and 1399's own codes of Microsoft's five: the same cells under microsoft only.
    {k1390, kCp932, kMs, 0xE9F4, 0x8160},
    {k1390, kCp932, kIbm, 0xE9F4, kNoMapping},
    {k1399, kCp932, kMs, 0xDDB7, 0x815C},
    {k1399, kCp932, kIbm, 0xDDB7, kNoMapping},
    {k1390, kCp932, kMs, 0xDFE5, 0x8161},
    {k1390, kCp932, kMs, 0xE9F5, 0xFA55},
    {k1390, kCp932, kMs, 0xE9F3, 0x817C},
    {k930, kCp932, kMs, 0xE9F4, kNoMapping},
    // Yen and overline under ibm; backslash and tilde under microsoft; the others substituted.
    {k930, kCp932, kIbm, 0x5B, 0x5C},
    {k930, kCp932, kMs, 0x5B, kNoMapping},
    {k930, kCp932, kIbm, 0xB2, kNoMapping},
    {k930, kCp932, kMs, 0xB2, 0x5C},
    {k930, kCp932, kIbm, 0xA1, 0x7E},
    {k930, kCp932, kMs, 0xA1, kNoMapping},
    {k930, kCp932, kIbm, 0xA0, kNoMapping},
    {k930, kCp932, kMs, 0xA0, 0x7E},
    {k939, kCp932, kIbm, 0xB2, 0x5C},
    {k939, kCp932, kMs, 0xE0, 0x5C},
    {k939, kCp932, kIbm, 0xE0, kNoMapping},
    {k939, kCp932, kMs, 0xB2, kNoMapping},
    {k939, kCp932, kIbm, 0xA0, 0x7E},
    {k939, kCp932, kMs, 0xA1, 0x7E},
    {k1399, kSjis, kIbm, 0xB2, 0x5C},
    {k1399, kSjis, kMs, 0xE0, 0x5C},
    // The user-defined area: 1,880 codes to CP932's user area in order, then substitutes.
    {k930, kCp932, kIbm, 0x6941, 0xF040},
    {k930, kCp932, kIbm, 0x69FC, 0xF0FC},
    {k930, kCp932, kIbm, 0x69FD, 0xF140},
    {k1390, kCp932, kMs, 0x69FE, 0xF141},
    {k1399, kCp932, kMs, 0x6A41, 0xF142},
    {k939, kCp932, kMs, 0x72EA, 0xF9FC},
    {k939, kCp932, kMs, 0x72EB, kNoMapping},
    {k1399, kCp932, kIbm, 0x7FFE, kNoMapping},
    {k930, kSjis, kIbm, 0x6941, kNoMapping},
    // Katakana and lowercase where each code has them.
    {k930, kCp932, kIbm, 0x81, 0xB1},
    {k939, kCp932, kIbm, 0x81, 0x61},
    {k1390, kCp932, kIbm, 0x62, 0x61},
    {k1399, kSjis, kIbm, 0x42, 0xA1},
    // Controls: SUB and the other C0 bytes as themselves, C1 controls substituted.
    {k930, kCp932, kIbm, 0x3F, 0x1A},
    {k930, kCp932, kIbm, 0x07, 0x7F},
    {k930, kCp932, kIbm, 0x1C, 0x1C},
    {k930, kCp932, kIbm, 0x15, kNoMapping},
    // The euro sign of 1390 has no single byte in the target.
    {k1390, kCp932, kIbm, 0xE1, kNoMapping},
};

// One table is set up again for every row instead of being allocated per row, so each row sees
// only its own code, target and mapping.
TEST(HostCodeMapping, EachCaseGivesItsBytesOrIsSubstitutedAndCounted) {
    auto table = std::make_unique<HostCodeTable>();
    for (const MappingCase& c : kMappingCases) {
        set_up_host_table(c.code, c.target, c.mapping, table.get());
        bool counted = false;
        const std::uint16_t got = convert_one(*table, c.host, &counted);
        // Enums are printed as their integers and the host code in decimal. For example, host
        // 0x43A1 is printed as 17313.
        const std::string where = "code " + std::to_string(static_cast<int>(c.code)) + " target " +
                                  std::to_string(static_cast<int>(c.target)) + " mapping " +
                                  std::to_string(static_cast<int>(c.mapping)) + " host " +
                                  std::to_string(c.host);
        if (c.expected == kNoMapping) {
            EXPECT_TRUE(counted) << where;
            // These are the default substitutes, the same 0x1A and 0x81 0xAC the record cases
            // expect.
            EXPECT_EQ(got, c.host < 0x100 ? 0x1A : 0x81AC) << where;
        } else {
            EXPECT_FALSE(counted) << where;
            EXPECT_EQ(got, c.expected) << where;
        }
    }
}

// The configured substitutes replace all three kinds of fault: the undefined single 0x57, the
// undefined pair 0xFEFE, and the lone 0x44 before SI, which gets the single substitute. The shift
// codes stay blanks by default, so the output keeps all six bytes.
TEST(HostCodeSubstitutes, AreTheConfiguredBytes) {
    auto table = std::make_unique<HostCodeTable>();
    set_up_host_table(HostCode::ibm930, HostTarget::cp932, HostMapping::ibm, table.get());
    HostCodeOptions options = default_host_code_options(table.get());
    options.pair_substitute[0] = 0x81;
    options.pair_substitute[1] = 0x48;
    options.single_substitute = 0x3F;
    const std::uint8_t in[] = {0x57, 0x0E, 0xFE, 0xFE, 0x44, 0x0F};
    std::uint8_t out[sizeof in];
    HostCodeCounts counts{};
    ASSERT_EQ(convert_host_record(options, in, sizeof in, out, counts), sizeof in);
    const std::uint8_t want[] = {0x3F, 0x20, 0x81, 0x48, 0x3F, 0x20};
    EXPECT_EQ(Bytes(out, out + sizeof out), Bytes(want, want + sizeof want));
}

// Only the exact lowercase names are known, including 5026 for 930 and 5035 for 939. A changed
// case, a shorter or longer number, or another name is refused.
TEST(HostCodeNames, AreTheCodesAndIbmsOtherNumbers) {
    const struct {
        const char* name;
        bool known;
        HostCode code;
    } cases[] = {{"ibm930", true, k930},   {"ibm5026", true, k930},  {"ibm939", true, k939},
                 {"ibm5035", true, k939},  {"ibm1390", true, k1390}, {"ibm1399", true, k1399},
                 {"ibm931", false, k930},  {"IBM930", false, k930},  {"ibm93", false, k930},
                 {"ibm9300", false, k930}, {"", false, k930},        {"krd418", false, k930}};
    for (const auto& c : cases) {
        // Starts at a value that no known case expects unless it is written. A known name that
        // left the code untouched would then fail on any row other than a 1399 name.
        HostCode code = HostCode::ibm1399;
        EXPECT_EQ(parse_host_code(c.name, &code), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(code, c.code) << c.name;
        }
    }
}

struct GaijiCase {
    std::string text;
    std::size_t error_line; // 0: accepted
    // Host codes checked after the file is applied. A target of kNoMapping means the code must
    // still be counted as unmapped, such as 0x72EC next to the mapped 0x72EB.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> mapped;
};

// A line holds two 4-digit hex numbers, host then target, separated by blanks or tabs. Hex is read
// in either case, CR LF is accepted, and # starts a comment. Refused are: a host code mapped
// twice, a host outside 0x6941–0x7FFE or with trail byte 0xFF, targets such as 0x7F9F, 0xA09F,
// 0xFD40, 0x887F and 0x88FD, missing separators, a third number, wrong digit counts, and non-hex
// digits.
const GaijiCase kGaijiCases[] = {
    {"", 0, {}},
    {"# only a comment\n\n", 0, {}},
    {"72EB 889F\n", 0, {{0x72EB, 0x889F}, {0x72EC, kNoMapping}}},
    {"6941 8140\r\n7ffe fcfc # last of the area\n\t72eb\t\t889f  ",
     0,
     {{0x6941, 0x8140}, {0x7FFE, 0xFCFC}, {0x72EB, 0x889F}}},
    {"72EB 889F\n72EB 88A0\n", 2, {}},
    {"6940 889F\n", 1, {}},
    {"8041 889F\n", 1, {}},
    {"69FF 889F\n", 1, {}},
    {"\n72EB 7F9F\n", 2, {}},
    {"72EB 887F\n", 1, {}},
    {"72EB 88FD\n", 1, {}},
    {"72EB A09F\n", 1, {}},
    {"72EB FD40\n", 1, {}},
    {"72EB889F\n", 1, {}},
    {"72EB 889F 88A0\n", 1, {}},
    {"72EB 889\n", 1, {}},
    {"72EB0 889F\n", 1, {}},
    {"72G0 889F\n", 1, {}},
    {"72EB 889F0\n", 1, {}},
};

// The table is set up fresh for every case, so one case's mappings never carry into the next.
TEST(Gaiji, FilesMapTheUserAreaOrNameTheirFaultyLine) {
    auto table = std::make_unique<HostCodeTable>();
    for (const GaijiCase& c : kGaijiCases) {
        set_up_host_table(HostCode::ibm939, HostTarget::cp932, HostMapping::ibm, table.get());
        GaijiError error{0, nullptr};
        const bool ok = apply_gaiji(c.text.data(), c.text.size(), table.get(), &error);
        EXPECT_EQ(ok, c.error_line == 0) << c.text;
        if (!ok) {
            EXPECT_EQ(error.line, c.error_line) << c.text;
            EXPECT_NE(error.reason, nullptr);
            continue;
        }
        for (const auto& [host, target] : c.mapped) {
            bool counted = false;
            const std::uint16_t got = convert_one(*table, host, &counted);
            // Only the count is checked for substituted codes; the substitute bytes themselves are
            // covered by the mapping test.
            if (target == kNoMapping) {
                EXPECT_TRUE(counted) << c.text << " host " << host;
            } else {
                EXPECT_EQ(got, target) << c.text << " host " << host;
            }
        }
    }
}

// A gaiji file applies over shift_jis too: the user asked for those bytes.
TEST(Gaiji, AppliesOverShiftJis) {
    // Under shift_jis the mapping table gives 0x6941 no target. The gaiji line supplies one, while
    // its neighbour 0x6942 stays substituted and counted.
    auto table = std::make_unique<HostCodeTable>();
    set_up_host_table(HostCode::ibm930, HostTarget::shift_jis, HostMapping::ibm, table.get());
    const std::string text = "6941 F040\n";
    GaijiError error{};
    ASSERT_TRUE(apply_gaiji(text.data(), text.size(), table.get(), &error));
    bool counted = false;
    EXPECT_EQ(convert_one(*table, 0x6941, &counted), 0xF040);
    EXPECT_FALSE(counted);
    EXPECT_EQ(convert_one(*table, 0x6942, &counted), 0x81AC);
    EXPECT_TRUE(counted);
}

} // namespace
