/*
 * Reads krd418-inspect's command line in one pass: words starting with "--" are options that fill
 * Options, up to the first other word or a bare "--". The words after them are the operands, and
 * from these a job argument list is built in the shape krd418 itself reads. --help and --version
 * print and end with status 0. A bad option prints its reason and the usage to standard error and
 * ends with status 2. -1 tells the caller to go on.
 */
#include "inspect/arguments.hpp"

#include "inspect/report.hpp"
#include "platform/probe.hpp"

#include <cstdio>
#include <string>

#ifndef KRD418_VERSION
// Used when the build defines no version, so --version still prints a line.
#define KRD418_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "usage: krd418-inspect [OPTIONS] INPUT [OUTPUT] S<record length> [/<start>-<length> ...]\n"
    "\n"
    "Looks at a krd418 job without running it: the command line as krd418 reads it, the\n"
    "files as krd418 would open them, and the data in one pass, with the causes it shows\n"
    "and the command line to use. Creates and changes no file.\n"
    "An operand that starts with S is the record length, so OUTPUT is left out when the\n"
    "second operand starts with S; write a file named S80 as ./S80.\n"
    "\n"
    "  --json           one JSON object instead of the report\n"
    "  --show N         examples per finding (default 3, at most 20)\n"
    "  --long-run BYTES a raw run longer than this is a finding (default 256)\n"
    "  --fail-on LEVEL  exit with 1 only for a finding at LEVEL or above: note (the\n"
    "                   default: any finding), warning or error\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Exit status: 0 nothing found (or nothing at the --fail-on level or above), 1 findings,\n"
    "2 krd418 would refuse the command line or fail to open or read a file.\n";

// Accepts only a nonempty run of decimal digits, checking the running value against limit after
// each digit: with limit 20, "007" gives 7, while "21" fails on its last digit.
bool read_count(const char* text, std::uint64_t limit, std::uint64_t* value) {
    if (*text == '\0') return false;
    std::uint64_t result = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        result = result * 10 + static_cast<std::uint64_t>(*c - '0');
        if (result > limit) return false;
    }
    *value = result;
    return true;
}

// The reason goes through printable_text before it is joined to the program name and the full
// usage text; always returns kWouldFail.
int usage_error(const std::string& why) {
    const std::string text = "krd418-inspect: " + printable_text(why) + "\n" + kUsage;
    write_standard_error(text.data(), text.size());
    return kWouldFail;
}
} // namespace

// Reads the options and operands; returns an exit status when the program ends here.
int read_arguments(int argc, char** argv, Arguments* arguments) {
    Options& options = arguments->options;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string option = argv[first];
        // A prefix test: the first word not starting with "--" ends the options, so it and every
        // word after it are operands.
        if (option.rfind("--", 0) != 0) break;
        // A bare "--" is skipped and ends the options, so an operand that itself starts with "--"
        // can follow it.
        if (option == "--") {
            ++first;
            break;
        }
        if (option == "--help") {
            std::fputs(kUsage, stdout);
            return kNothingFound;
        }
        if (option == "--version") {
            std::fputs("krd418-inspect " KRD418_VERSION "\n", stdout);
            return kNothingFound;
        }
        if (option == "--json") {
            options.json = true;
        } else if (option == "--fail-on") {
            // The level is the next word; ++first below consumes it, so it is not read again as an
            // option.
            if (first + 1 >= argc || !read_level(argv[first + 1], &options.fail_on))
                return usage_error(option + " needs note, warning or error");
            ++first;
        } else if (option == "--show" || option == "--long-run") {
            std::uint64_t value = 0;
            const bool show = option == "--show";
            // --show is capped at kMaxExamples; --long-run at a tenth of the 64-bit range.
            if (first + 1 >= argc ||
                !read_count(argv[first + 1], show ? kMaxExamples : ~std::uint64_t{0} / 10, &value))
                return usage_error(
                    option + (show ? " needs a number from 0 to 20" : " needs a number of bytes"));
            ++first;
            if (show)
                options.show = static_cast<int>(value);
            else
                options.long_run = value;
        } else {
            return usage_error("unknown option " + option);
        }
    }
    std::vector<const char*>& operands = arguments->operands;
    operands.assign(argv + first, argv + argc);
    if (operands.empty()) return usage_error("no input given");

    // The job's own argument list: OUTPUT is left out when the second operand starts with S.
    arguments->output_given = operands.size() >= 2 && operands[1][0] != 'S';
    std::vector<const char*>& job = arguments->job;
    job = {"krd418", operands[0]};
    if (operands.size() >= 2) {
        // The placeholder keeps the record length in the same place of job whether or not OUTPUT
        // was given.
        job.push_back(arguments->output_given ? operands[1] : "(no output)");
        job.insert(job.end(), operands.begin() + (arguments->output_given ? 2 : 1), operands.end());
    }
    // -1: parsing succeeded and the program goes on.
    return -1;
}
