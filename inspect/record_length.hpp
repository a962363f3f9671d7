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
};

LengthGuess guess_record_length(const unsigned char* sample, std::size_t size,
                                std::int32_t given_length);
