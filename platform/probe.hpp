// Questions krd418-inspect asks of files without changing them: would krd418 open the
// input and the output, and if not, why. Also the few system services its report needs.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ProbeFault {
    none,
    missing,        // no file of that name
    missing_folder, // a folder on the path does not exist
    is_folder,
    no_permission, // the input cannot be read / the output cannot be written by this user
    locked,        // another process holds the file in a way that makes krd418's open fail
    same_file,     // the output is the input under another name or through a link
    unreadable,    // any other failure to open or read
};

struct InputProbe {
    ProbeFault fault;
    int system_error;   // the system's error number behind the fault, 0 if none
    bool disk_file;     // a plain file on disk (its size is known, locks apply)
    std::uint64_t size; // when disk_file
};

struct OutputProbe {
    ProbeFault fault;
    int system_error;
    bool exists;
    bool device; // a device, pipe or socket: written through, never cut
    // The room for the output on its file system: what is free to this user, plus what the
    // output holds already (krd418 writes over it).
    bool room_known;
    std::uint64_t room;
};

// Opens the input read-only as krd418 would, and closes it at once.
InputProbe probe_input(const char* name);

// Asks whether krd418 could open OUTPUT for writing next to INPUT. Opens an existing
// output without creating or emptying it, tries its lock without waiting and releases it
// at once; a missing output is never created. A FIFO is not opened.
OutputProbe probe_output(const char* output_name, const char* input_name);

// Converts Shift_JIS bytes (code page 932) to UTF-8 with the system's converter. Bytes it
// cannot convert become '?'. Returns the bytes written (at most `capacity`).
std::size_t shift_jis_to_utf8(const unsigned char* bytes, std::size_t size, char* output,
                              std::size_t capacity);

bool standard_error_is_terminal();

// Writes text to standard error at once (the progress line).
void write_standard_error(const char* text, std::size_t size);
