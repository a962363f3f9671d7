#include "varlen/record_convert.hpp"

#include <cstring>

namespace {

// Binary fields in order of start, overlapping or touching ones joined; lengths of 0 or less
// and negative starts are none.
std::int32_t order_binary(const FieldTable& binary, FieldPath* spans) {
    const std::int32_t slots = binary.count < kFieldSlots ? binary.count : kFieldSlots;
    std::int32_t count = 0;
    for (std::int32_t slot = 0; slot < slots; ++slot) {
        const FieldSpec field = binary.slots[slot];
        if (field.start < 0 || field.length <= 0) continue;
        FieldPath span{field.start, std::int64_t{field.start} + field.length};
        std::int32_t at = count++;
        while (at > 0 && spans[at - 1].start > span.start) {
            spans[at] = spans[at - 1];
            --at;
        }
        spans[at] = span;
    }
    std::int32_t joined = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        if (joined > 0 && spans[k].start <= spans[joined - 1].end) {
            if (spans[k].end > spans[joined - 1].end) spans[joined - 1].end = spans[k].end;
        } else {
            spans[joined++] = spans[k];
        }
    }
    return joined;
}

} // namespace

bool binary_overlaps_fields(const FieldTable& table, const FieldTable& binary,
                            FieldSpec* binary_field, FieldSpec* field) {
    const RecordConverter path = start_record_converter(table, Kernels{});
    const std::int32_t slots = binary.count < kFieldSlots ? binary.count : kFieldSlots;
    for (std::int32_t slot = 0; slot < slots; ++slot) {
        const FieldSpec b = binary.slots[slot];
        if (b.start < 0 || b.length <= 0) continue;
        for (std::int32_t k = 0; k < path.field_count; ++k) {
            const FieldPath f = path.fields[k];
            if (b.start < f.end && std::int64_t{b.start} + b.length > f.start) {
                *binary_field = b;
                *field = {static_cast<std::int32_t>(f.start),
                          static_cast<std::int32_t>(f.end - f.start)};
                return true;
            }
        }
    }
    return false;
}

RecordConverter start_record_converter(const FieldTable& table, const Kernels& kernels,
                                       const FieldTable* binary, const HostCodeOptions* host) {
    RecordConverter converter{};
    converter.kernels = kernels;
    converter.host = host;
    if (binary != nullptr) converter.binary_count = order_binary(*binary, converter.binary);
    const std::int32_t slots = table.count < kFieldSlots ? table.count : kFieldSlots;
    // From each position the path goes to the next slot start at or after it (positions
    // between are singles): a field there is taken whole; a first slot with a length of 0
    // or less makes the position a single.
    std::int64_t position = 0;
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

namespace {

// The singles from `from` to `to`, with the binary fields among them copied unchanged: a
// raw run open before a binary field is still open after it.
std::size_t convert_singles(RecordConverter* converter, const unsigned char* data,
                            std::int64_t from, std::int64_t to, unsigned char* output) {
    const Kernels& kernels = converter->kernels;
    std::size_t written = 0;
    for (std::int32_t k = 0; k < converter->binary_count && from < to; ++k) {
        const FieldPath span = converter->binary[k];
        if (span.end <= from) continue;
        if (span.start >= to) break;
        if (span.start > from) {
            kernels.singles(kernels.tables, data + from,
                            static_cast<std::size_t>(span.start - from), output + written,
                            &converter->raw_run);
            written += static_cast<std::size_t>(span.start - from);
            from = span.start;
        }
        const std::int64_t end = span.end < to ? span.end : to;
        std::memcpy(output + written, data + from, static_cast<std::size_t>(end - from));
        written += static_cast<std::size_t>(end - from);
        from = end;
    }
    if (from < to) {
        kernels.singles(kernels.tables, data + from, static_cast<std::size_t>(to - from),
                        output + written, &converter->raw_run);
        written += static_cast<std::size_t>(to - from);
    }
    return written;
}

} // namespace

std::size_t convert_record(RecordConverter* converter, const unsigned char* data,
                           std::size_t length, unsigned char* output) {
    if (converter->host != nullptr)
        return convert_host_record(*converter->host, data, length, output, converter->host_counts);
    const Kernels& kernels = converter->kernels;
    const auto size = static_cast<std::int64_t>(length);
    if (converter->field_count == 0 || length < 3 ||
        !is_double_byte_record(data, static_cast<std::int32_t>(length < 3 ? length : 3)))
        return convert_singles(converter, data, 0, size, output);
    std::size_t written = 0;
    std::int64_t position = 0;
    for (std::int32_t k = 0; k < converter->field_count; ++k) {
        const FieldPath field = converter->fields[k];
        if (field.start >= size) break;
        written += convert_singles(converter, data, position, field.start, output + written);
        const std::int64_t end = field.end < size ? field.end : size;
        written += kernels.field(data + field.start, static_cast<std::size_t>(end - field.start),
                                 output + written);
        position = end;
    }
    return written + convert_singles(converter, data, position, size, output + written);
}
