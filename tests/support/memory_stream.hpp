// In-memory byte sources and sinks for driving the stream core without files, with
// failures injected at a chosen read or byte.
#pragma once

#include "convert/convert_file.hpp"

#include <cstddef>
#include <vector>

struct MemorySource {
    std::vector<unsigned char> data;
    std::size_t offset = 0;
    int reads = 0;
    int failing_read = -1;         // this read (from 0) fails, after delivering
    std::size_t failing_bytes = 0; // ... this many bytes
    ByteSource source() { return {this, &MemorySource::read}; }

    static bool read(void* context, unsigned char* buffer, std::size_t size, std::size_t* count);
};

struct MemorySink {
    std::vector<unsigned char> data;
    std::size_t capacity = static_cast<std::size_t>(-1); // a write past this many bytes fails
    int writes = 0;
    ByteSink sink() { return {this, &MemorySink::write}; }

    static bool write(void* context, const unsigned char* bytes, std::size_t size);
};
