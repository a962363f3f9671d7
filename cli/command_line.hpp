// The command line: INPUT OUTPUT S<record size> [/<start>-<length>]... (at most ten fields).
#pragma once

#include "convert/convert_file.hpp"

#include <cstddef>
#include <cstdint>

enum class CommandLineFault {
    none,
    parameters,         // fewer than two arguments
    record_size_option, // argument 3 missing or not starting with S
    record_size,        // record size outside 1..1024
    field_argument,     // a field argument that is not /<start>-<length>, or an eleventh
};

struct CommandLine {
    const char* input_name;
    const char* output_name;
    std::int32_t record_size;
    FieldTable fields;
};

// Checks the arguments in their fixed order and stops at the first fault. `argv[0]`, the
// program's name, is not used.
CommandLineFault parse_command_line(int argc, const char* const* argv, CommandLine* command_line);

// The number rule: white space (space, 0x09-0x0D), one optional sign, then decimal digits
// while they last; the rest is ignored, and no digit reads 0. Returns false when the value
// does not fit a signed 32-bit integer.
bool read_number(const char* begin, const char* end, std::int32_t* value);

// The white space the number rule skips: space and the controls tab to carriage return.
bool is_white_space(char c);

// How the number rule read a text, for those who explain a command line: `value` holds
// only when `fits`; `rest` is where the ignored part of the text begins.
struct NumberReading {
    std::int32_t value;
    bool fits;
    int digits;
    const char* rest;
};

NumberReading scan_number(const char* begin, const char* end);

// Why a field argument is refused (an eleventh one is refused by parse_command_line).
enum class FieldArgumentFault {
    none,
    no_slash,
    no_hyphen,
    two_hyphens,
    empty_length,
    number_too_large,
};

// Reads /<start>-<length>; the slot is filled only when the result is `none`.
FieldArgumentFault read_field_argument(const char* argument, FieldSpec* field);

struct Message {
    const unsigned char* bytes;
    std::size_t size;
};

// The Shift_JIS text reported for a fault, followed by a NUL not counted in `size`; empty
// for `none`.
Message fault_message(CommandLineFault fault);
