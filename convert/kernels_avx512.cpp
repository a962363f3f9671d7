// The AVX-512 kernels, in two sets. Singles: 64 bytes a step, the raw-run state worked
// out on bit masks with one addition per step; with VBMI (set avx512) the code table is
// held in four registers and looked up with byte permutes, without it (set avx512bw, for
// Skylake-SP and Cascade Lake) with byte shuffles over 16 registers. Fields, the same in
// both: 32 JIS X 0208 pairs a step, in 16-bit lanes.
#include "convert/charset.hpp"
#include "convert/kernels.hpp"
#include "convert/raw_run_mask.hpp"
#include "convert/shuffle_table.hpp"

#if defined(__GNUC__) && defined(__x86_64__)
#define KRD418_HAVE_AVX512_KERNEL 1
#include <immintrin.h>
#endif

// The features each set is built for and the CPU must have.
#define KRD418_AVX512_FEATURES "avx512f,avx512bw,avx512vbmi,bmi,bmi2"
#define KRD418_AVX512BW_FEATURES "avx512f,avx512bw,bmi,bmi2"

#ifdef KRD418_HAVE_AVX512_KERNEL

#define KRD418_AVX512 __attribute__((target(KRD418_AVX512_FEATURES)))
#define KRD418_AVX512BW __attribute__((target(KRD418_AVX512BW_FEATURES)))

namespace {

KRD418_AVX512 void convert_singles_avx512(const KernelTables&, const unsigned char* input,
                                          std::size_t count, unsigned char* output, bool* raw_run) {
    const __m512i table0 = _mm512_loadu_si512(EBCDIC_TO_ASCII);
    const __m512i table1 = _mm512_loadu_si512(EBCDIC_TO_ASCII + 64);
    const __m512i table2 = _mm512_loadu_si512(EBCDIC_TO_ASCII + 128);
    const __m512i table3 = _mm512_loadu_si512(EBCDIC_TO_ASCII + 192);
    const __m512i run_end_bits = _mm512_set1_epi8(0x0C);
    bool raw = *raw_run;
    for (std::size_t i = 0; i < count; i += 64) {
        const std::size_t left = count - i;
        const __mmask64 valid = left >= 64 ? ~0ULL : (1ULL << left) - 1;
        const __m512i bytes = _mm512_maskz_loadu_epi8(valid, input + i);
        const __m512i low_half = _mm512_permutex2var_epi8(table0, bytes, table1);
        const __m512i high_half = _mm512_permutex2var_epi8(table2, bytes, table3);
        const __m512i translated =
            _mm512_mask_blend_epi8(_mm512_movepi8_mask(bytes), low_half, high_half);
        const std::uint64_t zeros = _mm512_mask_testn_epi8_mask(valid, bytes, bytes);
        const std::uint64_t run_ends =
            _mm512_mask_cmpeq_epi8_mask(valid, _mm512_and_si512(bytes, run_end_bits), run_end_bits);
        const std::uint64_t copied = raw_run_mask(zeros, run_ends, &raw);
        const __m512i result = _mm512_mask_blend_epi8(copied, translated, bytes);
        _mm512_mask_storeu_epi8(output + i, valid, result);
    }
    *raw_run = raw;
}

inline std::uint64_t low_bits(std::size_t count) {
    return count >= 64 ? ~0ULL : (1ULL << count) - 1;
}

// The code table through shuffles, as convert/shuffle_table.hpp lays it out; the sixteen
// rows stay in registers.
KRD418_AVX512BW void convert_singles_avx512bw(const KernelTables& tables,
                                              const unsigned char* input, std::size_t count,
                                              unsigned char* output, bool* raw_run) {
    __m512i rows[16];
    for (int row = 0; row < 16; ++row)
        // The zero-masking form: the plain one starts from an undefined register, which
        // GCC 12 reports as uninitialized.
        rows[row] = _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i*>(tables.bytes + 16 * row)));
    const __m512i run_end_bits = _mm512_set1_epi8(0x0C);
    const __m512i first = _mm512_set1_epi8(0x70);
    const __m512i step = _mm512_set1_epi8(16);
    const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
    bool raw = *raw_run;
    for (std::size_t i = 0; i < count; i += 64) {
        const __mmask64 valid = low_bits(count - i);
        const __m512i bytes = _mm512_maskz_loadu_epi8(valid, input + i);
        const std::uint64_t zeros = _mm512_mask_testn_epi8_mask(valid, bytes, bytes);
        const std::uint64_t run_ends =
            _mm512_mask_cmpeq_epi8_mask(valid, _mm512_and_si512(bytes, run_end_bits), run_end_bits);
        const std::uint64_t copied = raw_run_mask(zeros, run_ends, &raw);
        __m512i result = bytes;
        if (copied != ~0ULL) {
            __m512i lower_index = _mm512_adds_epu8(bytes, first);
            __m512i upper_index = _mm512_adds_epu8(_mm512_xor_si512(bytes, flip), first);
            __m512i lower_sum = _mm512_setzero_si512(), upper_sum = _mm512_setzero_si512();
            for (int k = 0; k < 8; ++k) {
                lower_sum = _mm512_xor_si512(lower_sum, _mm512_shuffle_epi8(rows[k], lower_index));
                upper_sum =
                    _mm512_xor_si512(upper_sum, _mm512_shuffle_epi8(rows[8 + k], upper_index));
                lower_index = _mm512_subs_epu8(lower_index, step);
                upper_index = _mm512_subs_epu8(upper_index, step);
            }
            result = _mm512_mask_blend_epi8(copied, _mm512_xor_si512(lower_sum, upper_sum), bytes);
        }
        _mm512_mask_storeu_epi8(output + i, valid, result);
    }
    *raw_run = raw;
}

// The same arithmetic as jis_pairs_to_sjis, on the 16-bit lane j1 | j2 << 8. A pair whose
// s2 is 0x00 gives one byte only; such pairs (never in JIS X 0208 data) send their step to
// the scalar loop. Both sets use it: it needs no VBMI.
KRD418_AVX512BW std::size_t convert_field_avx512(const unsigned char* input, std::size_t count,
                                                 unsigned char* output) {
    const __m512i low_byte = _mm512_set1_epi16(0x00FF);
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; i += 64) {
        const std::size_t left = count - i;
        const __m512i pairs = _mm512_maskz_loadu_epi8(low_bits(left), input + i);
        const std::uint64_t zeros = _mm512_mask_testn_epi8_mask(low_bits(left), pairs, pairs);
        const std::size_t data =
            zeros != 0 ? static_cast<std::size_t>(__builtin_ctzll(zeros)) : (left < 64 ? left : 64);
        const std::size_t whole = data / 2 * 2;
        const __m512i j1 = _mm512_and_si512(pairs, low_byte);
        const __m512i j2 = _mm512_srli_epi16(pairs, 8);
        const __mmask32 folded = _mm512_cmpge_epu16_mask(j1, _mm512_set1_epi16(0x5F));
        const __m512i fold =
            _mm512_mask_blend_epi16(folded, j1, _mm512_xor_si512(j1, _mm512_set1_epi16(0x80)));
        const __m512i s1 =
            _mm512_add_epi16(_mm512_srli_epi16(_mm512_add_epi16(fold, _mm512_set1_epi16(1)), 1),
                             _mm512_set1_epi16(0x70));
        const __mmask32 odd = _mm512_test_epi16_mask(fold, _mm512_set1_epi16(1));
        const __mmask32 upper = _mm512_cmpge_epu16_mask(j2, _mm512_set1_epi16(0x60));
        const __m512i odd_step =
            _mm512_mask_blend_epi16(upper, _mm512_set1_epi16(0x5F), _mm512_set1_epi16(0x5E));
        const __m512i even_s2 = _mm512_add_epi16(j2, _mm512_set1_epi16(0x7E));
        const __m512i s2 =
            _mm512_and_si512(_mm512_mask_sub_epi16(even_s2, odd, even_s2, odd_step), low_byte);
        const __mmask32 in_data = static_cast<__mmask32>(low_bits(whole / 2));
        if (_mm512_mask_testn_epi16_mask(in_data, s2, s2) == 0) {
            _mm512_mask_storeu_epi8(output + written, low_bits(whole),
                                    _mm512_or_si512(s1, _mm512_slli_epi16(s2, 8)));
            written += whole;
        } else {
            written += jis_pairs_to_sjis(input + i, whole, output + written);
        }
        if (data < 64) break;
    }
    return written;
}

// The code table fits four registers, loaded from it directly: nothing to build.
void set_up_avx512(Kernels* kernels) {
    kernels->singles = convert_singles_avx512;
    kernels->field = convert_field_avx512;
}

void set_up_avx512bw(Kernels* kernels) {
    kernels->singles = convert_singles_avx512bw;
    kernels->field = convert_field_avx512;
    fill_shuffle_table(&kernels->tables);
}

} // namespace

extern const KernelSet avx512_kernel_set = {"avx512", KRD418_AVX512_FEATURES, set_up_avx512};
extern const KernelSet avx512bw_kernel_set = {"avx512bw", KRD418_AVX512BW_FEATURES,
                                              set_up_avx512bw};

#else

extern const KernelSet avx512_kernel_set = {"avx512", KRD418_AVX512_FEATURES, nullptr};
extern const KernelSet avx512bw_kernel_set = {"avx512bw", KRD418_AVX512BW_FEATURES, nullptr};

#endif
