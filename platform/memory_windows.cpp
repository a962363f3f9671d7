#include "platform/memory.hpp"

#include "platform/windows_api.hpp"

// Large pages on Windows need a privilege that batch accounts seldom hold; committed
// small pages serve.
unsigned char* allocate_work_buffers(std::size_t size) {
    if (size == 0) return nullptr;
    return static_cast<unsigned char*>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void free_work_buffers(unsigned char* bytes, std::size_t) {
    if (bytes != nullptr) VirtualFree(bytes, 0, MEM_RELEASE);
}
