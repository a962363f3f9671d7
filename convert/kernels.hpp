// The kernel sets: the two inner loops of the record loop, in one version per instruction
// set, and the list of them that everything else walks (selection, tests, fuzzers,
// benchmarks).
//
// The raw-run flag is the one state carried from record to record; every kernel takes it
// in and gives it back, and holds nothing of its own between calls.
#pragma once

#include <cstddef>

// What a set's set-up builds for its kernels (the code table laid out for its lookups);
// built once, when the set is set up, and handed back to every call.
struct KernelTables {
    alignas(64) unsigned char bytes[512];
};

// A kernel set once set up.
struct Kernels {
    // Converts `count` singles. Writes exactly `count` bytes; `output` may equal `input`.
    // `*raw_run` is the raw-run state, carried in and out.
    void (*singles)(const KernelTables& tables, const unsigned char* input, std::size_t count,
                    unsigned char* output, bool* raw_run);
    // Converts a field's `count` bytes up to their first 0x00 as JIS X 0208 pairs. Returns
    // the bytes written, never more than `count`; `output` may equal `input`.
    std::size_t (*field)(const unsigned char* input, std::size_t count, unsigned char* output);
    KernelTables tables;
};

// One row of the kernel list. Each set's source file defines its row's set; `features` is
// the same text the file gives the compiler as its target, and is checked against the CPU
// at run time.
struct KernelSet {
    const char* name;     // as KRD418_KERNELS names it
    const char* features; // comma-separated, as the compiler's target attribute spells them
    // Fills the kernels and their tables; null where this compiler cannot build the set.
    void (*set_up)(Kernels* kernels);
};

// The kernel list, best first; the last row (scalar) runs everywhere.
extern const KernelSet* const kKernelSets[];
extern const std::size_t kKernelSetCount;

// True when this build has the set and this CPU runs it.
bool kernel_set_runs(const KernelSet& set);

// The set named `name` (null or empty for none) if this CPU runs it, else the first set in
// the list that it runs. An unknown name is no error: the choice never changes the output.
const KernelSet& choose_kernel_set(const char* name);

Kernels set_up_kernels(const KernelSet& set);

// The kernels a run uses: the set named by the environment variable KRD418_KERNELS (for
// tests and benchmarks), else the best; read once, here.
Kernels chosen_kernels();
