// The singles kernel with AVX-512 VBMI: 64 bytes a step, the code table held in four
// registers, and the raw-run state worked out on bit masks, one step per run boundary.
#include "convert/record_loop.hpp"

#include "convert/charset.hpp"

#if defined(__GNUC__) && defined(__x86_64__)
#define KRD418_HAVE_AVX512_KERNEL 1
#include <immintrin.h>
#endif

#ifdef KRD418_HAVE_AVX512_KERNEL

#define KRD418_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi,bmi2")))

namespace {

// Bits from `first` to 63.
inline std::uint64_t bits_from(unsigned first) {
    return first < 64 ? ~0ULL << first : 0;
}

// Which of the 64 bytes are copied unchanged: those inside a raw run. A 0x00 that opens
// a run is marked too; the table gives 0x00 for it either way.
inline std::uint64_t raw_bytes(std::uint64_t zeros, std::uint64_t run_ends, bool* raw_run) {
    std::uint64_t copied = 0;
    bool raw = *raw_run;
    unsigned position = 0;
    for (;;) {
        if (!raw) {
            const std::uint64_t next_zero = zeros & bits_from(position);
            if (next_zero == 0) break;
            position = static_cast<unsigned>(__builtin_ctzll(next_zero));
            raw = true;
        }
        const std::uint64_t next_end = run_ends & bits_from(position);
        if (next_end == 0) {
            copied |= bits_from(position);
            break;
        }
        const auto end = static_cast<unsigned>(__builtin_ctzll(next_end));
        copied |= bits_from(position) & ~bits_from(end + 1);
        raw = false;
        position = end + 1;
    }
    *raw_run = raw;
    return copied;
}

KRD418_AVX512 void convert_singles_avx512(const unsigned char* input, std::size_t count,
                                          unsigned char* output, bool* raw_run) {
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
        std::uint64_t copied;
        if (!raw && zeros == 0) {
            copied = 0;
        } else {
            const std::uint64_t run_ends = _mm512_mask_cmpeq_epi8_mask(
                valid, _mm512_and_si512(bytes, run_end_bits), run_end_bits);
            copied = raw_bytes(zeros, run_ends, &raw);
        }
        const __m512i result = _mm512_mask_blend_epi8(copied, translated, bytes);
        _mm512_mask_storeu_epi8(output + i, valid, result);
    }
    *raw_run = raw;
}

} // namespace

SinglesKernel singles_kernel_avx512() {
    __builtin_cpu_init();
    const bool usable = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi2");
    return usable ? convert_singles_avx512 : nullptr;
}

#else

SinglesKernel singles_kernel_avx512() {
    return nullptr;
}

#endif
