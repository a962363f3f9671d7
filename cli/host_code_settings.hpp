// The host-code options of krd418-convert (--code, --target, --shift-codes, --mapping,
// --substitute, --strict, --gaiji, --binary), read from the command line, the tables laid
// out from them, and the report of the substitutes at the end of a run.
#pragma once

#include "convert/host_code.hpp"

#include <cstdint>
#include <string>

struct HostCodeSettings {
    bool host = false; // --code named a host code; false for krd418, the default
    HostCode code = HostCode::ibm930;
    HostTarget target = HostTarget::cp932;
    HostMapping mapping = kDefaultHostMapping;
    ShiftCodes shift_codes = ShiftCodes::blank;
    bool strict = false;
    std::uint8_t substitute[2] = {0x81, 0xAC};
    const char* gaiji = nullptr; // the file's name, or null
    FieldTable binary{};
    const char* host_only = nullptr; // the first option given that only a host code takes
};

// Reads the option at argv[k] if it is one of these, with its value ("--code ibm930" or
// "--code=ibm930"). Returns the arguments it took (1 or 2), 0 when argv[k] is none of them,
// or -1 with `*why` set when it is one but wrong.
int read_host_option(int argc, char** argv, int k, HostCodeSettings* settings, std::string* why);

// After the whole command line: false, with `*why`, for options that need a host code given
// without one.
bool check_host_settings(const HostCodeSettings& settings, std::string* why);

// Lays out the table of a host code and applies the gaiji file; false with `*why` (the file
// and, for a faulty line, its number) when the file cannot be read or is wrong.
bool set_up_host_settings(const HostCodeSettings& settings, HostCodeTable* table, std::string* why);

HostCodeOptions host_code_options(const HostCodeSettings& settings, const HostCodeTable* table);

// The report for standard error: one line for each kind of substitute written, "PREFIX:
// COUNT KIND (first in record R at offset O)"; empty when there were none.
std::string host_code_report(const std::string& prefix, const HostCodeCounts& counts);

// The --strict failure: "record R at offset O: KIND", for the first fault counted.
std::string host_code_first_fault(const HostCodeCounts& counts);
