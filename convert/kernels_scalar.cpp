// The scalar kernels, for every CPU and compiler. Singles: 64 bytes a step, the raw-run
// state on bit masks as in the vector kernels, the masks gathered from eight 8-byte words;
// the code table looked up byte by byte. Fields: the pair conversion up to the first 0x00.
#include "convert/byte_order.hpp"
#include "convert/charset.hpp"
#include "convert/kernels.hpp"
#include "convert/raw_run_mask.hpp"

#include <cstdint>
#include <cstring>

namespace {

// Byte k of memory is byte k of the word (bits 8k up) on every CPU (convert/byte_order.hpp):
// the byte masks below, and the pair lanes of the field loop, depend on that order.
std::uint64_t load_word(const unsigned char* bytes) {
    return load_le64(bytes);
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

// Byte k is 0xFF when bit k of `bits` is set, else 0x00. The product puts a copy of
// `bits` in every byte (no carries: each copy is below 0x100), the and keeps bit k of
// byte k; adding 0x7F to its low seven bits reaches bit 7 for any nonzero byte without
// carrying out, and each flag times 0xFF fills its own byte.
std::uint64_t byte_mask(unsigned bits) {
    const std::uint64_t picked = (bits * kOnes) & 0x8040201008040201ULL;
    const std::uint64_t set =
        (((picked & (0x7F * kOnes)) + 0x7F * kOnes) | picked) & (0x80 * kOnes);
    return (set >> 7) * 0xFF;
}

// The code table followed by an identity table: entry (c << 8) | byte is the byte copied
// when c is 1 and translated when c is 0, so the last bytes of a span take no branch per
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
void convert_block(const unsigned char* input, unsigned char* output, std::uint64_t copied) {
    if (copied == ~0ULL) {
        if (output != input) std::memmove(output, input, 64);
    } else if (copied == 0) {
        for (int w = 0; w < 64; w += 8)
            translate_word(input + w, output + w);
    } else {
        // Word by word: a field's bytes, kept as they are, fill whole words of a step that
        // also holds singles.
        for (int w = 0; w < 64; w += 8) {
            const auto word = static_cast<unsigned char>(copied >> w);
            if (word == 0) {
                translate_word(input + w, output + w);
            } else if (word == 0xFF) {
                if (output != input) std::memmove(output + w, input + w, 8);
            } else {
                unsigned char translated[8];
                translate_word(input + w, translated);
                const std::uint64_t keep = byte_mask(word);
                const std::uint64_t result =
                    (load_word(translated) & ~keep) | (load_word(input + w) & keep);
                store_le64(output + w, result);
            }
        }
    }
}

template <bool kKeeps>
void convert_singles_scalar(const KernelTables& tables, const unsigned char* input,
                            std::size_t count, unsigned char* output, bool* raw_run,
                            const std::uint64_t* kept) {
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
        // Kept bytes only take changes away, so a step with none keeps its state as well.
        const std::uint64_t keep = kKeeps ? kept[i / 64] : 0;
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
            copied = raw_run_mask(zeros & ~keep, ends & ~keep, &raw);
        }
        convert_block(step, output + i, copied | keep);
    }
    // The last bytes, fewer than 64, one at a time through the select table.
    const std::uint64_t keep = kKeeps && i < count ? kept[i / 64] : 0;
    for (; i < count; ++i) {
        const unsigned char byte = input[i];
        if (kKeeps && (keep >> (i % 64) & 1) != 0) {
            output[i] = byte;
            continue;
        }
        output[i] = tables.bytes[(raw ? 256 : 0) | byte];
        raw = raw ? (byte & 0x0C) != 0x0C : byte == 0x00;
    }
    *raw_run = raw;
}

constexpr std::uint64_t kLanes = 0x0001000100010001ULL; // 1 in each 16-bit lane

// Four pairs of `word` (lane k = j1 | j2 << 8) with the arithmetic of jis_pairs_to_sjis,
// into `*sjis`; false when a pair's s2 is 0x00 (it would give one byte). Every lane value
// stays below 0x10000, so no lane carries or borrows into the next.
bool convert_four_pairs(std::uint64_t word, std::uint64_t* sjis) {
    const std::uint64_t low_bytes = 0xFF * kLanes;
    const std::uint64_t j1 = word & low_bytes;
    const std::uint64_t j2 = (word >> 8) & low_bytes;
    // x >= c as bit 0 of a lane: x + 0x100 - c reaches bit 8 exactly then (below 0x200).
    const std::uint64_t j1_high = ((j1 + (0x100 - 0x5F) * kLanes) >> 8) & kLanes;
    const std::uint64_t j2_high = ((j2 + (0x100 - 0x60) * kLanes) >> 8) & kLanes;
    // f = j1 + 0x80 in 8 bits from 0x5F up, which flips bit 7; s1 = (f + 1) / 2 + 0x70,
    // the shift's stray bit from the next lane cut off by the mask.
    const std::uint64_t f = j1 ^ (j1_high << 7);
    const std::uint64_t s1 = ((((f + kLanes) >> 1) & low_bytes) + 0x70 * kLanes) & low_bytes;
    // s2 = j2 + 0x7E - odd * (0x5F - j2_high) in 8 bits; 0x100 more keeps the lane above 0.
    const std::uint64_t odd = f & kLanes;
    const std::uint64_t s2 = (j2 + 0x17E * kLanes - odd * 0x5F + (odd & j2_high)) & low_bytes;
    // A nonzero s2 plus 0xFF reaches bit 8 of its lane.
    if (((s2 + 0xFF * kLanes) & (0x100 * kLanes)) != 0x100 * kLanes) return false;
    *sjis = s1 | s2 << 8;
    return true;
}

// A field's character data ends at its first 0x00; the rest of the field is skipped. Four
// pairs a word while each gives two bytes, the rest a pair at a time.
std::size_t convert_field_scalar(const unsigned char* input, std::size_t count,
                                 unsigned char* output) {
    const void* zero = std::memchr(input, 0x00, count);
    if (zero != nullptr)
        count = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - input);
    std::size_t i = 0;
    for (std::uint64_t sjis; i + 8 <= count && convert_four_pairs(load_word(input + i), &sjis);
         i += 8)
        store_le64(output + i, sjis);
    return i + jis_pairs_to_sjis(input + i, count - i, output + i);
}

void set_up_scalar(Kernels* kernels) {
    kernels->singles = [](const KernelTables& tables, const unsigned char* input, std::size_t count,
                          unsigned char* output, bool* raw_run) {
        convert_singles_scalar<false>(tables, input, count, output, raw_run, nullptr);
    };
    kernels->singles_keeping = convert_singles_scalar<true>;
    kernels->field = convert_field_scalar;
    fill_select_table(&kernels->tables);
}

} // namespace

extern const KernelSet scalar_kernel_set = {"scalar", "", set_up_scalar};
