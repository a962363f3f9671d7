// File probes on Windows, asked through the same share modes as platform/file_windows.cpp:
// the input GENERIC_READ shared with readers, the output GENERIC_WRITE shared with writers.
#include "platform/windows_api.hpp"

#include "platform/probe.hpp"

#include <cstdio>
#include <io.h>
#include <string>
#include <vector>

namespace {

ProbeFault fault_of_error(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return ProbeFault::missing;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return ProbeFault::missing_folder;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return ProbeFault::no_permission;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return ProbeFault::locked;
    default:
        return ProbeFault::unreadable;
    }
}

// GetFileAttributesA fails for a name that does not exist, so that case reads as not a folder.
bool is_folder(const char* name) {
    const DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A handle that asks for no access and shares everything: it answers "which file is this"
// without getting in anybody's way.
HANDLE open_for_identity(const char* name) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open a folder at all, so folders get a
    // handle here as well as files and devices.
    return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The same volume serial number and the same 64-bit file index mean one file reached through two
// names or a link. If either open fails the answer is false, so a missing input never matches the
// output.
bool same_file(const char* a, const char* b) {
    const HANDLE first = open_for_identity(a);
    if (first == INVALID_HANDLE_VALUE) return false;
    const HANDLE second = open_for_identity(b);
    bool same = false;
    if (second != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION x, y;
        same = GetFileInformationByHandle(first, &x) && GetFileInformationByHandle(second, &y) &&
               x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
               x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
        CloseHandle(second);
    }
    CloseHandle(first);
    return same;
}

// The folder part of a name, with its last separator, or "" for the current folder.
std::string folder_of(const char* name) {
    const std::string path(name);
    // ':' counts as a separator, so a drive-relative name such as "C:out.bin" gives the folder
    // "C:".
    const std::size_t end = path.find_last_of("\\/:");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

void measure_room(const char* name, std::uint64_t existing, OutputProbe* probe) {
    const std::string folder = folder_of(name);
    ULARGE_INTEGER available;
    // The first out value is the space free to the calling user, after any quota, not the whole
    // free space of the disk. An empty folder string passes null, which asks about the current
    // folder's disk.
    if (!GetDiskFreeSpaceExA(folder.empty() ? nullptr : folder.c_str(), &available, nullptr,
                             nullptr))
        return;
    probe->room_known = true;
    probe->room = available.QuadPart + existing;
}

} // namespace

InputProbe probe_input(const char* name) {
    InputProbe probe{};
    // Sharing only with readers means that, if another process has the file open for writing, the
    // open fails with a sharing violation. fault_of_error reports that as locked, so no separate
    // lock test is needed.
    const HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        probe.system_error = static_cast<int>(GetLastError());
        // Opening a folder without backup semantics fails, commonly with access denied, so the
        // attributes are checked first to report is_folder rather than no_permission.
        probe.fault = is_folder(name) ? ProbeFault::is_folder
                                      : fault_of_error(static_cast<DWORD>(probe.system_error));
        return probe;
    }
    // Only disk files get a size. Pipes and character devices leave disk_file false and size 0.
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        LARGE_INTEGER size;
        if (GetFileSizeEx(handle, &size)) {
            probe.disk_file = true;
            probe.size = static_cast<std::uint64_t>(size.QuadPart);
        }
    }
    CloseHandle(handle);
    return probe;
}

OutputProbe probe_output(const char* output_name, const char* input_name) {
    OutputProbe probe{};
    // A handle with no access can be had even on a file that krd418's own open would be refused.
    // Its existence, type and size are therefore learnt even while another process holds it.
    const HANDLE identity = open_for_identity(output_name);
    if (identity == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        probe.system_error = static_cast<int>(error);
        probe.fault = fault_of_error(error);
        // A missing file is created by krd418; only a missing folder stops it.
        if (probe.fault == ProbeFault::missing) {
            probe.fault = ProbeFault::none;
            // The room is asked of the folder that would hold the new file, with nothing counted
            // for an existing output.
            measure_room(output_name, 0, &probe);
        }
        return probe;
    }
    probe.exists = true;
    const DWORD type = GetFileType(identity);
    LARGE_INTEGER existing{};
    const bool sized = GetFileSizeEx(identity, &existing) != 0;
    CloseHandle(identity);
    // Pipes, consoles and other devices are reported as written through, and are never opened for
    // writing here.
    if (type != FILE_TYPE_DISK) {
        probe.device = true;
        return probe;
    }
    // A folder opens through open_for_identity and reports FILE_TYPE_DISK, so it passes the type
    // test above and is caught only here.
    if (is_folder(output_name)) {
        probe.fault = ProbeFault::is_folder;
        return probe;
    }
    if (same_file(output_name, input_name)) {
        probe.fault = ProbeFault::same_file;
        return probe;
    }
    // krd418's own open, but OPEN_EXISTING: nothing is created, nothing emptied.
    const HANDLE handle = CreateFileA(output_name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A sharing violation here means another process holds the output without sharing writes, and
    // it is reported as locked.
    if (handle == INVALID_HANDLE_VALUE) {
        probe.system_error = static_cast<int>(GetLastError());
        probe.fault = fault_of_error(static_cast<DWORD>(probe.system_error));
        return probe;
    }
    CloseHandle(handle);
    // If the size could not be read, the room counts only the free space.
    measure_room(output_name, sized ? static_cast<std::uint64_t>(existing.QuadPart) : 0, &probe);
    return probe;
}

std::size_t shift_jis_to_utf8(const unsigned char* bytes, std::size_t size, char* output,
                              std::size_t capacity) {
    // MultiByteToWideChar fails on a zero length, hence the early return. Passing an explicit
    // length means the input needs no terminator and none is added to the output.
    if (size == 0 || capacity == 0) return 0;
    const auto* text = reinterpret_cast<const char*>(bytes);
    const int length = static_cast<int>(size);
    // The first call only sizes the UTF-16 buffer; the second, with the same arguments, fills it.
    const int wide_length = MultiByteToWideChar(932, 0, text, length, nullptr, 0);
    if (wide_length <= 0) return 0;
    std::vector<wchar_t> wide(static_cast<std::size_t>(wide_length));
    MultiByteToWideChar(932, 0, text, length, wide.data(), wide_length);
    // If the UTF-8 text does not fit in capacity, WideCharToMultiByte fails and 0 is returned, not
    // a shortened prefix.
    const int written = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, output,
                                            static_cast<int>(capacity), nullptr, nullptr);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

bool standard_error_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}

void write_standard_error(const char* text, std::size_t size) {
    // The flush makes the progress line appear now, not when the stream's buffering decides.
    std::fwrite(text, 1, size, stderr);
    std::fflush(stderr);
}
