// The threaded whole-file conversion: threads that each take a chunk of whole records, read
// it (a disk file at its offset, all threads at once; anything else one chunk at a time,
// in the file's order), convert it apart as a stretch, and leave it ready. Whichever thread
// finds the next chunk in the file's order ready writes it, after fixing its head if it was
// entered inside a raw run, and then every ready chunk after it, in order. No thread waits
// for a turn: a thread that is not running holds up no write but its own chunk's. The
// writes never overtake each other, so the output is always the converted stream up to the
// first byte that could not be written, whatever the output is.
//
// A chunk of a disk file is converted in place, in the buffer it was read into: one buffer
// a chunk keeps the work in the cores' caches. Its first records are kept as read, which
// mostly hold the head to fix; a longer head is read again from the file and must be the
// head read first (the kept records and a fingerprint of the rest), or the run fails: a file
// written while it is read would otherwise give bytes no read gave. A chunk read in order is
// converted into a second buffer, keeping the records as read for its head, since a pipe
// cannot be read twice.
#include "parallel/parallel_convert.hpp"

#include "convert/kernels.hpp"
#include "convert/record_loop.hpp"
#include "convert/stretch.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"

#include <atomic>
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

// A chunk (kParallelChunkBytes) is large enough that the threads meet a thousand times a
// second at most and each write fills large pages of the output's cache, small enough that
// a chunk stays in the caches of the core that reads, converts and writes it.

// A disk file's chunk keeps this many bytes of its first records as read (at least one
// record): the head mostly ends in its first record, and is then fixed from them without
// reading the file again.
constexpr std::size_t kKeptHeadBytes = std::size_t{16} << 10;

// More threads than this only take memory.
constexpr unsigned kMaxThreads = 256;

// Chunks read ahead of the next to be written, beyond one a thread: room for the others to
// go on while the thread that holds the next chunk is not running.
constexpr unsigned kSpareSlots = 4;
constexpr unsigned kMaxSlots = kMaxThreads + kSpareSlots;

// What a head read again is checked against, beyond the records kept as read.
struct Fingerprint {
    std::uint64_t lanes[4];
    bool operator==(const Fingerprint&) const = default;
};

// A chunk from its read to its write. Chunk c lives in slot c % slot_count; it is taken
// only when chunk c - slot_count is written, so a slot holds one chunk at a time.
struct Slot {
    // The records as read; a disk file's chunk is converted in place here.
    unsigned char* input;
    // Read in order: the chunk converted as entered outside a run, the records kept as read
    // in `input` for the head's fix. Null for a disk file.
    unsigned char* output;
    // A disk file's chunk converted apart: its first kept_records records as read, its head,
    // and when the head runs past those, a fingerprint of the rest of the head as read.
    unsigned char* kept;
    std::size_t kept_records;
    StretchHead head;
    Fingerprint head_fingerprint;
    // Set by the thread that read and converted the chunk, before `ready`.
    std::uint64_t chunk;
    std::size_t records;
    OutsideStretch stretch;
    bool last;        // no chunk follows: the input ended or could not be read
    bool read_failed; // the read stopped on a failure (or the input shrank)
    int read_error;
    bool ready; // under the run's mutex: converted, waiting for its write
    // The thread that took the slot's next chunk waits here for the slot to be written;
    // only that thread is woken when it is, not every thread of the run.
    std::condition_variable written;
    unsigned waiting;    // under the run's mutex: threads waiting on `written`
    std::uint64_t wakes; // under the run's mutex: wakes given to those threads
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
    unsigned char* head_records; // a disk file: a chunk's head read again, by the writer
    std::size_t kept_capacity;   // a disk file: the records a slot keeps as read

    // Reads in order: one reader at a time, so the chunks are read in the file's order.
    std::mutex read_mutex;
    std::uint64_t bytes_read = 0; // under read_mutex

    std::mutex mutex;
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

    // The cancel callback is asked by the reads and the writes, one thread at a time; once
    // it has said stop it is not asked again.
    std::mutex cancel_mutex;
    bool cancel_said = false; // under cancel_mutex
};

// Whether the caller's callback asks the run to stop.
bool cancel_asked(Run* run) {
    if (run->options->cancel == nullptr) return false;
    std::lock_guard<std::mutex> lock(run->cancel_mutex);
    if (!run->cancel_said) run->cancel_said = run->options->cancel(run->options->cancel_context);
    return run->cancel_said;
}

bool ask_cancel(void* run) {
    return cancel_asked(static_cast<Run*>(run));
}

std::atomic<std::uint64_t> slot_waits_begun{0};
std::atomic<std::uint64_t> slot_wakes_lost{0};

// Waits on the slot until `ready` holds. Through wait_for rather than wait: GCC 12's
// libstdc++ gives wait a symbol of a newer version (GLIBCXX_3.4.30) than the libstdc++ of
// the systems the packages also install on (RHEL 9's has 3.4.29), while wait_for is inline.
// A wait that ends by its time limit with `ready` holding and no wake given meanwhile lost
// its wake: counted, for the tests (slot_wait_counts).
template <typename Ready>
void wait_for_slot(Slot* slot, std::unique_lock<std::mutex>& lock, Ready ready) {
    slot_waits_begun.fetch_add(1, std::memory_order_relaxed);
    while (!ready()) {
        const std::uint64_t wakes = slot->wakes;
        const bool timed_out =
            slot->written.wait_for(lock, std::chrono::seconds(1)) == std::cv_status::timeout;
        if (timed_out && ready() && slot->wakes == wakes)
            slot_wakes_lost.fetch_add(1, std::memory_order_relaxed);
    }
}

// Wakes the threads waiting on the slot. Under the run's mutex, with the change they wait
// for, so that a waiter whose time limit ends meanwhile sees that it was woken.
void wake_slot(Slot* slot) {
    ++slot->wakes;
    slot->written.notify_all();
}

// Takes the next chunk and waits for its slot; false when there is none left or the run
// stops. Called under the run's mutex.
bool take_chunk(Run* run, std::unique_lock<std::mutex>& lock, Slot** taken) {
    if (run->input_done || run->stopping) return false;
    const std::uint64_t chunk = run->next_chunk++;
    if (run->positional && chunk + 1 >= run->chunk_count) run->input_done = true;
    Slot* slot = &run->slots[chunk % run->slot_count];
    if (chunk >= run->next_to_write + run->slot_count) {
        ++slot->waiting;
        wait_for_slot(slot, lock, [&] {
            return run->stopping || chunk < run->next_to_write + run->slot_count;
        });
        --slot->waiting;
    }
    if (run->stopping) return false;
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
    // A slow input (a pipe fed a record at a time) may take long to fill a chunk: the read
    // asks the cancel callback as it goes, and a chunk cut short by it is the last, its
    // whole records written before the run stops.
    bool stopped = false;
    const bool read_ok = run->options->cancel == nullptr
                             ? read_file(run->input, slot->input, run->chunk_bytes, &count)
                             : read_file_stoppable(run->input, slot->input, run->chunk_bytes,
                                                   &count, ask_cancel, run, &stopped);
    run->bytes_read += count;
    slot->records = count / static_cast<std::size_t>(run->plan.record_size);
    slot->read_failed = !read_ok;
    slot->read_error = read_ok ? 0 : last_file_error();
    slot->last = !read_ok || count < run->chunk_bytes;
    if (slot->last && read_ok && !stopped && run->sized && run->bytes_read < run->size &&
        input_shrank(run)) {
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

// Each 8-byte word goes into one of four lanes by a bijection of the lane's state, the lanes
// independent so that a core runs them at once: a change within one word always changes the
// fingerprint; other changes pass unseen at odds of one in 2^64 or less.
Fingerprint fingerprint(const unsigned char* bytes, std::size_t size) {
    Fingerprint print{{0x9E3779B97F4A7C15ULL ^ size, 0xC2B2AE3D27D4EB4FULL ^ size,
                       0x165667B19E3779F9ULL ^ size, 0x27D4EB2F165667C5ULL ^ size}};
    const auto mix = [](std::uint64_t& lane, std::uint64_t word) {
        lane ^= word * 0xFF51AFD7ED558CCDULL;
        lane = ((lane << 31) | (lane >> 33)) * 0xC4CEB9FE1A85EC53ULL;
    };
    std::size_t k = 0;
    for (; k + 32 <= size; k += 32) {
        std::uint64_t words[4];
        std::memcpy(words, bytes + k, 32);
        for (int lane = 0; lane < 4; ++lane)
            mix(print.lanes[lane], words[lane]);
    }
    for (int lane = 0; k < size; ++lane, k += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + k, size - k < 8 ? size - k : 8);
        mix(print.lanes[lane], word);
    }
    return print;
}

// Before a disk file's chunk is converted in place: keeps its first records as read, finds
// its head and, when the head runs past them, fingerprints the rest of the head.
void keep_head(const Run* run, Slot* slot) {
    const auto size = static_cast<std::size_t>(run->plan.record_size);
    slot->kept_records = slot->records < run->kept_capacity ? slot->records : run->kept_capacity;
    std::memcpy(slot->kept, slot->input, slot->kept_records * size);
    slot->head = find_stretch_head(run->plan, slot->input, slot->kept_records);
    slot->head_fingerprint = {};
    if (slot->head.closed || slot->kept_records == slot->records) return;
    const unsigned char* rest = slot->input + slot->kept_records * size;
    const StretchHead tail = find_stretch_head(run->plan, rest, slot->records - slot->kept_records);
    slot->head = {slot->kept_records + tail.records, tail.closed};
    slot->head_fingerprint = fingerprint(rest, tail.records * size);
}

// A disk file's chunk converted in place and then found entered inside a raw run: converts
// its head again, entered inside, from its records as first read, and sets *exit to the
// raw-run flag after the chunk. A head longer than the kept records is read again at its
// offset and must be the head read first. False, with *error, when that read fails, the
// input has become shorter than it was, or the head read again differs.
bool enter_in_place_inside(Run* run, const Slot* slot, bool* exit, int* error) {
    const auto size = static_cast<std::size_t>(run->plan.record_size);
    const StretchHead& head = slot->head;
    const unsigned char* records = slot->kept;
    if (head.records > slot->kept_records) {
        const std::size_t bytes = head.records * size;
        std::size_t count = 0;
        if (!read_file_at(run->input, slot->chunk * run->chunk_bytes, run->head_records, bytes,
                          &count)) {
            *error = last_file_error();
            return false;
        }
        if (count < bytes) {
            *error = kFileShrank;
            return false;
        }
        const std::size_t kept_bytes = slot->kept_records * size;
        if (std::memcmp(run->head_records, slot->kept, kept_bytes) != 0 ||
            fingerprint(run->head_records + kept_bytes, bytes - kept_bytes) !=
                slot->head_fingerprint) {
            *error = kFileChanged;
            return false;
        }
        records = run->head_records;
    }
    fix_stretch_head(run->plan, records, head, slot->input);
    // As enter_stretch_inside: without a run end the run is still open.
    *exit = head.closed ? slot->stretch.exit_if_outside : true;
    return true;
}

// Writes chunk next_to_write, whose slot is ready (or `in_place`: converted in place in its
// input, knowing its entry state), then each ready chunk after it, in order. The caller
// holds the writing role; it is handed back under the mutex. False when the run stops.
bool write_ready_chunks(Run* run, Slot* slot, bool in_place) {
    for (;;) {
        const unsigned char* bytes = slot->input;
        std::size_t output_bytes = 0;
        bool stop = slot->last;
        if (in_place) {
            // Converted in place in one pass, as krd418 converts a batch.
            output_bytes =
                convert_records(run->plan, slot->input, slot->records, slot->input, &run->raw_run);
        } else if (slot->output != nullptr) {
            run->raw_run = run->raw_run
                               ? enter_stretch_inside(run->plan, slot->input, slot->records,
                                                      slot->stretch, slot->output)
                               : slot->stretch.exit_if_outside;
            bytes = slot->output;
            output_bytes = slot->stretch.output_bytes;
        } else if (!run->raw_run) {
            run->raw_run = slot->stretch.exit_if_outside;
            output_bytes = slot->stretch.output_bytes;
        } else if (enter_in_place_inside(run, slot, &run->raw_run, &run->error)) {
            output_bytes = slot->stretch.output_bytes;
        } else {
            // Nothing of the chunk is written: its head could not be had again.
            run->fault = FileFault::read;
            stop = true;
        }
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
        if (run->fault == FileFault::none && cancel_asked(run)) {
            run->fault = FileFault::cancelled;
            stop = true;
        }
        std::unique_lock<std::mutex> lock(run->mutex);
        slot->ready = false;
        if (stop) {
            // A run that stops writes nothing after the chunk it stopped at.
            run->stopping = true;
            run->writing = false;
            for (unsigned k = 0; k < run->slot_count; ++k)
                if (run->slots[k].waiting != 0) wake_slot(&run->slots[k]);
            return false;
        }
        const std::uint64_t next = ++run->next_to_write;
        Slot* following = &run->slots[next % run->slot_count];
        const bool go_on = following->ready && following->chunk == next;
        if (!go_on) run->writing = false;
        // At most one thread waits on a slot: the one that took the slot's next chunk.
        if (slot->waiting != 0) wake_slot(slot);
        lock.unlock();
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
            unsigned char* into = slot->output != nullptr ? slot->output : slot->input;
            if (slot->output == nullptr) keep_head(run, slot);
            slot->stretch = convert_stretch_outside(run->plan, slot->input, slot->records, into);
            std::lock_guard<std::mutex> lock(run->mutex);
            if (run->stopping) return;
            slot->ready = true;
            if (run->writing || run->next_to_write != slot->chunk) continue;
            run->writing = true;
        }
        if (!write_ready_chunks(run, slot, in_turn)) return;
    }
}

// The buffers of a run's slots (and of the head read again), given back when it ends.
struct WorkBuffers {
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    WorkBuffers() = default;
    WorkBuffers(const WorkBuffers&) = delete;
    WorkBuffers& operator=(const WorkBuffers&) = delete;
    ~WorkBuffers() { free_work_buffers(bytes, size); }
};

ParallelOutcome failure(FileFault fault, int error, std::uint64_t written) {
    return {0, fault, error, written};
}

} // namespace

// Where more threads stop paying, measured with bench/run.sh on 8 cores (see
// bench/RESULTS-parallel.md): once a few threads convert, the run is bounded by the writes,
// one at a time in the file's order, each a copy into the page cache; threads beyond that
// only sleep until a buffer is written. AVX-512 converts a chunk faster than it is written,
// so 3 threads keep the writes busy; AVX2, NEON and the z13 vector set take 4; the scalar
// loop converts records with double-byte fields at a third of that speed and takes 6. Never
// more than the processors.
unsigned default_thread_count(unsigned processors, const char* kernels) {
    unsigned paying = 4;
    if (kernels != nullptr && std::strncmp(kernels, "avx512", 6) == 0) paying = 3;
    if (kernels != nullptr && std::strcmp(kernels, "scalar") == 0) paying = 6;
    if (processors < 1) processors = 1;
    return processors < paying ? processors : paying;
}

ParallelOutcome convert_file_parallel(const char* input_name, const char* output_name,
                                      const FieldTable& table, std::int32_t record_size,
                                      const ParallelOptions& options) {
    return convert_file_parallel(input_name, output_name, table, record_size, options,
                                 InputReads::chosen_at_open, 0);
}

ParallelOutcome convert_file_parallel(const char* input_name, const char* output_name,
                                      const FieldTable& table, std::int32_t record_size,
                                      const ParallelOptions& options, InputReads reads,
                                      std::size_t chunk_bytes) {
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
        WorkBuffers buffers;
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
            // One thread reads, converts and writes each chunk itself, as krd418 does its
            // batches: a chunk of that size stays in the core's second-level cache throughout.
            std::size_t chunk = threads == 1 ? kStreamBufferBytes : kParallelChunkBytes;
            if (chunk_bytes != 0) chunk = chunk_bytes;
            run->chunk_bytes = chunk > size ? chunk / size * size : size;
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
            // A disk file: a buffer a slot, its kept records, and one for a head read again;
            // read in order: two buffers a slot.
            const std::size_t per_slot = run->positional ? 1 : 2;
            const std::size_t count = per_slot * run->slot_count + (run->positional ? 1 : 0);
            const std::size_t kept = kKeptHeadBytes / size > 0 ? kKeptHeadBytes / size : 1;
            run->kept_capacity = run->positional ? kept : 0;
            buffers.size = count * run->chunk_bytes + run->slot_count * run->kept_capacity * size;
            buffers.bytes = allocate_work_buffers(buffers.size);
        }
        if (buffers.bytes == nullptr) {
            fault = FileFault::resources;
        } else {
            unsigned char* next = buffers.bytes;
            for (unsigned k = 0; k < run->slot_count; ++k) {
                run->slots[k].input = next;
                next += run->chunk_bytes;
                run->slots[k].output = nullptr;
                if (!run->positional) {
                    run->slots[k].output = next;
                    next += run->chunk_bytes;
                }
                run->slots[k].ready = false;
                run->slots[k].waiting = 0;
                run->slots[k].wakes = 0;
            }
            for (unsigned k = 0; k < run->slot_count; ++k) {
                run->slots[k].kept = next;
                next += run->kept_capacity * static_cast<std::size_t>(record_size);
            }
            run->head_records = run->positional ? next : nullptr;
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

SlotWaitCounts slot_wait_counts() {
    return {slot_waits_begun.load(), slot_wakes_lost.load()};
}
