// The file layer on Windows. Share modes do the refusing: the input lets others read
// only, and the output lets others write only, so the input cannot also be opened as the
// output (under any name), and a file someone is reading cannot become the output.
#include "platform/file.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

HANDLE handle_of(PlatformFile file) {
    return reinterpret_cast<HANDLE>(file.handle);
}

PlatformFile file_of(HANDLE handle) {
    return {reinterpret_cast<std::intptr_t>(handle)};
}

// One ReadFile or WriteFile call moves at most this much: a DWORD count, and small enough
// for devices and network redirectors that refuse very large single transfers.
constexpr std::size_t kMaxPiece = std::size_t{1} << 24;

DWORD piece_size(std::size_t left) {
    return static_cast<DWORD>(left < kMaxPiece ? left : kMaxPiece);
}

} // namespace

void prepare_process() {
    // No CR/LF translation: the messages are Shift_JIS bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    // A name on a drive with no medium is a failed open, not a dialog box waiting for
    // someone to answer it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

bool write_standard_output(const unsigned char* bytes, std::size_t size) {
    const bool written = std::fwrite(bytes, 1, size, stdout) == size;
    return std::fflush(stdout) == 0 && written;
}

// Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, so it is a failed open.
bool open_input_file(const char* name, PlatformFile* file) {
    const HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    *file = file_of(handle);
    return true;
}

// The input, open without FILE_SHARE_WRITE, makes this open fail with a sharing violation
// when the name leads to the same file; OPEN_ALWAYS neither empties nor touches it then.
bool open_output_file(const char* name, PlatformFile /*input*/, PlatformFile* file) {
    const HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    *file = file_of(handle);
    return true;
}

bool read_file(PlatformFile file, unsigned char* buffer, std::size_t size, std::size_t* count) {
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        DWORD got = 0;
        if (!ReadFile(handle_of(file), buffer + done, piece_size(size - done), &got, nullptr)) {
            // A pipe whose writer has closed its end reports this instead of reading 0 bytes.
            ok = GetLastError() == ERROR_BROKEN_PIPE;
            break;
        }
        if (got == 0) break;
        done += got;
    }
    *count = done;
    return ok;
}

bool write_file(PlatformFile file, const unsigned char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        DWORD put = 0;
        if (!WriteFile(handle_of(file), bytes + done, piece_size(size - done), &put, nullptr) ||
            put == 0) {
            return false;
        }
        done += put;
    }
    return true;
}

void close_input_file(PlatformFile file) {
    CloseHandle(handle_of(file));
}

// Pipes and devices (NUL, CON) have no end to move.
bool close_output_file(PlatformFile file, std::uint64_t length) {
    const HANDLE handle = handle_of(file);
    bool ok = true;
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(handle, &size)) {
            ok = false;
        } else if (static_cast<std::uint64_t>(size.QuadPart) > length) {
            LARGE_INTEGER end;
            end.QuadPart = static_cast<LONGLONG>(length);
            ok = SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
        }
    }
    if (!CloseHandle(handle)) ok = false;
    return ok;
}
