/*
 * Draws a one-line progress report on standard error and redraws it in place with a carriage
 * return. The ProgressLine passed as context holds the start time, the time of the last drawing
 * and whether a line is up. Because `start` and `drawn` are read on every call, they must be set
 * before the first call.
 */
#include "cli/progress_line.hpp"

#include "platform/probe.hpp"

#include <cstdio>
#include <cstring>

void show_progress(void* context, std::uint64_t done, std::uint64_t total) {
    auto* progress = static_cast<ProgressLine*>(context);
    const auto now = std::chrono::steady_clock::now();
    // The last report is always drawn once a line is up, so the line ends at 100 %.
    const bool last = total > 0 && done == total;
    // Once a line is up, redraws come at most every 250 ms, except for the final report.
    if (progress->drawn && !last && now - progress->shown < std::chrono::milliseconds(250)) return;
    // Nothing is drawn until 250 ms after the start, so a run that ends sooner shows no line at
    // all, final report included.
    if (!progress->drawn && now - progress->start < std::chrono::milliseconds(250)) return;
    progress->shown = now;
    progress->drawn = true;
    const double seconds = std::chrono::duration<double>(now - progress->start).count();
    // Example: 512 MiB of 1024 MiB done after 2 s gives 268,435,456 bytes a second. That shows as
    // 0.27 GB/s, 50% and 2 s left. The MiB figures are whole numbers, rounded down by the shift.
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char line[160];
    int length = std::snprintf(line, sizeof line, "\r%s: %llu MiB", progress->program,
                               static_cast<unsigned long long>(done >> 20));
    if (total > 0 && length > 0) {
        const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                " of %llu MiB, %.0f%%, %.2f GB/s, %.0f s left ",
                                static_cast<unsigned long long>(total >> 20),
                                100.0 * static_cast<double>(done) / static_cast<double>(total),
                                rate / 1e9, left);
    } else if (length > 0) {
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                ", %.2f GB/s ", rate / 1e9);
    }
    if (length > 0) write_standard_error(line, std::strlen(line));
}
