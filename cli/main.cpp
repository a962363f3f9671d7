// krd418: converts fixed-length EBCDIC records into a Shift_JIS byte stream.
// Exit status 1 means success and 0 failure; callers rely on this sense.
#include "cli/command_line.hpp"
#include "convert/convert_file.hpp"
#include "platform/file.hpp"

int main(int argc, char** argv) {
    prepare_process();
    CommandLine command_line;
    const CommandLineFault fault = parse_command_line(argc, argv, &command_line);
    if (fault != CommandLineFault::none) {
        const Message message = fault_message(fault);
        write_standard_output(message.bytes, message.size);
        return 0;
    }
    const std::int32_t result = convert_file(command_line.input_name, command_line.output_name,
                                             command_line.fields, command_line.record_size);
    return result != 0 ? 1 : 0;
}
