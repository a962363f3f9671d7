// The scalar kernels, for every CPU and compiler. Singles: 64 bytes a step, the raw-run
// state on bit masks as in the vector kernels, the masks gathered from eight 8-byte words;
// the code table looked up byte by byte. Fields: the pair conversion up to the first 0x00.
#include "convert/charset.hpp"
#include "convert/kernels.hpp"
#include "convert/raw_run_mask.hpp"

#include <cstdint>
#include <cstring>

namespace {

std::uint64_t load_word(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// Byte k of `word` sets bit 7 of byte k when it is 0x00: the low seven bits plus 0x7F
// reach bit 7 for any nonzero byte, or-ed with the byte's own bit 7, and no sum carries
// into the next byte. Exact for every byte, unlike the borrow of word - 0x01..01.
std::uint64_t zero_bytes(std::uint64_t word) {
    return ~(((word & (0x7F * kOnes)) + 0x7F * kOnes) | word) & (0x80 * kOnes);
}

// Bit 4 of byte k is set when byte k ends a raw run (bits 2 and 3 both set): of its bits
// 2 and 3, plus 0x04, only 0x0C reaches 0x10, and no sum carries out of its byte.
std::uint64_t run_end_bytes(std::uint64_t word) {
    return ((word & (0x0C * kOnes)) + 0x04 * kOnes) & (0x10 * kOnes);
}

// The bits at 8k (k = 0..7) of `flags` to bits k of the result. Byte j of the multiplier
// is 2^(7j + 7), so bit 8k lands at 8k + 7j + 7; these are distinct for all k and j (no
// carries), and for j = 7 - k it is 56 + k, the only ones in the top byte.
std::uint64_t gather_byte_flags(std::uint64_t flags) {
    return (flags * 0x0102040810204080ULL) >> 56;
}

// The code table followed by an identity table: entry (c << 8) | byte is the byte copied
// when c is 1 and translated when c is 0, so a step that mixes both takes no branch per
// byte. Built once, at set-up.
void fill_select_table(KernelTables* tables) {
    for (int byte = 0; byte < 256; ++byte) {
        tables->bytes[byte] = EBCDIC_TO_ASCII[byte];
        tables->bytes[256 + byte] = static_cast<unsigned char>(byte);
    }
}

// Eight bytes through the code table, read before any is written.
void translate_word(const unsigned char* input, unsigned char* output) {
    unsigned char word[8];
    for (int k = 0; k < 8; ++k)
        word[k] = translate_byte(input[k]);
    std::memcpy(output, word, 8);
}

// Converts 64 bytes whose copied bytes are the set bits of `copied`; `output` may equal
// `input`, each byte being read before it is written.
void convert_block(const KernelTables& tables, const unsigned char* input, unsigned char* output,
                   std::uint64_t copied) {
    if (copied == ~0ULL) {
        if (output != input) std::memmove(output, input, 64);
    } else if (copied == 0) {
        for (int w = 0; w < 64; w += 8)
            translate_word(input + w, output + w);
    } else {
        for (int w = 0; w < 64; w += 8) {
            for (int k = w; k < w + 8; ++k)
                output[k] = tables.bytes[((copied >> k) & 1) << 8 | input[k]];
        }
    }
}

void convert_singles_scalar(const KernelTables& tables, const unsigned char* input,
                            std::size_t count, unsigned char* output, bool* raw_run) {
    bool raw = *raw_run;
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const unsigned char* const step = input + i;
        // A step with no 0x00 outside a run, or no run end inside one, keeps its state and
        // needs no byte masks. Whether any byte is 0x00 is the borrow test, whose false
        // bits only ever lie above a true 0x00.
        std::uint64_t changes = 0;
        if (raw) {
            for (int w = 0; w < 8; ++w)
                changes |= run_end_bytes(load_word(step + 8 * w));
        } else {
            for (int w = 0; w < 8; ++w) {
                const std::uint64_t word = load_word(step + 8 * w);
                changes |= (word - kOnes) & ~word;
            }
            changes &= 0x80 * kOnes;
        }
        std::uint64_t copied;
        if (changes == 0) {
            copied = raw ? ~0ULL : 0;
        } else {
            std::uint64_t zeros = 0, ends = 0;
            for (int w = 0; w < 8; ++w) {
                const std::uint64_t word = load_word(step + 8 * w);
                zeros |= gather_byte_flags(zero_bytes(word) >> 7) << (8 * w);
                ends |= gather_byte_flags(run_end_bytes(word) >> 4) << (8 * w);
            }
            copied = raw_run_mask(zeros, ends, &raw);
        }
        convert_block(tables, step, output + i, copied);
    }
    // The last bytes, fewer than 64 (often all of a short span between fields), one at a
    // time, with the same select table.
    for (; i < count; ++i) {
        const unsigned char byte = input[i];
        output[i] = tables.bytes[(raw ? 256 : 0) | byte];
        raw = raw ? (byte & 0x0C) != 0x0C : byte == 0x00;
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
    fill_select_table(&kernels->tables);
}

} // namespace

extern const KernelSet scalar_kernel_set = {"scalar", "", set_up_scalar};
