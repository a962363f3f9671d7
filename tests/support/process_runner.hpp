// Runs a program as a separate process, as a job runner would start it, and collects what it
// leaves: its exit status and every byte it writes to standard output and standard error.
// POSIX only; the end-to-end tests of the Windows build drive it from Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessOptions {
    std::string folder;                   // the working directory; empty: this process's
    std::vector<std::string> environment; // NAME=VALUE, added to this process's environment
    int standard_output = -1;             // a descriptor given as standard output instead of a pipe
    std::uint64_t file_size_limit = 0;    // bytes a file may grow to (RLIMIT_FSIZE); 0: no limit
    // Called with the process id once the process is started.
    std::function<void(pid_t)> started;
    // The read end of the standard output pipe is closed as soon as this many bytes have
    // come, as by a reader that stops early.
    std::size_t stdout_limit = std::numeric_limits<std::size_t>::max();
};

struct ProcessOutcome {
    int exit_status = -1; // or 128 + the signal that ended the process
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] found through PATH) with standard input /dev/null and SIGPIPE and
// SIGXFSZ at their default actions (death), even when this process ignores them. A process
// that writes more than 64 MiB is killed; one that runs on is waited for.
ProcessOutcome run_process(const std::vector<std::string>& argv,
                           const ProcessOptions& options = {});
