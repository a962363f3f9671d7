// The suggest stage: the command line the data asks for, weighed against its rivals and
// shown only when it beats every one of them.
#pragma once

#include "inspect/arguments.hpp"
#include "inspect/causes.hpp"
#include "inspect/report.hpp"

void suggest(const CauseInput& input, const CausesFound& causes, bool length_differs,
             const Arguments& arguments, const Gathered& gathered, Report* report);
