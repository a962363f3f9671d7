// The record loop alone, in memory, with each set of kernels this CPU runs: how fast a
// machine without AVX-512 (or without AVX2) converts, measured on this one.
//
//   krd418_kernel_speed FILE S<record size> [/<start>-<length> ...]
//   krd418_kernel_speed --sets
//
// Prints one line per kernel set: its name and the median GB/s of five passes over the
// file, each pass converting it batch by batch as the program does (copy a batch into the
// buffer, convert in place). With --sets, prints the names of the kernel sets this CPU
// runs, best first, one a line (what KRD418_KERNELS accepts here).
#include "cli/command_line.hpp"
#include "convert/record_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--sets") {
        for (std::size_t k = 0; k < kKernelSetCount; ++k) {
            if (kernel_set_runs(*kKernelSets[k])) std::printf("%s\n", kKernelSets[k]->name);
        }
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: krd418_kernel_speed FILE S<record size> [/<start>-<length> ...]\n"
                     "       krd418_kernel_speed --sets\n");
        return 2;
    }
    std::vector<const char*> arguments{"krd418", argv[1], "-"};
    for (int k = 2; k < argc; ++k)
        arguments.push_back(argv[k]);
    CommandLine command_line;
    if (parse_command_line(static_cast<int>(arguments.size()), arguments.data(), &command_line) !=
        CommandLineFault::none) {
        std::fprintf(stderr, "krd418_kernel_speed: bad record size or field argument\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
    std::vector<unsigned char> input(file ? static_cast<std::size_t>(file.tellg()) : 0);
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(input.data()),
                   static_cast<std::streamsize>(input.size()))) {
        std::fprintf(stderr, "krd418_kernel_speed: cannot read %s\n", argv[1]);
        return 2;
    }

    const auto record_size = static_cast<std::size_t>(command_line.record_size);
    const std::size_t batch = kStreamBufferBytes / record_size * record_size;
    auto buffer = std::make_unique<StreamBuffer>();
    for (std::size_t k = 0; k < kKernelSetCount; ++k) {
        const KernelSet& set = *kKernelSets[k];
        if (!kernel_set_runs(set)) continue;
        const RecordPlan plan =
            plan_records(command_line.fields, command_line.record_size, set_up_kernels(set));
        std::vector<double> seconds;
        std::size_t written = 0;
        for (int pass = 0; pass < 5; ++pass) {
            const auto start = std::chrono::steady_clock::now();
            bool raw_run = false;
            written = 0;
            for (std::size_t offset = 0; offset < input.size(); offset += batch) {
                const std::size_t size = std::min(batch, input.size() - offset);
                std::copy_n(input.data() + offset, size, buffer->bytes);
                written += convert_records(plan, buffer->bytes, size / record_size, buffer->bytes,
                                           &raw_run);
            }
            seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(seconds.begin(), seconds.end());
        std::printf("%s %.2f %zu\n", set.name, static_cast<double>(input.size()) / seconds[2] / 1e9,
                    written);
    }
    return 0;
}
