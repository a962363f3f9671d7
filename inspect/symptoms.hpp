// The scan's counts as findings: the symptoms, each a code, a count, a message and examples.
#pragma once

#include "inspect/record_length.hpp"
#include "inspect/report.hpp"

#include <cstdint>
#include <vector>

// The code of a symptom, in the order of FindingCode.
const char* symptom_code(int code);

// The record length as the content shows it; a finding when it beats the one given.
bool judge_record_length(const LengthGuess& guess, std::int32_t given,
                         std::vector<Finding>* findings);

// The scan's symptoms, in the order of their codes; true when the record length differs.
bool add_symptoms(const Report& report, std::int32_t record_size, std::vector<Finding>* findings);
