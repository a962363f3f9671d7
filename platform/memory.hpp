// Memory for the work buffers of a threaded run, from the system rather than the heap, so
// that where the system has large pages the buffers use them: a buffer of a few megabytes
// is then touched in for a few page faults, not one for every 4 KiB, which on some virtual
// machines costs more than the copy into it.
#pragma once

#include <cstddef>

// `size` bytes, aligned to at least 4096, or null when they cannot be had.
unsigned char* allocate_work_buffers(std::size_t size);

// Gives back what allocate_work_buffers gave, with the same size.
void free_work_buffers(unsigned char* bytes, std::size_t size);
