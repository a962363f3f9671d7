// One kernel of one set, PASSES times, over a buffer of a given kind: the program that
// bench/instruction_count.sh runs under qemu to count the instructions a kernel spends per
// 64 bytes on a CPU no one has at hand (s390x), where times under an emulator mean nothing.
//
//   krd418_kernel_steps SET KIND BYTES PASSES
//
// Each pass converts the same input into a second buffer, so that every pass does the same
// work; one pass more costs exactly one pass of the kernel.
// KIND: text (singles without 0x00: every step translated), runs (singles with a raw run
// opened and closed in every 64 bytes: the bit-mask path), pairs (a field of JIS X 0208
// pairs, converted by the field kernel). Exits 2 when the set does not run here.
#include "convert/kernels.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: krd418_kernel_steps SET text|runs|pairs BYTES PASSES\n");
        return 2;
    }
    const KernelSet* set = nullptr;
    for (std::size_t k = 0; k < kKernelSetCount; ++k) {
        if (std::strcmp(kKernelSets[k]->name, argv[1]) == 0 && kernel_set_runs(*kKernelSets[k]))
            set = kKernelSets[k];
    }
    const std::string kind = argv[2];
    const auto bytes = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
    const auto passes = static_cast<int>(std::strtol(argv[4], nullptr, 10));
    if (set == nullptr || (kind != "text" && kind != "runs" && kind != "pairs") || bytes == 0 ||
        passes < 1) {
        std::fprintf(stderr, "krd418_kernel_steps: no such set here, or a bad kind or size\n");
        return 2;
    }
    const Kernels kernels = set_up_kernels(*set);
    auto buffer = std::make_unique<unsigned char[]>(bytes);
    auto output = std::make_unique<unsigned char[]>(bytes);
    for (std::size_t k = 0; k < bytes; ++k) {
        if (kind == "pairs") {
            buffer[k] = static_cast<unsigned char>(0x30 + (k * 7) % 0x20); // rows 0x30-0x4F
        } else if (kind == "runs" && k % 64 == 10) {
            buffer[k] = 0x00; // opens a run
        } else if (kind == "runs" && k % 64 == 20) {
            buffer[k] = 0x0C; // ends it
        } else {
            buffer[k] = static_cast<unsigned char>(0x40 + k % 0x80);
        }
    }
    std::size_t written = bytes;
    for (int pass = 0; pass < passes; ++pass) {
        if (kind == "pairs") {
            written = kernels.field(buffer.get(), bytes, output.get());
        } else {
            bool raw_run = false;
            kernels.singles(kernels.tables, buffer.get(), bytes, output.get(), &raw_run);
        }
    }
    // The output read once, so that no step can be left out.
    unsigned sum = 0;
    for (std::size_t k = 0; k < written; ++k)
        sum += output[k];
    std::printf("%s %s %zu bytes: %zu written, sum %u\n", set->name, kind.c_str(), bytes, written,
                sum);
    return 0;
}
