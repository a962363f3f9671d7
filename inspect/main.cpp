// krd418-inspect: tells the operator of a krd418 job why it fails and what the conversion
// will do to the data. It never creates or changes a file.
//
// Exit status, the conventional way round (unlike krd418): 0 nothing found, 1 findings,
// 2 the command line would be refused or a file cannot be opened or read.
#include "convert/kernels.hpp"
#include "convert/record_loop.hpp"
#include "inspect/causes.hpp"
#include "inspect/record_length.hpp"
#include "inspect/report.hpp"
#include "inspect/review.hpp"
#include "inspect/scan.hpp"
#include "platform/file.hpp"
#include "platform/probe.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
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
    "files as krd418 would open them, and the data in one pass, with the causes it shows\n"
    "and the command line to use. Creates and changes no file.\n"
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
    const std::string text = "krd418-inspect: " + printable_text(why) + "\n" + kUsage;
    write_standard_error(text.data(), text.size());
    return kWouldFail;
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
    Finding finding{kFindingTexts[code].code, found.count, {}, kFindingTexts[code].message, {}};
    for (int k = 0; k < found.examples; ++k) {
        const ScanExample& e = found.example[k];
        finding.examples.push_back(make_example(e.record + 1, e.offset, e.file_offset, e.bytes,
                                                e.window_offset, e.window_size, e.text));
    }
    return finding;
}

// A given length that fits the data this nearly as well as the best is not a finding.
constexpr double kCloseConfidence = 0.15;

// The record length as the content shows it; a finding when it differs from the one given.
bool judge_record_length(const LengthGuess& guess, std::int32_t given,
                         std::vector<Finding>* findings) {
    if (guess.count == 0) return false;
    const LengthCandidate best = guess.candidates[0];
    if (best.length == given || best.confidence < kSureLength ||
        guess.given_confidence > best.confidence - kCloseConfidence)
        return false;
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
    findings->push_back({"record-length", 1, {}, text, {}});
    return true;
}

// ---- Arguments ----

struct Arguments {
    Options options;
    std::vector<const char*> operands; // INPUT [OUTPUT] S.. /..
    bool output_given;
    std::vector<const char*> job; // krd418's argument list, argv[0] included
};

// Reads the options and operands; returns an exit status when the program ends here.
int read_arguments(int argc, char** argv, Arguments* arguments) {
    Options& options = arguments->options;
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
    std::vector<const char*>& operands = arguments->operands;
    operands.assign(argv + first, argv + argc);
    if (operands.empty()) return usage_error("no input given");

    // The job's own argument list: OUTPUT is left out when the second operand starts with S.
    arguments->output_given = operands.size() >= 2 && operands[1][0] != 'S';
    std::vector<const char*>& job = arguments->job;
    job = {"krd418", operands[0]};
    if (operands.size() >= 2) {
        job.push_back(arguments->output_given ? operands[1] : "(no output)");
        job.insert(job.end(), operands.begin() + (arguments->output_given ? 2 : 1), operands.end());
    }
    return -1;
}

// ---- Review: the command line and the files ----

struct Review {
    CommandReview command;
    InputProbe input;
    OutputProbe output;
};

Review review(const Arguments& arguments, Report* report) {
    Review r{};
    report->input = arguments.operands[0];
    report->output_given = arguments.output_given;
    if (arguments.output_given) report->output = arguments.operands[1];
    r.command = review_command_line(static_cast<int>(arguments.job.size()), arguments.job.data());
    report->accepted = r.command.fault == CommandLineFault::none;
    report->reading = r.command.reading;
    report->problems = r.command.problems;
    report->findings = r.command.findings;
    review_files(arguments.operands[0], arguments.output_given ? arguments.operands[1] : nullptr,
                 &r.input, &r.output, &report->problems, &report->notes);
    // The notes tell what krd418 does with the output, which it never reaches when it
    // refuses the command line or fails at a file.
    if (!report->problems.empty()) report->notes.clear();
    return r;
}

// ---- Scan: one pass over the input ----

// The progress line, on a terminal only, once a scan has taken a second.
struct Progress {
    bool on;
    std::uint64_t total; // 0 when the size is not known
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point next;
    bool shown;
};

void show_progress(Progress* p, std::uint64_t done) {
    if (!p->on) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < p->next) return;
    p->next = now + std::chrono::milliseconds(250);
    const double elapsed = std::chrono::duration<double>(now - p->start).count();
    char line[128];
    int size;
    if (p->total > 0 && done > 0 && done <= p->total) {
        // Time left at the speed so far.
        const double left =
            elapsed * static_cast<double>(p->total - done) / static_cast<double>(done);
        size = std::snprintf(line, sizeof line,
                             "\rkrd418-inspect: %llu of %llu MiB (%d%%), %d s left   ",
                             static_cast<unsigned long long>(done >> 20),
                             static_cast<unsigned long long>(p->total >> 20),
                             static_cast<int>(100 * done / p->total), static_cast<int>(left + 0.5));
    } else {
        size = std::snprintf(line, sizeof line, "\rkrd418-inspect: %llu MiB read   ",
                             static_cast<unsigned long long>(done >> 20));
    }
    write_standard_error(line, static_cast<std::size_t>(size));
    p->shown = true;
}

void end_progress(const Progress& p) {
    if (!p.shown) return;
    const char blank[] = "\r                                                            \r";
    write_standard_error(blank, sizeof blank - 1);
}

// Reads the input once: the scan of whole records (when krd418 accepts the command line),
// the sample for the record length and the causes, and the descriptor words.
void scan(const Arguments& arguments, const Review& review, Report* report, Gathered* gathered,
          unsigned char* sample) {
    gathered->sample = sample;
    const Options& options = arguments.options;
    const std::int32_t record_size = report->accepted ? review.command.command_line.record_size : 1;
    PlatformFile file{};
    if (!open_input_file(arguments.operands[0], &file)) {
        report->problems.push_back({"input-unreadable", "the input cannot be opened"});
        return;
    }
    // Whole records, about 1 MiB a read; the first few MiB are kept as the sample.
    const std::size_t chunk = ((std::size_t{1} << 20) / static_cast<std::size_t>(record_size)) *
                              static_cast<std::size_t>(record_size);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
    Scanner* scanner = create_scanner(review.command.command_line.fields, record_size,
                                      {options.show, options.long_run});
    const auto now = std::chrono::steady_clock::now();
    Progress progress{standard_error_is_terminal() && !options.json,
                      review.input.disk_file ? review.input.size : 0, now,
                      now + std::chrono::seconds(1), false};
    std::size_t got = 0;
    bool read_ok = true;
    for (;;) {
        read_ok = read_file(file, buffer.get(), chunk, &got);
        const std::size_t whole =
            got / static_cast<std::size_t>(record_size) * static_cast<std::size_t>(record_size);
        const std::size_t keep = std::min(got, kLengthSampleBytes - gathered->sample_size);
        std::memcpy(sample + gathered->sample_size, buffer.get(), keep);
        gathered->sample_size += keep;
        follow_descriptor_words(gathered, buffer.get(), got);
        if (report->accepted) scan_records(scanner, buffer.get(), whole);
        show_progress(&progress, gathered->size);
        if (!read_ok || got < chunk) break;
    }
    end_progress(progress);
    close_input_file(file);
    const std::size_t whole =
        got / static_cast<std::size_t>(record_size) * static_cast<std::size_t>(record_size);
    const ScanResult& result =
        finish_scan(scanner, buffer.get() + whole, read_ok ? got - whole : 0);
    if (!read_ok)
        report->problems.push_back(
            {"input-unreadable", "reading the input failed after " +
                                     std::to_string(gathered->size) +
                                     " bytes; krd418 would exit with 0 (failure)"});
    report->guessed = true;
    report->guess = guess_record_length(sample, gathered->sample_size, record_size, gathered->size);
    if (report->accepted) {
        report->scanned = true;
        report->scan = result;
        if (arguments.output_given)
            review_room(review.output, arguments.operands[1], result.output_bytes,
                        &report->problems);
    }
    destroy_scanner(scanner);
}

// The scan's symptoms, in the order of their codes.
bool add_symptoms(const Report& report, std::int32_t record_size, std::vector<Finding>* findings) {
    bool length_differs = false;
    for (int code = 0; code < kFindingCodes; ++code) {
        if (code == static_cast<int>(FindingCode::record_length)) {
            length_differs = judge_record_length(report.guess, record_size, findings);
            continue;
        }
        if (report.scan.findings[code].count > 0)
            findings->push_back(finding_of(report.scan.findings[code], code));
    }
    return length_differs;
}

// ---- The check of a command line: the sample read again as krd418 would read it ----

// What the scan and the causes make of the sample with one command line.
struct Reading {
    std::set<std::string> codes; // the findings and causes, with the symptoms under causes
    std::uint64_t whole_bytes;   // bytes of whole records in the whole file
    std::uint64_t records;       // whole records of the sample
    std::uint64_t double_byte;   // of them, double-byte records
    std::uint64_t field_faults;  // records with a fault in a field
    std::uint64_t bad_pairs;     // pairs in fields that name no assigned cell
    std::uint64_t cut_texts;     // double-byte records whose text runs on past a field
    bool supported;              // the content shows this record length (or fits it)
};

void collect_codes(const std::vector<Finding>& findings, std::set<std::string>* codes) {
    for (const Finding& f : findings) {
        codes->insert(f.code);
        collect_codes(f.explains, codes);
    }
}

// Whether the pair at `c` of a record is double-byte text: an assigned cell, not EBCDIC
// blanks.
bool text_pair(const unsigned char* record, std::int32_t c) {
    return record[c] != 0x40 && is_assigned_jis_cell(record[c], record[c + 1]);
}

Reading read_with(const Gathered& g, std::int32_t length, const FieldTable& fields) {
    Reading r{};
    const auto size = static_cast<std::size_t>(length);
    const std::size_t whole = g.sample_size / size * size;
    Scanner* scanner = create_scanner(fields, length, {0, ~std::uint64_t{0}});
    scan_records(scanner, g.sample, whole);
    // The trailing bytes are the file's only when the sample is the whole file.
    const bool whole_file = g.sample_size == g.size;
    const ScanResult& result =
        finish_scan(scanner, g.sample + whole, whole_file ? g.sample_size - whole : 0);
    const LengthGuess guess = guess_record_length(g.sample, g.sample_size, length, g.size);
    std::vector<Finding> findings;
    for (int code = 0; code < kFindingCodes; ++code) {
        if (code == static_cast<int>(FindingCode::record_length))
            judge_record_length(guess, length, &findings);
        else if (result.findings[code].count > 0)
            findings.push_back({kFindingTexts[code].code, 1, {}, {}, {}});
    }
    const CauseInput input{&g, &guess, true, length, &fields, 0};
    find_causes(input, &findings);
    collect_codes(findings, &r.codes);
    r.supported = guess.given_fits || (guess.count > 0 && guess.candidates[0].length == length);
    r.whole_bytes = g.size / size * size;
    r.records = result.records;
    r.double_byte = result.double_byte_records;
    r.field_faults = result.field_fault_records;
    r.bad_pairs = result.findings[static_cast<int>(FindingCode::bad_jis)].count;
    // A text cut short: a field ends on a pair of text and the pair after it, in no field,
    // is text too.
    const RecordPlan plan = field_path(fields, length);
    for (std::size_t at = 0; at < whole && plan.field_count > 0; at += size) {
        const unsigned char* record = g.sample + at;
        if (!is_double_byte_record(record, length)) continue;
        for (int k = 0; k < plan.field_count; ++k) {
            const FieldOnPath& field = plan.fields[k];
            const std::int32_t end = field.end;
            if (end + 1 >= length || field.end - field.start < 2) continue;
            bool in_field = false;
            for (int j = 0; j < plan.field_count; ++j)
                in_field = in_field || (plan.fields[j].start <= end && end < plan.fields[j].end);
            if (!in_field && text_pair(record, end - 2) && text_pair(record, end)) {
                ++r.cut_texts;
                break;
            }
        }
    }
    destroy_scanner(scanner);
    return r;
}

struct Candidate {
    std::int32_t length;
    FieldTable fields;
    std::vector<std::string> argv;
};

// The check a suggestion must pass; empty when it passes, else what failed.
std::string check_candidate(const Reading& given, bool given_read, const Reading& suggested,
                            const std::set<std::string>& claimed) {
    for (const std::string& code : suggested.codes) {
        if (claimed.count(code) != 0) return "it does not clear " + code;
        // Output records shorter than the input ones follow from text padded with 0x00,
        // which every reading with the fields shows.
        if (code == "short-output-record") continue;
        if (given_read && given.codes.count(code) == 0) return "it raises " + code;
    }
    if (given_read && suggested.whole_bytes < given.whole_bytes)
        return "it converts fewer whole records' bytes (" + std::to_string(suggested.whole_bytes) +
               " against " + std::to_string(given.whole_bytes) +
               "): the last record would become "
               "trailing bytes";
    if (suggested.cut_texts > 0)
        return "a field it names cuts the double-byte text of " +
               std::to_string(suggested.cut_texts) + " records short";
    if (suggested.bad_pairs > 0 && (!given_read || suggested.bad_pairs > given.bad_pairs))
        return "a field it names holds single-byte text (" + std::to_string(suggested.bad_pairs) +
               " pairs that name no JIS X 0208 character)";
    if (given_read) {
        bool cleared = false;
        for (const std::string& code : given.codes)
            cleared = cleared || suggested.codes.count(code) == 0;
        if (!cleared) return "the given line fits the data as well";
    }
    return "";
}

// The share of the checks on the evidence that the suggestion passes: one a record of the
// sample (read whole, with no fault in a field) and one a double-byte record (its text
// inside the fields).
double confidence_of(const Reading& r) {
    const std::uint64_t checks = r.records + r.double_byte;
    if (checks == 0) return 0;
    const std::uint64_t failed = r.field_faults + r.cut_texts;
    return failed >= checks ? 0
                            : static_cast<double>(checks - failed) / static_cast<double>(checks);
}

// Whether two lines give the same bytes from the start of the sample: krd418's record
// loop run on both, the outputs compared over the shorter, less the last record's worth.
constexpr std::size_t kCompareBytes = std::size_t{1} << 20;

std::vector<unsigned char> converted(const Gathered& g, const Candidate& c) {
    const std::size_t bytes = std::min(g.sample_size, kCompareBytes);
    const std::size_t records = bytes / static_cast<std::size_t>(c.length);
    std::vector<unsigned char> out(records * static_cast<std::size_t>(c.length));
    const RecordPlan plan =
        plan_records(c.fields, c.length, set_up_kernels(*kKernelSets[kKernelSetCount - 1]));
    bool raw_run = false;
    out.resize(convert_records(plan, g.sample, records, out.data(), &raw_run));
    return out;
}

bool same_output(const Gathered& g, const Candidate& a, const Candidate& b) {
    if (a.argv == b.argv) return true;
    const std::vector<unsigned char> x = converted(g, a), y = converted(g, b);
    const std::size_t slack = static_cast<std::size_t>(std::max(a.length, b.length));
    const std::size_t common = std::min(x.size(), y.size());
    const std::size_t compared = common > slack ? common - slack : 0;
    return compared > 0 &&
           std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(compared), y.begin());
}

// ---- The suggested command line ----

void suggest(const CauseInput& input, const CausesFound& causes, bool length_differs,
             const Arguments& arguments, const Gathered& gathered, Report* report) {
    if (causes.blocked) return;
    std::int32_t length = 0;
    std::vector<std::string> reasons;
    std::set<std::string> claimed;
    const CauseFinding* told_fields = nullptr;
    for (std::size_t k = 0; k < causes.found.size(); ++k) {
        const CauseFinding& found = causes.found[k];
        if (found.record_length > 0 && length == 0) {
            length = found.record_length;
            reasons.push_back(found.reason);
            claimed.insert(found.code);
        }
        if (found.fields_told && told_fields == nullptr) {
            told_fields = &found;
            claimed.insert(found.code);
        }
    }
    const LengthGuess& guess = report->guess;
    const bool sure = guess.count > 0 && guess.candidates[0].confidence >= kSureLength;
    bool from_guess = false;
    if (length == 0 && sure && (length_differs || !report->accepted)) {
        length = guess.candidates[0].length;
        reasons.push_back("the data repeats every " + std::to_string(length) + " bytes");
        claimed.insert("record-length");
        from_guess = true;
    }
    if (length == 0 && report->accepted) length = input.record_size;
    // Nothing in the data asks for other arguments.
    if (length == 0 || (reasons.empty() && told_fields == nullptr)) return;

    FieldTable fields{};
    std::vector<std::string> field_words;
    if (told_fields != nullptr) {
        for (const FieldSpec& field : told_fields->fields) {
            field_words.push_back(field_argument(field));
            fields.slots[fields.count++] = field;
        }
        reasons.push_back(told_fields->reason);
    } else if (report->accepted) {
        fields = *input.fields;
        for (std::size_t k = 4; k < arguments.job.size(); ++k)
            field_words.push_back(arguments.job[k]);
    }
    // The candidates: the one the data names first; when its length came from the period
    // of the content, the other lengths the content shows and the periods' divisors (a
    // period of record kinds).
    std::vector<std::int32_t> lengths{length};
    if (from_guess) {
        for (int k = 1; k < guess.count; ++k)
            lengths.push_back(guess.candidates[k].length);
        // A record of the period, or of a period a few times the one seen (longer than the
        // longest record the content is searched for): m/k of it.
        for (std::int32_t kinds = 2; kinds <= kMostKinds; ++kinds)
            for (std::int32_t m = 1; m < kinds; ++m) {
                if ((length * m) % kinds != 0) continue;
                const std::int32_t l = length * m / kinds;
                if (l >= 3 && std::find(lengths.begin(), lengths.end(), l) == lengths.end())
                    lengths.push_back(l);
            }
    }
    std::vector<Candidate> candidates;
    for (const std::int32_t l : lengths) {
        Candidate c{l, fields, {"S" + std::to_string(l)}};
        c.argv.insert(c.argv.end(), field_words.begin(), field_words.end());
        if (report->accepted) {
            const std::vector<std::string> given(arguments.job.begin() + 3, arguments.job.end());
            if (c.argv == given) continue;
        }
        candidates.push_back(c);
    }
    if (candidates.empty()) return;

    // The given line and each candidate read again on the same sample.
    const bool given_read = report->accepted;
    Reading given{};
    if (given_read) given = read_with(gathered, input.record_size, *input.fields);
    std::string first_failure;
    std::vector<std::size_t> passed;
    std::vector<Reading> readings;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const Candidate& c = candidates[k];
        readings.push_back(read_with(gathered, c.length, c.fields));
        const Reading& r = readings.back();
        std::string failure = check_candidate(given, given_read, r, claimed);
        for (int f = 0; f < c.fields.count && failure.empty(); ++f)
            if (static_cast<std::int64_t>(c.fields.slots[f].start) + c.fields.slots[f].length >
                c.length)
                failure = "the field " + field_argument(c.fields.slots[f]) +
                          " is cut at the record's end";
        if (failure.empty()) {
            passed.push_back(k);
        } else if (first_failure.empty()) {
            first_failure = "S" + std::to_string(c.length) + ": " + failure;
        }
    }
    // Of the lines that pass, those that leave more whole records' bytes unconverted than
    // another are out.
    std::uint64_t most = 0;
    for (const std::size_t k : passed)
        most = std::max(most, readings[k].whole_bytes);
    std::erase_if(passed, [&](std::size_t k) { return readings[k].whole_bytes < most; });
    // One answer or none: lines that pass the check but give other bytes leave it open, and
    // so do two record lengths the content shows alike (a record and a period of kinds).
    std::size_t pick = passed.empty() ? candidates.size() : passed[0];
    std::size_t supported = 0;
    for (const std::size_t k : passed) {
        if (!same_output(gathered, candidates[passed[0]], candidates[k])) {
            report->doubt.reason = "S" + std::to_string(candidates[passed[0]].length) + " and S" +
                                   std::to_string(candidates[k].length) +
                                   " both pass the check but give other bytes";
            pick = candidates.size();
            break;
        }
        if (readings[k].supported && ++supported == 1) pick = k;
    }
    // The length the content shows first, when it passes and the content fits it.
    const bool primary = !passed.empty() && passed[0] == 0 && readings[0].supported;
    if (pick < candidates.size() && primary) pick = 0;
    if (pick < candidates.size() && passed.size() > 1 && supported != 1 && !primary) {
        report->doubt.reason = std::to_string(passed.size()) +
                               " record lengths pass the check and the content does not tell "
                               "which is the record's";
        pick = candidates.size();
    }
    if (pick < candidates.size()) {
        std::string reason;
        for (const std::string& part : reasons)
            reason += (reason.empty() ? "" : "; ") + part;
        if (candidates[pick].length != length)
            reason += "; " + std::to_string(candidates[pick].length) + " bytes, a record of the " +
                      std::to_string(length) + "-byte period, gives the same bytes";
        report->suggested = true;
        report->suggestion = {candidates[pick].argv, confidence_of(readings[pick]), reason};
        return;
    }
    report->unsure = true;
    if (report->doubt.reason.empty()) report->doubt.reason = first_failure;
    for (const Candidate& c : candidates)
        report->doubt.candidates.push_back(c.argv);
}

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
    const Review checked = review(arguments, &report);

    if (checked.input.fault == ProbeFault::none) {
        std::unique_ptr<unsigned char[]> sample(new unsigned char[kLengthSampleBytes]);
        Gathered gathered{};
        scan(arguments, checked, &report, &gathered, sample.get());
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

    report.status = !report.problems.empty()   ? kWouldFail
                    : !report.findings.empty() ? kFindings
                                               : kNothingFound;
    const std::string text = arguments.options.json ? json_report(report) : text_report(report);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return report.status;
}
