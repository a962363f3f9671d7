// Fuzz target: the record loop and the stream core against the reference engine.
//
// Input layout (integers little-endian; bytes past the end read as 0x00):
//   2 bytes   record size, 1 + value % 1024
//   1 byte    the failure to inject, in bits 0-1: 1 a read failure, 2 a write capacity,
//             0 and 3 none
//   4 bytes   the failure's parameter: the bytes the failing (first) read still delivers,
//             or the capacity of the sink in bytes
//   4 bytes   the field table's count, any int32
//   10 slots  a control byte, then the start and the length, each 4 bytes (any int32)
//             when its control bit (1 for the start, 2 for the length) is set, else 2
//             bytes read as int16 (the positions of a record and around them)
//   the rest  the input records
//
// Checked: convert_stream over memory gives result 1 and the reference output; every
// kernel set, driven through convert_records one record at a time from an exactly sized
// heap copy, gives the reference record and raw-run state at every record boundary, and
// all the records at once in place give the reference output; with a failure injected the
// result is 0 and the output the reference output of the whole records delivered before
// the failed read, or the first bytes the sink took.
//
// Inputs stay well inside one stream buffer (256 KiB): a run over more than that takes
// tens of milliseconds instrumented, and such inputs would soon fill the corpus. Streams of
// several buffers are left to the unit and end-to-end tests.
#include "convert/convert_file.hpp"
#include "convert/record_loop.hpp"
#include "memory_stream.hpp"
#include "reference_engine.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_conversion: %s\n", what);
    std::abort();
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint32_t bytes(int count) {
        std::uint32_t value = 0;
        for (int k = 0; k < count; ++k, ++at)
            value |= static_cast<std::uint32_t>(at < size ? data[at] : 0) << (8 * k);
        return value;
    }
    std::int32_t number(bool wide) {
        return wide ? static_cast<std::int32_t>(bytes(4))
                    : static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes(2)));
    }
};

struct Case {
    std::int32_t record_size;
    unsigned failure;
    std::uint32_t parameter;
    FieldTable table;
    Bytes input;
};

Case decode(const std::uint8_t* data, std::size_t size) {
    Reader reader{data, size};
    Case c{};
    c.record_size = static_cast<std::int32_t>(1 + reader.bytes(2) % 1024);
    c.failure = reader.bytes(1) & 3;
    c.parameter = reader.bytes(4);
    c.table.count = static_cast<std::int32_t>(reader.bytes(4));
    for (FieldSpec& slot : c.table.slots) {
        const std::uint32_t control = reader.bytes(1);
        slot.start = reader.number((control & 1) != 0);
        slot.length = reader.number((control & 2) != 0);
    }
    if (reader.at < size) c.input.assign(data + reader.at, data + size);
    return c;
}

std::pair<std::int32_t, Bytes> run_stream(MemorySource& source, MemorySink& sink, const Case& c) {
    static const auto buffer = std::make_unique<StreamBuffer>();
    static const Kernels kernels = chosen_kernels();
    const std::int32_t result =
        convert_stream(source.source(), sink.sink(), c.table, c.record_size, kernels, *buffer);
    return {result, sink.data};
}

Bytes head(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

void check_kernels(const Case& c, const Kernels& kernels, const Bytes& expected) {
    const RecordPlan plan = plan_records(c.table, c.record_size, kernels);
    const auto size = static_cast<std::size_t>(c.record_size);
    const std::size_t records = c.input.size() / size;
    bool raw = false, reference_raw = false;
    for (std::size_t r = 0; r < records; ++r) {
        const Bytes record(c.input.begin() + static_cast<std::ptrdiff_t>(r * size),
                           c.input.begin() + static_cast<std::ptrdiff_t>((r + 1) * size));
        Bytes output(size);
        const std::size_t written = convert_records(plan, record.data(), 1, output.data(), &raw);
        check(written <= size, "a record's output is longer than the record");
        output.resize(written);
        Bytes reference;
        reference_convert_record(record.data(), c.record_size, c.table, &reference_raw, &reference);
        check(output == reference, "record differs from the reference engine");
        check(raw == reference_raw, "raw-run state differs at a record boundary");
    }
    Bytes in_place = head(c.input, records * size);
    raw = false;
    in_place.resize(convert_records(plan, in_place.data(), records, in_place.data(), &raw));
    check(in_place == expected, "records converted in place differ from the reference engine");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Case c = decode(data, size);
    const Bytes expected = reference_convert(c.input, c.record_size, c.table);

    {
        MemorySource source;
        source.data = c.input;
        MemorySink sink;
        const auto [result, output] = run_stream(source, sink, c);
        check(result == 1, "a clean stream did not end with result 1");
        check(output == expected, "stream output differs from the reference engine");
    }

    for (std::size_t k = 0; k < kKernelSetCount; ++k) {
        if (kernel_set_runs(*kKernelSets[k]))
            check_kernels(c, set_up_kernels(*kKernelSets[k]), expected);
    }

    if (c.failure == 1) {
        MemorySource source;
        source.data = c.input;
        source.failing_read = 0;
        source.failing_bytes = c.parameter;
        MemorySink sink;
        const auto [result, output] = run_stream(source, sink, c);
        const std::size_t whole = source.offset / static_cast<std::size_t>(c.record_size);
        check(result == 0, "a failed read did not end with result 0");
        check(output ==
                  reference_convert(head(c.input, whole * static_cast<std::size_t>(c.record_size)),
                                    c.record_size, c.table),
              "after a failed read the output is not the records before it");
    } else if (c.failure == 2) {
        MemorySource source;
        source.data = c.input;
        MemorySink sink;
        sink.capacity = c.parameter;
        const auto [result, output] = run_stream(source, sink, c);
        if (expected.size() <= sink.capacity) {
            check(result == 1 && output == expected, "a sink with room enough failed");
        } else {
            check(result == 0, "a failed write did not end with result 0");
            check(output == head(expected, sink.capacity),
                  "after a failed write the output is not a prefix");
        }
    }
    return 0;
}
