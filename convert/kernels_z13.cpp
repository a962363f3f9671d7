// The z13 kernels, for Linux on IBM Z (s390x) with the vector facility (z13 and later),
// chosen at run time where the system reports it. Built with -march=z13 -mzvector for this
// file alone (CMakeLists.txt); nothing here runs before the CPU check passes.
//
// Singles: 64 bytes a step as four 16-byte vectors, the code table held in sixteen
// registers and looked up with eight permutes and a tree of selects (see translate_16),
// the raw-run state on bit masks as in the scalar kernels (raw_run_mask). Fields: 16
// JIS X 0208 pairs a step, the first and second bytes of the pairs in vectors of their own.
//
// Byte order: s390x is big-endian, and this file says so where it matters: the vector
// facility numbers elements from the left (element 0 is the byte at the lowest address),
// and a doubleword taken out of a vector holds its element 0 in its top byte.
#include "convert/charset.hpp"
#include "convert/kernels.hpp"
#include "convert/raw_run_mask.hpp"

#include <bit>
#include <cstring>

#if defined(__s390x__) && defined(__VX__) && defined(__VEC__)
#define KRD418_HAVE_Z13_KERNEL 1
#include <vecintrin.h>
static_assert(std::endian::native == std::endian::big, "s390x is big-endian");
#endif

// The name of the vector facility as the platform layer checks it (HWCAP_S390_VXRS).
#define KRD418_Z13_FEATURES "vx"

#ifdef KRD418_HAVE_Z13_KERNEL

#define KRD418_INLINE inline __attribute__((always_inline))

namespace {

using Bytes16 = __vector unsigned char;
using Words4 = __vector unsigned int;
using Doublewords2 = __vector unsigned long long;

// Sixteen bytes from and to memory at any alignment (vl and vst); element 0 is the byte at
// the lowest address.
KRD418_INLINE Bytes16 load_16(const unsigned char* bytes) {
    Bytes16 vector;
    std::memcpy(&vector, bytes, sizeof vector);
    return vector;
}

KRD418_INLINE void store_16(unsigned char* bytes, Bytes16 vector) {
    std::memcpy(bytes, &vector, sizeof vector);
}

// The code table as 16 vectors of 16 entries.
struct Table {
    Bytes16 rows[16];
};

Table load_table(const KernelTables& tables) {
    Table table;
    for (int k = 0; k < 16; ++k)
        table.rows[k] = load_16(tables.bytes + 16 * k);
    return table;
}

// 0xFF in each byte of `x` whose bit `bit` is set.
KRD418_INLINE Bytes16 bit_set(Bytes16 x, int bit) {
    const Bytes16 mask = vec_splats(static_cast<unsigned char>(1U << bit));
    return reinterpret_cast<Bytes16>(vec_cmpeq(vec_and(x, mask), mask));
}

// A permute picks, for each byte, entry x mod 32 of two rows; which of the eight pairs of
// rows is the byte's own is told by its bits 5, 6 and 7, three levels of selects.
KRD418_INLINE Bytes16 translate_16(const Table& table, Bytes16 x) {
    Bytes16 picked[8];
    for (int k = 0; k < 8; ++k)
        picked[k] = vec_perm(table.rows[2 * k], table.rows[2 * k + 1], x);
    const Bytes16 bit5 = bit_set(x, 5);
    const Bytes16 bit6 = bit_set(x, 6);
    const Bytes16 bit7 = bit_set(x, 7);
    const Bytes16 q0 = vec_sel(picked[0], picked[1], bit5);
    const Bytes16 q1 = vec_sel(picked[2], picked[3], bit5);
    const Bytes16 q2 = vec_sel(picked[4], picked[5], bit5);
    const Bytes16 q3 = vec_sel(picked[6], picked[7], bit5);
    const Bytes16 h0 = vec_sel(q0, q1, bit6);
    const Bytes16 h1 = vec_sel(q2, q3, bit6);
    return vec_sel(h0, h1, bit7);
}

// Bit k of the result for byte k of a compare result (0x00 or 0xFF a byte): each byte
// weighed by its bit within its half, summed a word at a time (the weights of a word's
// bytes are distinct bits, so the sums are the bits), then the two words of each
// doubleword summed; doubleword 0 holds bytes 0-7, doubleword 1 bytes 8-15.
KRD418_INLINE std::uint64_t bit_mask(Bytes16 compared) {
    const Bytes16 weights = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
                             0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
    const Words4 words =
        vec_sum4(vec_and(compared, weights), vec_splats(static_cast<unsigned char>(0)));
    const Doublewords2 halves = vec_sum2(words, vec_splats(0U));
    return vec_extract(halves, 0) | vec_extract(halves, 1) << 8;
}

// Byte k of the result is 0xFF when bit `16 * vector + k` of `bits` is set. A doubleword
// put in a vector keeps its bits 8m to 8m + 7 in element 7 - m (big-endian): bytes 0-7
// read the byte of the first eight bits, bytes 8-15 the next, each testing its own bit.
KRD418_INLINE Bytes16 byte_mask(Bytes16 spread, int vector) {
    const auto low = static_cast<unsigned char>(7 - 2 * vector);
    const auto high = static_cast<unsigned char>(6 - 2 * vector);
    const Bytes16 which = {low,  low,  low,  low,  low,  low,  low,  low,
                           high, high, high, high, high, high, high, high};
    const Bytes16 bit = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
                         0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
    const Bytes16 tested = vec_and(vec_perm(spread, spread, which), bit);
    return reinterpret_cast<Bytes16>(vec_cmpeq(tested, bit));
}

KRD418_INLINE Bytes16 spread_bits(std::uint64_t bits) {
    return reinterpret_cast<Bytes16>(vec_splats(static_cast<unsigned long long>(bits)));
}

template <bool kKeeps>
void convert_singles_z13(const KernelTables& tables, const unsigned char* input, std::size_t count,
                         unsigned char* output, bool* raw_run, const std::uint64_t* kept) {
    const Table table = load_table(tables);
    const Bytes16 run_end_bits = vec_splats(static_cast<unsigned char>(0x0C));
    const Bytes16 other_bits = vec_splats(static_cast<unsigned char>(0xF3));
    const Bytes16 all = vec_splats(static_cast<unsigned char>(0xFF));
    const Bytes16 zero = vec_splats(static_cast<unsigned char>(0));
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
        Bytes16 bytes[4];
        for (int k = 0; k < 4; ++k)
            bytes[k] = load_16(source + 16 * k);
        // Most steps change no state: inside a run, no run end (no byte with its other bits
        // set becomes 0xFF), so all is copied; outside one, no 0x00, so all is translated.
        if (raw) {
            const Bytes16 most =
                vec_max(vec_max(vec_or(bytes[0], other_bits), vec_or(bytes[1], other_bits)),
                        vec_max(vec_or(bytes[2], other_bits), vec_or(bytes[3], other_bits)));
            if (!vec_any_eq(most, all)) {
                for (int k = 0; k < 4; ++k)
                    store_16(destination + 16 * k, bytes[k]);
                if (left < 64) std::memcpy(output + i, tail, left);
                continue;
            }
        }
        Bytes16 result[4];
        for (int k = 0; k < 4; ++k)
            result[k] = translate_16(table, bytes[k]);
        const Bytes16 least = vec_min(vec_min(bytes[0], bytes[1]), vec_min(bytes[2], bytes[3]));
        // Kept bytes (a step with some is never all translated) take the full path.
        const std::uint64_t keep = kKeeps ? kept[i / 64] : 0;
        if (raw || vec_any_eq(least, zero) || keep != 0) {
            std::uint64_t zeros = 0, ends = 0;
            for (int k = 0; k < 4; ++k) {
                zeros |= bit_mask(reinterpret_cast<Bytes16>(vec_cmpeq(bytes[k], zero))) << (16 * k);
                const Bytes16 end_bits = vec_and(bytes[k], run_end_bits);
                ends |= bit_mask(reinterpret_cast<Bytes16>(vec_cmpeq(end_bits, run_end_bits)))
                        << (16 * k);
            }
            const std::uint64_t copied = raw_run_mask(zeros & ~keep, ends & ~keep, &raw) | keep;
            const Bytes16 spread = spread_bits(copied);
            for (int k = 0; k < 4; ++k)
                result[k] = vec_sel(result[k], bytes[k], byte_mask(spread, k));
        }
        for (int k = 0; k < 4; ++k)
            store_16(destination + 16 * k, result[k]);
        if (left < 64) std::memcpy(output + i, tail, left);
    }
    *raw_run = raw;
}

// The same arithmetic as jis_pairs_to_sjis, on bytes: j1 and j2 in vectors of their own,
// all sums mod 256 as there. (f + 1) / 2 is the rounding average of f and 0. A compare
// gives 0xFF, -1, so 0x5F plus (j2 >= 0x60) as a compare is 0x5F - (j2 >= 0x60). A pair
// whose s2 is 0x00 gives one byte only; such pairs (never in JIS X 0208 data) send their
// step to the scalar loop.
std::size_t convert_field_z13(const unsigned char* input, std::size_t count,
                              unsigned char* output) {
    const Bytes16 firsts = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
    const Bytes16 seconds = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31};
    const Bytes16 lanes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const Bytes16 zero = vec_splats(static_cast<unsigned char>(0));
    const Bytes16 all = vec_splats(static_cast<unsigned char>(0xFF));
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
        const Bytes16 front = load_16(source);
        const Bytes16 back = load_16(source + 16);
        const Bytes16 j1 = vec_perm(front, back, firsts);
        const Bytes16 j2 = vec_perm(front, back, seconds);
        // The data ends before the first pair holding a 0x00; a lone byte before it is
        // dropped. The find instruction leaves the first such element's number (16 when
        // there is none) in byte 7 of its result.
        const Bytes16 ended = vec_or(reinterpret_cast<Bytes16>(vec_cmpeq(j1, zero)),
                                     reinterpret_cast<Bytes16>(vec_cmpeq(j2, zero)));
        const auto whole_pairs =
            static_cast<std::size_t>(vec_extract(vec_cmpeq_idx(ended, all), 7));
        const Bytes16 folded = vec_and(
            reinterpret_cast<Bytes16>(vec_cmpge(j1, vec_splats(static_cast<unsigned char>(0x5F)))),
            vec_splats(static_cast<unsigned char>(0x80)));
        const Bytes16 fold = vec_xor(j1, folded);
        const Bytes16 s1 = vec_avg(fold, zero) + vec_splats(static_cast<unsigned char>(0x70));
        const Bytes16 one = vec_splats(static_cast<unsigned char>(1));
        const Bytes16 odd = reinterpret_cast<Bytes16>(vec_cmpeq(vec_and(fold, one), one));
        const Bytes16 odd_step =
            reinterpret_cast<Bytes16>(vec_cmpge(j2, vec_splats(static_cast<unsigned char>(0x60)))) +
            vec_splats(static_cast<unsigned char>(0x5F));
        const Bytes16 s2 =
            j2 + vec_splats(static_cast<unsigned char>(0x7E)) - vec_and(odd_step, odd);
        // The pairs of the data are the elements below whole_pairs.
        const Bytes16 in_data = reinterpret_cast<Bytes16>(
            vec_cmplt(lanes, vec_splats(static_cast<unsigned char>(whole_pairs))));
        const Bytes16 one_byte = vec_and(reinterpret_cast<Bytes16>(vec_cmpeq(s2, zero)), in_data);
        if (!vec_any_ne(one_byte, zero)) {
            // Element 0 is the pair at the lowest address: merging the high (left) halves
            // interleaves pairs 0-7, the low halves pairs 8-15.
            const Bytes16 first = vec_mergeh(s1, s2);
            const Bytes16 second = vec_mergel(s1, s2);
            if (whole_pairs == 16) {
                store_16(output + written, first);
                store_16(output + written + 16, second);
            } else {
                unsigned char bytes[32];
                store_16(bytes, first);
                store_16(bytes + 16, second);
                std::memcpy(output + written, bytes, 2 * whole_pairs);
            }
            written += 2 * whole_pairs;
        } else {
            written += jis_pairs_to_sjis(source, 2 * whole_pairs, output + written);
        }
        if (whole_pairs < 16) break;
    }
    return written;
}

void set_up_z13(Kernels* kernels) {
    kernels->singles = [](const KernelTables& tables, const unsigned char* input, std::size_t count,
                          unsigned char* output, bool* raw_run) {
        convert_singles_z13<false>(tables, input, count, output, raw_run, nullptr);
    };
    kernels->singles_keeping = convert_singles_z13<true>;
    kernels->field = convert_field_z13;
    static_assert(sizeof kernels->tables.bytes >= sizeof EBCDIC_TO_ASCII);
    std::memcpy(kernels->tables.bytes, EBCDIC_TO_ASCII, sizeof EBCDIC_TO_ASCII);
}

} // namespace

extern const KernelSet z13_kernel_set = {"z13", KRD418_Z13_FEATURES, set_up_z13};

#else

extern const KernelSet z13_kernel_set = {"z13", KRD418_Z13_FEATURES, nullptr};

#endif
