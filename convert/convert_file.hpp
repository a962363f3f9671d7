// Record conversion: the field table, the whole-file conversion, and the stream core
// that it runs on (a byte source in, a byte sink out) so the record loop can be driven
// without files.
#pragma once

#include <cstddef>
#include <cstdint>

struct FieldSpec {
    std::int32_t start;  // position in the record, from 0
    std::int32_t length; // in bytes
};

constexpr int kFieldSlots = 10;

struct FieldTable {
    std::int32_t count; // slots in use; the search never goes past kFieldSlots
    FieldSpec slots[kFieldSlots];
};

constexpr std::int32_t kMaxRecordSize = 1024;

// Converts every whole record of the input file into the output file. Returns 1 when the
// end of the input was reached and everything was written, 0 when a file could not be
// opened, read or written (the output then holds a prefix of the converted stream).
std::int32_t convert_file(const char* input_name, const char* output_name, const FieldTable& table,
                          std::int32_t record_size);

// Reads up to `size` bytes: fewer only at the end of the input or on failure. Returns
// false on failure; `*count` is the number of bytes delivered either way.
struct ByteSource {
    void* context;
    bool (*read)(void* context, unsigned char* buffer, std::size_t size, std::size_t* count);
};

// Writes all `size` bytes, or returns false.
struct ByteSink {
    void* context;
    bool (*write)(void* context, const unsigned char* bytes, std::size_t size);
};

// Records are read many at a time into one buffer and converted in place (a record's
// output is never longer than the record), then written in one piece.
constexpr std::size_t kStreamBufferBytes = std::size_t{1} << 18;

struct StreamBuffer {
    alignas(64) unsigned char bytes[kStreamBufferBytes];
};

struct Kernels;

// The conversion of one stream with the given kernels, with the same result as
// convert_file. Everything it uses is given: the caller owns the buffer.
std::int32_t convert_stream(const ByteSource& source, const ByteSink& sink, const FieldTable& table,
                            std::int32_t record_size, const Kernels& kernels, StreamBuffer& buffer);
