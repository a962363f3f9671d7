// The NEON kernels, for AArch64, where NEON is always present. Singles: 64 bytes a step as
// four 16-byte vectors, the code table held in sixteen registers (see translate_16), and
// the raw-run state on bit masks as in the AVX-512 kernel, four bits a byte (see
// nibble_mask). Fields: 16 JIS X 0208 pairs a step, the first and second bytes of the
// pairs in vectors of their own.
#include "convert/charset.hpp"
#include "convert/kernels.hpp"
#include "convert/raw_run_mask.hpp"

#include <bit>
#include <cstring>

// Little-endian AArch64 only: nibble_mask and byte_mask read vector lanes through
// reinterpreted wider lanes, which number their bytes the other way on a big-endian CPU
// (aarch64_be); such a build has the scalar set.
#if defined(__aarch64__) && !defined(__AARCH64EB__)
#define KRD418_HAVE_NEON_KERNEL 1
#include <arm_neon.h>
#endif

// Every AArch64 compiler targets Advanced SIMD already: the file needs no target of its
// own, and the CPU check always passes.
#define KRD418_NEON_FEATURES "neon"

#ifdef KRD418_HAVE_NEON_KERNEL

// GCC would otherwise call the step's helpers and load the code table again for each call.
#define KRD418_INLINE inline __attribute__((always_inline))

namespace {

// The code table in four quarters of 64 entries, each in four registers. The set-up copies
// the code table into the kernel tables as it is.
struct Table {
    uint8x16x4_t quarters[4];
};

Table load_table(const KernelTables& tables) {
    return {{vld1q_u8_x4(tables.bytes), vld1q_u8_x4(tables.bytes + 64),
             vld1q_u8_x4(tables.bytes + 128), vld1q_u8_x4(tables.bytes + 192)}};
}

// A lookup gives 0 for an index past its 64 entries and a lookup-extend leaves such a lane
// as it was. x - 64k (mod 256) is below 64 exactly for the bytes x of quarter k, at their
// place in it, so the first quarter looked up and the other three extended leave every
// byte with its own entry.
KRD418_INLINE uint8x16_t translate_16(const Table& table, uint8x16_t x) {
    const uint8x16_t quarter = vdupq_n_u8(64);
    uint8x16_t result = vqtbl4q_u8(table.quarters[0], x);
    x = vsubq_u8(x, quarter);
    result = vqtbx4q_u8(result, table.quarters[1], x);
    x = vsubq_u8(x, quarter);
    result = vqtbx4q_u8(result, table.quarters[2], x);
    x = vsubq_u8(x, quarter);
    return vqtbx4q_u8(result, table.quarters[3], x);
}

// NEON has no byte mask move. Shifting each 16-bit lane of a compare result (0x00 or 0xFF
// a byte) right by 4 and keeping the low 8 bits leaves the high nibble of the lane's first
// byte and the low nibble of its second: nibble k of the word is byte k's result.
KRD418_INLINE std::uint64_t nibble_mask(uint8x16_t compared) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(compared), 4)), 0);
}

constexpr std::uint64_t kNibbleLowBits = 0x1111111111111111ULL;

// Byte k of the result is 0xFF when bit 0 of nibble k of `mask` is set: each byte of the
// word goes to two lanes, the first tests its low nibble's bit, the second its high one's.
KRD418_INLINE uint8x16_t byte_mask(std::uint64_t mask) {
    const uint8x16_t twice = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};
    const uint8x16_t bit = {0x01, 0x10, 0x01, 0x10, 0x01, 0x10, 0x01, 0x10,
                            0x01, 0x10, 0x01, 0x10, 0x01, 0x10, 0x01, 0x10};
    return vtstq_u8(vqtbl1q_u8(vreinterpretq_u8_u64(vdupq_n_u64(mask)), twice), bit);
}

// raw_run_mask on nibbles, a nibble a byte, as it works on bits: with the run ends given as
// whole nibbles (so ~run_ends is 0xF or 0x0 a nibble) and the 0x00 bytes as their nibble's
// bit 0, each nibble of the sum takes in and passes on the carry that the bit would (0xF + c
// carries c, 0xF + 1 + c carries 1, 0x0 + c carries nothing), and its bit 0 comes out as
// the bit would. The other bits of the result mean nothing.
KRD418_INLINE std::uint64_t copied_nibbles(uint8x16_t zeros, uint8x16_t run_ends, bool* raw_run) {
    return raw_run_mask(nibble_mask(zeros) & kNibbleLowBits, nibble_mask(run_ends), raw_run);
}

// Byte k of the result is 0xFF when bit k of the low 16 bits of `bits` is set: the low
// byte of `bits` goes to lanes 0-7, the next to lanes 8-15, each lane testing its own bit.
KRD418_INLINE uint8x16_t bit_bytes(std::uint64_t bits) {
    const uint8x16_t which = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    const uint8x16_t bit = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
                            0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
    return vtstq_u8(vqtbl1q_u8(vreinterpretq_u8_u64(vdupq_n_u64(bits)), which), bit);
}

// The bytes of `x` that the raw-run state copies, and the `kept` ones (0xFF lanes, left
// out of the state), put over their `translated` bytes; the state carried on.
KRD418_INLINE uint8x16_t copy_in_runs_16(uint8x16_t x, uint8x16_t translated, uint8x16_t kept,
                                         uint8x16_t run_end_bits, bool* raw_run) {
    const uint8x16_t zeros = vbicq_u8(vceqzq_u8(x), kept);
    const uint8x16_t run_ends = vbicq_u8(vceqq_u8(vandq_u8(x, run_end_bits), run_end_bits), kept);
    const std::uint64_t copied = copied_nibbles(zeros, run_ends, raw_run);
    return vbslq_u8(vorrq_u8(byte_mask(copied), kept), x, translated);
}

template <bool kKeeps>
void convert_singles_neon(const KernelTables& tables, const unsigned char* input, std::size_t count,
                          unsigned char* output, bool* raw_run, const std::uint64_t* kept) {
    const Table table = load_table(tables);
    const uint8x16_t run_end_bits = vdupq_n_u8(0x0C);
    const uint8x16_t other_bits = vdupq_n_u8(0xF3);
    bool raw = *raw_run;
    for (std::size_t i = 0; i < count; i += 64) {
        const std::size_t left = count - i;
        // A short last step is loaded from a copy padded with 0x40, a byte that neither
        // opens nor ends a raw run, so the padding changes no state, and stored there.
        unsigned char tail[64];
        const unsigned char* source = input + i;
        unsigned char* destination = output + i;
        if (left < 64) {
            std::memset(tail, 0x40, sizeof tail);
            std::memcpy(tail, source, left);
            source = tail;
            destination = tail;
        }
        // Four loads and stores of a vector each leave the register allocator freer than
        // the four-register forms: only the code table is held in groups of four.
        uint8x16x4_t bytes;
        for (int k = 0; k < 4; ++k)
            bytes.val[k] = vld1q_u8(source + 16 * k);
        // Most steps change no state: inside a run, no run end (no byte with its other bits
        // set becomes 0xFF), so all is copied; outside one, no 0x00 (the least byte is not
        // 0), so all is translated.
        if (raw) {
            const uint8x16_t most = vmaxq_u8(
                vmaxq_u8(vorrq_u8(bytes.val[0], other_bits), vorrq_u8(bytes.val[1], other_bits)),
                vmaxq_u8(vorrq_u8(bytes.val[2], other_bits), vorrq_u8(bytes.val[3], other_bits)));
            if (vmaxvq_u8(most) != 0xFF) {
                for (int k = 0; k < 4; ++k)
                    vst1q_u8(destination + 16 * k, bytes.val[k]);
                if (left < 64) std::memcpy(output + i, tail, left);
                continue;
            }
        }
        uint8x16x4_t result;
        for (int k = 0; k < 4; ++k)
            result.val[k] = translate_16(table, bytes.val[k]);
        const uint8x16_t least =
            vminq_u8(vminq_u8(bytes.val[0], bytes.val[1]), vminq_u8(bytes.val[2], bytes.val[3]));
        // Kept bytes (a step with some is never all translated) take the full path.
        const std::uint64_t keep = kKeeps ? kept[i / 64] : 0;
        if (raw || vminvq_u8(least) == 0 || keep != 0) {
            for (int k = 0; k < 4; ++k)
                result.val[k] = copy_in_runs_16(bytes.val[k], result.val[k],
                                                bit_bytes(keep >> (16 * k)), run_end_bits, &raw);
        }
        for (int k = 0; k < 4; ++k)
            vst1q_u8(destination + 16 * k, result.val[k]);
        if (left < 64) std::memcpy(output + i, tail, left);
    }
    *raw_run = raw;
}

// The same arithmetic as jis_pairs_to_sjis, on bytes: j1 and j2 in lanes of their own, all
// sums mod 256 as there. (f + 1) / 2 is the rounding halving of f and 0, which keeps the
// ninth bit of f + 1. A compare gives 0xFF, -1, so 0x5F plus (j2 >= 0x60) as a compare is
// 0x5F - (j2 >= 0x60). A pair whose s2 is 0x00 gives one byte only; such pairs (never in
// JIS X 0208 data) send their step to the scalar loop.
std::size_t convert_field_neon(const unsigned char* input, std::size_t count,
                               unsigned char* output) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; i += 32) {
        const std::size_t left = count - i;
        // A short last step is loaded from a copy padded with 0x00, which ends the data.
        unsigned char tail[32];
        const unsigned char* source = input + i;
        if (left < 32) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, source, left);
            source = tail;
        }
        const uint8x16x2_t pairs = vld2q_u8(source);
        const uint8x16_t j1 = pairs.val[0];
        const uint8x16_t j2 = pairs.val[1];
        // The data ends before the first pair holding a 0x00; a lone byte before it is
        // dropped.
        const std::uint64_t ended = nibble_mask(vorrq_u8(vceqzq_u8(j1), vceqzq_u8(j2)));
        const std::size_t whole_pairs =
            ended != 0 ? static_cast<std::size_t>(std::countr_zero(ended)) / 4 : 16;
        const uint8x16_t folded = vandq_u8(vcgeq_u8(j1, vdupq_n_u8(0x5F)), vdupq_n_u8(0x80));
        const uint8x16_t fold = veorq_u8(j1, folded);
        const uint8x16_t s1 = vaddq_u8(vrhaddq_u8(fold, vdupq_n_u8(0)), vdupq_n_u8(0x70));
        const uint8x16_t odd = vtstq_u8(fold, vdupq_n_u8(1));
        const uint8x16_t odd_step = vaddq_u8(vcgeq_u8(j2, vdupq_n_u8(0x60)), vdupq_n_u8(0x5F));
        const uint8x16_t s2 = vsubq_u8(vaddq_u8(j2, vdupq_n_u8(0x7E)), vandq_u8(odd_step, odd));
        // The nibbles below the lowest set one of `ended`: the pairs of the data.
        const std::uint64_t in_data = (ended - 1) & ~ended;
        if ((nibble_mask(vceqzq_u8(s2)) & in_data) == 0) {
            // Interleaved by zips rather than a two-register store, which GCC feeds through
            // the stack.
            const uint8x16_t first = vzip1q_u8(s1, s2);
            const uint8x16_t second = vzip2q_u8(s1, s2);
            if (whole_pairs == 16) {
                vst1q_u8(output + written, first);
                vst1q_u8(output + written + 16, second);
            } else {
                unsigned char bytes[32];
                vst1q_u8(bytes, first);
                vst1q_u8(bytes + 16, second);
                std::memcpy(output + written, bytes, 2 * whole_pairs);
            }
            written += 2 * whole_pairs;
        } else {
            written += jis_pairs_to_sjis(source, 2 * whole_pairs, output + written);
        }
        if (ended != 0) break;
    }
    return written;
}

void set_up_neon(Kernels* kernels) {
    kernels->singles = [](const KernelTables& tables, const unsigned char* input, std::size_t count,
                          unsigned char* output, bool* raw_run) {
        convert_singles_neon<false>(tables, input, count, output, raw_run, nullptr);
    };
    kernels->singles_keeping = convert_singles_neon<true>;
    kernels->field = convert_field_neon;
    static_assert(sizeof kernels->tables.bytes >= sizeof EBCDIC_TO_ASCII);
    std::memcpy(kernels->tables.bytes, EBCDIC_TO_ASCII, sizeof EBCDIC_TO_ASCII);
}

} // namespace

extern const KernelSet neon_kernel_set = {"neon", KRD418_NEON_FEATURES, set_up_neon};

#else

extern const KernelSet neon_kernel_set = {"neon", KRD418_NEON_FEATURES, nullptr};

#endif
