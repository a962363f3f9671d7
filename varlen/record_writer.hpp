// The output side of a variable-length run: converted records written in a framing, with
// every descriptor computed from the converted data, blocks and segments rebuilt no longer
// than the input's longest. Only whole records reach the sink (a write failure aside), and
// every block is closed with its true length before it is written.
#pragma once

#include "convert/convert_file.hpp"
#include "varlen/framing.hpp"

#include <cstddef>
#include <cstdint>

enum class OutputKind : std::uint8_t { same, none, lf, crlf, fixed, rdw };

struct OutputFraming {
    OutputKind kind;
    std::uint32_t fixed_size; // fixed only
};

// same, none, lf, crlf, rdw or fixed:N (N from 1 to kMaxRecordBytes).
bool parse_output_framing(const char* text, OutputFraming* output);

enum class WriteFault : std::uint8_t {
    none,
    write,    // the sink failed
    too_long, // the record does not fit the output framing
    empty,    // a record of no bytes, which a framing of data lengths cannot hold
    line_end, // a line-end byte inside a record written as lines
};

const char* write_fault_text(WriteFault fault);

// The room the writer needs: the longest record, its descriptors and padding, and a block.
constexpr std::size_t kWriterBufferBytes = 2 * std::size_t{kMaxBlockBytes} + 64;

struct RecordWriter {
    // What is written, `same` worked out from the input's framing.
    FramingKind form;  // fixed here means records back to back
    PrefixForm prefix; // of records or segments, when prefixed
    bool lines;        // a line end after each record
    bool crlf;
    std::uint32_t padded_size; // fixed:N, 0 otherwise
    ByteSink sink;
    unsigned char* buffer; // kWriterBufferBytes
    std::size_t used;
    std::uint64_t written; // bytes the sink has taken
    bool block_open;
    std::size_t block_start;
    bool extended_blocks;
};

RecordWriter start_record_writer(const OutputFraming& output, const Framing& input,
                                 const ByteSink& sink, unsigned char* buffer);

// The input's longest block and longest record or segment (with their words) so far: the
// rebuilt blocks and segments are no longer.
struct UnitLimits {
    std::uint64_t block;
    std::uint64_t segment;
    bool extended_blocks;
};

// Writes one converted record. On a fault other than `write`, nothing of it was written.
WriteFault write_record(RecordWriter* writer, const unsigned char* data, std::size_t length,
                        const UnitLimits& limits);

// Closes the last block and hands everything to the sink.
bool finish_record_writer(RecordWriter* writer);
