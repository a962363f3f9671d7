/*
 * Lays out the host-code conversion table, applies gaiji lines to it, and converts records one at
 * a time through it. set_up_host_table must run before apply_gaiji, which only overwrites pair
 * entries. Both must run before convert_host_record, which reads the table through
 * HostCodeOptions. convert_host_record keeps the raw-run state across records in HostCodeCounts,
 * together with the record count and, for each fault kind, its count and first place.
 */
#include "convert/host_code.hpp"

#include "convert/host_tables.hpp"

#include <cstring>
#include <initializer_list>

// ibm930 and ibm939 are each reached by two names; the match is exact, so case counts.
bool parse_host_code(const char* name, HostCode* code) {
    static const struct {
        const char* name;
        HostCode code;
    } kNames[] = {{"ibm930", HostCode::ibm930},   {"ibm5026", HostCode::ibm930},
                  {"ibm939", HostCode::ibm939},   {"ibm5035", HostCode::ibm939},
                  {"ibm1390", HostCode::ibm1390}, {"ibm1399", HostCode::ibm1399}};
    for (const auto& entry : kNames) {
        if (std::strcmp(name, entry.name) == 0) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

// The user-defined area is leads 0x69 to 0x7F with trails 0x41 to 0xFE, 23 × 190 = 4,370 codes.
bool in_host_user_area(std::uint16_t host) {
    const unsigned lead = host >> 8;
    const unsigned trail = host & 0xFF;
    return lead >= 0x69 && lead <= 0x7F && trail >= 0x41 && trail <= 0xFE;
}

namespace {

// Leads 0x81-0x9F give rows 0 to 30 and leads 0xE0-0xEF give rows 31 to 46. Each row is a bitmap
// by trail byte: bit trail % 8 of byte trail / 8. For example, 0x889F is row 7, byte 19, bit 7.
// Any other lead is never a cell.
bool is_jis_x0208_cell(std::uint16_t sjis) {
    const unsigned lead = sjis >> 8;
    int row = -1;
    if (lead >= 0x81 && lead <= 0x9F) row = static_cast<int>(lead - 0x81);
    if (lead >= 0xE0 && lead <= 0xEF) row = static_cast<int>(lead - 0xE0 + 31);
    if (row < 0) return false;
    const unsigned trail = sjis & 0xFF;
    return (kJisX0208Cells[row][trail / 8] >> (trail % 8)) & 1;
}

// JIS X 0201: ASCII positions and the half-width katakana.
bool is_jis_x0201_byte(std::uint16_t byte) {
    return byte < 0x80 || (byte >= 0xA1 && byte <= 0xDF);
}

// Checks the lead and trail ranges only, not whether a character is assigned at the code.
bool is_target_pair(std::uint16_t code) {
    const unsigned lead = code >> 8;
    const unsigned trail = code & 0xFF;
    return ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) &&
           ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC));
}

} // namespace

void set_up_host_table(HostCode code, HostTarget target, HostMapping mapping,
                       HostCodeTable* table) {
    const int code_index = static_cast<int>(code);
    const int mapping_index = mapping == HostMapping::ibm ? 0 : 1;
    // Singles come from the table for the code and mapping. Pairs start at zero, meaning no
    // mapping. Each lead of the code's family then gets its row of 192 entries for trails 0x40 to
    // 0xFF. ibm1390 and ibm1399 share one family, ibm930 and ibm939 the other.
    std::memcpy(table->singles, kHostSingles[code_index][mapping_index], sizeof table->singles);
    std::memset(table->pairs, 0, sizeof table->pairs);
    const bool family = code == HostCode::ibm1390 || code == HostCode::ibm1399;
    const std::uint8_t* leads = family ? kHostPairLeads1 : kHostPairLeads0;
    const std::uint16_t(*rows)[192] = family ? kHostPairRows1 : kHostPairRows0;
    const std::size_t lead_count = family ? kHostPairLeadCount1 : kHostPairLeadCount0;
    for (std::size_t i = 0; i < lead_count; ++i)
        std::memcpy(table->pairs + (leads[i] << 8) + 0x40, rows[i], sizeof rows[i]);
    // The ibm mapping then overwrites single pair entries of the family rows with its own targets.
    if (mapping == HostMapping::ibm) {
        const HostPairChange* changes = family ? kHostPairIbm1 : kHostPairIbm0;
        const std::size_t change_count = family ? kHostPairIbmCount1 : kHostPairIbmCount0;
        for (std::size_t i = 0; i < change_count; ++i)
            table->pairs[changes[i].host] = changes[i].target;
    }
    // SO and SI are never a single byte or a byte of a pair of the tables, and 0x00, which
    // opens a raw run before any table is read, is marked apart: the conversion's fast steps
    // stop at all three.
    table->singles[0x00] = kHandledApart;
    for (const unsigned shift : {0x0Eu, 0x0Fu}) {
        table->singles[shift] = kHandledApart;
        for (unsigned other = 0; other < 0x100; ++other) {
            table->pairs[(shift << 8) | other] = 0;
            table->pairs[(other << 8) | shift] = 0;
        }
    }
    // For a Shift_JIS target, single values above 0xFF are kept as they are. Any other code
    // outside JIS X 0201 or JIS X 0208 is dropped: singles become kNoMapping and pairs become 0.
    if (target == HostTarget::shift_jis) {
        for (auto& single : table->singles)
            if (single <= 0xFF && !is_jis_x0201_byte(single)) single = kNoMapping;
        for (auto& pair : table->pairs)
            if (pair != 0 && !is_jis_x0208_cell(pair)) pair = 0;
    }
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Four hexadecimal digits at `text`, not followed by another one.
bool read_code(const char* text, const char* end, std::uint16_t* code) {
    if (end - text < 4) return false;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    if (end - text > 4 && hex_digit(text[4]) >= 0) return false;
    *code = static_cast<std::uint16_t>(value);
    return true;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

// Each line holds a host code and a target code, four hex digits each, separated by blanks. '#'
// starts a comment, and empty or comment-only lines are skipped. For example, "6941 8140 # note"
// sets pairs[0x6941] to 0x8140. Reading stops at the first faulty line.
bool apply_gaiji(const char* text, std::size_t size, HostCodeTable* table, GaijiError* error) {
    // Host codes seen so far, one bit each, so that a code given twice is refused.
    std::uint64_t seen[65536 / 64] = {};
    const char* const end = text + size;
    // Lines are numbered from 1, and every line counts, including skipped ones.
    std::size_t line = 0;
    for (const char* at = text; at < end;) {
        ++line;
        const char* line_end = static_cast<const char*>(std::memchr(at, '\n', end - at));
        if (line_end == nullptr) line_end = end;
        const char* content_end = line_end;
        if (const void* hash = std::memchr(at, '#', content_end - at))
            content_end = static_cast<const char*>(hash);
        // A CR before the newline is dropped only when no '#' cut the line; after a '#', the CR is
        // outside the content anyway.
        if (content_end > at && content_end == line_end && content_end[-1] == '\r') --content_end;
        const char* p = at;
        // On a last line with no newline, `at` steps one past `end`, which ends the loop.
        at = line_end + 1;
        while (p < content_end && is_blank(*p))
            ++p;
        if (p == content_end) continue;
        auto fail = [&](const char* reason) {
            *error = {line, reason};
            return false;
        };
        std::uint16_t host = 0;
        std::uint16_t target = 0;
        if (!read_code(p, content_end, &host))
            return fail("the host code is not four hexadecimal digits");
        p += 4;
        if (p == content_end || !is_blank(*p)) return fail("a blank must follow the host code");
        while (p < content_end && is_blank(*p))
            ++p;
        if (!read_code(p, content_end, &target))
            return fail("the target code is not four hexadecimal digits");
        p += 4;
        while (p < content_end && is_blank(*p))
            ++p;
        if (p != content_end) return fail("more than two codes on the line");
        if (!in_host_user_area(host))
            return fail("the host code is outside the user-defined area 0x6941-0x7FFE");
        if (!is_target_pair(target)) return fail("the target code is no double-byte code");
        // Duplicates are refused only within this text; a code the table already mapped is simply
        // overwritten.
        if ((seen[host / 64] >> (host % 64)) & 1) return fail("the host code is given twice");
        seen[host / 64] |= std::uint64_t{1} << (host % 64);
        table->pairs[host] = target;
    }
    return true;
}

// Any value without a name, kHostFaultKinds included, gives "?".
const char* host_fault_name(HostFault kind) {
    switch (kind) {
    case kHostUnmapped:
        return "unmapped";
    case kHostOddByte:
        return "odd-byte";
    case kHostOpenStretch:
        return "open-stretch";
    case kHostSoInStretch:
        return "so-in-stretch";
    case kHostFaultKinds:
        break;
    }
    return "?";
}

// The defaults are 0x81AC as the pair substitute and 0x1A as the single-byte one, with no binary
// fields.
HostCodeOptions default_host_code_options(const HostCodeTable* table) {
    HostCodeOptions options{};
    options.table = table;
    options.shift_codes = ShiftCodes::blank;
    options.strict = false;
    options.pair_substitute[0] = 0x81;
    options.pair_substitute[1] = 0xAC;
    options.single_substitute = 0x1A;
    options.binary.count = 0;
    return options;
}

namespace {

constexpr std::uint8_t kShiftOut = 0x0E;
constexpr std::uint8_t kShiftIn = 0x0F;

struct Span {
    std::size_t start;
    std::size_t end;
};

// The binary fields that lie in a record of `size` bytes, cut at its end, in order of start,
// overlapping ones joined. Returns how many.
int binary_spans(const FieldTable& fields, std::size_t size, Span* spans) {
    // The count is clamped to kFieldSlots. A field is skipped if its start is negative, its length
    // is zero or less, or its start is at or past the record's end. A longer field is cut at
    // `size`; the comparison uses size - start, which cannot wrap because start < size.
    const int slots = fields.count < kFieldSlots ? fields.count : kFieldSlots;
    int count = 0;
    for (int i = 0; i < slots; ++i) {
        const FieldSpec field = fields.slots[i];
        if (field.start < 0 || field.length <= 0) continue;
        const auto start = static_cast<std::size_t>(field.start);
        if (start >= size) continue;
        const std::size_t length = static_cast<std::size_t>(field.length);
        Span span{start, length < size - start ? start + length : size};
        // An insertion sort by start as the spans are gathered, over at most kFieldSlots of them.
        int at = count++;
        while (at > 0 && spans[at - 1].start > span.start) {
            spans[at] = spans[at - 1];
            --at;
        }
        spans[at] = span;
    }
    // Spans that overlap or touch are joined, since a start equal to the previous end also joins.
    // Example: fields 10-5, 12-10 and 30-4 in a 35-byte record give [10,15), [12,22) and [30,34),
    // joined to [10,22) and [30,34).
    int joined = 0;
    for (int i = 0; i < count; ++i) {
        if (joined > 0 && spans[i].start <= spans[joined - 1].end) {
            if (spans[i].end > spans[joined - 1].end) spans[joined - 1].end = spans[i].end;
        } else {
            spans[joined++] = spans[i];
        }
    }
    return joined;
}

} // namespace

// Returns the bytes written, or kHostRecordFailed at a fault under strict. On failure the fault is
// still counted, but neither `records` nor `raw_run` is updated.
std::size_t convert_host_record(const HostCodeOptions& options, const std::uint8_t* input,
                                std::size_t size, std::uint8_t* output, HostCodeCounts& counts) {
    const HostCodeTable& table = *options.table;
    const bool blank = options.shift_codes == ShiftCodes::blank;
    // Records are numbered from 1 in fault places.
    const std::uint64_t record = counts.records + 1;
    // Counts a fault; false when the run is to stop at it.
    auto fault = [&](HostFault kind, std::size_t offset) {
        HostFaultCount& f = counts.faults[kind];
        // Only the first fault of a kind sets its record and offset.
        if (f.count++ == 0) {
            f.first_record = record;
            f.first_offset = offset;
        }
        return !options.strict;
    };

    Span spans[kFieldSlots];
    const int span_count = binary_spans(options.binary, size, spans);
    int next_span = 0;

    std::size_t written = 0;
    // A raw run begun by 0x00 carries on into the next record, so its state is read from counts
    // and saved back only on success.
    bool raw_run = counts.raw_run;
    bool in_stretch = false;
    std::size_t stretch_start = 0; // its SO
    bool have_lead = false;
    std::uint8_t lead = 0;
    std::size_t lead_at = 0;

    for (std::size_t at = 0; at < size; ++at) {
        // The common bytes first, in tight loops up to the next binary field: single bytes
        // with a mapping outside raw runs, and whole mapped pairs inside a stretch. Anything
        // else (0x00, SO, SI, a fault) drops to the byte-by-byte steps below.
        const std::size_t limit = next_span < span_count ? spans[next_span].start : size;
        if (!in_stretch && !raw_run) {
            // Eight at a time while none stops, then one at a time.
            while (at + 8 <= limit) {
                std::uint16_t singles[8];
                unsigned stops = 0;
                for (int k = 0; k < 8; ++k) {
                    singles[k] = table.singles[input[at + k]];
                    stops |= singles[k];
                }
                // The OR of the eight values is above 0xFF when any one of them is. The group is
                // then left unwritten, and the one-at-a-time loop takes it up to the byte that
                // stops.
                if (stops > 0xFF) break;
                for (int k = 0; k < 8; ++k)
                    output[written + k] = static_cast<std::uint8_t>(singles[k]);
                written += 8;
                at += 8;
            }
            while (at < limit) {
                const std::uint8_t byte = input[at];
                const std::uint16_t single = table.singles[byte];
                if (single > 0xFF) break;
                output[written++] = static_cast<std::uint8_t>(single);
                ++at;
            }
        } else if (in_stretch && !have_lead) {
            // Both bytes must lie before the limit; a pair cut by a binary span or the record's
            // end falls to the byte steps.
            while (at + 1 < limit) {
                const std::uint16_t pair = table.pairs[(input[at] << 8) | input[at + 1]];
                // A pair holding SO or SI is never in the table.
                if (pair == 0) break;
                output[written++] = static_cast<std::uint8_t>(pair >> 8);
                output[written++] = static_cast<std::uint8_t>(pair);
                at += 2;
            }
        }
        if (at == size) break;
        // A pending lead byte at a span's start is an odd byte and becomes the single substitute.
        // The span is then copied unchanged, and the stretch and raw-run state carry over to the
        // bytes after it.
        if (next_span < span_count && at == spans[next_span].start) {
            if (have_lead) {
                have_lead = false;
                if (!fault(kHostOddByte, lead_at)) return kHostRecordFailed;
                output[written++] = options.single_substitute;
            }
            const std::size_t end = spans[next_span++].end;
            // memmove lets the output overlap the input. No step writes more bytes than it has
            // consumed, so `written` never passes `at`.
            std::memmove(output + written, input + at, end - at);
            written += end - at;
            // This points at the span's last byte, so the loop's ++at moves just past it.
            at = end - 1;
            continue;
        }
        const std::uint8_t byte = input[at];
        if (!in_stretch) {
            if (raw_run) {
                output[written++] = byte;
                // Every raw byte is copied. The run ends after the first byte that has both bits
                // 0x04 and 0x08 set, that byte included.
                raw_run = (byte & 0x0C) != 0x0C;
            } else if (byte == 0x00) {
                raw_run = true;
                output[written++] = byte;
            } else if (byte == kShiftOut || byte == kShiftIn) {
                // An SI outside a stretch is accepted and, like SO, becomes a blank or nothing.
                in_stretch = byte == kShiftOut;
                stretch_start = at;
                if (blank) output[written++] = 0x20;
            } else {
                const std::uint16_t single = table.singles[byte];
                if (single == kNoMapping) {
                    if (!fault(kHostUnmapped, at)) return kHostRecordFailed;
                    output[written++] = options.single_substitute;
                } else {
                    output[written++] = static_cast<std::uint8_t>(single);
                }
            }
            continue;
        }
        // An SO inside a stretch is a fault replaced by one substitute byte, and the stretch stays
        // open.
        if (byte == kShiftIn || byte == kShiftOut) {
            if (have_lead) {
                have_lead = false;
                if (!fault(kHostOddByte, lead_at)) return kHostRecordFailed;
                output[written++] = options.single_substitute;
            }
            if (byte == kShiftIn) {
                in_stretch = false;
                if (blank) output[written++] = 0x20;
            } else {
                if (!fault(kHostSoInStretch, at)) return kHostRecordFailed;
                output[written++] = options.single_substitute;
            }
            continue;
        }
        // The first byte of a pair is held back, with no output, until its trail comes.
        if (!have_lead) {
            have_lead = true;
            lead = byte;
            lead_at = at;
            continue;
        }
        have_lead = false;
        const std::uint16_t pair = table.pairs[(lead << 8) | byte];
        // An unmapped pair gets the two-byte substitute, and the fault is placed at its lead.
        if (pair == 0) {
            if (!fault(kHostUnmapped, lead_at)) return kHostRecordFailed;
            output[written++] = options.pair_substitute[0];
            output[written++] = options.pair_substitute[1];
        } else {
            output[written++] = static_cast<std::uint8_t>(pair >> 8);
            output[written++] = static_cast<std::uint8_t>(pair);
        }
    }
    // A stretch still open at the record's end is counted at its SO. A pending lead gets the
    // single substitute without an odd-byte count. Unlike a raw run, the stretch does not carry
    // into the next record.
    if (in_stretch) {
        if (!fault(kHostOpenStretch, stretch_start)) return kHostRecordFailed;
        if (have_lead) output[written++] = options.single_substitute;
    }
    counts.raw_run = raw_run;
    ++counts.records;
    return written;
}
