// The threaded whole-file conversion: threads that each read a chunk of whole records (one
// at a time, in the file's order), convert it apart as a stretch, and write it when its
// turn comes, in the file's order, after fixing its head if it was entered inside a raw
// run. The writes never overtake each other, so the output is always the converted stream
// up to the first byte that could not be written, whatever the output is.
#include "parallel/parallel_convert.hpp"

#include "convert/kernels.hpp"
#include "convert/record_loop.hpp"
#include "convert/stretch.hpp"
#include "platform/file.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

// A chunk is as many whole records as fit in this many bytes: large enough that the threads
// meet a few thousand times a second at most, small enough that a chunk's input and output
// stay in the second-level cache of the core that reads, converts and writes it.
constexpr std::size_t kChunkBytes = std::size_t{1} << 18;

// More threads than this only take memory.
constexpr unsigned kMaxThreads = 256;

// A thread holds one slot from reading its chunk to writing it, so one slot a thread is
// enough: when a thread takes chunk c, the chunks before it that are not yet written are
// held by the other threads, which are fewer than the slots.
struct Slot {
    unsigned char* input;  // the records as read, kept for the head's fix
    unsigned char* output; // the chunk converted as entered outside a run
};

struct Run {
    RecordPlan plan;
    PlatformFile input;
    PlatformFile output;
    std::size_t chunk_bytes;
    bool sized;          // the input is a disk file of known size
    std::uint64_t size;  // its size when opened
    std::uint64_t total; // bytes to convert, for the progress; 0 when unknown
    const ParallelOptions* options;
    Slot slots[kMaxThreads];
    unsigned slot_count;

    // One reader at a time, so the chunks are read in order, as from a pipe.
    std::mutex read_mutex;
    std::uint64_t next_chunk = 0; // under read_mutex
    std::uint64_t bytes_read = 0; // under read_mutex
    bool input_done = false;      // under read_mutex

    std::mutex mutex;
    std::condition_variable turn; // a thread waits for its chunk's turn to be written
    std::condition_variable free; // a reader waits for the slot of its chunk
    // Changed under mutex, read without it by the thread that spins for its turn.
    std::atomic<std::uint64_t> next_to_write{0}; // its writer alone touches what follows
    std::atomic<bool> stopping{false};
    bool raw_run = false;         // the entry state of chunk next_to_write
    std::uint64_t written = 0;    // bytes written, all in order
    std::uint64_t bytes_done = 0; // input bytes whose output is written
    FileFault fault = FileFault::none;
    int error = 0;
};

// What a thread took from the input: chunk `chunk` in `slot`.
struct Taken {
    std::uint64_t chunk;
    Slot* slot;
    std::size_t records;
    bool last;        // no chunk follows: the input ended or could not be read
    bool read_failed; // the read stopped on a failure (or the input shrank)
    int read_error;
};

// Waits on `condition` until `ready` holds. Through wait_for rather than wait: GCC 12's
// libstdc++ gives wait a symbol of a newer version (GLIBCXX_3.4.30) than the libstdc++ of
// the systems the packages also install on (RHEL 9's has 3.4.29), while wait_for is inline.
template <typename Ready>
void wait_until_ready(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                      Ready ready) {
    while (!condition.wait_for(lock, std::chrono::seconds(1), ready)) {
    }
}

// Reads the next chunk into its slot; false when there is no chunk left to read.
bool read_chunk(Run* run, Taken* taken) {
    std::lock_guard<std::mutex> read_lock(run->read_mutex);
    if (run->input_done) return false;
    const std::uint64_t chunk = run->next_chunk++;
    {
        std::unique_lock<std::mutex> lock(run->mutex);
        wait_until_ready(run->free, lock, [&] {
            return run->stopping || chunk < run->next_to_write + run->slot_count;
        });
        if (run->stopping) {
            run->input_done = true;
            return false;
        }
    }
    Slot* slot = &run->slots[chunk % run->slot_count];
    std::size_t count = 0;
    const bool read_ok = read_file(run->input, slot->input, run->chunk_bytes, &count);
    *taken = {chunk,
              slot,
              count / static_cast<std::size_t>(run->plan.record_size),
              !read_ok || count < run->chunk_bytes,
              !read_ok,
              read_ok ? 0 : last_file_error()};
    run->bytes_read += count;
    // An end before the size the file had when opened is a fault only if the file is now
    // shorter: some files (as in /sys) give less than their size says.
    std::uint64_t size_now = 0;
    if (taken->last && read_ok && run->sized && run->bytes_read < run->size &&
        disk_file_size(run->input, &size_now) && size_now < run->size) {
        taken->read_failed = true;
        taken->read_error = kFileShrank;
    }
    if (taken->last) run->input_done = true;
    return true;
}

// Waits until chunk `chunk` is the next to be written; false when the run stops first.
// The thread whose chunk is next but one spins rather than sleeps, for about as long as a
// chunk takes to write: the turn then passes without waking a thread, which on a busy
// machine can take longer than the write. The others sleep until they are next but one.
bool wait_for_turn(Run* run, std::uint64_t chunk) {
    constexpr auto kSpin = std::chrono::microseconds(200);
    for (;;) {
        if (run->next_to_write.load() + 1 >= chunk) {
            const auto until = std::chrono::steady_clock::now() + kSpin;
            for (unsigned k = 1;; ++k) {
                if (run->stopping.load()) return false;
                if (run->next_to_write.load() == chunk) return true;
                if (k % 256 == 0 && std::chrono::steady_clock::now() > until) break;
            }
        }
        // Under the lock the turn cannot pass unseen: it is passed under the same lock.
        std::unique_lock<std::mutex> lock(run->mutex);
        const std::uint64_t seen = run->next_to_write.load();
        if (run->stopping.load()) return false;
        if (seen == chunk) return true;
        wait_until_ready(run->turn, lock,
                         [&] { return run->stopping.load() || run->next_to_write.load() != seen; });
    }
}

// Every thread of a run, the caller's too: reads a chunk, converts it apart, waits for its
// turn, then (its entry state known now) fixes its head if a raw run was open, writes it
// and passes the turn on. The chunk is written by the core that converted it. A chunk
// whose turn has come by the time it is read is converted in place, knowing its state.
void convert_chunks(Run* run) {
    Taken taken{};
    while (read_chunk(run, &taken)) {
        Slot* slot = taken.slot;
        const unsigned char* bytes = slot->output;
        std::size_t output_bytes = 0;
        if (run->next_to_write.load() == taken.chunk) {
            // Every chunk before this one is written, so the turn is this thread's and the
            // entry state known: the chunk is converted in place in one pass, as krd418
            // converts a batch (always so with one thread).
            output_bytes =
                convert_records(run->plan, slot->input, taken.records, slot->input, &run->raw_run);
            bytes = slot->input;
        } else {
            // The head is looked for only if the chunk turns out to be entered inside a run.
            const OutsideStretch stretch =
                convert_stretch_outside(run->plan, slot->input, taken.records, slot->output);
            if (!wait_for_turn(run, taken.chunk)) return;
            // The turn is this thread's: nothing below is touched by another until it passes.
            run->raw_run = run->raw_run ? enter_stretch_inside(run->plan, slot->input,
                                                               taken.records, stretch, slot->output)
                                        : stretch.exit_if_outside;
            output_bytes = stretch.output_bytes;
        }
        bool stop = taken.last;
        if (output_bytes > 0) {
            std::size_t put = 0;
            const bool write_ok = write_file_counting(run->output, bytes, output_bytes, &put);
            run->written += put;
            if (!write_ok) {
                run->fault = FileFault::write;
                run->error = last_file_error();
                stop = true;
            }
        }
        if (run->fault == FileFault::none && taken.read_failed) {
            run->fault = FileFault::read;
            run->error = taken.read_error;
        }
        run->bytes_done += taken.records * static_cast<std::size_t>(run->plan.record_size);
        if (run->options->progress != nullptr)
            run->options->progress(run->options->progress_context, run->bytes_done, run->total);
        if (run->fault == FileFault::none && run->options->cancel != nullptr &&
            run->options->cancel(run->options->cancel_context)) {
            run->fault = FileFault::cancelled;
            stop = true;
        }
        {
            // A run that stops passes the turn to no one: no chunk after a failed one is
            // written.
            std::lock_guard<std::mutex> lock(run->mutex);
            if (stop)
                run->stopping = true;
            else
                run->next_to_write = taken.chunk + 1;
        }
        run->turn.notify_all();
        run->free.notify_all();
        if (stop) return;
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
    const bool size_ok = record_size >= 1 && record_size <= kMaxRecordSize;
    if (size_ok) {
        // The run's state is large (its slots); it lives on the heap, not on the caller's stack.
        auto run = std::unique_ptr<Run>(new (std::nothrow) Run);
        unsigned threads = options.threads != 0 ? options.threads : available_processors();
        if (threads > kMaxThreads) threads = kMaxThreads;
        const auto size = static_cast<std::size_t>(record_size);
        std::unique_ptr<unsigned char[], AlignedBuffer> buffers;
        if (run != nullptr) {
            run->plan = plan_records(table, record_size, chosen_kernels());
            run->input = input;
            run->output = output;
            run->chunk_bytes = kChunkBytes / size * size;
            run->sized = disk_file_size(input, &run->size);
            run->total = run->sized ? run->size / size * size : 0;
            run->options = &options;
            run->slot_count = threads;
            buffers.reset(static_cast<unsigned char*>(::operator new[](
                std::size_t{2} * threads * run->chunk_bytes, std::align_val_t{64}, std::nothrow)));
        }
        if (buffers == nullptr) {
            fault = FileFault::resources;
        } else {
            for (unsigned k = 0; k < threads; ++k) {
                run->slots[k].input = buffers.get() + std::size_t{2} * k * run->chunk_bytes;
                run->slots[k].output = run->slots[k].input + run->chunk_bytes;
            }
            // The calling thread is one of them; a thread the system refuses is one fewer.
            std::thread helpers[kMaxThreads];
            unsigned started = 0;
            for (; started + 1 < threads; ++started) {
                try {
                    helpers[started] = std::thread(convert_chunks, run.get());
                } catch (const std::system_error&) {
                    break;
                }
            }
            convert_chunks(run.get());
            for (unsigned k = 0; k < started; ++k)
                helpers[k].join();
            written = run->written;
            fault = run->fault;
            error = run->error;
        }
    }
    close_input_file(input);
    // The output is cut to what this run wrote, so no tail of an older file survives.
    if (!close_output_file(output, written) && fault == FileFault::none) {
        fault = FileFault::close_output;
        error = last_file_error();
    }
    return {size_ok && fault == FileFault::none ? 1 : 0, fault, error, written};
}
