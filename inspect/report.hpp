// What krd418-inspect found, and the two ways it tells it: a short report in plain English
// and one JSON object.
#pragma once

#include "inspect/record_length.hpp"
#include "inspect/scan.hpp"

#include <cstdint>
#include <string>
#include <vector>

struct Example {
    std::uint64_t record; // from 1
    std::int32_t offset;  // in the record, from 0
    std::uint64_t file_offset;
    std::string hex;  // the bytes around the place, the place itself in brackets
    std::string text; // what those bytes read as, in UTF-8
};

struct Finding {
    std::string code;
    std::uint64_t count;
    std::vector<Example> examples;
    std::string message;
    std::vector<Finding> explains; // a cause's symptoms, told under it
};

// krd418's arguments after INPUT and OUTPUT that the data asks for.
struct Suggestion {
    std::vector<std::string> argv;
    double confidence;
    std::string reason;
};

struct Problem {
    std::string code;
    std::string message;
};

struct Report {
    std::string input;
    bool output_given;
    std::string output;
    bool accepted;       // krd418 would accept the command line
    std::string reading; // how krd418 reads it, when it accepts it
    std::vector<std::string> notes;
    bool scanned;
    ScanResult scan;
    bool guessed;
    LengthGuess guess;
    std::vector<Finding> findings;
    std::vector<Problem> problems;
    bool suggested;
    Suggestion suggestion;
    int status;
};

std::string text_report(const Report& report);
std::string json_report(const Report& report);

// An example from a window of a record's bytes: the window starts at `window_offset` in
// the record, the place itself is `offset`.
Example make_example(std::uint64_t record, std::int32_t offset, std::uint64_t file_offset,
                     const unsigned char* window, std::int32_t window_offset,
                     std::int32_t window_size, ExampleText how);

// How bytes read as text: single bytes through the code table, or a field's pairs.
std::string decode_bytes(const unsigned char* bytes, std::size_t size, ExampleText how);
