// The host-code record conversion alone, in memory, beside krd418's record loop on data of
// the same size: what the conversion itself costs before any file is read or written.
//
//   krd418_host_code_speed [MIB] [RECORD SIZE]
//   krd418_host_code_speed --write HOST_FILE FIXED_FILE [MIB] [RECORD SIZE]
//
// Makes MIB mebibytes (default 256) of seeded 930 records of RECORD SIZE bytes (default 80):
// single-byte text, a stretch of kanji at a varying place, a packed number as a binary
// field. Prints the median GB/s of five passes of convert_host_record over them, record by
// record in place, and of krd418's record loop (chosen kernels, S<size> /8-32) over the
// same number of bytes of "22D" records, and their ratio. With --write, writes the two
// sets of records to the files instead (bench/host_codes.sh times the programs on them).
#include "convert/host_code.hpp"
#include "convert/record_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

template <typename Pass> double median_gbps(std::size_t bytes, Pass pass) {
    std::vector<double> rates;
    for (int k = 0; k < 5; ++k) {
        const auto start = std::chrono::steady_clock::now();
        pass();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rates.push_back(static_cast<double>(bytes) / took.count() / 1e9);
    }
    std::sort(rates.begin(), rates.end());
    return rates[2];
}

} // namespace

int main(int argc, char** argv) {
    const bool write = argc > 1 && std::strcmp(argv[1], "--write") == 0;
    if (write && argc < 4) {
        std::fprintf(stderr, "usage: krd418_host_code_speed --write HOST_FILE FIXED_FILE [MIB] "
                             "[RECORD SIZE]\n");
        return 2;
    }
    const int first = write ? 4 : 1;
    const std::size_t mib = argc > first ? std::strtoul(argv[first], nullptr, 10) : 256;
    const std::size_t size = argc > first + 1 ? std::strtoul(argv[first + 1], nullptr, 10) : 80;
    if (mib == 0 || size < 24 || size > static_cast<std::size_t>(kMaxRecordSize)) {
        std::fprintf(stderr, "usage: krd418_host_code_speed [MIB] [RECORD SIZE 24-1024]\n");
        return 2;
    }
    const std::size_t records = (mib << 20) / size;
    const std::size_t bytes = records * size;

    // Host records: text, SO, kanji pairs, SI, text, a 4-byte packed number at 8..11.
    std::mt19937_64 random(418);
    std::vector<std::uint8_t> host(bytes);
    const std::uint8_t text[] = {0xC1, 0xC2, 0xF1, 0xF2, 0x40, 0x81, 0x82, 0x62, 0x4B};
    for (std::size_t r = 0; r < records; ++r) {
        std::uint8_t* record = host.data() + r * size;
        for (std::size_t i = 0; i < size; ++i)
            record[i] = text[random() % sizeof text];
        record[8] = 0x00;
        record[9] = 0x12;
        record[10] = 0x34;
        record[11] = 0x5C;
        const std::size_t pairs = 1 + random() % ((size - 16) / 4);
        std::size_t at = 12 + random() % (size - 14 - 2 * pairs);
        record[at++] = 0x0E;
        for (std::size_t p = 0; p < pairs; ++p) {
            record[at++] = static_cast<std::uint8_t>(0x45 + random() % 0x20);
            record[at++] = static_cast<std::uint8_t>(0x41 + random() % 0xBD);
        }
        record[at] = 0x0F;
    }
    // krd418's records of the same size: "22D", text, a field of JIS pairs at 8..39.
    std::vector<unsigned char> fixed(bytes);
    for (std::size_t r = 0; r < records; ++r) {
        unsigned char* record = fixed.data() + r * size;
        for (std::size_t i = 0; i < size; ++i)
            record[i] = text[random() % sizeof text];
        record[0] = 0xF2;
        record[1] = 0xF2;
        record[2] = 0xC4;
        for (std::size_t i = 8; i < 40 && i < size; i += 2) {
            record[i] = static_cast<unsigned char>(0x30 + random() % 0x10);
            record[i + 1] = static_cast<unsigned char>(0x21 + random() % 0x5E);
        }
    }
    if (write) {
        std::FILE* host_file = std::fopen(argv[2], "wb");
        std::FILE* fixed_file = std::fopen(argv[3], "wb");
        const bool written = host_file != nullptr && fixed_file != nullptr &&
                             std::fwrite(host.data(), 1, bytes, host_file) == bytes &&
                             std::fwrite(fixed.data(), 1, bytes, fixed_file) == bytes;
        const bool closed = (host_file == nullptr || std::fclose(host_file) == 0) &&
                            (fixed_file == nullptr || std::fclose(fixed_file) == 0);
        if (!written || !closed) {
            std::fprintf(stderr, "krd418_host_code_speed: cannot write the files\n");
            return 1;
        }
        return 0;
    }
    auto table = std::make_unique<HostCodeTable>();
    set_up_host_table(HostCode::ibm930, HostTarget::cp932, kDefaultHostMapping, table.get());
    HostCodeOptions options = default_host_code_options(table.get());
    options.binary.count = 1;
    options.binary.slots[0] = {8, 4};
    std::vector<std::uint8_t> work(bytes);
    std::uint64_t faults = 0;
    const double host_rate = median_gbps(bytes, [&] {
        std::memcpy(work.data(), host.data(), bytes);
        HostCodeCounts counts{};
        for (std::size_t r = 0; r < records; ++r)
            convert_host_record(options, work.data() + r * size, size, work.data() + r * size,
                                counts);
        for (const auto& f : counts.faults)
            faults += f.count;
    });

    FieldTable fields{};
    fields.count = 1;
    fields.slots[0] = {8, 32};
    const RecordPlan plan = plan_records(fields, static_cast<std::int32_t>(size), chosen_kernels());
    std::vector<unsigned char> fixed_work(bytes);
    const double krd418_rate = median_gbps(bytes, [&] {
        std::memcpy(fixed_work.data(), fixed.data(), bytes);
        bool raw_run = false;
        convert_records(plan, fixed_work.data(), records, fixed_work.data(), &raw_run);
    });
    std::printf("records %zu of %zu bytes, %zu MiB\n", records, size, bytes >> 20);
    std::printf("host code 930 -> cp932  %.2f GB/s  (%llu substitutes)\n", host_rate,
                static_cast<unsigned long long>(faults));
    std::printf("krd418 record loop      %.2f GB/s\n", krd418_rate);
    std::printf("krd418 / host code      %.2f\n", krd418_rate / host_rate);
    return 0;
}
