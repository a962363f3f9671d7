/*
 * Models record conversion one byte at a time. reference_convert cuts the input into whole records
 * and drops a short tail; its raw-run flag carries from one record into the next. Each field of a
 * double-byte record goes through jis_to_sjis, and every other byte is either translated or, while
 * a raw run lasts, copied unchanged.
 */
#include "reference_engine.hpp"

#include "convert/charset.hpp"

#include <cstring>

void reference_convert_record(const unsigned char* record_bytes, std::int32_t record_size,
                              const FieldTable& table, bool* raw_run,
                              std::vector<unsigned char>* output) {
    // Every position at or past the record's end reads as 0x00.
    unsigned char record[kMaxRecordSize + 1] = {};
    std::memcpy(record, record_bytes, static_cast<std::size_t>(record_size));
    // Records shorter than three bytes are never double-byte.
    const bool double_byte = record_size >= 3 && translate_byte(record[0]) == 0x32 &&
                             translate_byte(record[1]) == 0x32 && translate_byte(record[2]) == 0x44;
    const std::int32_t slots = table.count < kFieldSlots ? table.count : kFieldSlots;
    std::int64_t p = 0;
    while (p < record_size) {
        bool found = false;
        std::int32_t length = 0;
        for (std::int32_t slot = 0; slot < slots; ++slot) {
            // Only a field starting exactly at p is found, the first such slot wins, and a field
            // starting inside one already converted is never reached.
            if (table.slots[slot].start == p) {
                found = true;
                length = table.slots[slot].length;
                break;
            }
        }
        if (found && length > 0 && double_byte) {
            // The work area takes the field's bytes up to its first 0x00, however long.
            unsigned char work[kMaxRecordSize + 1] = {};
            unsigned char area[kMaxRecordSize + 1] = {};
            // A field reaching past the record reads the zero padding and stops there; the output
            // length comes from the area's first 0x00, not from length.
            for (std::int64_t k = 0; k < length && record[p + k] != 0x00; ++k)
                work[k] = record[p + k];
            jis_to_sjis(work, area);
            for (std::size_t k = 0; area[k] != 0x00; ++k)
                output->push_back(area[k]);
            p += length;
            continue;
        }
        const unsigned char byte = record[p];
        if (*raw_run) {
            // A run starts at a 0x00 and ends at the first byte with both 0x0C bits set, which is
            // still copied raw: 0x0D ends it, 0x08 does not.
            if ((byte & 0x0C) == 0x0C) *raw_run = false;
            output->push_back(byte);
        } else if (byte == 0x00) {
            *raw_run = true;
            output->push_back(0x00);
        } else {
            output->push_back(translate_byte(byte));
        }
        ++p;
    }
}

std::vector<unsigned char> reference_convert(const std::vector<unsigned char>& input,
                                             std::int32_t record_size, const FieldTable& table) {
    std::vector<unsigned char> output;
    bool raw_run = false;
    const auto size = static_cast<std::size_t>(record_size);
    // With record size 4 and 10 input bytes, records at offsets 0 and 4 convert and the last 2
    // bytes are ignored.
    for (std::size_t offset = 0; offset + size <= input.size(); offset += size)
        reference_convert_record(input.data() + offset, record_size, table, &raw_run, &output);
    return output;
}
