// One variable-length record converted by krd418's rules, with the record's own length as
// its record size: the double-byte test on its first three bytes, the fields of the field
// table at their positions from its first data byte (a field running past the record's end
// cut there, one starting past it never used), and the raw-run state carried from record
// to record. The descriptor words never reach it.
//
// This is the one place where a record's data become output bytes, so that another code
// path can sit beside it.
#pragma once

#include "convert/convert_file.hpp"
#include "convert/kernels.hpp"
#include "convert/record_loop.hpp"

#include <cstddef>
#include <cstdint>

struct FieldPath {
    std::int64_t start;
    std::int64_t end; // start + length, not cut: each record cuts it at its own end
};

struct RecordConverter {
    Kernels kernels;
    std::int32_t field_count; // fields on the path of a record long enough for them all
    FieldPath fields[kFieldSlots];
    bool raw_run; // carried from each record into the next
};

// The path a double-byte record's positions take is fixed by the field table alone, and
// the path of a shorter record is the start of a longer one's; it is worked out once.
RecordConverter start_record_converter(const FieldTable& table, const Kernels& kernels);

// Converts one record of `length` bytes to `output` (room for `length` bytes: the output is
// never longer). Returns the bytes written. `output` must not overlap `data`.
std::size_t convert_record(RecordConverter* converter, const unsigned char* data,
                           std::size_t length, unsigned char* output);
