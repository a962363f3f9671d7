/*
 * Turns converted records into framed output bytes in a caller-given buffer of kWriterBufferBytes
 * and hands that buffer to the sink in large writes. start_record_writer fixes the output form
 * once. Each write_record call then checks the record against that form and the input's limits,
 * reserves buffer room and appends descriptors and data, cutting a record into segments for
 * spanned forms. Blocked forms keep one block open at a time: open_block reserves its 4-byte word
 * and close_block fills it in, and flush always calls close_block first, so no block reaches the
 * sink with its word unset. finish_record_writer must come last, to close and write whatever
 * remains.
 */
#include "varlen/record_writer.hpp"

#include <cstring>

// Exact names map to their kind with no size. Any other text must begin with fixed: and is handed
// whole, prefix included, to the input framing parser, and only that result's fixed size is kept.
// On a false return `*output` is left unchanged.
bool parse_output_framing(const char* text, OutputFraming* output) {
    static const struct {
        const char* name;
        OutputKind kind;
    } kNames[] = {{"same", OutputKind::same},
                  {"none", OutputKind::none},
                  {"lf", OutputKind::lf},
                  {"crlf", OutputKind::crlf},
                  {"rdw", OutputKind::rdw}};
    for (const auto& entry : kNames) {
        if (std::strcmp(text, entry.name) == 0) {
            *output = {entry.kind, 0};
            return true;
        }
    }
    Framing fixed{};
    if (std::strncmp(text, "fixed:", 6) != 0 || !parse_framing(text, &fixed)) return false;
    *output = {OutputKind::fixed, fixed.fixed_size};
    return true;
}

const char* write_fault_text(WriteFault fault) {
    switch (fault) {
    case WriteFault::none:
        return "no fault";
    case WriteFault::write:
        return "the write failed";
    case WriteFault::too_long:
        return "too long for the output framing";
    case WriteFault::empty:
        return "no bytes, which a length of the data alone cannot hold";
    case WriteFault::line_end:
        return "a line-end byte, which a line of text cannot hold";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

namespace {

constexpr PrefixForm kHostWord{4, 2, true, true, true, kHostMaxUnit};
// Records are written out once this much is waiting (a block at its end, or closed early),
// a size that stays in the second-level cache.
constexpr std::size_t kFlushBytes = std::size_t{1} << 18;

// The whole header is zeroed first, so bytes past the length field stay 0 unless a segment code is
// placed there. Byte k holds bits 8k and up, mirrored for big-endian: 300 (0x012C) in 2 big-endian
// bytes is written as 0x01, 0x2C.
void put_length(unsigned char* to, const PrefixForm& form, std::uint32_t length,
                unsigned char segment_code) {
    std::memset(to, 0, form.header_bytes);
    for (std::uint8_t k = 0; k < form.length_bytes; ++k) {
        const auto byte = static_cast<unsigned char>(length >> (8 * k));
        to[form.big_endian ? form.length_bytes - 1 - k : k] = byte;
    }
    // With a 2-byte length and zero_tail set, the third header byte carries the segment code,
    // which is 0 for a record written whole.
    if (form.zero_tail && form.length_bytes == 2) to[2] = segment_code;
}

// Fills the 4 bytes that open_block reserved. The length counts from the word itself to the
// buffer's end, so a block of 100 data bytes is 104: written 0x00 0x68 0 0 in the plain form, or
// as 0x80000068 big-endian, with the top bit set, in the extended one.
void close_block(RecordWriter* writer) {
    if (!writer->block_open) return;
    unsigned char* word = writer->buffer + writer->block_start;
    const auto length = static_cast<std::uint32_t>(writer->used - writer->block_start);
    if (writer->extended_blocks) {
        const std::uint32_t value = length | 0x80000000u;
        for (int k = 0; k < 4; ++k)
            word[k] = static_cast<unsigned char>(value >> (24 - 8 * k));
    } else {
        word[0] = static_cast<unsigned char>(length >> 8);
        word[1] = static_cast<unsigned char>(length);
        word[2] = 0;
        word[3] = 0;
    }
    writer->block_open = false;
}

// The buffer is emptied even when the sink fails, and `written` counts only bytes the sink
// accepted.
bool flush(RecordWriter* writer) {
    close_block(writer);
    if (writer->used == 0) return true;
    const bool ok = writer->sink.write(writer->sink.context, writer->buffer, writer->used);
    if (ok) writer->written += writer->used;
    writer->used = 0;
    return ok;
}

// Room for `count` more bytes; a full buffer closes the block it holds and is written.
bool make_room(RecordWriter* writer, std::size_t count) {
    // A flush empties the buffer whatever its result, so the caller may write only on true.
    if (writer->used + count <= kWriterBufferBytes) return true;
    return flush(writer);
}

// Reserves the block word at the buffer's current end; close_block writes it once the block's
// length is known.
void open_block(RecordWriter* writer) {
    writer->block_open = true;
    writer->block_start = writer->used;
    writer->used += 4;
}

// There is no bound check here: callers reserve the room beforehand with make_room, or for blocked
// output when the block opened.
void append(RecordWriter* writer, const unsigned char* bytes, std::size_t count) {
    std::memcpy(writer->buffer + writer->used, bytes, count);
    writer->used += count;
}

// A descriptor and its data.
void append_unit(RecordWriter* writer, const unsigned char* data, std::size_t count,
                 unsigned char segment_code) {
    const PrefixForm& form = writer->prefix;
    // The descriptor's length includes the header when the form counts it: 20 data bytes under a
    // counted 4-byte header give 24.
    const std::uint64_t length = form.counts_header ? count + form.header_bytes : count;
    put_length(writer->buffer + writer->used, form, static_cast<std::uint32_t>(length),
               segment_code);
    writer->used += form.header_bytes;
    append(writer, data, count);
}

WriteFault write_spanned(RecordWriter* writer, const unsigned char* data, std::size_t length,
                         const UnitLimits& limits) {
    const bool blocked = writer->form == FramingKind::spanned_blocked;
    // Each segment takes the room minus 4 bytes for its descriptor.
    std::uint64_t segment_limit = limits.segment < kHostMaxUnit ? limits.segment : kHostMaxUnit;
    // A record with bytes had input segments with bytes, so the limits leave room for one.
    if (length > 0 && (segment_limit < 5 || (blocked && limits.block < 9)))
        return WriteFault::too_long;
    // An empty record still gets one empty segment: the limit is raised to 4 so its descriptor
    // fits, and the do-while writes that single unit.
    if (length == 0 && segment_limit < 4) segment_limit = 4;
    std::size_t done = 0;
    bool first = true;
    do {
        std::uint64_t room = segment_limit;
        // A new block first gets buffer room for its word and a whole block, and the buffer is
        // flushed before it opens if it is past kFlushBytes.
        if (blocked) {
            if (writer->block_open) {
                const std::uint64_t space = limits.block - (writer->used - writer->block_start);
                // Room for a descriptor and a byte (or the whole of an empty record).
                if (space < (length == 0 ? 4u : 5u) || writer->used >= kFlushBytes)
                    close_block(writer);
            }
            if (!writer->block_open) {
                if (!make_room(writer, 4 + limits.block)) return WriteFault::write;
                if (writer->used >= kFlushBytes && !flush(writer)) return WriteFault::write;
                open_block(writer);
            }
            const std::uint64_t space = limits.block - (writer->used - writer->block_start);
            // A segment never crosses a block, so it is also cut to the space left in the open
            // block.
            if (space < room) room = space;
        } else if (!make_room(writer, segment_limit)) {
            return WriteFault::write;
        }
        const std::size_t left = length - done;
        const std::size_t take = left < room - 4 ? left : static_cast<std::size_t>(room - 4);
        const bool last = take == left;
        // With a room of 8, a 10-byte record is cut into 4, 4 and 2 bytes carrying codes 1, 3 and
        // 2; a record that fits in one segment gets code 0.
        const unsigned char code = first ? (last ? 0 : 1) : (last ? 2 : 3);
        append_unit(writer, data + done, take, code);
        done += take;
        first = false;
    } while (done < length);
    return WriteFault::none;
}

} // namespace

// The default is fixed with no padding and no line ends, meaning records back to back, which is
// what `none` keeps. `same` copies the input's kind and prefix, and `rdw` writes prefixed records
// with kHostWord.
RecordWriter start_record_writer(const OutputFraming& output, const Framing& input,
                                 const ByteSink& sink, unsigned char* buffer) {
    RecordWriter writer{};
    writer.sink = sink;
    writer.buffer = buffer;
    writer.form = FramingKind::fixed;
    switch (output.kind) {
    case OutputKind::same:
        writer.form = input.kind;
        writer.prefix = input.prefix;
        break;
    case OutputKind::none:
        break;
    case OutputKind::lf:
    case OutputKind::crlf:
        writer.lines = true;
        writer.crlf = output.kind == OutputKind::crlf;
        break;
    case OutputKind::fixed:
        writer.padded_size = output.fixed_size;
        break;
    case OutputKind::rdw:
        writer.form = FramingKind::prefixed;
        writer.prefix = kHostWord;
        break;
    }
    return writer;
}

WriteFault write_record(RecordWriter* writer, const unsigned char* data, std::size_t length,
                        const UnitLimits& limits) {
    // Once any limits report extended blocks, every later block word uses the extended form.
    writer->extended_blocks = writer->extended_blocks || limits.extended_blocks;
    switch (writer->form) {
    case FramingKind::fixed: {
        // Under crlf a carriage return is refused as well as a line feed; under lf only the line
        // feed is refused.
        if (writer->lines) {
            if (std::memchr(data, '\n', length) != nullptr ||
                (writer->crlf && std::memchr(data, '\r', length) != nullptr))
                return WriteFault::line_end;
        }
        if (writer->padded_size > 0 && length > writer->padded_size) return WriteFault::too_long;
        // The room needed is the padded size, or the data plus at most two line-end bytes.
        const std::size_t total = writer->padded_size > 0 ? writer->padded_size : length + 2;
        if (!make_room(writer, total)) return WriteFault::write;
        append(writer, data, length);
        // Padding fills with spaces up to padded_size; otherwise a line end is added for line
        // output, or nothing at all.
        if (writer->padded_size > 0) {
            std::memset(writer->buffer + writer->used, ' ', writer->padded_size - length);
            writer->used += writer->padded_size - length;
        } else if (writer->lines) {
            if (writer->crlf) writer->buffer[writer->used++] = '\r';
            writer->buffer[writer->used++] = '\n';
        }
        break;
    }
    case FramingKind::prefixed:
    case FramingKind::blocked: {
        const PrefixForm& form = writer->prefix;
        const std::uint64_t value = form.counts_header ? length + form.header_bytes : length;
        // Every check comes before any byte of the record is appended, so a refused record leaves
        // the buffer's contents as they were. Without a counted header, a zero length is refused.
        if (!form.counts_header && length == 0) return WriteFault::empty;
        if (value > form.max_length) return WriteFault::too_long;
        const std::uint64_t unit = form.header_bytes + length;
        if (writer->form == FramingKind::blocked) {
            // The block word plus this one unit must fit within the input's longest block, so a
            // record too big for any block is refused before the open block is touched.
            if (4 + unit > limits.block) return WriteFault::too_long;
            // The open block is closed when this unit would push it past the limit, or when the
            // buffer has passed kFlushBytes, so blocks always end between records.
            if (writer->block_open && (writer->used - writer->block_start + unit > limits.block ||
                                       writer->used >= kFlushBytes))
                close_block(writer);
            if (!writer->block_open) {
                if (!make_room(writer, 4 + limits.block)) return WriteFault::write;
                if (writer->used >= kFlushBytes && !flush(writer)) return WriteFault::write;
                open_block(writer);
            }
        } else if (!make_room(writer, static_cast<std::size_t>(unit))) {
            return WriteFault::write;
        }
        append_unit(writer, data, length, 0);
        break;
    }
    case FramingKind::spanned:
    case FramingKind::spanned_blocked: {
        const WriteFault fault = write_spanned(writer, data, length, limits);
        if (fault != WriteFault::none) return fault;
        break;
    }
    }
    // Unblocked output is flushed here once the buffer passes kFlushBytes. Blocked output stays
    // buffered while its block is open and is flushed when a later record closes that block, or at
    // finish.
    if (!writer->block_open && writer->used >= kFlushBytes && !flush(writer))
        return WriteFault::write;
    return WriteFault::none;
}

// Without this call the open block's word is never filled in and buffered records never reach the
// sink.
bool finish_record_writer(RecordWriter* writer) {
    return flush(writer);
}
