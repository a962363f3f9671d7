#include "convert/stretch.hpp"

#include "convert/byte_order.hpp"

#include <cstdint>
#include <cstring>

namespace {

// Whether any of `count` bytes has bits 2 and 3 both set, eight bytes a step: a byte's two
// bits masked give 0, 4, 8 or 12, and adding 4 carries into bit 4 from 12 alone, never into
// the next byte. Only whether any byte has them is asked, which the byte order does not
// change; the word is loaded in the fixed order all the same (convert/byte_order.hpp).
bool has_run_end(const unsigned char* bytes, std::size_t count) {
    constexpr std::uint64_t kBits = 0x0C0C0C0C0C0C0C0CULL;
    constexpr std::uint64_t kFour = 0x0404040404040404ULL;
    constexpr std::uint64_t kCarry = 0x1010101010101010ULL;
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const std::uint64_t word = load_le64(bytes + k);
        if ((((word & kBits) + kFour) & kCarry) != 0) return true;
    }
    for (; k < count; ++k) {
        if ((bytes[k] & 0x0C) == 0x0C) return true;
    }
    return false;
}

// Whether a record's singles hold a run end; a converted field's bytes are no singles.
bool record_has_run_end(const RecordPlan& plan, const unsigned char* record) {
    const auto size = static_cast<std::size_t>(plan.record_size);
    if (plan.field_count == 0 || !is_double_byte_record(record, plan.record_size))
        return has_run_end(record, size);
    std::size_t position = 0;
    for (std::int32_t k = 0; k < plan.field_count; ++k) {
        const auto start = static_cast<std::size_t>(plan.fields[k].start);
        if (has_run_end(record + position, start - position)) return true;
        position = static_cast<std::size_t>(plan.fields[k].end);
    }
    return has_run_end(record + position, size - position);
}

} // namespace

StretchHead find_stretch_head(const RecordPlan& plan, const unsigned char* input,
                              std::size_t records) {
    const auto size = static_cast<std::size_t>(plan.record_size);
    for (std::size_t record = 0; record < records; ++record) {
        if (record_has_run_end(plan, input + record * size)) return {record + 1, true};
    }
    return {records, false};
}

Stretch convert_stretch(const RecordPlan& plan, const unsigned char* input, std::size_t records,
                        unsigned char* output) {
    Stretch stretch{};
    stretch.head = find_stretch_head(plan, input, records);
    bool raw_run = false;
    stretch.output_bytes = convert_records(plan, input, records, output, &raw_run);
    stretch.exit_if_outside = raw_run;
    // Without a run end, a run open at the start is still open at the end.
    stretch.exit_if_inside = stretch.head.closed ? raw_run : true;
    return stretch;
}

std::size_t fix_stretch_head(const RecordPlan& plan, const unsigned char* input,
                             const StretchHead& head, unsigned char* output) {
    bool raw_run = true;
    return convert_records(plan, input, head.records, output, &raw_run);
}

OutsideStretch convert_stretch_outside(const RecordPlan& plan, const unsigned char* input,
                                       std::size_t records, unsigned char* output) {
    bool raw_run = false;
    const std::size_t output_bytes = convert_records(plan, input, records, output, &raw_run);
    return {output_bytes, raw_run};
}

bool enter_stretch_inside(const RecordPlan& plan, const unsigned char* input, std::size_t records,
                          const OutsideStretch& stretch, unsigned char* output) {
    const StretchHead head = find_stretch_head(plan, input, records);
    fix_stretch_head(plan, input, head, output);
    // As convert_stretch's exit_if_inside: without a run end the run is still open.
    return head.closed ? stretch.exit_if_outside : true;
}
