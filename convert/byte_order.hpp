// Words of eight bytes in one fixed order on every CPU: byte k of memory is bits 8k to
// 8k + 7 of the word (the little-endian order), whatever the CPU's own. The word-at-a-time
// loops (the scalar kernels, the stretch core, krd418-inspect's scan) put bit masks of
// bytes and 16-bit lanes in that order, and find the first flagged byte as the lowest one;
// they load and store through these two calls, never through a plain copy.
//
// The byte order is chosen at compile time: a little-endian CPU copies the word as it is;
// a big-endian one (s390x) reverses its bytes, which GCC and Clang make one byte-reversed
// load or store there (lrvg, strvg). A CPU of mixed order stops the build.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the word loops know little- and big-endian CPUs only");

inline std::uint64_t reverse_bytes(std::uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(word);
#else
    std::uint64_t reversed = 0;
    for (int k = 0; k < 8; ++k)
        reversed |= ((word >> (8 * k)) & 0xFF) << (56 - 8 * k);
    return reversed;
#endif
}

// The eight bytes at `bytes`, byte k as bits 8k to 8k + 7.
inline std::uint64_t load_le64(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = reverse_bytes(word);
    return word;
}

// The word's bits 8k to 8k + 7 to byte k at `bytes`.
inline void store_le64(unsigned char* bytes, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = reverse_bytes(word);
    std::memcpy(bytes, &word, sizeof word);
}
