// File probes on POSIX systems, matching the opens of platform/file_posix.cpp: the input
// read-only under a shared advisory lock, the output write-only under an exclusive one.
#include "platform/probe.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

int open_retrying(const char* name, int flags) {
    for (;;) {
        const int fd = open(name, flags);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Tries the lock without waiting and releases it at once. A file system without locks
// does not stop krd418, so only a lock held elsewhere counts.
bool lock_held_elsewhere(int fd, int operation) {
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) {
            flock(fd, LOCK_UN);
            return false;
        }
        if (errno != EINTR) return errno == EWOULDBLOCK;
    }
}

ProbeFault fault_of_errno(int error) {
    switch (error) {
    case ENOENT:
        return ProbeFault::missing;
    case ENOTDIR:
        return ProbeFault::missing_folder;
    case EACCES:
    case EPERM:
    case EROFS:
        return ProbeFault::no_permission;
    case EISDIR:
        return ProbeFault::is_folder;
    default:
        return ProbeFault::unreadable;
    }
}

// The folder that would hold `name`.
std::string parent_folder(const char* name) {
    const std::string path(name);
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A missing file: is it the file or a folder on its path that is missing?
ProbeFault missing_fault(const char* name) {
    struct stat status;
    const std::string folder = parent_folder(name);
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return ProbeFault::missing_folder;
    return ProbeFault::missing;
}

void measure_room(const char* path, std::uint64_t existing, OutputProbe* probe) {
    struct statvfs file_system;
    if (statvfs(path, &file_system) != 0) return;
    probe->room_known = true;
    probe->room =
        static_cast<std::uint64_t>(file_system.f_bavail) * file_system.f_frsize + existing;
}

} // namespace

InputProbe probe_input(const char* name) {
    InputProbe probe{};
    const int fd = open_retrying(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        probe.system_error = errno;
        probe.fault = fault_of_errno(errno);
        if (probe.fault == ProbeFault::missing) probe.fault = missing_fault(name);
        return probe;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        probe.system_error = errno;
        probe.fault = ProbeFault::unreadable;
    } else if (S_ISDIR(status.st_mode)) {
        probe.fault = ProbeFault::is_folder;
    } else if (S_ISREG(status.st_mode)) {
        probe.disk_file = true;
        probe.size = static_cast<std::uint64_t>(status.st_size);
        // krd418 asks for a shared lock: only a writer's exclusive lock stops it.
        if (lock_held_elsewhere(fd, LOCK_SH)) probe.fault = ProbeFault::locked;
    }
    close(fd);
    return probe;
}

OutputProbe probe_output(const char* output_name, const char* input_name) {
    OutputProbe probe{};
    struct stat status;
    if (stat(output_name, &status) != 0) {
        probe.system_error = errno;
        probe.fault = fault_of_errno(errno);
        if (probe.fault != ProbeFault::missing) return probe;
        probe.fault = missing_fault(output_name);
        if (probe.fault == ProbeFault::missing_folder) return probe;
        // krd418 would create it: the folder must let this user add a file.
        const std::string folder = parent_folder(output_name);
        probe.fault =
            access(folder.c_str(), W_OK | X_OK) == 0 ? ProbeFault::none : ProbeFault::no_permission;
        if (probe.fault != ProbeFault::none) probe.system_error = EACCES;
        measure_room(folder.c_str(), 0, &probe);
        return probe;
    }
    probe.exists = true;
    struct stat input_status;
    if (stat(input_name, &input_status) == 0 && input_status.st_dev == status.st_dev &&
        input_status.st_ino == status.st_ino) {
        probe.fault = ProbeFault::same_file;
        return probe;
    }
    if (S_ISDIR(status.st_mode)) {
        probe.fault = ProbeFault::is_folder;
        return probe;
    }
    if (!S_ISREG(status.st_mode)) {
        // Opening a FIFO for writing would wait for a reader, or be taken as one.
        probe.device = true;
        if (access(output_name, W_OK) != 0) {
            probe.system_error = errno;
            probe.fault = ProbeFault::no_permission;
        }
        return probe;
    }
    // Without O_CREAT or O_TRUNC: the file is neither created nor emptied.
    const int fd = open_retrying(output_name, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        probe.system_error = errno;
        probe.fault = fault_of_errno(errno);
        return probe;
    }
    if (lock_held_elsewhere(fd, LOCK_EX)) probe.fault = ProbeFault::locked;
    close(fd);
    measure_room(output_name, static_cast<std::uint64_t>(status.st_size), &probe);
    return probe;
}

std::size_t shift_jis_to_utf8(const unsigned char* bytes, std::size_t size, char* output,
                              std::size_t capacity) {
    // Code page 932, as on Windows, so that 0x5C and 0x7E read the same on both systems.
    iconv_t converter = iconv_open("UTF-8", "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1)) return 0;
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
    std::size_t in_left = size;
    char* out = output;
    std::size_t out_left = capacity;
    while (in_left > 0) {
        if (iconv(converter, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG || out_left == 0) break;
        // An invalid or incomplete sequence: one byte becomes '?'.
        *out++ = '?';
        --out_left;
        ++in;
        --in_left;
    }
    iconv_close(converter);
    return capacity - out_left;
}

bool standard_error_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

void write_standard_error(const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(STDERR_FILENO, text, size);
        if (put <= 0) {
            if (put < 0 && errno == EINTR) continue;
            return;
        }
        text += put;
        size -= static_cast<std::size_t>(put);
    }
}
