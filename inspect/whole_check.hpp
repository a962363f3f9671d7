// The check of command lines on every record of the file: each line weighed for a
// suggestion (and the given one) is read over the whole input in one more pass, with
// krd418's record loop, so that no claim rests on the first part of the file alone.
#pragma once

#include "convert/convert_file.hpp"
#include "inspect/causes.hpp"
#include "inspect/scan.hpp"

#include <cstdint>
#include <memory>
#include <vector>

struct LineToCheck {
    std::int32_t length;
    FieldTable fields;
};

// No layout change seen.
constexpr std::uint64_t kNoChange = ~std::uint64_t{0};

struct LineChecked {
    std::unique_ptr<ScanResult> scan; // the scan's counts over the whole file
    // Pairs of JIS X 0208 text (two pairs at least in a row) that stand outside every
    // field, or in records not marked 22D: double-byte text read as single bytes.
    std::uint64_t singles_text;
    std::uint64_t marks_off; // "22D" marks that do not stand at a record start
    // The first byte of a run of records unlike the layout the first part of the file shows
    // for this length (another record length, a shift of the records); kNoChange when none.
    std::uint64_t change_at;
    std::uint64_t output_bytes; // what krd418 writes, and a hash of it
    std::uint64_t output_hash;
};

// Reads `input` again and checks each line on all of it; false when the input cannot be
// read again. `seconds` is the time the pass took. A null `input` checks the lines on the
// sample alone (the first bytes of the file), with trailing bytes only when it is all of it.
bool check_lines(const char* input, const Gathered& gathered, const std::vector<LineToCheck>& lines,
                 std::vector<LineChecked>* checked, double* seconds);

// The byte classes the layout is compared by.
unsigned char layout_class(unsigned char byte);
