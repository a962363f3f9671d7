// Faults for the end-to-end tests, put into the unchanged program with LD_PRELOAD (Linux):
// its read (and pread), write, ftruncate and close calls on one file come up short, fail, or are
// interrupted at chosen calls, as a failing disk, a full one, a network file system or a
// signal would make them.
//
//   KRD418_FAULT_FILE  the file whose calls are counted, found by device and inode
//   KRD418_FAULTS      CALL@N=WHAT[,CALL@N=WHAT...]: the Nth call (from 1) of CALL (read,
//                      write, ftruncate or close; a pread counts as a read) on that file does
//                      WHAT instead: "fail" (EIO), "eintr" (interrupted before it did
//                      anything), "shrink" (the file is first cut where this call would start
//                      reading, as by another process), or a number of bytes (read and
//                      write: at most that many are moved)
//                      reread@N=change+D: the Nth positional read that starts inside bytes
//                      read before (a part read again) first changes the file's byte D bytes
//                      after where it starts (every bit flipped), as a process writing the
//                      file between the two reads would
//
// A close that fails or is interrupted has closed the descriptor all the same, as on Linux.
// Calls on other files, and every call when the variables are unset, go to the system.
// Calls are counted across all the threads of the program.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum Call { kRead, kWrite, kTruncate, kClose, kReread, kCallKinds };
const char* const kCallNames[kCallKinds] = {"read", "write", "ftruncate", "close", "reread"};

enum class What { fail, interrupt, shrink, shorten, change };

struct Fault {
    int call;
    long number;
    What what;
    std::size_t bytes;
};

constexpr int kMaxFaults = 8;
Fault faults[kMaxFaults];
int fault_count = 0;
std::atomic<long> calls[kCallKinds];

// Read once, as the library is loaded, before the program can start a thread.
__attribute__((constructor)) void read_faults() {
    fault_count = 0;
    const char* text = std::getenv("KRD418_FAULTS");
    while (text != nullptr && *text != '\0' && fault_count < kMaxFaults) {
        const char* at = std::strchr(text, '@');
        if (at == nullptr) return;
        Fault fault{-1, 0, What::fail, 0};
        for (int call = 0; call < kCallKinds; ++call) {
            const std::size_t length = std::strlen(kCallNames[call]);
            if (static_cast<std::size_t>(at - text) == length &&
                std::strncmp(text, kCallNames[call], length) == 0) {
                fault.call = call;
            }
        }
        char* end = nullptr;
        fault.number = std::strtol(at + 1, &end, 10);
        if (fault.call < 0 || *end != '=') return;
        const char* what = end + 1;
        if (std::strncmp(what, "fail", 4) == 0) {
            fault.what = What::fail;
        } else if (std::strncmp(what, "eintr", 5) == 0) {
            fault.what = What::interrupt;
        } else if (std::strncmp(what, "shrink", 6) == 0) {
            fault.what = What::shrink;
        } else if (std::strncmp(what, "change", 6) == 0) {
            fault.what = What::change;
            fault.bytes = what[6] == '+' ? std::strtoul(what + 7, nullptr, 10) : 0;
        } else {
            fault.what = What::shorten;
            fault.bytes = std::strtoul(what, nullptr, 10);
        }
        faults[fault_count++] = fault;
        text = std::strchr(what, ',');
        if (text != nullptr) ++text;
    }
}

bool rereads_watched() {
    for (int k = 0; k < fault_count; ++k)
        if (faults[k].call == kReread) return true;
    return false;
}

// The byte ranges of the fault file read so far by positional reads, to know a part read
// again.
struct Range {
    off64_t start;
    off64_t end;
};
constexpr int kMaxRanges = 1 << 14;
Range ranges[kMaxRanges];
int range_count = 0;
std::mutex ranges_mutex;

bool read_before(off64_t offset) {
    std::lock_guard<std::mutex> lock(ranges_mutex);
    for (int k = 0; k < range_count; ++k)
        if (offset >= ranges[k].start && offset < ranges[k].end) return true;
    return false;
}

void note_read(off64_t offset, ssize_t count) {
    if (count <= 0) return;
    std::lock_guard<std::mutex> lock(ranges_mutex);
    if (range_count < kMaxRanges) ranges[range_count++] = {offset, offset + count};
}

bool is_fault_file(int fd) {
    const char* name = std::getenv("KRD418_FAULT_FILE");
    struct stat file, named;
    return name != nullptr && fstat(fd, &file) == 0 && stat(name, &named) == 0 &&
           file.st_dev == named.st_dev && file.st_ino == named.st_ino;
}

// The fault of this call, if `fd` is the fault file and one is set for the call's number.
const Fault* fault_for(int call, int fd) {
    if (fault_count == 0 || !is_fault_file(fd)) return nullptr;
    const long number = ++calls[call];
    for (int k = 0; k < fault_count; ++k)
        if (faults[k].call == call && faults[k].number == number) return &faults[k];
    return nullptr;
}

// Fails the call when the fault says so; otherwise lowers `*size` to a short count.
bool fails(const Fault* fault, std::size_t* size) {
    if (fault == nullptr) return false;
    if (fault->what == What::shrink) return false;
    if (fault->what == What::shorten) {
        if (size != nullptr && fault->bytes < *size) *size = fault->bytes;
        return false;
    }
    errno = fault->what == What::fail ? EIO : EINTR;
    return true;
}

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Before a positional read of the fault file at `offset`: when it starts inside bytes read
// before, counts it and makes the change set for its number. True when the reads are
// watched, so that the caller notes what it reads.
bool before_positional_read(int fd, off64_t offset) {
    if (!rereads_watched() || !is_fault_file(fd)) return false;
    if (!read_before(offset)) return true;
    const long number = ++calls[kReread];
    for (int k = 0; k < fault_count; ++k) {
        if (faults[k].call != kReread || faults[k].number != number) continue;
        // Through the system's calls, uncounted: the file opened again, one byte flipped.
        const int writer = open(std::getenv("KRD418_FAULT_FILE"), O_RDWR);
        if (writer < 0) continue;
        const off64_t at = offset + static_cast<off64_t>(faults[k].bytes);
        unsigned char byte = 0;
        if (syscall(SYS_pread64, writer, &byte, 1, at) == 1) {
            byte = static_cast<unsigned char>(~byte);
            syscall(SYS_pwrite64, writer, &byte, 1, at);
        }
        syscall(SYS_close, writer);
    }
    return true;
}

} // namespace

extern "C" {

ssize_t read(int fd, void* buffer, std::size_t size) {
    static auto* real = next<ssize_t (*)(int, void*, std::size_t)>("read");
    const Fault* fault = fault_for(kRead, fd);
    if (fault != nullptr && fault->what == What::shrink &&
        truncate(std::getenv("KRD418_FAULT_FILE"), lseek(fd, 0, SEEK_CUR)) != 0)
        return -1;
    if (fails(fault, &size)) return -1;
    return real(fd, buffer, size);
}

// The positional reads of a disk file, counted with the reads: the same faults, the cut at
// the offset asked for.
ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
    static auto* real = next<ssize_t (*)(int, void*, std::size_t, off_t)>("pread");
    const Fault* fault = fault_for(kRead, fd);
    if (fault != nullptr && fault->what == What::shrink &&
        truncate(std::getenv("KRD418_FAULT_FILE"), offset) != 0)
        return -1;
    if (fails(fault, &size)) return -1;
    const bool watched = before_positional_read(fd, offset);
    const ssize_t count = real(fd, buffer, size, offset);
    if (watched) note_read(offset, count);
    return count;
}

ssize_t pread64(int fd, void* buffer, std::size_t size, off64_t offset) {
    static auto* real = next<ssize_t (*)(int, void*, std::size_t, off64_t)>("pread64");
    const Fault* fault = fault_for(kRead, fd);
    if (fault != nullptr && fault->what == What::shrink &&
        truncate(std::getenv("KRD418_FAULT_FILE"), offset) != 0)
        return -1;
    if (fails(fault, &size)) return -1;
    const bool watched = before_positional_read(fd, offset);
    const ssize_t count = real(fd, buffer, size, offset);
    if (watched) note_read(offset, count);
    return count;
}

ssize_t write(int fd, const void* bytes, std::size_t size) {
    static auto* real = next<ssize_t (*)(int, const void*, std::size_t)>("write");
    if (fails(fault_for(kWrite, fd), &size)) return -1;
    return real(fd, bytes, size);
}

int ftruncate(int fd, off_t length) {
    static auto* real = next<int (*)(int, off_t)>("ftruncate");
    if (fails(fault_for(kTruncate, fd), nullptr)) return -1;
    return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    static auto* real = next<int (*)(int, off64_t)>("ftruncate64");
    if (fails(fault_for(kTruncate, fd), nullptr)) return -1;
    return real(fd, length);
}

int close(int fd) {
    static auto* real = next<int (*)(int)>("close");
    const Fault* fault = fault_for(kClose, fd);
    const int result = real(fd);
    return fails(fault, nullptr) ? -1 : result;
}

} // extern "C"
