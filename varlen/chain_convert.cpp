#include "varlen/chain_convert.hpp"

#include "convert/record_loop.hpp"
#include "varlen/record_convert.hpp"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kReadBytes = std::size_t{1} << 18;

// The input read in order into one buffer; the bytes before the unit being read are let go.
struct InputWindow {
    ByteSource source;
    unsigned char* bytes;
    std::uint64_t start; // the input offset of bytes[0]
    std::size_t filled;
    bool ended;
    bool failed;
    std::uint64_t file_end;
};

// Makes `count` bytes from `offset` (at or after what the window holds first, and never
// more than kWindowBytes) present, unless the input ends first. False on a read failure.
bool hold(InputWindow* window, std::uint64_t offset, std::size_t count) {
    const auto drop = static_cast<std::size_t>(offset - window->start);
    if (window->filled - drop >= count || window->ended) return true;
    std::memmove(window->bytes, window->bytes + drop, window->filled - drop);
    window->start = offset;
    window->filled -= drop;
    while (window->filled < count && !window->ended) {
        std::size_t got = 0;
        // Reads of a quarter megabyte keep what is read, converted and written in the
        // second-level cache; a longer unit is read whole.
        const std::size_t room = kWindowBytes - window->filled;
        const std::size_t short_of = count - window->filled;
        const std::size_t wanted =
            std::min(room, std::max(short_of, kReadBytes));
        const bool ok = window->source.read(window->source.context, window->bytes + window->filled,
                                            wanted, &got);
        window->filled += got;
        if (!ok) {
            window->failed = true;
            return false;
        }
        if (got < wanted) {
            window->ended = true;
            window->file_end = window->start + window->filled;
        }
    }
    return true;
}

const unsigned char* at(const InputWindow& window, std::uint64_t offset) {
    return window.bytes + (offset - window.start);
}

std::size_t available(const InputWindow& window, std::uint64_t offset) {
    return window.filled - static_cast<std::size_t>(offset - window.start);
}

// Fixed records written back to back, the framing krd418 itself reads and writes: whole
// windows of records go through krd418's own batch loop, converted in place.
ChainOutcome convert_fixed_batches(const ChainRun& run, InputWindow* window, const ByteSink& sink) {
    ChainOutcome outcome{};
    const auto size = static_cast<std::size_t>(run.framing.fixed_size);
    const RecordPlan plan = plan_records(run.fields, static_cast<std::int32_t>(size), run.kernels);
    const std::size_t batch = std::max(kReadBytes / size, std::size_t{1}) * size;
    bool raw_run = false;
    std::uint64_t offset = 0;
    for (;;) {
        if (!hold(window, offset, batch)) {
            outcome.fault = RunFault::read;
            break;
        }
        const std::size_t records = available(*window, offset) / size;
        if (records == 0) break; // the end, an incomplete last record left out
        unsigned char* const bytes = window->bytes + (offset - window->start);
        const std::size_t written = convert_records(plan, bytes, records, bytes, &raw_run);
        if (!sink.write(sink.context, bytes, written)) {
            outcome.fault = RunFault::write;
            break;
        }
        offset += records * size;
        outcome.records += records;
        outcome.written += written;
        if (run.progress != nullptr)
            run.progress(run.progress_context, offset,
                         run.file_end == kEndUnknown ? 0 : run.file_end);
    }
    outcome.record = outcome.records + 1;
    outcome.record_offset = offset;
    outcome.read = window->start + window->filled;
    return outcome;
}

} // namespace

ChainOutcome convert_chain(const ChainRun& run, const ByteSource& source, const ByteSink& sink,
                           const ChainBuffers& buffers) {
    ChainOutcome outcome{};
    InputWindow window{source, buffers.window, 0, 0, false, false, run.file_end};
    const bool back_to_back =
        run.output.kind == OutputKind::none || run.output.kind == OutputKind::same;
    if (run.framing.kind == FramingKind::fixed && run.framing.fixed_size <= kMaxRecordSize &&
        back_to_back)
        return convert_fixed_batches(run, &window, sink);
    ChainState state = start_chain(run.framing);
    RecordConverter converter = start_record_converter(run.fields, run.kernels);
    RecordWriter writer = start_record_writer(run.output, run.framing, sink, buffers.output);
    std::uint64_t record_offset = 0;
    std::size_t joined = 0;
    std::uint64_t told = 0;
    const auto stop = [&](RunFault fault) {
        outcome.fault = fault;
        outcome.record = state.records + 1;
        outcome.record_offset = record_offset;
        // What was written stays written: whole records, blocks closed.
        if (!finish_record_writer(&writer) && fault != RunFault::read)
            outcome.fault = RunFault::write;
        outcome.records = state.records;
        outcome.written = writer.written;
        outcome.read = window.start + window.filled;
        return outcome;
    };
    for (;;) {
        // A unit is asked about once with the bytes at hand, again with what it wants, and a
        // third time when the input ended before that came.
        ChainUnit unit{};
        for (int tries = 0;; ++tries) {
            if (!hold(&window, state.offset,
                      tries == 0 ? 8 : static_cast<std::size_t>(unit.needed)))
                return stop(RunFault::read);
            unit = peek_unit(state, at(window, state.offset), available(window, state.offset),
                             window.file_end);
            if (unit.kind == UnitKind::record || unit.kind == UnitKind::segment) {
                const std::uint64_t length = unit.data_offset + unit.data_length - unit.offset;
                if (available(window, state.offset) >= length || tries >= 2) break;
                unit.needed = length;
                continue;
            }
            if (unit.kind != UnitKind::more || tries >= 2) break;
        }
        if (run.progress != nullptr && window.start + window.filled != told) {
            told = window.start + window.filled;
            run.progress(run.progress_context, told,
                         run.file_end == kEndUnknown ? 0 : run.file_end);
        }
        switch (unit.kind) {
        case UnitKind::end:
            outcome = stop(RunFault::none);
            return outcome;
        case UnitKind::fault:
        case UnitKind::more: // cannot be after the input ended; a stream cut short
            if (!state.in_spanned_record) record_offset = unit.offset;
            outcome.unit = unit;
            return stop(RunFault::chain);
        case UnitKind::block:
            take_unit(&state, unit);
            continue;
        case UnitKind::record:
        case UnitKind::segment:
            break;
        }
        const unsigned char* data = at(window, unit.data_offset);
        std::size_t length = static_cast<std::size_t>(unit.data_length);
        if (!state.in_spanned_record) record_offset = unit.offset;
        if (unit.kind == UnitKind::segment && unit.segment_code != 0) {
            if (unit.segment_code == 1) joined = 0;
            std::memcpy(buffers.joined + joined, data, length);
            joined += length;
            data = buffers.joined;
            length = joined;
        }
        if (!unit_ends_record(unit)) {
            take_unit(&state, unit);
            continue;
        }
        const std::size_t converted = convert_record(&converter, data, length, buffers.converted);
        take_unit(&state, unit);
        const UnitLimits limits{state.longest_block, state.longest_unit, state.extended_blocks};
        const WriteFault fault = write_record(&writer, buffers.converted, converted, limits);
        if (fault != WriteFault::none) {
            // The record is not counted as done: it is the one named.
            --state.records;
            if (unit.kind == UnitKind::segment && unit.segment_code == 2)
                state.in_spanned_record = true;
            outcome.write_fault = fault;
            return stop(fault == WriteFault::write ? RunFault::write : RunFault::output);
        }
    }
}
