// libkrd418's one-call conversion in memory, timed as krd418_kernel_speed times the record
// loop: the same file, the same batches (copy a batch into the buffer, convert it in
// place), median GB/s of five passes; the kernel set is the library's choice (the best this
// CPU runs, or KRD418_KERNELS). Also one call over the whole file at once.
//
//   krd418_library_speed FILE S<record size> [/<start>-<length> ...]
//
// Prints "batches GB/s" and "whole GB/s" lines.
#include <krd418.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// The batch of krd418's stream buffer (convert/convert_file.hpp), so both tools do the
// same work a call.
constexpr std::size_t kBatchBytes = std::size_t{1} << 18;

template <typename Pass> double median_gb_per_second(std::size_t bytes, Pass pass) {
    std::vector<double> seconds;
    for (int k = 0; k < 5; ++k) {
        const auto start = std::chrono::steady_clock::now();
        pass();
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return static_cast<double>(bytes) / seconds[2] / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: krd418_library_speed FILE S<record size> [/<start>-<length> ...]\n");
        return 2;
    }
    krd418_job* job = nullptr;
    if (krd418_job_new(argv[2], argv + 3, static_cast<std::size_t>(argc - 3), &job) != KRD418_OK) {
        std::fprintf(stderr, "krd418_library_speed: bad record size or field argument\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
    std::vector<unsigned char> input(file ? static_cast<std::size_t>(file.tellg()) : 0);
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(input.data()),
                   static_cast<std::streamsize>(input.size()))) {
        std::fprintf(stderr, "krd418_library_speed: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::size_t record_size = krd418_job_record_size(job);
    const std::size_t batch = kBatchBytes / record_size * record_size;
    std::vector<unsigned char> buffer(batch);
    std::size_t written = 0;
    const double batches = median_gb_per_second(input.size(), [&] {
        written = 0;
        int raw_run = 0;
        for (std::size_t offset = 0; offset < input.size(); offset += batch) {
            const std::size_t size = std::min(batch, input.size() - offset);
            std::copy_n(input.data() + offset, size, buffer.data());
            std::size_t out = 0;
            krd418_convert_records(job, buffer.data(), size / record_size, buffer.data(),
                                   buffer.size(), &raw_run, &out);
            written += out;
        }
    });
    std::printf("batches %.2f %zu\n", batches, written);
    std::vector<unsigned char> output(input.size());
    const double whole = median_gb_per_second(input.size(), [&] {
        krd418_convert(job, input.data(), input.size(), output.data(), output.size(), &written);
    });
    std::printf("whole %.2f %zu\n", whole, written);
    krd418_job_free(job);
    return 0;
}
