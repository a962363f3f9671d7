// A Windows test helper for the end-to-end tests: runs a program while another process
// holds a file open, or while it feeds the program's input through a named pipe.
//
//   krd418_windows_helper read FILE PROGRAM [ARGUMENT]...
//       FILE open for reading, shared with readers only
//   krd418_windows_helper read-sharing-writes FILE PROGRAM [ARGUMENT]...
//       FILE open for reading, shared with readers and writers
//   krd418_windows_helper write FILE PROGRAM [ARGUMENT]...
//       FILE open for writing, shared with readers and writers
//   krd418_windows_helper pipe PIPE DATA PROGRAM [ARGUMENT]...
//       the bytes of the file DATA written in small pieces to the new named pipe PIPE,
//       which is then closed
//
// Standard output and error are the program's, and so is the exit status; 125 means the
// helper itself failed (FILE could not be opened, the program not started).
#include "platform/windows_api.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kHelperFailed = 125;

// One argument quoted so the C runtime of the started program reads it back unchanged.
void append_quoted(const std::string& argument, std::string* command_line) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        *command_line += argument;
        return;
    }
    *command_line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        command_line->append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        *command_line += c;
    }
    command_line->append(2 * backslashes, '\\');
    *command_line += '"';
}

bool inheritable(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ||
           SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

// Starts the program with this process's standard handles; a null handle on failure.
HANDLE start_program(int argc, char** argv) {
    std::string command_line;
    for (int k = 0; k < argc; ++k) {
        if (k > 0) command_line += ' ';
        append_quoted(argv[k], &command_line);
    }
    if (!inheritable(STD_INPUT_HANDLE) || !inheritable(STD_OUTPUT_HANDLE) ||
        !inheritable(STD_ERROR_HANDLE)) {
        return nullptr;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(argv[0], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

int wait_for_program(HANDLE process) {
    DWORD status = kHelperFailed;
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    return static_cast<int>(status);
}

int hold_file_and_run(const char* name, DWORD access, DWORD share, int argc, char** argv) {
    const HANDLE held =
        CreateFileA(name, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return kHelperFailed;
    const HANDLE process = start_program(argc, argv);
    const int status = process != nullptr ? wait_for_program(process) : kHelperFailed;
    CloseHandle(held);
    return status;
}

// Waits for an overlapped operation on the pipe, or for the program to end first (it may
// never open the pipe). Returns false in that case or when the operation failed.
bool finish(HANDLE pipe, OVERLAPPED* overlapped, BOOL started, HANDLE process, DWORD* count) {
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return GetLastError() == ERROR_PIPE_CONNECTED;
    const HANDLE events[2] = {overlapped->hEvent, process};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, overlapped, count, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, overlapped, count, FALSE) != 0;
}

int feed_pipe_and_run(const char* pipe_name, const char* data_name, int argc, char** argv) {
    std::ifstream data_file(data_name, std::ios::binary);
    if (!data_file) return kHelperFailed;
    const std::vector<char> data{std::istreambuf_iterator<char>(data_file), {}};
    const HANDLE pipe = CreateNamedPipeA(pipe_name, PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return kHelperFailed;
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE process = start_program(argc, argv);
    if (process == nullptr) {
        CloseHandle(pipe);
        return kHelperFailed;
    }
    DWORD count = 0;
    bool open = finish(pipe, &overlapped, ConnectNamedPipe(pipe, &overlapped), process, &count);
    // Pieces of 1 to 5000 bytes, so the program's reads come back short.
    std::uint32_t random = 12345;
    for (std::size_t sent = 0; open && sent < data.size();) {
        random = random * 1103515245u + 12345u;
        const std::size_t left = data.size() - sent;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(1 + random % 5000, left));
        ResetEvent(overlapped.hEvent);
        open = finish(pipe, &overlapped,
                      WriteFile(pipe, data.data() + sent, piece, nullptr, &overlapped), process,
                      &count) &&
               count > 0;
        sent += count;
    }
    // Closing the server's end, unlike disconnecting it, lets the reader take what is left
    // in the pipe before it sees the end.
    if (open) FlushFileBuffers(pipe);
    CloseHandle(pipe);
    CloseHandle(overlapped.hEvent);
    return wait_for_program(process);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "read") == 0)
        return hold_file_and_run(argv[2], GENERIC_READ, FILE_SHARE_READ, argc - 3, argv + 3);
    if (argc >= 4 && std::strcmp(argv[1], "read-sharing-writes") == 0)
        return hold_file_and_run(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 argc - 3, argv + 3);
    if (argc >= 4 && std::strcmp(argv[1], "write") == 0)
        return hold_file_and_run(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 argc - 3, argv + 3);
    if (argc >= 5 && std::strcmp(argv[1], "pipe") == 0)
        return feed_pipe_and_run(argv[2], argv[3], argc - 4, argv + 4);
    std::fputs("usage: krd418_windows_helper read|read-sharing-writes|write FILE PROGRAM "
               "[ARGUMENT]...\n"
               "       krd418_windows_helper pipe PIPE DATA PROGRAM [ARGUMENT]...\n",
               stderr);
    return kHelperFailed;
}
