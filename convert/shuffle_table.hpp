// The code table laid out for byte shuffles, shared by the kernel sets that look it up 16
// entries at a time (AVX2, AVX-512BW without VBMI).
//
// A shuffle gives 0 for an index with bit 7 set, and otherwise the entry at its low four
// bits. For row k of a half (0..7), x + (0x70 - 16k) with unsigned saturation keeps bit 7
// clear exactly for the bytes x of rows 0..k, with x's low four bits; each next index is
// the last one minus 16 (saturated sums stay above 0x80). So shuffle k picks up, for
// every byte in rows 0..k, the entry of its column in difference row k, and XOR-ing
// shuffles k..7 telescopes, for a byte of row h, to row h itself. The upper half is done
// the same way on x XOR 0x80, where the lower half's bytes all have bit 7 set.
#pragma once

#include "convert/charset.hpp"
#include "convert/kernels.hpp"

// The code table as 16 rows of 16, each row XOR the row after it in its half (the last of
// a half as it is); built once, at set-up.
inline void fill_shuffle_table(KernelTables* tables) {
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < 16; ++column) {
            unsigned char entry = EBCDIC_TO_ASCII[row * 16 + column];
            if (row % 8 < 7) entry ^= EBCDIC_TO_ASCII[(row + 1) * 16 + column];
            tables->bytes[row * 16 + column] = entry;
        }
    }
}
