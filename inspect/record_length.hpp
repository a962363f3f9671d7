// Working out the record length from the data: fixed-length records repeat their layout
// (columns of blanks, digits and letters, the "22D" marker) every record length bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes looked at: the start of the input.
constexpr std::size_t kLengthSampleBytes = std::size_t{4} << 20;

struct LengthCandidate {
    std::int32_t length;
    double confidence; // 0 to 1
};

struct LengthGuess {
    int count; // candidates, best first; 0 when the data shows no period
    LengthCandidate candidates[3];
    double given_confidence; // how well the given length fits, on the same scale
    // Bytes before the first record: the "22D" marks stand at one remainder of the length
    // other than 0, or the bytes before the records the file's size leaves are unlike every
    // record at their columns (a header, even one longer than a record).
    std::int32_t leading;
    // The given length divides the period of the record kinds and every mark stands at a
    // multiple of it: the data fits it.
    bool given_fits;
};

// `file_size` is the size of the whole file (the sample is its first bytes).
LengthGuess guess_record_length(const unsigned char* sample, std::size_t size,
                                std::int32_t given_length, std::uint64_t file_size);

// The longest record kinds' period looked for: kinds in a repeating order of up to this
// many records.
constexpr std::int32_t kMostKinds = 6;

// How far the byte classes a lag apart agree above chance, in standard deviations, over the
// first part of the sample: a record length shows well above 4 (the noise of 1024 lags).
double lag_agreement(const unsigned char* sample, std::size_t size, std::int32_t lag);
constexpr double kLagNoise = 4.0;
