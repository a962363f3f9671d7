// The whole-file conversion over several threads: the same bytes, the same file rules and
// the same result as convert_file, with the work of one file shared between threads.
// krd418-parallel runs it, and so does the library's file call.
#pragma once

#include "convert/convert_file.hpp"

#include <cstddef>
#include <cstdint>

struct ParallelOptions {
    unsigned threads; // threads, the caller's included; 0 for the cores this process may run on
    // Called after each chunk is written, by the thread that wrote it, never by two threads at
    // once; may be null.
    void (*progress)(void* context, std::uint64_t bytes_done, std::uint64_t bytes_total);
    void* progress_context;
    // Asked after each chunk is written and after every read of an input read in order (a
    // pipe: also every kStopPollMilliseconds while it has nothing to give); a disk file read
    // at offsets never waits long, and is asked after each chunk's write. Never asked by two
    // threads at once. True stops the run, with
    // FileFault::cancelled and an exact prefix written: the whole records read before the
    // stop are written first. May be null.
    bool (*cancel)(void* context) = nullptr;
    void* cancel_context = nullptr;
};

// Which step of a run failed, so that a caller can say why.
enum class FileFault {
    none,
    open_input,
    open_output,
    read,
    write,
    close_output, // cutting or closing the output
    resources,    // the run's memory or threads could not be had
    cancelled,    // the cancel callback asked the run to stop
};

struct ParallelOutcome {
    std::int32_t result; // 1 or 0, as convert_file returns
    FileFault fault;     // none when result is 1
    // The system's error number for the fault (errno, GetLastError), or one of the file
    // layer's own refusals (platform/file.hpp); describe_file_error gives its text.
    int system_error;
    std::uint64_t written; // output bytes written: on failure, the length of the exact prefix
};

ParallelOutcome convert_file_parallel(const char* input_name, const char* output_name,
                                      const FieldTable& table, std::int32_t record_size,
                                      const ParallelOptions& options);

// A run's chunks are the whole records that fit in this many bytes (with one thread, in
// krd418's batch, kStreamBufferBytes).
constexpr std::size_t kParallelChunkBytes = std::size_t{1} << 20;

// How the input is read. A disk file or a block device is read at its offsets, every
// thread reading its own chunk at once, up to the size it had when opened; anything else
// (a pipe, a FIFO, a character device, a file that says it is empty, as those of /proc) in
// order, one chunk at a time. in_order reads a disk file that way too, for the tests and
// measurements of that path.
enum class InputReads { chosen_at_open, in_order };

// The same run with its reads and the bytes of its chunks chosen (0: the run's own), for
// the tests and measurements: small chunks put many chunk ends in a small file.
ParallelOutcome convert_file_parallel(const char* input_name, const char* output_name,
                                      const FieldTable& table, std::int32_t record_size,
                                      const ParallelOptions& options, InputReads reads,
                                      std::size_t chunk_bytes);

// The waits of this process's runs for a free slot (a thread that has read ahead waiting for
// the chunk before in its buffer to be written): those begun, and those whose wake was lost,
// ending by their time limit with the buffer free and no wake given, which only slows a run.
// For the tests.
struct SlotWaitCounts {
    std::uint64_t begun;
    std::uint64_t wakes_lost;
};
SlotWaitCounts slot_wait_counts();

// The threads of a run when ParallelOptions::threads is 0, for `processors` processors
// and the kernel set named `kernels`: where more threads stop paying (see the .cpp).
unsigned default_thread_count(unsigned processors, const char* kernels);
