// The file layer on POSIX systems. Share modes become advisory locks on disk files: the
// input holds a shared lock and the output an exclusive one, taken without waiting.
#include "platform/file.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int descriptor(PlatformFile file) {
    return static_cast<int>(file.handle);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Devices, pipes and FIFOs are shared freely (two jobs may both write to /dev/null).
// A lock held elsewhere is a failed open; a file system without locks is not.
bool lock_disk_file(int fd, const struct stat& status, int operation) {
    if (!S_ISREG(status.st_mode)) return true;
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;
        errno = kFileLockedElsewhere;
        return false;
    }
}

// Closes a descriptor that the open refuses, keeping the reason for last_file_error.
void refuse(int fd) {
    const int reason = errno;
    close(fd);
    errno = reason;
}

// Whether `name` leads, through symbolic links, to entry 1 of this process's descriptor
// folder, as /dev/stdout, /dev/fd/1, /proc/self/fd/1 and links to them do on Linux. The
// name decides, not the file it opens: another name of the file that standard output
// writes to (`krd418 in log S80 >> log`) is an ordinary output, written from its first
// byte and cut.
bool names_standard_output(const char* name) {
    struct stat descriptors;
    char path[PATH_MAX];
    const std::size_t name_length = std::strlen(name);
    if (stat("/proc/self/fd", &descriptors) != 0 || name_length >= sizeof path) return false;
    std::memcpy(path, name, name_length + 1);
    // As many links as the system itself follows in one name.
    for (int links = 0; links < 40; ++links) {
        struct stat status;
        if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode)) return false;
        char folder[PATH_MAX] = ".";
        const char* slash = std::strrchr(path, '/');
        if (slash != nullptr) {
            const auto folder_length = static_cast<std::size_t>(slash - path);
            std::memcpy(folder, path, folder_length);
            folder[folder_length] = '\0';
            if (folder_length == 0) std::memcpy(folder, "/", 2);
        }
        struct stat folder_status;
        if (std::strcmp(slash != nullptr ? slash + 1 : path, "1") == 0 &&
            stat(folder, &folder_status) == 0 && same_file(folder_status, descriptors)) {
            return true;
        }
        char target[PATH_MAX];
        const ssize_t length = readlink(path, target, sizeof target - 1);
        if (length <= 0) return false;
        target[length] = '\0';
        // A relative target is relative to the link's folder.
        const int written = target[0] == '/'
                                ? std::snprintf(path, sizeof path, "%s", target)
                                : std::snprintf(path, sizeof path, "%s/%s", folder, target);
        if (written < 0 || static_cast<std::size_t>(written) >= sizeof path) return false;
    }
    return false;
}

// The standard output through a copy of descriptor 1: one open file with it, so its offset
// and append mode are those the caller set up (`>> log` appends). It is not locked: a lock
// on an open file shared with the caller would outlive the run.
bool open_standard_output(const struct stat& input_status, PlatformFile* file) {
    struct stat status;
    if (fstat(1, &status) != 0) return false;
    if (same_file(status, input_status)) {
        errno = kFileIsTheInput;
        return false;
    }
    const int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return false;
    file->handle = fd;
    file->standard_output = true;
    return true;
}

int open_retrying(const char* name, int flags) {
    for (;;) {
        const int fd = open(name, flags, 0666);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

} // namespace

void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
    // Under a file-size limit (ulimit -f) the write past it fails instead; the exit status
    // tells, as for a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool write_standard_output(const unsigned char* bytes, std::size_t size) {
    const bool written = std::fwrite(bytes, 1, size, stdout) == size;
    return std::fflush(stdout) == 0 && written;
}

bool open_input_file(const char* name, PlatformFile* file) {
    const int fd = open_retrying(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat status {};
    const bool opened =
        fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode) && lock_disk_file(fd, status, LOCK_SH);
    if (!opened) {
        if (S_ISDIR(status.st_mode)) errno = EISDIR;
        refuse(fd);
        return false;
    }
    file->handle = fd;
    return true;
}

bool open_output_file(const char* name, PlatformFile input, PlatformFile* file) {
    struct stat input_status;
    if (fstat(descriptor(input), &input_status) != 0) return false;
    if (names_standard_output(name)) return open_standard_output(input_status, file);
    // Refused before the open, so that the input is never created, cut or locked here.
    struct stat status {};
    if (stat(name, &status) == 0 && same_file(status, input_status)) {
        errno = kFileIsTheInput;
        return false;
    }
    const int fd = open_retrying(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    // Checked again on the open file, in case the name was moved in between.
    const bool opened = fstat(fd, &status) == 0 && !same_file(status, input_status) &&
                        lock_disk_file(fd, status, LOCK_EX);
    if (!opened) {
        if (same_file(status, input_status)) errno = kFileIsTheInput;
        refuse(fd);
        return false;
    }
    file->handle = fd;
    return true;
}

bool read_file(PlatformFile file, unsigned char* buffer, std::size_t size, std::size_t* count) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(descriptor(file), buffer + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            *count = done;
            return false;
        }
    }
    *count = done;
    return true;
}

bool read_file_stoppable(PlatformFile file, unsigned char* buffer, std::size_t size,
                         std::size_t* count, bool (*stop)(void* context), void* context,
                         bool* stopped) {
    *stopped = false;
    std::size_t done = 0;
    while (done < size) {
        // Waits in slices until there is something to read (or an end or a failure, which
        // the read then tells), asking between them.
        for (;;) {
            pollfd ready{descriptor(file), POLLIN, 0};
            const int answer = poll(&ready, 1, kStopPollMilliseconds);
            if (answer > 0 || (answer < 0 && errno != EINTR)) break;
            if (stop(context)) {
                *stopped = true;
                *count = done;
                return true;
            }
        }
        const ssize_t got = read(descriptor(file), buffer + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            *count = done;
            return false;
        }
        if (done < size && stop(context)) {
            *stopped = true;
            break;
        }
    }
    *count = done;
    return true;
}

bool read_file_at(PlatformFile file, std::uint64_t offset, unsigned char* buffer, std::size_t size,
                  std::size_t* count) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            pread(descriptor(file), buffer + done, size - done, static_cast<off_t>(offset + done));
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            *count = done;
            return false;
        }
    }
    *count = done;
    return true;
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
        const ssize_t put = write(descriptor(file), bytes + done, size - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put == 0 || errno != EINTR) {
            // A write that moves nothing and reports nothing is a full device.
            if (put == 0) errno = ENOSPC;
            ok = false;
            break;
        }
    }
    *written = done;
    return ok;
}

bool disk_file_size(PlatformFile file, std::uint64_t* size) {
    struct stat status;
    if (fstat(descriptor(file), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    *size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool positional_input_size(PlatformFile file, std::uint64_t* size) {
    struct stat status;
    if (fstat(descriptor(file), &status) != 0) return false;
    if (S_ISREG(status.st_mode)) {
        *size = static_cast<std::uint64_t>(status.st_size);
        return true;
    }
    if (!S_ISBLK(status.st_mode)) return false;
    // A block device's size is where its end is; the offset is left at the start again.
    const off_t end = lseek(descriptor(file), 0, SEEK_END);
    if (end < 0 || lseek(descriptor(file), 0, SEEK_SET) != 0) return false;
    *size = static_cast<std::uint64_t>(end);
    return true;
}

void close_input_file(PlatformFile file) {
    close(descriptor(file));
}

bool close_output_file(PlatformFile file, std::uint64_t length) {
    const int fd = descriptor(file);
    bool ok = true;
    struct stat status;
    if (!file.standard_output && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) > length) {
        ok = ftruncate(fd, static_cast<off_t>(length)) == 0;
    }
    // A close that reports an error may mean written bytes were lost (network file systems).
    if (close(fd) != 0 && errno != EINTR) ok = false;
    return ok;
}

int last_file_error() {
    return errno;
}

void describe_file_error(int error, char* text, std::size_t capacity) {
    const char* reason = error == kFileLockedElsewhere ? "another process holds a lock on it"
                         : error == kFileIsTheInput    ? "it is the input file"
                         : error == kFileShrank        ? "it became shorter while it was read"
                         : error == kFileChanged       ? "the input changed while it was read"
                                                       : std::strerror(error);
    std::snprintf(text, capacity, "%s", reason);
}

unsigned available_processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}
