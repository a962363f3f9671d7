/*
 * Runs each candidate line (a record length with its fields) over either the gathered sample or
 * the whole input file, in 1 MiB chunks. For each line it collects the scan result, the output
 * size and a running hash of the converted output, and double-byte text left outside fields. It
 * also counts "22D" marks that do not fall on a record start and records the first block of
 * records that departs from the column layout seen in the sample. Each LineState owns its scanner,
 * plan and a carry buffer for a record split across chunks, while all states share one output
 * buffer. start_states must run before any feeding, and finish_states must run after it.
 */
#include "inspect/whole_check.hpp"

#include "convert/kernels.hpp"
#include "convert/record_loop.hpp"
#include "platform/file.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Chunks need not align with records, because feed carries any partial record into the next chunk.
constexpr std::size_t kChunk = std::size_t{1} << 20;
// The layout is taken from the records of the sample: at least this many of them, and a
// column is part of it when this share of them hold one byte class there.
constexpr std::size_t kLeastLayoutRecords = 16;
// For example, with 100 whole sample records a column is steady when one byte class holds at least
// 90 of them.
constexpr double kSteadyShare = 0.9;
// Beyond 64 steady columns only those with the highest winning counts are kept; fewer than 4
// leaves no layout at all.
constexpr std::size_t kMostSteadyColumns = 64;
constexpr std::size_t kLeastSteadyColumns = 4;
// Records are judged in blocks of this many; a block where this share of records more
// than the first part's are unlike the layout (half its columns off) is a change.
constexpr std::uint64_t kBlockRecords = 256;
// For example, a first-part misfit share of 0.05 marks a change only for a block whose share
// exceeds 0.45.
constexpr double kChangeShare = 0.4;
// Double-byte text: this many assigned pairs in a row (the shortest field holds two).
constexpr int kTextPairs = 2;

struct LineState {
    LineToCheck line;
    Scanner* scanner;
    RecordPlan plan;
    // Holds up to one record's bytes (sized to the line length) left over from the previous chunk;
    // carried is how many are valid.
    std::vector<unsigned char> carry;
    std::size_t carried;
    // Passed to every convert_records call, so a raw run opened in one chunk continues into the
    // next.
    bool raw_run;
    std::vector<unsigned char>* out;  // shared by the lines: used only inside check_records
    std::vector<std::int32_t> steady; // columns of the layout
    std::vector<unsigned char> steady_class;
    // Share of sample records that misfit the layout; end_block compares each block against it.
    double first_misfit_share;
    std::uint64_t block_records, block_misfits, block_start;
    std::uint64_t offset; // file offset of the next record
    int text_run;         // pairs of text in a row before the next record
    LineChecked* result;
};

// Counts, per column, how often each of the six byte classes appears across the sample's whole
// records. Columns whose leading class reaches 90% form the layout. With fewer than 16 records or
// fewer than 4 such columns, steady stays empty and block checking is off for this line.
void take_layout(LineState* s, const Gathered& g) {
    const auto size = static_cast<std::size_t>(s->line.length);
    const std::size_t records = g.sample_size / size;
    if (records < kLeastLayoutRecords) return;
    std::vector<std::uint32_t> counts(size * 6);
    for (std::size_t r = 0; r < records; ++r)
        for (std::size_t c = 0; c < size; ++c)
            ++counts[c * 6 + layout_class(g.sample[r * size + c])];
    std::vector<std::pair<std::uint32_t, std::int32_t>> steady;
    for (std::size_t c = 0; c < size; ++c) {
        const auto most = std::max_element(counts.begin() + static_cast<std::ptrdiff_t>(c * 6),
                                           counts.begin() + static_cast<std::ptrdiff_t>(c * 6 + 6));
        if (static_cast<double>(*most) >= kSteadyShare * static_cast<double>(records))
            steady.push_back({*most, static_cast<std::int32_t>(c)});
    }
    if (steady.size() < kLeastSteadyColumns) return;
    // Sorting is stable, so among columns with equal counts the lower column survives the trim to
    // 64.
    std::stable_sort(steady.begin(), steady.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    steady.resize(std::min(steady.size(), kMostSteadyColumns));
    for (const auto& [count, column] : steady) {
        s->steady.push_back(column);
        const auto c = static_cast<std::size_t>(column);
        // Stores the index (0 to 5) of the winning class within the column's six counters.
        s->steady_class.push_back(static_cast<unsigned char>(
            std::max_element(counts.begin() + static_cast<std::ptrdiff_t>(c * 6),
                             counts.begin() + static_cast<std::ptrdiff_t>(c * 6 + 6)) -
            (counts.begin() + static_cast<std::ptrdiff_t>(c * 6))));
    }
    std::uint64_t misfits = 0;
    for (std::size_t r = 0; r < records; ++r) {
        std::size_t off = 0;
        for (std::size_t k = 0; k < s->steady.size(); ++k)
            off += layout_class(g.sample[r * size + static_cast<std::size_t>(s->steady[k])]) !=
                   s->steady_class[k];
        // A record misfits when more than half the steady columns differ: with 10 columns, 6 off
        // gives 12 > 10, but 5 off does not.
        misfits += 2 * off > s->steady.size();
    }
    s->first_misfit_share = static_cast<double>(misfits) / static_cast<double>(records);
}

// A pair starting with 0x40 never counts as text, whatever cell it would name.
bool text_pair(const unsigned char* p) {
    return p[0] != 0x40 && is_assigned_jis_cell(p[0], p[1]);
}

// Double-byte text outside the fields of one record. A run of pairs goes on across the
// record's end (`run` carries it), so that lines too short to hold two pairs count the text
// they cut as well.
std::uint64_t text_outside_fields(const LineState& s, const unsigned char* record, int* run) {
    // Fields are skipped only in double-byte records, visited in plan order as c passes each
    // start. A run of 2 pairs adds 2 and each further pair adds 1, so 5 pairs in a row count 5
    // while a lone pair counts 0.
    const std::int32_t size = s.line.length;
    const bool double_byte = is_double_byte_record(record, size);
    std::uint64_t pairs = 0;
    int field = 0;
    std::int32_t c = 0;
    while (c + 1 < size) {
        if (double_byte && field < s.plan.field_count && c >= s.plan.fields[field].start) {
            c = s.plan.fields[field++].end;
            *run = 0;
            continue;
        }
        if (text_pair(record + c)) {
            if (++*run == kTextPairs) pairs += kTextPairs;
            if (*run > kTextPairs) ++pairs;
            c += 2;
        } else {
            *run = 0;
            ++c;
        }
    }
    // A lone last byte: a pair across the record's end is not followed here.
    if (c < size) *run = 0;
    return pairs;
}

// A block is judged only if it holds at least 64 records (a quarter of 256), so a short final
// block is ignored. Only the first change is kept, as the file offset of that block's first
// record.
void end_block(LineState* s) {
    if (s->block_records == 0) return;
    const double share =
        static_cast<double>(s->block_misfits) / static_cast<double>(s->block_records);
    if (s->block_records * 4 >= kBlockRecords && share > s->first_misfit_share + kChangeShare &&
        s->result->change_at == kNoChange)
        s->result->change_at = s->block_start;
    s->block_records = 0;
    s->block_misfits = 0;
}

// Folds bytes in one at a time (xor, then multiply), so the result depends on byte order and
// equals one call over the joined output.
std::uint64_t mix(std::uint64_t hash, const unsigned char* bytes, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k)
        hash = (hash ^ bytes[k]) * 0x100000001B3ull;
    return hash;
}

// Order per batch: the scanner sees the raw bytes, then the records are converted into the shared
// out buffer, then text and layout are checked record by record. out only grows and is never
// shrunk.
void check_records(LineState* s, const unsigned char* bytes, std::size_t records) {
    const auto size = static_cast<std::size_t>(s->line.length);
    if (records == 0) return;
    scan_records(s->scanner, bytes, records * size);
    if (s->out->size() < records * size) s->out->resize(records * size);
    const std::size_t written =
        convert_records(s->plan, bytes, records, s->out->data(), &s->raw_run);
    s->result->output_bytes += written;
    s->result->output_hash = mix(s->result->output_hash, s->out->data(), written);
    for (std::size_t r = 0; r < records; ++r) {
        const unsigned char* record = bytes + r * size;
        s->result->singles_text += text_outside_fields(*s, record, &s->text_run);
        if (!s->steady.empty()) {
            // Marks the block's start at its first record, so change_at points at a record
            // boundary.
            if (s->block_records == 0) s->block_start = s->offset;
            std::size_t off = 0;
            for (std::size_t k = 0; k < s->steady.size(); ++k)
                off += layout_class(record[s->steady[k]]) != s->steady_class[k];
            s->block_misfits += 2 * off > s->steady.size();
            // A full block is judged at once; a partial one waits for finish_states.
            if (++s->block_records == kBlockRecords) end_block(s);
        }
        s->offset += size;
    }
}

// The carried partial record is completed first. For example, with length 80, 30 carried and a
// 100-byte chunk, it takes 50, checks that record, finds 0 whole records in the remaining 50 and
// carries those 50.
void feed(LineState* s, const unsigned char* bytes, std::size_t size) {
    const auto length = static_cast<std::size_t>(s->line.length);
    if (s->carried > 0) {
        const std::size_t take = std::min(size, length - s->carried);
        std::memcpy(s->carry.data() + s->carried, bytes, take);
        s->carried += take;
        bytes += take;
        size -= take;
        // The chunk did not complete the record; all its bytes are now in carry.
        if (s->carried < length) return;
        check_records(s, s->carry.data(), 1);
        s->carried = 0;
    }
    const std::size_t records = size / length;
    check_records(s, bytes, records);
    s->carried = size - records * length;
    // The remainder is always shorter than one record, so it fits in carry.
    std::memcpy(s->carry.data(), bytes + records * length, s->carried);
}

// "22D" marks of a chunk, as file offsets; the two bytes before the chunk come first.
void find_marks(const unsigned char* bytes, std::size_t size, std::uint64_t at,
                unsigned char* before, std::vector<std::uint64_t>* marks) {
    marks->clear();
    const unsigned char none = 0;
    const unsigned char joined[4] = {before[0], before[1], size > 0 ? bytes[0] : none,
                                     size > 1 ? bytes[1] : none};
    // Marks spanning the previous chunk's last two bytes and this chunk's first bytes; at >= 2 or
    // at >= 1 ensures those earlier bytes existed.
    if (at >= 2 && size >= 1 && joined[0] == 0xF2 && joined[1] == 0xF2 && joined[2] == 0xC4)
        marks->push_back(at - 2);
    if (at >= 1 && size >= 2 && joined[1] == 0xF2 && joined[2] == 0xF2 && joined[3] == 0xC4)
        marks->push_back(at - 1);
    for (std::size_t i = 0; i + 2 < size;) {
        // Searches only up to size - 2, so bytes[i + 2] stays inside the chunk; boundary marks
        // were handled above.
        const void* found = std::memchr(bytes + i, 0xF2, size - 2 - i);
        if (found == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
        if (bytes[i + 1] == 0xF2 && bytes[i + 2] == 0xC4) marks->push_back(at + i);
        ++i;
    }
    // Saves the last two bytes seen for the next chunk; a one-byte chunk shifts the older byte
    // along.
    if (size >= 2) {
        before[0] = bytes[size - 2];
        before[1] = bytes[size - 1];
    } else if (size == 1) {
        before[0] = before[1];
        before[1] = bytes[0];
    }
}

} // namespace

// Six classes: 0 for the zero byte, 1 for the EBCDIC blank, 2 for EBCDIC digits, 3 for EBCDIC
// letters, 4 for other bytes below 0x40, and 5 for the rest. take_layout sizes its counters to
// match.
unsigned char layout_class(unsigned char byte) {
    if (byte == 0x00) return 0;
    if (byte == 0x40) return 1;
    if (byte >= 0xF0 && byte <= 0xF9) return 2;
    if ((byte >= 0xC1 && byte <= 0xC9) || (byte >= 0xD1 && byte <= 0xD9) ||
        (byte >= 0xE2 && byte <= 0xE9))
        return 3;
    if (byte < 0x40) return 4;
    return 5;
}

namespace {

void start_states(const Gathered& gathered, const std::vector<LineToCheck>& lines,
                  std::vector<LineChecked>* checked, std::vector<LineState>* states,
                  std::vector<unsigned char>* out) {
    checked->clear();
    // checked is sized before any address into it is taken; resizing it later would leave every
    // s.result dangling.
    checked->resize(lines.size());
    const Kernels kernels = set_up_kernels(choose_kernel_set(nullptr));
    states->resize(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        LineState& s = (*states)[k];
        s.line = lines[k];
        s.scanner = create_scanner(s.line.fields, s.line.length, {0, ~std::uint64_t{0}});
        s.plan = plan_records(s.line.fields, s.line.length, kernels);
        s.carry.resize(static_cast<std::size_t>(s.line.length));
        s.out = out;
        s.result = &(*checked)[k];
        s.result->change_at = kNoChange;
        // Seed for mix; it must be set before any output is hashed.
        s.result->output_hash = 0xCBF29CE484222325ull;
        take_layout(&s, gathered);
    }
}

// before holds the last two bytes of the previous chunk; offset is the file offset of the chunk
// about to be searched.
struct Marks {
    std::vector<std::uint64_t> at;
    unsigned char before[2];
    std::uint64_t offset;
};

void feed_all(std::vector<LineState>* states, Marks* marks, const unsigned char* bytes,
              std::size_t size) {
    find_marks(bytes, size, marks->offset, marks->before, &marks->at);
    for (LineState& s : *states) {
        feed(&s, bytes, size);
        for (const std::uint64_t mark : marks->at)
            s.result->marks_off += mark % static_cast<std::uint64_t>(s.line.length) != 0;
    }
    marks->offset += size;
}

// Flushes the last partial block. The carried partial record goes to the scanner only when whole
// is true; otherwise it may continue beyond what was read, and it is dropped.
void finish_states(std::vector<LineState>* states, bool whole) {
    for (LineState& s : *states) {
        end_block(&s);
        s.result->scan = std::make_unique<ScanResult>(
            finish_scan(s.scanner, s.carry.data(), whole ? s.carried : 0));
        destroy_scanner(s.scanner);
    }
}

} // namespace

// Returns false if the file cannot be opened, a read fails, or the bytes read differ from
// gathered.size. seconds covers only the pass itself.
bool check_lines(const char* input, const Gathered& gathered, const std::vector<LineToCheck>& lines,
                 std::vector<LineChecked>* checked, double* seconds) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<LineState> states;
    std::vector<unsigned char> out;
    Marks marks{};
    bool ok = true;
    if (input == nullptr) {
        // The sample alone: the first check, which every line must pass before the file is
        // read again for it.
        start_states(gathered, lines, checked, &states, &out);
        for (std::size_t at = 0; at < gathered.sample_size; at += kChunk)
            feed_all(&states, &marks, gathered.sample + at,
                     std::min(kChunk, gathered.sample_size - at));
    } else {
        PlatformFile file{};
        // Fails before any scanner is created, so there is nothing to destroy.
        if (!open_input_file(input, &file)) return false;
        start_states(gathered, lines, checked, &states, &out);
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
        for (;;) {
            std::size_t got = 0;
            // Bytes from a failed read are still fed; a short read ends the loop as the end of the
            // file.
            ok = read_file(file, buffer.get(), kChunk, &got);
            feed_all(&states, &marks, buffer.get(), got);
            if (!ok || got < kChunk) break;
        }
        close_input_file(file);
    }
    // With a file, the whole input was read; with the sample alone, only when the sample is the
    // whole file.
    const bool whole = input != nullptr || gathered.sample_size == gathered.size;
    finish_states(&states, ok && whole);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The file must not have changed between the passes.
    return ok && (input == nullptr || marks.offset == gathered.size);
}
