#include "inspect/causes.hpp"

#include "convert/charset.hpp"
#include "convert/record_loop.hpp"
#include "inspect/scan.hpp"

#include "platform/probe.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A chain of descriptor words must hold this many records before it is believed: two
// could come of chance.
constexpr std::uint64_t kMinChainRecords = 3;
// Line ends and shift codes are judged over at least this many records or spans.
constexpr std::size_t kMinRecords = 3;
constexpr std::size_t kMinSpans = 4;
// The field layout is read from at least this many double-byte records.
constexpr std::size_t kMinDoubleByteRecords = 4;
// A column starts a JIS X 0208 pair when this share of the double-byte records hold an
// assigned cell there.
constexpr double kFieldShare = 0.8;
// A field runs on over columns where this share of the double-byte records hold a cell or
// padding, and one record at least a cell.
constexpr double kPaddedShare = 0.95;
constexpr int kExampleBefore = 8;

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

// An example of single bytes around `place` (a file offset), in records of `length` bytes
// (0: the sample as one record); as pairs, the `pairs` bytes from `place`.
Example sample_example(const CauseInput& in, std::uint64_t place, std::uint64_t length,
                       std::uint64_t pairs = 0) {
    const ExampleText how = pairs > 0 ? ExampleText::pairs : ExampleText::singles;
    const Gathered& g = *in.gathered;
    const std::uint64_t record_start = length > 0 ? place / length * length : 0;
    const std::uint64_t record_end =
        std::min<std::uint64_t>(length > 0 ? record_start + length : g.sample_size, g.sample_size);
    std::uint64_t from =
        place > record_start + kExampleBefore ? place - kExampleBefore : record_start;
    if (how == ExampleText::pairs) from = place;
    const std::uint64_t to =
        std::min<std::uint64_t>(record_end, from + (pairs > 0 ? pairs : kExampleBytes));
    return make_example(length > 0 ? record_start / length + 1 : 1,
                        static_cast<std::int32_t>(place - record_start), place, g.sample + from,
                        static_cast<std::int32_t>(from - record_start),
                        static_cast<std::int32_t>(to - from), how);
}

// ---- not-ebcdic ----

// The share of the sample that must read as text in the other code, and how many times
// its marks must outnumber EBCDIC's.
constexpr double kOtherCodeText = 0.95;
constexpr std::uint64_t kMarksAgainst = 4;
// At least this share of the sample is the other code's marks (1 in 50 bytes).
constexpr double kLeastMarks = 0.02;
// Records with binary fields: at least this share text, this share marks, this many times
// EBCDIC's marks, and a line end every this many bytes at least.
constexpr double kMixedText = 0.6;
constexpr double kMixedMarks = 0.2;
constexpr std::uint64_t kMixedAgainst = 8;
constexpr double kMixedLineEvery = 256;
// Before the walks: ASCII marks in at least this share of the sample (a line end in 200
// bytes).
constexpr double kLeastLineMarks = 0.005;

bool is_ebcdic_letter(unsigned char c) {
    return (c >= 0xC1 && c <= 0xC9) || (c >= 0xD1 && c <= 0xD9) || (c >= 0xE2 && c <= 0xE9);
}

// Marks of ASCII (and so of Shift_JIS and UTF-8, which keep ASCII as it is): the blank,
// the digits and the line ends, all control codes in EBCDIC.
bool is_ascii_mark(unsigned char c) {
    return (c >= 0x20 && c <= 0x39) || c == 0x0A || c == 0x0D;
}

bool is_ebcdic_mark(unsigned char c) {
    return c == 0x40 || (c >= 0xF0 && c <= 0xF9) || is_ebcdic_letter(c);
}

bool is_ascii_text(unsigned char c) {
    return (c >= 0x20 && c <= 0x7E) || c == 0x09 || c == 0x0A || c == 0x0D;
}

// The length of a well-formed UTF-8 sequence of two to four bytes at `s`, else 0.
std::size_t utf8_sequence(const unsigned char* s, std::size_t left) {
    const unsigned char c = s[0];
    std::size_t size = c >= 0xC2 && c <= 0xDF   ? 2
                       : c >= 0xE0 && c <= 0xEF ? 3
                       : c >= 0xF0 && c <= 0xF4 ? 4
                                                : 0;
    if (size == 0 || size > left) return 0;
    for (std::size_t k = 1; k < size; ++k)
        if ((s[k] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && s[1] >= 0xA0) return 0; // surrogates
    if (c == 0xF0 && s[1] < 0x90) return 0;
    if (c == 0xF4 && s[1] >= 0x90) return 0;
    return size;
}

// A Shift_JIS double-byte character of JIS X 0208's rows at `s`, else false.
bool sjis_pair(const unsigned char* s, std::size_t left) {
    if (left < 2) return false;
    const unsigned char c = s[0], d = s[1];
    const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEA);
    if (!lead || d < 0x40 || d > 0xFC || d == 0x7F) return false;
    // Back to the JIS X 0208 pair: only an assigned cell counts.
    int j1 = (c <= 0x9F ? c - 0x71 : c - 0xB1) * 2 + 1;
    int s2 = d > 0x7F ? d - 1 : d;
    int j2 = 0;
    if (s2 >= 0x9E) {
        ++j1;
        j2 = s2 - 0x7D;
    } else {
        j2 = s2 - 0x1F;
    }
    return is_assigned_jis_cell(static_cast<unsigned char>(j1), static_cast<unsigned char>(j2));
}

// The sample read in another code: how much of it reads as text there, and the marks of
// that code and of EBCDIC outside its multibyte characters.
struct OtherReading {
    std::uint64_t text;      // bytes of text in that code
    std::uint64_t multibyte; // bytes in multibyte characters
    std::uint64_t marks;     // ASCII marks and multibyte bytes
    std::uint64_t ebcdic;    // EBCDIC marks outside the multibyte characters
    std::uint64_t line_ends; // bytes
    std::uint64_t ascii_blanks, ascii_digits;
    std::size_t example; // where the first multibyte character, or line, starts
};

enum class OtherCode { utf8, shift_jis };

OtherReading read_in(const unsigned char* s, std::size_t n, OtherCode code) {
    OtherReading r{};
    r.example = n;
    std::size_t first_line = n;
    for (std::size_t i = 0; i < n;) {
        const std::size_t size = code == OtherCode::utf8   ? utf8_sequence(s + i, n - i)
                                 : sjis_pair(s + i, n - i) ? 2
                                                           : 0;
        if (size > 0) {
            r.text += size;
            r.multibyte += size;
            r.marks += size;
            if (r.example == n) r.example = i;
            i += size;
            continue;
        }
        const unsigned char c = s[i];
        // Half-width katakana stand alone in Shift_JIS.
        r.text += is_ascii_text(c) || (code == OtherCode::shift_jis && c >= 0xA1 && c <= 0xDF);
        r.marks += is_ascii_mark(c);
        // EBCDIC's letters at 0xC1-0xD9 are half-width katakana in Shift_JIS: text there.
        r.ebcdic += is_ebcdic_mark(c) && !(code == OtherCode::shift_jis && c >= 0xA1 && c <= 0xDF);
        r.line_ends += c == 0x0A || c == 0x0D;
        r.ascii_blanks += c == 0x20;
        r.ascii_digits += c >= 0x30 && c <= 0x39;
        if (first_line == n && (c == 0x0A || c == 0x0D)) first_line = i;
        ++i;
    }
    if (r.example == n) {
        // A line of plain ASCII: from the start of the line before the first line end.
        std::size_t from = first_line == n ? 0 : first_line;
        while (from > 0 && s[from - 1] != 0x0A && s[from - 1] != 0x0D)
            --from;
        r.example = from;
    }
    return r;
}

// Text in another code has its own blanks, digits or line ends (ASCII's) in at least this
// share of its bytes: EBCDIC capitals and blanks alone read as Shift_JIS pairs too.
constexpr double kLeastAsciiMarks = 0.01;

bool reads_as(const OtherReading& r, std::size_t n) {
    const auto size = static_cast<double>(n);
    if (static_cast<double>(r.ascii_blanks + r.ascii_digits + r.line_ends) <
        kLeastAsciiMarks * size)
        return false;
    if (static_cast<double>(r.text) >= kOtherCodeText * size &&
        static_cast<double>(r.marks) >= kLeastMarks * size && r.marks >= kMarksAgainst * r.ebcdic)
        return true;
    // Records with binary fields sent in text mode: less of the file is text, but the marks
    // of the other code are many, EBCDIC's few, and line ends stand throughout.
    return static_cast<double>(r.text) >= kMixedText * size &&
           static_cast<double>(r.marks) >= kMixedMarks * size &&
           r.marks >= kMixedAgainst * r.ebcdic &&
           static_cast<double>(r.line_ends) * kMixedLineEvery >= size;
}

std::string hex_bytes(const unsigned char* bytes, std::size_t size) {
    std::string out;
    char byte[4];
    for (std::size_t k = 0; k < size; ++k) {
        std::snprintf(byte, sizeof byte, "%s%02X", k > 0 ? " " : "", bytes[k]);
        out += byte;
    }
    return out;
}

// A few characters from `at`, read in the other code, as UTF-8 with control codes shown
// as escapes.
std::string other_code_text(const unsigned char* s, std::size_t n, std::size_t at, OtherCode code,
                            std::size_t* used) {
    std::size_t end = at;
    int characters = 0;
    while (end < n && characters < 8) {
        const std::size_t size = code == OtherCode::utf8       ? utf8_sequence(s + end, n - end)
                                 : sjis_pair(s + end, n - end) ? 2
                                                               : 1;
        end += size == 0 ? 1 : size;
        ++characters;
    }
    *used = end - at;
    std::string utf8;
    if (code == OtherCode::utf8) {
        utf8.assign(reinterpret_cast<const char*>(s + at), end - at);
    } else {
        utf8.assign((end - at) * 3 + 4, '\0');
        utf8.resize(shift_jis_to_utf8(s + at, end - at, utf8.data(), utf8.size()));
    }
    return printable_text(utf8);
}

// UTF-16 text: nearly every two-byte unit, in one byte order, a character of ASCII text (a
// zero byte beside it) or of the Japanese and CJK blocks, and a share of them ASCII (or a
// byte-order mark in front). EBCDIC records hold few zero bytes side by side with text.
constexpr double kUtf16Text = 0.95;
constexpr double kUtf16Ascii = 0.2;

bool utf16_text_unit(unsigned v) {
    return (v >= 0x20 && v <= 0x7E) || v == 0x09 || v == 0x0A || v == 0x0D ||
           (v >= 0x3000 && v <= 0x30FF) || (v >= 0x4E00 && v <= 0x9FFF) ||
           (v >= 0xFF00 && v <= 0xFFEF);
}

// "UTF-16LE" or "UTF-16BE" when the sample reads as such, else nullptr.
const char* utf16_order(const unsigned char* s, std::size_t n, std::uint64_t* units_read) {
    if (n < 16) return nullptr;
    for (const bool little : {true, false}) {
        const bool mark = little ? (s[0] == 0xFF && s[1] == 0xFE) : (s[0] == 0xFE && s[1] == 0xFF);
        std::uint64_t units = 0, text = 0, ascii = 0;
        for (std::size_t i = mark ? 2 : 0; i + 1 < n; i += 2) {
            const unsigned v = little ? (s[i] | s[i + 1] << 8) : (s[i] << 8 | s[i + 1]);
            ++units;
            text += utf16_text_unit(v);
            ascii += v < 0x80 && utf16_text_unit(v);
        }
        if (units == 0) continue;
        const auto u = static_cast<double>(units);
        if (static_cast<double>(text) >= kUtf16Text * u &&
            (mark || static_cast<double>(ascii) >= kUtf16Ascii * u)) {
            *units_read = units;
            return little ? "UTF-16LE" : "UTF-16BE";
        }
    }
    return nullptr;
}

CauseFinding find_not_ebcdic(const CauseInput& in) {
    CauseFinding f{};
    const unsigned char* s = in.gathered->sample;
    const std::size_t n = in.gathered->sample_size;
    if (n == 0) return f;
    std::uint64_t units = 0;
    if (const char* order = utf16_order(s, n, &units)) {
        const bool mark = (s[0] == 0xFF && s[1] == 0xFE) || (s[0] == 0xFE && s[1] == 0xFF);
        f.found = true;
        f.count = units;
        f.message = "the file looks converted already: it reads as " + std::string(order) +
                    " text" + (mark ? " with a byte-order mark" : "") +
                    " (two bytes a character, at least " +
                    number(static_cast<std::uint64_t>(kUtf16Text * 100)) + "% of the " +
                    number(units) + " characters of its first " + number(n) +
                    " bytes read as text), not as EBCDIC records; no record length of krd418 "
                    "converts it: transfer the file from the host in binary, without code "
                    "conversion (counted in characters)";
        if (in.show > 0) f.examples.push_back(sample_example(in, 0, 0));
        return f;
    }
    // Most files have few marks of ASCII: a plain count settles them before the walks.
    std::uint64_t marks = 0;
    for (std::size_t i = 0; i < n; ++i)
        marks += is_ascii_mark(s[i]);
    if (static_cast<double>(marks) < kLeastLineMarks * static_cast<double>(n)) return f;
    const OtherReading utf8 = read_in(s, n, OtherCode::utf8);
    const OtherReading sjis = read_in(s, n, OtherCode::shift_jis);
    // UTF-8 first: its sequences seldom form by chance; Shift_JIS pairs more often do.
    const bool is_utf8 = reads_as(utf8, n);
    if (!is_utf8 && !reads_as(sjis, n)) return f;
    const OtherReading& r = is_utf8 ? utf8 : sjis;
    const OtherCode code = is_utf8 ? OtherCode::utf8 : OtherCode::shift_jis;
    const char* name = r.multibyte == 0 ? "ASCII" : is_utf8 ? "UTF-8" : "Shift_JIS";
    std::uint64_t ebcdic_blanks = 0, ebcdic_digits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ebcdic_blanks += s[i] == 0x40;
        ebcdic_digits += s[i] >= 0xF0 && s[i] <= 0xF9;
    }
    std::size_t used = 0;
    const std::string example = other_code_text(s, n, r.example, code, &used);
    f.found = true;
    f.count = r.marks;
    f.message = "the file looks converted already: it reads as " + std::string(name) + " text (" +
                number(r.text) + " of its first " + number(n) + " bytes), with " +
                number(r.ascii_blanks) + " ASCII blanks (0x20), " + number(r.ascii_digits) +
                " ASCII digits (0x30-0x39), " + number(r.line_ends) + " line-end bytes and " +
                number(r.multibyte) + " bytes of " + (is_utf8 ? "UTF-8" : "Shift_JIS") +
                " multibyte characters, against " + number(ebcdic_blanks) +
                " EBCDIC blanks (0x40), " + number(ebcdic_digits) +
                " EBCDIC digits (0xF0-0xF9) and " + number(r.ebcdic) +
                " EBCDIC blanks, digits and letters outside them; for example " +
                hex_bytes(s + r.example, used) + " at offset " + number(r.example) + " reads as " +
                name + " \"" + example +
                "\"; transfer it from the host in binary, without code conversion (counted: "
                "the bytes of " +
                name + " marks)";
    if (in.show > 0) f.examples.push_back(sample_example(in, r.example, 0));
    return f;
}

// ---- packed-file ----

struct Magic {
    const char* name;
    std::size_t at; // where the bytes stand
    std::size_t size;
    unsigned char bytes[8];
    const char* unpack; // a command that unpacks it
};

constexpr Magic kMagics[] = {
    {"gzip", 0, 3, {0x1F, 0x8B, 0x08}, "gzip -dc INPUT > INPUT.records"},
    {"bzip2", 4, 6, {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}, "bzip2 -dc INPUT > INPUT.records"},
    {"xz", 0, 6, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}, "xz -dc INPUT > INPUT.records"},
    {"zstd", 0, 4, {0x28, 0xB5, 0x2F, 0xFD}, "zstd -dc INPUT > INPUT.records"},
    {"zip", 0, 4, {0x50, 0x4B, 0x03, 0x04}, "unzip INPUT"},
    {"zip (empty)", 0, 4, {0x50, 0x4B, 0x05, 0x06}, "unzip -l INPUT"},
    {"7z", 0, 6, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, "7z x INPUT"},
    {"tar", 257, 5, {0x75, 0x73, 0x74, 0x61, 0x72}, "tar -xf INPUT"},
    {"lz4", 0, 4, {0x04, 0x22, 0x4D, 0x18}, "lz4 -dc INPUT > INPUT.records"},
    {"compress (.Z)", 0, 2, {0x1F, 0x9D}, "uncompress -c INPUT > INPUT.records"},
};

CauseFinding find_packed_file(const CauseInput& in) {
    CauseFinding f{};
    const unsigned char* s = in.gathered->sample;
    const std::size_t n = in.gathered->sample_size;
    for (const Magic& m : kMagics) {
        if (n < m.at + m.size || std::memcmp(s + m.at, m.bytes, m.size) != 0) continue;
        // bzip2 also starts with "BZh" and a block size digit.
        if (std::string(m.name) == "bzip2" &&
            !(s[0] == 'B' && s[1] == 'Z' && s[2] == 'h' && s[3] >= '1' && s[3] <= '9'))
            continue;
        f.found = true;
        f.count = 1;
        f.message = "the file is a " + std::string(m.name) + " file (the bytes " +
                    hex_bytes(s + m.at, m.size) + " at offset " + number(m.at) +
                    " are its mark), not records: unpack it first (for example " + m.unpack +
                    ") and inspect what it holds";
        if (in.show > 0) f.examples.push_back(sample_example(in, m.at, 0));
        return f;
    }
    return f;
}

// ---- leading-bytes ----

CauseFinding find_leading_bytes(const CauseInput& in) {
    CauseFinding f{};
    const LengthGuess& guess = *in.guess;
    if (guess.count == 0 || guess.leading <= 0) return f;
    // The length is sure from the content, or it is the given one and the data fits it:
    // records of kinds in random order leave the top candidate short of sure though every
    // record after the leading bytes keeps the given length's columns.
    const bool given_fits = guess.given_fits && guess.candidates[0].length == in.record_size;
    if (guess.candidates[0].confidence < kSureLength && !given_fits) return f;
    const auto lead = static_cast<std::uint64_t>(guess.leading);
    const auto length = static_cast<std::uint64_t>(guess.candidates[0].length);
    f.found = true;
    f.count = lead;
    f.message = number(lead) + " bytes stand before the first record: records of " +
                number(length) + " bytes start at byte " + number(lead) +
                " of the file (their marks and columns repeat from there), not at its "
                "first byte. krd418 cannot skip them; cut them off first, for example "
                "tail -c +" +
                number(lead + 1) + " INPUT > INPUT.records, then convert INPUT.records with S" +
                number(length) + " (counted in bytes)";
    if (in.show > 0) f.examples.push_back(sample_example(in, 0, 0));
    return f;
}

// ---- latin-ebcdic ----

// Lowercase letters of the Latin EBCDIC code pages: katakana in this table.
bool is_latin_lowercase(unsigned char c) {
    return (c >= 0x81 && c <= 0x89) || (c >= 0x91 && c <= 0x99) || (c >= 0xA2 && c <= 0xA9);
}

// Katakana of this table that stand where the Latin code pages have no letter: text in
// this table's own code uses them (ｺ-ｿ, ﾉ-ﾌ, ﾕ-ﾝ, the sound marks).
bool is_katakana_only(unsigned char c) {
    return (c >= 0x8A && c <= 0x90) || (c >= 0x9A && c <= 0x9F) || (c >= 0xAA && c <= 0xBF);
}

char latin_letter(unsigned char c) {
    if (c >= 0x81 && c <= 0x89) return static_cast<char>('a' + (c - 0x81));
    if (c >= 0x91 && c <= 0x99) return static_cast<char>('j' + (c - 0x91));
    if (c >= 0xA2 && c <= 0xA9) return static_cast<char>('s' + (c - 0xA2));
    if (c >= 0xC1 && c <= 0xC9) return static_cast<char>('A' + (c - 0xC1));
    if (c >= 0xD1 && c <= 0xD9) return static_cast<char>('J' + (c - 0xD1));
    if (c >= 0xE2 && c <= 0xE9) return static_cast<char>('S' + (c - 0xE2));
    if (c >= 0xF0 && c <= 0xF9) return static_cast<char>('0' + (c - 0xF0));
    return c == 0x40 ? ' ' : '.';
}

// Letter frequencies of the Western European languages the Latin code pages are for,
// a to z, in tenths of a percent (rounded averages of English, German, French and
// Spanish text).
constexpr double kLetterShare[26] = {85, 15, 32, 45, 140, 12, 18, 28, 70, 4,  6, 50, 27,
                                     78, 60, 20, 5,  68,  67, 66, 35, 9,  12, 2, 7,  4};
// Latin text: at least this many lowercase letters, this few katakana-only bytes beside
// them, vowels in this range, and letter frequencies this close to the table's.
constexpr std::uint64_t kLeastLetters = 64;
constexpr double kMostKatakanaOnly = 0.03;
constexpr double kLeastVowels = 0.25;
constexpr double kMostVowels = 0.6;
constexpr double kLeastLikeness = 0.8;

CauseFinding find_latin_ebcdic(const CauseInput& in) {
    CauseFinding f{};
    const unsigned char* s = in.gathered->sample;
    const std::size_t n = in.gathered->sample_size;
    std::uint64_t counts[26] = {};
    std::uint64_t lower = 0, katakana_only = 0, in_words = 0;
    std::size_t first = n;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = s[i];
        katakana_only += is_katakana_only(c);
        if (!is_latin_lowercase(c)) continue;
        ++lower;
        ++counts[latin_letter(c) - 'a'];
        // A letter of a word: another letter beside it.
        const bool before = i > 0 && (is_latin_lowercase(s[i - 1]) || is_ebcdic_letter(s[i - 1]));
        const bool after = i + 1 < n && is_latin_lowercase(s[i + 1]);
        in_words += before || after;
        if (first == n && before && after) first = i;
    }
    if (lower < kLeastLetters ||
        static_cast<double>(katakana_only) > kMostKatakanaOnly * static_cast<double>(lower))
        return f;
    if (in_words * 10 < lower * 9) return f;
    const std::uint64_t vowels = counts[0] + counts[4] + counts[8] + counts[14] + counts[20];
    const double vowel_share = static_cast<double>(vowels) / static_cast<double>(lower);
    if (vowel_share < kLeastVowels || vowel_share > kMostVowels) return f;
    double dot = 0, a = 0, b = 0;
    for (int k = 0; k < 26; ++k) {
        const auto c = static_cast<double>(counts[k]);
        dot += c * kLetterShare[k];
        a += c * c;
        b += kLetterShare[k] * kLetterShare[k];
    }
    const double likeness = dot / std::sqrt(a * b);
    if (likeness < kLeastLikeness) return f;
    // The example: the word around the first letter inside a word, and the next one.
    std::size_t from = first;
    while (from > 0 && (is_latin_lowercase(s[from - 1]) || is_ebcdic_letter(s[from - 1])))
        --from;
    std::size_t to = first;
    int blanks = 0;
    while (to < n && to - from < 24 && (s[to] != 0x40 || ++blanks < 2) &&
           (is_latin_lowercase(s[to]) || is_ebcdic_letter(s[to]) || s[to] == 0x40))
        ++to;
    std::string latin;
    for (std::size_t k = from; k < to; ++k)
        latin += latin_letter(s[k]);
    const std::string table = decode_bytes(s + from, to - from, ExampleText::singles);
    char shares[96];
    std::snprintf(shares, sizeof shares, "%.0f%% vowels, letter frequencies %.2f alike",
                  vowel_share * 100, likeness);
    f.found = true;
    f.count = lower;
    f.message = "the text reads as words in a Latin EBCDIC code page (the lowercase letters at "
                "0x81-0x89, 0x91-0x99 and 0xA2-0xA9, as 037, 1047 and 1140 write them; " +
                number(lower) + " of them in the first " + number(n) + " bytes, " + shares +
                "), where krd418's table has katakana: " + hex_bytes(s + from, to - from) +
                " is \"" + latin + "\" in such a code page and \"" + table +
                "\" with krd418. The file was written in another host code page, which "
                "krd418's table does not convert: have the host write it in the Japanese "
                "EBCDIC code with katakana, or convert it with a converter for its code page "
                "(counted in lowercase letters)";
    if (in.show > 0) f.examples.push_back(sample_example(in, from, 0));
    return f;
}

// ---- variable-length-records ----

// How a descriptor word holds its length.
enum class WordKind {
    halfword_then_zeros, // 2 bytes big-endian, then 2 zero bytes (the host's form)
    zeros_then_little,   // 2 zero bytes, then 2 bytes little-endian
    little32,            // 4 bytes little-endian
    big32,               // 4 bytes big-endian
    big16,               // a 2-byte prefix, big-endian
    little16,            // a 2-byte prefix, little-endian
};

struct DescriptorForm {
    const char* name;
    WordKind kind;
    int size;            // bytes of the word
    bool counts_itself;  // the length counts the word's own bytes
    bool blocks;         // blocks led by a block descriptor word of the same form
    const char* convert; // krd418-convert's --records for it, or nullptr
};

// In the order asked: of two forms that both read the file, the first is told.
constexpr DescriptorForm kDescriptorForms[kDescriptorChains] = {
    {"2 bytes of length, big-endian, counting the word's 4 bytes, then 2 zero bytes",
     WordKind::halfword_then_zeros, 4, true, true, "bdw"},
    {"2 bytes of length, big-endian, counting the word's 4 bytes, then 2 zero bytes",
     WordKind::halfword_then_zeros, 4, true, false, "rdw"},
    {"2 bytes of length, big-endian, not counting the word, then 2 zero bytes",
     WordKind::halfword_then_zeros, 4, false, true, nullptr},
    {"2 bytes of length, big-endian, not counting the word, then 2 zero bytes",
     WordKind::halfword_then_zeros, 4, false, false, "rdw-data"},
    {"2 zero bytes, then 2 bytes of length, little-endian, counting the word's 4 bytes",
     WordKind::zeros_then_little, 4, true, true, nullptr},
    {"2 zero bytes, then 2 bytes of length, little-endian, counting the word's 4 bytes",
     WordKind::zeros_then_little, 4, true, false, nullptr},
    {"2 zero bytes, then 2 bytes of length, little-endian, not counting the word",
     WordKind::zeros_then_little, 4, false, true, nullptr},
    {"2 zero bytes, then 2 bytes of length, little-endian, not counting the word",
     WordKind::zeros_then_little, 4, false, false, nullptr},
    {"4 bytes of length, little-endian, counting the word's 4 bytes", WordKind::little32, 4, true,
     false, nullptr},
    {"4 bytes of length, little-endian, not counting the word", WordKind::little32, 4, false, false,
     "le4"},
    {"4 bytes of length, big-endian, counting the word's 4 bytes", WordKind::big32, 4, true, false,
     nullptr},
    {"4 bytes of length, big-endian, not counting the word", WordKind::big32, 4, false, false,
     "be4"},
    {"a 2-byte length prefix, big-endian, counting its own 2 bytes", WordKind::big16, 2, true,
     false, nullptr},
    {"a 2-byte length prefix, big-endian, not counting itself", WordKind::big16, 2, false, false,
     "be2"},
    {"a 2-byte length prefix, little-endian, counting its own 2 bytes", WordKind::little16, 2, true,
     false, nullptr},
    {"a 2-byte length prefix, little-endian, not counting itself", WordKind::little16, 2, false,
     false, "le2"},
};

// The length a word gives of what follows it; -1 when the word is not of the form.
std::int64_t following_length(const DescriptorForm& form, const unsigned char* w) {
    std::int64_t length = 0;
    switch (form.kind) {
    case WordKind::halfword_then_zeros:
        if (w[2] != 0 || w[3] != 0) return -1;
        length = w[0] << 8 | w[1];
        break;
    case WordKind::zeros_then_little:
        if (w[0] != 0 || w[1] != 0) return -1;
        length = w[2] | w[3] << 8;
        break;
    case WordKind::little32:
        length = static_cast<std::int64_t>(w[0] | w[1] << 8 | w[2] << 16) |
                 static_cast<std::int64_t>(w[3]) << 24;
        break;
    case WordKind::big32:
        length = static_cast<std::int64_t>(w[0]) << 24 | (w[1] << 16 | w[2] << 8 | w[3]);
        break;
    case WordKind::big16:
        length = w[0] << 8 | w[1];
        break;
    case WordKind::little16:
        length = w[0] | w[1] << 8;
        break;
    }
    return form.counts_itself ? length - form.size : length;
}

// Takes one whole word into the chain of `form`.
void take_word(const DescriptorForm& form, DescriptorChain* c) {
    const std::int64_t length = following_length(form, c->word);
    const std::uint64_t at = c->next;
    if (form.blocks && !c->in_block) {
        // A block holds at least one record and its word.
        if (length < 5) {
            c->broken = true;
            return;
        }
        c->in_block = true;
        if (c->blocks > 0 && c->block_length > c->block_longest) c->block_longest = c->block_length;
        c->block_length = static_cast<std::uint64_t>(length);
        c->block_end = at + 4 + static_cast<std::uint64_t>(length);
        c->next = at + 4; // blocks are of the 4-byte forms only
        ++c->blocks;
        return;
    }
    // A record of no data could be any run of zero bytes.
    if (length < 1) {
        c->broken = true;
        return;
    }
    const auto data = static_cast<std::uint64_t>(length);
    c->next = at + static_cast<std::uint64_t>(form.size) + data;
    c->last = data;
    c->longest_before = c->longest;
    if (c->records == 0 || data < c->shortest) c->shortest = data;
    if (data > c->longest) c->longest = data;
    ++c->records;
    if (form.blocks) {
        if (c->next > c->block_end) c->broken = true;
        if (c->next == c->block_end) c->in_block = false;
    }
}

} // namespace

void follow_descriptor_words(Gathered* g, const unsigned char* bytes, std::size_t size) {
    const std::uint64_t begin = g->size;
    const std::uint64_t end = begin + size;
    for (int k = 0; k < kDescriptorChains; ++k) {
        DescriptorChain& c = g->chains[k];
        // One step a word; the records' data is jumped over.
        while (!c.broken && c.next + static_cast<std::uint64_t>(c.have) < end) {
            c.word[c.have] = bytes[c.next + static_cast<std::uint64_t>(c.have) - begin];
            if (++c.have < kDescriptorForms[k].size) continue;
            c.have = 0;
            take_word(kDescriptorForms[k], &c);
        }
    }
    g->size = end;
}

namespace {

// The bytes a chain that reads to the file's end lacks there: 0 when it ends on its last
// record; the part of the last record (or block) its word claims beyond the end when the
// transfer was cut; -1 when it is no chain to the end (broken, a word cut short outside a
// block, or a last word claiming more than twice the longest record or block before it, as
// bytes of another kind after a chain would).
std::int64_t missing_at_end(const DescriptorForm& form, const DescriptorChain& c,
                            std::uint64_t size) {
    if (c.broken) return -1;
    if (c.have == 0 && !c.in_block && c.next == size) return 0;
    if (form.blocks && c.block_end > size && (c.in_block || c.next == c.block_end)) {
        // The last block's word claims more than remains (the cut may fall in a record's
        // word or data, the last record's word claiming the block's end, or between records).
        if (c.blocks < 2 || c.block_length > 2 * c.block_longest) return -1;
        if (c.have == 0 && c.next > c.block_end) return -1;
        return static_cast<std::int64_t>(c.block_end - size);
    }
    if (c.have != 0 || form.blocks || c.next <= size) return -1;
    // The last record's word claims more bytes than remain.
    if (c.records < 2 || c.last > 2 * c.longest_before) return -1;
    return static_cast<std::int64_t>(c.next - size);
}

CauseFinding find_variable_length_records(const CauseInput& in) {
    CauseFinding f{};
    const Gathered& g = *in.gathered;
    // A chain to the end in one form is told before a chain cut at the end in another.
    int chosen = -1;
    std::int64_t missing = -1;
    for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
        for (int k = 0; k < kDescriptorChains && chosen < 0; ++k) {
            const DescriptorChain& c = g.chains[k];
            const std::int64_t lack = missing_at_end(kDescriptorForms[k], c, g.size);
            // Whole records before the cut: the chain must hold as many as an uncut one.
            const std::uint64_t whole =
                lack > 0 && c.have == 0 && c.next > g.size ? c.records - 1 : c.records;
            // A cut chain is told only in the host's forms: the others chain by chance too
            // often to be believed without reaching the end exactly.
            const bool host_form = kDescriptorForms[k].kind == WordKind::halfword_then_zeros ||
                                   kDescriptorForms[k].kind == WordKind::zeros_then_little;
            if ((pass == 0 ? lack == 0 : lack > 0 && host_form) && whole >= kMinChainRecords) {
                chosen = k;
                missing = lack;
            }
        }
    }
    if (chosen >= 0) {
        const DescriptorChain& c = g.chains[chosen];
        const DescriptorForm& form = kDescriptorForms[chosen];
        const bool cut = missing > 0;
        f.found = true;
        f.count = c.records;
        f.message = "the file reads as a chain of " + number(c.records) +
                    (cut ? " variable-length records from its first byte, cut at its end "
                           "(the last " +
                               std::string(form.blocks ? "block" : "record") + "'s word claims " +
                               number(static_cast<std::uint64_t>(missing)) +
                               " bytes more than the file holds: the transfer stopped short)"
                         : " variable-length records from its first byte to its end") +
                    ", each led by a " + number(static_cast<std::uint64_t>(form.size)) +
                    "-byte record descriptor word (" + form.name + ")" +
                    (form.blocks ? ", in " + number(c.blocks) +
                                       " blocks each led by a block descriptor word of the "
                                       "same form"
                                 : std::string()) +
                    "; the records hold " + number(c.shortest) + " to " + number(c.longest) +
                    " bytes after their word. krd418 needs fixed-length records: " +
                    (form.convert != nullptr && !cut
                         ? "convert it with krd418-convert --records " + std::string(form.convert) +
                               " INPUT OUTPUT (fields counted from each record's first data "
                               "byte), or have the file written with fixed-length records"
                         : std::string("have the file written with fixed-length records, or "
                                       "with the descriptor words removed and every record "
                                       "padded to one length")) +
                    " (counted in records)";
        if (in.show > 0) f.examples.push_back(sample_example(in, 0, 0));
    }
    return f;
}

// ---- shift-codes ----

constexpr unsigned char kShiftOut = 0x0E;
constexpr unsigned char kShiftIn = 0x0F;
// The longest span looked for: a host double-byte field of a record.
constexpr std::size_t kLongestSpan = 1024;
// Of the bytes inside the spans, at least this share have a half of A-F: packed numbers
// have none.
constexpr double kLeastHexLetters = 0.15;

CauseFinding find_shift_codes(const CauseInput& in) {
    CauseFinding f{};
    const unsigned char* s = in.gathered->sample;
    const std::size_t n = in.gathered->sample_size;
    const std::int32_t length = working_record_length(in);
    std::uint64_t shift_outs = 0, spans = 0, hex_letters = 0, inside_bytes = 0;
    std::size_t first = n;
    std::vector<std::uint32_t> columns(length > 0 ? static_cast<std::size_t>(length) : 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] != kShiftOut) continue;
        // 00 0E is a binary halfword of 14 (a count, a length), not a shift-out.
        if (i > 0 && s[i - 1] == 0x00) continue;
        ++shift_outs;
        // Host double-byte characters: both bytes 0x41-0xFE, or the blank 0x40 0x40.
        std::size_t j = i + 1;
        while (j < n && j - i <= kLongestSpan && s[j] >= 0x40 && s[j] != 0xFF)
            ++j;
        const std::size_t inside = j - i - 1;
        if (j >= n || s[j] != kShiftIn || inside == 0 || inside % 2 != 0) continue;
        // Packed numbers hold the digits 0-9 in both halves of each byte; host double-byte
        // text holds the others (A-F) as often.
        for (std::size_t k = i + 1; k < j; ++k)
            hex_letters += (s[k] & 0x0F) >= 0x0A || (s[k] >> 4) >= 0x0A;
        inside_bytes += inside;
        ++spans;
        if (first == n) first = i;
        if (length > 0) ++columns[i % static_cast<std::size_t>(length)];
        i = j;
    }
    if (spans < kMinSpans || spans * 10 < shift_outs * 8) return f;
    if (static_cast<double>(hex_letters) < kLeastHexLetters * static_cast<double>(inside_bytes))
        return f;
    // In a regular place: most spans open at one column of the records.
    if (length > 0 && *std::max_element(columns.begin(), columns.end()) * 2 < spans) return f;
    f.found = true;
    f.count = spans;
    f.message = number(spans) +
                " spans of host double-byte text between shift-out 0x0E and shift-in 0x0F, in "
                "the same place of the records: this is a host mixed code, which krd418 does "
                "not convert (its shift codes become control codes and the text between them "
                "single-byte nonsense); krd418's fields must hold JIS X 0208 pairs at fixed "
                "positions in records marked 22D: have the host convert the text to JIS X 0208 "
                "fields (counted in spans)";
    if (in.show > 0)
        f.examples.push_back(sample_example(in, first, static_cast<std::uint64_t>(length)));
    return f;
}

// ---- line-ends ----

struct LineEnd {
    const char* name;
    int size;
    unsigned char bytes[2];
    const char* becomes; // what the code table makes of it
};

// Two-byte ends first: their last byte alone would match too.
constexpr LineEnd kLineEnds[] = {
    {"CR LF (0x0D 0x0A)",
     2,
     {0x0D, 0x0A},
     "0x0D gives CR and 0x0A gives 0x8E, which a Shift_JIS reader takes as a lead byte"},
    {"CR NL (0x0D 0x25)", 2, {0x0D, 0x25}, "0x0D 0x25 gives CR LF"},
    {"LF (0x0A)", 1, {0x0A}, "0x0A gives 0x8E, which a Shift_JIS reader takes as a lead byte"},
    {"EBCDIC NL (0x15)",
     1,
     {0x15},
     "0x15 gives 0x85, which a Shift_JIS reader takes as a lead byte"},
    {"EBCDIC LF (0x25)", 1, {0x25}, "0x25 gives LF"},
};

// Whether every record of `length` bytes in the file ends with `end`.
bool every_record_ends_with(const CauseInput& in, const LineEnd& end, std::int64_t length) {
    const Gathered& g = *in.gathered;
    if (length <= end.size || g.size % static_cast<std::uint64_t>(length) != 0) return false;
    const auto size = static_cast<std::size_t>(length);
    const std::size_t records = g.sample_size / size;
    if (records < kMinRecords) return false;
    for (std::size_t r = 0; r < records; ++r)
        if (std::memcmp(g.sample + (r + 1) * size - static_cast<std::size_t>(end.size), end.bytes,
                        static_cast<std::size_t>(end.size)) != 0)
            return false;
    return true;
}

CauseFinding find_line_ends(const CauseInput& in) {
    CauseFinding f{};
    const Gathered& g = *in.gathered;
    for (const LineEnd& end : kLineEnds) {
        // The lengths worth a try: the content's, the given one with the line end, and
        // the place of the first line end.
        std::vector<std::int64_t> lengths;
        for (int k = 0; k < in.guess->count; ++k)
            lengths.push_back(in.guess->candidates[k].length);
        if (in.accepted) lengths.push_back(in.record_size + end.size);
        const unsigned char* at =
            std::search(g.sample, g.sample + g.sample_size, end.bytes, end.bytes + end.size);
        if (at != g.sample + g.sample_size) lengths.push_back(at - g.sample + end.size);
        // The record is the shortest length whose every record ends with the line end: a
        // multiple of it (a period of the content) ends with it as well.
        std::sort(lengths.begin(), lengths.end());
        for (const std::int64_t length : lengths) {
            if (!every_record_ends_with(in, end, length)) continue;
            if (in.accepted && length == in.record_size) return f; // given with its line end
            const std::int64_t data = length - end.size;
            f.found = true;
            f.count = g.size / static_cast<std::uint64_t>(length);
            f.message =
                "every record is followed by the line end " + std::string(end.name) + ": " +
                number(static_cast<std::uint64_t>(data)) + " bytes of data and " +
                number(static_cast<std::uint64_t>(end.size)) + " of line end, " +
                number(static_cast<std::uint64_t>(length)) + " bytes in all" +
                (in.accepted
                     ? ", but S" + number(static_cast<std::uint64_t>(in.record_size)) + " was given"
                     : std::string()) +
                ". Only S" + number(static_cast<std::uint64_t>(length)) +
                " keeps the records aligned; krd418 then translates the line end as single "
                "bytes: " +
                end.becomes + " (counted in records)";
            if (in.show > 0)
                f.examples.push_back(sample_example(in,
                                                    static_cast<std::uint64_t>(length - end.size),
                                                    static_cast<std::uint64_t>(length)));
            if (length <= kMaxRecordSize) {
                f.record_length = static_cast<std::int32_t>(length);
                f.confidence = 0.99;
                f.reason = "each record with its line end " + std::string(end.name) + " is " +
                           number(static_cast<std::uint64_t>(length)) + " bytes";
            }
            return f;
        }
    }
    return f;
}

// ---- field-layout ----

bool starts_double_byte_record(const unsigned char* record) {
    return record[0] == 0xF2 && record[1] == 0xF2 && record[2] == 0xC4;
}

CauseFinding find_field_layout(const CauseInput& in) {
    CauseFinding f{};
    const Gathered& g = *in.gathered;
    const std::int32_t length = working_record_length(in);
    if (length < 5) return f;
    const auto size = static_cast<std::size_t>(length);
    // How many double-byte records hold an assigned cell at each column. An EBCDIC blank
    // (0x40) as first byte is left out: blanks side by side read as a cell too.
    std::vector<std::uint32_t> cells(size);
    std::vector<std::uint32_t> padding(size);
    std::vector<std::uint32_t> row32(size);
    std::vector<std::uint32_t> zeros(size);
    std::vector<std::uint32_t> field_padding(size);
    // Whether the pair at a column differs between records: a label the same in every
    // record (katakana of 0x41-0x58 reads as kanji) is no field.
    std::vector<unsigned char> varies(size);
    std::vector<std::uint16_t> first_pair(size);
    std::size_t double_byte = 0;
    std::size_t first_record = 0;
    for (std::size_t r = 0; (r + 1) * size <= g.sample_size; ++r) {
        const unsigned char* record = g.sample + r * size;
        if (!starts_double_byte_record(record)) continue;
        if (double_byte++ == 0) first_record = r;
        for (std::size_t c = 3; c + 1 < size; ++c) {
            const bool cell = record[c] != 0x40 && is_assigned_jis_cell(record[c], record[c + 1]);
            cells[c] += cell;
            zeros[c] += record[c] == 0x00;
            // A kanji of row 32 (0x40 and another byte): inside a field it is a cell too.
            row32[c] += record[c] == 0x40 && record[c + 1] != 0x40 &&
                        is_assigned_jis_cell(record[c], record[c + 1]);
            // Padding after a shorter text: a pair of 0x00 (or 0x00 and what follows it),
            // the JIS blank, EBCDIC blanks.
            field_padding[c] += (record[c] == 0x00 && record[c + 1] == 0x00) ||
                                (record[c] == 0x21 && record[c + 1] == 0x21);
            padding[c] +=
                !cell && (record[c] == 0x00 || (record[c] == 0x21 && record[c + 1] == 0x21) ||
                          (record[c] == 0x40 && record[c + 1] == 0x40));
            const auto pair = static_cast<std::uint16_t>(record[c] << 8 | record[c + 1]);
            if (double_byte == 1) first_pair[c] = pair;
            varies[c] |= pair != first_pair[c];
        }
    }
    if (double_byte < kMinDoubleByteRecords) return f;
    // A column where nine records in ten or more hold 0x40 and a cell is an EBCDIC blank
    // before the next field (a separator), not a row-32 kanji of this one (names share a
    // kanji so often only by chance in a few records).
    auto rare_row32 = [&](std::size_t c) { return 10 * row32[c] < 9 * double_byte; };
    auto holds_pairs = [&](std::size_t c) {
        return c + 1 < size &&
               static_cast<double>(cells[c]) >= kFieldShare * static_cast<double>(double_byte);
    };
    // The fields: runs of pairs, two pairs at least, from the first column that holds one;
    // each runs on as far as the longest text in it, over the pairs that shorter texts
    // leave as padding (0x00, the JIS blank 21 21, EBCDIC blanks).
    auto goes_on = [&](std::size_t at) {
        return at + 1 < size && rare_row32(at) &&
               static_cast<double>(cells[at] + row32[at]) >=
                   kFieldShare * static_cast<double>(double_byte);
    };
    // A field may start with a row-32 kanji in some records, when most hold another cell
    // there (blank and katakana pairs of single-byte text seldom do).
    auto starts_field = [&](std::size_t at) {
        return holds_pairs(at) || (goes_on(at) && 2 * cells[at] >= double_byte);
    };
    std::vector<FieldSpec> found;
    for (std::size_t c = 3; c + 1 < size && found.size() < kFieldSlots;) {
        if (!starts_field(c)) {
            ++c;
            continue;
        }
        const std::size_t start = c;
        bool text = false;
        while (goes_on(c)) {
            text = text || varies[c];
            c += 2;
        }
        // Then over the pairs that every name leaves as padding of 0x00 or JIS blanks: the
        // field's own end (as single bytes, 0x00 would start a raw run and 21 21 read "!!").
        // A 0x00 ends the text of a field in krd418: pairs again in most records after 0x00
        // padding are the next field.
        bool zero_seen = false;
        for (std::size_t k = start; k < c; ++k)
            zero_seen = zero_seen || zeros[k] > 0;
        while (c + 1 < size && !(zero_seen && holds_pairs(c)) &&
               ((cells[c] > 0 && rare_row32(c) &&
                 static_cast<double>(cells[c] + padding[c] + row32[c]) >=
                     kPaddedShare * static_cast<double>(double_byte)) ||
                static_cast<double>(field_padding[c]) >=
                    kPaddedShare * static_cast<double>(double_byte))) {
            zero_seen = zero_seen || zeros[c] > 0 || zeros[c + 1] > 0;
            c += 2;
        }
        if (c - start >= 4 && text)
            found.push_back(
                {static_cast<std::int32_t>(start), static_cast<std::int32_t>(c - start)});
    }
    if (found.empty()) return f;

    // Each field found must lie in a field given, on a pair boundary of it.
    FieldTable none{};
    const RecordPlan plan = field_path(in.accepted ? *in.fields : none, length);
    std::vector<FieldSpec> uncovered;
    // Covered: each pair of it starts on a pair of a field given (fields side by side cover
    // a text that runs across both).
    for (const FieldSpec& field : found) {
        bool covered = true;
        for (std::int32_t c = field.start; c < field.start + field.length && covered; c += 2) {
            bool pair = false;
            for (int k = 0; k < plan.field_count; ++k) {
                const FieldOnPath& given = plan.fields[k];
                pair =
                    pair || (given.start <= c && c + 2 <= given.end && (c - given.start) % 2 == 0);
            }
            covered = pair;
        }
        if (!covered) uncovered.push_back(field);
    }
    if (uncovered.empty()) return f;
    std::string found_text, given_text;
    for (const FieldSpec& field : found)
        found_text.append(" ").append(field_argument(field));
    for (int k = 0; in.accepted && k < in.fields->count; ++k)
        given_text.append(" ").append(field_argument(in.fields->slots[k]));
    f.found = true;
    f.count = uncovered.size();
    f.message = "in the " + number(double_byte) +
                " double-byte records of the first part of the file, JIS X 0208 pairs stand "
                "at" +
                found_text + " (start-length, in at least " +
                number(static_cast<std::uint64_t>(kFieldShare * 100)) + "% of them), but " +
                (given_text.empty() ? std::string("no field is given")
                                    : "the fields given are" + given_text) +
                "; give the fields as" + found_text +
                " (counted: the fields found that no "
                "field given covers)";
    if (in.show > 0)
        f.examples.push_back(
            sample_example(in, first_record * size + static_cast<std::size_t>(uncovered[0].start),
                           size, static_cast<std::uint64_t>(uncovered[0].length)));
    f.fields_told = true;
    f.fields = found;
    f.confidence = kFieldShare;
    f.reason = "the fields hold JIS X 0208 pairs in the double-byte records";
    return f;
}

// The symptoms each cause explains.
constexpr const char* kAllDataSymptoms[] = {"record-length",
                                            "trailing-bytes",
                                            "long-raw-run",
                                            "open-raw-run",
                                            "bad-jis",
                                            "field-cut-by-zero",
                                            "odd-field-length",
                                            "short-output-record",
                                            "control-bytes",
                                            "fields-without-double-byte-records",
                                            "double-byte-records-without-fields",
                                            nullptr};
constexpr const char* kShiftCodeSymptoms[] = {"control-bytes", "bad-jis", nullptr};
constexpr const char* kLatinSymptoms[] = {"control-bytes", nullptr};
constexpr const char* kLineEndSymptoms[] = {"record-length",
                                            "trailing-bytes",
                                            "control-bytes",
                                            "bad-jis",
                                            "field-cut-by-zero",
                                            "odd-field-length",
                                            "short-output-record",
                                            "fields-without-double-byte-records",
                                            nullptr};
constexpr const char* kFieldSymptoms[] = {"bad-jis",
                                          "field-cut-by-zero",
                                          "odd-field-length",
                                          "short-output-record",
                                          "control-bytes",
                                          "double-byte-records-without-fields",
                                          nullptr};

} // namespace

const Cause kCauses[kCauseCount] = {
    {"packed-file", find_packed_file, true, kAllDataSymptoms},
    {"not-ebcdic", find_not_ebcdic, true, kAllDataSymptoms},
    {"variable-length-records", find_variable_length_records, true, kAllDataSymptoms},
    {"leading-bytes", find_leading_bytes, true, kAllDataSymptoms},
    {"shift-codes", find_shift_codes, true, kShiftCodeSymptoms},
    {"latin-ebcdic", find_latin_ebcdic, true, kLatinSymptoms},
    {"line-ends", find_line_ends, false, kLineEndSymptoms},
    {"field-layout", find_field_layout, false, kFieldSymptoms},
};

CausesFound find_causes(const CauseInput& input, std::vector<Finding>* findings) {
    CausesFound result{};
    std::vector<Finding> causes;
    for (const Cause& cause : kCauses) {
        CauseFinding found = cause.find(input);
        if (!found.found) continue;
        found.code = cause.code;
        Finding finding{cause.code, found.count, found.examples, found.message, {}};
        for (const char* const* code = cause.explains; *code != nullptr; ++code) {
            const auto symptom = std::find_if(findings->begin(), findings->end(),
                                              [&](const Finding& f) { return f.code == *code; });
            if (symptom == findings->end()) continue;
            finding.explains.push_back(*symptom);
            findings->erase(symptom);
        }
        causes.push_back(finding);
        result.found.push_back(found);
        if (cause.blocks) {
            result.blocked = true;
            break;
        }
    }
    findings->insert(findings->begin(), causes.begin(), causes.end());
    return result;
}

std::vector<FieldSpec> fields_for_length(const Gathered& gathered, std::int32_t length) {
    LengthGuess guess{};
    guess.count = 1;
    guess.candidates[0] = {length, 1.0};
    const CauseInput input{&gathered, &guess, false, length, nullptr, 0};
    const CauseFinding found = find_field_layout(input);
    return found.found ? found.fields : std::vector<FieldSpec>{};
}

std::string field_argument(const FieldSpec& field) {
    std::string text = "/";
    text.append(std::to_string(field.start)).append("-").append(std::to_string(field.length));
    return text;
}

std::int32_t working_record_length(const CauseInput& in) {
    if (in.guess->count > 0 && in.guess->candidates[0].confidence >= kSureLength)
        return in.guess->candidates[0].length;
    return in.accepted ? in.record_size : 0;
}
