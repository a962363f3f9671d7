// The chain reader: how a file of variable-length records is cut into records by the
// descriptor words in front of them, checked word by word.
//
// A file is a chain of units, each led by a descriptor word that gives its length: records,
// segments of spanned records, or blocks holding them. The reader is told the bytes at the
// next unit and the end of the file (when known), and says what the unit is, or why the
// chain breaks there. It keeps no buffer and allocates nothing: the caller holds the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest record (its data, segments joined) and block this program takes, whatever the
// framing would allow; the buffers of a run are sized from them.
constexpr std::uint32_t kMaxRecordBytes = std::uint32_t{1} << 20;
constexpr std::uint32_t kMaxBlockBytes = kMaxRecordBytes + 8;
// The host's own limit for a record or a block with its descriptor word.
constexpr std::uint32_t kHostMaxUnit = 32760;

enum class FramingKind : std::uint8_t {
    fixed,           // records of one size back to back, no descriptor
    prefixed,        // each record led by its descriptor
    blocked,         // blocks led by a block word, holding prefixed records
    spanned,         // segments led by a segment word: whole, first, middle, last
    spanned_blocked, // the same segments inside blocks
};

// The descriptor in front of a record or a segment.
struct PrefixForm {
    std::uint8_t header_bytes; // 2 or 4
    std::uint8_t length_bytes; // 2 or 4, at the descriptor's start
    bool big_endian;
    bool counts_header; // the length counts the descriptor itself
    bool zero_tail;     // the descriptor's bytes after a 2-byte length must be zero
    // The longest unit: with the descriptor when counts_header, its data otherwise.
    std::uint32_t max_length;
};

struct Framing {
    const char* name;
    FramingKind kind;
    PrefixForm prefix;        // unused for fixed
    std::uint32_t fixed_size; // fixed only
};

// The framings that describe themselves, in the order a tie is settled in (the plainer
// reading first). `auto` weighs them all.
extern const Framing kFramings[];
extern const std::size_t kFramingCount;

// Reads a framing's name: one of kFramings, or fixed:N with N from 1 to kMaxRecordBytes.
// `auto` is not a framing here. Returns false for anything else.
bool parse_framing(const char* text, Framing* framing);

enum class ChainFault : std::uint8_t {
    none,
    length_below_header,  // a length of 0, or less than the descriptor counted in it
    past_end_of_file,     // a descriptor, a record or a block running past the end of the file
    nonzero_reserved,     // nonzero bytes where zeros belong (a segment code above 3 included)
    past_end_of_block,    // a record or segment running past the end of its block
    too_long,             // longer than the framing (or this program) allows
    segment_out_of_order, // a middle or last segment with no first before it
    missing_last_segment, // a spanned record without its last segment
};

// A short English text for a fault, such as "a length of 0".
const char* chain_fault_text(ChainFault fault);

enum class UnitKind : std::uint8_t {
    block,   // a block word; its data are the units inside it
    record,  // a whole record
    segment, // a segment of a spanned record (code 0 is a whole record in one segment)
    end,     // the chain ended at the end of the file
    fault,   // the chain breaks here
    more,    // more bytes are needed to tell: hand over `needed` bytes, or the file's end
};

constexpr std::uint64_t kEndUnknown = ~std::uint64_t{0};

struct ChainUnit {
    UnitKind kind;
    ChainFault fault;
    std::uint8_t segment_code; // segments: 0 whole, 1 first, 2 last, 3 middle
    std::uint8_t descriptor_size;
    unsigned char descriptor[4]; // the descriptor's bytes as read (as many as there were)
    std::uint64_t offset;        // where the unit (its descriptor) starts
    std::uint64_t data_offset;
    std::uint64_t data_length; // a block's: the bytes after its word
    std::uint64_t needed;      // for more: the bytes wanted from `offset`
};

struct ChainState {
    Framing framing;
    std::uint64_t offset;    // the next unit
    std::uint64_t block_end; // the end of the block being read, when in_block
    bool in_block;
    bool extended_blocks; // a block word of the extended (31-bit) form was read
    bool in_spanned_record;
    std::uint64_t record_bytes;  // data of the spanned record so far
    std::uint64_t records;       // whole records read
    std::uint64_t longest_block; // with its word
    std::uint64_t longest_unit;  // the longest record or segment with its descriptor
};

ChainState start_chain(const Framing& framing);

// What the unit at state.offset is. `bytes` holds the `available` bytes from there on;
// `file_end` is the file's size, or kEndUnknown while the end has not been seen. Asks for
// more (never past the file's end) only when the bytes given cannot tell. Changes nothing.
ChainUnit peek_unit(const ChainState& state, const unsigned char* bytes, std::size_t available,
                    std::uint64_t file_end);

// Moves past a unit that peek_unit gave as block, record or segment.
void take_unit(ChainState* state, const ChainUnit& unit);

// True when the unit completes a record (a record, or a segment with code 0 or 2).
inline bool unit_ends_record(const ChainUnit& unit) {
    return unit.kind == UnitKind::record ||
           (unit.kind == UnitKind::segment && (unit.segment_code == 0 || unit.segment_code == 2));
}
