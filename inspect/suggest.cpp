#include "inspect/suggest.hpp"

#include "convert/kernels.hpp"
#include "convert/record_loop.hpp"
#include "inspect/record_length.hpp"
#include "inspect/scan.hpp"
#include "inspect/symptoms.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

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
            findings.push_back({symptom_code(code), 1, {}, {}, {}});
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

} // namespace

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
