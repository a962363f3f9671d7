// The causes: what is wrong with a file as a whole (it is not EBCDIC, its records have
// variable lengths or line ends, its fields stand elsewhere), told from what the one scan
// gathered. The symptoms the scan counts follow from a cause; the report lists them under it.
//
// One list of causes in the order they are asked; each is one function and one row. The
// report, the JSON, the tests and the fuzz target walk the same list.
#pragma once

#include "convert/convert_file.hpp"
#include "inspect/record_length.hpp"
#include "inspect/report.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The forms of variable-length records followed through the file: the host's 4-byte record
// descriptor word in two byte orders (with and without block descriptor words in front of
// blocks), 4-byte lengths in either order and 2-byte length prefixes in either order, each
// counting its own bytes or not.
constexpr int kDescriptorChains = 16;

struct DescriptorChain {
    std::uint64_t next;      // file offset of the next descriptor word
    std::uint64_t block_end; // where the block being read ends
    bool in_block;
    bool broken;
    int have; // bytes of the next word seen so far
    unsigned char word[4];
    std::uint64_t records;
    std::uint64_t blocks;
    std::uint64_t shortest; // record data lengths, without the descriptor word
    std::uint64_t longest;
    std::uint64_t last;           // the data length the last word read gives
    std::uint64_t longest_before; // the longest record before the last one
    std::uint64_t block_longest;  // the longest block (without its word) before this one
    std::uint64_t block_length;   // the block being read, without its word
};

// What the pass over the file gathers for the causes beside the scan proper.
struct Gathered {
    const unsigned char* sample; // the first bytes of the file
    std::size_t sample_size;
    std::uint64_t size; // bytes read in all
    DescriptorChain chains[kDescriptorChains];
};

// Follows the descriptor chains over the next `size` bytes of the file.
void follow_descriptor_words(Gathered* gathered, const unsigned char* bytes, std::size_t size);

// What a cause is told.
struct CauseInput {
    const Gathered* gathered;
    const LengthGuess* guess; // from the sample
    bool accepted;            // krd418 accepts the command line; the rest holds then
    std::int32_t record_size;
    const FieldTable* fields;
    int show; // examples at most
};

struct CauseFinding {
    bool found;
    const char* code; // set by find_causes
    std::uint64_t count;
    std::string message;
    std::vector<Example> examples;
    // What the cause tells of krd418's arguments: a record length (0: none) and the fields
    // (when fields_told), with how sure it is and why.
    std::int32_t record_length;
    bool fields_told;
    std::vector<FieldSpec> fields;
    double confidence;
    std::string reason;
};

struct Cause {
    const char* code;
    CauseFinding (*find)(const CauseInput& input);
    // krd418 cannot take such a file at all: no command line is suggested, and the causes
    // after it are not asked (they would read the data the wrong way).
    bool blocks;
    // The symptom codes it explains, ended by nullptr.
    const char* const* explains;
};

constexpr int kCauseCount = 8;
extern const Cause kCauses[kCauseCount];

struct CausesFound {
    std::vector<CauseFinding> found; // those found, in the order of kCauses
    bool blocked;                    // one found blocks: krd418 cannot take the file
};

// Asks each cause in turn. A cause found goes before the symptoms in `findings`, with the
// symptoms it explains moved under it.
CausesFound find_causes(const CauseInput& input, std::vector<Finding>* findings);

// The record length the data shows with confidence, else the one given, else 0.
std::int32_t working_record_length(const CauseInput& input);

// The fields the double-byte records of the sample show when read as records of `length`
// bytes (none when they show none).
std::vector<FieldSpec> fields_for_length(const Gathered& gathered, std::int32_t length);

// A field as krd418's argument: /start-length.
std::string field_argument(const FieldSpec& field);

// Below this confidence the record length from the content is not relied on.
constexpr double kSureLength = 0.5;
