// `auto`: the framing of a file found by walking the whole file under every framing that
// describes itself. The candidates are those under which the file is one unbroken chain
// ending exactly at its end. Where one candidate's units are themselves another's chain (a
// block of records also reads as one long record; segments as records), the deeper
// reading is the file's: its boundaries hold all of the other's. Candidates with the same
// boundaries read the same records, and the plainer framing is named. Anything else is
// refused: the survey never guesses.
#pragma once

#include "varlen/framing.hpp"

#include <cstddef>
#include <cstdint>

// An input that can be read at any offset, of a size known before.
struct RandomAccessInput {
    void* context;
    // Reads up to `size` bytes at `offset`: fewer only at the end or on failure. False on
    // failure; `*count` holds the bytes read either way.
    bool (*read_at)(void* context, std::uint64_t offset, unsigned char* buffer, std::size_t size,
                    std::size_t* count);
    std::uint64_t size;
};

struct FramingVerdict {
    bool fits;
    std::uint64_t records; // when it fits
    ChainUnit broke;       // where the chain breaks, when it does not
    std::uint64_t record;  // the number, from 1, of the record being read there
};

enum class SurveyResult : std::uint8_t { chosen, none_fits, disagree, read_failed };

struct Survey {
    SurveyResult result;
    std::size_t chosen;          // an index into kFramings, when chosen
    FramingVerdict verdicts[16]; // one per kFramings entry
    bool kept[16];  // candidates left after the deeper readings won (those that disagree)
    bool spans[16]; // a segment that was not whole was read (spanned framings)
};

// The bytes the survey reads at once; the caller's buffer must hold this many.
constexpr std::size_t kSurveyBufferBytes = std::size_t{1} << 20;

Survey survey_framings(const RandomAccessInput& input, unsigned char* buffer);
