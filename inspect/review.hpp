// The command line and the files of a krd418 job, looked at as krd418 would take them.
#pragma once

#include "cli/command_line.hpp"
#include "inspect/arguments.hpp"
#include "inspect/report.hpp"
#include "platform/probe.hpp"

#include <string>
#include <vector>

struct CommandReview {
    CommandLineFault fault;
    CommandLine command_line; // when fault is none
    std::string reading;
    std::vector<Problem> problems;
    std::vector<Finding> findings;
};

// `argv` is the job's argument list as krd418 would get it, argv[0] its name.
CommandReview review_command_line(int argc, const char* const* argv);

// Adds the problems (and notes) of the input and, when given, the output.
void review_files(const char* input, const char* output, InputProbe* input_probe,
                  OutputProbe* output_probe, std::vector<Problem>* problems,
                  std::vector<std::string>* notes);

// Adds a problem when the output will not fit where it goes.
void review_room(const OutputProbe& probe, const char* output, std::uint64_t output_bytes,
                 std::vector<Problem>* problems);

// The job as a whole: the command line and both files, into the report.
struct Review {
    CommandReview command;
    InputProbe input;
    OutputProbe output;
};

Review review_job(const Arguments& arguments, Report* report);
