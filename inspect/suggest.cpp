#include "inspect/suggest.hpp"

#include "convert/kernels.hpp"
#include "convert/record_loop.hpp"
#include "inspect/record_length.hpp"
#include "inspect/scan.hpp"
#include "inspect/symptoms.hpp"
#include "inspect/whole_check.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    double agreement;            // how far its columns agree above chance (lag_agreement)
    const LineChecked* whole;    // the line read over the whole file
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

// A length other than the content's own is shown when its columns agree at least this
// share as well as at the content's.
constexpr double kShownShare = 0.5;

// Whether the columns show records of `length` inside the content's own period: they agree
// at the length and at each multiple of it up to the period at least kShownShare as well as
// at the period (a record of kinds that share columns; a part of a record does not).
bool shown_as_record(const Gathered& g, std::int32_t length, std::int32_t own_length) {
    const double least = lag_agreement(g.sample, g.sample_size, length);
    if (least <= kLagNoise) return false;
    if (own_length == 0) return true;
    const double period = lag_agreement(g.sample, g.sample_size, own_length);
    if (own_length % length != 0) return least >= kShownShare * period;
    for (std::int32_t lag = length; lag < own_length; lag += length)
        if (lag_agreement(g.sample, g.sample_size, lag) < kShownShare * period) return false;
    return true;
}

// The causes come from the sample (they are about the file as a whole); the symptoms and
// the counts from the whole file.
Reading read_with(const Gathered& g, std::int32_t length, const FieldTable& fields,
                  const LineChecked& checked) {
    Reading r{};
    r.whole = &checked;
    const auto size = static_cast<std::size_t>(length);
    const std::size_t whole = g.sample_size / size * size;
    const ScanResult& result = *r.whole->scan;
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
    // The content shows this length: the length it finds without a given line, or one the
    // given-line check fits whose columns also agree at that lag (a record of a period of
    // kinds; half a record of two unlike halves does not).
    const LengthGuess own = guess_record_length(g.sample, g.sample_size, 0, g.size);
    const std::int32_t own_length = own.count > 0 ? own.candidates[0].length : 0;
    const double agreement = lag_agreement(g.sample, g.sample_size, length);
    r.agreement = agreement;
    r.supported =
        own_length == length || (guess.given_fits && shown_as_record(g, length, own_length));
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
            // The pair after the field may run on into the next record: a field cut at the
            // record's end cuts the text as well.
            if (at + static_cast<std::size_t>(end) + 1 >= whole || field.end - field.start < 2)
                continue;
            bool in_field = false;
            for (int j = 0; j < plan.field_count; ++j)
                in_field = in_field || (plan.fields[j].start <= end && end < plan.fields[j].end);
            if (!in_field && text_pair(record, end - 2) && text_pair(record, end)) {
                ++r.cut_texts;
                break;
            }
        }
    }
    return r;
}

struct Candidate {
    std::int32_t length;
    FieldTable fields;
    std::vector<std::string> argv;
    // The data names it (a cause, the content's period or a record of it), rather than the
    // divisors and multiples every line is weighed against.
    bool named;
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
// file (read whole, with no fault in a field) and one a double-byte record (its text
// inside the fields).
double confidence_of(const Reading& r) {
    const std::uint64_t checks = r.records + r.double_byte;
    if (checks == 0) return 0;
    const std::uint64_t failed = r.field_faults + r.cut_texts;
    return failed >= checks ? 0
                            : static_cast<double>(checks - failed) / static_cast<double>(checks);
}

} // namespace

namespace {

// ---- The line the data names first ----

struct Primary {
    std::int32_t length;
    std::vector<std::string> reasons;
    std::set<std::string> claimed;
    bool fields_found; // the fields come from the field layout the data shows
    FieldTable fields;
    std::vector<std::string> field_words;
    bool from_guess; // the length is the period of the content
    bool from_cause; // a cause names the length (records end with a line end)
};

Primary primary_line(const CauseInput& input, const CausesFound& causes, bool length_differs,
                     const Arguments& arguments, const Report& report) {
    Primary p{};
    const CauseFinding* told_fields = nullptr;
    for (const CauseFinding& found : causes.found) {
        if (found.record_length > 0 && p.length == 0) {
            p.length = found.record_length;
            p.reasons.push_back(found.reason);
            p.claimed.insert(found.code);
            p.from_cause = true;
        }
        if (found.fields_told && told_fields == nullptr) {
            told_fields = &found;
            p.claimed.insert(found.code);
        }
    }
    const LengthGuess& guess = report.guess;
    const bool sure = guess.count > 0 && guess.candidates[0].confidence >= kSureLength;
    if (p.length == 0 && sure && (length_differs || !report.accepted)) {
        p.length = guess.candidates[0].length;
        p.reasons.push_back("the data repeats every " + std::to_string(p.length) + " bytes");
        p.claimed.insert("record-length");
        p.from_guess = true;
    }
    if (p.length == 0 && report.accepted) p.length = input.record_size;
    // Nothing in the data asks for other arguments.
    if (p.reasons.empty() && told_fields == nullptr) p.length = 0;
    if (told_fields != nullptr) {
        p.fields_found = true;
        for (const FieldSpec& field : told_fields->fields) {
            p.field_words.push_back(field_argument(field));
            p.fields.slots[p.fields.count++] = field;
        }
        p.reasons.push_back(told_fields->reason);
    } else if (report.accepted) {
        p.fields = *input.fields;
        for (std::size_t k = 4; k < arguments.job.size(); ++k)
            p.field_words.push_back(arguments.job[k]);
    }
    return p;
}

// ---- The rivals ----

// Rivals of one length beside the line's: divisors and multiples up to the longest record,
// at most this many in all.
constexpr std::size_t kMostRivals = 40;

bool fields_fit(const FieldTable& fields, std::int32_t length) {
    for (int f = 0; f < fields.count; ++f)
        if (static_cast<std::int64_t>(fields.slots[f].start) + fields.slots[f].length > length)
            return false;
    return true;
}

// "S" and the length (appended: GCC 12 warns falsely on "S" + a temporary string).
std::string length_word(std::int32_t length) {
    return std::string("S").append(std::to_string(length));
}

Candidate line_of(std::int32_t length, const FieldTable& fields) {
    Candidate c{length, fields, {length_word(length)}, false};
    for (int f = 0; f < fields.count; ++f)
        c.argv.push_back(field_argument(fields.slots[f]));
    return c;
}

// A rival of another length: the fields the data shows at that length when the line's
// fields were found in the data, else the line's own when they fit.
void add_rival(const Primary& p, const Gathered& g, std::int32_t length, bool named,
               std::vector<Candidate>* out) {
    if (length < 3 || length > kMaxRecordSize) return;
    for (const Candidate& c : *out)
        if (c.length == length) return;
    FieldTable fields{};
    if (p.fields_found) {
        for (const FieldSpec& field : fields_for_length(g, length))
            if (fields.count < kFieldSlots) fields.slots[fields.count++] = field;
    }
    if (fields.count == 0 && fields_fit(p.fields, length)) fields = p.fields;
    if (!fields_fit(fields, length)) return;
    out->push_back(line_of(length, fields));
    out->back().named = named;
}

std::vector<Candidate> candidates_for(const Primary& p, const LengthGuess& guess,
                                      const Gathered& g) {
    Candidate first{p.length, p.fields, {length_word(p.length)}, true};
    first.argv.insert(first.argv.end(), p.field_words.begin(), p.field_words.end());
    std::vector<Candidate> out{first};
    if (p.from_guess) {
        for (int k = 1; k < guess.count; ++k)
            add_rival(p, g, guess.candidates[k].length, true, &out);
        // A record of a period a few times the one seen: m/k of it.
        for (std::int32_t kinds = 2; kinds <= kMostKinds; ++kinds)
            for (std::int32_t m = 1; m < kinds; ++m)
                if ((p.length * m) % kinds == 0) add_rival(p, g, p.length * m / kinds, true, &out);
    }
    // Divisors (unless a cause names where each record ends), then multiples.
    for (std::int32_t d = p.length - 1; d >= 3 && !p.from_cause; --d)
        if (p.length % d == 0 && out.size() < kMostRivals) add_rival(p, g, d, false, &out);
    for (std::int32_t m = 2 * p.length; m <= kMaxRecordSize && out.size() < kMostRivals;
         m += p.length)
        add_rival(p, g, m, false, &out);
    return out;
}

// ---- The check of each line on the whole file ----

// Double-byte text read as single bytes counts against a line when it is more than twice
// the best rival's, with a share of the pairs the fields convert and a few pairs over:
// single bytes that read as pairs by chance (katakana of the code table, pairs across a
// record end) differ between lengths by as much as the count itself.
constexpr std::uint64_t kTextSlack = 8; // as a fraction
constexpr std::uint64_t kTextPairsSlack = 8;
constexpr std::uint64_t kStrayMarks = 1000;

struct Weighed {
    std::vector<Candidate> lines;
    std::vector<Reading> readings;
    std::vector<std::string> failures;       // empty: passes
    std::vector<LineChecked> sample_checked; // the readings point into these
    std::vector<LineChecked> checked;
    Reading given;
    bool given_read;
    std::int32_t given_length;
    bool primary_from_guess;
};

std::string whole_file_failure(const Candidate& c, const Reading& r, std::uint64_t least_text,
                               std::uint64_t most_pairs, std::uint64_t least_marks_off) {
    const LineChecked& w = *r.whole;
    if (w.change_at != kNoChange)
        return "the records unlike the layout of the first part of the file from byte " +
               std::to_string(w.change_at) + " on: another layout or record length there";
    // A stray "22D" in the data (one in a thousand records, or one) is no record start.
    if (w.marks_off > least_marks_off + std::max<std::uint64_t>(1, w.scan->records / kStrayMarks))
        return std::to_string(w.marks_off) + " \"22D\" marks fall inside its records";
    if (w.singles_text > 2 * least_text + most_pairs / kTextSlack + kTextPairsSlack)
        return "it reads " + std::to_string(w.singles_text) +
               " pairs of double-byte text as single bytes";
    if (!fields_fit(c.fields, c.length)) return "a field is cut at the record's end";
    return "";
}

std::string line_words(const Candidate& c) {
    std::string out;
    for (const std::string& word : c.argv)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// Reads the lines in `which` (the given one first when krd418 accepts it) from the file, or
// from the sample when `input` is null, and judges each; false when the file cannot be read
// again.
bool judge(const CauseInput& input, const Primary& p, const char* path, const Gathered& g,
           const std::vector<std::size_t>& which, std::vector<LineChecked>* checked,
           double* seconds, Weighed* w) {
    std::vector<LineToCheck> lines;
    if (w->given_read) lines.push_back({input.record_size, *input.fields});
    for (const std::size_t k : which)
        lines.push_back({w->lines[k].length, w->lines[k].fields});
    if (!check_lines(path, g, lines, checked, seconds)) return false;
    const std::size_t first = w->given_read ? 1 : 0;
    if (w->given_read) w->given = read_with(g, input.record_size, *input.fields, (*checked)[0]);
    std::uint64_t least_text = ~std::uint64_t{0}, least_marks = ~std::uint64_t{0}, most_pairs = 0;
    for (std::size_t j = 0; j < which.size(); ++j) {
        const LineChecked& c = (*checked)[first + j];
        w->readings[which[j]] =
            read_with(g, w->lines[which[j]].length, w->lines[which[j]].fields, c);
        least_text = std::min(least_text, c.singles_text);
        least_marks = std::min(least_marks, c.marks_off);
        most_pairs = std::max(most_pairs, c.scan->pairs);
    }
    for (const std::size_t k : which) {
        // The content's period is a rival of its own divisors and multiples, weighed by the
        // evidence below: its record-length finding on their readings is no failure.
        std::set<std::string> claimed = p.claimed;
        const std::int32_t length = w->lines[k].length;
        if (p.from_guess && (length % p.length == 0 || p.length % length == 0))
            claimed.erase("record-length");
        std::string failure = check_candidate(w->given, w->given_read, w->readings[k], claimed);
        if (failure.empty())
            failure = whole_file_failure(w->lines[k], w->readings[k], least_text, most_pairs,
                                         least_marks);
        w->failures[k] = failure;
    }
    return true;
}

// Every line is checked on the sample first; those that pass are read over the whole file
// in one more pass (unless the sample is the whole file) and judged again there.
bool weigh(const CauseInput& input, const Primary& p, const Arguments& arguments, const Gathered& g,
           Report* report, Weighed* w) {
    w->given_read = report->accepted;
    w->given_length = input.record_size;
    w->readings.assign(w->lines.size(), Reading{});
    w->failures.assign(w->lines.size(), std::string());
    std::vector<std::size_t> all(w->lines.size());
    for (std::size_t k = 0; k < all.size(); ++k)
        all[k] = k;
    double seconds = 0;
    if (!judge(input, p, nullptr, g, all, &w->sample_checked, &seconds, w)) return false;
    if (g.sample_size == g.size) {
        report->checked_lines = all.size() + (w->given_read ? 1 : 0);
        report->check_seconds = seconds;
        return true;
    }
    std::vector<std::size_t> passed;
    for (const std::size_t k : all)
        if (w->failures[k].empty()) passed.push_back(k);
    if (passed.empty()) return true;
    if (!judge(input, p, arguments.operands[0], g, passed, &w->checked, &report->check_seconds, w))
        return false;
    report->checked_lines = passed.size() + (w->given_read ? 1 : 0);
    return true;
}

std::string counts_of(const Candidate& c, const Reading& r) {
    return line_words(c) + " reads " + std::to_string(r.whole->scan->records) + " records (" +
           std::to_string(r.whole->scan->double_byte_records) + " double-byte) and writes " +
           std::to_string(r.whole->output_bytes) + " bytes";
}

// The line that wins, or candidates.size() with the doubt told.
std::size_t pick_line(const Weighed& w, Report* report) {
    std::vector<std::size_t> passed;
    for (std::size_t k = 0; k < w.lines.size(); ++k)
        if (w.failures[k].empty()) passed.push_back(k);
    // Of the lines that pass, those that leave more whole records' bytes unconverted than
    // another are out.
    std::uint64_t most = 0;
    for (const std::size_t k : passed)
        most = std::max(most, w.readings[k].whole_bytes);
    std::erase_if(passed, [&](std::size_t k) { return w.readings[k].whole_bytes < most; });
    if (passed.empty()) {
        for (std::size_t k = 0; k < w.lines.size(); ++k)
            if (!w.failures[k].empty()) {
                report->doubt.reason = line_words(w.lines[k]) + ": " + w.failures[k];
                break;
            }
        return w.lines.size();
    }
    // Two lines that both explain the file but give other bytes: no answer.
    for (const std::size_t k : passed) {
        const LineChecked& a = *w.readings[passed[0]].whole;
        const LineChecked& b = *w.readings[k].whole;
        if (a.output_hash != b.output_hash || a.output_bytes != b.output_bytes) {
            report->doubt.reason =
                line_words(w.lines[passed[0]]) + " and " + line_words(w.lines[k]) +
                " both pass the check on every record but give other bytes (" +
                counts_of(w.lines[passed[0]], w.readings[passed[0]]) + "; " +
                counts_of(w.lines[k], w.readings[k]) +
                "): the record length the file was written with (its copybook or the host's "
                "record format) tells them apart";
            return w.lines.size();
        }
    }
    // The same bytes: the line the data names first when the content shows it (or it keeps
    // the given length), else the shortest such line, else the shortest the data names, and
    // a bare divisor or multiple only when nothing else passes.
    auto credible = [&](std::size_t k) {
        return w.readings[k].supported || (k == 0 && !w.primary_from_guess) ||
               (w.given_read && w.lines[k].length == w.given_length);
    };
    auto rank = [&](std::size_t k) {
        const bool given_length = w.given_read && w.lines[k].length == w.given_length;
        return given_length ? 0 : credible(k) ? (k == 0 ? 1 : 2) : w.lines[k].named ? 3 : 4;
    };
    std::size_t pick = passed[0];
    for (const std::size_t k : passed)
        if (rank(k) != rank(pick) ? rank(k) < rank(pick) : w.lines[k].length < w.lines[pick].length)
            pick = k;
    // A shorter record inside the pick's (or a longer one of several of its) gives the same
    // bytes as well, and the content
    // shows it too (or its columns agree above chance, as records of kinds that share
    // columns do): both explain the file, and only a file that is not a whole number of the
    // longer records tells them apart. A part whose columns agree no better than chance (two
    // unlike halves of one record) leaves the longer.
    // A shorter line the content does not show is never shown on its own: the records it
    // makes of a longer record's parts can pass every check. A multiple can: the content
    // read half records (double-byte text in the other half).
    if (rank(pick) >= 3 && w.lines[pick].length < w.lines[0].length) {
        std::string first;
        for (std::size_t k = 0; k < w.lines.size() && first.empty(); ++k)
            if (!w.failures[k].empty()) first = line_words(w.lines[k]) + ": " + w.failures[k];
        report->doubt.reason = first + "; only " + line_words(w.lines[pick]) +
                               ", a part of that record the content does not show, passes the "
                               "check";
        return w.lines.size();
    }
    // The given length kept (only the fields change) is the operator's own record: no
    // rival of the same bytes overrules it.
    if (w.given_read && w.lines[pick].length == w.given_length) return pick;
    for (const std::size_t k : passed) {
        const std::int32_t shorter = std::min(w.lines[k].length, w.lines[pick].length);
        const std::int32_t longer = std::max(w.lines[k].length, w.lines[pick].length);
        if (shorter == longer || longer % shorter != 0) continue;
        if (!credible(k) && !(w.lines[k].named && w.readings[k].agreement > kLagNoise)) continue;
        report->doubt.reason =
            line_words(w.lines[pick]) + " and " + line_words(w.lines[k]) +
            " both explain the file: they give the same bytes on every record of it, but on a "
            "file one " +
            std::to_string(shorter) + "-byte record longer " + length_word(longer) +
            " leaves that record as trailing bytes; the record length the file was written "
            "with (its copybook, the host's record format) tells them apart";
        return w.lines.size();
    }
    return pick;
}

// The given line passes the same checks and gives the same bytes: nothing to suggest, and
// no record-length finding either.
bool given_as_good(const Weighed& w, std::size_t pick) {
    if (!w.given_read) return false;
    const LineChecked& g = *w.given.whole;
    const LineChecked& p = *w.readings[pick].whole;
    // The given line must show in the content as well as the pick does.
    // A given length made of whole records of the pick gives the same bytes on every file
    // of whole given records, so it stands as well.
    if (w.readings[pick].supported && !w.given.supported &&
        w.given_length % w.lines[pick].length != 0)
        return false;
    return g.output_hash == p.output_hash && g.output_bytes == p.output_bytes &&
           g.change_at == kNoChange && g.marks_off <= p.marks_off &&
           g.singles_text <= p.singles_text && w.given.whole_bytes >= w.readings[pick].whole_bytes;
}

} // namespace

// ---- The suggested command line ----

void suggest(const CauseInput& input, const CausesFound& causes, bool length_differs,
             const Arguments& arguments, const Gathered& gathered, Report* report) {
    if (causes.blocked) return;
    const Primary p = primary_line(input, causes, length_differs, arguments, *report);
    if (p.length == 0) return;
    Weighed w{};
    w.lines = candidates_for(p, report->guess, gathered);
    w.primary_from_guess = p.from_guess;
    if (report->accepted) {
        const std::vector<std::string> given(arguments.job.begin() + 3, arguments.job.end());
        std::erase_if(w.lines, [&](const Candidate& c) { return c.argv == given; });
    }
    if (w.lines.empty()) return;
    report->unsure = true;
    for (const Candidate& c : w.lines)
        if (c.named) report->doubt.candidates.push_back(c.argv);
    if (!weigh(input, p, arguments, gathered, report, &w)) {
        report->doubt.reason = "the input cannot be read a second time, so no line could be "
                               "checked on every record";
        return;
    }
    const std::size_t pick = pick_line(w, report);
    if (pick >= w.lines.size()) return;
    report->unsure = false;
    report->doubt = {};
    if (given_as_good(w, pick)) {
        std::erase_if(report->findings, [](const Finding& f) { return f.code == "record-length"; });
        return;
    }
    std::string reason;
    for (const std::string& part : p.reasons)
        reason += (reason.empty() ? "" : "; ") + part;
    const std::int32_t picked = w.lines[pick].length;
    if (picked < p.length)
        reason += "; " + std::to_string(picked) + " bytes, a record of the " +
                  std::to_string(p.length) +
                  "-byte period, gives the same bytes and a file one record longer whole";
    else if (picked > p.length)
        reason += "; but " + length_word(p.length) + " reads double-byte text as single bytes (" +
                  std::to_string(w.readings[0].whole->singles_text) + " pairs) where " +
                  length_word(picked) + " reads it in its fields";
    reason += "; checked on all " + std::to_string(w.readings[pick].whole->scan->records) +
              " records of the file";
    report->suggested = true;
    report->suggestion = {w.lines[pick].argv, confidence_of(w.readings[pick]), reason};
}
