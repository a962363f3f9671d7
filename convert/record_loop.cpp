#include "convert/record_loop.hpp"

#include "convert/charset.hpp"

#include <cstring>

namespace {

std::uint64_t load_word(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Nonzero when some byte of `word` is 0x00.
std::uint64_t has_zero_byte(std::uint64_t word) {
    return (word - kOnes) & ~word & kHighs;
}

// Nonzero when some byte of `word` ends a raw run (bits 2 and 3 both set).
std::uint64_t has_run_end(std::uint64_t word) {
    return has_zero_byte((word & (0x0C * kOnes)) ^ (0x0C * kOnes));
}

void translate_word(const unsigned char* input, unsigned char* output) {
    unsigned char word[8];
    for (int k = 0; k < 8; ++k)
        word[k] = translate_byte(input[k]);
    std::memcpy(output, word, 8);
}

// Eight bytes at a time while no byte of the word changes the raw-run state, one byte at
// a time across the word that does.
void convert_singles_scalar(const unsigned char* input, std::size_t count, unsigned char* output,
                            bool* raw_run) {
    bool raw = *raw_run;
    std::size_t i = 0;
    while (i < count) {
        if (!raw) {
            while (i + 8 <= count && !has_zero_byte(load_word(input + i))) {
                translate_word(input + i, output + i);
                i += 8;
            }
            for (; i < count; ++i) {
                const unsigned char byte = input[i];
                output[i] = translate_byte(byte);
                if (byte == 0x00) {
                    raw = true;
                    ++i;
                    break;
                }
            }
        } else {
            while (i + 8 <= count && !has_run_end(load_word(input + i))) {
                std::memmove(output + i, input + i, 8);
                i += 8;
            }
            for (; i < count; ++i) {
                const unsigned char byte = input[i];
                output[i] = byte;
                if ((byte & 0x0C) == 0x0C) {
                    raw = false;
                    ++i;
                    break;
                }
            }
        }
    }
    *raw_run = raw;
}

// A field's character data ends at its first 0x00; the rest of the field is skipped.
std::size_t convert_field_scalar(const unsigned char* input, std::size_t count,
                                 unsigned char* output) {
    const void* zero = std::memchr(input, 0x00, count);
    if (zero != nullptr)
        count = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - input);
    return jis_pairs_to_sjis(input, count, output);
}

} // namespace

Kernels scalar_kernels() {
    return {convert_singles_scalar, convert_field_scalar};
}

Kernels best_kernels() {
    Kernels kernels;
    if (avx512_kernels(&kernels) || avx2_kernels(&kernels) || neon_kernels(&kernels))
        return kernels;
    return scalar_kernels();
}

std::int32_t field_length_at(const FieldTable& table, std::int32_t position) {
    const std::int32_t slots = table.count < kFieldSlots ? table.count : kFieldSlots;
    for (std::int32_t slot = 0; slot < slots; ++slot) {
        if (table.slots[slot].start == position) return table.slots[slot].length;
    }
    return 0;
}

RecordPlan plan_records(const FieldTable& table, std::int32_t record_size) {
    RecordPlan plan{};
    plan.record_size = record_size;
    plan.kernels = best_kernels();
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
        plan.kernels.singles(record + position, singles, output + written, raw_run);
        written += singles;
        written +=
            plan.kernels.field(record + field.start,
                               static_cast<std::size_t>(field.end - field.start), output + written);
        position = field.end;
    }
    const auto singles = static_cast<std::size_t>(plan.record_size - position);
    plan.kernels.singles(record + position, singles, output + written, raw_run);
    return written + singles;
}

} // namespace

// Records that are not double-byte records are all singles, and so is every record when no
// field lies on the path: such records are converted as one span.
std::size_t convert_records(const RecordPlan& plan, const unsigned char* input, std::size_t records,
                            unsigned char* output, bool* raw_run) {
    const auto size = static_cast<std::size_t>(plan.record_size);
    if (plan.field_count == 0) {
        plan.kernels.singles(input, records * size, output, raw_run);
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
            plan.kernels.singles(input + record * size, count, output + written, raw_run);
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
