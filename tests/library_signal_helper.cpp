// A host program for the library's file call, run by the library tests as a separate
// process so that a signal that ends it is a failed test rather than a dead test runner.
//
//   krd418_library_signal_helper OUTPUT SETUP THREADS INPUT [FILE]
//
// OUTPUT: "file" (FILE, opened by the library), "pipe" or "socket" (standard output made a
// pipe or a socket whose other end is closed, and "/dev/stdout" given to the library).
// SETUP, what the host has done about SIGPIPE and SIGXFSZ before the call: "default"
// (their default actions), "handler" (a handler of its own for each), "blocked" (both
// blocked in the calling thread) or "pending" (both blocked and raised, so pending).
// It writes one line to standard error:
//   status=S error=E written=W actions=same|changed mask=same|changed pending=P caught=C
// P lists the two signals pending after the call ("PIPE", "XFSZ", "PIPE,XFSZ" or "none");
// C counts the host handler's calls, after the host unblocks what it had not blocked itself.
#include <krd418.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t caught = 0;

void count_signal(int) {
    caught = caught + 1;
}

bool same_action(const struct sigaction& a, const struct sigaction& b) {
    return a.sa_handler == b.sa_handler && a.sa_flags == b.sa_flags;
}

bool same_mask(const sigset_t& a, const sigset_t& b) {
    for (int signal = 1; signal < 32; ++signal) {
        if (sigismember(&a, signal) != sigismember(&b, signal)) return false;
    }
    return true;
}

int usage() {
    std::fputs("usage: krd418_library_signal_helper file|pipe|socket "
               "default|handler|blocked|pending THREADS INPUT [FILE]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    const std::string output = argv[1];
    const std::string setup = argv[2];
    const auto threads = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const char* input = argv[4];
    const char* output_name = "/dev/stdout";
    if (output == "file") {
        if (argc < 6) return usage();
        output_name = argv[5];
    } else if (output == "pipe" || output == "socket") {
        int ends[2];
        const int made = output == "pipe" ? pipe(ends) : socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        if (made != 0 || dup2(ends[1], STDOUT_FILENO) < 0) return 3;
        close(ends[0]);
        close(ends[1]);
    } else {
        return usage();
    }

    const int signals[] = {SIGPIPE, SIGXFSZ};
    sigset_t both;
    sigemptyset(&both);
    for (int signal : signals)
        sigaddset(&both, signal);
    for (int signal : signals) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        if (setup == "handler") action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    if (setup == "blocked" || setup == "pending") pthread_sigmask(SIG_BLOCK, &both, nullptr);
    if (setup == "pending") {
        for (int signal : signals)
            raise(signal);
    }

    struct sigaction before[2], after[2];
    for (int k = 0; k < 2; ++k)
        sigaction(signals[k], nullptr, &before[k]);
    sigset_t mask_before, mask_after;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);

    krd418_job* job = nullptr;
    const char* fields[] = {"/8-12", "/40-20"};
    if (krd418_job_new("S80", fields, 2, &job) != KRD418_OK) return 4;
    krd418_file_result result{};
    const krd418_status status = krd418_convert_file(job, input, output_name, threads, &result);
    krd418_job_free(job);

    for (int k = 0; k < 2; ++k)
        sigaction(signals[k], nullptr, &after[k]);
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    std::string pending_names;
    if (sigismember(&pending, SIGPIPE) == 1) pending_names += "PIPE";
    if (sigismember(&pending, SIGXFSZ) == 1)
        pending_names += pending_names.empty() ? "XFSZ" : ",XFSZ";
    if (pending_names.empty()) pending_names = "none";
    // A signal left pending by the call would be delivered (or end the process) here.
    if (setup != "blocked" && setup != "pending") pthread_sigmask(SIG_UNBLOCK, &both, nullptr);

    std::fprintf(
        stderr, "status=%d error=%d written=%llu actions=%s mask=%s pending=%s caught=%d\n",
        static_cast<int>(status), result.system_error,
        static_cast<unsigned long long>(result.written),
        same_action(before[0], after[0]) && same_action(before[1], after[1]) ? "same" : "changed",
        same_mask(mask_before, mask_after) ? "same" : "changed", pending_names.c_str(),
        static_cast<int>(caught));
    return 0;
}
