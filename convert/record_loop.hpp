// The record loop: how each position of a record is handled.
//
// Positions of a double-byte record follow a path fixed by the field table alone: a
// field found at a position is converted and skipped whole, any other position moves
// on by one. The plan walks that path once per run and keeps the fields on it; all the
// other positions, and every position of any other record, are "singles": translated
// through the code table, or copied unchanged inside a raw run.
#pragma once

#include "convert/convert_file.hpp"

#include <cstddef>
#include <cstdint>

// The two inner loops, in a scalar and (where the CPU has it) an AVX-512 version.
struct Kernels {
    // Converts `count` singles. Writes exactly `count` bytes; `output` may equal `input`.
    // `*raw_run` is the raw-run state, carried in and out.
    void (*singles)(const unsigned char* input, std::size_t count, unsigned char* output,
                    bool* raw_run);
    // Converts a field's `count` bytes up to their first 0x00 as JIS X 0208 pairs. Returns
    // the bytes written, never more than `count`; `output` may equal `input`.
    std::size_t (*field)(const unsigned char* input, std::size_t count, unsigned char* output);
};

Kernels scalar_kernels();
// False where the CPU or the compiler lacks the instructions.
bool avx512_kernels(Kernels* kernels);
bool avx2_kernels(Kernels* kernels);
bool neon_kernels(Kernels* kernels);
// The fastest kernels this CPU runs.
Kernels best_kernels();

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

RecordPlan plan_records(const FieldTable& table, std::int32_t record_size);

bool is_double_byte_record(const unsigned char* record, std::int32_t record_size);

// Converts `records` whole records. Returns the number of bytes written to `output`,
// which may equal `input`.
std::size_t convert_records(const RecordPlan& plan, const unsigned char* input, std::size_t records,
                            unsigned char* output, bool* raw_run);
