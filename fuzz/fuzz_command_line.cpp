// Fuzz target: arbitrary argument vectors through parse_command_line.
//
// The input is split on 0x00 into the arguments after argv[0] (an empty input is no
// argument; a trailing 0x00 ends the last one). Every outcome must be one of the four
// faults with its message, or none with a command line inside its limits. The fault and
// every number are also worked out here a second way (digits compared as text, not
// accumulated), and the two must agree.
#include "cli/command_line.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_command_line: %s\n", what);
    std::abort();
}

bool white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The number rule, by text: white space, one sign, the digits while they last. Returns
// false when the value lies outside the signed 32-bit range.
bool number_of(const std::string& text, std::int32_t* value) {
    std::size_t at = 0;
    while (at < text.size() && white_space(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    std::string digits;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        if (!digits.empty() || text[at] != '0') digits += text[at];
    const std::string limit = negative ? "2147483648" : "2147483647";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
        return false;
    const long long magnitude = digits.empty() ? 0 : std::stoll(digits);
    *value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// /<start>-<length>, the one hyphen-minus after the slash followed by a length text.
bool field_of(const std::string& text, FieldSpec* field) {
    if (text.empty() || text[0] != '/') return false;
    const std::size_t hyphen = text.find('-', 1);
    if (hyphen == std::string::npos || hyphen + 1 == text.size() ||
        text.find('-', hyphen + 1) != std::string::npos) {
        return false;
    }
    return number_of(text.substr(1, hyphen - 1), &field->start) &&
           number_of(text.substr(hyphen + 1), &field->length);
}

std::size_t message_size(CommandLineFault fault) {
    switch (fault) {
    case CommandLineFault::none:
        return 0;
    case CommandLineFault::parameters:
        return 30;
    case CommandLineFault::record_size_option:
        return 46;
    case CommandLineFault::record_size:
    case CommandLineFault::field_argument:
        return 34;
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    for (std::size_t at = 0; at < size;) {
        const void* zero = std::memchr(data + at, 0x00, size - at);
        const std::size_t end =
            zero != nullptr
                ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data)
                : size;
        arguments.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
        at = end + 1;
    }
    std::vector<const char*> argv{"krd418"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    CommandLine command_line;
    std::memset(&command_line, 0xA5, sizeof command_line);
    const CommandLineFault fault = parse_command_line(argc, argv.data(), &command_line);

    // What the fault must be, found a second way.
    CommandLineFault expected = CommandLineFault::none;
    std::int32_t record_size = 0;
    FieldTable fields{};
    if (arguments.size() < 2) {
        expected = CommandLineFault::parameters;
    } else if (arguments.size() < 3 || arguments[2].empty() || arguments[2][0] != 'S') {
        expected = CommandLineFault::record_size_option;
    } else if (!number_of(arguments[2].substr(1), &record_size) || record_size < 1 ||
               record_size > 1024) {
        expected = CommandLineFault::record_size;
    } else {
        for (std::size_t k = 3; k < arguments.size() && expected == CommandLineFault::none; ++k) {
            if (fields.count == kFieldSlots || !field_of(arguments[k], &fields.slots[fields.count]))
                expected = CommandLineFault::field_argument;
            else
                ++fields.count;
        }
    }
    check(fault == expected, "the fault differs from the one worked out by text");

    const Message message = fault_message(fault);
    check(message.size == message_size(fault), "the message has the wrong size");
    check((message.bytes != nullptr) == (fault != CommandLineFault::none),
          "a message for no fault, or none for a fault");
    if (fault != CommandLineFault::none) {
        // The command line is left empty, and the message ends "（KRD418）".
        bool empty = command_line.input_name == nullptr && command_line.output_name == nullptr &&
                     command_line.record_size == 0 && command_line.fields.count == 0;
        for (const FieldSpec& slot : command_line.fields.slots)
            empty = empty && slot.start == 0 && slot.length == 0;
        check(empty, "a fault left the command line filled in");
        check(std::memcmp(message.bytes + message.size - 10, "\x81\x69KRD418\x81\x6a", 10) == 0,
              "the message does not end with the program identifier");
        return 0;
    }
    check(command_line.input_name == argv[1] && command_line.output_name == argv[2],
          "the file names are not arguments 1 and 2");
    check(command_line.record_size >= 1 && command_line.record_size <= 1024,
          "the record size is outside 1..1024");
    check(command_line.record_size == record_size, "the record size differs from its text");
    check(command_line.fields.count >= 0 && command_line.fields.count <= 10,
          "the field count is outside 0..10");
    check(command_line.fields.count == argc - 4, "the field count is not the arguments after 3");
    for (int slot = 0; slot < kFieldSlots; ++slot) {
        const FieldSpec got = command_line.fields.slots[slot];
        const FieldSpec want = fields.slots[slot]; // (0, 0) past the count
        check(got.start == want.start && got.length == want.length,
              "a field slot differs from its text, or an unused one is not (0, 0)");
    }
    return 0;
}
