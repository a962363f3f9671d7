/*
 * Tests two conversions. The first is the 256-entry byte table, reached through translate_byte and
 * EBCDIC_TO_ASCII. The second is JIS to Shift_JIS, both as jis_to_sjis on a string ended by the
 * first 0x00 and as jis_pairs_to_sjis on a counted buffer converted in place. The table is checked
 * entry by entry against kCodeChart, for which values it gives how often, and for its ordered run
 * of katakana. The pair conversion is checked on hand-worked cases, on the whole 94 x 94 grid
 * against the textbook formula, and on every non-zero byte pair against reference_pairs.
 */
#include "convert/charset.hpp"
#include "reference_engine.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The code chart, copied by hand apart from the program's table: a swap of two entries, a
// control code moved or a digit off by one shows here.
TEST(CodeTable, MatchesTheCodeChartOnEveryEntry) {
    for (unsigned b = 0; b < 256; ++b)
        EXPECT_EQ(translate_byte(static_cast<unsigned char>(b)), kCodeChart[b])
            << "EBCDIC 0x" << std::hex << b;
}

// The table is not one-to-one: it gives 255 distinct values, never 0xEF, and 0xFF twice. 0x32 and
// 0x44 must each come from exactly one byte, 0xF2 and 0xC4.
TEST(CodeTable, GivesEveryByteOnceExceptTheTwoKnownGaps) {
    std::multiset<unsigned> results;
    for (unsigned b = 0; b < 256; ++b)
        results.insert(EBCDIC_TO_ASCII[b]);
    EXPECT_EQ(std::set<unsigned>(results.begin(), results.end()).size(), 255u);
    EXPECT_EQ(results.count(0xEF), 0u);
    EXPECT_EQ(results.count(0xFF), 2u);
    for (unsigned b = 0; b < 256; ++b) {
        EXPECT_EQ(translate_byte(static_cast<unsigned char>(b)) == 0x32, b == 0xF2) << b;
        EXPECT_EQ(translate_byte(static_cast<unsigned char>(b)) == 0x44, b == 0xC4) << b;
    }
}

// Maps a GetLastError code to a fault. Sharing and lock violations come straight from the open
// here, because the probes open with the same share modes krd418 uses. Codes not listed become
// unreadable.
TEST(CodeTable, TranslatesLettersDigitsKatakanaAndSymbols) {
    struct Case {
        unsigned char ebcdic, expected;
    };
    const Case cases[] = {
        {0x00, 0x00}, {0x40, 0x20}, {0xF2, 0x32}, {0xC4, 0x44}, {0x57, 0x61}, {0xB0, 0x7A},
        {0x81, 0xB1}, {0xBF, 0xDF}, {0x4A, 0x5B}, {0x4F, 0x21}, {0x5B, 0x5C}, {0xA1, 0x7E},
        {0xE1, 0x9F}, {0xB1, 0xA0}, {0xDB, 0xFF}, {0xFF, 0xFF}, {0x05, 0x09}, {0x25, 0x0A},
        {0x15, 0x85}, {0x27, 0x1B}, {0xC1, 0x41}, {0xE9, 0x5A}, {0xF9, 0x39}, {0x07, 0x7F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(translate_byte(c.ebcdic), c.expected) << int(c.ebcdic);
}

// The nine ranges hold 63 bytes in all, which must give 0xA1 through 0xDF in order. For example,
// 0x81 is the seventeenth and gives 0xB1. The final count of 0xE0 shows that no entry is missing
// or extra.
TEST(CodeTable, KatakanaComeInAscendingOrder) {
    const std::pair<unsigned, unsigned> ranges[] = {{0x41, 0x49}, {0x51, 0x56}, {0x58, 0x58},
                                                    {0x81, 0x8A}, {0x8C, 0x9A}, {0x9D, 0x9F},
                                                    {0xA2, 0xAA}, {0xAC, 0xAF}, {0xBA, 0xBF}};
    unsigned expected = 0xA1;
    for (auto [first, last] : ranges)
        for (unsigned b = first; b <= last; ++b)
            EXPECT_EQ(EBCDIC_TO_ASCII[b], expected++) << b;
    EXPECT_EQ(expected, 0xE0u);
}

// Input bytes before the terminating 0x00, and the expected output string.
struct PairCase {
    Bytes input;
    Bytes expected;
};

// Worked by the grid formula below. 0x30 0x21 is row 15, which is odd, so the lead is 0x81 + 7 =
// 0x88 and the trail is cell 0 + 0x9F. 0x31 0x60 is row 16, which is even, so the trail is 63 +
// 0x40 = 0x7F, stepped past to 0x80. A lone last byte is dropped. Trails out of range follow the
// same formula modulo 256. Where that gives 0x00, as for 0x30 0x82 (97 + 0x9F = 0x100), the string
// ends after the lead byte.
const PairCase kPairCases[] = {
    {{}, {}},
    {{0x30}, {}},
    {{0x30, 0x21, 0x30, 0x22}, {0x88, 0x9F, 0x88, 0xA0}},
    {{0x30, 0x21, 0x30}, {0x88, 0x9F}},
    {{0x21, 0x21}, {0x81, 0x40}},
    {{0x5E, 0x7E}, {0x9F, 0xFC}},
    {{0x5F, 0x21}, {0xE0, 0x40}},
    {{0x7E, 0x7E}, {0xEF, 0xFC}},
    {{0x31, 0x5F}, {0x89, 0x7E}},
    {{0x31, 0x60}, {0x89, 0x80}},
    {{0x7F, 0x21}, {0xF0, 0x40}},
    {{0x80, 0x21}, {0x70, 0x9F}},
    {{0xB0, 0x21}, {0x88, 0x9F}},
    {{0xDF, 0x21}, {0xA0, 0x40}},
    {{0xFF, 0x21}, {0xB0, 0x40}},
    {{0xA1, 0xA1}, {0x81, 0xC1}},
    {{0x30, 0xA1}, {0x88, 0x1F}},
    {{0x31, 0xFF}, {0x89, 0x1F}},
    {{0x01, 0x21}, {0x71, 0x40}},
    {{0x02, 0x01}, {0x71, 0x7F}},
    {{0x20, 0x20}, {0x80, 0x9E}},
    {{0x30, 0x82}, {0x88}},
    {{0x31, 0xE0}, {0x89}},
    {{0x30, 0x82, 0x30, 0x21}, {0x88, 0x88, 0x9F}},
};

Bytes string_of(const unsigned char* area) {
    // Takes the bytes up to the first 0x00, so it relies on the converter writing a terminator.
    return Bytes(area, area + std::char_traits<char>::length(reinterpret_cast<const char*>(area)));
}

TEST(JisToSjis, ConvertsEveryPairCase) {
    for (const PairCase& c : kPairCases) {
        Bytes input = c.input;
        input.push_back(0x00);
        unsigned char output[64];
        // A missing terminator then shows up as trailing 0xAA bytes in the result.
        std::fill(std::begin(output), std::end(output), 0xAA); // an older string
        jis_to_sjis(input.data(), output);
        EXPECT_EQ(string_of(output), c.expected) << ::testing::PrintToString(c.input);
    }
}

// Only the bytes before the first zero count: the second pair adds nothing, and a zero first byte
// gives an empty string.
TEST(JisToSjis, ReadsNothingPastTheFirstZero) {
    const unsigned char after_pair[] = {0x30, 0x21, 0x00, 0x30, 0x22, 0x00};
    const unsigned char first[] = {0x00, 0x41, 0x00};
    unsigned char output[8];
    jis_to_sjis(after_pair, output);
    EXPECT_EQ(string_of(output), (Bytes{0x88, 0x9F}));
    jis_to_sjis(first, output);
    EXPECT_EQ(string_of(output), Bytes{});
}

// Standard JIS X 0208 -> Shift_JIS for the whole 94 x 94 grid, worked out the textbook way.
TEST(JisToSjis, MatchesTheStandardMappingOnTheWholeGrid) {
    for (unsigned j1 = 0x21; j1 <= 0x7E; ++j1) {
        for (unsigned j2 = 0x21; j2 <= 0x7E; ++j2) {
            const unsigned row = j1 - 0x21, cell = j2 - 0x21;
            // Rows 0 to 61 take leads 0x81 to 0x9F, and later rows start at 0xE0, skipping the
            // 0xA0 to 0xDF range. Even rows skip trail 0x7F.
            const unsigned lead = row / 2 + (row < 62 ? 0x81 : 0xC1);
            unsigned trail = (row % 2 == 0) ? cell + 0x40 : cell + 0x9F;
            if (row % 2 == 0 && trail >= 0x7F) ++trail;
            const unsigned char input[] = {static_cast<unsigned char>(j1),
                                           static_cast<unsigned char>(j2), 0x00};
            unsigned char output[3];
            jis_to_sjis(input, output);
            ASSERT_EQ(string_of(output),
                      (Bytes{static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)}))
                << std::hex << j1 << " " << j2;
        }
    }
}

// Every pair of byte values, inside the code points and out, against the textbook formula
// of the reference engine.
TEST(JisToSjis, MatchesTheReferenceOnEveryPairOfBytes) {
    // Starts at 1 because a zero byte would end the input string. ASSERT stops at the first
    // mismatch, so 65,025 pairs cannot flood the log.
    for (unsigned j1 = 1; j1 < 256; ++j1) {
        for (unsigned j2 = 1; j2 < 256; ++j2) {
            const unsigned char input[] = {static_cast<unsigned char>(j1),
                                           static_cast<unsigned char>(j2), 0x00};
            unsigned char output[3];
            jis_to_sjis(input, output);
            Bytes expected;
            reference_pairs(input, 2, &expected);
            ASSERT_EQ(string_of(output), expected) << std::hex << j1 << " " << j2;
        }
    }
}

TEST(JisPairsToSjis, ConvertsInPlaceAndNeverGrows) {
    for (const PairCase& c : kPairCases) {
        Bytes bytes = c.input;
        // The expected strings were written for input that ends at its first zero, so a case
        // containing one would not compare like for like.
        if (std::find(bytes.begin(), bytes.end(), 0x00) != bytes.end()) continue;
        // Output and input are the same buffer, which is safe only because the result never grows,
        // as the next check holds.
        const std::size_t written = jis_pairs_to_sjis(bytes.data(), bytes.size(), bytes.data());
        ASSERT_LE(written, c.input.size());
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(written)), c.expected);
    }
}

} // namespace
