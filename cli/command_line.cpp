#include "cli/command_line.hpp"

#include <cstring>

namespace {

// The four messages, in Shift_JIS, each ending with the program identifier in full-width
// parentheses. No line end follows them; the NUL after each is no part of the message, and
// makes it a C string for the library.

// "パラメータが不正です（KRD418）": the parameters are invalid.
const unsigned char kParametersText[] = {
    0x83, 0x70, 0x83, 0x89, 0x83, 0x81, 0x81, 0x5b, 0x83, 0x5e, 0x82, 0xaa, 0x95, 0x73, 0x90, 0xb3,
    0x82, 0xc5, 0x82, 0xb7, 0x81, 0x69, 0x4b, 0x52, 0x44, 0x34, 0x31, 0x38, 0x81, 0x6a, 0x00};

// "レコードサイズのオプションが不正です（KRD418）": the record-size option is invalid.
const unsigned char kRecordSizeOptionText[] = {
    0x83, 0x8c, 0x83, 0x52, 0x81, 0x5b, 0x83, 0x68, 0x83, 0x54, 0x83, 0x43, 0x83, 0x59, 0x82, 0xcc,
    0x83, 0x49, 0x83, 0x76, 0x83, 0x56, 0x83, 0x87, 0x83, 0x93, 0x82, 0xaa, 0x95, 0x73, 0x90, 0xb3,
    0x82, 0xc5, 0x82, 0xb7, 0x81, 0x69, 0x4b, 0x52, 0x44, 0x34, 0x31, 0x38, 0x81, 0x6a, 0x00};

// "レコードサイズが不正です（KRD418）": the record size is invalid.
const unsigned char kRecordSizeText[] = {0x83, 0x8c, 0x83, 0x52, 0x81, 0x5b, 0x83, 0x68, 0x83,
                                         0x54, 0x83, 0x43, 0x83, 0x59, 0x82, 0xaa, 0x95, 0x73,
                                         0x90, 0xb3, 0x82, 0xc5, 0x82, 0xb7, 0x81, 0x69, 0x4b,
                                         0x52, 0x44, 0x34, 0x31, 0x38, 0x81, 0x6a, 0x00};

// "パラメータ指定が違います（KRD418）": the parameter setting is wrong.
const unsigned char kFieldArgumentText[] = {0x83, 0x70, 0x83, 0x89, 0x83, 0x81, 0x81, 0x5b, 0x83,
                                            0x5e, 0x8e, 0x77, 0x92, 0xe8, 0x82, 0xaa, 0x88, 0xe1,
                                            0x82, 0xa2, 0x82, 0xdc, 0x82, 0xb7, 0x81, 0x69, 0x4b,
                                            0x52, 0x44, 0x34, 0x31, 0x38, 0x81, 0x6a, 0x00};

} // namespace

bool is_white_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

NumberReading scan_number(const char* begin, const char* end) {
    const char* c = begin;
    while (c < end && is_white_space(*c))
        ++c;
    bool negative = false;
    if (c < end && (*c == '+' || *c == '-')) {
        negative = *c == '-';
        ++c;
    }
    // The magnitude is kept within 2^31 + 1, so it cannot wrap however many digits follow;
    // the digits are still all taken, so that `rest` is the same whatever the value.
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    bool fits = true;
    int digits = 0;
    for (; c < end && *c >= '0' && *c <= '9'; ++c) {
        ++digits;
        if (fits) magnitude = magnitude * 10 + (*c - '0');
        if (magnitude > kLimit) fits = false;
    }
    if (magnitude == kLimit && !negative) fits = false;
    const auto value = static_cast<std::int32_t>(!fits ? 0 : negative ? -magnitude : magnitude);
    return {value, fits, digits, c};
}

bool read_number(const char* begin, const char* end, std::int32_t* value) {
    const NumberReading reading = scan_number(begin, end);
    if (!reading.fits) return false;
    *value = reading.value;
    return true;
}

// /<start>-<length>: exactly one hyphen-minus after the slash, and a length text after it.
FieldArgumentFault read_field_argument(const char* argument, FieldSpec* field) {
    if (argument[0] != '/') return FieldArgumentFault::no_slash;
    const char* start_text = argument + 1;
    const char* hyphen = std::strchr(start_text, '-');
    if (hyphen == nullptr) return FieldArgumentFault::no_hyphen;
    const char* length_text = hyphen + 1;
    const char* end = length_text + std::strlen(length_text);
    if (std::memchr(length_text, '-', end - length_text) != nullptr)
        return FieldArgumentFault::two_hyphens;
    if (length_text == end) return FieldArgumentFault::empty_length;
    FieldSpec read{};
    if (!read_number(start_text, hyphen, &read.start) ||
        !read_number(length_text, end, &read.length))
        return FieldArgumentFault::number_too_large;
    *field = read;
    return FieldArgumentFault::none;
}

CommandLineFault parse_command_line(int argc, const char* const* argv, CommandLine* command_line) {
    *command_line = CommandLine{};
    if (argc < 3) return CommandLineFault::parameters;
    if (argc < 4 || argv[3][0] != 'S') return CommandLineFault::record_size_option;
    const char* size_text = argv[3] + 1;
    std::int32_t record_size = 0;
    if (!read_number(size_text, size_text + std::strlen(size_text), &record_size) ||
        record_size < 1 || record_size > kMaxRecordSize) {
        return CommandLineFault::record_size;
    }
    FieldTable fields{};
    for (int index = 4; index < argc; ++index) {
        if (fields.count == kFieldSlots ||
            read_field_argument(argv[index], &fields.slots[fields.count]) !=
                FieldArgumentFault::none) {
            return CommandLineFault::field_argument;
        }
        ++fields.count;
    }
    command_line->input_name = argv[1];
    command_line->output_name = argv[2];
    command_line->record_size = record_size;
    command_line->fields = fields;
    return CommandLineFault::none;
}

Message fault_message(CommandLineFault fault) {
    switch (fault) {
    case CommandLineFault::parameters:
        return {kParametersText, sizeof kParametersText - 1};
    case CommandLineFault::record_size_option:
        return {kRecordSizeOptionText, sizeof kRecordSizeOptionText - 1};
    case CommandLineFault::record_size:
        return {kRecordSizeText, sizeof kRecordSizeText - 1};
    case CommandLineFault::field_argument:
        return {kFieldArgumentText, sizeof kFieldArgumentText - 1};
    case CommandLineFault::none:
        break;
    }
    return {nullptr, 0};
}
