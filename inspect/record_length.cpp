#include "inspect/record_length.hpp"

#include "convert/convert_file.hpp"

#include <algorithm>
#include <cmath>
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
// Peaks at this share of the strongest count as ties, and the shortest wins: a multiple
// of the record length repeats the layout just as well.
constexpr double kTie = 0.95;
// A divisor of the strongest period is the record length when its agreement reaches this
// share of the period's: records of different kinds side by side still share columns.
constexpr double kDivisorShare = 0.5;
// Records of kinds repeat at their period at least this share of their bytes more than
// chance would.
constexpr double kKindsRepeat = 0.2;
// Bytes before the first record are told from a record's only by bytes unlike every
// record's at their column: a byte class that no record holds there, or another byte where
// all the records hold one. A genuine first record of a good file cut at its end shows up to
// three such bytes (a blank name among named ones), so at least this many are needed, this
// share of the bytes, and more than any one record shows against the others.
constexpr int kLeastUnlike = 4;
constexpr double kUnlikeShare = 0.15;
// The columns are judged over at least this many records after the leading bytes.
constexpr std::size_t kLeastRecordsAfter = 8;
// Leading bytes longer than a record: up to this many whole records' worth.
constexpr std::int32_t kMostLeadingRecords = 8;
// The largest deviation that 1024 lags of data with no period show by chance (the
// maximum of a thousand normal deviates rarely passes 4).
constexpr double kNoise = 4.0;
constexpr std::int32_t kFirstLag = 3;
// Below this a candidate is not worth naming.
constexpr double kWorthNaming = 0.2;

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

// What the records hold at each column: how many of each byte class, and the byte all of
// them hold (or the two bytes, one of them once, that tell one record from the others).
struct ColumnHeld {
    std::uint32_t classes[6];
    unsigned char first, second;
    std::uint32_t first_count, second_count;
    bool more; // a third byte
};

void hold(ColumnHeld* column, unsigned char byte, unsigned char byte_class) {
    ++column->classes[byte_class];
    if (column->first_count == 0 || byte == column->first) {
        column->first = byte;
        ++column->first_count;
    } else if (column->second_count == 0 || byte == column->second) {
        column->second = byte;
        ++column->second_count;
    } else {
        column->more = true;
    }
}

// How many of `width` bytes (at columns from `from`) are unlike every record's at their
// column. `own`: the bytes are one of the records held, judged against the others.
int unlike(const ColumnHeld* columns, const unsigned char* bytes, const unsigned char* classes,
           std::int32_t from, std::int32_t width, bool own) {
    const std::uint32_t self = own ? 1 : 0;
    int count = 0;
    for (std::int32_t i = 0; i < width; ++i) {
        const ColumnHeld& c = columns[from + i];
        const unsigned char byte = bytes[i];
        if (c.classes[classes[i]] == self) {
            ++count; // a class no (other) record holds here
        } else if (!c.more) {
            // The other records all hold one byte here, this one another.
            const bool lone =
                own ? c.second_count > 0 && ((byte == c.first && c.first_count == 1) ||
                                             (byte == c.second && c.second_count == 1))
                    : c.second_count == 0 && byte != c.first;
            count += lone;
        }
    }
    return count;
}

// Whether `width` bytes at `at`, at columns from `from`, are unlike the records of `length`
// from `start` (to the end of the `n` bytes) as no record is unlike the others.
bool unlike_the_records(const unsigned char* sample, const unsigned char* classes, std::size_t n,
                        std::size_t start, std::int32_t length, std::size_t at, std::int32_t from,
                        std::int32_t width, std::vector<ColumnHeld>* held) {
    const auto p = static_cast<std::size_t>(length);
    const std::size_t records = (n - start) / p;
    held->assign(p, ColumnHeld{});
    for (std::size_t r = 0; r < records; ++r)
        for (std::size_t i = 0; i < p; ++i)
            hold(&(*held)[i], sample[start + r * p + i], classes[start + r * p + i]);
    const int suspect = unlike(held->data(), sample + at, classes + at, from, width, false);
    if (suspect < kLeastUnlike || suspect < kUnlikeShare * width) return false;
    for (std::size_t r = 0; r < records; ++r) {
        const std::size_t row = start + r * p + static_cast<std::size_t>(from);
        if (unlike(held->data(), sample + row, classes + row, from, width, true) >= suspect)
            return false;
    }
    return true;
}

// The bytes before the first record, judged from the columns of the records after them:
// the file's size leaves `rest` bytes over whole records, so records start at rest + m
// records. The last `rest` bytes before the first record and each whole record's worth
// before them must be unlike the records (a genuine first record is like them, and then
// the bytes over are the cut end of the last one). 0 when no such start is told.
std::int32_t leading_bytes_from_columns(const unsigned char* sample, const unsigned char* classes,
                                        std::size_t n, std::int32_t length,
                                        std::uint64_t file_size) {
    const auto p = static_cast<std::size_t>(length);
    const auto rest = static_cast<std::int32_t>(file_size % p);
    if (rest == 0) return 0;
    std::vector<ColumnHeld> held;
    for (std::int32_t m = 0; m <= kMostLeadingRecords; ++m) {
        const std::size_t start = static_cast<std::size_t>(rest) + static_cast<std::size_t>(m) * p;
        if (n < start || (n - start) / p < kLeastRecordsAfter) return 0;
        bool all = unlike_the_records(sample, classes, n, start, length, start - rest,
                                      length - rest, rest, &held);
        for (std::int32_t k = 1; k <= m && all; ++k)
            all =
                unlike_the_records(sample, classes, n, start, length,
                                   static_cast<std::size_t>(rest) + (k - 1) * p, 0, length, &held);
        if (all) return static_cast<std::int32_t>(start);
    }
    return 0;
}

} // namespace

LengthGuess guess_record_length(const unsigned char* sample, std::size_t size,
                                std::int32_t given_length, std::uint64_t file_size) {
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

    // How far each lag's agreement stands above chance, in standard deviations: a record
    // length makes its columns agree however random the rest of the record is.
    double z[kMaxRecordSize + 2] = {};
    std::int32_t last_lag = 0;
    for (std::int32_t lag = 1; lag <= kMaxRecordSize; ++lag) {
        const auto p = static_cast<std::size_t>(lag);
        if (n < kMinPeriods * p) break;
        last_lag = lag;
        std::size_t same = 0;
        const unsigned char* a = classes.data();
        const unsigned char* b = classes.data() + p;
        const std::size_t pairs = n - p;
        for (std::size_t i = 0; i < pairs; ++i)
            same += a[i] == b[i];
        const double count = static_cast<double>(pairs);
        z[lag] =
            (static_cast<double>(same) - chance * count) / std::sqrt(chance * (1 - chance) * count);
    }
    if (last_lag == 0) return guess;
    // The same measure at any lag, past the longest record too (a period of record kinds).
    auto z_at = [&](std::int32_t lag) {
        if (lag <= last_lag) return z[lag];
        const auto p = static_cast<std::size_t>(lag);
        if (n < kMinPeriods * p) return 0.0;
        std::size_t same = 0;
        for (std::size_t i = 0; i + p < n; ++i)
            same += classes[i] == classes[i + p];
        const double count = static_cast<double>(n - p);
        return (static_cast<double>(same) - chance * count) /
               std::sqrt(chance * (1 - chance) * count);
    };

    // Only a peak is a candidate: lags beside a record length agree almost as well.
    bool peak[kMaxRecordSize + 2] = {};
    double top = 0;
    // Lags 1 and 2 measure runs of alike bytes, not records.
    for (std::int32_t lag = kFirstLag; lag <= last_lag; ++lag) {
        peak[lag] = z[lag] > 0 && z[lag] > z[lag - 1] && (lag == last_lag || z[lag] >= z[lag + 1]);
        if (peak[lag] && z[lag] > top) top = z[lag];
    }

    // The markers name the record length as the longest lag at which nearly all of them
    // stand at one remainder (0, or the length of what stands before the first record);
    // the lags that divide it do too, its multiples do not.
    std::int32_t marked = 0;
    std::size_t marked_at = 0; // the remainder
    if (markers.size() >= kMinMarkers) {
        for (std::int32_t lag = kMaxRecordSize; lag >= 3 && marked == 0; --lag) {
            const auto p = static_cast<std::size_t>(lag);
            // The remainder of the first or the second mark: one stray mark is allowed.
            for (int k = 0; k < 2 && marked == 0; ++k) {
                const std::size_t remainder = markers[static_cast<std::size_t>(k)] % p;
                std::size_t aligned = 0;
                for (const std::size_t at : markers)
                    aligned += at % p == remainder;
                if (aligned * 10 >= markers.size() * 9) {
                    marked = lag;
                    marked_at = remainder;
                }
            }
        }
    }

    // A multiple of the record length repeats the layout as well: of the peaks near the
    // top, the shortest is taken.
    std::int32_t best = marked;
    for (std::int32_t lag = 1; lag <= last_lag && best == 0; ++lag)
        if (peak[lag] && z[lag] >= kTie * top) best = lag;
    if (best == 0) return guess;
    bool reduced = false; // the best is a record of a longer period the columns show
    // Records of several kinds in a repeating order (every third one "22D") repeat the
    // whole pattern best, and the markers stand at multiples of the pattern alone; the
    // records inside it still agree with their neighbours well above chance. The shortest
    // divisor that does is the record length.
    // Every multiple of it up to the pattern must agree so too: a period of one part of
    // the record (packed numbers side by side) fails at the multiples that pair that part
    // with another.
    for (std::int32_t lag = kFirstLag; lag < best; ++lag) {
        if (best % lag != 0 || best > last_lag || !peak[lag]) continue;
        double support = z[lag];
        for (std::int32_t multiple = 2 * lag; multiple < best; multiple += lag)
            support = std::min(support, z[multiple]);
        if (support > kNoise && support >= kDivisorShare * z[best]) {
            best = lag;
            reduced = true;
            break;
        }
    }
    // The given length fits the data when the period is a few records of it (kinds in a
    // repeating order, up to kMostKinds records, however long) and every mark stands at a
    // record start it makes. Its columns must show the layout as well: agree, or differ
    // (two layouts side by side), well beyond chance; random content between marks does
    // neither.
    // A multiple of the length the data shows never fits, nor another length than a record
    // the columns already tell inside a longer period.
    const bool multiple_of_best = given_length > best && given_length % best == 0;
    if (given_length >= kFirstLag && given_length <= kMaxRecordSize && !multiple_of_best &&
        (!reduced || given_length == best)) {
        const auto g = static_cast<std::size_t>(given_length);
        std::size_t on_starts = 0;
        for (const std::size_t at : markers)
            on_starts += at % g == 0;
        const bool marks_fit = markers.size() < kMinMarkers || on_starts * 10 >= markers.size() * 9;
        double period = 0;
        std::int32_t kinds = 0;
        for (std::int32_t k = 1; k <= kMostKinds; ++k) {
            const double at = z_at(given_length * k);
            if (at > period) {
                period = at;
                kinds = k;
            }
        }
        // The share of bytes that agree with the byte a period on, above chance: records of
        // kinds with a layout repeat most of their columns; random content between marks
        // repeats only the marks.
        const double pairs = static_cast<double>(n) - given_length * kinds;
        const double excess = pairs > 0 ? period * std::sqrt(chance * (1 - chance) / pairs) : 0;
        const bool shows_layout =
            kinds == 1 || std::fabs(z_at(given_length)) > kNoise || excess >= kKindsRepeat;
        if (marks_fit && shows_layout && period > kNoise && period >= kTie * top) {
            best = given_length;
            marked = markers.size() >= kMinMarkers ? given_length * kinds : 0;
            marked_at = 0;
            guess.given_fits = true;
        }
    }
    // What stands before the first record: from the marks, or else from the columns, when
    // the bytes before the records the file's size leaves are unlike every record.
    if (marked != 0) {
        guess.leading = static_cast<std::int32_t>(marked_at % static_cast<std::size_t>(best));
    } else if (best <= last_lag) {
        guess.leading = leading_bytes_from_columns(sample, classes.data(), n, best, file_size);
    }

    auto related = [](std::int32_t a, std::int32_t b) { return a % b == 0 || b % a == 0; };
    // How sure a lag is the record length: how far it stands above the strongest peak that
    // would be another answer, and above plain noise.
    auto confidence_of = [&](std::int32_t length) {
        if (length < 1 || length > kMaxRecordSize) return 0.0;
        double noise = kNoise;
        for (std::int32_t lag = 1; lag <= last_lag; ++lag)
            if (peak[lag] && !related(lag, length) && z[lag] > noise) noise = z[lag];
        const double strength = length <= last_lag ? z[length] : 0;
        const double confidence = strength > noise ? 1 - noise / strength : 0;
        // Two kinds of evidence, each short of proof: 0.9 for the markers alone. The
        // markers vouch for the length taken when they all stand at its multiples.
        const bool vouched = marked != 0 && length == best && marked % best == 0;
        return vouched ? confidence + (1 - confidence) * 0.9 : confidence;
    };
    const double confidence = confidence_of(best);
    guess.given_confidence = confidence_of(given_length);
    if (confidence < kWorthNaming) return guess;
    guess.candidates[guess.count++] = {best, confidence};
    const double strength = z[best <= last_lag ? best : 0];
    // Runners-up are told on the best one's scale.
    auto scaled = [&](std::int32_t lag) {
        if (z[lag] <= 0 || strength <= 0) return 0.0;
        const double ratio = z[lag] / strength;
        return confidence * (ratio < 1 ? ratio : 1);
    };

    // Runners-up: the strongest peaks that are neither multiples nor divisors of one taken.
    // Markers that stand at multiples of one length rule out every other.
    while (guess.count < 3 && marked == 0) {
        std::int32_t pick = 0;
        for (std::int32_t lag = 1; lag <= last_lag; ++lag) {
            bool taken = false;
            for (int k = 0; k < guess.count; ++k)
                taken = taken || related(lag, guess.candidates[k].length);
            if (!taken && peak[lag] && (pick == 0 || z[lag] > z[pick])) pick = lag;
        }
        if (pick == 0 || scaled(pick) < kWorthNaming) break;
        guess.candidates[guess.count++] = {pick, scaled(pick)};
    }
    return guess;
}

double lag_agreement(const unsigned char* sample, std::size_t size, std::int32_t lag) {
    const std::size_t n = size < kCorrelationBytes ? size : kCorrelationBytes;
    const auto p = static_cast<std::size_t>(lag);
    if (lag < 1 || n < kMinPeriods * p) return 0;
    std::size_t frequency[6] = {};
    for (std::size_t i = 0; i < n; ++i)
        ++frequency[class_of(sample[i])];
    double chance = 0;
    for (const std::size_t f : frequency)
        chance += (static_cast<double>(f) / static_cast<double>(n)) *
                  (static_cast<double>(f) / static_cast<double>(n));
    if (chance > 0.99) return 0;
    std::size_t same = 0;
    for (std::size_t i = 0; i + p < n; ++i)
        same += class_of(sample[i]) == class_of(sample[i + p]);
    const double count = static_cast<double>(n - p);
    return (static_cast<double>(same) - chance * count) / std::sqrt(chance * (1 - chance) * count);
}
