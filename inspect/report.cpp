/*
 * Turns a Report into what krd418-inspect prints: a text report for a person or a single JSON
 * object, chosen by the caller. Both walk the same Report fields in the same order, and findings
 * nest, because each finding carries the symptoms it explains and those are written recursively
 * under it. A finding's level is worked out as it is written, from its code and `report.levels`,
 * so `levels`, `fail_on` and `status` must be set before either report is built, as main does.
 * Every text that comes from outside passes through an escaper: printable_text for the terminal,
 * json_string for JSON and shell_word for the suggested command line. make_example builds the
 * examples the findings carry: a hex window with the byte in question bracketed, beside its
 * decoded text.
 */
#include "inspect/report.hpp"

#include "convert/charset.hpp"
#include "platform/probe.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

// Confidences are written with two decimals, so 0.876 comes out as "0.88" in both the text and the
// JSON report.
std::string fixed2(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The length of the valid UTF-8 character at `at` (1 to 4), or 0 when the byte there
// starts none.
std::size_t utf8_character(const std::string& text, std::size_t at) {
    // The lead-byte ranges leave out 0x80-0xC1 (continuation bytes and overlong two-byte forms)
    // and 0xF5 and above (past U+10FFFF), so such a byte starts no character.
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return 1;
    const std::size_t size = c >= 0xC2 && c <= 0xDF   ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
    // A sequence cut short by the end of the text is not a character, so each of its bytes is
    // escaped on its own.
    if (size == 0 || at + size > text.size()) return 0;
    for (std::size_t k = 1; k < size; ++k)
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
    const auto d = static_cast<unsigned char>(text[at + 1]);
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) ||
        (c == 0xF4 && d >= 0x90))
        return 0;
    return size;
}

// A C1 control code in UTF-8: 0xC2 0x80-0x9F.
bool is_c1(const std::string& text, std::size_t at, std::size_t size) {
    // Only reached with a size from utf8_character, so a size of 2 guarantees that text[at + 1]
    // exists.
    return size == 2 && static_cast<unsigned char>(text[at]) == 0xC2 &&
           static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

// JSON text is always valid UTF-8: control codes as \u00NN, and each byte that is not
// part of valid UTF-8 as \udcNN, the lone surrogate that Python's surrogateescape reads
// back as that byte (os.fsencode gives the name's bytes again).
std::string json_string(const std::string& text) {
    std::string out = "\"";
    char escape[8];
    for (std::size_t k = 0; k < text.size();) {
        const char c = text[k];
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t size = utf8_character(text, k);
        if (size == 0) {
            std::snprintf(escape, sizeof escape, "\\udc%02x", byte);
            out += escape;
            ++k;
        } else if (is_c1(text, k, size)) {
            std::snprintf(escape, sizeof escape, "\\u%04x",
                          static_cast<unsigned char>(text[k + 1]));
            out += escape;
            k += 2;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
            ++k;
        } else if (c == '\n') {
            out += "\\n";
            ++k;
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
            ++k;
        } else {
            // A valid multi-byte character is copied whole, its `size` bytes at once.
            out.append(text, k, size);
            k += size;
        }
    }
    return out + "\"";
}

// The count decides the noun: plural(1, "byte", "bytes") gives "1 byte", and 0 gives "0 bytes".
std::string plural(std::uint64_t count, const char* one, const char* many) {
    return number(count) + " " + (count == 1 ? one : many);
}

} // namespace

std::string printable_text(const std::string& text) {
    std::string out;
    char escape[8];
    for (std::size_t k = 0; k < text.size();) {
        const auto byte = static_cast<unsigned char>(text[k]);
        const std::size_t size = utf8_character(text, k);
        // Bytes that are not UTF-8, C0 codes and DEL are all shown as \xNN in capitals, so the
        // terminal never receives them raw.
        if (size == 0 || byte < 0x20 || byte == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
            ++k;
        } else if (is_c1(text, k, size)) {
            std::snprintf(escape, sizeof escape, "\\u%04X",
                          static_cast<unsigned char>(text[k + 1]));
            out += escape;
            k += 2;
        } else if (byte == '\\' && k + 1 < text.size() &&
                   (text[k + 1] == 'x' || text[k + 1] == 'u')) {
            out += "\\\\";
            ++k;
        } else {
            out.append(text, k, size);
            k += size;
        }
    }
    return out;
}

std::string decode_bytes(const unsigned char* bytes, std::size_t size, ExampleText how) {
    std::vector<unsigned char> shift_jis;
    // Single bytes are decoded one by one through translate_byte. Anything that cannot stand alone
    // in Shift_JIS is shown as a dot, so each input byte gives exactly one character.
    if (how == ExampleText::singles) {
        for (std::size_t k = 0; k < size; ++k) {
            const unsigned char c = translate_byte(bytes[k]);
            // Only ASCII and half-width katakana stand alone in Shift_JIS; control codes
            // and lead bytes are shown as dots.
            const bool shown = (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xDF);
            shift_jis.push_back(shown ? c : '.');
        }
    } else {
        // The zero appended here ends the input for jis_to_sjis. The output is then cut at its
        // first zero byte by strlen, so a zero in the data ends the decoded text there.
        std::vector<unsigned char> input(bytes, bytes + size);
        input.push_back(0x00);
        std::vector<unsigned char> output(size + 1);
        jis_to_sjis(input.data(), output.data());
        shift_jis.assign(output.data(),
                         output.data() + std::strlen(reinterpret_cast<char*>(output.data())));
    }
    // Three UTF-8 bytes per Shift_JIS byte, plus slack. The string is then shrunk to the length
    // shift_jis_to_utf8 returns.
    std::string utf8(shift_jis.size() * 3 + 4, '\0');
    utf8.resize(shift_jis_to_utf8(shift_jis.data(), shift_jis.size(), utf8.data(), utf8.size()));
    // Control codes never stand raw in a report: C0 and DEL, and C1 (U+0080-U+009F, in
    // UTF-8 0xC2 0x80-0x9F), which code page 932's converter gives for some bytes.
    std::string shown;
    // Each C0 code, DEL and two-byte C1 code becomes one dot; the C1 case skips its second byte.
    // Other bytes from 0x80 up are copied one at a time, so multi-byte characters pass through
    // unchanged.
    for (std::size_t k = 0; k < utf8.size(); ++k) {
        const auto c = static_cast<unsigned char>(utf8[k]);
        const bool c1 =
            c == 0xC2 && k + 1 < utf8.size() && static_cast<unsigned char>(utf8[k + 1]) < 0xA0;
        if (c1) ++k;
        shown += c < 0x20 || c == 0x7F || c1 ? '.' : utf8[k];
    }
    return shown;
}

namespace {

// `offset` and `window_offset` count from the record start. With a window at 10 holding 0E 41 42
// and an offset of 12, the result is "0E 41 [42]".
std::string hex_window(const unsigned char* bytes, std::int32_t window_offset,
                       std::int32_t window_size, std::int32_t offset) {
    std::string hex;
    for (std::int32_t k = 0; k < window_size; ++k) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", bytes[k]);
        const bool here = window_offset + k == offset;
        if (k > 0) hex += " ";
        hex += std::string(here ? "[" : "") + byte + (here ? "]" : "");
    }
    return hex;
}

} // namespace

// The hex and the decoded text come from the same window bytes, so the two always show the same
// span.
Example make_example(std::uint64_t record, std::int32_t offset, std::uint64_t file_offset,
                     const unsigned char* window, std::int32_t window_offset,
                     std::int32_t window_size, ExampleText how) {
    return {record, offset, file_offset, hex_window(window, window_offset, window_size, offset),
            decode_bytes(window, static_cast<std::size_t>(window_size), how)};
}

namespace {

// A word of the suggested command line as a POSIX shell reads it back.
std::string shell_word(const std::string& word) {
    // A word made only of letters, digits and the listed punctuation is printed bare. An empty
    // word is never bare, and falls through to the quoted form as ''.
    bool plain = !word.empty();
    for (const char c : word)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                          std::strchr("._/+-=:,@%", c) != nullptr);
    if (plain) return word;
    // A word with a control code or bytes that are not UTF-8: $'...' with escapes, which
    // bash, zsh, ksh and POSIX shells of 2024 read back as the same bytes.
    if (printable_text(word) != word || word.find('\\') != std::string::npos) {
        std::string quoted = "$'";
        char escape[8];
        for (const char c : word) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '\'' || c == '\\') {
                quoted += '\\';
                quoted += c;
            } else if (byte < 0x20 || byte >= 0x7F) {
                std::snprintf(escape, sizeof escape, "\\x%02X", byte);
                quoted += escape;
            } else {
                quoted += c;
            }
        }
        return quoted + "'";
    }
    // In single quotes only the quote itself needs care: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Each level is taken from the finding's own code, so a symptom moved under a cause keeps its
// level. Its examples are indented two more spaces, and its explained symptoms four.
void text_finding(const Finding& f, const LevelContext& levels, const std::string& indent,
                  std::string* out) {
    *out += indent + level_name(finding_level(f.code, levels)) + " " + f.code + " (" +
            number(f.count) + "): " + f.message + "\n";
    for (const Example& e : f.examples)
        *out += indent + "  record " + number(e.record) + ", offset " + number(e.offset) +
                " (file offset " + number(e.file_offset) + "): " + e.hex + "  \"" + e.text + "\"\n";
    if (f.explains.empty()) return;
    *out += indent + "  explains:\n";
    for (const Finding& symptom : f.explains)
        text_finding(symptom, levels, indent + "    ", out);
}

// The JSON mirrors text_finding: the explained symptoms become a nested array of finding objects,
// written by the same function.
void json_finding(const Finding& f, const LevelContext& levels, std::string* out) {
    *out += std::string("{\"code\":") + json_string(f.code) + ",\"level\":\"" +
            level_name(finding_level(f.code, levels)) + "\",\"count\":" + number(f.count) +
            ",\"examples\":[";
    for (std::size_t j = 0; j < f.examples.size(); ++j) {
        const Example& e = f.examples[j];
        if (j > 0) *out += ",";
        *out += std::string("{\"record\":") + number(e.record) +
                ",\"offset\":" + number(static_cast<std::uint64_t>(e.offset)) +
                ",\"file_offset\":" + number(e.file_offset) + ",\"bytes\":" + json_string(e.hex) +
                ",\"text\":" + json_string(e.text) + "}";
    }
    *out += "],\"message\":" + json_string(f.message) + ",\"explains\":[";
    for (std::size_t j = 0; j < f.explains.size(); ++j) {
        if (j > 0) *out += ",";
        json_finding(f.explains[j], levels, out);
    }
    *out += "]}";
}

} // namespace

namespace {

// Recurses into the explained symptoms, so a symptom nested under a cause still counts. An empty
// list gives Level::none.
Level worst_of(const std::vector<Finding>& findings, const LevelContext& levels) {
    Level worst = Level::none;
    for (const Finding& f : findings) {
        worst = std::max(worst, finding_level(f.code, levels));
        worst = std::max(worst, worst_of(f.explains, levels));
    }
    return worst;
}

} // namespace

Level worst_level(const Report& report) {
    return worst_of(report.findings, report.levels);
}

std::string text_report(const Report& r) {
    std::string out;
    // Paths are bytes from the command line, so they pass through printable_text before they reach
    // the terminal.
    out += "krd418-inspect: " + printable_text(r.input);
    if (r.output_given) out += " -> " + printable_text(r.output);
    out += "\n\n";
    out += "Command line\n";
    if (r.accepted) out += "  krd418 accepts it: " + r.reading + "\n";
    for (const Problem& p : r.problems)
        out += "  problem " + p.code + ": " + p.message + "\n";
    for (const std::string& note : r.notes)
        out += "  note: " + note + "\n";
    // The Data heading appears only when there is something under it: the scan counts, the length
    // guess, or both.
    if (r.scanned || r.guessed) out += "\nData\n";
    if (r.scanned) {
        const ScanResult& s = r.scan;
        out += "  " + plural(s.size, "byte", "bytes") + ": " +
               plural(s.records, "whole record", "whole records") + ", " +
               plural(s.trailing_bytes, "trailing byte", "trailing bytes") + "\n";
        out += "  " + plural(s.double_byte_records, "double-byte record", "double-byte records") +
               "; " + plural(s.fields_converted, "field", "fields") + " converted, " +
               plural(s.pairs, "pair", "pairs") + "\n";
        const RawRunSummary& runs = s.raw_runs;
        out += "  " + plural(runs.count, "raw run", "raw runs") + ", " +
               plural(runs.bytes, "byte", "bytes");
        // The longest run's record is counted from one here; the JSON does the same and writes 0
        // when there are no runs.
        if (runs.count > 0)
            out += ", longest " + number(runs.longest_length) + " (record " +
                   number(runs.longest_record + 1) + ", offset " + number(runs.longest_offset) +
                   ")";
        out += "; " + number(runs.crossing) + " cross a record end\n";
        out += "  krd418 would write " + plural(s.output_bytes, "byte", "bytes") + "\n";
    }
    if (r.guessed) {
        out += "  record length from the content: ";
        if (r.guess.count == 0) out += "no period found";
        for (int k = 0; k < r.guess.count; ++k) {
            if (k > 0) out += ", ";
            out += number(r.guess.candidates[k].length) + " (confidence " +
                   fixed2(r.guess.candidates[k].confidence) + ")";
        }
        out += "\n";
        const LengthGuess& own = r.own_guess;
        // The guess made without the given line is shown only when it names a different best
        // length than the guess that used it, or when that guess found no period.
        if (own.count > 0 &&
            (r.guess.count == 0 || own.candidates[0].length != r.guess.candidates[0].length))
            out += "  record length from the content alone, without the given line: " +
                   number(static_cast<std::uint64_t>(own.candidates[0].length)) + " (confidence " +
                   fixed2(own.candidates[0].confidence) + ")\n";
    }
    out += "\n";
    // With problems but no findings, nothing is printed here, because "No findings." would hide
    // that krd418 fails.
    if (r.findings.empty()) {
        out += r.problems.empty() ? "No findings.\n" : "";
    } else {
        out += "Findings\n";
        for (const Finding& f : r.findings)
            text_finding(f, r.levels, "  ", &out);
    }
    // At --fail-on note every finding counts, so no limit is named. At warning the text reads " at
    // warning or above".
    const std::string gate = r.fail_on == Level::note
                                 ? std::string()
                                 : std::string(" at ") + level_name(r.fail_on) + " or above";
    // Status 0 tells whether anything was found at all, 1 names the gate that was reached, and any
    // other status means krd418 would fail.
    out += "Exit status " + number(static_cast<std::uint64_t>(r.status)) +
           (r.status == 0   ? (r.findings.empty() ? std::string(": nothing found.\n")
                                                  : ": no finding" + gate + ".\n")
            : r.status == 1 ? ": findings" + gate + ".\n"
                            : std::string(": krd418 would fail.\n"));
    if (r.checked_lines > 0) {
        out += "\nChecked on every record: " + number(r.checked_lines) +
               " command lines read over the whole file in one more pass\n";
    }
    if (r.unsure) {
        // Each candidate command line is written as shell words, and the candidates are separated
        // by commas.
        out += "\nNo suggestion: unsure: " + r.doubt.reason + "; weighed:";
        for (std::size_t k = 0; k < r.doubt.candidates.size(); ++k) {
            out += k > 0 ? "," : "";
            for (const std::string& word : r.doubt.candidates[k])
                out.append(" ").append(shell_word(word));
        }
        out += "\n";
    }
    if (r.suggested) {
        out += "\nSuggestion (confidence " + fixed2(r.suggestion.confidence) +
               "): " + r.suggestion.reason + "\n";
        // Without an output path the literal word OUTPUT stands in its place, for the operator to
        // fill in.
        out += "suggested: krd418 " + shell_word(r.input) + " " +
               (r.output_given ? shell_word(r.output) : std::string("OUTPUT"));
        for (const std::string& word : r.suggestion.argv)
            out.append(" ").append(shell_word(word));
        out += "\n";
    }
    return out;
}

std::string json_report(const Report& r) {
    std::string out = "{\"status\":" + number(static_cast<std::uint64_t>(r.status));
    const Level worst = worst_level(r);
    // With no findings the level is JSON null, not "none", so a reader can test it directly.
    out += std::string(",\"level\":") +
           (worst == Level::none ? "null" : "\"" + std::string(level_name(worst)) + "\"");
    out += std::string(",\"fail_on\":\"") + level_name(r.fail_on) + "\"";
    out += ",\"input\":" + json_string(r.input);
    out += ",\"output\":" + (r.output_given ? json_string(r.output) : std::string("null"));
    out += ",\"accepted\":" + std::string(r.accepted ? "true" : "false");
    out += ",\"reading\":" + (r.accepted ? json_string(r.reading) : std::string("null"));
    // The scan counts are null when no scan ran, which tells a reader "not scanned" apart from a
    // count of 0.
    auto field = [&](const char* name, std::uint64_t value) {
        out += ",\"" + std::string(name) + "\":" + (r.scanned ? number(value) : "null");
    };
    const ScanResult& s = r.scan;
    field("size", s.size);
    field("records", s.records);
    field("trailing_bytes", s.trailing_bytes);
    field("double_byte_records", s.double_byte_records);
    field("fields_converted", s.fields_converted);
    field("pairs", s.pairs);
    field("output_bytes", s.output_bytes);
    out += ",\"raw_runs\":";
    if (r.scanned) {
        const RawRunSummary& runs = s.raw_runs;
        out += "{\"count\":" + number(runs.count) + ",\"bytes\":" + number(runs.bytes) +
               ",\"longest\":{\"length\":" + number(runs.longest_length) +
               ",\"record\":" + number(runs.count > 0 ? runs.longest_record + 1 : 0) +
               ",\"offset\":" + number(static_cast<std::uint64_t>(runs.longest_offset)) +
               "},\"crossing_record_ends\":" + number(runs.crossing) + "}";
    } else {
        out += "null";
    }
    out += ",\"record_length_candidates\":[";
    // The candidates array stays empty when no guess was made, so the key is always present.
    for (int k = 0; r.guessed && k < r.guess.count; ++k) {
        if (k > 0) out += ",";
        out += std::string("{\"length\":") +
               number(static_cast<std::uint64_t>(r.guess.candidates[k].length)) +
               ",\"confidence\":" + fixed2(r.guess.candidates[k].confidence) + "}";
    }
    out += "],\"content_record_length\":";
    if (r.guessed && r.own_guess.count > 0)
        out +=
            "{\"length\":" + number(static_cast<std::uint64_t>(r.own_guess.candidates[0].length)) +
            ",\"confidence\":" + fixed2(r.own_guess.candidates[0].confidence) + "}";
    else
        out += "null";
    out += ",\"findings\":[";
    for (std::size_t k = 0; k < r.findings.size(); ++k) {
        if (k > 0) out += ",";
        json_finding(r.findings[k], r.levels, &out);
    }
    out += "],\"problems\":[";
    for (std::size_t k = 0; k < r.problems.size(); ++k) {
        if (k > 0) out += ",";
        out += std::string("{\"code\":") + json_string(r.problems[k].code) +
               ",\"message\":" + json_string(r.problems[k].message) + "}";
    }
    out += "],\"notes\":[";
    for (std::size_t k = 0; k < r.notes.size(); ++k) {
        if (k > 0) out += ",";
        out += json_string(r.notes[k]);
    }
    out += "],\"suggestion\":";
    if (r.suggested) {
        out += "{\"argv\":[";
        for (std::size_t k = 0; k < r.suggestion.argv.size(); ++k)
            out.append(k > 0 ? "," : "").append(json_string(r.suggestion.argv[k]));
        out += "],\"confidence\":" + fixed2(r.suggestion.confidence) +
               ",\"reason\":" + json_string(r.suggestion.reason) + "}";
    } else {
        out += "null";
    }
    // The cost of the whole-file check: the lines read in the pass after the scan.
    char check[96];
    // Written with snprintf so that the seconds get three decimals; the object is present even
    // when no check pass ran.
    std::snprintf(check, sizeof check, ",\"check\":{\"lines\":%zu,\"seconds\":%.3f}",
                  r.checked_lines, r.check_seconds);
    out += check;
    out += ",\"unsure\":";
    if (r.unsure) {
        out += "{\"reason\":" + json_string(r.doubt.reason) + ",\"candidates\":[";
        for (std::size_t k = 0; k < r.doubt.candidates.size(); ++k) {
            out += k > 0 ? ",[" : "[";
            for (std::size_t j = 0; j < r.doubt.candidates[k].size(); ++j)
                out.append(j > 0 ? "," : "").append(json_string(r.doubt.candidates[k][j]));
            out += "]";
        }
        out += "]}";
    } else {
        out += "null";
    }
    // The object ends with a newline so that the output is a complete line.
    out += "}\n";
    return out;
}
