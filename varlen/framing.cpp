/*
 * Names the framings and walks an input's chain of descriptors one unit at a time. parse_framing
 * turns a name from kFramings, or "fixed:N", into a Framing. peek_unit reads the bytes at the
 * state's offset without changing the state and says what is there: a record, a segment, a block
 * word, the end, a need for more bytes, or a fault. take_unit then moves the state past that unit.
 * A caller peeks, takes, and peeks again, so offset, block bounds and the open spanned record
 * carry from one unit to the next.
 */
#include "varlen/framing.hpp"

#include <cstring>

namespace {

// The host's descriptor: a 2-byte big-endian length that counts the word, then two zeros.
constexpr PrefixForm kHostWord{4, 2, true, true, true, kHostMaxUnit};

} // namespace

// Searched by exact name in parse_framing. The fourth field is the fixed size, which only the
// fixed framing uses, so here it is 0.
const Framing kFramings[] = {
    {"rdw", FramingKind::prefixed, kHostWord, 0},
    {"bdw", FramingKind::blocked, kHostWord, 0},
    {"vbs", FramingKind::spanned, kHostWord, 0},
    {"vbs-bdw", FramingKind::spanned_blocked, kHostWord, 0},
    // The forms of other writers: lengths of the data alone, or in the other byte order.
    {"rdw-data", FramingKind::prefixed, {4, 2, true, false, true, 65535}, 0},
    {"rdw-le", FramingKind::prefixed, {4, 2, false, true, true, kHostMaxUnit}, 0},
    {"be2", FramingKind::prefixed, {2, 2, true, false, false, 65535}, 0},
    {"le2", FramingKind::prefixed, {2, 2, false, false, false, 65535}, 0},
    {"be4", FramingKind::prefixed, {4, 4, true, false, false, kMaxRecordBytes}, 0},
    {"le4", FramingKind::prefixed, {4, 4, false, false, false, kMaxRecordBytes}, 0},
};
const std::size_t kFramingCount = sizeof kFramings / sizeof kFramings[0];

// On any false return *framing is left untouched. For example, "fixed:80" gives a fixed size of
// 80, while "fixed:", "fixed:0" and "fixed:8a" are refused.
bool parse_framing(const char* text, Framing* framing) {
    for (std::size_t k = 0; k < kFramingCount; ++k) {
        if (std::strcmp(text, kFramings[k].name) == 0) {
            *framing = kFramings[k];
            return true;
        }
    }
    if (std::strncmp(text, "fixed:", 6) != 0 || text[6] == '\0') return false;
    std::uint32_t size = 0;
    for (const char* c = text + 6; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        size = size * 10 + static_cast<std::uint32_t>(*c - '0');
        // Checked after each digit, so a number is refused as soon as it passes the limit, before
        // more digits are added.
        if (size > kMaxRecordBytes) return false;
    }
    if (size == 0) return false;
    *framing = Framing{"fixed", FramingKind::fixed, {}, size};
    return true;
}

// Gives one phrase for each ChainFault; the empty string comes back only for a value outside the
// enum.
const char* chain_fault_text(ChainFault fault) {
    switch (fault) {
    case ChainFault::none:
        return "no fault";
    case ChainFault::length_below_header:
        return "a length of 0 or below its descriptor";
    case ChainFault::past_end_of_file:
        return "it runs past the end of the file";
    case ChainFault::nonzero_reserved:
        return "nonzero bytes where zeros belong";
    case ChainFault::past_end_of_block:
        return "it runs past the end of its block";
    case ChainFault::too_long:
        return "longer than the framing allows";
    case ChainFault::segment_out_of_order:
        return "a middle or last segment with no first before it";
    case ChainFault::missing_last_segment:
        return "a spanned record without its last segment";
    }
    return "";
}

namespace {

// Builds the value most significant byte first. For size 2, big-endian bytes 0x01 0x2C give 300,
// and little-endian reads the same bytes as 0x2C 0x01, giving 0x012C only when stored as 0x2C
// 0x01.
std::uint32_t read_length(const unsigned char* bytes, std::uint8_t size, bool big_endian) {
    std::uint32_t value = 0;
    for (std::uint8_t k = 0; k < size; ++k) {
        const unsigned char byte = bytes[big_endian ? k : size - 1 - k];
        value = value << 8 | byte;
    }
    return value;
}

bool blocks(const Framing& framing) {
    return framing.kind == FramingKind::blocked || framing.kind == FramingKind::spanned_blocked;
}

bool spans(const Framing& framing) {
    return framing.kind == FramingKind::spanned || framing.kind == FramingKind::spanned_blocked;
}

ChainUnit broken(ChainUnit unit, ChainFault fault) {
    unit.kind = UnitKind::fault;
    unit.fault = fault;
    return unit;
}

ChainUnit wanting(ChainUnit unit, std::uint64_t needed) {
    unit.kind = UnitKind::more;
    unit.needed = needed;
    return unit;
}

// The block word at the unit: the 2-byte form (length counting the word, two zeros) or the
// extended one (high bit set, a 31-bit length).
ChainUnit read_block_word(ChainUnit unit, const unsigned char* bytes, std::uint64_t left) {
    // For example, the extended word 0x80 0x01 0x00 0x00 masks to 0x00010000, a block of 65536
    // bytes.
    const bool extended = (bytes[0] & 0x80) != 0;
    const std::uint32_t length =
        extended ? read_length(bytes, 4, true) & 0x7FFFFFFFu : read_length(bytes, 2, true);
    // Only the 2-byte form has reserved bytes; the extended form uses all four for its length.
    if (!extended && (bytes[2] | bytes[3]) != 0) return broken(unit, ChainFault::nonzero_reserved);
    // A block holds at least one unit, so its length exceeds its word's.
    if (length <= 4) return broken(unit, ChainFault::length_below_header);
    if (length > (extended ? kMaxBlockBytes : kHostMaxUnit))
        return broken(unit, ChainFault::too_long);
    // left is the bytes to the end of the file; for a stream it is kEndUnknown, which no length
    // passes.
    if (length > left) return broken(unit, ChainFault::past_end_of_file);
    unit.kind = UnitKind::block;
    // The data is the block's units; take_unit steps into it rather than past it.
    unit.data_offset = unit.offset + 4;
    unit.data_length = length - 4;
    return unit;
}

} // namespace

ChainState start_chain(const Framing& framing) {
    ChainState state{};
    state.framing = framing;
    return state;
}

// bytes point at state.offset and available counts them, so a caller short of bytes can call again
// with more.
ChainUnit peek_unit(const ChainState& state, const unsigned char* bytes, std::size_t available,
                    std::uint64_t file_end) {
    const Framing& framing = state.framing;
    ChainUnit unit{};
    unit.offset = state.offset;
    unit.fault = ChainFault::none;
    const std::uint64_t left = file_end == kEndUnknown ? kEndUnknown : file_end - state.offset;
    // The file ends cleanly here unless a spanned record is still waiting for its last segment.
    if (left == 0) {
        if (state.in_spanned_record) return broken(unit, ChainFault::missing_last_segment);
        unit.kind = UnitKind::end;
        return unit;
    }
    if (framing.kind == FramingKind::fixed) {
        // A last record cut short by the end of the file is left out, as krd418 leaves it.
        if (available < framing.fixed_size) {
            if (left == kEndUnknown || left > available) return wanting(unit, framing.fixed_size);
            unit.kind = UnitKind::end;
            return unit;
        }
        unit.kind = UnitKind::record;
        unit.data_offset = unit.offset;
        unit.data_length = framing.fixed_size;
        return unit;
    }
    // A blocked framing reads a 4-byte block word whenever the offset is not inside a block.
    const bool block_word = blocks(framing) && !state.in_block;
    const PrefixForm& form = framing.prefix;
    const std::uint8_t header = block_word ? 4 : form.header_bytes;
    const std::size_t shown = available < header ? available : header;
    // Copied even when short, so a fault can show the descriptor bytes that are present.
    std::memcpy(unit.descriptor, bytes, shown);
    unit.descriptor_size = static_cast<std::uint8_t>(shown);
    // Tested before the byte count, so a descriptor crossing its block's end is a fault even when
    // only part of it is at hand.
    if (state.in_block && unit.offset + header > state.block_end)
        return broken(unit, ChainFault::past_end_of_block);
    if (available < header) {
        // More bytes are asked for only when the input can still hold them; otherwise the
        // descriptor is cut off by the end of the file.
        if (left == kEndUnknown || left > available) return wanting(unit, header);
        return broken(unit, ChainFault::past_end_of_file);
    }
    if (block_word) return read_block_word(unit, bytes, left);

    if (form.zero_tail) {
        // In a segment word the third byte is the segment code.
        const unsigned reserved =
            spans(framing) ? (bytes[2] & ~3u) | bytes[3] : bytes[2] | bytes[3];
        if (reserved != 0) return broken(unit, ChainFault::nonzero_reserved);
    }
    const std::uint32_t length = read_length(bytes, form.length_bytes, form.big_endian);
    std::uint64_t data = 0;
    // For the host word, a length of 104 gives 100 data bytes, and a length of 3 is a fault.
    // Data-only forms refuse only 0.
    if (form.counts_header) {
        if (length < header) return broken(unit, ChainFault::length_below_header);
        data = length - header;
    } else {
        if (length == 0) return broken(unit, ChainFault::length_below_header);
        data = length;
    }
    // The limit applies to the raw length field, whichever of the two ways it counts.
    if (length > form.max_length) return broken(unit, ChainFault::too_long);
    const std::uint64_t unit_length = header + data;
    if (state.in_block && unit.offset + unit_length > state.block_end)
        return broken(unit, ChainFault::past_end_of_block);
    if (left != kEndUnknown && unit_length > left)
        return broken(unit, ChainFault::past_end_of_file);
    unit.data_offset = unit.offset + header;
    unit.data_length = data;
    if (!spans(framing)) {
        // An unspanned unit must fit the record limit by itself.
        if (data > kMaxRecordBytes) return broken(unit, ChainFault::too_long);
        unit.kind = UnitKind::record;
        return unit;
    }
    unit.segment_code = bytes[2];
    // Codes 0 and 1 open a record. A new opening while one is open, or a continuation with none
    // open, breaks the chain.
    const bool opens = unit.segment_code == 0 || unit.segment_code == 1;
    if (state.in_spanned_record && opens) return broken(unit, ChainFault::missing_last_segment);
    if (!state.in_spanned_record && !opens) return broken(unit, ChainFault::segment_out_of_order);
    // This segment's bytes are added to those of the earlier segments, so the whole joined record
    // is held to the limit.
    const std::uint64_t joined = (state.in_spanned_record ? state.record_bytes : 0) + data;
    if (joined > kMaxRecordBytes) return broken(unit, ChainFault::too_long);
    unit.kind = UnitKind::segment;
    return unit;
}

// A block word moves the offset only past the word, onto the block's first unit; any other unit
// moves it past its data.
void take_unit(ChainState* state, const ChainUnit& unit) {
    const std::uint64_t end = unit.data_offset + unit.data_length;
    const std::uint64_t length = end - unit.offset;
    if (unit.kind == UnitKind::block) {
        state->in_block = true;
        state->block_end = end;
        // The flag stays set once any block has used an extended word.
        state->extended_blocks = state->extended_blocks || (unit.descriptor[0] & 0x80) != 0;
        if (length > state->longest_block) state->longest_block = length;
        state->offset = unit.data_offset;
        return;
    }
    if (length > state->longest_unit) state->longest_unit = length;
    state->offset = end;
    if (unit.kind == UnitKind::segment) {
        switch (unit.segment_code) {
        case 1:
            state->in_spanned_record = true;
            state->record_bytes = unit.data_length;
            break;
        case 3:
            state->record_bytes += unit.data_length;
            break;
        default: // 0 whole, 2 last
            state->in_spanned_record = false;
            state->record_bytes = 0;
            // A record is counted only when it is whole: an unspanned record, a segment with code
            // 0, or a last segment.
            ++state->records;
        }
    } else {
        ++state->records;
    }
    // Reaching the block's end leaves the block, so the next peek reads a block word.
    if (state->in_block && state->offset == state->block_end) state->in_block = false;
}
