// krd418-parallel: krd418's conversion with the work of one file shared between threads.
// A drop-in for krd418 in a job: the same arguments after the options, the same messages,
// the same exit status (1 success, 0 failure) and the same output bytes. Unlike krd418 it
// names, on standard error, why a file failed.
#include "cli/command_line.hpp"
#include "convert/kernels.hpp"
#include "parallel/parallel_convert.hpp"
#include "platform/file.hpp"
#include "platform/probe.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef KRD418_VERSION
#define KRD418_VERSION "unknown"
#endif

namespace {

constexpr int kSuccess = 1;
constexpr int kFailure = 0;

constexpr unsigned kMaxThreadOption = 256;

const char kUsageLine[] = "usage: krd418-parallel [OPTIONS] INPUT OUTPUT S<record length> "
                          "[/<start>-<length> ...]\n";

const char kHelp[] =
    "\n"
    "Converts as krd418 does, with the same arguments, messages, exit status and output\n"
    "bytes, and shares the work of one file between threads.\n"
    "\n"
    "  -j N        converting threads, 1 to 256 (default: as many as pay with the kernel\n"
    "              set in use, never more than the processors this process may run on;\n"
    "              default here: %u)\n"
    "  --progress  a progress line on standard error, when it is a terminal\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "  --          ends the options, for an input whose name starts with -\n"
    "\n"
    "Exit status: 1 success, 0 failure, as for krd418. When a file fails, one line on\n"
    "standard error names it and the system's reason; the output then holds the converted\n"
    "stream up to the first byte that could not be written.\n";

// The kernel set a run uses, as KRD418_KERNELS may force it.
const char* kernel_set_name() {
    return choose_kernel_set(std::getenv("KRD418_KERNELS")).name;
}

void write_error_text(const std::string& text) {
    write_standard_error(text.data(), text.size());
}

// How a name (or any argument) is shown in a message: valid UTF-8 as it is, except control
// characters (C0, DEL, C1), so a name can neither start a line of its own nor send a
// terminal a command. Those, and every byte that is not part of valid UTF-8, are shown as
// \xHH, and a backslash as \\, so the bytes of the name can always be told back.
std::string shown_name(const char* name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    const auto escape = [&](unsigned char byte) {
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 15];
    };
    std::size_t k = 0;
    while (bytes[k] != 0) {
        const unsigned char lead = bytes[k];
        if (lead == '\\') {
            shown += "\\\\";
            ++k;
            continue;
        }
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F)
                escape(lead);
            else
                shown += static_cast<char>(lead);
            ++k;
            continue;
        }
        // The length of a well-formed sequence that starts here, 0 if none does: no overlong
        // form, no surrogate, nothing beyond U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        for (std::size_t j = 1; j < length; ++j) {
            const unsigned char next = bytes[k + j];
            if (next < (j == 1 ? low : 0x80) || next > (j == 1 ? high : 0xBF)) {
                length = 0;
                break;
            }
        }
        // C1 controls (U+0080 to U+009F) are escaped byte by byte.
        if (length == 0 || (lead == 0xC2 && bytes[k + 1] < 0xA0)) {
            escape(lead);
            ++k;
            continue;
        }
        shown.append(name + k, length);
        k += length;
    }
    return shown;
}

int usage_error(const std::string& why) {
    write_error_text("krd418-parallel: " + why + "\n" + kUsageLine);
    return kFailure;
}

bool read_thread_count(const char* text, unsigned* threads) {
    if (*text == '\0') return false;
    unsigned value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + static_cast<unsigned>(*c - '0');
        if (value > kMaxThreadOption) return false;
    }
    if (value == 0) return false;
    *threads = value;
    return true;
}

// The progress line, redrawn in place a few times a second.
struct Progress {
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point shown;
    bool drawn;
};

void show_progress(void* context, std::uint64_t done, std::uint64_t total) {
    auto* progress = static_cast<Progress*>(context);
    const auto now = std::chrono::steady_clock::now();
    // The last report is always drawn once a line is up, so the line ends at 100 %.
    const bool last = total > 0 && done == total;
    if (progress->drawn && !last && now - progress->shown < std::chrono::milliseconds(250)) return;
    if (!progress->drawn && now - progress->start < std::chrono::milliseconds(250)) return;
    progress->shown = now;
    progress->drawn = true;
    const double seconds = std::chrono::duration<double>(now - progress->start).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char line[160];
    int length = std::snprintf(line, sizeof line, "\rkrd418-parallel: %llu MiB",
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

// One line naming the file that failed and the system's reason.
void report_fault(const ParallelOutcome& outcome, const CommandLine& job) {
    const char* what = "";
    const char* file = "";
    switch (outcome.fault) {
    case FileFault::none:
    case FileFault::cancelled: // never asked for here
        return;
    case FileFault::open_input:
        what = "cannot open ", file = job.input_name;
        break;
    case FileFault::open_output:
        what = "cannot open ", file = job.output_name;
        break;
    case FileFault::read:
        what = "cannot read ", file = job.input_name;
        break;
    case FileFault::write:
        what = "cannot write ", file = job.output_name;
        break;
    case FileFault::close_output:
        what = "cannot finish ", file = job.output_name;
        break;
    case FileFault::resources:
        write_error_text("krd418-parallel: cannot have the memory or threads of the run\n");
        return;
    }
    char reason[256];
    describe_file_error(outcome.system_error, reason, sizeof reason);
    write_error_text(std::string("krd418-parallel: ") + what + shown_name(file) + ": " + reason +
                     "\n");
}

} // namespace

int main(int argc, char** argv) {
    prepare_process();
    ParallelOptions options{0, nullptr, nullptr};
    bool progress_wanted = false;
    int first = 1;
    for (; first < argc; ++first) {
        const char* option = argv[first];
        // A lone - is a name, as krd418 takes it.
        if (option[0] != '-' || option[1] == '\0') break;
        if (std::strcmp(option, "--") == 0) {
            ++first;
            break;
        }
        if (std::strcmp(option, "--help") == 0) {
            std::fputs(kUsageLine, stdout);
            std::printf(kHelp, default_thread_count(available_processors(), kernel_set_name()));
            return std::fflush(stdout) == 0 ? kSuccess : kFailure;
        }
        if (std::strcmp(option, "--version") == 0) {
            std::fputs("krd418-parallel " KRD418_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 ? kSuccess : kFailure;
        }
        if (std::strcmp(option, "--progress") == 0) {
            progress_wanted = true;
        } else if (std::strncmp(option, "-j", 2) == 0) {
            // -j N or -jN.
            const char* count = option[2] != '\0'  ? option + 2
                                : first + 1 < argc ? argv[++first]
                                                   : "";
            if (!read_thread_count(count, &options.threads))
                return usage_error("-j needs a number of threads from 1 to 256");
        } else {
            return usage_error("unknown option " + shown_name(option));
        }
    }

    // The job's own arguments, read as krd418 reads them.
    const int job_argc = argc - first + 1;
    const char* const* job_argv = const_cast<const char* const*>(argv + first - 1);
    CommandLine job;
    const CommandLineFault fault = parse_command_line(job_argc, job_argv, &job);
    if (fault != CommandLineFault::none) {
        const Message message = fault_message(fault);
        write_standard_output(message.bytes, message.size);
        return kFailure;
    }

    Progress progress{std::chrono::steady_clock::now(), {}, false};
    if (progress_wanted && standard_error_is_terminal()) {
        options.progress = show_progress;
        options.progress_context = &progress;
    }
    const ParallelOutcome outcome = convert_file_parallel(job.input_name, job.output_name,
                                                          job.fields, job.record_size, options);
    if (progress.drawn) write_error_text("\n");
    report_fault(outcome, job);
    return outcome.result != 0 ? kSuccess : kFailure;
}
