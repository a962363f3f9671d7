// The character conversions: single EBCDIC bytes through the code table, and
// JIS X 0208 byte pairs to Shift_JIS.
#pragma once

#include <cstddef>

// The single-byte code: EBCDIC with half-width katakana, to ASCII / 8-bit JIS X 0201.
extern const unsigned char EBCDIC_TO_ASCII[256];

inline unsigned char translate_byte(unsigned char ebcdic) {
    return EBCDIC_TO_ASCII[ebcdic];
}

// Converts the JIS X 0208 pairs of `input`, a string ended by 0x00, and leaves the
// Shift_JIS bytes in `output` as a string ended by 0x00. A lone last byte gives nothing.
// `output` needs room for strlen(input) + 1 bytes.
void jis_to_sjis(const unsigned char* input, unsigned char* output);

// The same conversion over exactly `count` bytes that hold no 0x00. Writes at most
// `count` bytes and returns how many; `output` may equal `input` (conversion in place).
std::size_t jis_pairs_to_sjis(const unsigned char* input, std::size_t count, unsigned char* output);
