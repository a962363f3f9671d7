#include "convert/record_loop.hpp"

#include "convert/charset.hpp"

#include <bit>
#include <cstring>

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

// The three marker bytes are compared at once, without a branch: the records of a batch
// come in no order a branch could learn.
bool is_double_byte_record(const unsigned char* record, std::int32_t record_size) {
    return record_size >= 3 &&
           ((translate_byte(record[0]) ^ 0x32) | (translate_byte(record[1]) ^ 0x32) |
            (translate_byte(record[2]) ^ 0x44)) == 0;
}

namespace {

// Records are converted a chunk at a time: first each double-byte record's fields, in
// place, with the bytes laid out where they end up; then the singles of the whole chunk
// in one pass, which leaves the converted fields as they are. A chunk stays within the
// first-level cache for both passes.
constexpr std::size_t kChunkBytes = 16384;
static_assert(kChunkBytes >= kMaxRecordSize && kChunkBytes % 64 == 0);

struct Chunk {
    std::uint64_t kept[kChunkBytes / 64]; // the converted fields' bytes, bit k for byte k
    bool any_kept;
};

void keep_bytes(Chunk* chunk, std::size_t from, std::size_t count) {
    chunk->any_kept = chunk->any_kept || count > 0;
    while (count > 0) {
        const std::size_t bit = from % 64;
        const std::size_t taken = count < 64 - bit ? count : 64 - bit;
        const std::uint64_t bits = taken == 64 ? ~0ULL : (std::uint64_t{1} << taken) - 1;
        chunk->kept[from / 64] |= bits << bit;
        from += taken;
        count -= taken;
    }
}

// Moves `count` bytes to `to` unless they are there already; `to` never lies after `from`
// within one buffer.
void place(unsigned char* to, const unsigned char* from, std::size_t count) {
    if (to != from) std::memmove(to, from, count);
}

// Converts the fields of one double-byte record to `output`, laid out with its singles as
// read, and marks the fields' bytes in `chunk` from `at`, the record's place in the chunk.
// Returns the bytes laid out.
std::size_t lay_out_double_byte_record(const RecordPlan& plan, const unsigned char* record,
                                       unsigned char* output, std::size_t at, Chunk* chunk) {
    const auto size = static_cast<std::size_t>(plan.record_size);
    std::size_t written = 0;
    std::size_t position = 0;
    for (std::int32_t k = 0; k < plan.field_count; ++k) {
        const FieldOnPath field = plan.fields[k];
        const auto start = static_cast<std::size_t>(field.start);
        place(output + written, record + position, start - position);
        written += start - position;
        const std::size_t converted = plan.kernels.field(
            record + start, static_cast<std::size_t>(field.end - field.start), output + written);
        keep_bytes(chunk, at + written, converted);
        written += converted;
        position = static_cast<std::size_t>(field.end);
    }
    place(output + written, record + position, size - position);
    return written + size - position;
}

// Lays out `records` records at `output` with their fields converted and marks the
// fields' bytes in `chunk`; returns the bytes laid out. The singles are left as read.
// The double-byte records are found 64 at a time as bits, so the walk from one to the
// next takes no branch per record.
std::size_t lay_out_chunk(const RecordPlan& plan, const unsigned char* input, std::size_t records,
                          unsigned char* output, Chunk* chunk) {
    const auto size = static_cast<std::size_t>(plan.record_size);
    std::memset(chunk->kept, 0, (records * size + 63) / 64 * sizeof chunk->kept[0]);
    chunk->any_kept = false;
    std::size_t written = 0;
    std::size_t next = 0; // the first record not yet laid out
    for (std::size_t group = 0; group < records; group += 64) {
        const std::size_t in_group = records - group < 64 ? records - group : 64;
        std::uint64_t double_byte = 0;
        for (std::size_t r = 0; r < in_group; ++r)
            double_byte |=
                std::uint64_t{is_double_byte_record(input + (group + r) * size, plan.record_size)}
                << r;
        for (; double_byte != 0; double_byte &= double_byte - 1) {
            const std::size_t record =
                group + static_cast<std::size_t>(std::countr_zero(double_byte));
            place(output + written, input + next * size, (record - next) * size);
            written += (record - next) * size;
            written += lay_out_double_byte_record(plan, input + record * size, output + written,
                                                  written, chunk);
            next = record + 1;
        }
    }
    place(output + written, input + next * size, (records - next) * size);
    return written + (records - next) * size;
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
    const std::size_t per_chunk = kChunkBytes / size;
    Chunk chunk;
    std::size_t written = 0;
    for (std::size_t record = 0; record < records; record += per_chunk) {
        const std::size_t count = records - record < per_chunk ? records - record : per_chunk;
        unsigned char* const laid_out = output + written;
        const std::size_t length =
            lay_out_chunk(plan, input + record * size, count, laid_out, &chunk);
        if (chunk.any_kept)
            plan.kernels.singles_keeping(plan.kernels.tables, laid_out, length, laid_out, raw_run,
                                         chunk.kept);
        else
            plan.kernels.singles(plan.kernels.tables, laid_out, length, laid_out, raw_run);
        written += length;
    }
    return written;
}
