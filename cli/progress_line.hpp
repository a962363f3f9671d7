// The progress line the companions draw on standard error with --progress.
#pragma once

#include <chrono>
#include <cstdint>

struct ProgressLine {
    const char* program; // the line's first word
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point shown;
    bool drawn;
};

// Redraws the line in place a few times a second; `context` is a ProgressLine. `total` is 0
// when the size is not known.
void show_progress(void* context, std::uint64_t done, std::uint64_t total);
