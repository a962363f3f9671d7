// Fuzz target: the pair conversion, jis_to_sjis, and the field kernels.
//
// The input up to its first 0x00 goes to jis_to_sjis in a heap buffer of exactly that many
// bytes plus the 0x00, and its output to a heap buffer of exactly strlen + 1 bytes, so a
// read past the string's end or a write past the output's area is reported. The string it
// leaves must be no longer than the input and equal the pairs worked out one at a time
// by the reference engine. jis_pairs_to_sjis and each field kernel, given all the input
// bytes (0x00 included) in an exactly sized buffer, must give the same bytes, both into a
// separate area and in place.
#include "convert/charset.hpp"
#include "convert/kernels.hpp"
#include "reference_engine.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_jis_to_sjis: %s\n", what);
    std::abort();
}

// memcmp, which may not be given a null pointer even for no bytes.
bool same(const unsigned char* a, const unsigned char* b, std::size_t count) {
    return count == 0 || std::memcmp(a, b, count) == 0;
}

std::unique_ptr<unsigned char[]> copy_of(const unsigned char* bytes, std::size_t count) {
    auto copy = std::make_unique<unsigned char[]>(count);
    if (count > 0) std::memcpy(copy.get(), bytes, count);
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const void* zero = std::memchr(data, 0x00, size);
    const std::size_t length =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data)
                        : size;
    std::vector<unsigned char> expected;
    reference_pairs(data, length, &expected);

    auto string = std::make_unique<unsigned char[]>(length + 1);
    if (length > 0) std::memcpy(string.get(), data, length);
    string[length] = 0x00;
    auto area = std::make_unique<unsigned char[]>(length + 1);
    std::memset(area.get(), 0xEE, length + 1);
    jis_to_sjis(string.get(), area.get());
    const std::size_t written = std::strlen(reinterpret_cast<const char*>(area.get()));
    check(written <= length, "the output is longer than the input");
    check(written == expected.size() && same(area.get(), expected.data(), written),
          "jis_to_sjis differs from the reference engine");

    // jis_pairs_to_sjis over the string's bytes, into an area of exactly that size.
    const auto pairs_output = std::make_unique<unsigned char[]>(length);
    const std::size_t pairs_written = jis_pairs_to_sjis(string.get(), length, pairs_output.get());
    check(pairs_written == written && same(pairs_output.get(), area.get(), written),
          "jis_pairs_to_sjis differs from jis_to_sjis");

    for (std::size_t k = 0; k < kKernelSetCount; ++k) {
        if (!kernel_set_runs(*kKernelSets[k])) continue;
        const Kernels each = set_up_kernels(*kKernelSets[k]);
        // The whole input, bytes past the first 0x00 included: the kernel stops at it.
        const auto field = copy_of(data, size);
        const auto output = std::make_unique<unsigned char[]>(size);
        const std::size_t field_written = each.field(field.get(), size, output.get());
        check(field_written == written && same(output.get(), area.get(), written),
              "a field kernel differs from jis_to_sjis");
        check(same(field.get(), data, size), "a field kernel changed its input");
        check(each.field(field.get(), size, field.get()) == written &&
                  same(field.get(), area.get(), written),
              "a field kernel in place differs from jis_to_sjis");
    }
    return 0;
}
