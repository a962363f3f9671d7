#include "convert/convert_file.hpp"

#include "convert/record_loop.hpp"
#include "platform/file.hpp"

std::int32_t convert_stream(const ByteSource& source, const ByteSink& sink, const FieldTable& table,
                            std::int32_t record_size, const Kernels& kernels,
                            StreamBuffer& buffer) {
    if (record_size < 1 || record_size > kMaxRecordSize) return 0;
    const RecordPlan plan = plan_records(table, record_size, kernels);
    const auto size = static_cast<std::size_t>(record_size);
    const std::size_t batch = kStreamBufferBytes / size * size;
    bool raw_run = false;
    for (;;) {
        std::size_t count = 0;
        const bool read_ok = source.read(source.context, buffer.bytes, batch, &count);
        // Whole records read before a failure are still converted and written.
        const std::size_t records = count / size;
        const std::size_t written =
            convert_records(plan, buffer.bytes, records, buffer.bytes, &raw_run);
        if (written > 0 && !sink.write(sink.context, buffer.bytes, written)) return 0;
        if (!read_ok) return 0;
        // A short batch is the end of the input; an incomplete last record is left out.
        if (count < batch) return 1;
    }
}

namespace {

struct OutputFile {
    PlatformFile file;
    std::uint64_t written;
};

bool read_input(void* context, unsigned char* buffer, std::size_t size, std::size_t* count) {
    return read_file(*static_cast<PlatformFile*>(context), buffer, size, count);
}

bool write_output(void* context, const unsigned char* bytes, std::size_t size) {
    auto* output = static_cast<OutputFile*>(context);
    if (!write_file(output->file, bytes, size)) return false;
    output->written += size;
    return true;
}

} // namespace

std::int32_t convert_file(const char* input_name, const char* output_name, const FieldTable& table,
                          std::int32_t record_size) {
    PlatformFile input;
    if (!open_input_file(input_name, &input)) return 0;
    OutputFile output{{}, 0};
    if (!open_output_file(output_name, input, &output.file)) {
        close_input_file(input);
        return 0;
    }
    const ByteSource source{&input, read_input};
    const ByteSink sink{&output, write_output};
    // The one buffer of the run, on this call's stack.
    StreamBuffer buffer;
    std::int32_t result =
        convert_stream(source, sink, table, record_size, chosen_kernels(), buffer);
    close_input_file(input);
    // The output is cut to what this run wrote, so no tail of an older file survives.
    if (!close_output_file(output.file, output.written)) result = 0;
    return result;
}
