// A variable-length run: the chain of the input walked once, each record converted as it
// is read and written in the output framing. A broken chain stops the run at the unit
// where it breaks; the output then holds the records before it, whole, with true
// descriptors.
#pragma once

#include "convert/convert_file.hpp"
#include "convert/kernels.hpp"
#include "varlen/framing.hpp"
#include "varlen/record_writer.hpp"

#include <cstddef>
#include <cstdint>

// The bytes a run reads at once, and the room for the longest unit after them.
constexpr std::size_t kWindowBytes = 2 * std::size_t{kMaxBlockBytes} + 64;

// The run's buffers, owned by the caller (allocated once, before the run).
struct ChainBuffers {
    unsigned char* window;    // kWindowBytes
    unsigned char* joined;    // kMaxRecordBytes: a spanned record's segments joined
    unsigned char* converted; // kMaxRecordBytes: one record converted
    unsigned char* output;    // kWriterBufferBytes
};

enum class RunFault : std::uint8_t { none, read, chain, output, write };

struct ChainOutcome {
    RunFault fault;
    ChainUnit unit;              // RunFault::chain: where and why the chain breaks
    WriteFault write_fault;      // RunFault::output
    std::uint64_t record;        // the number, from 1, of the record at fault
    std::uint64_t record_offset; // where that record starts in the input
    std::uint64_t records;       // records converted and written
    std::uint64_t written;       // output bytes the sink took
    std::uint64_t read;          // input bytes read
};

struct ChainRun {
    Framing framing;
    OutputFraming output;
    FieldTable fields;
    Kernels kernels;
    std::uint64_t file_end; // the input's size, or kEndUnknown for a stream
    // Told the input bytes read after each read; may be null.
    void (*progress)(void* context, std::uint64_t done, std::uint64_t total);
    void* progress_context;
};

ChainOutcome convert_chain(const ChainRun& run, const ByteSource& source, const ByteSink& sink,
                           const ChainBuffers& buffers);
