// The platform layer: everything that differs between systems (opening, sharing and
// cutting files, binary standard output, signals, the processors a process may use, the
// system's reasons for a failure) lives behind these calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformFile {
    std::intptr_t handle;
    // The process's standard output as it was handed over: written at its own offset, in
    // its own append mode, and never cut.
    bool standard_output = false;
};

// Prepares the process: standard output carries raw bytes, and a closed pipe or a file
// grown to its size limit is a failed write rather than the end of the process.
void prepare_process();

// Writes the bytes to standard output and flushes it.
bool write_standard_output(const unsigned char* bytes, std::size_t size);

// Opens an existing file for reading, shared with other readers only. Fails for a
// directory and for a file someone is writing under a conflicting share.
bool open_input_file(const char* name, PlatformFile* file);

// Opens the output for writing at its first byte, creating a missing file and not emptying
// an existing one, and keeps other readers out. Fails, leaving the file untouched, when it
// is the input file under any name. A name of the process's own standard output
// (/dev/stdout) gives the standard output as it was handed over.
bool open_output_file(const char* name, PlatformFile input, PlatformFile* file);

// Reads `size` bytes unless the end of the file comes first; retries short and interrupted
// reads. Returns false on failure; `*count` holds the bytes read either way.
bool read_file(PlatformFile file, unsigned char* buffer, std::size_t size, std::size_t* count);

// read_file for a caller that may be told to stop: asks `stop(context)` after every read
// and, while the input has nothing to give (a slow pipe), every kStopPollMilliseconds
// (where the system lets a wait be sliced; else after every read only). When it answers
// true the read ends there with *stopped set, *count holding the bytes read, and true.
constexpr int kStopPollMilliseconds = 100;
bool read_file_stoppable(PlatformFile file, unsigned char* buffer, std::size_t size,
                         std::size_t* count, bool (*stop)(void* context), void* context,
                         bool* stopped);

// Reads `size` bytes from `offset` on, unless the end of the file comes first, leaving the
// file's own offset out of it, so that several threads may read one file at once; retries
// short and interrupted reads. For an input that positional_input_size accepts. Returns
// false on failure; `*count` holds the bytes read either way.
bool read_file_at(PlatformFile file, std::uint64_t offset, unsigned char* buffer, std::size_t size,
                  std::size_t* count);

// Writes all `size` bytes or returns false.
bool write_file(PlatformFile file, const unsigned char* bytes, std::size_t size);

// The same, telling in `*written` how many bytes went out before a failure.
bool write_file_counting(PlatformFile file, const unsigned char* bytes, std::size_t size,
                         std::size_t* written);

// The size of an input that is a disk file; false for pipes, devices and the like.
bool disk_file_size(PlatformFile file, std::uint64_t* size);

// The size of an input that read_file_at can read: a disk file or a block device; false for
// pipes, FIFOs, character devices and the like, which are read in order with read_file.
bool positional_input_size(PlatformFile file, std::uint64_t* size);

void close_input_file(PlatformFile file);

// Cuts a disk file to `length` bytes (what this run wrote), unless it is the standard
// output, and closes it. Returns false when either fails, since stale bytes may then
// remain.
bool close_output_file(PlatformFile file, std::uint64_t length);

// Why the last failed call of this layer on this thread failed: the system's error number
// (errno, GetLastError), or one of the refusals below that the layer makes itself.
int last_file_error();

// Refusals of the layer's own, beside the system's error numbers (which are positive).
constexpr int kFileLockedElsewhere = -1; // another process holds a conflicting lock
constexpr int kFileIsTheInput = -2;      // the output leads to the input file
constexpr int kFileShrank = -3;          // a disk file ended before the size it had when opened
constexpr int kFileChanged = -4;         // bytes read twice differed: the file was written

// The system's text for an error from last_file_error, without a line end, cut to fit
// `capacity` (which includes the terminating zero).
void describe_file_error(int error, char* text, std::size_t capacity);

// How many processors this process may run on (its affinity mask); at least 1.
unsigned available_processors();
