// What krd418-inspect found, and the two ways it tells it: a short report in plain English
// and one JSON object.
#pragma once

#include "inspect/levels.hpp"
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

// No suggestion: the command lines weighed failed the check, and why.
struct Doubt {
    std::string reason;
    std::vector<std::vector<std::string>> candidates; // each as krd418's arguments after OUTPUT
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
    LengthGuess guess;     // with the given length weighed in (it fits the data or not)
    LengthGuess own_guess; // from the content alone
    std::vector<Finding> findings;
    std::vector<Problem> problems;
    bool suggested;
    Suggestion suggestion;
    bool unsure; // candidates were weighed and none passed the check
    Doubt doubt;
    // The lines weighed, each read over the whole file in one more pass, and its time.
    std::size_t checked_lines;
    double check_seconds;
    LevelContext levels;
    Level fail_on; // the least level that makes the exit status 1
    int status;
};

// The highest level among the findings (and the symptoms under them); none when there is
// no finding.
Level worst_level(const Report& report);

std::string text_report(const Report& report);
std::string json_report(const Report& report);

// An example from a window of a record's bytes: the window starts at `window_offset` in
// the record, the place itself is `offset`.
Example make_example(std::uint64_t record, std::int32_t offset, std::uint64_t file_offset,
                     const unsigned char* window, std::int32_t window_offset,
                     std::int32_t window_size, ExampleText how);

// Text as it may stand in a report: valid UTF-8 kept, every control code (C0, DEL, C1)
// and every byte that is not part of valid UTF-8 written as an escape, \xNN (a C1 code:
// \u0080-\u009F), a backslash that starts one as \\; a file name can forge no line and
// send no sequence to the terminal.
std::string printable_text(const std::string& text);

// How bytes read as text: single bytes through the code table, or a field's pairs.
std::string decode_bytes(const unsigned char* bytes, std::size_t size, ExampleText how);
