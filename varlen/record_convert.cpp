/*
 * Converts one record's data by cutting it at the double-byte fields of a field table.
 * start_record_converter turns the table once into an ordered list of non-overlapping start-to-end
 * paths, and convert_record walks that list for each record, sending the bytes between fields to
 * the singles kernel and each field to the field kernel. The converter's raw_run is handed to
 * every singles call, so it carries over from one record to the next.
 */
#include "varlen/record_convert.hpp"

RecordConverter start_record_converter(const FieldTable& table, const Kernels& kernels) {
    RecordConverter converter{};
    converter.kernels = kernels;
    // Counts above kFieldSlots are clamped to the slots the table holds.
    const std::int32_t slots = table.count < kFieldSlots ? table.count : kFieldSlots;
    // From each position the path goes to the next slot start at or after it (positions
    // between are singles): a field there is taken whole; a first slot with a length of 0
    // or less makes the position a single.
    std::int64_t position = 0;
    // Each pass takes the smallest slot start at or after the current position. For slots at 10
    // (length 3) and 4 (length 2) this gives the paths 4 to 6 and 10 to 13, and a slot starting
    // inside a taken field is passed over.
    for (;;) {
        std::int64_t next = -1;
        for (std::int32_t slot = 0; slot < slots; ++slot) {
            const std::int64_t start = table.slots[slot].start;
            if (start >= position && (next < 0 || start < next)) next = start;
        }
        if (next < 0) break;
        const std::int32_t length = field_length_at(table, static_cast<std::int32_t>(next));
        if (length <= 0) {
            position = next + 1;
            continue;
        }
        converter.fields[converter.field_count++] = {next, next + length};
        position = next + length;
    }
    return converter;
}

std::size_t convert_record(RecordConverter* converter, const unsigned char* data,
                           std::size_t length, unsigned char* output) {
    const Kernels& kernels = converter->kernels;
    const auto size = static_cast<std::int64_t>(length);
    // A record with no fields, shorter than 3 bytes, or not a double-byte record is converted
    // whole as single bytes, one output byte for each input byte.
    if (converter->field_count == 0 || length < 3 ||
        !is_double_byte_record(data, static_cast<std::int32_t>(length < 3 ? length : 3))) {
        kernels.singles(kernels.tables, data, length, output, &converter->raw_run);
        return length;
    }
    std::size_t written = 0;
    std::int64_t position = 0;
    for (std::int32_t k = 0; k < converter->field_count; ++k) {
        const FieldPath field = converter->fields[k];
        // Paths that start at or past the record's end are dropped, and one that runs past it is
        // cut at the end.
        if (field.start >= size) break;
        const auto before = static_cast<std::size_t>(field.start - position);
        kernels.singles(kernels.tables, data + position, before, output + written,
                        &converter->raw_run);
        written += before;
        const std::int64_t end = field.end < size ? field.end : size;
        written += kernels.field(data + field.start, static_cast<std::size_t>(end - field.start),
                                 output + written);
        position = end;
    }
    kernels.singles(kernels.tables, data + position, static_cast<std::size_t>(size - position),
                    output + written, &converter->raw_run);
    // The count adds the single bytes after the last field to what the field kernel returned for
    // each field.
    return written + static_cast<std::size_t>(size - position);
}
