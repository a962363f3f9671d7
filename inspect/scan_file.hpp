// The scan stage: one pass over the input, with krd418's record loop run on its whole
// records, the first bytes kept as the sample and the descriptor words followed.
#pragma once

#include "inspect/arguments.hpp"
#include "inspect/causes.hpp"
#include "inspect/report.hpp"
#include "inspect/review.hpp"

// `sample` holds kLengthSampleBytes.
void scan_file(const Arguments& arguments, const Review& review, Report* report, Gathered* gathered,
               unsigned char* sample);
