// The scalar kernels, for every CPU and compiler.
#include "convert/charset.hpp"
#include "convert/kernels.hpp"

#include <cstdint>
#include <cstring>

namespace {

std::uint64_t load_word(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Nonzero when some byte of `word` is 0x00.
std::uint64_t has_zero_byte(std::uint64_t word) {
    return (word - kOnes) & ~word & kHighs;
}

// Nonzero when some byte of `word` ends a raw run (bits 2 and 3 both set).
std::uint64_t has_run_end(std::uint64_t word) {
    return has_zero_byte((word & (0x0C * kOnes)) ^ (0x0C * kOnes));
}

void translate_word(const unsigned char* input, unsigned char* output) {
    unsigned char word[8];
    for (int k = 0; k < 8; ++k)
        word[k] = translate_byte(input[k]);
    std::memcpy(output, word, 8);
}

// Eight bytes at a time while no byte of the word changes the raw-run state, one byte at
// a time across the word that does.
void convert_singles_scalar(const KernelTables&, const unsigned char* input, std::size_t count,
                            unsigned char* output, bool* raw_run) {
    bool raw = *raw_run;
    std::size_t i = 0;
    while (i < count) {
        if (!raw) {
            while (i + 8 <= count && !has_zero_byte(load_word(input + i))) {
                translate_word(input + i, output + i);
                i += 8;
            }
            for (; i < count; ++i) {
                const unsigned char byte = input[i];
                output[i] = translate_byte(byte);
                if (byte == 0x00) {
                    raw = true;
                    ++i;
                    break;
                }
            }
        } else {
            while (i + 8 <= count && !has_run_end(load_word(input + i))) {
                std::memmove(output + i, input + i, 8);
                i += 8;
            }
            for (; i < count; ++i) {
                const unsigned char byte = input[i];
                output[i] = byte;
                if ((byte & 0x0C) == 0x0C) {
                    raw = false;
                    ++i;
                    break;
                }
            }
        }
    }
    *raw_run = raw;
}

// A field's character data ends at its first 0x00; the rest of the field is skipped.
std::size_t convert_field_scalar(const unsigned char* input, std::size_t count,
                                 unsigned char* output) {
    const void* zero = std::memchr(input, 0x00, count);
    if (zero != nullptr)
        count = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - input);
    return jis_pairs_to_sjis(input, count, output);
}

void set_up_scalar(Kernels* kernels) {
    kernels->singles = convert_singles_scalar;
    kernels->field = convert_field_scalar;
}

} // namespace

extern const KernelSet scalar_kernel_set = {"scalar", "", set_up_scalar};
