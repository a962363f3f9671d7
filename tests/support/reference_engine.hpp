// The plain record loop, position by position, as the conversion is defined: the field
// table searched linearly at every position, one byte or one field a step. Every faster
// path is checked against it.
#pragma once

#include "convert/convert_file.hpp"

#include <cstdint>
#include <vector>

// Converts one whole record and appends its output; `*raw_run` is carried in and out.
void reference_convert_record(const unsigned char* record, std::int32_t record_size,
                              const FieldTable& table, bool* raw_run,
                              std::vector<unsigned char>* output);

// Converts every whole record of `input`, ignoring a trailing incomplete one.
std::vector<unsigned char> reference_convert(const std::vector<unsigned char>& input,
                                             std::int32_t record_size, const FieldTable& table);
