// What the end-to-end drivers share around the process runner: how the program under test
// is started (KRD418_TARGET, KRD418_LAUNCHER, KRD418_WINDOWS_HELPER), a fresh folder per
// case, whole files read and written as bytes, and random record files with the reference
// engine's output for them. POSIX only, like the process runner.
#pragma once

#include "convert/convert_file.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// True when KRD418_TARGET=windows: the program is a Windows build run under a launcher.
bool windows_target();

// The words of KRD418_LAUNCHER (e.g. "wine"), put in front of the program; none when unset.
std::vector<std::string> launcher_words();

// The Windows helper named by KRD418_WINDOWS_HELPER followed by `arguments`: it runs the
// program while it holds a file open or feeds a named pipe. Empty arguments give no words;
// a missing variable is a test failure.
std::vector<std::string> windows_helper(const std::vector<std::string>& arguments);

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// `size` bytes of records: JIS-like pairs and other bytes, a few 0x00, and "22D" markers at
// some multiples of 256 bytes; the same for the same seed.
std::string random_records(std::size_t size, std::uint64_t seed);

// What the reference engine makes of a file's bytes.
std::string reference_output(const std::string& input, std::int32_t record_size,
                             const FieldTable& table);

// A fresh folder under the system's temporary folder, named from `prefix`, removed with
// everything in it (permissions restored first) when the object goes.
class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};
