#include "inspect/causes.hpp"

#include "convert/charset.hpp"
#include "convert/record_loop.hpp"
#include "inspect/scan.hpp"

#include <algorithm>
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

CauseFinding find_not_ebcdic(const CauseInput& in) {
    CauseFinding f{};
    const unsigned char* s = in.gathered->sample;
    const std::size_t n = in.gathered->sample_size;
    // Most files have few ASCII blanks: a plain count settles them before the walk.
    std::uint64_t count_20 = 0;
    for (std::size_t i = 0; i < n; ++i)
        count_20 += s[i] == 0x20;
    if (n == 0 || count_20 * 100 < n) return f;
    // Walked as Shift_JIS: what reads as text there, and the blanks, digits and line ends
    // of both codes outside its double-byte characters.
    std::uint64_t text = 0, ascii_blanks = 0, ebcdic_blanks = 0, ascii_digits = 0,
                  ebcdic_digits = 0, line_ends = 0;
    std::size_t first_line_end = n;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = s[i];
        const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        if (lead && i + 1 < n && s[i + 1] >= 0x40 && s[i + 1] <= 0xFC && s[i + 1] != 0x7F) {
            if (c >= 0xF0 && c <= 0xF9) ++ebcdic_digits;
            text += 2;
            ++i;
            continue;
        }
        if (c == 0x0A || c == 0x0D) {
            ++line_ends;
            if (first_line_end == n) first_line_end = i;
        }
        ascii_blanks += c == 0x20;
        ebcdic_blanks += c == 0x40;
        ascii_digits += c >= 0x30 && c <= 0x39;
        ebcdic_digits += c >= 0xF0 && c <= 0xF9;
        text += (c >= 0x20 && c <= 0x7E) || c == 0x09 || c == 0x0A || c == 0x0D ||
                (c >= 0xA1 && c <= 0xDF);
    }
    // An ASCII blank is a control code in EBCDIC and never part of a JIS X 0208 pair, so
    // text full of them was converted on the way.
    if (n == 0 || text * 100 < n * 95 || ascii_blanks * 100 < n || ascii_blanks < 4 * ebcdic_blanks)
        return f;
    f.found = true;
    f.count = ascii_blanks + ascii_digits + line_ends;
    f.message = "the file looks converted already: it reads as ASCII or Shift_JIS text, with " +
                number(ascii_blanks) + " ASCII blanks (0x20) against " + number(ebcdic_blanks) +
                " EBCDIC blanks (0x40), " + number(ascii_digits) +
                " ASCII digits (0x30-0x39) against " + number(ebcdic_digits) +
                " EBCDIC digits (0xF0-0xF9) and " + number(line_ends) +
                " line-end bytes in its first " + number(n) +
                " bytes; transfer it from the host in binary, without code conversion "
                "(counted: the ASCII blanks, digits and line-end bytes)";
    if (in.show > 0)
        f.examples.push_back(sample_example(in, first_line_end < n ? first_line_end : 0, 0));
    return f;
}

// ---- variable-length-records ----

struct DescriptorForm {
    const char* name;
    bool little_endian; // the length in the last two bytes, after two zero bytes
    bool counts_itself; // the length counts the 4 bytes of the word
    bool blocks;        // blocks led by a block descriptor word of the same form
};

// In the order asked: of two forms that both read the file, the first is told.
constexpr DescriptorForm kDescriptorForms[kDescriptorChains] = {
    {"2 bytes of length, big-endian, counting the word's 4 bytes, then 2 zero bytes", false, true,
     true},
    {"2 bytes of length, big-endian, counting the word's 4 bytes, then 2 zero bytes", false, true,
     false},
    {"2 bytes of length, big-endian, not counting the word, then 2 zero bytes", false, false, true},
    {"2 bytes of length, big-endian, not counting the word, then 2 zero bytes", false, false,
     false},
    {"2 zero bytes, then 2 bytes of length, little-endian, counting the word's 4 bytes", true, true,
     true},
    {"2 zero bytes, then 2 bytes of length, little-endian, counting the word's 4 bytes", true, true,
     false},
    {"2 zero bytes, then 2 bytes of length, little-endian, not counting the word", true, false,
     true},
    {"2 zero bytes, then 2 bytes of length, little-endian, not counting the word", true, false,
     false},
};

// The length a word gives of what follows it; -1 when the word is not of the form.
std::int64_t following_length(const DescriptorForm& form, const unsigned char* w) {
    std::int64_t length;
    if (form.little_endian) {
        if (w[0] != 0 || w[1] != 0) return -1;
        length = w[2] | w[3] << 8;
    } else {
        if (w[2] != 0 || w[3] != 0) return -1;
        length = w[0] << 8 | w[1];
    }
    return form.counts_itself ? length - 4 : length;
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
        c->block_end = at + 4 + static_cast<std::uint64_t>(length);
        c->next = at + 4;
        ++c->blocks;
        return;
    }
    // A record of no data could be any run of zero bytes.
    if (length < 1) {
        c->broken = true;
        return;
    }
    const auto data = static_cast<std::uint64_t>(length);
    c->next = at + 4 + data;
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
            if (++c.have < 4) continue;
            c.have = 0;
            take_word(kDescriptorForms[k], &c);
        }
    }
    g->size = end;
}

namespace {

CauseFinding find_variable_length_records(const CauseInput& in) {
    CauseFinding f{};
    const Gathered& g = *in.gathered;
    for (int k = 0; k < kDescriptorChains; ++k) {
        const DescriptorChain& c = g.chains[k];
        if (c.broken || c.have != 0 || c.in_block || c.next != g.size ||
            c.records < kMinChainRecords)
            continue;
        const DescriptorForm& form = kDescriptorForms[k];
        f.found = true;
        f.count = c.records;
        f.message = "the file reads as a chain of " + number(c.records) +
                    " variable-length records from its first byte to its end, each led by a "
                    "4-byte record descriptor word (" +
                    form.name + ")" +
                    (form.blocks ? ", in " + number(c.blocks) +
                                       " blocks each led by a block descriptor word of the "
                                       "same form"
                                 : std::string()) +
                    "; the records hold " + number(c.shortest) + " to " + number(c.longest) +
                    " bytes after their word. krd418 needs fixed-length records: have the "
                    "file written with fixed-length records, or with the descriptor words "
                    "removed and every record padded to one length (counted in records)";
        if (in.show > 0) f.examples.push_back(sample_example(in, 0, 0));
        return f;
    }
    return f;
}

// ---- shift-codes ----

constexpr unsigned char kShiftOut = 0x0E;
constexpr unsigned char kShiftIn = 0x0F;
// The longest span looked for: a host double-byte field of a record.
constexpr std::size_t kLongestSpan = 1024;

CauseFinding find_shift_codes(const CauseInput& in) {
    CauseFinding f{};
    const unsigned char* s = in.gathered->sample;
    const std::size_t n = in.gathered->sample_size;
    const std::int32_t length = working_record_length(in);
    std::uint64_t shift_outs = 0, spans = 0;
    std::size_t first = n;
    std::vector<std::uint32_t> columns(length > 0 ? static_cast<std::size_t>(length) : 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] != kShiftOut) continue;
        ++shift_outs;
        // Host double-byte characters: both bytes 0x41-0xFE, or the blank 0x40 0x40.
        std::size_t j = i + 1;
        while (j < n && j - i <= kLongestSpan && s[j] >= 0x40 && s[j] != 0xFF)
            ++j;
        const std::size_t inside = j - i - 1;
        if (j >= n || s[j] != kShiftIn || inside == 0 || inside % 2 != 0) continue;
        ++spans;
        if (first == n) first = i;
        if (length > 0) ++columns[i % static_cast<std::size_t>(length)];
        i = j;
    }
    if (spans < kMinSpans || spans * 10 < shift_outs * 8) return f;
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
            cells[c] += record[c] != 0x40 && is_assigned_jis_cell(record[c], record[c + 1]);
            const auto pair = static_cast<std::uint16_t>(record[c] << 8 | record[c + 1]);
            if (double_byte == 1) first_pair[c] = pair;
            varies[c] |= pair != first_pair[c];
        }
    }
    if (double_byte < kMinDoubleByteRecords) return f;
    auto holds_pairs = [&](std::size_t c) {
        return c + 1 < size &&
               static_cast<double>(cells[c]) >= kFieldShare * static_cast<double>(double_byte);
    };
    // The fields: runs of pairs, two pairs at least, from the first column that holds one.
    std::vector<FieldSpec> found;
    for (std::size_t c = 3; c + 1 < size && found.size() < kFieldSlots;) {
        if (!holds_pairs(c)) {
            ++c;
            continue;
        }
        const std::size_t start = c;
        bool text = false;
        while (holds_pairs(c)) {
            text = text || varies[c];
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
    for (const FieldSpec& field : found) {
        bool covered = false;
        for (int k = 0; k < plan.field_count; ++k) {
            const FieldOnPath& given = plan.fields[k];
            covered =
                covered || (given.start <= field.start && field.start + field.length <= given.end &&
                            (field.start - given.start) % 2 == 0);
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
    {"not-ebcdic", find_not_ebcdic, true, kAllDataSymptoms},
    {"variable-length-records", find_variable_length_records, true, kAllDataSymptoms},
    {"shift-codes", find_shift_codes, true, kShiftCodeSymptoms},
    {"line-ends", find_line_ends, false, kLineEndSymptoms},
    {"field-layout", find_field_layout, false, kFieldSymptoms},
};

CausesFound find_causes(const CauseInput& input, std::vector<Finding>* findings) {
    CausesFound result{};
    std::vector<Finding> causes;
    for (const Cause& cause : kCauses) {
        CauseFinding found = cause.find(input);
        if (!found.found) continue;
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
