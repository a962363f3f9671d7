#include "varlen/chain_convert.hpp"

#include "convert/record_loop.hpp"
#include "varlen/record_convert.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
        const std::size_t wanted = std::min(room, std::max(short_of, kReadBytes));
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

// The chain walked record by record: each call reads units until a record is whole.
struct ChainWalk {
    const ChainRun* run;
    InputWindow window;
    ChainState state;
    unsigned char* joined; // kMaxRecordBytes
    std::size_t joined_bytes;
    std::uint64_t record_offset; // where the record being read starts
    std::uint64_t told;          // input bytes told to the progress callback
};

enum class WalkStep : std::uint8_t { record, end, fault, read_fault };

// The next whole record: its data (valid until the next call) in `*data` and `*length`. On
// a fault, the unit where the chain breaks is in `*broken`.
WalkStep next_record(ChainWalk* walk, const unsigned char** data, std::size_t* length,
                     ChainUnit* broken) {
    InputWindow& window = walk->window;
    ChainState& state = walk->state;
    for (;;) {
        // A unit is asked about once with the bytes at hand, again with what it wants, and a
        // third time when the input ended before that came.
        ChainUnit unit{};
        for (int tries = 0;; ++tries) {
            if (!hold(&window, state.offset,
                      tries == 0 ? 8 : static_cast<std::size_t>(unit.needed)))
                return WalkStep::read_fault;
            unit = peek_unit(state, at(window, state.offset), available(window, state.offset),
                             window.file_end);
            if (unit.kind == UnitKind::record || unit.kind == UnitKind::segment) {
                const std::uint64_t size = unit.data_offset + unit.data_length - unit.offset;
                if (available(window, state.offset) >= size || tries >= 2) break;
                unit.needed = size;
                continue;
            }
            if (unit.kind != UnitKind::more || tries >= 2) break;
        }
        const ChainRun& run = *walk->run;
        if (run.progress != nullptr && window.start + window.filled != walk->told) {
            walk->told = window.start + window.filled;
            run.progress(run.progress_context, walk->told,
                         run.file_end == kEndUnknown ? 0 : run.file_end);
        }
        switch (unit.kind) {
        case UnitKind::end:
            return WalkStep::end;
        case UnitKind::fault:
        case UnitKind::more: // cannot be after the input ended; a stream cut short
            if (!state.in_spanned_record) walk->record_offset = unit.offset;
            *broken = unit;
            return WalkStep::fault;
        case UnitKind::block:
            take_unit(&state, unit);
            continue;
        case UnitKind::record:
        case UnitKind::segment:
            break;
        }
        *data = at(window, unit.data_offset);
        *length = static_cast<std::size_t>(unit.data_length);
        if (!state.in_spanned_record) walk->record_offset = unit.offset;
        if (unit.kind == UnitKind::segment && unit.segment_code != 0) {
            if (unit.segment_code == 1) walk->joined_bytes = 0;
            std::memcpy(walk->joined + walk->joined_bytes, *data, *length);
            walk->joined_bytes += *length;
            *data = walk->joined;
            *length = walk->joined_bytes;
        }
        take_unit(&state, unit);
        if (unit_ends_record(unit)) return WalkStep::record;
    }
}

UnitLimits limits_of(const ChainState& state) {
    return {state.longest_block, state.longest_unit, state.extended_blocks};
}

// The run's end: what the writer holds is written (whole records, blocks closed).
ChainOutcome finish_run(ChainOutcome outcome, RunFault fault, const ChainWalk& walk,
                        RecordWriter* writer) {
    outcome.fault = fault;
    if (!finish_record_writer(writer) && fault != RunFault::read) outcome.fault = RunFault::write;
    outcome.written = writer->written;
    outcome.read = walk.window.start + walk.window.filled;
    return outcome;
}

// The walk's end, a fault or the end of the input, as the outcome names it: the record at
// fault is the one after the last one read.
ChainOutcome walk_outcome(WalkStep step, const ChainWalk& walk, const ChainUnit& broken) {
    ChainOutcome outcome{};
    outcome.unit = broken;
    outcome.records = walk.state.records;
    outcome.record = walk.state.records + 1;
    outcome.record_offset = walk.record_offset;
    (void)step;
    return outcome;
}

RunFault fault_of(WalkStep step) {
    return step == WalkStep::end     ? RunFault::none
           : step == WalkStep::fault ? RunFault::chain
                                     : RunFault::read;
}

// A record the writer refused: it is the one named, and not counted as written.
ChainOutcome refused_outcome(WriteFault fault, std::uint64_t record, std::uint64_t offset) {
    ChainOutcome outcome{};
    outcome.write_fault = fault;
    outcome.record = record;
    outcome.records = record - 1;
    outcome.record_offset = offset;
    return outcome;
}

ChainOutcome convert_one_thread(ChainWalk* walk, const ChainRun& run, const ByteSink& sink,
                                const ChainBuffers& buffers) {
    RecordConverter converter =
        start_record_converter(run.fields, run.kernels, &run.binary, run.host);
    RecordWriter writer = start_record_writer(run.output, run.framing, sink, buffers.output);
    const auto finish = [&](ChainOutcome outcome, RunFault fault) {
        outcome.host_counts = converter.host_counts;
        return finish_run(outcome, fault, *walk, &writer);
    };
    for (;;) {
        const unsigned char* data = nullptr;
        std::size_t length = 0;
        ChainUnit broken{};
        const WalkStep step = next_record(walk, &data, &length, &broken);
        if (step != WalkStep::record)
            return finish(walk_outcome(step, *walk, broken), fault_of(step));
        const std::size_t converted = convert_record(&converter, data, length, buffers.converted);
        if (converted == kHostRecordFailed) {
            // A strict run's first substitute: the record is not written.
            ChainOutcome outcome{};
            outcome.record = walk->state.records;
            outcome.records = walk->state.records - 1;
            outcome.record_offset = walk->record_offset;
            return finish(outcome, RunFault::substitute);
        }
        const WriteFault fault =
            write_record(&writer, buffers.converted, converted, limits_of(walk->state));
        if (fault != WriteFault::none)
            return finish(refused_outcome(fault, walk->state.records, walk->record_offset),
                          fault == WriteFault::write ? RunFault::write : RunFault::output);
    }
}

// ---- Several threads: batches of whole records converted apart, written in order. ----
//
// The walk, on the calling thread, copies whole records into batches; worker threads
// convert each batch as if entered outside a raw run, keeping the raw-run state after each
// record; the calling thread writes the batches in order. A batch entered inside a raw run
// is converted again from its first record until its state after a record is the one the
// worker found: from there on the two conversions are the same.

constexpr std::size_t kBatchBytes = std::size_t{1} << 18;
constexpr std::size_t kBatchRecords = 8192;

enum class BatchState : std::uint8_t { free, filled, converting, converted };

// Its arrays are had once, before the first record, and never filled with zeros: only
// what a batch holds is read.
struct Batch {
    std::unique_ptr<unsigned char[]> data;   // the records' data, back to back
    std::unique_ptr<unsigned char[]> output; // each record's output where its data are
    std::unique_ptr<std::uint32_t[]> lengths;
    std::unique_ptr<std::uint32_t[]> converted;
    std::unique_ptr<std::uint8_t[]> exit_raw_run; // after each record, entered outside
    std::unique_ptr<UnitLimits[]> limits;
    std::unique_ptr<std::uint64_t[]> offsets;
    std::size_t count = 0;
    std::size_t bytes = 0;
    std::uint64_t first_record = 0; // the number, from 1, of its first record
    BatchState state = BatchState::free;
};

struct WorkerPool {
    std::mutex mutex;
    std::condition_variable filled;
    std::condition_variable converted;
    std::vector<Batch> batches;
    bool stopping = false;
};

// Waits through wait_for rather than wait, as the threaded whole-file conversion does: the
// packages' C++ runtime has no out-of-line wait.
template <typename Ready>
void wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                Ready ready) {
    while (!condition.wait_for(lock, std::chrono::seconds(1), ready)) {
    }
}

void convert_batch(RecordConverter converter, Batch* batch) {
    converter.raw_run = false;
    std::size_t at = 0;
    for (std::size_t r = 0; r < batch->count; ++r) {
        batch->converted[r] = static_cast<std::uint32_t>(convert_record(
            &converter, batch->data.get() + at, batch->lengths[r], batch->output.get() + at));
        batch->exit_raw_run[r] = converter.raw_run ? 1 : 0;
        at += batch->lengths[r];
    }
}

void work(WorkerPool* pool, RecordConverter converter) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    for (;;) {
        Batch* next = nullptr;
        wait_until(pool->filled, lock, [&] {
            for (Batch& batch : pool->batches)
                if (batch.state == BatchState::filled) next = &batch;
            return next != nullptr || pool->stopping;
        });
        if (next == nullptr) return;
        next->state = BatchState::converting;
        lock.unlock();
        convert_batch(converter, next);
        lock.lock();
        next->state = BatchState::converted;
        pool->converted.notify_all();
    }
}

// Writes the batch once converted, after converting its head again when it was entered
// inside a raw run. Returns the fault of the first record the writer refused.
WriteFault write_batch(WorkerPool* pool, Batch* batch, const RecordConverter& base, bool* raw_run,
                       RecordWriter* writer, ChainOutcome* refused) {
    {
        std::unique_lock<std::mutex> lock(pool->mutex);
        wait_until(pool->converted, lock, [&] { return batch->state == BatchState::converted; });
    }
    bool exit_state = batch->count > 0 ? batch->exit_raw_run[batch->count - 1] != 0 : *raw_run;
    if (*raw_run && batch->count > 0) {
        RecordConverter again = base;
        again.raw_run = true;
        std::size_t at = 0;
        bool met = false;
        for (std::size_t r = 0; r < batch->count && !met; ++r) {
            convert_record(&again, batch->data.get() + at, batch->lengths[r],
                           batch->output.get() + at);
            met = again.raw_run == (batch->exit_raw_run[r] != 0);
            at += batch->lengths[r];
        }
        if (!met) exit_state = again.raw_run;
    }
    *raw_run = exit_state;
    std::size_t at = 0;
    for (std::size_t r = 0; r < batch->count; ++r) {
        const WriteFault fault =
            write_record(writer, batch->output.get() + at, batch->converted[r], batch->limits[r]);
        if (fault != WriteFault::none) {
            *refused = refused_outcome(fault, batch->first_record + r, batch->offsets[r]);
            return fault;
        }
        at += batch->lengths[r];
    }
    std::lock_guard<std::mutex> lock(pool->mutex);
    batch->count = 0;
    batch->bytes = 0;
    batch->state = BatchState::free;
    return WriteFault::none;
}

ChainOutcome convert_threaded(ChainWalk* walk, const ChainRun& run, const ByteSink& sink,
                              const ChainBuffers& buffers) {
    const RecordConverter base = start_record_converter(run.fields, run.kernels, &run.binary);
    WorkerPool pool;
    std::vector<std::thread> workers;
    // The batches and threads are had before the first record; without them, one thread.
    try {
        pool.batches.resize(2 * std::size_t{run.threads});
        for (Batch& batch : pool.batches) {
            batch.data =
                std::make_unique_for_overwrite<unsigned char[]>(kBatchBytes + kMaxRecordBytes);
            batch.output =
                std::make_unique_for_overwrite<unsigned char[]>(kBatchBytes + kMaxRecordBytes);
            batch.lengths = std::make_unique_for_overwrite<std::uint32_t[]>(kBatchRecords);
            batch.converted = std::make_unique_for_overwrite<std::uint32_t[]>(kBatchRecords);
            batch.exit_raw_run = std::make_unique_for_overwrite<std::uint8_t[]>(kBatchRecords);
            batch.limits = std::make_unique_for_overwrite<UnitLimits[]>(kBatchRecords);
            batch.offsets = std::make_unique_for_overwrite<std::uint64_t[]>(kBatchRecords);
        }
        for (unsigned k = 0; k + 1 < run.threads; ++k)
            workers.emplace_back(work, &pool, base);
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.stopping = true;
        }
        pool.filled.notify_all();
        for (std::thread& worker : workers)
            worker.join();
        return convert_one_thread(walk, run, sink, buffers);
    }
    RecordWriter writer = start_record_writer(run.output, run.framing, sink, buffers.output);
    const std::size_t slots = pool.batches.size();
    std::uint64_t filling = 0; // the batch being filled, in the file's order
    std::uint64_t writing = 0; // the next batch to write
    bool raw_run = false;
    ChainOutcome outcome{};
    RunFault fault = RunFault::none;
    bool refused = false;
    const auto submit = [&] {
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.batches[filling % slots].state = BatchState::filled;
        }
        pool.filled.notify_one();
        ++filling;
    };
    const auto write_through = [&](std::uint64_t last) {
        while (!refused && writing < last) {
            const WriteFault refusal = write_batch(&pool, &pool.batches[writing % slots], base,
                                                   &raw_run, &writer, &outcome);
            if (refusal != WriteFault::none) {
                refused = true;
                fault = refusal == WriteFault::write ? RunFault::write : RunFault::output;
            }
            ++writing;
        }
    };
    for (;;) {
        Batch& batch = pool.batches[filling % slots];
        const unsigned char* data = nullptr;
        std::size_t length = 0;
        ChainUnit broken{};
        const WalkStep step = next_record(walk, &data, &length, &broken);
        if (step != WalkStep::record) {
            if (batch.count > 0) submit();
            write_through(filling);
            if (!refused) {
                outcome = walk_outcome(step, *walk, broken);
                fault = fault_of(step);
            }
            break;
        }
        if (batch.count == 0) batch.first_record = walk->state.records;
        std::memcpy(batch.data.get() + batch.bytes, data, length);
        batch.lengths[batch.count] = static_cast<std::uint32_t>(length);
        batch.limits[batch.count] = limits_of(walk->state);
        batch.offsets[batch.count] = walk->record_offset;
        ++batch.count;
        batch.bytes += length;
        if (batch.bytes >= kBatchBytes || batch.count == kBatchRecords) {
            submit();
            // The next slot is free once the batch that held it is written.
            if (filling >= slots) write_through(filling - slots + 1);
            if (refused) break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.stopping = true;
    }
    pool.filled.notify_all();
    for (std::thread& worker : workers)
        worker.join();
    return finish_run(outcome, fault, *walk, &writer);
}

} // namespace

ChainOutcome convert_chain(const ChainRun& run, const ByteSource& source, const ByteSink& sink,
                           const ChainBuffers& buffers) {
    InputWindow window{source, buffers.window, 0, 0, false, false, run.file_end};
    const bool back_to_back =
        run.output.kind == OutputKind::none || run.output.kind == OutputKind::same;
    // The batch loop knows krd418's rules alone: binary fields and host codes go record by
    // record.
    const bool krd418_rules = run.host == nullptr && run.binary.count == 0;
    if (run.framing.kind == FramingKind::fixed && run.framing.fixed_size <= kMaxRecordSize &&
        back_to_back && krd418_rules)
        return convert_fixed_batches(run, &window, sink);
    ChainWalk walk{&run, window, start_chain(run.framing), buffers.joined, 0, 0, 0};
    // A host code's substitutes are counted in the order of the records: one thread.
    if (run.threads > 1 && run.host == nullptr) return convert_threaded(&walk, run, sink, buffers);
    return convert_one_thread(&walk, run, sink, buffers);
}
