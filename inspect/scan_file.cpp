/*
 * Reads the input once, in reads of whole records, and hands each read to three users in turn: the
 * sample buffer until it holds kLengthSampleBytes, the descriptor-word follower, and the record
 * scanner when krd418 accepts the command line. A progress line goes to standard error on a
 * terminal once a second has passed; it is refreshed at most every 250 ms and blanked at the end.
 * After the loop, only the last read can leave a tail past its whole records, and finish_scan
 * takes it as trailing bytes. The record length is then guessed twice, with and without the given
 * length, and the scan and the output room check count only for an accepted line.
 */
#include "inspect/scan_file.hpp"

#include "inspect/scan.hpp"
#include "platform/file.hpp"
#include "platform/probe.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The progress line, on a terminal only, once a scan has taken a second.
struct Progress {
    bool on;
    std::uint64_t total; // 0 when the size is not known
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point next;
    bool shown;
};

void show_progress(Progress* p, std::uint64_t done) {
    if (!p->on) return;
    const auto now = std::chrono::steady_clock::now();
    // Throttle: redrawing on every read would flood the terminal, so calls before `next` return
    // without writing.
    if (now < p->next) return;
    p->next = now + std::chrono::milliseconds(250);
    const double elapsed = std::chrono::duration<double>(now - p->start).count();
    char line[128];
    int size;
    // A file that has grown past its probed size falls back to the plain line. Example: 30 s
    // elapsed with 200 of 800 MiB done gives 30 × 600 / 200 = 90 s left.
    if (p->total > 0 && done > 0 && done <= p->total) {
        // Time left at the speed so far.
        const double left =
            elapsed * static_cast<double>(p->total - done) / static_cast<double>(done);
        size = std::snprintf(line, sizeof line,
                             "\rkrd418-inspect: %llu of %llu MiB (%d%%), %d s left   ",
                             static_cast<unsigned long long>(done >> 20),
                             static_cast<unsigned long long>(p->total >> 20),
                             static_cast<int>(100 * done / p->total), static_cast<int>(left + 0.5));
    } else {
        size = std::snprintf(line, sizeof line, "\rkrd418-inspect: %llu MiB read   ",
                             static_cast<unsigned long long>(done >> 20));
    }
    write_standard_error(line, static_cast<std::size_t>(size));
    p->shown = true;
}

void end_progress(const Progress& p) {
    if (!p.shown) return;
    // The spaces overwrite the progress text, and the carriage returns put the cursor back at the
    // line's start.
    const char blank[] = "\r                                                            \r";
    write_standard_error(blank, sizeof blank - 1);
}
} // namespace

// Reads the input once: the scan of whole records (when krd418 accepts the command line),
// the sample for the record length and the causes, and the descriptor words.
void scan_file(const Arguments& arguments, const Review& review, Report* report, Gathered* gathered,
               unsigned char* sample) {
    gathered->sample = sample;
    const Options& options = arguments.options;
    // A rejected line gives no record size, so 1 keeps the chunk and whole-record arithmetic
    // valid; the scanner is then never fed.
    const std::int32_t record_size = report->accepted ? review.command.command_line.record_size : 1;
    PlatformFile file{};
    if (!open_input_file(arguments.operands[0], &file)) {
        report->problems.push_back({"input-unreadable", "the input cannot be opened"});
        return;
    }
    // Whole records, about 1 MiB a read; the first few MiB are kept as the sample.
    const std::size_t chunk = ((std::size_t{1} << 20) / static_cast<std::size_t>(record_size)) *
                              static_cast<std::size_t>(record_size);
    // Example: with 300-byte records, 1048576 / 300 = 3495 records, so each read asks for 1048500
    // bytes.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
    Scanner* scanner = create_scanner(review.command.command_line.fields, record_size,
                                      {options.show, options.long_run});
    const auto now = std::chrono::steady_clock::now();
    Progress progress{standard_error_is_terminal() && !options.json,
                      review.input.disk_file ? review.input.size : 0, now,
                      now + std::chrono::seconds(1), false};
    // Kept outside the loop so the last read's tail can be passed to finish_scan.
    std::size_t got = 0;
    bool read_ok = true;
    for (;;) {
        read_ok = read_file(file, buffer.get(), chunk, &got);
        const std::size_t whole =
            got / static_cast<std::size_t>(record_size) * static_cast<std::size_t>(record_size);
        // Once the sample is full, `keep` is 0 and nothing more is copied.
        const std::size_t keep = std::min(got, kLengthSampleBytes - gathered->sample_size);
        std::memcpy(sample + gathered->sample_size, buffer.get(), keep);
        gathered->sample_size += keep;
        follow_descriptor_words(gathered, buffer.get(), got);
        if (report->accepted) scan_records(scanner, buffer.get(), whole);
        show_progress(&progress, gathered->size);
        // A short read or a failed read both end the loop.
        if (!read_ok || got < chunk) break;
    }
    end_progress(progress);
    close_input_file(file);
    const std::size_t whole =
        got / static_cast<std::size_t>(record_size) * static_cast<std::size_t>(record_size);
    const ScanResult& result =
        finish_scan(scanner, buffer.get() + whole, read_ok ? got - whole : 0);
    if (!read_ok)
        report->problems.push_back(
            {"input-unreadable", "reading the input failed after " +
                                     std::to_string(gathered->size) +
                                     " bytes; krd418 would exit with 0 (failure)"});
    report->guessed = true;
    report->guess = guess_record_length(sample, gathered->sample_size, record_size, gathered->size);
    // The content's own length, with no line given: the given one is weighed against it.
    report->own_guess = guess_record_length(sample, gathered->sample_size, 0, gathered->size);
    if (report->accepted) {
        report->scanned = true;
        // Copied here because `result` refers into the scanner, which is destroyed below.
        report->scan = result;
        if (arguments.output_given)
            review_room(review.output, arguments.operands[1], result.output_bytes,
                        &report->problems);
    }
    destroy_scanner(scanner);
}
