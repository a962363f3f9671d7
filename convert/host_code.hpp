// The IBM Japanese host codes (CCSID 930, 939, 1390, 1399): records of mixed single- and
// double-byte text, the double-byte stretches opened by SO (0x0E) and closed by SI (0x0F),
// converted one record at a time to CP932 or Shift_JIS.
//
// Byte by byte (docs/host-codes.md says the same for users):
// - Every record starts in single-byte state, outside any stretch.
// - Single-byte state: a byte goes through the code's single-byte table; the raw-run rule of
//   the record loop applies (a 0x00 opens a run of bytes copied unchanged, through the first
//   byte whose low four bits are 0xC-0xF; a run goes on into the next record), and an SO
//   or SI inside a raw run is a raw byte like any other. SO opens a stretch; a stray SI is
//   a shift code and nothing more.
// - In a stretch: bytes are taken two at a time through the flat pair table; SI closes it.
// - SO and SI become one blank (0x20) each, or nothing under ShiftCodes::drop.
// - Binary fields (positions in the record) are copied unchanged and leave both states as
//   they were; a pair is never split by one.
// - Nothing is dropped silently: a code with no mapping, a lone byte of a stretch (before
//   SI or a binary field), a stretch still open at the record's end, an SO inside a
//   stretch: each is written as a substitute of the width it replaces (a pair by the pair
//   substitute, a lone byte by the single-byte one), so a record keeps its length under
//   ShiftCodes::blank, and each is counted by kind with its first record and offset.
//
// The conversion allocates nothing and throws nothing; the tables are laid out once, before.
#pragma once

#include "convert/convert_file.hpp"

#include <cstddef>
#include <cstdint>

enum class HostCode { ibm930, ibm939, ibm1390, ibm1399 };
enum class HostTarget { cp932, shift_jis };
enum class HostMapping { ibm, microsoft };
enum class ShiftCodes { blank, drop };

// "ibm930", "ibm939", "ibm1390", "ibm1399", and "ibm5026", "ibm5035", the numbers under which
// IBM also registers 930 and 939. False for any other name.
bool parse_host_code(const char* name, HostCode* code);

// The default mapping: see docs/host-codes.md for why.
constexpr HostMapping kDefaultHostMapping = HostMapping::ibm;

// The flat tables of one run.
struct HostCodeTable {
    std::uint16_t singles[256]; // target byte, kNoMapping for none, kHandledApart
    std::uint16_t pairs[65536]; // host pair -> target pair (big-endian value), 0 for none
};
constexpr std::uint16_t kNoMapping = 0x100;
constexpr std::uint16_t kHandledApart = 0x200; // 0x00, SO, SI: never looked up

// Lays out the tables for a code, target and mapping.
void set_up_host_table(HostCode code, HostTarget target, HostMapping mapping, HostCodeTable* table);

// The user-defined area of the double-byte code: lead bytes 0x69-0x7F, trail 0x41-0xFE.
bool in_host_user_area(std::uint16_t host);

// A gaiji file: text lines "HOST TARGET", each four hexadecimal digits: HOST a pair of the
// user-defined area, TARGET a double-byte code of the target (lead 0x81-0x9F or 0xE0-0xFC,
// trail 0x40-0x7E or 0x80-0xFC). Blanks or tabs between and around; '#' starts a comment;
// empty lines, CR before LF allowed. Each host code once. Applied over the table.
struct GaijiError {
    std::size_t line;   // from 1
    const char* reason; // English, for the message
};
bool apply_gaiji(const char* text, std::size_t size, HostCodeTable* table, GaijiError* error);

enum HostFault {
    kHostUnmapped,    // a single byte or a pair with no mapping in the target
    kHostOddByte,     // a lone byte of a stretch, before SI or a binary field
    kHostOpenStretch, // the record ends inside a stretch (offset: its SO)
    kHostSoInStretch, // SO inside a stretch
    kHostFaultKinds
};

// The name of a kind as the report spells it: "unmapped", "odd-byte", "open-stretch",
// "so-in-stretch".
const char* host_fault_name(HostFault kind);

struct HostFaultCount {
    std::uint64_t count;
    std::uint64_t first_record; // from 1
    std::uint64_t first_offset; // in the record's data, from 0
};

// What one run carries from record to record.
struct HostCodeCounts {
    HostFaultCount faults[kHostFaultKinds];
    std::uint64_t records; // converted so far
    bool raw_run;          // a raw run open at the end of the last record
};

struct HostCodeOptions {
    const HostCodeTable* table;
    ShiftCodes shift_codes;
    bool strict; // stop at the first fault
    std::uint8_t pair_substitute[2];
    std::uint8_t single_substitute;
    FieldTable binary; // fields copied unchanged; the first `count` slots, at most kFieldSlots
};

// The defaults: blank shift codes, the geta mark 0x81 0xAC for pairs, SUB 0x1A for single
// bytes (the byte both reference converters give for an undefined single byte), no binary
// fields, not strict.
HostCodeOptions default_host_code_options(const HostCodeTable* table);

// Converts one record of `size` bytes to `output` (which may equal `input`); returns the bytes
// written, never more than `size` (exactly `size` under ShiftCodes::blank), or
// kHostRecordFailed when `options.strict` and the record holds a fault (counted in `counts`;
// the output is then incomplete).
constexpr std::size_t kHostRecordFailed = static_cast<std::size_t>(-1);
std::size_t convert_host_record(const HostCodeOptions& options, const std::uint8_t* input,
                                std::size_t size, std::uint8_t* output, HostCodeCounts& counts);
