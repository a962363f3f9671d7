// krd418-convert's core in this process: the chain reader on hand-written files of every
// framing and every fault, auto's survey, each record converted as the reference engine
// converts a record of its length, and the output framings read back by a reader of the
// test's own.
//
// The files are written here, by a writer of the test's own (descriptor words laid out
// byte by byte), or by hand; the expected conversions come from the reference engine.
#include "memory_stream.hpp"
#include "record_fixtures.hpp"
#include "reference_engine.hpp"
#include "varlen/chain_convert.hpp"
#include "varlen/framing.hpp"
#include "varlen/record_convert.hpp"
#include "varlen/survey.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;
using Records = std::vector<Bytes>;

// Turns text such as "0006 0000 C1" into bytes, two digits a byte, high digit first. Only 0-9 and
// uppercase A-F count, so spaces and any other characters are skipped. "C1" gives 12 * 16 + 1 =
// 193.
Bytes hex(const char* text) {
    Bytes bytes;
    // half holds a pending high digit, or -1 while none is pending.
    int half = -1;
    for (const char* c = text; *c != '\0'; ++c) {
        int value = -1;
        if (*c >= '0' && *c <= '9') value = *c - '0';
        if (*c >= 'A' && *c <= 'F') value = *c - 'A' + 10;
        // Spaces, and anything else that is not an uppercase hex digit, are passed over without
        // breaking a byte's two digits apart.
        if (value < 0) continue;
        if (half < 0) {
            half = value;
        } else {
            bytes += static_cast<char>(half * 16 + value);
            half = -1;
        }
    }
    // An odd last digit stays in half and is never added to the bytes.
    return bytes;
}

// ---- The test's own writer and reader of descriptor words. ----

Bytes big(std::uint64_t value, int size) {
    // Writes the low `size` bytes of value, most significant first, and drops any higher bits:
    // big(6, 2) gives 00 06.
    Bytes bytes;
    for (int k = size - 1; k >= 0; --k)
        bytes += static_cast<char>((value >> (8 * k)) & 0xFF);
    return bytes;
}

// The same bytes in the other order, least significant first: little(6, 2) gives 06 00, the order
// of rdw-le and le2 words.
Bytes little(std::uint64_t value, int size) {
    Bytes bytes;
    for (int k = 0; k < size; ++k)
        bytes += static_cast<char>((value >> (8 * k)) & 0xFF);
    return bytes;
}

// The explicit length of 2 keeps both zero bytes. Built from the literal alone, the string would
// stop at the first NUL and be empty.
const Bytes kZeros2("\0\0", 2);

// One record in a framing of records alone.
Bytes word_for(const std::string& framing, std::size_t length) {
    // rdw counts the word's own four bytes, so a two-byte record gets 00 06 00 00 and an empty one
    // gets 00 04 00 00.
    if (framing == "rdw") return big(length + 4, 2) + kZeros2;
    // rdw-data counts the data alone: a two-byte record gets 00 02 00 00.
    if (framing == "rdw-data") return big(length, 2) + kZeros2;
    // rdw-le counts like rdw with the low byte first: 06 00 00 00 for two bytes of data.
    if (framing == "rdw-le") return little(length + 4, 2) + kZeros2;
    // The bare framings are just the data length, in two or four bytes, with no reserved bytes
    // after it.
    if (framing == "be2") return big(length, 2);
    if (framing == "le2") return little(length, 2);
    if (framing == "be4") return big(length, 4);
    if (framing == "le4") return little(length, 4);
    // An unknown name fails the current test but still returns, so the caller goes on with an
    // empty word.
    ADD_FAILURE() << "no such framing " << framing;
    return {};
}

// Puts each record's word in front of it: frame("be2", {"AB"}) gives 00 02 41 42.
Bytes frame(const std::string& framing, const Records& records) {
    Bytes file;
    for (const Bytes& record : records)
        file += word_for(framing, record.size()) + record;
    return file;
}

Bytes block_word(std::size_t length, bool extended) {
    // The length passed in already counts the block word. The extended form sets the top bit of a
    // four-byte word; the short form is two length bytes and two zeros.
    return extended ? big(length | 0x80000000u, 4) : big(length, 2) + kZeros2;
}

// Records in blocks of `per_block` records.
Bytes frame_blocks(const Records& records, std::size_t per_block, bool extended = false) {
    Bytes file;
    // The last block holds whatever records are left, which may be fewer than per_block.
    for (std::size_t k = 0; k < records.size(); k += per_block) {
        Bytes block;
        for (std::size_t j = k; j < k + per_block && j < records.size(); ++j)
            block += frame("rdw", {records[j]});
        // The block length counts its own word. A block of a two-byte and an empty record is 4 + 6
        // + 4 = 14, the 000E of the reader's two-block case.
        file += block_word(block.size() + 4, extended) + block;
    }
    return file;
}

Bytes segment_word(std::size_t length, int code) {
    // An rdw-shaped word whose length counts its own four bytes. The third byte carries the
    // segment code and the fourth stays zero.
    return big(length + 4, 2) + static_cast<char>(code) + '\0';
}

// Segments of at most `longest` data bytes; with `per_block` > 0, that many segments a block.
Bytes frame_spanned(const Records& records, std::size_t longest, std::size_t per_block = 0) {
    // Splits every record into segments first; blocks, if any, are then cut from the list of
    // segments, not from the records.
    std::vector<Bytes> segments;
    for (const Bytes& record : records) {
        std::size_t done = 0;
        // A do-while loop, so an empty record still gives one whole segment of code 0 and length
        // 4.
        do {
            const std::size_t take = std::min(longest, record.size() - done);
            const bool first = done == 0;
            const bool last = done + take == record.size();
            // Code 0 is a whole record, 1 a first segment, 3 a middle one and 2 the last. A
            // 250-byte record with longest 100 gives 100 bytes coded 1, 100 coded 3, then 50 coded
            // 2.
            const int code = first && last ? 0 : first ? 1 : last ? 2 : 3;
            segments.push_back(segment_word(take, code) + record.substr(done, take));
            done += take;
        } while (done < record.size());
    }
    Bytes file;
    // With per_block 0 the segments follow one another with no block words.
    if (per_block == 0) {
        for (const Bytes& segment : segments)
            file += segment;
        return file;
    }
    // Blocks group segments, so a record's segments may fall in different blocks. The short block
    // word is always used here.
    for (std::size_t k = 0; k < segments.size(); k += per_block) {
        Bytes block;
        for (std::size_t j = k; j < k + per_block && j < segments.size(); ++j)
            block += segments[j];
        file += block_word(block.size() + 4, false) + block;
    }
    return file;
}

// What the test's own reader finds in an output. longest_block and longest_segment are the largest
// lengths seen, each counting its own word, and they are compared against the same measures of the
// input.
struct ReadBack {
    Records records;
    bool ok = true;
    std::size_t longest_block = 0;
    std::size_t longest_segment = 0;
};

// Reads `size` bytes at `at`, most significant first. The caller keeps at + size within the bytes.
std::uint64_t read_big(const Bytes& bytes, std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int k = 0; k < size; ++k)
        value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    return value;
}

// Reads rdw-shaped units from `from` to `to`: records, or segments joined.
bool read_units(const Bytes& file, std::size_t from, std::size_t to, bool spanned, ReadBack* back,
                Bytes* pending, bool* open) {
    // Walks rdw-shaped units from `from` to `to`. pending and open belong to the caller, so a
    // spanned record can go on into the next block.
    std::size_t at = from;
    while (at < to) {
        // A word cut off by the end of the range fails the read.
        if (at + 4 > to) return false;
        const std::size_t length = read_big(file, at, 2);
        const int code = static_cast<unsigned char>(file[at + 2]);
        // A length below the word's own four bytes, a unit running past `to`, or a nonzero fourth
        // byte fails the read.
        if (length < 4 || at + length > to || file[at + 3] != 0) return false;
        // Outside the spanned framings every unit must have code 0, a whole record.
        if (!spanned && code != 0) return false;
        // Segment lengths are measured with their four-byte word included, as in the file.
        back->longest_segment = std::max(back->longest_segment, length);
        const Bytes data = file.substr(at + 4, length - 4);
        // Codes 0 and 1 start a record, and only when no record is open. Every other code adds to
        // an open record.
        if (code == 0 || code == 1) {
            if (*open) return false;
            *pending = data;
        } else {
            if (!*open) return false;
            *pending += data;
        }
        *open = code == 1 || code == 3;
        // A record is complete after any unit whose code is neither 1 nor 3.
        if (!*open) back->records.push_back(*pending);
        at += length;
    }
    return true;
}

// Reads an output by the name of its framing. rdw and vbs are runs of units; bdw and vbs-bdw are
// blocks of such units.
ReadBack read_back(const Bytes& file, const std::string& framing) {
    ReadBack back;
    Bytes pending;
    bool open = false;
    // vbs is read like rdw, except that segment codes are allowed and joined.
    if (framing == "rdw" || framing == "vbs") {
        back.ok = read_units(file, 0, file.size(), framing == "vbs", &back, &pending, &open);
    } else if (framing == "bdw" || framing == "vbs-bdw") {
        std::size_t at = 0;
        while (back.ok && at < file.size()) {
            // The top bit of the first byte picks the extended four-byte length with that bit
            // masked off. Otherwise the first two bytes give the length, and the next two are not
            // checked.
            const bool extended = (static_cast<unsigned char>(file[at]) & 0x80) != 0;
            const std::size_t length =
                extended ? read_big(file, at, 4) & 0x7FFFFFFF : read_big(file, at, 2);
            back.longest_block = std::max(back.longest_block, length);
            // A block must be longer than its word and end within the file; its units are read
            // with pending and open carried in from earlier blocks.
            back.ok =
                length > 4 && at + length <= file.size() &&
                read_units(file, at + 4, at + length, framing == "vbs-bdw", &back, &pending, &open);
            at += length;
        }
    } else {
        ADD_FAILURE() << "no reader for " << framing;
    }
    // A spanned record still open at the end of the file makes the whole read-back fail.
    back.ok = back.ok && !open;
    return back;
}

// ---- Runs of the core in memory. ----

Framing framing_named(const std::string& name) {
    // A name the parser refuses fails the test, and the Framing comes back value-initialized.
    Framing framing{};
    EXPECT_TRUE(parse_framing(name.c_str(), &framing)) << name;
    return framing;
}

// Does for output framings what framing_named does for input framings.
OutputFraming output_named(const std::string& name) {
    OutputFraming output{};
    EXPECT_TRUE(parse_output_framing(name.c_str(), &output)) << name;
    return output;
}

struct ChainResult {
    ChainOutcome outcome;
    Bytes output;
};

// Runs the core once over memory. It uses buffers of the sizes the core's constants name. With
// size_known false, kEndUnknown stands in place of the input's length, so the core must find the
// end by reading.
ChainResult run_chain(const Bytes& input, const std::string& framing, const std::string& output,
                      const FieldTable& table = {}, const Kernels& kernels = chosen_kernels(),
                      bool size_known = true) {
    // The four buffers go to convert_chain in this order: window, joined, converted, written.
    std::vector<unsigned char> window(kWindowBytes), joined(kMaxRecordBytes),
        converted(kMaxRecordBytes), written(kWriterBufferBytes);
    MemorySource source;
    source.data.assign(input.begin(), input.end());
    MemorySink sink;
    const ChainRun chain{framing_named(framing),
                         output_named(output),
                         table,
                         kernels,
                         size_known ? input.size() : kEndUnknown,
                         nullptr,
                         nullptr};
    const ChainOutcome outcome =
        convert_chain(chain, source.source(), sink.sink(),
                      {window.data(), joined.data(), converted.data(), written.data()});
    // Whatever the sink received is returned, even when the run stopped on a fault.
    return {outcome, Bytes(sink.data.begin(), sink.data.end())};
}

// The reference engine's conversion of each record with its own length as record size, the
// raw-run state carried from one record to the next.
Records reference_records(const Records& records, const FieldTable& table) {
    // raw_run lives outside the loop, so a raw run opened in one record goes on into the next, as
    // the chain's conversion is expected to do.
    Records converted;
    bool raw_run = false;
    for (const Bytes& record : records) {
        std::vector<unsigned char> out;
        // Each record is converted with its own length as the record size.
        reference_convert_record(reinterpret_cast<const unsigned char*>(record.data()),
                                 static_cast<std::int32_t>(record.size()), table, &raw_run, &out);
        converted.emplace_back(out.begin(), out.end());
    }
    return converted;
}

// Joins the records end to end. It gives the expected output under "none", which writes records
// with no descriptors.
Bytes joined(const Records& records) {
    Bytes all;
    for (const Bytes& record : records)
        all += record;
    return all;
}

// Records of random lengths in [low, high], with "22D" markers, JIS-like pairs, 0x00 bytes
// that open raw runs and bytes that close them.
Records random_records(std::size_t count, std::size_t low, std::size_t high, std::uint64_t seed) {
    // The fixed seed makes each test's records the same on every run.
    std::mt19937_64 random(seed);
    Records records;
    for (std::size_t k = 0; k < count; ++k) {
        // A length from low to high inclusive. When low equals high, every record has exactly that
        // length.
        const std::size_t length = low + random() % (high - low + 1);
        Bytes record;
        for (std::size_t j = 0; j < length; ++j) {
            // Of every 100 bytes, about 3 are 0x00, which opens a raw run; about 47 fall in
            // 0x21..0x7E, so pairs occur; the rest are any byte, including ones that close runs.
            const unsigned roll = random() % 100;
            record += static_cast<char>(roll < 3    ? 0x00
                                        : roll < 50 ? 0x21 + random() % 0x5E
                                                    : random() % 256);
        }
        // About half the records of three or more bytes begin with the three marker bytes.
        if (length >= 3 && random() % 2 == 0) record.replace(0, 3, "\xF2\xF2\xC4");
        records.push_back(record);
    }
    return records;
}

// The field table most conversion tests share. The reference engine gets the same table, so what
// it means for conversion is left to the engine.
const FieldTable kFields = table_of({{3, 4}, {10, 20}, {40, 100}, {2000, 8}});

// ---- The chain reader on hand-written files. ----

struct ReadCase {
    // Each case expects either a whole chain and its records, or a fault with its place.
    const char* name;
    const char* framing;
    const char* file;                 // hexadecimal
    std::vector<const char*> records; // hexadecimal, when the chain is whole
    ChainFault fault;
    // The offset of the unit at which reading broke; a fault at the very first word gives 0.
    std::uint64_t fault_offset;
    std::uint64_t fault_record; // from 1
};

// What the chain reader makes of a file: its records, or where and why it breaks.
struct Chain {
    // A chain read to its end keeps broke value-initialized; only a fault or a need for more bytes
    // fills it in.
    Records records;
    ChainUnit broke{};
    // The record that was being read when the chain broke, counted from 1: the records already
    // taken plus one.
    std::uint64_t broke_record = 0;
};

// Drives the chain reader as the core does. It peeks at the unit at state.offset, given every byte
// left and the file's size, and takes the unit only if it is not an end or a break.
Chain read_chain(const Bytes& file, const Framing& framing) {
    Chain chain;
    ChainState state = start_chain(framing);
    Bytes pending;
    for (;;) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(file.data()) + state.offset;
        const ChainUnit unit = peek_unit(state, bytes, file.size() - state.offset, file.size());
        if (unit.kind == UnitKind::end) return chain;
        // All bytes up to the end are on hand, so a request for more is treated as a break, just
        // like a fault.
        if (unit.kind == UnitKind::fault || unit.kind == UnitKind::more) {
            chain.broke = unit;
            chain.broke_record = state.records + 1;
            return chain;
        }
        // Block units carry no record data; only records and segments add bytes to pending.
        if (unit.kind != UnitKind::block) {
            const Bytes data = file.substr(unit.data_offset, unit.data_length);
            // A record, or a segment with code 0 or 1, starts pending afresh; codes 2 and 3 add to
            // it.
            const bool opens = unit.kind == UnitKind::record || unit.segment_code <= 1;
            pending = opens ? data : pending + data;
            // unit_ends_record decides when pending holds a whole record and is kept.
            if (unit_ends_record(unit)) chain.records.push_back(pending);
        }
        // take_unit moves the offset past the unit and keeps the count of records behind
        // broke_record.
        take_unit(&state, unit);
    }
}

TEST(ChainReader, ReadsEveryFramingAndNamesEveryFault) {
    // In "rdw, length 0", the first record runs from offset 0 to 5, so the zero word sits at
    // offset 5 in record 2. In "bdw, two blocks", 000E is 4 + 6 + 4 for the first block and 0009
    // is 4 + 5 for the second.
    const ReadCase cases[] = {
        // rdw: the length counts its own four bytes; an empty record is four bytes.
        {"rdw, two records",
         "rdw",
         "0006 0000 C1C2 0005 0000 C3",
         {"C1C2", "C3"},
         ChainFault::none,
         0,
         0},
        {"rdw, an empty record",
         "rdw",
         "0004 0000 0005 0000 C3",
         {"", "C3"},
         ChainFault::none,
         0,
         0},
        {"rdw, length 0",
         "rdw",
         "0005 0000 C1 0000 0000",
         {},
         ChainFault::length_below_header,
         5,
         2},
        {"rdw, length 3", "rdw", "0003 0000 C1", {}, ChainFault::length_below_header, 0, 1},
        {"rdw, past the end",
         "rdw",
         "0005 0000 C1 0006 0000 C1",
         {},
         ChainFault::past_end_of_file,
         5,
         2},
        {"rdw, a descriptor cut by the end",
         "rdw",
         "0005 0000 C1 00",
         {},
         ChainFault::past_end_of_file,
         5,
         2},
        {"rdw, third byte nonzero", "rdw", "0005 0100 C1", {}, ChainFault::nonzero_reserved, 0, 1},
        {"rdw, fourth byte nonzero",
         "rdw",
         "0005 0000 C1 0005 0001 C1",
         {},
         ChainFault::nonzero_reserved,
         5,
         2},
        {"rdw, 32,761 bytes", "rdw", "7FF9 0000", {}, ChainFault::too_long, 0, 1},
        {"rdw-data: the data's length",
         "rdw-data",
         "0002 0000 C1C2 0001 0000 C3",
         {"C1C2", "C3"},
         ChainFault::none,
         0,
         0},
        {"rdw-data, length 0", "rdw-data", "0000 0000", {}, ChainFault::length_below_header, 0, 1},
        {"rdw-data, past the end by one",
         "rdw-data",
         "0003 0000 C1C2",
         {},
         ChainFault::past_end_of_file,
         0,
         1},
        {"rdw-le", "rdw-le", "0600 0000 C1C2 0500 0000 C3", {"C1C2", "C3"}, ChainFault::none, 0, 0},
        {"rdw-le, 32,761 bytes", "rdw-le", "F97F 0000", {}, ChainFault::too_long, 0, 1},
        {"be2", "be2", "0002 C1C2 0001 C3", {"C1C2", "C3"}, ChainFault::none, 0, 0},
        {"be2 allows 65,535", "be2", "FFFF", {}, ChainFault::past_end_of_file, 0, 1},
        {"le2", "le2", "0200 C1C2 0100 C3", {"C1C2", "C3"}, ChainFault::none, 0, 0},
        {"le2, length 0", "le2", "0100 C1 0000", {}, ChainFault::length_below_header, 3, 2},
        {"be4", "be4", "0000 0002 C1C2 0000 0001 C3", {"C1C2", "C3"}, ChainFault::none, 0, 0},
        {"be4 over this program's limit", "be4", "0010 0001", {}, ChainFault::too_long, 0, 1},
        {"le4", "le4", "0200 0000 C1C2 0100 0000 C3", {"C1C2", "C3"}, ChainFault::none, 0, 0},
        // bdw: a block word, then rdw records filling the block exactly.
        {"bdw, two blocks",
         "bdw",
         "000E 0000 0006 0000 C1C2 0004 0000 0009 0000 0005 0000 C3",
         {"C1C2", "", "C3"},
         ChainFault::none,
         0,
         0},
        {"bdw, extended block word",
         "bdw",
         "8000 000A 0006 0000 C1C2",
         {"C1C2"},
         ChainFault::none,
         0,
         0},
        {"bdw, a record past its block",
         "bdw",
         "0009 0000 0006 0000 C1C2",
         {},
         ChainFault::past_end_of_block,
         4,
         1},
        {"bdw, a block of its word alone",
         "bdw",
         "0004 0000",
         {},
         ChainFault::length_below_header,
         0,
         1},
        {"bdw, a block past the end",
         "bdw",
         "000B 0000 0006 0000 C1C2",
         {},
         ChainFault::past_end_of_file,
         0,
         1},
        {"bdw, nonzero in the block word",
         "bdw",
         "000A 0001 0006 0000 C1C2",
         {},
         ChainFault::nonzero_reserved,
         0,
         1},
        {"bdw, a 2-byte block over 32,760", "bdw", "7FF9 0000", {}, ChainFault::too_long, 0, 1},
        {"bdw, second block broken",
         "bdw",
         "0009 0000 0005 0000 C1 0009 0000 0006 0000 C1",
         {},
         ChainFault::past_end_of_block,
         13,
         2},
        {"bdw, a descriptor cut by its block's end",
         "bdw",
         "000A 0000 0005 0000 C1 00 0005 0000 C1",
         {},
         ChainFault::past_end_of_block,
         9,
         2},
        // vbs: the third byte is the segment code.
        {"vbs, whole and spanned",
         "vbs",
         "0005 0000 C1 0006 0100 C1C2 0005 0300 C3 0006 0200 C4C5",
         {"C1", "C1C2C3C4C5"},
         ChainFault::none,
         0,
         0},
        {"vbs, first then last",
         "vbs",
         "0005 0100 C1 0005 0200 C2",
         {"C1C2"},
         ChainFault::none,
         0,
         0},
        {"vbs, no last segment at the end",
         "vbs",
         "0005 0100 C1 0005 0300 C2",
         {},
         ChainFault::missing_last_segment,
         10,
         1},
        {"vbs, a whole one where the last belongs",
         "vbs",
         "0005 0100 C1 0005 0000 C2",
         {},
         ChainFault::missing_last_segment,
         5,
         1},
        {"vbs, a first where the last belongs",
         "vbs",
         "0005 0100 C1 0005 0100 C2",
         {},
         ChainFault::missing_last_segment,
         5,
         1},
        {"vbs, a last with no first",
         "vbs",
         "0005 0000 C1 0005 0200 C2",
         {},
         ChainFault::segment_out_of_order,
         5,
         2},
        {"vbs, a middle with no first",
         "vbs",
         "0005 0300 C2",
         {},
         ChainFault::segment_out_of_order,
         0,
         1},
        {"vbs, code 4", "vbs", "0005 0400 C1", {}, ChainFault::nonzero_reserved, 0, 1},
        {"vbs-bdw, a record spanning blocks",
         "vbs-bdw",
         "000E 0000 0005 0000 C1 0005 0100 C2 0009 0000 0005 0200 C3",
         {"C1", "C2C3"},
         ChainFault::none,
         0,
         0},
        {"vbs-bdw, the last block ends inside a record",
         "vbs-bdw",
         "0009 0000 0005 0100 C1",
         {},
         ChainFault::missing_last_segment,
         9,
         1},
        // fixed: a last record cut short is left out, as krd418 leaves it.
        {"fixed:2", "fixed:2", "C1C2 C3C4 C5", {"C1C2", "C3C4"}, ChainFault::none, 0, 0},
        {"fixed:1", "fixed:1", "C1C2", {"C1", "C2"}, ChainFault::none, 0, 0},
        {"an empty file", "rdw", "", {}, ChainFault::none, 0, 0},
        {"an empty vbs-bdw file", "vbs-bdw", "", {}, ChainFault::none, 0, 0},
    };
    // SCOPED_TRACE puts the case's name on every failure inside the loop.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Chain chain = read_chain(hex(c.file), framing_named(c.framing));
        // Whole files must end with no fault, so broke.fault stays ChainFault::none.
        EXPECT_EQ(chain.broke.fault, c.fault);
        if (c.fault == ChainFault::none) {
            EXPECT_EQ(chain.broke.kind,
                      UnitKind::fault == chain.broke.kind ? UnitKind::end : chain.broke.kind);
            Records expected;
            for (const char* record : c.records)
                expected.push_back(hex(record));
            // Records are compared as bytes, so an empty record must come out as an empty entry.
            EXPECT_EQ(chain.records, expected);
        } else {
            // Where a file breaks, only the place of the break is checked, not the records read
            // before it.
            EXPECT_EQ(chain.broke.offset, c.fault_offset);
            EXPECT_EQ(chain.broke_record, c.fault_record);
        }
    }
}

// Names must match exactly, case and spaces included. fixed needs a count of 1 to 1,048,576 with
// nothing after it, and "auto" is not a name this parser accepts.
TEST(ChainReader, RefusesUnknownFramingNames) {
    Framing framing{};
    for (const char* name : {"", "RDW", "auto", "fixed:", "fixed:0", "fixed:-1", "fixed:1048577",
                             "fixed:8x", "rdw ", "vbs-BDW"})
        EXPECT_FALSE(parse_framing(name, &framing)) << name;
    // The bounds of fixed are accepted: 1 and 1,048,576.
    for (const char* name : {"fixed:1", "fixed:1048576", "rdw", "le4"})
        EXPECT_TRUE(parse_framing(name, &framing)) << name;
}

// ---- Conversion: each record as the reference engine converts a record of its length. ----

TEST(ChainConversion, EveryFramingGivesTheReferenceBytesOnEveryKernelSet) {
    // These records may be empty. The nonempty ones, lengths 1 to 1500, go to the framings that
    // count data alone, where the reader cases show a length of 0 refused.
    const Records records = random_records(300, 0, 1500, 7);
    Records nonempty = random_records(300, 1, 1500, 8);
    // Every kernel set from all_kernels must give the same bytes as the reference engine.
    for (const auto& [kernel_name, kernels] : all_kernels()) {
        SCOPED_TRACE(kernel_name);
        const struct {
            const char* framing;
            Bytes file;
            const Records* records;
        } files[] = {
            {"rdw", frame("rdw", records), &records},
            {"rdw-le", frame("rdw-le", records), &records},
            {"rdw-data", frame("rdw-data", nonempty), &nonempty},
            {"be2", frame("be2", nonempty), &nonempty},
            {"le2", frame("le2", nonempty), &nonempty},
            {"be4", frame("be4", nonempty), &nonempty},
            {"le4", frame("le4", nonempty), &nonempty},
            {"bdw", frame_blocks(records, 7), &records},
            {"bdw", frame_blocks(records, 3, true), &records},
            {"vbs", frame_spanned(records, 100), &records},
            {"vbs-bdw", frame_spanned(records, 333, 5), &records},
        };
        // bdw appears twice, once with short block words in blocks of 7 and once with extended
        // ones in blocks of 3.
        for (const auto& file : files) {
            SCOPED_TRACE(file.framing);
            // The expected bytes come from the same records the file was framed from, with the
            // raw-run state carried from record to record.
            const Records expected = reference_records(*file.records, kFields);
            // The end given up front and the end found by reading must give the same records and
            // the same bytes.
            for (const bool size_known : {true, false}) {
                const ChainResult run =
                    run_chain(file.file, file.framing, "none", kFields, kernels, size_known);
                EXPECT_EQ(run.outcome.fault, RunFault::none);
                EXPECT_EQ(run.outcome.records, file.records->size());
                // Under "none" the output is the converted records joined, with no descriptors.
                EXPECT_EQ(run.output, joined(expected));
            }
        }
    }
}

// All records of length L under rdw give krd418's bytes with S<L> (the reference engine's
// conversion of the records without their descriptors), and fixed:L gives the same.
TEST(ChainConversion, RecordsOfOneLengthAreKrd418sRecords) {
    // The first table is empty, so plain conversion is checked with no fields as well.
    const FieldTable tables[] = {{},
                                 kFields,
                                 table_of({{0, 3}}),
                                 table_of({{2, 1000}, {5, 3}}),
                                 table_of({{4, 0}, {4, 6}, {1, 2}})};
    // The lengths sit on either side of 80, 1024 and a few small sizes, and reach 4000.
    for (const std::size_t length : {1, 2, 3, 4, 7, 79, 80, 81, 1023, 1024, 1025, 4000}) {
        for (const FieldTable& table : tables) {
            SCOPED_TRACE(length);
            // Passing length as low, high and seed gives 40 records of exactly that length,
            // different for each length.
            const Records records = random_records(40, length, length, length);
            const Bytes bare = joined(records);
            const std::vector<unsigned char> input(bare.begin(), bare.end());
            // The reference engine converts the records' bare bytes as one fixed-length file of
            // record size `length`.
            const std::vector<unsigned char> expected =
                reference_convert(input, static_cast<std::int32_t>(length), table);
            const Bytes krd418(expected.begin(), expected.end());
            // rdw framing with output "none" must drop the descriptors and leave the same bytes as
            // the fixed-length conversion.
            EXPECT_EQ(run_chain(frame("rdw", records), "rdw", "none", table).output, krd418);
            // length - 1 extra bytes form a short last record, which the fixed reader leaves out,
            // so the output still matches. Under fixed, "same" writes the records bare.
            EXPECT_EQ(run_chain(bare + Bytes(length - 1, '\xC1'), "fixed:" + std::to_string(length),
                                "same", table)
                          .output,
                      krd418);
        }
    }
}

// A raw run opened in one record's data goes on in the next record's data; the descriptor
// words between are neither copied into it nor end it.
TEST(ChainConversion, RawRunsCrossRecordsButNeverDescriptors) {
    // Records C1 00 12 and 34 1F C1: the run opened by 00 ends at 1F in the second record.
    // The word 0006 0000 holds 0x00, and 0x0C-closing bytes would be 0x0C..0x0F: this one
    // (0x07 = 0005+2... ) is chosen so that, read as data, it would change the run.
    const ChainResult run =
        run_chain(hex("0007 0000 C1 00 12 000F 0000 34 1F C1 C1C1C1C1C1C1C1C1"), "rdw", "same");
    // The run opened by 00 is carried past the 000F 0000 word into the second record's data.
    EXPECT_EQ(run.outcome.fault, RunFault::none);
    // Under "same" the words come out as they went in. C1 becomes 41 outside the run, and 00 12 34
    // 1F are copied inside it.
    EXPECT_EQ(run.output, hex("0007 0000 41 00 12 000F 0000 34 1F 41 4141414141414141"));
    // Here nothing closes the run, so 34 C1 C1 in the second record are copied unchanged; "none"
    // drops both words.
    const ChainResult bare = run_chain(hex("0007 0000 C1 00 12 0007 0000 34 C1 C1"), "rdw", "none");
    EXPECT_EQ(bare.output, hex("41 00 12 34 C1 C1"));
}

// ---- Faults stop the run; the output holds the records before, whole. ----

TEST(ChainConversion, AFaultLeavesTheRecordsBeforeItWithTrueDescriptors) {
    const Records records = random_records(50, 1, 400, 11);
    const Records expected = reference_records(records, kFields);
    // The records framed by rdw with nothing broken; each case splices a broken unit into it.
    const Bytes good = frame("rdw", records);
    // A broken word after record 20.
    std::size_t cut = 0;
    // cut ends up as the offset of record 21's word: four bytes of word plus the data, for each of
    // the first 20 records.
    for (std::size_t k = 0; k < 20; ++k)
        cut += 4 + records[k].size();
    // Each case puts its broken unit at cut. The first two keep the rest of the good file after
    // it; the other two end the file there.
    const struct {
        const char* name;
        Bytes file;
        ChainFault fault;
    } cases[] = {
        {"length 0", good.substr(0, cut) + hex("0000 0000") + good.substr(cut),
         ChainFault::length_below_header},
        {"nonzero", good.substr(0, cut) + hex("0005 0100 C1") + good.substr(cut),
         ChainFault::nonzero_reserved},
        {"past the end", good.substr(0, cut) + hex("0100 0000 C1"), ChainFault::past_end_of_file},
        {"a cut descriptor", good.substr(0, cut) + hex("01"), ChainFault::past_end_of_file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first 20 converted records may reach the output.
        const Records before(expected.begin(), expected.begin() + 20);
        for (const bool size_known : {true, false}) {
            // Checked both with the file's size known and with its end found by reading.
            const ChainResult same =
                run_chain(c.file, "rdw", "same", kFields, chosen_kernels(), size_known);
            EXPECT_EQ(same.outcome.fault, RunFault::chain);
            EXPECT_EQ(same.outcome.unit.fault, c.fault);
            // The fault is placed at the broken word's offset: record 21 is named, and 20 records
            // are counted as written.
            EXPECT_EQ(same.outcome.unit.offset, cut);
            EXPECT_EQ(same.outcome.record, 21u);
            EXPECT_EQ(same.outcome.records, 20u);
            // "same" writes rdw words that count the converted records' own lengths.
            EXPECT_EQ(same.output, frame("rdw", before));
        }
        // Under "none" the same 20 records come out bare.
        EXPECT_EQ(run_chain(c.file, "rdw", "none", kFields).output, joined(before));
    }
}

TEST(ChainConversion, ABrokenSpannedRecordIsLeftOutWhole) {
    const Records records = random_records(30, 1, 300, 12);
    const Records expected = reference_records(records, kFields);
    // The last record spans three segments; its last segment is missing.
    const Bytes file = frame_spanned(records, 2000) + hex("0006 0100 C1C2 0005 0300 C3");
    for (const char* output : {"same", "rdw"}) {
        const ChainResult run = run_chain(file, "vbs", output, kFields);
        EXPECT_EQ(run.outcome.fault, RunFault::chain);
        EXPECT_EQ(run.outcome.unit.fault, ChainFault::missing_last_segment);
        // Record 31 is the broken one, after the 30 whole records.
        EXPECT_EQ(run.outcome.record, 31u);
        // The output is read back with vbs for "same" and with rdw for "rdw"; both must hold
        // exactly the 30 converted records.
        const ReadBack back = read_back(run.output, std::string(output) == "same" ? "vbs" : "rdw");
        EXPECT_TRUE(back.ok);
        EXPECT_EQ(back.records, expected);
    }
    // In blocks: the block words before the fault are whole and true.
    const Bytes blocked = frame_spanned(records, 50, 4) + hex("0009 0000 0005 0100 C1");
    const ChainResult run = run_chain(blocked, "vbs-bdw", "same", kFields);
    EXPECT_EQ(run.outcome.unit.fault, ChainFault::missing_last_segment);
    // The output's block words must read back whole, and no part of the broken record may reach
    // it.
    const ReadBack back = read_back(run.output, "vbs-bdw");
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.records, expected);
}

// ---- Output framings. ----

TEST(ChainOutput, SameRebuildsBlocksAndSegmentsNoLongerThanTheInputs) {
    // Records of 0 to 3000 bytes, so many are split into several segments.
    const Records records = random_records(400, 0, 3000, 13);
    const Records expected = reference_records(records, kFields);
    const struct {
        const char* framing;
        Bytes file;
        std::size_t longest_block;
        std::size_t longest_segment;
    } cases[] = {
        {"bdw", frame_blocks(records, 5), 0, 0},
        {"bdw", frame_blocks(records, 1), 0, 0},
        {"vbs", frame_spanned(records, 64), 0, 68},
        {"vbs", frame_spanned(records, 5000), 0, 3004},
        {"vbs-bdw", frame_spanned(records, 700, 3), 0, 704},
        {"vbs-bdw", frame_spanned(records, 1, 50), 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.framing);
        // The input is measured by the same reader as the output, so its longest block and segment
        // are the bound for the output's.
        const ReadBack input = read_back(c.file, c.framing);
        // If the input itself does not read back, the case stops here.
        ASSERT_TRUE(input.ok);
        const ChainResult run = run_chain(c.file, c.framing, "same", kFields);
        EXPECT_EQ(run.outcome.fault, RunFault::none);
        const ReadBack back = read_back(run.output, c.framing);
        EXPECT_TRUE(back.ok);
        EXPECT_EQ(back.records, expected);
        // Rebuilt blocks and segments may not be longer than the longest ones the input had.
        EXPECT_LE(back.longest_block, input.longest_block);
        EXPECT_LE(back.longest_segment, input.longest_segment);
        // Converted records are never longer, so the output is never longer.
        EXPECT_LE(run.output.size(), c.file.size());
    }
}

TEST(ChainOutput, EachOutputFramingWritesTheRecordsItsWay) {
    // Three records, the middle one empty, so each framing shows how it writes an empty record.
    const Bytes input = frame("rdw", {hex("C1C2"), hex(""), hex("F2F2C4 3021 C1")});
    const FieldTable table = table_of({{3, 2}});
    // Under fixed:6, 4142 is padded with four 20 bytes and the empty record becomes six 20 bytes,
    // while the third already has six bytes. Under lf, the empty record is a lone 0A.
    const struct {
        const char* output;
        const char* bytes;
    } cases[] = {
        {"same", "0006 0000 4142 0004 0000 000A 0000 323244 889F 41"},
        {"rdw", "0006 0000 4142 0004 0000 000A 0000 323244 889F 41"},
        {"none", "4142 323244 889F 41"},
        {"lf", "4142 0A 0A 323244 889F 41 0A"},
        {"crlf", "4142 0D0A 0D0A 323244 889F 41 0D0A"},
        {"fixed:6", "4142 20202020 202020202020 323244 889F 41"},
        {"fixed:7", "4142 2020202020 20202020202020 323244 889F 41 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const ChainResult run = run_chain(input, "rdw", c.output, table);
        EXPECT_EQ(run.outcome.fault, RunFault::none);
        EXPECT_EQ(run.output, hex(c.bytes));
    }
    // The other writers' forms, written back as they came.
    const Records three = {hex("C1"), hex("C2C3"), hex("C4C5C6")};
    const Records converted = {hex("41"), hex("4243"), hex("444546")};
    // "same" writes these framings back in the input's own form, with words that count the
    // converted records.
    for (const char* framing : {"rdw-data", "rdw-le", "be2", "le2", "be4", "le4"}) {
        SCOPED_TRACE(framing);
        EXPECT_EQ(run_chain(frame(framing, three), framing, "same").output,
                  frame(framing, converted));
    }
}

TEST(ChainOutput, ARecordTheOutputCannotHoldStopsTheRunBeforeIt) {
    // The third record holds the byte that cannot pass under lf or crlf, so the first two are
    // written and the run stops at record 3.
    const Records records = {hex("C1C2"), hex("C3"), hex("C1 25 C1"), hex("C4")};
    // 0x25 translates to a line feed, 0x0D stays a carriage return.
    const struct {
        const char* name;
        Records input;
        const char* framing;
        const char* output;
        WriteFault fault;
        std::uint64_t record;
        const char* before;
    } cases[] = {
        {"a line feed under lf", records, "rdw", "lf", WriteFault::line_end, 3, "4142 0A 43 0A"},
        {"a line feed under crlf", records, "rdw", "crlf", WriteFault::line_end, 3,
         "4142 0D0A 43 0D0A"},
        {"a carriage return under crlf",
         {hex("C1"), hex("0D")},
         "rdw",
         "crlf",
         WriteFault::line_end,
         2,
         "41 0D0A"},
        {"longer than fixed:1", records, "rdw", "fixed:1", WriteFault::too_long, 1, ""},
        {"longer than fixed:2 at the third", records, "rdw", "fixed:2", WriteFault::too_long, 3,
         "4142 4320"},
        {"over 32,756 data bytes under rdw",
         {hex("C1"), Bytes(32757, '\xC1')},
         "be4",
         "rdw",
         WriteFault::too_long,
         2,
         "0005 0000 41"},
        {"32,756 data bytes under rdw",
         {Bytes(32756, '\xC1')},
         "be4",
         "rdw",
         WriteFault::none,
         0,
         nullptr},
    };
    // Each input is framed in its own framing before it is converted to the output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChainResult run = run_chain(frame(c.framing, c.input), c.framing, c.output);
        // Writing faults are reported apart from chain faults, in write_fault.
        EXPECT_EQ(run.outcome.write_fault, c.fault);
        if (c.fault == WriteFault::none) {
            EXPECT_EQ(run.outcome.fault, RunFault::none);
            continue;
        }
        // A writing fault is reported as an output fault that names the record that could not be
        // written.
        EXPECT_EQ(run.outcome.fault, RunFault::output);
        EXPECT_EQ(run.outcome.record, c.record);
        // Under fixed:2 the second record, 43, was written padded to 4320 before the third, three
        // bytes long, stopped the run.
        EXPECT_EQ(run.output, hex(c.before));
    }
}

// ---- auto ----

bool read_memory_at(void* context, std::uint64_t offset, unsigned char* buffer, std::size_t size,
                    std::size_t* count) {
    // Serves the survey's reads from memory. Reads at or past the end give a count of 0, and the
    // call still reports success.
    const auto* file = static_cast<const Bytes*>(context);
    const std::size_t left = offset < file->size() ? file->size() - offset : 0;
    *count = std::min(size, left);
    if (*count > 0) std::memcpy(buffer, file->data() + offset, *count);
    return true;
}

Survey survey_of(const Bytes& file) {
    // The survey works through a buffer of kSurveyBufferBytes that the caller owns.
    std::vector<unsigned char> buffer(kSurveyBufferBytes);
    // A local copy gives a non-const object to pass through the void* context.
    Bytes copy = file;
    // The survey reads through read_memory_at with the copy as its context, and is given the
    // copy's size.
    return survey_framings({&copy, read_memory_at, copy.size()}, buffer.data());
}

// Turns the survey's result into the name the tests compare; a chosen framing is named from
// kFramings by its index.
std::string chosen_name(const Survey& survey) {
    switch (survey.result) {
    case SurveyResult::chosen:
        return kFramings[survey.chosen].name;
    case SurveyResult::none_fits:
        return "none fits";
    case SurveyResult::disagree:
        return "disagree";
    case SurveyResult::read_failed:
        return "read failed";
    }
    // Reached only by a result outside the four listed.
    return "";
}

TEST(Survey, FindsEachFramingAndRefusesWhereItCannotTell) {
    // The long records, 200 to 2000 bytes, are cut into 150-byte segments, so most of them really
    // span.
    const Records records = random_records(200, 1, 900, 21);
    Records long_records = random_records(100, 200, 2000, 22);
    const struct {
        const char* name;
        Bytes file;
        const char* expected;
    } cases[] = {
        {"rdw", frame("rdw", records), "rdw"},
        {"rdw-data", frame("rdw-data", records), "rdw-data"},
        {"rdw-le", frame("rdw-le", records), "rdw-le"},
        {"be2", frame("be2", records), "be2"},
        {"le2", frame("le2", records), "le2"},
        {"be4", frame("be4", records), "be4"},
        {"le4", frame("le4", records), "le4"},
        // A block of records also reads as one long rdw record: the deeper reading wins.
        {"bdw", frame_blocks(records, 9), "bdw"},
        {"bdw, one record a block", frame_blocks(records, 1), "bdw"},
        {"bdw, extended", frame_blocks(records, 9, true), "bdw"},
        // Spanned segments: rdw breaks on their codes.
        {"vbs", frame_spanned(long_records, 150), "vbs"},
        {"vbs-bdw", frame_spanned(long_records, 150, 4), "vbs-bdw"},
        // Segments all whole are the same records as rdw's: the plainer name.
        {"vbs with no record spanned", frame_spanned(records, 5000), "rdw"},
        {"vbs-bdw with no record spanned", frame_spanned(records, 5000, 3), "bdw"},
        {"an empty file", "", "rdw"},
        // rdw-data gives 00 05 and C1; be2 gives 00 00 and 00 01 00 00 C1.
        {"two framings, different records", hex("0002 0000 0005 0001 0000 C1"), "disagree"},
        {"one rdw record short", frame("rdw", records).substr(1), "none fits"},
        {"rdw with a byte more", frame("rdw", records) + "\x40", "none fits"},
        {"zeros", Bytes(64, '\0'), "none fits"},
        {"text", "hello, world\n", "none fits"},
    };
    // Each file's survey must name the framing, or the reason for refusing, that its case expects.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Survey survey = survey_of(c.file);
        EXPECT_EQ(chosen_name(survey), c.expected);
    }
}

TEST(Survey, SaysWhereEachFramingBroke) {
    // The first record fills offsets 0 to 5, so the zero word stands at offset 6 as record 2.
    const Survey survey = survey_of(hex("0006 0000 C1C2 0000 0000 C1"));
    ASSERT_EQ(survey.result, SurveyResult::none_fits);
    // verdicts[0] is taken as rdw's verdict, and the next line checks that kFramings[0] is named
    // rdw.
    const FramingVerdict& rdw = survey.verdicts[0];
    EXPECT_STREQ(kFramings[0].name, "rdw");
    EXPECT_FALSE(rdw.fits);
    EXPECT_EQ(rdw.broke.fault, ChainFault::length_below_header);
    EXPECT_EQ(rdw.broke.offset, 6u);
    EXPECT_EQ(rdw.record, 2u);
    // The verdict keeps the four bytes of the word where rdw broke.
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(rdw.broke.descriptor), 4), hex("0000 0000"));
}

// A file longer than the survey's buffer, walked by framings far apart.
TEST(Survey, WalksFilesLongerThanItsBuffer) {
    // 3000 records of up to 2000 bytes each make files far longer than one survey buffer.
    const Records records = random_records(3000, 1, 2000, 23);
    EXPECT_EQ(chosen_name(survey_of(frame("be4", records))), "be4");
    EXPECT_EQ(chosen_name(survey_of(frame_blocks(records, 20))), "bdw");
    // Four records of 300,000 to 600,000 bytes, lengths that only the four-byte framings can
    // carry.
    Records big = random_records(4, 300000, 600000, 24);
    EXPECT_EQ(chosen_name(survey_of(frame("le4", big))), "le4");
}

} // namespace
