#include "inspect/record_length.hpp"

#include "convert/convert_file.hpp"

#include <cstring>
#include <vector>

namespace {

// The autocorrelation looks at the first 256 KiB: at 1024 lags that is a quarter of a
// billion byte comparisons, a few tens of milliseconds.
constexpr std::size_t kCorrelationBytes = std::size_t{256} << 10;
constexpr int kMarkersKept = 1024;
constexpr std::size_t kMinMarkers = 8;
// At least this many periods must fit the sample for a lag to be judged.
constexpr std::size_t kMinPeriods = 4;
// Lags whose score is this close to the best count as ties, and the shortest wins: a
// multiple of the record length repeats the layout just as well.
constexpr double kTie = 0.03;

enum ByteClass : unsigned char { zero, blank, digit, letter, control, other };

ByteClass class_of(unsigned char byte) {
    if (byte == 0x00) return zero;
    if (byte == 0x40) return blank;
    if (byte >= 0xF0 && byte <= 0xF9) return digit;
    if ((byte >= 0xC1 && byte <= 0xC9) || (byte >= 0xD1 && byte <= 0xD9) ||
        (byte >= 0xE2 && byte <= 0xE9))
        return letter;
    if (byte < 0x40) return control;
    return other;
}

} // namespace

LengthGuess guess_record_length(const unsigned char* sample, std::size_t size,
                                std::int32_t given_length) {
    LengthGuess guess{};
    const std::size_t n = size < kCorrelationBytes ? size : kCorrelationBytes;
    std::vector<unsigned char> classes(n);
    std::size_t frequency[6] = {};
    for (std::size_t i = 0; i < n; ++i) {
        classes[i] = class_of(sample[i]);
        ++frequency[classes[i]];
    }
    if (n == 0) return guess;
    // The chance that two bytes picked at random share a class: a lag that does no better
    // shows no period.
    double chance = 0;
    for (const std::size_t f : frequency)
        chance += (static_cast<double>(f) / static_cast<double>(n)) *
                  (static_cast<double>(f) / static_cast<double>(n));
    if (chance > 0.99) return guess;

    // "22D" markers stand at record starts, so at multiples of the record length.
    std::vector<std::size_t> markers;
    for (std::size_t i = 0; i + 2 < size && markers.size() < kMarkersKept; ++i) {
        const void* found = std::memchr(sample + i, 0xF2, size - 2 - i);
        if (found == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - sample);
        if (sample[i + 1] == 0xF2 && sample[i + 2] == 0xC4) markers.push_back(i);
    }

    double score[kMaxRecordSize + 1] = {};
    for (std::int32_t lag = 1; lag <= kMaxRecordSize; ++lag) {
        const auto p = static_cast<std::size_t>(lag);
        if (n < kMinPeriods * p) break;
        std::size_t same = 0;
        const unsigned char* a = classes.data();
        const unsigned char* b = classes.data() + p;
        const std::size_t pairs = n - p;
        for (std::size_t i = 0; i < pairs; ++i)
            same += a[i] == b[i];
        const double agreement = static_cast<double>(same) / static_cast<double>(pairs);
        double value = (agreement - chance) / (1 - chance);
        value = value < 0 ? 0 : value;
        // Markers weigh in when there are enough of them to be more than chance.
        if (markers.size() >= 4 && lag >= 3) {
            std::size_t aligned = 0;
            for (const std::size_t at : markers)
                aligned += at % p == 0;
            value =
                (value + static_cast<double>(aligned) / static_cast<double>(markers.size())) / 2;
        }
        score[lag] = value;
    }
    // A record length shows as a peak: its lag agrees better than the lags beside it. A
    // plain high score is not enough, since neighbouring bytes of text agree at short lags.
    double peak[kMaxRecordSize + 1] = {};
    for (std::int32_t lag = 2; lag <= kMaxRecordSize; ++lag) {
        const double right = lag < kMaxRecordSize ? score[lag + 1] : 0;
        const double side = score[lag - 1] > right ? score[lag - 1] : right;
        peak[lag] = score[lag] - side > 0 ? score[lag] : 0;
    }
    // The markers name the record length as the longest lag at which nearly all of them
    // stand at multiples; the lags that divide it do too, its multiples do not.
    if (markers.size() >= kMinMarkers) {
        for (std::int32_t lag = kMaxRecordSize; lag >= 3; --lag) {
            std::size_t aligned = 0;
            for (const std::size_t at : markers)
                aligned += at % static_cast<std::size_t>(lag) == 0;
            if (aligned * 10 >= markers.size() * 9) {
                // Two kinds of evidence, each short of proof: 0.9 for the markers alone.
                peak[lag] = peak[lag] + (1 - peak[lag]) * 0.9;
                break;
            }
        }
    }
    if (given_length >= 1 && given_length <= kMaxRecordSize)
        guess.given_confidence = peak[given_length];

    double best = 0;
    for (std::int32_t lag = 1; lag <= kMaxRecordSize; ++lag)
        best = peak[lag] > best ? peak[lag] : best;
    if (best <= 0) return guess;
    std::int32_t first = 0;
    for (std::int32_t lag = 1; lag <= kMaxRecordSize && first == 0; ++lag)
        if (peak[lag] >= best - kTie) first = lag;
    guess.candidates[guess.count++] = {first, peak[first]};
    // Runners-up: the best peaks that are neither multiples nor divisors of one taken.
    while (guess.count < 3) {
        std::int32_t pick = 0;
        for (std::int32_t lag = 1; lag <= kMaxRecordSize; ++lag) {
            bool related = false;
            for (int k = 0; k < guess.count; ++k) {
                const std::int32_t taken = guess.candidates[k].length;
                related = related || lag % taken == 0 || taken % lag == 0;
            }
            if (!related && peak[lag] > 0 && (pick == 0 || peak[lag] > peak[pick] + kTie))
                pick = lag;
        }
        if (pick == 0 || peak[pick] < 0.2) break;
        guess.candidates[guess.count++] = {pick, peak[pick]};
    }
    return guess;
}
