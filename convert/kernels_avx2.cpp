// The AVX2 kernels, for CPUs without AVX-512. Singles: 64 bytes a step as two
// 32-byte halves, the raw-run state on bit masks as in the AVX-512 kernel, and the code
// table looked up with byte shuffles (see translate_64). Fields: 16 JIS X 0208 pairs a
// step, in 16-bit lanes.
#include "convert/charset.hpp"
#include "convert/kernels.hpp"
#include "convert/raw_run_mask.hpp"
#include "convert/shuffle_table.hpp"

#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#define KRD418_HAVE_AVX2_KERNEL 1
#include <immintrin.h>
#endif

// The features this file is built for and the CPU must have.
#define KRD418_AVX2_FEATURES "avx2,bmi,bmi2"

#ifdef KRD418_HAVE_AVX2_KERNEL

#define KRD418_AVX2 __attribute__((target(KRD418_AVX2_FEATURES)))

namespace {

// Row `row` in both 128-bit lanes: a shuffle looks up within its lane.
KRD418_AVX2 __m256i shuffle_row(const KernelTables& tables, int row) {
    return _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(tables.bytes + 16 * row)));
}

// The code table through shuffles, as convert/shuffle_table.hpp lays it out.
struct Translated {
    __m256i low, high;
};

// Both 32-byte halves of a step share each row's load.
KRD418_AVX2 Translated translate_64(const KernelTables& tables, __m256i low, __m256i high) {
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i first = _mm256_set1_epi8(0x70);
    const __m256i step = _mm256_set1_epi8(16);
    __m256i index[4] = {
        _mm256_adds_epu8(low, first), _mm256_adds_epu8(_mm256_xor_si256(low, flip), first),
        _mm256_adds_epu8(high, first), _mm256_adds_epu8(_mm256_xor_si256(high, flip), first)};
    __m256i sum[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    for (int k = 0; k < 8; ++k) {
        const __m256i lower_row = shuffle_row(tables, k);
        const __m256i upper_row = shuffle_row(tables, 8 + k);
        sum[0] = _mm256_xor_si256(sum[0], _mm256_shuffle_epi8(lower_row, index[0]));
        sum[1] = _mm256_xor_si256(sum[1], _mm256_shuffle_epi8(upper_row, index[1]));
        sum[2] = _mm256_xor_si256(sum[2], _mm256_shuffle_epi8(lower_row, index[2]));
        sum[3] = _mm256_xor_si256(sum[3], _mm256_shuffle_epi8(upper_row, index[3]));
        for (__m256i& i : index)
            i = _mm256_subs_epu8(i, step);
    }
    return {_mm256_xor_si256(sum[0], sum[1]), _mm256_xor_si256(sum[2], sum[3])};
}

KRD418_AVX2 std::uint32_t zero_bits(__m256i bytes) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())));
}

KRD418_AVX2 std::uint32_t run_end_bits(__m256i bytes) {
    const __m256i bits = _mm256_set1_epi8(0x0C);
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(bytes, bits), bits)));
}

// Byte i of the result is 0xFF when bit i of `mask` is set.
KRD418_AVX2 __m256i byte_mask(std::uint32_t mask) {
    const __m256i spread =
        _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(mask)),
                            _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,
                                             2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// Where a step of `step` bytes is loaded from: in place, or for a short last step (AVX2
// has no masked byte loads) a copy in `tail`, 0x00 after its `left` bytes.
inline const unsigned char* step_bytes(const unsigned char* bytes, std::size_t left,
                                       unsigned char* tail, std::size_t step) {
    if (left >= step) return bytes;
    std::memset(tail, 0, step);
    std::memcpy(tail, bytes, left);
    return tail;
}

template <bool kKeeps>
KRD418_AVX2 void convert_singles_avx2(const KernelTables& tables, const unsigned char* input,
                                      std::size_t count, unsigned char* output, bool* raw_run,
                                      const std::uint64_t* kept) {
    bool raw = *raw_run;
    for (std::size_t i = 0; i < count; i += 64) {
        const std::size_t left = count - i;
        // The bytes after the end of a short last step are left out of the masks, so they
        // change no state.
        alignas(32) unsigned char tail[64];
        const unsigned char* source = step_bytes(input + i, left, tail, sizeof tail);
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 32));
        const std::uint64_t keep = kKeeps ? kept[i / 64] : 0;
        const std::uint64_t valid = (left >= 64 ? ~0ULL : (1ULL << left) - 1) & ~keep;
        const std::uint64_t zeros = (zero_bits(low) | std::uint64_t{zero_bits(high)} << 32) & valid;
        const std::uint64_t ends =
            (run_end_bits(low) | std::uint64_t{run_end_bits(high)} << 32) & valid;
        const std::uint64_t copied = raw_run_mask(zeros, ends, &raw) | keep;
        __m256i result_low = low, result_high = high;
        if (copied != ~0ULL) {
            const Translated translated = translate_64(tables, low, high);
            result_low = _mm256_blendv_epi8(translated.low, low,
                                            byte_mask(static_cast<std::uint32_t>(copied)));
            result_high = _mm256_blendv_epi8(translated.high, high,
                                             byte_mask(static_cast<std::uint32_t>(copied >> 32)));
        }
        if (left >= 64) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i), result_low);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i + 32), result_high);
        } else {
            _mm256_store_si256(reinterpret_cast<__m256i*>(tail), result_low);
            _mm256_store_si256(reinterpret_cast<__m256i*>(tail + 32), result_high);
            std::memcpy(output + i, tail, left);
        }
    }
    *raw_run = raw;
}

// The same arithmetic as jis_pairs_to_sjis, on the 16-bit lane j1 | j2 << 8 (all values
// below 0x100, so signed compares serve). A pair whose s2 is 0x00 gives one byte only;
// such pairs (never in JIS X 0208 data) send their step to the scalar loop.
KRD418_AVX2 std::size_t convert_field_avx2(const unsigned char* input, std::size_t count,
                                           unsigned char* output) {
    const __m256i low_byte = _mm256_set1_epi16(0x00FF);
    // A field of 32 bytes or more that ends inside a step has that step read as the 32
    // bytes that end its last whole pair, which starts at a pair too; they are read before
    // the steps write in place, and the pairs converted twice give the same bytes twice.
    // That spares the padded copy of the other short steps.
    const std::size_t pairs_end = count / 2 * 2;
    const bool window = pairs_end >= 32 && pairs_end % 32 != 0;
    alignas(32) unsigned char last[32];
    if (window) std::memcpy(last, input + pairs_end - 32, sizeof last);
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; i += 32) {
        const std::size_t left = count - i;
        alignas(32) unsigned char tail[32];
        const unsigned char* source;
        if (left < 32 && window && written == i) {
            // Every step before has given its 32 bytes (no pair of one byte), so the
            // window's first bytes come out as they did.
            source = last;
            written = pairs_end - 32;
        } else {
            source = step_bytes(input + i, left, tail, sizeof tail);
        }
        const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
        const auto zeros = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(pairs, _mm256_setzero_si256())));
        // A 0x00 ends the data; so does the end of the field (the copy's padding is 0x00).
        const std::size_t data = zeros != 0 ? static_cast<std::size_t>(__builtin_ctz(zeros)) : 32;
        const std::size_t whole = data / 2 * 2;
        const __m256i j1 = _mm256_and_si256(pairs, low_byte);
        const __m256i j2 = _mm256_srli_epi16(pairs, 8);
        const __m256i folded = _mm256_cmpgt_epi16(j1, _mm256_set1_epi16(0x5E));
        const __m256i fold =
            _mm256_blendv_epi8(j1, _mm256_xor_si256(j1, _mm256_set1_epi16(0x80)), folded);
        const __m256i s1 =
            _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(fold, _mm256_set1_epi16(1)), 1),
                             _mm256_set1_epi16(0x70));
        const __m256i one = _mm256_set1_epi16(1);
        const __m256i odd = _mm256_cmpeq_epi16(_mm256_and_si256(fold, one), one);
        const __m256i upper = _mm256_cmpgt_epi16(j2, _mm256_set1_epi16(0x5F));
        const __m256i odd_step =
            _mm256_blendv_epi8(_mm256_set1_epi16(0x5F), _mm256_set1_epi16(0x5E), upper);
        const __m256i s2 =
            _mm256_and_si256(_mm256_sub_epi16(_mm256_add_epi16(j2, _mm256_set1_epi16(0x7E)),
                                              _mm256_and_si256(odd_step, odd)),
                             low_byte);
        const std::uint32_t in_data = whole >= 32 ? ~0U : (1U << whole) - 1;
        const auto no_s2 = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi16(s2, _mm256_setzero_si256())));
        if ((no_s2 & in_data) == 0) {
            const __m256i result = _mm256_or_si256(s1, _mm256_slli_epi16(s2, 8));
            if (whole == 32) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + written), result);
            } else {
                alignas(32) unsigned char converted[32];
                _mm256_store_si256(reinterpret_cast<__m256i*>(converted), result);
                std::memcpy(output + written, converted, whole);
            }
            written += whole;
        } else {
            written += jis_pairs_to_sjis(source, whole, output + written);
        }
        if (data < 32) break;
    }
    return written;
}

void set_up_avx2(Kernels* kernels) {
    kernels->singles = [](const KernelTables& tables, const unsigned char* input, std::size_t count,
                          unsigned char* output, bool* raw_run) {
        convert_singles_avx2<false>(tables, input, count, output, raw_run, nullptr);
    };
    kernels->singles_keeping = convert_singles_avx2<true>;
    kernels->field = convert_field_avx2;
    fill_shuffle_table(&kernels->tables);
}

} // namespace

extern const KernelSet avx2_kernel_set = {"avx2", KRD418_AVX2_FEATURES, set_up_avx2};

#else

extern const KernelSet avx2_kernel_set = {"avx2", KRD418_AVX2_FEATURES, nullptr};

#endif
