// The threaded whole-file conversion: threads that each take a chunk of whole records, read
// it (a disk file at its offset, all threads at once; anything else one chunk at a time,
// in the file's order), convert it apart as a stretch, and leave it ready. Whichever thread
// finds the next chunk in the file's order ready writes it, after fixing its head if it was
// entered inside a raw run, and then every ready chunk after it, in order. No thread waits
// for a turn: a thread that is not running holds up no write but its own chunk's. The
// writes never overtake each other, so the output is always the converted stream up to the
// first byte that could not be written, whatever the output is.
#include "parallel/parallel_convert.hpp"

#include "convert/kernels.hpp"
#include "convert/record_loop.hpp"
#include "convert/stretch.hpp"
#include "platform/file.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

// A chunk is as many whole records as fit in this many bytes: large enough that the threads
// meet a few thousand times a second at most, small enough that a chunk's input and output
// stay in the second-level cache of the core that reads and converts it.
constexpr std::size_t kChunkBytes = std::size_t{1} << 18;

// More threads than this only take memory.
constexpr unsigned kMaxThreads = 256;

// Chunks read ahead of the next to be written, beyond one a thread: room for the others to
// go on while the thread that holds the next chunk is not running.
constexpr unsigned kSpareSlots = 4;
constexpr unsigned kMaxSlots = kMaxThreads + kSpareSlots;

// A chunk from its read to its write. Chunk c lives in slot c % slot_count; it is taken
// only when chunk c - slot_count is written, so a slot holds one chunk at a time.
struct Slot {
    unsigned char* input;  // the records as read, kept for the head's fix
    unsigned char* output; // the chunk converted as entered outside a run
    // Set by the thread that read and converted the chunk, before `ready`.
    std::uint64_t chunk;
    std::size_t records;
    OutsideStretch stretch;
    bool last;        // no chunk follows: the input ended or could not be read
    bool read_failed; // the read stopped on a failure (or the input shrank)
    int read_error;
    bool ready; // under the run's mutex: converted, waiting for its write
};

struct Run {
    RecordPlan plan;
    PlatformFile input;
    PlatformFile output;
    std::size_t chunk_bytes;
    bool positional;           // read at offsets by all threads at once
    bool sized;                // the input is a disk file of known size
    std::uint64_t size;        // its size when opened
    std::uint64_t chunk_count; // positional reads: the chunks up to that size
    std::uint64_t total;       // bytes to convert, for the progress; 0 when unknown
    unsigned threads;
    const ParallelOptions* options;
    Slot slots[kMaxSlots];
    unsigned slot_count;

    // Reads in order: one reader at a time, so the chunks are read in the file's order.
    std::mutex read_mutex;
    std::uint64_t bytes_read = 0; // under read_mutex

    std::mutex mutex;
    std::condition_variable free; // a thread waits for the slot of the chunk it took
    std::uint64_t next_chunk = 0; // the next chunk to take
    bool input_done = false;      // no chunk is taken after those taken
    std::uint64_t next_to_write = 0;
    bool writing = false; // a thread is writing chunks; it alone touches what follows
    bool stopping = false;

    bool raw_run = false;         // the entry state of chunk next_to_write
    std::uint64_t written = 0;    // bytes written, all in order
    std::uint64_t bytes_done = 0; // input bytes whose output is written
    FileFault fault = FileFault::none;
    int error = 0;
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

// Takes the next chunk and waits for its slot; false when there is none left or the run
// stops. Called under the run's mutex.
bool take_chunk(Run* run, std::unique_lock<std::mutex>& lock, Slot** taken) {
    if (run->input_done || run->stopping) return false;
    const std::uint64_t chunk = run->next_chunk++;
    if (run->positional && chunk + 1 >= run->chunk_count) run->input_done = true;
    wait_until_ready(run->free, lock,
                     [&] { return run->stopping || chunk < run->next_to_write + run->slot_count; });
    if (run->stopping) return false;
    Slot* slot = &run->slots[chunk % run->slot_count];
    slot->chunk = chunk;
    slot->ready = false;
    *taken = slot;
    return true;
}

// An end before the size the file had when opened is a fault only if the file is now
// shorter: some files (as in /sys) give less than their size says.
bool input_shrank(const Run* run) {
    std::uint64_t size_now = 0;
    return disk_file_size(run->input, &size_now) && size_now < run->size;
}

// Reads the chunk at its offset, each thread its own at once.
void read_at_offset(Run* run, Slot* slot) {
    const std::uint64_t offset = slot->chunk * run->chunk_bytes;
    const std::uint64_t left = run->size - offset;
    const std::size_t wanted =
        left < run->chunk_bytes ? static_cast<std::size_t>(left) : run->chunk_bytes;
    std::size_t count = 0;
    const bool read_ok = read_file_at(run->input, offset, slot->input, wanted, &count);
    slot->records = count / static_cast<std::size_t>(run->plan.record_size);
    slot->read_failed = !read_ok;
    slot->read_error = read_ok ? 0 : last_file_error();
    slot->last = !read_ok || count < wanted || slot->chunk + 1 == run->chunk_count;
    if (read_ok && count < wanted && input_shrank(run)) {
        slot->read_failed = true;
        slot->read_error = kFileShrank;
    }
}

// Reads the next chunk of the input in order; false when there is no chunk left to read.
bool read_in_order(Run* run, Slot** taken) {
    std::lock_guard<std::mutex> read_lock(run->read_mutex);
    {
        std::unique_lock<std::mutex> lock(run->mutex);
        if (!take_chunk(run, lock, taken)) {
            run->input_done = true;
            return false;
        }
    }
    Slot* slot = *taken;
    std::size_t count = 0;
    const bool read_ok = read_file(run->input, slot->input, run->chunk_bytes, &count);
    run->bytes_read += count;
    slot->records = count / static_cast<std::size_t>(run->plan.record_size);
    slot->read_failed = !read_ok;
    slot->read_error = read_ok ? 0 : last_file_error();
    slot->last = !read_ok || count < run->chunk_bytes;
    if (slot->last && read_ok && run->sized && run->bytes_read < run->size && input_shrank(run)) {
        slot->read_failed = true;
        slot->read_error = kFileShrank;
    }
    if (slot->last) {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->input_done = true;
    }
    return true;
}

// Takes and reads the next chunk; false when there is none left or the run stops.
bool read_chunk(Run* run, Slot** taken) {
    if (!run->positional) return read_in_order(run, taken);
    {
        std::unique_lock<std::mutex> lock(run->mutex);
        if (!take_chunk(run, lock, taken)) return false;
    }
    read_at_offset(run, *taken);
    if ((*taken)->last) {
        // A short read ends the input here: no chunk after it is taken (those taken already
        // are never written).
        std::lock_guard<std::mutex> lock(run->mutex);
        run->input_done = true;
    }
    return true;
}

// Writes chunk next_to_write, whose slot is ready (or `in_place`: converted in place in its
// input, knowing its entry state), then each ready chunk after it, in order. The caller
// holds the writing role; it is handed back under the mutex. False when the run stops.
bool write_ready_chunks(Run* run, Slot* slot, bool in_place) {
    for (;;) {
        const unsigned char* bytes = slot->input;
        std::size_t output_bytes = 0;
        if (in_place) {
            // Converted in place in one pass, as krd418 converts a batch.
            output_bytes =
                convert_records(run->plan, slot->input, slot->records, slot->input, &run->raw_run);
        } else {
            run->raw_run = run->raw_run
                               ? enter_stretch_inside(run->plan, slot->input, slot->records,
                                                      slot->stretch, slot->output)
                               : slot->stretch.exit_if_outside;
            bytes = slot->output;
            output_bytes = slot->stretch.output_bytes;
        }
        bool stop = slot->last;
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
        if (run->fault == FileFault::none && slot->read_failed) {
            run->fault = FileFault::read;
            run->error = slot->read_error;
        }
        run->bytes_done += slot->records * static_cast<std::size_t>(run->plan.record_size);
        if (run->options->progress != nullptr)
            run->options->progress(run->options->progress_context, run->bytes_done, run->total);
        if (run->fault == FileFault::none && run->options->cancel != nullptr &&
            run->options->cancel(run->options->cancel_context)) {
            run->fault = FileFault::cancelled;
            stop = true;
        }
        std::unique_lock<std::mutex> lock(run->mutex);
        slot->ready = false;
        if (stop) {
            // A run that stops writes nothing after the chunk it stopped at.
            run->stopping = true;
            run->writing = false;
            lock.unlock();
            run->free.notify_all();
            return false;
        }
        const std::uint64_t next = ++run->next_to_write;
        Slot* following = &run->slots[next % run->slot_count];
        const bool go_on = following->ready && following->chunk == next;
        if (!go_on) run->writing = false;
        lock.unlock();
        run->free.notify_all();
        if (!go_on) return true;
        slot = following;
        in_place = false;
    }
}

// Every thread of a run, the caller's too: takes and reads a chunk, converts it apart as if
// entered outside a raw run, and leaves it ready; writes it and those after it if it is
// the next to be written and no thread is writing. A chunk whose turn has come by the time
// it is read is converted in place in one pass, knowing its state (always so with one
// thread).
void convert_chunks(Run* run) {
    Slot* slot = nullptr;
    while (read_chunk(run, &slot)) {
        bool in_turn = false;
        if (run->threads == 1) {
            std::lock_guard<std::mutex> lock(run->mutex);
            in_turn = !run->writing && run->next_to_write == slot->chunk;
            if (in_turn) run->writing = true;
        }
        if (!in_turn) {
            slot->stretch =
                convert_stretch_outside(run->plan, slot->input, slot->records, slot->output);
            std::lock_guard<std::mutex> lock(run->mutex);
            if (run->stopping) return;
            slot->ready = true;
            if (run->writing || run->next_to_write != slot->chunk) continue;
            run->writing = true;
        }
        if (!write_ready_chunks(run, slot, in_turn)) return;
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

// Where more threads stop paying, measured with bench/run.sh on 8 cores (see
// bench/RESULTS-parallel.md): once a few threads convert, the run is bounded by copying the
// bytes in and out of the page cache, the writes one at a time; threads beyond that only
// wait for the writes, hand chunks over, and lose their core to other work. AVX-512
// converts a chunk about as fast as it is copied, so 3 threads keep the writes busy; the
// others take 4. The scalar loop gains on mixed records up to 5 or 6 on an idle machine but
// loses on text and raw ones past 4, and more so on a busy machine. Never more than the
// processors.
unsigned default_thread_count(unsigned processors, const char* kernels) {
    unsigned paying = 4;
    if (kernels != nullptr && std::strncmp(kernels, "avx512", 6) == 0) paying = 3;
    if (processors < 1) processors = 1;
    return processors < paying ? processors : paying;
}

ParallelOutcome convert_file_parallel(const char* input_name, const char* output_name,
                                      const FieldTable& table, std::int32_t record_size,
                                      const ParallelOptions& options) {
    return convert_file_parallel(input_name, output_name, table, record_size, options,
                                 InputReads::chosen_at_open);
}

ParallelOutcome convert_file_parallel(const char* input_name, const char* output_name,
                                      const FieldTable& table, std::int32_t record_size,
                                      const ParallelOptions& options, InputReads reads) {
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
        std::unique_ptr<unsigned char[], AlignedBuffer> buffers;
        unsigned threads = 0;
        if (run != nullptr) {
            const KernelSet& set = choose_kernel_set(std::getenv("KRD418_KERNELS"));
            run->plan = plan_records(table, record_size, set_up_kernels(set));
            threads = options.threads != 0 ? options.threads
                                           : default_thread_count(available_processors(), set.name);
            if (threads > kMaxThreads) threads = kMaxThreads;
            const auto size = static_cast<std::size_t>(record_size);
            run->input = input;
            run->output = output;
            run->chunk_bytes = kChunkBytes / size * size;
            std::uint64_t input_size = 0;
            run->positional = reads == InputReads::chosen_at_open &&
                              positional_input_size(input, &input_size) && input_size > 0;
            if (run->positional) {
                run->sized = true;
                run->size = input_size;
                run->chunk_count = (input_size + run->chunk_bytes - 1) / run->chunk_bytes;
                // No more threads than chunks.
                if (run->chunk_count < threads) threads = static_cast<unsigned>(run->chunk_count);
            } else {
                run->sized = disk_file_size(input, &run->size);
            }
            run->total = run->sized ? run->size / size * size : 0;
            run->options = &options;
            run->threads = threads;
            run->slot_count = threads == 1 ? 1 : threads + kSpareSlots;
            buffers.reset(static_cast<unsigned char*>(
                ::operator new[](std::size_t{2} * run->slot_count * run->chunk_bytes,
                                 std::align_val_t{64}, std::nothrow)));
        }
        if (buffers == nullptr) {
            fault = FileFault::resources;
        } else {
            for (unsigned k = 0; k < run->slot_count; ++k) {
                run->slots[k].input = buffers.get() + std::size_t{2} * k * run->chunk_bytes;
                run->slots[k].output = run->slots[k].input + run->chunk_bytes;
                run->slots[k].ready = false;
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
