// krd418-parallel: krd418's conversion with the work of one file shared between threads.
// A drop-in for krd418 in a job: the same arguments after the options, the same messages,
// the same exit status (1 success, 0 failure) and the same output bytes. Unlike krd418 it
// names, on standard error, why a file failed.
#include "cli/command_line.hpp"
#include "cli/progress_line.hpp"
#include "cli/shown_name.hpp"
#include "cli/thread_option.hpp"
#include "convert/kernels.hpp"
#include "parallel/parallel_convert.hpp"
#include "platform/file.hpp"
#include "platform/probe.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef KRD418_VERSION
#define KRD418_VERSION "unknown"
#endif

namespace {

// Every return from main goes through these two values, usage errors included.
constexpr int kSuccess = 1;
constexpr int kFailure = 0;

// Printed on standard output before the help text, and on standard error after each usage error.
const char kUsageLine[] = "usage: krd418-parallel [OPTIONS] INPUT OUTPUT S<record length> "
                          "[/<start>-<length> ...]\n";

// A printf format with one %u for the default thread count that main passes, so the text may hold
// no other conversion and no bare percent sign.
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
    // This is the same lookup the conversion makes, so the default in the help text matches the
    // one a run would choose.
    return choose_kernel_set(std::getenv("KRD418_KERNELS")).name;
}

void write_error_text(const std::string& text) {
    write_standard_error(text.data(), text.size());
}

int usage_error(const std::string& why) {
    // The reason and the usage line are passed in a single call.
    write_error_text("krd418-parallel: " + why + "\n" + kUsageLine);
    return kFailure;
}

// One line naming the file that failed and the system's reason.
void report_fault(const ParallelOutcome& outcome, const CommandLine& job) {
    // Left empty only on the cases that return before the message; every case that reaches the
    // message sets both.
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
    // No file is involved here, so this case writes its own line and gives no system reason.
    case FileFault::resources:
        write_error_text("krd418-parallel: cannot have the memory or threads of the run\n");
        return;
    }
    char reason[256];
    describe_file_error(outcome.system_error, reason, sizeof reason);
    // For example, "krd418-parallel: cannot read in.dat: " followed by the system's text.
    write_error_text(std::string("krd418-parallel: ") + what + shown_name(file) + ": " + reason +
                     "\n");
}

} // namespace

int main(int argc, char** argv) {
    prepare_process();
    // Zero threads lets convert_file_parallel pick the default count. The progress callback stays
    // null unless --progress is given and standard error is a terminal.
    ParallelOptions options{0, nullptr, nullptr};
    bool progress_wanted = false;
    // Ends as the index of the first argument that is not an option; options are read only before
    // it.
    int first = 1;
    for (; first < argc; ++first) {
        const char* option = argv[first];
        // A lone - is a name, as krd418 takes it.
        if (option[0] != '-' || option[1] == '\0') break;
        if (std::strcmp(option, "--") == 0) {
            // Steps past -- so that it is not read as the input name.
            ++first;
            break;
        }
        if (std::strcmp(option, "--help") == 0) {
            std::fputs(kUsageLine, stdout);
            std::printf(kHelp, default_thread_count(available_processors(), kernel_set_name()));
            // A failed flush of standard output fails the run.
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
    // The cast only adds const.
    const char* const* job_argv = const_cast<const char* const*>(argv + first - 1);
    CommandLine job;
    const CommandLineFault fault = parse_command_line(job_argc, job_argv, &job);
    if (fault != CommandLineFault::none) {
        const Message message = fault_message(fault);
        write_standard_output(message.bytes, message.size);
        return kFailure;
    }

    // Lives on main's stack for the whole conversion, since the options hold a pointer to it.
    ProgressLine progress{"krd418-parallel", std::chrono::steady_clock::now(), {}, false};
    if (progress_wanted && standard_error_is_terminal()) {
        options.progress = show_progress;
        options.progress_context = &progress;
    }
    const ParallelOutcome outcome = convert_file_parallel(job.input_name, job.output_name,
                                                          job.fields, job.record_size, options);
    // Ends a drawn progress line so that a fault line that follows starts on a line of its own.
    if (progress.drawn) write_error_text("\n");
    report_fault(outcome, job);
    // A nonzero result is success, in krd418's exit convention.
    return outcome.result != 0 ? kSuccess : kFailure;
}
