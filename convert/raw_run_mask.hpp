// The raw-run state over 64 bytes at once, for the vector kernels.
#pragma once

#include <cstdint>

// Given which of 64 bytes are 0x00 (`zeros`) and which end a raw run (`run_ends`, bits 2
// and 3 both set), returns which bytes are copied unchanged, and carries the raw-run state
// in and out, without a branch per run.
// Bit k of each mask is byte k in memory order, on every CPU: the kernels build the masks so
// (the scalar set's words through convert/byte_order.hpp), and the carries run from byte 0
// up.
//
// A raw run is on after byte i exactly when the latest 0x00 or run end at or before i is a
// 0x00: a 0x00 inside a run and a run end outside one change nothing, and agree with that
// rule. So within each stretch of bytes between run ends (`not_end`), adding the
// stretch's 0x00 bits carries from its first 0x00 through the run end that closes it: the
// changed bits are the run, 0x00 through run end. A run open at the block's start is a
// carry in, one still open at its end the carry out. The 0x00 bits are or-ed back, since
// one that is not the first of its stretch adds to a bit already cleared. (A 0x00 that
// opens a run is marked copied; the code table gives 0x00 for it as well.)
inline std::uint64_t raw_run_mask(std::uint64_t zeros, std::uint64_t run_ends, bool* raw_run) {
    const std::uint64_t not_end = ~run_ends;
    const std::uint64_t partial = not_end + zeros;
    const std::uint64_t sum = partial + (*raw_run ? 1 : 0);
    *raw_run = partial < zeros || sum < partial;
    return (sum ^ not_end) | zeros;
}
