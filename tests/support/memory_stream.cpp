/*
 * Implements the callbacks behind MemorySource and MemorySink: each gets its object back through
 * the context pointer and keeps its counters there, so the object must outlive any stream that
 * calls it.
 */
#include "memory_stream.hpp"

#include <algorithm>

bool MemorySource::read(void* context, unsigned char* buffer, std::size_t size,
                        std::size_t* count) {
    auto* self = static_cast<MemorySource*>(context);
    // `reads` counts every call from 0, so with failing_read 2 the third read moves at most
    // failing_bytes and then reports failure.
    const bool fails = self->reads++ == self->failing_read;
    std::size_t deliver = std::min(size, self->data.size() - self->offset);
    if (fails) deliver = std::min(deliver, self->failing_bytes);
    std::copy_n(self->data.begin() + static_cast<long>(self->offset), deliver, buffer);
    self->offset += deliver;
    *count = deliver;
    return !fails;
}

bool MemorySink::write(void* context, const unsigned char* bytes, std::size_t size) {
    auto* self = static_cast<MemorySink*>(context);
    ++self->writes;
    // Room is zero once data reaches capacity; a larger write stores the part that fits and
    // returns false.
    const std::size_t room = self->capacity - std::min(self->capacity, self->data.size());
    self->data.insert(self->data.end(), bytes, bytes + std::min(size, room));
    return size <= room;
}
