/*
 * Starts a child with fork and execvpe and captures its standard error, plus standard output
 * unless a descriptor is given, through close-on-exec pipes. Both pipes are drained with poll
 * until each reaches end of file or is closed early. Only after that is the child reaped and its
 * wait status turned into one number.
 */
#include "process_runner.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr std::size_t kMaxCapturedBytes = std::size_t{64} << 20;

// This process's environment with `added` put in, replacing entries of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& added) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The name keeps its '=', so an added "PATHX=..." does not replace "PATH"; an entry with
        // no '=' gives an empty name, which any added entry replaces.
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& add : added)
            replaced = replaced || add.compare(0, name.size(), name) == 0;
        if (!replaced) entries.push_back(text);
    }
    entries.insert(entries.end(), added.begin(), added.end());
    return entries;
}

// The pointers point into `words`, which must stay alive and unresized until exec; the trailing
// null ends the array as exec requires.
std::vector<char*> pointers_to(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ProcessOutcome run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // Everything the child needs is made before the fork: only async-signal-safe calls
    // follow it, as the tests run threads of their own.
    std::vector<std::string> words = argv;
    std::vector<std::string> environment = environment_with(options.environment);
    const std::vector<char*> argv_pointers = pointers_to(words);
    const std::vector<char*> environment_pointers = pointers_to(environment);
    const bool capture_out = options.standard_output < 0;

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    // Any failed pipe gives the default outcome, exit status -1.
    if ((capture_out && pipe2(out_pipe, O_CLOEXEC) != 0) || pipe2(err_pipe, O_CLOEXEC) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        const int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(null_input, 0);
        // dup2 leaves descriptors 0 to 2 without close-on-exec, so they survive exec while the
        // original pipe ends close.
        dup2(capture_out ? out_pipe[1] : options.standard_output, 1);
        dup2(err_pipe[1], 2);
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGXFSZ, SIG_DFL);
        if (options.file_size_limit > 0) {
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            // A failed limit, chdir or exec all give 127, so the status alone cannot tell them
            // apart.
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(127);
        execvpe(argv_pointers[0], argv_pointers.data(), environment_pointers.data());
        _exit(127);
    }
    // The parent drops its write ends so that read sees end of file once the child's side closes;
    // this happens before the fork check, so they are closed either way.
    if (capture_out) close(out_pipe[1]);
    close(err_pipe[1]);
    if (child < 0) {
        if (capture_out) close(out_pipe[0]);
        close(err_pipe[0]);
        return {};
    }
    if (options.started) options.started(child);

    ProcessOutcome outcome;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    // Without capture, fds[0].fd stays -1, which poll ignores and the loop skips.
    int open_pipes = capture_out ? 2 : 1;
    auto close_pipe = [&](int k) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_pipes;
    };
    // A limit of 0 closes the read end before any byte is read, so the child's first write to
    // standard output meets a closed pipe.
    if (capture_out && options.stdout_limit == 0) close_pipe(0);
    // No time limit: a loaded machine may run a program for long; a hang is left to the
    // test runner's limit.
    while (open_pipes > 0) {
        // A failed or interrupted poll is simply retried.
        if (poll(fds, 2, -1) <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char chunk[65536];
            const ssize_t got = read(fds[k].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[k]->append(chunk, static_cast<std::size_t>(got));
                // The limit is checked after appending, so out can pass it by up to one chunk:
                // with a limit of 10, a 100-byte read keeps all 100 bytes.
                if (k == 0 && outcome.out.size() >= options.stdout_limit) close_pipe(0);
                // A program gone wrong (one that copies an endless input, say) fails its
                // test instead of filling the memory.
                if (sinks[k]->size() > kMaxCapturedBytes) kill(child, SIGKILL);
            } else {
                // End of file and a read error alike close that pipe and stop its polling.
                close_pipe(k);
            }
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    // exit(3) gives 3; death by SIGKILL gives 128 + 9 = 137.
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}
