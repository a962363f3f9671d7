// The threaded whole-file conversion: converters that each read a chunk of whole records
// (one at a time, in the file's order) and convert it apart as a stretch, and one writer,
// the calling thread, that takes the chunks in order, fixes the head of a chunk entered
// inside a raw run and writes it. The writer alone decides what reaches the output, so the
// output is always the converted stream up to the first byte it could not write.
#include "parallel/parallel_convert.hpp"

#include "convert/kernels.hpp"
#include "convert/record_loop.hpp"
#include "convert/stretch.hpp"
#include "platform/file.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

// A chunk is as many whole records as fit in this many bytes: large enough that the threads
// meet a few hundred times a second at most, small enough that a chunk's input and output
// stay in the converting core's caches until the writer takes them.
constexpr std::size_t kChunkBytes = std::size_t{1} << 18;

// More converters than this only take memory.
constexpr unsigned kMaxThreads = 256;

// Each converter holds one slot while it reads and converts; the writer holds one while it
// writes, and one more lets the next chunk wait ready for it.
constexpr unsigned kSpareSlots = 2;
constexpr unsigned kMaxSlots = kMaxThreads + kSpareSlots;

struct Slot {
    unsigned char* input;  // the records as read, kept for the head's fix
    unsigned char* output; // the chunk converted as entered outside a run
    std::uint64_t chunk;   // which chunk it holds, once ready
    bool ready;
    std::size_t records;
    Stretch stretch;
    bool last;        // no chunk follows: the input ended or could not be read
    bool read_failed; // the read stopped on a failure (or the input shrank)
    int read_error;
};

struct Run {
    RecordPlan plan;
    PlatformFile input;
    std::size_t chunk_bytes;
    bool sized;          // the input is a disk file of known size
    std::uint64_t size;  // its size when opened
    std::uint64_t total; // bytes to convert, for the progress; 0 when unknown
    Slot slots[kMaxSlots];
    unsigned slot_count;

    // One reader at a time, so the chunks are read in order, as from a pipe.
    std::mutex read_mutex;
    std::uint64_t next_chunk = 0; // under read_mutex
    std::uint64_t bytes_read = 0; // under read_mutex
    bool input_done = false;      // under read_mutex

    std::mutex mutex;
    std::condition_variable slot_ready; // the writer waits for its next chunk
    std::condition_variable slot_free;  // a reader waits for the slot of its chunk
    std::uint64_t chunks_written = 0;   // under mutex
    bool stopping = false;              // under mutex
};

// Reads the next chunk into its slot; false when there is no chunk left to read.
bool read_chunk(Run* run, Slot** taken) {
    std::lock_guard<std::mutex> read_lock(run->read_mutex);
    if (run->input_done) return false;
    const std::uint64_t chunk = run->next_chunk++;
    Slot* slot = &run->slots[chunk % run->slot_count];
    {
        std::unique_lock<std::mutex> lock(run->mutex);
        // The slot is free once the chunk that held it before has been written.
        run->slot_free.wait(
            lock, [&] { return run->stopping || chunk < run->chunks_written + run->slot_count; });
        if (run->stopping) {
            run->input_done = true;
            return false;
        }
    }
    std::size_t count = 0;
    const bool read_ok = read_file(run->input, slot->input, run->chunk_bytes, &count);
    slot->read_error = read_ok ? 0 : last_file_error();
    run->bytes_read += count;
    slot->chunk = chunk;
    slot->records = count / static_cast<std::size_t>(run->plan.record_size);
    slot->read_failed = !read_ok;
    slot->last = !read_ok || count < run->chunk_bytes;
    // An end before the size the file had when opened is an end only if the file is now
    // shorter: some files (as in /sys) give less than their size says.
    std::uint64_t size_now = 0;
    if (slot->last && read_ok && run->sized && run->bytes_read < run->size &&
        disk_file_size(run->input, &size_now) && size_now < run->size) {
        slot->read_failed = true;
        slot->read_error = kFileShrank;
    }
    if (slot->last) run->input_done = true;
    *taken = slot;
    return true;
}

void convert_chunks(Run* run) {
    Slot* slot = nullptr;
    while (read_chunk(run, &slot)) {
        slot->stretch = convert_stretch(run->plan, slot->input, slot->records, slot->output);
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            slot->ready = true;
        }
        run->slot_ready.notify_all();
    }
}

struct AlignedBuffer {
    void operator()(unsigned char* bytes) const {
        ::operator delete[](bytes, std::align_val_t{64});
    }
};

ParallelOutcome failure(FileFault fault, int error, std::uint64_t written) {
    return {0, fault, error, written};
}

} // namespace

ParallelOutcome convert_file_parallel(const char* input_name, const char* output_name,
                                      const FieldTable& table, std::int32_t record_size,
                                      const ParallelOptions& options) {
    PlatformFile input;
    if (!open_input_file(input_name, &input))
        return failure(FileFault::open_input, last_file_error(), 0);
    PlatformFile output;
    if (!open_output_file(output_name, input, &output)) {
        const int error = last_file_error();
        close_input_file(input);
        return failure(FileFault::open_output, error, 0);
    }
    std::uint64_t written = 0;
    FileFault fault = FileFault::none;
    int error = 0;
    // The record size is checked where convert_file checks it: after both files are open.
    if (record_size >= 1 && record_size <= kMaxRecordSize) {
        // The run's state is large (its slots); it lives on the heap, not on the caller's stack.
        auto run = std::unique_ptr<Run>(new (std::nothrow) Run);
        unsigned threads = options.threads != 0 ? options.threads : available_processors();
        if (threads > kMaxThreads) threads = kMaxThreads;
        const auto size = static_cast<std::size_t>(record_size);
        std::unique_ptr<unsigned char[], AlignedBuffer> buffers;
        if (run != nullptr) {
            run->plan = plan_records(table, record_size, chosen_kernels());
            run->input = input;
            run->chunk_bytes = kChunkBytes / size * size;
            run->sized = disk_file_size(input, &run->size);
            run->total = run->sized ? run->size / size * size : 0;
            run->slot_count = threads + kSpareSlots;
            buffers.reset(static_cast<unsigned char*>(
                ::operator new[](std::size_t{2} * run->slot_count * run->chunk_bytes,
                                 std::align_val_t{64}, std::nothrow)));
        }
        if (buffers == nullptr) {
            fault = FileFault::resources;
        } else {
            for (unsigned k = 0; k < run->slot_count; ++k) {
                Slot& slot = run->slots[k];
                slot = Slot{};
                slot.input = buffers.get() + std::size_t{2} * k * run->chunk_bytes;
                slot.output = slot.input + run->chunk_bytes;
            }
            std::thread converters[kMaxThreads];
            unsigned started = 0;
            for (; started < threads; ++started) {
                try {
                    converters[started] = std::thread(convert_chunks, run.get());
                } catch (const std::system_error&) {
                    break;
                }
            }
            bool raw_run = false;
            std::uint64_t bytes_done = 0;
            for (std::uint64_t chunk = 0; started > 0; ++chunk) {
                Slot& slot = run->slots[chunk % run->slot_count];
                {
                    std::unique_lock<std::mutex> lock(run->mutex);
                    run->slot_ready.wait(lock, [&] { return slot.ready && slot.chunk == chunk; });
                }
                // Only now is the entry state known; the head is converted again if the run
                // was open.
                if (raw_run && slot.stretch.head.records > 0)
                    fix_stretch_head(run->plan, slot.input, slot.stretch.head, slot.output);
                raw_run = stretch_exit(slot.stretch, raw_run);
                if (slot.stretch.output_bytes > 0) {
                    std::size_t put = 0;
                    const bool write_ok =
                        write_file_counting(output, slot.output, slot.stretch.output_bytes, &put);
                    written += put;
                    if (!write_ok) {
                        fault = FileFault::write;
                        error = last_file_error();
                        break;
                    }
                }
                bytes_done += slot.records * size;
                if (options.progress != nullptr)
                    options.progress(options.progress_context, bytes_done, run->total);
                if (slot.last) {
                    if (slot.read_failed) {
                        fault = FileFault::read;
                        error = slot.read_error;
                    }
                    break;
                }
                {
                    std::lock_guard<std::mutex> lock(run->mutex);
                    slot.ready = false;
                    run->chunks_written = chunk + 1;
                }
                run->slot_free.notify_all();
            }
            if (started == 0) fault = FileFault::resources;
            {
                std::lock_guard<std::mutex> lock(run->mutex);
                run->stopping = true;
            }
            run->slot_free.notify_all();
            for (unsigned k = 0; k < started; ++k)
                converters[k].join();
        }
    }
    close_input_file(input);
    // The output is cut to what this run wrote, so no tail of an older file survives.
    if (!close_output_file(output, written) && fault == FileFault::none) {
        fault = FileFault::close_output;
        error = last_file_error();
    }
    const bool converted =
        fault == FileFault::none && record_size >= 1 && record_size <= kMaxRecordSize;
    return {converted ? 1 : 0, fault, error, written};
}
