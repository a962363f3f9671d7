// The -j option the companions share.
#pragma once

// The most threads -j takes.
constexpr unsigned kMaxThreadOption = 256;

// Reads -j's number: digits only, 1 to kMaxThreadOption. Leaves `*threads` alone and returns
// false for anything else.
bool read_thread_count(const char* text, unsigned* threads);
