// The file layer on Windows. Share modes do the refusing: the input lets others read
// only, and the output lets others write only, so the input cannot also be opened as the
// output (under any name), and a file someone is reading cannot become the output.
#include "platform/file.hpp"

#include "platform/windows_api.hpp"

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

// A synchronous ReadFile cannot be waited on in slices: the caller is asked after every
// read only.
bool read_file_stoppable(PlatformFile file, unsigned char* buffer, std::size_t size,
                         std::size_t* count, bool (*stop)(void* context), void* context,
                         bool* stopped) {
    *stopped = false;
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        DWORD got = 0;
        if (!ReadFile(handle_of(file), buffer + done, piece_size(size - done), &got, nullptr)) {
            ok = GetLastError() == ERROR_BROKEN_PIPE;
            break;
        }
        if (got == 0) break;
        done += got;
        if (done < size && stop(context)) {
            *stopped = true;
            break;
        }
    }
    *count = done;
    return ok;
}

// ReadFile with the offset in an OVERLAPPED on a handle opened for synchronous reads: the
// read starts at that offset and returns when done. At or past the end it fails with
// ERROR_HANDLE_EOF instead of reading 0 bytes.
bool read_file_at(PlatformFile file, std::uint64_t offset, unsigned char* buffer, std::size_t size,
                  std::size_t* count) {
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        const std::uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(handle_of(file), buffer + done, piece_size(size - done), &got, &where)) {
            ok = GetLastError() == ERROR_HANDLE_EOF;
            break;
        }
        if (got == 0) break;
        done += got;
    }
    *count = done;
    return ok;
}

bool write_file(PlatformFile file, const unsigned char* bytes, std::size_t size) {
    std::size_t written = 0;
    return write_file_counting(file, bytes, size, &written);
}

bool write_file_counting(PlatformFile file, const unsigned char* bytes, std::size_t size,
                         std::size_t* written) {
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        DWORD put = 0;
        if (!WriteFile(handle_of(file), bytes + done, piece_size(size - done), &put, nullptr)) {
            ok = false;
            break;
        }
        if (put == 0) {
            // A write that moves nothing and reports nothing is a full device.
            SetLastError(ERROR_DISK_FULL);
            ok = false;
            break;
        }
        done += put;
    }
    *written = done;
    return ok;
}

bool disk_file_size(PlatformFile file, std::uint64_t* size) {
    LARGE_INTEGER length;
    if (GetFileType(handle_of(file)) != FILE_TYPE_DISK || !GetFileSizeEx(handle_of(file), &length))
        return false;
    *size = static_cast<std::uint64_t>(length.QuadPart);
    return true;
}

// Disk files only: a volume or a physical drive opened by name is read in order.
bool positional_input_size(PlatformFile file, std::uint64_t* size) {
    return disk_file_size(file, size);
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

int last_file_error() {
    return static_cast<int>(GetLastError());
}

void describe_file_error(int error, char* text, std::size_t capacity) {
    if (capacity == 0) return;
    const char* own = error == kFileLockedElsewhere ? "another process holds a lock on it"
                      : error == kFileIsTheInput    ? "it is the input file"
                      : error == kFileShrank        ? "it became shorter while it was read"
                      : error == kFileChanged       ? "the input changed while it was read"
                                                    : nullptr;
    if (own != nullptr) {
        std::snprintf(text, capacity, "%s", own);
        return;
    }
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, static_cast<DWORD>(capacity), nullptr);
    if (length == 0) {
        std::snprintf(text, capacity, "system error %d", error);
        return;
    }
    // The system's texts end with a full stop and a line end.
    std::size_t end = length < capacity ? length : capacity - 1;
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == '.' ||
                       text[end - 1] == ' '))
        --end;
    text[end] = '\0';
}

unsigned available_processors() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
        unsigned count = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1)
            ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}
