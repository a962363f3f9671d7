// The record loop: how each position of a record is handled.
//
// Positions of a double-byte record follow a path fixed by the field table alone: a
// field found at a position is converted and skipped whole, any other position moves
// on by one. The plan walks that path once per run and keeps the fields on it; all the
// other positions, and every position of any other record, are "singles": translated
// through the code table, or copied unchanged inside a raw run.
#pragma once

#include "convert/convert_file.hpp"
#include "convert/kernels.hpp"

#include <cstddef>
#include <cstdint>

struct FieldOnPath {
    std::int32_t start;
    std::int32_t end; // start + length, cut at the record's end
};

struct RecordPlan {
    std::int32_t record_size;
    std::int32_t field_count; // fields on the path of a double-byte record, in order
    FieldOnPath fields[kFieldSlots];
    Kernels kernels;
};

// The first slot among the first `count` (at most kFieldSlots) whose start is `position`;
// its length, or 0 when there is none.
std::int32_t field_length_at(const FieldTable& table, std::int32_t position);

// The plan runs the kernels it is given (see convert/kernels.hpp for the choice).
RecordPlan plan_records(const FieldTable& table, std::int32_t record_size, const Kernels& kernels);

bool is_double_byte_record(const unsigned char* record, std::int32_t record_size);

// Converts `records` whole records. Returns the number of bytes written to `output`,
// which may equal `input`.
std::size_t convert_records(const RecordPlan& plan, const unsigned char* input, std::size_t records,
                            unsigned char* output, bool* raw_run);
