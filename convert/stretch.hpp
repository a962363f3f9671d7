// Stretches: runs of whole records converted apart from the records before them, so that
// one file can be converted in pieces, in any order, and the pieces joined.
//
// The only state carried from record to record is the raw-run flag, and two facts make a
// stretch independent of it:
// - A stretch's output length does not depend on the flag: a field's output depends only
//   on its record's bytes, and every other byte gives exactly one byte.
// - Entered inside a raw run or outside one, a stretch gives the same bytes from the
//   record after its first run-ending single (a byte outside the converted fields whose
//   bits 2 and 3 are both set) onward: inside a run that byte ends the run; outside one it
//   is no 0x00 and starts nothing, or ends a run the stretch opened itself. After it both
//   ways are outside a run.
// So a stretch is converted as if entered outside a run; only when it turns out to have
// been entered inside one are the records of its head, up to the one holding that byte,
// converted again. Its exit state for each entry state follows from the same byte.
//
// Pure: bytes in, bytes out; no files, no threads, nothing allocated.
#pragma once

#include "convert/record_loop.hpp"

#include <cstddef>

// The records at a stretch's start whose output depends on the entry state.
struct StretchHead {
    std::size_t records; // from the stretch's first record; all of them when !closed
    bool closed;         // a run-ending single lies in the head's last record
};

struct Stretch {
    std::size_t output_bytes; // the same for either entry state
    bool exit_if_outside;     // the raw-run flag after the last record, entered outside
    bool exit_if_inside;      // the same, entered inside a run
    StretchHead head;
};

inline bool stretch_exit(const Stretch& stretch, bool entry) {
    return entry ? stretch.exit_if_inside : stretch.exit_if_outside;
}

// Finds the head of `records` whole records.
StretchHead find_stretch_head(const RecordPlan& plan, const unsigned char* input,
                              std::size_t records);

// Converts `records` whole records as if entered outside a raw run, and tells how the
// stretch depends on its entry state. `output` may equal `input`; the head is found
// before anything is written.
Stretch convert_stretch(const RecordPlan& plan, const unsigned char* input, std::size_t records,
                        unsigned char* output);

// For a stretch that was entered inside a raw run: converts its head again, entered
// inside, over the first bytes of `output`, which holds the stretch converted by
// convert_stretch. `input` must hold the stretch's records as read (at least the head's).
// Returns the head's output bytes; the output after them is left as it is.
std::size_t fix_stretch_head(const RecordPlan& plan, const unsigned char* input,
                             const StretchHead& head, unsigned char* output);

// The same, lazily, for a run that learns each stretch's entry state only after converting
// it, and mostly finds it outside a run: the head is looked for only when needed.

struct OutsideStretch {
    std::size_t output_bytes;
    bool exit_if_outside;
};

// Converts `records` whole records as if entered outside a raw run, as convert_stretch
// does, without looking for the head. `output` may equal `input`.
OutsideStretch convert_stretch_outside(const RecordPlan& plan, const unsigned char* input,
                                       std::size_t records, unsigned char* output);

// For a stretch converted by convert_stretch_outside and then found to be entered inside a
// raw run: finds its head, converts the head again entered inside over the first bytes of
// `output`, and returns the exit state for that entry. `input` must hold the stretch's
// records as read.
bool enter_stretch_inside(const RecordPlan& plan, const unsigned char* input, std::size_t records,
                          const OutsideStretch& stretch, unsigned char* output);
