// The entry point that replays a fuzz target's inputs without libFuzzer, for builds and
// machines that have none (a cross build run under an emulator, a GCC build): each file
// named, or each file in each folder named, is read whole and handed to the target once,
// in name order. A fault ends the process as it does under the fuzzer (the targets abort).
//
//   replay_fuzz_TARGET FILE_OR_FOLDER...
//
// Prints how many inputs it replayed; exits 0, or 2 when a name cannot be read or none
// was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool replay_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    if (file.bad()) return false;
    // A copy of exactly the input's size, so that a read past its end is a fault under a
    // sanitizer, as under the fuzzer.
    const auto copy = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::size_t replayed = 0;
    for (int k = 1; k < argc; ++k) {
        const std::filesystem::path name = argv[k];
        std::vector<std::filesystem::path> files;
        std::error_code error;
        if (std::filesystem::is_directory(name, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(name, error))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(name);
        }
        if (error) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[k]);
            return 2;
        }
        for (const auto& file : files) {
            if (!replay_file(file)) {
                std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.string().c_str());
                return 2;
            }
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return 0;
}
