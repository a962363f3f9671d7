// The kernel list and the choice among its rows. Adding a kernel set takes its source file
// (which defines the set), one row here (with its declaration) and one line in
// CMakeLists.txt.
#include "convert/kernels.hpp"
#include "platform/cpu.hpp"

#include <cstdlib>
#include <cstring>

// Each defined in its own source file.
extern const KernelSet avx512_kernel_set;
extern const KernelSet avx512bw_kernel_set;
extern const KernelSet avx2_kernel_set;
extern const KernelSet neon_kernel_set;
extern const KernelSet z13_kernel_set;
extern const KernelSet scalar_kernel_set;

const KernelSet* const kKernelSets[] = {
    &avx512_kernel_set, &avx512bw_kernel_set, &avx2_kernel_set,
    &neon_kernel_set,   &z13_kernel_set,      &scalar_kernel_set,
};
const std::size_t kKernelSetCount = sizeof kKernelSets / sizeof kKernelSets[0];

namespace {

struct CpuFeature {
    const char* name; // as in a target attribute
    bool (*present)();
};

// Every feature a row may name. The compiler's own check also asks whether the system
// saves the vector registers.
#if defined(__GNUC__) && defined(__x86_64__)
const CpuFeature kCpuFeatures[] = {
    {"avx2", [] { return __builtin_cpu_supports("avx2") != 0; }},
    {"bmi", [] { return __builtin_cpu_supports("bmi") != 0; }},
    {"bmi2", [] { return __builtin_cpu_supports("bmi2") != 0; }},
    {"avx512f", [] { return __builtin_cpu_supports("avx512f") != 0; }},
    {"avx512bw", [] { return __builtin_cpu_supports("avx512bw") != 0; }},
    {"avx512vl", [] { return __builtin_cpu_supports("avx512vl") != 0; }},
    {"avx512vbmi", [] { return __builtin_cpu_supports("avx512vbmi") != 0; }},
};
#elif defined(__aarch64__)
// Advanced SIMD is part of every AArch64 CPU.
const CpuFeature kCpuFeatures[] = {
    {"neon", [] { return true; }},
};
#elif defined(__s390x__)
// The vector facility of z13 and later, as the system reports it.
const CpuFeature kCpuFeatures[] = {
    {"vx", [] { return system_has_s390_vector_facility(); }},
};
#else
const CpuFeature kCpuFeatures[] = {
    {"", [] { return false; }},
};
#endif

// A feature this build does not know is taken as missing.
bool cpu_has(const char* name, std::size_t length) {
    for (const CpuFeature& feature : kCpuFeatures) {
        if (std::strlen(feature.name) == length && std::strncmp(feature.name, name, length) == 0)
            return feature.present();
    }
    return false;
}

bool cpu_has_all(const char* features) {
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
#endif
    while (*features != '\0') {
        const std::size_t length = std::strcspn(features, ",");
        if (!cpu_has(features, length)) return false;
        features += length;
        if (*features == ',') ++features;
    }
    return true;
}

} // namespace

bool kernel_set_runs(const KernelSet& set) {
    return set.set_up != nullptr && cpu_has_all(set.features);
}

const KernelSet& choose_kernel_set(const char* name) {
    if (name != nullptr && *name != '\0') {
        for (const KernelSet* set : kKernelSets) {
            if (std::strcmp(set->name, name) == 0 && kernel_set_runs(*set)) return *set;
        }
    }
    for (const KernelSet* set : kKernelSets) {
        if (kernel_set_runs(*set)) return *set;
    }
    return *kKernelSets[kKernelSetCount - 1];
}

Kernels set_up_kernels(const KernelSet& set) {
    Kernels kernels{};
    set.set_up(&kernels);
    return kernels;
}

Kernels chosen_kernels() {
#ifdef _MSC_VER
#pragma warning(suppress : 4996) // getenv: the value is only compared, never kept
#endif
    const char* name = std::getenv("KRD418_KERNELS");
    return set_up_kernels(choose_kernel_set(name));
}
