// The plain record loop, position by position, as the conversion is defined: the field
// table searched linearly at every position, one byte or one field a step. Every faster
// path is checked against it. Its character conversions are its own (the code chart copied
// by hand, and the textbook pair formula), so a fault in the program's table or pair
// arithmetic shows as a difference.
#pragma once

#include "convert/convert_file.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// The single-byte code, copied by hand from the code chart: entry b is what EBCDIC b gives.
extern const unsigned char kCodeChart[256];

// Appends the Shift_JIS bytes of the JIS X 0208 pairs among the first `count` bytes, up to
// the first 0x00; a lone last byte gives nothing.
void reference_pairs(const unsigned char* bytes, std::size_t count,
                     std::vector<unsigned char>* output);

// Converts one whole record and appends its output; `*raw_run` is carried in and out.
void reference_convert_record(const unsigned char* record, std::int32_t record_size,
                              const FieldTable& table, bool* raw_run,
                              std::vector<unsigned char>* output);

// Converts every whole record of `input`, ignoring a trailing incomplete one.
std::vector<unsigned char> reference_convert(const std::vector<unsigned char>& input,
                                             std::int32_t record_size, const FieldTable& table);
