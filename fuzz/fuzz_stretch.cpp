// Fuzz target: stretches. The records are cut into stretches at record boundaries chosen
// by the input, the stretches converted in an order it chooses (some in place, some into
// another buffer), then joined with their entry states worked out one after another and
// the heads of those entered inside a raw run converted again (eagerly, or lazily with the
// head looked for only then); the result must be the one-pass conversion, on every kernel
// set.
//
// Input layout (integers little-endian; bytes past the end read as 0x00):
//   2 bytes   record size, 1 + value % 256 (short records, so an input holds many)
//   8 bytes   seed of the cuts and the order
//   1 byte    the field table's count, as int8
//   10 slots  the start and the length, each 2 bytes read as int16
//   the rest  the input records; an incomplete last record is left out
#include "convert/record_loop.hpp"
#include "convert/stretch.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_stretch: %s\n", what);
    std::abort();
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint64_t bytes(int count) {
        std::uint64_t value = 0;
        for (int k = 0; k < count; ++k, ++at)
            value |= static_cast<std::uint64_t>(at < size ? data[at] : 0) << (8 * k);
        return value;
    }
};

Bytes convert_in_stretches(const RecordPlan& plan, const Bytes& input, std::size_t records,
                           std::mt19937_64& random) {
    const auto size = static_cast<std::size_t>(plan.record_size);
    std::vector<std::size_t> bounds{0};
    const std::uint64_t spacing = 1 + random() % 8;
    for (std::size_t r = 1; r < records; ++r) {
        if (random() % spacing == 0) bounds.push_back(r);
    }
    bounds.push_back(records);
    const std::size_t count = bounds.size() - 1;
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), random);

    // Eager (convert_stretch, fix_stretch_head) or lazy (convert_stretch_outside,
    // enter_stretch_inside), as the seed chooses.
    const bool lazy = random() % 2 == 0;
    std::vector<Bytes> outputs(count);
    std::vector<Stretch> stretches(count);
    for (const std::size_t k : order) {
        const std::size_t n = bounds[k + 1] - bounds[k];
        // An exactly sized copy, so the sanitizers see any read past the stretch.
        Bytes piece(input.begin() + static_cast<std::ptrdiff_t>(bounds[k] * size),
                    input.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1] * size));
        const auto convert = [&](unsigned char* out) {
            if (!lazy) return convert_stretch(plan, piece.data(), n, out);
            const OutsideStretch outside = convert_stretch_outside(plan, piece.data(), n, out);
            return Stretch{outside.output_bytes, outside.exit_if_outside, false, {0, false}};
        };
        if (random() % 2 == 0) {
            stretches[k] = convert(piece.data());
            piece.resize(stretches[k].output_bytes);
            outputs[k] = std::move(piece);
        } else {
            outputs[k].resize(piece.size());
            stretches[k] = convert(outputs[k].data());
            outputs[k].resize(stretches[k].output_bytes);
        }
        check(stretches[k].head.records <= n, "a head longer than its stretch");
    }
    Bytes joined;
    bool state = false;
    for (std::size_t k = 0; k < count; ++k) {
        const Bytes again(input.begin() + static_cast<std::ptrdiff_t>(bounds[k] * size),
                          input.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1] * size));
        if (lazy) {
            const OutsideStretch outside{stretches[k].output_bytes, stretches[k].exit_if_outside};
            state = state ? enter_stretch_inside(plan, again.data(), bounds[k + 1] - bounds[k],
                                                 outside, outputs[k].data())
                          : outside.exit_if_outside;
        } else {
            if (state) {
                const std::size_t head =
                    fix_stretch_head(plan, again.data(), stretches[k].head, outputs[k].data());
                check(head <= outputs[k].size(), "a head's output longer than its stretch's");
            }
            state = stretch_exit(stretches[k], state);
        }
        joined.insert(joined.end(), outputs[k].begin(), outputs[k].end());
    }
    return joined;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader reader{data, size};
    const auto record_size = static_cast<std::int32_t>(1 + reader.bytes(2) % 256);
    const std::uint64_t seed = reader.bytes(8);
    FieldTable table{};
    table.count = static_cast<std::int8_t>(static_cast<std::uint8_t>(reader.bytes(1)));
    for (FieldSpec& slot : table.slots) {
        slot.start = static_cast<std::int16_t>(static_cast<std::uint16_t>(reader.bytes(2)));
        slot.length = static_cast<std::int16_t>(static_cast<std::uint16_t>(reader.bytes(2)));
    }
    Bytes input;
    if (reader.at < size) input.assign(data + reader.at, data + size);
    const std::size_t records = input.size() / static_cast<std::size_t>(record_size);
    input.resize(records * static_cast<std::size_t>(record_size));

    for (std::size_t k = 0; k < kKernelSetCount; ++k) {
        if (!kernel_set_runs(*kKernelSets[k])) continue;
        const RecordPlan plan = plan_records(table, record_size, set_up_kernels(*kKernelSets[k]));
        Bytes one_pass(input.size());
        bool raw_run = false;
        one_pass.resize(convert_records(plan, input.data(), records, one_pass.data(), &raw_run));
        std::mt19937_64 random(seed);
        check(convert_in_stretches(plan, input, records, random) == one_pass,
              "stretches joined differ from the one-pass conversion");
    }
    return 0;
}
