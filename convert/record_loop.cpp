#include "convert/record_loop.hpp"

#include "convert/charset.hpp"

std::int32_t field_length_at(const FieldTable& table, std::int32_t position) {
    const std::int32_t slots = table.count < kFieldSlots ? table.count : kFieldSlots;
    for (std::int32_t slot = 0; slot < slots; ++slot) {
        if (table.slots[slot].start == position) return table.slots[slot].length;
    }
    return 0;
}

RecordPlan plan_records(const FieldTable& table, std::int32_t record_size, const Kernels& kernels) {
    RecordPlan plan{};
    plan.record_size = record_size;
    plan.kernels = kernels;
    // A record shorter than its three marker bytes is never a double-byte record.
    if (record_size < 3) return plan;
    std::int64_t position = 0;
    while (position < record_size) {
        const std::int32_t length = field_length_at(table, static_cast<std::int32_t>(position));
        if (length <= 0) {
            ++position;
            continue;
        }
        const std::int64_t end = position + length;
        plan.fields[plan.field_count++] = {
            static_cast<std::int32_t>(position),
            static_cast<std::int32_t>(end < record_size ? end : record_size)};
        position = end;
    }
    return plan;
}

bool is_double_byte_record(const unsigned char* record, std::int32_t record_size) {
    return record_size >= 3 && translate_byte(record[0]) == 0x32 &&
           translate_byte(record[1]) == 0x32 && translate_byte(record[2]) == 0x44;
}

namespace {

std::size_t convert_double_byte_record(const RecordPlan& plan, const unsigned char* record,
                                       unsigned char* output, bool* raw_run) {
    std::size_t written = 0;
    std::int32_t position = 0;
    for (std::int32_t k = 0; k < plan.field_count; ++k) {
        const FieldOnPath field = plan.fields[k];
        const auto singles = static_cast<std::size_t>(field.start - position);
        plan.kernels.singles(plan.kernels.tables, record + position, singles, output + written,
                             raw_run);
        written += singles;
        written +=
            plan.kernels.field(record + field.start,
                               static_cast<std::size_t>(field.end - field.start), output + written);
        position = field.end;
    }
    const auto singles = static_cast<std::size_t>(plan.record_size - position);
    plan.kernels.singles(plan.kernels.tables, record + position, singles, output + written,
                         raw_run);
    return written + singles;
}

} // namespace

// Records that are not double-byte records are all singles, and so is every record when no
// field lies on the path: such records are converted as one span.
std::size_t convert_records(const RecordPlan& plan, const unsigned char* input, std::size_t records,
                            unsigned char* output, bool* raw_run) {
    const auto size = static_cast<std::size_t>(plan.record_size);
    if (plan.field_count == 0) {
        plan.kernels.singles(plan.kernels.tables, input, records * size, output, raw_run);
        return records * size;
    }
    std::size_t written = 0;
    std::size_t record = 0;
    while (record < records) {
        std::size_t span_end = record;
        while (span_end < records &&
               !is_double_byte_record(input + span_end * size, plan.record_size))
            ++span_end;
        if (span_end > record) {
            const std::size_t count = (span_end - record) * size;
            plan.kernels.singles(plan.kernels.tables, input + record * size, count,
                                 output + written, raw_run);
            written += count;
            record = span_end;
            continue;
        }
        written +=
            convert_double_byte_record(plan, input + record * size, output + written, raw_run);
        ++record;
    }
    return written;
}
