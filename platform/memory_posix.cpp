#include "platform/memory.hpp"

#include <cstdint>
#include <sys/mman.h>

namespace {

// The size of a large page where the system has them (x86-64, ARM64 with 4 KiB pages,
// s390x). Elsewhere the alignment costs nothing and the advice is not taken.
constexpr std::size_t kLargePage = std::size_t{2} << 20;

std::size_t whole_large_pages(std::size_t size) {
    return (size + kLargePage - 1) / kLargePage * kLargePage;
}

} // namespace

unsigned char* allocate_work_buffers(std::size_t size) {
    if (size == 0) return nullptr;
    const std::size_t kept = whole_large_pages(size);
    // A large page more than kept, so that the kept part can start on one; what lies before
    // and after it is given back at once.
    const std::size_t mapped = kept + kLargePage;
    void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(map);
    const std::uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
    const std::size_t before = aligned - start;
    if (before > 0) munmap(map, before);
    if (mapped - before - kept > 0)
        munmap(reinterpret_cast<void*>(aligned + kept), mapped - before - kept);
#ifdef MADV_HUGEPAGE
    // Advice only: where large pages are off or used up, small pages serve.
    madvise(reinterpret_cast<void*>(aligned), kept, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<unsigned char*>(aligned);
}

void free_work_buffers(unsigned char* bytes, std::size_t size) {
    if (bytes != nullptr) munmap(bytes, whole_large_pages(size));
}
