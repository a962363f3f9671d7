#include "inspect/scan.hpp"

#include "convert/byte_order.hpp"
#include "convert/charset.hpp"
#include "convert/kernels.hpp"

#include <bit>
#include <cstring>
#include <new>

namespace {

// The assigned cells of JIS X 0208 (the 1990 edition, 6879 characters): row, first cell,
// last cell. Rows 9 to 15 and 85 to 94 hold nothing.
struct CellRange {
    unsigned char row, first, last;
};
constexpr CellRange kAssignedCells[] = {
    {1, 1, 94},  {2, 1, 14},  {2, 26, 33}, {2, 42, 48}, {2, 60, 74}, {2, 82, 89}, {2, 94, 94},
    {3, 16, 25}, {3, 33, 58}, {3, 65, 90}, {4, 1, 83},  {5, 1, 86},  {6, 1, 24},  {6, 33, 56},
    {7, 1, 33},  {7, 49, 81}, {8, 1, 32},  {16, 1, 94}, {17, 1, 94}, {18, 1, 94}, {19, 1, 94},
    {20, 1, 94}, {21, 1, 94}, {22, 1, 94}, {23, 1, 94}, {24, 1, 94}, {25, 1, 94}, {26, 1, 94},
    {27, 1, 94}, {28, 1, 94}, {29, 1, 94}, {30, 1, 94}, {31, 1, 94}, {32, 1, 94}, {33, 1, 94},
    {34, 1, 94}, {35, 1, 94}, {36, 1, 94}, {37, 1, 94}, {38, 1, 94}, {39, 1, 94}, {40, 1, 94},
    {41, 1, 94}, {42, 1, 94}, {43, 1, 94}, {44, 1, 94}, {45, 1, 94}, {46, 1, 94}, {47, 1, 51},
    {48, 1, 94}, {49, 1, 94}, {50, 1, 94}, {51, 1, 94}, {52, 1, 94}, {53, 1, 94}, {54, 1, 94},
    {55, 1, 94}, {56, 1, 94}, {57, 1, 94}, {58, 1, 94}, {59, 1, 94}, {60, 1, 94}, {61, 1, 94},
    {62, 1, 94}, {63, 1, 94}, {64, 1, 94}, {65, 1, 94}, {66, 1, 94}, {67, 1, 94}, {68, 1, 94},
    {69, 1, 94}, {70, 1, 94}, {71, 1, 94}, {72, 1, 94}, {73, 1, 94}, {74, 1, 94}, {75, 1, 94},
    {76, 1, 94}, {77, 1, 94}, {78, 1, 94}, {79, 1, 94}, {80, 1, 94}, {81, 1, 94}, {82, 1, 94},
    {83, 1, 94}, {84, 1, 6},
};

// Every pair of bytes, first byte times 256 plus second: whether it names an assigned cell.
// One lookup, with no range test, for each pair of the scan.
struct CellMap {
    bool assigned[256 * 256];
};

const CellMap& cell_map() {
    static const CellMap map = [] {
        CellMap built{};
        // Row and cell n are the bytes 0x20 + n.
        for (const CellRange& range : kAssignedCells)
            for (int cell = range.first; cell <= range.last; ++cell)
                built.assigned[(0x20 + range.row) * 256 + 0x20 + cell] = true;
        return built;
    }();
    return map;
}

// Byte k of memory is byte k of the word on every CPU (convert/byte_order.hpp): the first
// flagged byte is then the lowest, on big-endian CPUs as well.
std::uint64_t load_word(const unsigned char* bytes) {
    return load_le64(bytes);
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Nonzero when some byte of `word` is below `n` (n at most 0x80).
std::uint64_t has_byte_below(std::uint64_t word, unsigned n) {
    return (word - n * kOnes) & ~word & kHighs;
}

std::uint64_t has_zero_byte(std::uint64_t word) {
    return has_byte_below(word, 1);
}

// Nonzero when some byte of `word` ends a raw run (bits 2 and 3 both set).
std::uint64_t has_run_end(std::uint64_t word) {
    return has_zero_byte((word & (0x0C * kOnes)) ^ (0x0C * kOnes));
}

// The bytes that start a raw run (0x00) or translate to a control code: the code table
// gives control codes for 0x01-0x3F and for 0xE1 (0x9F) alone.
constexpr unsigned kFirstPrintable = 0x40;
constexpr unsigned char kControlAbove = 0xE1;

std::uint64_t has_zero_or_control(std::uint64_t word) {
    return has_byte_below(word, kFirstPrintable) | has_zero_byte(word ^ (kControlAbove * kOnes));
}

bool is_control(unsigned char byte) {
    return (byte != 0x00 && byte < kFirstPrintable) || byte == kControlAbove;
}

// Whether the pair gives one output byte only (its second Shift_JIS byte would be 0x00),
// asked of the program's own pair conversion. Only pairs outside the assigned cells get
// here: every assigned cell gives two bytes.
bool pair_gives_one_byte(unsigned char j1, unsigned char j2) {
    const unsigned char pair[2] = {j1, j2};
    unsigned char sjis[2];
    return jis_pairs_to_sjis(pair, sizeof pair, sjis) == 1;
}

struct OpenRun {
    bool open;
    bool crossed;
    std::uint64_t length;
    std::uint64_t record;
    std::int32_t offset;
    std::uint64_t file_offset;
    std::int32_t head_size;
    unsigned char head[kExampleBytes];
};

} // namespace

RecordPlan field_path(const FieldTable& table, std::int32_t record_size) {
    return plan_records(table, record_size, set_up_kernels(*kKernelSets[kKernelSetCount - 1]));
}

bool is_assigned_jis_cell(unsigned char first, unsigned char second) {
    return cell_map().assigned[first * 256 + second];
}

struct Scanner {
    RecordPlan plan;
    std::int32_t record_size;
    std::int32_t field_slots;
    ScanSettings settings;
    ScanResult result;
    OpenRun run;
    std::uint64_t record;           // the record being scanned
    std::uint64_t record_start;     // its offset in the file
    const unsigned char* bytes;     // its bytes
    std::int32_t short_by;          // output bytes the record's fields lose
    std::uint64_t last_field_fault; // the last record with a fault in a field
    FieldOnPath first_short_field;
};

namespace {

void add_example(Scanner* s, FindingCode code, std::int32_t offset, std::int32_t window_offset,
                 std::int32_t window_size, const unsigned char* window, ExampleText text,
                 std::uint64_t length = 0) {
    ScanFinding& finding = s->result.findings[static_cast<int>(code)];
    ++finding.count;
    if (finding.examples >= s->settings.show) return;
    if (finding.examples > 0 && finding.last_record == s->record) return;
    finding.last_record = s->record;
    ScanExample& example = finding.example[finding.examples++];
    example.record = s->record;
    example.offset = offset;
    example.file_offset = s->record_start + static_cast<std::uint64_t>(offset);
    example.length = length;
    example.window_offset = window_offset;
    example.window_size = window_size < kExampleBytes ? window_size : kExampleBytes;
    std::memcpy(example.bytes, window, static_cast<std::size_t>(example.window_size));
    example.text = text;
}

// A window of single bytes around `offset`, inside the record.
void add_singles_example(Scanner* s, FindingCode code, std::int32_t offset) {
    constexpr std::int32_t kBefore = 8;
    const std::int32_t from = offset > kBefore ? offset - kBefore : 0;
    const std::int32_t size = s->record_size - from;
    add_example(s, code, offset, from, size, s->bytes + from, ExampleText::singles);
}

void start_run(Scanner* s, std::int32_t offset) {
    OpenRun& run = s->run;
    run.open = true;
    run.crossed = false;
    run.length = 1;
    run.record = s->record;
    run.offset = offset;
    run.file_offset = s->record_start + static_cast<std::uint64_t>(offset);
    const std::int32_t left = s->record_size - offset;
    run.head_size = left < kExampleBytes ? left : kExampleBytes;
    std::memcpy(run.head, s->bytes + offset, static_cast<std::size_t>(run.head_size));
}

// Examples of a raw run are told where it starts, which may be records back.
void add_run_example(Scanner* s, FindingCode code) {
    const OpenRun& run = s->run;
    const std::uint64_t record = s->record;
    const std::uint64_t record_start = s->record_start;
    s->record = run.record;
    s->record_start = run.file_offset - static_cast<std::uint64_t>(run.offset);
    add_example(s, code, run.offset, run.offset, run.head_size, run.head, ExampleText::singles,
                run.length);
    s->record = record;
    s->record_start = record_start;
}

void end_run(Scanner* s) {
    OpenRun& run = s->run;
    RawRunSummary& runs = s->result.raw_runs;
    ++runs.count;
    runs.bytes += run.length;
    if (run.length > runs.longest_length) {
        runs.longest_length = run.length;
        runs.longest_record = run.record;
        runs.longest_offset = run.offset;
    }
    if (run.crossed) ++runs.crossing;
    if (run.length > s->settings.long_run) add_run_example(s, FindingCode::long_raw_run);
    run.open = false;
}

// The first flagged byte of a word's mask: the lowest flagged byte of the masks above is
// exact (a false flag can only stand above a true one), and load_word puts the bytes in
// memory order from the lowest up on every CPU.
std::int32_t first_flagged(std::uint64_t mask) {
    return static_cast<std::int32_t>(std::countr_zero(mask) / 8);
}

// Positions handled singly, from `from` up to `to`: translated, or copied in a raw run.
// Eight bytes at a time, jumping straight to the first byte that changes the state or is a
// finding.
void scan_singles(Scanner* s, std::int32_t from, std::int32_t to) {
    const unsigned char* record = s->bytes;
    std::int32_t i = from;
    while (i < to) {
        if (!s->run.open) {
            std::int32_t hit = to;
            for (; i + 8 <= to; i += 8) {
                const std::uint64_t mask = has_zero_or_control(load_word(record + i));
                if (mask != 0) {
                    hit = i + first_flagged(mask);
                    break;
                }
            }
            if (hit == to) {
                for (; i < to && record[i] != 0x00 && !is_control(record[i]); ++i) {
                }
                hit = i;
            }
            if (hit == to) break;
            if (record[hit] == 0x00) {
                start_run(s, hit);
            } else {
                add_singles_example(s, FindingCode::control_bytes, hit);
            }
            i = hit + 1;
        } else {
            std::int32_t hit = to;
            const std::int32_t begin = i;
            for (; i + 8 <= to; i += 8) {
                const std::uint64_t mask = has_run_end(load_word(record + i));
                if (mask != 0) {
                    hit = i + first_flagged(mask);
                    break;
                }
            }
            if (hit == to) {
                for (; i < to && (record[i] & 0x0C) != 0x0C; ++i) {
                }
                hit = i;
            }
            if (hit == to) {
                s->run.length += static_cast<std::uint64_t>(to - begin);
                break;
            }
            s->run.length += static_cast<std::uint64_t>(hit + 1 - begin);
            end_run(s);
            i = hit + 1;
        }
    }
}

void add_field_example(Scanner* s, FindingCode code, const FieldOnPath& field,
                       std::int32_t offset) {
    if (s->result.field_fault_records == 0 || s->last_field_fault != s->record) {
        ++s->result.field_fault_records;
        s->last_field_fault = s->record;
    }
    // The window starts at a pair boundary of the field, a few pairs before the place.
    constexpr std::int32_t kBefore = 8;
    std::int32_t from = offset - kBefore > field.start ? offset - kBefore : field.start;
    from -= (from - field.start) & 1;
    add_example(s, code, offset, from, field.end - from, s->bytes + from, ExampleText::pairs);
}

void scan_field(Scanner* s, const FieldOnPath& field) {
    const unsigned char* bytes = s->bytes + field.start;
    const std::int32_t length = field.end - field.start;
    ++s->result.fields_converted;
    const void* zero = std::memchr(bytes, 0x00, static_cast<std::size_t>(length));
    const std::int32_t data =
        zero == nullptr
            ? length
            : static_cast<std::int32_t>(static_cast<const unsigned char*>(zero) - bytes);
    for (std::int32_t k = data + 1; k < length; ++k) {
        if (bytes[k] != 0x00) {
            add_field_example(s, FindingCode::field_cut_by_zero, field, field.start + data);
            break;
        }
    }
    if ((data & 1) != 0)
        add_field_example(s, FindingCode::odd_field_length, field, field.start + data - 1);
    const std::int32_t pairs = data / 2;
    s->result.pairs += static_cast<std::uint64_t>(pairs);
    std::int32_t output = 2 * pairs;
    const bool* assigned = cell_map().assigned;
    for (std::int32_t k = 0; k + 1 < data; k += 2) {
        const unsigned char j1 = bytes[k], j2 = bytes[k + 1];
        if (assigned[j1 * 256 + j2]) continue;
        add_field_example(s, FindingCode::bad_jis, field, field.start + k);
        if (pair_gives_one_byte(j1, j2)) --output;
    }
    if (output < length) {
        if (s->short_by == 0) s->first_short_field = field;
        s->short_by += length - output;
    }
}

void scan_record(Scanner* s) {
    const bool double_byte = is_double_byte_record(s->bytes, s->record_size);
    if (double_byte) ++s->result.double_byte_records;
    std::int32_t output = s->record_size;
    if (double_byte && s->plan.field_count > 0) {
        s->short_by = 0;
        std::int32_t position = 0;
        for (std::int32_t k = 0; k < s->plan.field_count; ++k) {
            const FieldOnPath field = s->plan.fields[k];
            scan_singles(s, position, field.start);
            scan_field(s, field);
            position = field.end;
        }
        scan_singles(s, position, s->record_size);
        if (s->short_by > 0) {
            output -= s->short_by;
            const FieldOnPath at = s->first_short_field;
            add_example(s, FindingCode::short_output_record, at.start, at.start, at.end - at.start,
                        s->bytes + at.start, ExampleText::pairs);
        }
    } else {
        scan_singles(s, 0, s->record_size);
    }
    s->result.output_bytes += static_cast<std::uint64_t>(output);
    if (s->run.open) s->run.crossed = true;
}

} // namespace

Scanner* create_scanner(const FieldTable& table, std::int32_t record_size,
                        const ScanSettings& settings) {
    auto* s = new Scanner{};
    s->plan = field_path(table, record_size);
    s->record_size = record_size;
    s->field_slots = table.count;
    s->settings = settings;
    if (s->settings.show > kMaxExamples) s->settings.show = kMaxExamples;
    if (s->settings.show < 0) s->settings.show = 0;
    return s;
}

void destroy_scanner(Scanner* scanner) {
    delete scanner;
}

void scan_records(Scanner* s, const unsigned char* bytes, std::size_t count) {
    const auto size = static_cast<std::size_t>(s->record_size);
    for (std::size_t at = 0; at + size <= count; at += size) {
        s->bytes = bytes + at;
        scan_record(s);
        ++s->record;
        s->record_start += size;
    }
    s->result.records = s->record;
}

const ScanResult& finish_scan(Scanner* s, const unsigned char* trailing,
                              std::size_t trailing_size) {
    ScanResult& result = s->result;
    result.records = s->record;
    result.trailing_bytes = trailing_size;
    result.size = s->record_start + trailing_size;
    if (s->run.open) {
        result.open_run_length = s->run.length;
        add_run_example(s, FindingCode::open_raw_run);
        // Counted with the others, but not again as a long run: its bytes are copied
        // unchanged all the same.
        s->settings.long_run = ~std::uint64_t{0};
        end_run(s);
    }
    if (trailing_size > 0) {
        s->bytes = trailing;
        add_example(s, FindingCode::trailing_bytes, 0, 0, static_cast<std::int32_t>(trailing_size),
                    trailing, ExampleText::singles);
        result.findings[static_cast<int>(FindingCode::trailing_bytes)].count = trailing_size;
    }
    if (result.double_byte_records > 0 && s->plan.field_count == 0)
        result.findings[static_cast<int>(FindingCode::double_byte_records_without_fields)].count =
            result.double_byte_records;
    if (result.double_byte_records == 0 && result.records > 0 && s->field_slots > 0)
        result.findings[static_cast<int>(FindingCode::fields_without_double_byte_records)].count =
            static_cast<std::uint64_t>(s->field_slots);
    return result;
}
