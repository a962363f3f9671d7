// The command line of krd418-inspect: its options, and the operands that make the job's own.
#pragma once

#include "inspect/levels.hpp"

#include <cstdint>
#include <vector>

// Exit status, the conventional way round (unlike krd418): 0 nothing found (or nothing at
// the --fail-on level or above), 1 findings, 2 the command line would be refused or a file
// cannot be opened or read.
constexpr int kNothingFound = 0;
constexpr int kFindings = 1;
constexpr int kWouldFail = 2;

struct Options {
    bool json = false;
    int show = 3;
    std::uint64_t long_run = 256;
    Level fail_on = Level::note;
};

struct Arguments {
    Options options;
    std::vector<const char*> operands; // INPUT [OUTPUT] S.. /..
    bool output_given;
    std::vector<const char*> job; // krd418's argument list, argv[0] included
};

// Reads the options and operands; returns an exit status when the program ends here (help,
// version, a usage error), else -1.
int read_arguments(int argc, char** argv, Arguments* arguments);
