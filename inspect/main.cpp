// krd418-inspect: tells the operator of a krd418 job why it fails and what the conversion
// will do to the data. It never creates or changes a file.
//
// Exit status, the conventional way round (unlike krd418): 0 nothing found, 1 findings,
// 2 the command line would be refused or a file cannot be opened or read.
#include "inspect/record_length.hpp"
#include "inspect/report.hpp"
#include "inspect/review.hpp"
#include "inspect/scan.hpp"
#include "platform/file.hpp"
#include "platform/probe.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifndef KRD418_VERSION
#define KRD418_VERSION "unknown"
#endif

namespace {

constexpr int kNothingFound = 0;
constexpr int kFindings = 1;
constexpr int kWouldFail = 2;

const char kUsage[] =
    "usage: krd418-inspect [OPTIONS] INPUT [OUTPUT] S<record length> [/<start>-<length> ...]\n"
    "\n"
    "Looks at a krd418 job without running it: the command line as krd418 reads it, the\n"
    "files as krd418 would open them, and the data in one pass. Creates and changes no file.\n"
    "An operand that starts with S is the record length, so OUTPUT is left out when the\n"
    "second operand starts with S; write a file named S80 as ./S80.\n"
    "\n"
    "  --json           one JSON object instead of the report\n"
    "  --show N         examples per finding (default 3, at most 20)\n"
    "  --long-run BYTES a raw run longer than this is a finding (default 256)\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Exit status: 0 nothing found, 1 findings, 2 krd418 would refuse the command line or\n"
    "fail to open or read a file.\n";

struct Options {
    bool json = false;
    int show = 3;
    std::uint64_t long_run = 256;
};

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

int usage_error(const std::string& why) {
    const std::string text = "krd418-inspect: " + why + "\n" + kUsage;
    write_standard_error(text.data(), text.size());
    return kWouldFail;
}

std::string hex_window(const ScanExample& e) {
    std::string hex;
    for (std::int32_t k = 0; k < e.window_size; ++k) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", e.bytes[k]);
        const bool here = e.window_offset + k == e.offset;
        if (k > 0) hex += " ";
        hex += std::string(here ? "[" : "") + byte + (here ? "]" : "");
    }
    return hex;
}

struct FindingText {
    const char* code;
    const char* message;
};

// In the order of FindingCode.
constexpr FindingText kFindingTexts[kFindingCodes] = {
    {"trailing-bytes", "the size is not a whole number of records; krd418 ignores the bytes "
                       "after the last whole record (counted in bytes)"},
    {"record-length", ""},
    {"long-raw-run", "raw runs longer than the limit: a 0x00 outside a field starts a run that "
                     "copies bytes unchanged up to the first byte with low four bits C-F, and in "
                     "EBCDIC no letter, digit or blank ends it (text: what the run would have "
                     "read as)"},
    {"open-raw-run", "a raw run is still open at the end of the input: everything after its "
                     "0x00 is copied unchanged"},
    {"bad-jis", "field pairs outside JIS X 0208's assigned cells or with a byte outside "
                "0x21-0x7E; krd418 converts them by arithmetic all the same (counted in pairs)"},
    {"field-cut-by-zero", "fields with a 0x00 followed by other bytes: krd418 skips the field's "
                          "bytes after the 0x00"},
    {"odd-field-length", "fields whose data (up to a 0x00) has an odd number of bytes: the lone "
                         "last byte gives nothing"},
    {"short-output-record", "records whose output is shorter than the record, so a reader of "
                            "fixed-length output loses its alignment"},
    {"control-bytes", "single bytes outside raw runs that translate to control codes (binary "
                      "data not led by 0x00, such as packed numbers; counted in bytes)"},
    {"fields-without-double-byte-records", "fields are given but no record starts with 22D "
                                           "(F2 F2 C4), so no field is ever converted"},
    {"double-byte-records-without-fields", "records start with 22D but no field takes effect, "
                                           "so their JIS bytes are translated as single bytes"},
};

Finding finding_of(const ScanFinding& found, int code) {
    Finding finding{kFindingTexts[code].code, found.count, {}, kFindingTexts[code].message};
    for (int k = 0; k < found.examples; ++k) {
        const ScanExample& e = found.example[k];
        finding.examples.push_back(
            {e.record + 1, e.offset, e.file_offset, hex_window(e),
             decode_bytes(e.bytes, static_cast<std::size_t>(e.window_size), e.text)});
    }
    return finding;
}

// The record length as the content shows it; a finding when it differs from the one given.
void judge_record_length(const LengthGuess& guess, std::int32_t given,
                         std::vector<Finding>* findings) {
    if (guess.count == 0) return;
    const LengthCandidate best = guess.candidates[0];
    if (best.length == given || best.confidence < 0.5 ||
        guess.given_confidence > best.confidence - 0.15)
        return;
    // A multiple of the record length given: each record read holds several.
    const bool multiple = given % best.length == 0;
    char text[256];
    std::snprintf(text, sizeof text,
                  "the data repeats every %d bytes (confidence %.2f), but S%d was given "
                  "(confidence %.2f)%s",
                  best.length, best.confidence, given, guess.given_confidence,
                  best.length == given + 1   ? "; each record may be followed by a line end"
                  : best.length == given - 1 ? "; each record is read with one byte of the next"
                  : multiple                 ? "; each record read holds several"
                                             : "");
    findings->push_back({"record-length", 1, {}, text});
}

} // namespace

int main(int argc, char** argv) {
    prepare_process();
    Options options;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string option = argv[first];
        if (option.rfind("--", 0) != 0) break;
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
        } else if (option == "--show" || option == "--long-run") {
            std::uint64_t value = 0;
            const bool show = option == "--show";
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
    std::vector<const char*> operands(argv + first, argv + argc);
    if (operands.empty()) return usage_error("no input given");

    // The job's own argument list: OUTPUT is left out when the second operand starts with S.
    const bool output_given = operands.size() >= 2 && operands[1][0] != 'S';
    std::vector<const char*> job{"krd418", operands[0]};
    if (operands.size() >= 2) {
        job.push_back(output_given ? operands[1] : "(no output)");
        job.insert(job.end(), operands.begin() + (output_given ? 2 : 1), operands.end());
    }

    Report report{};
    report.input = operands[0];
    report.output_given = output_given;
    if (output_given) report.output = operands[1];
    const CommandReview review = review_command_line(static_cast<int>(job.size()), job.data());
    report.accepted = review.fault == CommandLineFault::none;
    report.reading = review.reading;
    report.problems = review.problems;
    report.findings = review.findings;

    InputProbe input_probe{};
    OutputProbe output_probe{};
    review_files(operands[0], output_given ? operands[1] : nullptr, &input_probe, &output_probe,
                 &report.problems, &report.notes);

    if (input_probe.fault == ProbeFault::none) {
        const std::int32_t record_size = report.accepted ? review.command_line.record_size : 1;
        PlatformFile file{};
        if (!open_input_file(operands[0], &file)) {
            report.problems.push_back({"input-unreadable", "the input cannot be opened"});
        } else {
            // Whole records, about 1 MiB a read; the first few MiB are kept for the length.
            const std::size_t chunk =
                ((std::size_t{1} << 20) / static_cast<std::size_t>(record_size)) *
                static_cast<std::size_t>(record_size);
            std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
            std::unique_ptr<unsigned char[]> sample(new unsigned char[kLengthSampleBytes]);
            std::size_t sampled = 0;
            Scanner* scanner = create_scanner(review.command_line.fields, record_size,
                                              {options.show, options.long_run});
            const bool progress = standard_error_is_terminal() && input_probe.disk_file &&
                                  input_probe.size >= (std::uint64_t{256} << 20);
            std::uint64_t done = 0;
            std::uint64_t next_progress = 0;
            std::size_t got = 0;
            bool read_ok = true;
            for (;;) {
                read_ok = read_file(file, buffer.get(), chunk, &got);
                const std::size_t whole = got / static_cast<std::size_t>(record_size) *
                                          static_cast<std::size_t>(record_size);
                const std::size_t keep = std::min(got, kLengthSampleBytes - sampled);
                std::memcpy(sample.get() + sampled, buffer.get(), keep);
                sampled += keep;
                if (report.accepted) scan_records(scanner, buffer.get(), whole);
                done += got;
                if (progress && done >= next_progress) {
                    char line[96];
                    const int size =
                        std::snprintf(line, sizeof line, "\rkrd418-inspect: %llu of %llu MiB",
                                      static_cast<unsigned long long>(done >> 20),
                                      static_cast<unsigned long long>(input_probe.size >> 20));
                    write_standard_error(line, static_cast<std::size_t>(size));
                    next_progress = done + (std::uint64_t{64} << 20);
                }
                if (!read_ok || got < chunk) break;
            }
            if (progress)
                write_standard_error("\r                                          \r", 44);
            close_input_file(file);
            const std::size_t whole =
                got / static_cast<std::size_t>(record_size) * static_cast<std::size_t>(record_size);
            const ScanResult& result =
                finish_scan(scanner, buffer.get() + whole, read_ok ? got - whole : 0);
            if (!read_ok)
                report.problems.push_back(
                    {"input-unreadable", "reading the input failed after " + std::to_string(done) +
                                             " bytes; krd418 would exit with 0 (failure)"});
            report.guessed = true;
            report.guess = guess_record_length(sample.get(), sampled, record_size);
            if (report.accepted) {
                report.scanned = true;
                report.scan = result;
                if (output_given)
                    review_room(output_probe, operands[1], result.output_bytes, &report.problems);
                for (int code = 0; code < kFindingCodes; ++code) {
                    if (code == static_cast<int>(FindingCode::record_length)) {
                        judge_record_length(report.guess, record_size, &report.findings);
                        continue;
                    }
                    if (result.findings[code].count > 0)
                        report.findings.push_back(finding_of(result.findings[code], code));
                }
            }
            destroy_scanner(scanner);
        }
    }

    report.status = !report.problems.empty()   ? kWouldFail
                    : !report.findings.empty() ? kFindings
                                               : kNothingFound;
    const std::string text = options.json ? json_report(report) : text_report(report);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return report.status;
}
