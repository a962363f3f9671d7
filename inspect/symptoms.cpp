/*
 * Turns the scan's per-code counts in a Report into Findings. Each finding carries a code string,
 * a count, a message and examples whose record numbers are one-based. The text table is indexed in
 * FindingCode order, and add_symptoms walks every code in that order. It replaces the
 * record-length slot, whose table message is empty, with a judgement made from the length guess
 * instead of a scan count. It returns that judgement so the caller learns whether the content
 * disagrees with the given length.
 */
#include "inspect/symptoms.hpp"

#include "inspect/causes.hpp"

#include <cstdio>

namespace {

// One row of kFindingTexts. finding_of and symptom_code index the table by code, so the rows must
// stay in FindingCode order.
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

// Copies the first found.examples stored examples. Record numbers become one-based (record 0 shows
// as 1), while offsets pass through unchanged.
Finding finding_of(const ScanFinding& found, int code) {
    Finding finding{kFindingTexts[code].code, found.count, {}, kFindingTexts[code].message, {}};
    for (int k = 0; k < found.examples; ++k) {
        const ScanExample& e = found.example[k];
        finding.examples.push_back(make_example(e.record + 1, e.offset, e.file_offset, e.bytes,
                                                e.window_offset, e.window_size, e.text));
    }
    return finding;
}

} // namespace

// Precondition: code lies in [0, kFindingCodes), since it indexes the table directly.
const char* symptom_code(int code) {
    return kFindingTexts[code].code;
}

// A given length that fits the data this nearly as well as the best is not a finding.
constexpr double kCloseConfidence = 0.15;

// The record length as the content shows it; a finding when it differs from the one given.
bool judge_record_length(const LengthGuess& guess, std::int32_t given,
                         std::vector<Finding>* findings) {
    // With no candidate lengths there is nothing to weigh the given length against, so there is no
    // finding.
    if (guess.count == 0) return false;
    const LengthCandidate best = guess.candidates[0];
    // No finding when the best length is the given one, when the best is not sure enough, or when
    // the given length scores within 0.15 of it. For example, with best 0.90 and given 0.80, 0.80
    // > 0.75 gives no finding, but given 0.70 would be a finding.
    if (best.length == given || best.confidence < kSureLength ||
        guess.given_confidence > best.confidence - kCloseConfidence)
        return false;
    // A multiple of the record length given: each record read holds several.
    const bool multiple = given % best.length == 0;
    // 256 bytes hold the message with its numbers; snprintf truncates rather than overruns.
    char text[256];
    // Hints are chosen in order: given 80 with best 81 suggests a line end, best 79 suggests a
    // byte of the next record, and given 160 with best 80 takes the multiple branch.
    std::snprintf(text, sizeof text,
                  "the data repeats every %d bytes (confidence %.2f), but S%d was given "
                  "(confidence %.2f)%s",
                  best.length, best.confidence, given, guess.given_confidence,
                  best.length == given + 1   ? "; each record may be followed by a line end"
                  : best.length == given - 1 ? "; each record is read with one byte of the next"
                  : multiple                 ? "; each record read holds several"
                                             : "");
    // Always a count of 1 and no examples: the length is judged once for the whole input.
    findings->push_back({"record-length", 1, {}, text, {}});
    return true;
}

// The scan's symptoms, in the order of their codes.
bool add_symptoms(const Report& report, std::int32_t record_size, std::vector<Finding>* findings) {
    bool length_differs = false;
    for (int code = 0; code < kFindingCodes; ++code) {
        // The scan's count in the record-length slot is never used; this slot always comes from
        // the guess.
        if (code == static_cast<int>(FindingCode::record_length)) {
            length_differs = judge_record_length(report.guess, record_size, findings);
            continue;
        }
        // Codes with a zero count add nothing, so the findings keep code order but skip absent
        // symptoms.
        if (report.scan.findings[code].count > 0)
            findings->push_back(finding_of(report.scan.findings[code], code));
    }
    return length_differs;
}
