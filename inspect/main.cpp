// krd418-inspect: tells the operator of a krd418 job why it fails and what the conversion
// will do to the data. It never creates or changes a file.
//
// The pipeline: the arguments, the review of the command line and the files, the scan of
// the data, the causes, the suggested command line, the report; each stage is a file.
#include "inspect/arguments.hpp"
#include "inspect/causes.hpp"
#include "inspect/report.hpp"
#include "inspect/review.hpp"
#include "inspect/scan_file.hpp"
#include "inspect/suggest.hpp"
#include "inspect/symptoms.hpp"
#include "platform/file.hpp"
#include "platform/probe.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

// Called when an allocation fails, anywhere: the program ends with a reason and status 2
// (nothing found is not true) rather than aborting. The report is written only at the end,
// so nothing of it is on standard output yet.
[[noreturn]] void out_of_memory() {
    static const char kText[] = "krd418-inspect: cannot have the memory to inspect the job\n";
    write_standard_error(kText, sizeof kText - 1);
    std::_Exit(kWouldFail);
}

} // namespace

int main(int argc, char** argv) {
    std::set_new_handler(out_of_memory);
    prepare_process();
    Arguments arguments{};
    if (const int status = read_arguments(argc, argv, &arguments); status >= 0) return status;

    Report report{};
    const Review checked = review_job(arguments, &report);

    if (checked.input.fault == ProbeFault::none) {
        std::unique_ptr<unsigned char[]> sample(new unsigned char[kLengthSampleBytes]);
        Gathered gathered{};
        scan_file(arguments, checked, &report, &gathered, sample.get());
        if (report.guessed) {
            const CommandLine& line = checked.command.command_line;
            const bool length_differs =
                report.scanned && add_symptoms(report, line.record_size, &report.findings);
            const CauseInput input{&gathered,        &report.guess, report.accepted,
                                   line.record_size, &line.fields,  arguments.options.show};
            const CausesFound causes = find_causes(input, &report.findings);
            suggest(input, causes, length_differs, arguments, gathered, &report);
        }
    }

    report.levels = {report.scan.open_run_length, arguments.options.long_run};
    report.fail_on = arguments.options.fail_on;
    const Level worst = worst_level(report);
    report.status = !report.problems.empty()                                     ? kWouldFail
                    : worst != Level::none && worst >= arguments.options.fail_on ? kFindings
                                                                                 : kNothingFound;
    const std::string text = arguments.options.json ? json_report(report) : text_report(report);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return report.status;
}
