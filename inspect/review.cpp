/*
 * Checks a krd418 job before it runs. review_command_line parses the arguments as krd418 does and
 * turns a refusal into one Problem, or an accepted line into its reading and Findings about
 * numbers and fields that behave unexpectedly. review_files probes the input and, when one is
 * given, the output, adding a Problem for each fault and otherwise a note on what krd418 would do
 * to the output. review_job runs both in that order and fills the Report. review_room separately
 * weighs an output size against the room its probe found.
 */
#include "inspect/review.hpp"

#include "convert/record_loop.hpp"
#include "inspect/scan.hpp"

#include <cstring>

namespace {

// Names and arguments as the report may show them: escapes for control codes and bytes
// that are not UTF-8.
std::string quoted(const std::string& text) {
    // The quotes go around the escaped text, so a quote or control code inside a name cannot end
    // the quoted part or start a new line.
    std::string out = "\"";
    out += printable_text(text);
    out += '"';
    return out;
}

// The Japanese text krd418 prints, in UTF-8, and what it says.
std::string message_of(CommandLineFault fault) {
    const Message message = fault_message(fault);
    // The buffer allows three UTF-8 bytes per Shift JIS byte plus a margin, and is cut to the
    // length the conversion returns.
    std::string text(message.size * 3 + 4, '\0');
    text.resize(shift_jis_to_utf8(message.bytes, message.size, text.data(), text.size()));
    // field_argument and none both fall through to the last gloss.
    const char* gloss = fault == CommandLineFault::parameters ? "the parameters are invalid"
                        : fault == CommandLineFault::record_size_option
                            ? "the record-size option is invalid"
                        : fault == CommandLineFault::record_size ? "the record size is invalid"
                                                                 : "the parameter setting is wrong";
    return "krd418 prints " + text + " (" + gloss +
           ") and exits with 0 (failure) before opening any file";
}

// An empty range counts as all white space, so a number with nothing after it is not reported as
// trailing.
bool all_white_space(const char* begin, const char* end) {
    for (const char* c = begin; c < end; ++c)
        if (!is_white_space(*c)) return false;
    return true;
}

// How the number rule read `text` (a part of `argument`), when that is not as written.
void review_number(const std::string& argument, const char* what, const char* begin,
                   const char* end, std::vector<std::string>* no_digits,
                   std::vector<std::string>* trailing) {
    // A number with no digits goes to no_digits. A number whose remaining text holds something
    // other than white space goes to trailing. For example, record length "S80x" reads 80 and
    // reports "x" as ignored, while "S80 " reports nothing.
    const NumberReading reading = scan_number(begin, end);
    if (reading.digits == 0) {
        no_digits->push_back(argument + ": the " + what + " " + quoted(std::string(begin, end)) +
                             " has no digits and reads 0");
    } else if (!all_white_space(reading.rest, end)) {
        trailing->push_back(argument + ": the " + what + " reads " + std::to_string(reading.value) +
                            "; " + quoted(std::string(reading.rest, end)) + " after it is ignored");
    }
}

const char* field_fault_reason(FieldArgumentFault fault) {
    switch (fault) {
    case FieldArgumentFault::no_slash:
        return "it does not start with a slash";
    case FieldArgumentFault::no_hyphen:
        return "it has no hyphen between the start and the length";
    case FieldArgumentFault::two_hyphens:
        return "it has more than one hyphen (a length cannot be negative)";
    case FieldArgumentFault::empty_length:
        return "nothing follows its hyphen";
    case FieldArgumentFault::number_too_large:
        return "a number in it does not fit 32 bits";
    case FieldArgumentFault::none:
        break;
    }
    // Only none reaches this point; the empty reason is never joined into a message, because the
    // caller asks for a reason only when the fault is not none.
    return "";
}

void add_finding(std::vector<Finding>* findings, const char* code, const char* lead,
                 const std::vector<std::string>& items) {
    // An empty list adds no finding, so the report shows only the kinds of finding that actually
    // occurred.
    if (items.empty()) return;
    std::string message = lead;
    for (std::size_t k = 0; k < items.size(); ++k)
        message += (k == 0 ? " " : "; ") + items[k];
    findings->push_back({code, items.size(), {}, message, {}});
}

} // namespace

CommandReview review_command_line(int argc, const char* const* argv) {
    // Each refusal below returns right after its single problem, so findings and a reading exist
    // only for an accepted command line.
    CommandReview review{};
    review.fault = parse_command_line(argc, argv, &review.command_line);
    const std::string message = message_of(review.fault);
    switch (review.fault) {
    case CommandLineFault::parameters:
        review.problems.push_back(
            {"too-few-arguments", message + ": it needs an input, an output and S<record length>"});
        return review;
    case CommandLineFault::record_size_option: {
        std::string why;
        // With fewer than four arguments there is no argv[3] to inspect, so this test must come
        // before the indexing below.
        if (argc < 4) {
            why = "the record-size argument is missing";
        } else if (argv[3][0] == '\0') {
            why = "the record-size argument is empty";
        } else if (argv[3][0] == 's') {
            why = quoted(argv[3]) + " starts with a lowercase s; it must be an uppercase S";
        } else {
            why = quoted(argv[3]) + " does not start with an uppercase S";
        }
        review.problems.push_back({"record-size-option", message + ": " + why});
        return review;
    }
    case CommandLineFault::record_size: {
        // Skipping the first character leaves the digits. The checks then report, in order,
        // overflow, no digits, and otherwise the value read: "S2000" reads 2000.
        const char* text = argv[3] + 1;
        const NumberReading reading = scan_number(text, text + std::strlen(text));
        std::string why = quoted(argv[3]);
        if (!reading.fits)
            why += " holds a number too large for 32 bits";
        else if (reading.digits == 0)
            why += " has no digits after the S and reads 0";
        else
            why += " reads " + std::to_string(reading.value);
        review.problems.push_back(
            {"record-size", message + ": " + why + "; the record length must be 1 to 1024"});
        return review;
    }
    case CommandLineFault::field_argument: {
        std::string why;
        // Field arguments start at index 4. The loop stops at the first refused one, because the
        // condition requires why to be empty.
        for (int index = 4; index < argc && why.empty(); ++index) {
            // An argument past the last slot is refused whatever its own text says.
            if (index - 4 == kFieldSlots) {
                why = quoted(argv[index]) + " is an eleventh field; at most ten are allowed";
                break;
            }
            FieldSpec ignored{};
            const FieldArgumentFault fault = read_field_argument(argv[index], &ignored);
            if (fault != FieldArgumentFault::none)
                why = quoted(argv[index]) + " is refused: " + field_fault_reason(fault);
        }
        review.problems.push_back({"field-argument", message + ": " + why});
        return review;
    }
    case CommandLineFault::none:
        break;
    }

    const CommandLine& line = review.command_line;
    std::vector<std::string> no_digits, trailing, unused, cut;
    // Even an accepted record length is read again, so that ignored characters or missing digits
    // can still be reported.
    const char* size_text = argv[3] + 1;
    review_number(argv[3], "record length", size_text, size_text + std::strlen(size_text),
                  &no_digits, &trailing);
    // The plan lists the fields the conversion will actually follow. A field whose start is not
    // among them is never used.
    const RecordPlan plan = field_path(line.fields, line.record_size);
    review.reading = "record length " + std::to_string(line.record_size);
    for (int k = 0; k < line.fields.count; ++k) {
        const std::string argument = argv[4 + k];
        // The start is the text between the first character and the first hyphen, and the length
        // is everything after that hyphen.
        const char* start_text = argv[4 + k] + 1;
        const char* hyphen = std::strchr(start_text, '-');
        review_number(argument, "start", start_text, hyphen, &no_digits, &trailing);
        review_number(argument, "length", hyphen + 1, hyphen + 1 + std::strlen(hyphen + 1),
                      &no_digits, &trailing);
        const FieldSpec field = line.fields.slots[k];
        review.reading +=
            ", field " + std::to_string(field.start) + "-" + std::to_string(field.length);
        // This finds the first earlier field with the same start. Only that field takes effect at
        // that position.
        int earlier = -1;
        for (int j = 0; j < k && earlier < 0; ++j)
            if (line.fields.slots[j].start == field.start) earlier = j;
        bool on_path = false;
        for (int j = 0; j < plan.field_count; ++j)
            on_path = on_path || plan.fields[j].start == field.start;
        // Only the first reason that applies is reported for each field. A duplicate start, for
        // instance, is reported even when its length is also 0 or below.
        if (earlier >= 0) {
            unused.push_back(argument + " has the same start as " + argv[4 + earlier] +
                             ", which alone is used there");
        } else if (field.length <= 0) {
            unused.push_back(argument + " has length " + std::to_string(field.length) +
                             ": its bytes are handled as single bytes");
        } else if (field.start < 0 || field.start >= line.record_size) {
            unused.push_back(argument + " starts past the record's end (record length " +
                             std::to_string(line.record_size) + ")");
        } else if (line.record_size < 3) {
            unused.push_back(argument + ": records shorter than 3 bytes are never double-byte");
        } else if (!on_path) {
            unused.push_back(argument + " starts inside an earlier field and is never used");
        } else if (static_cast<std::int64_t>(field.start) + field.length > line.record_size) {
            cut.push_back(argument + " is cut at the record's end: bytes " +
                          std::to_string(field.start) + " to " +
                          std::to_string(line.record_size - 1) + " are converted");
        }
    }
    // Findings are added in a fixed order: trailing characters, missing digits, unused fields, cut
    // fields.
    add_finding(&review.findings, "trailing-characters",
                "krd418 ignores characters after a number:", trailing);
    add_finding(&review.findings, "number-without-digits",
                "krd418 reads 0 where no digits are:", no_digits);
    add_finding(&review.findings, "field-never-used", "fields that never take effect:", unused);
    add_finding(&review.findings, "field-cut-at-record-end", "fields cut short:", cut);
    return review;
}

void review_files(const char* input, const char* output, InputProbe* input_probe,
                  OutputProbe* output_probe, std::vector<Problem>* problems,
                  std::vector<std::string>* notes) {
    *input_probe = probe_input(input);
    // The fails phrase is appended to every problem message below, because each of these faults
    // stops krd418 before it writes anything.
    const std::string in = quoted(input);
    const char* fails = "; krd418 would exit with 0 (failure) and print nothing";
    switch (input_probe->fault) {
    case ProbeFault::none:
        break;
    case ProbeFault::missing:
        problems->push_back({"input-missing", "the input " + in + " does not exist" + fails});
        break;
    case ProbeFault::missing_folder:
        problems->push_back({"input-folder-missing", "a folder on the path of the input " + in +
                                                         " does not exist" + fails});
        break;
    case ProbeFault::is_folder:
        problems->push_back({"input-is-folder", "the input " + in + " is a folder" + fails});
        break;
    case ProbeFault::no_permission:
        problems->push_back(
            {"input-no-permission", "the input " + in + " cannot be read by this user" + fails});
        break;
    case ProbeFault::locked:
        problems->push_back(
            {"input-locked",
             "the input " + in + " is held by another process that writes it" + fails});
        break;
    case ProbeFault::same_file:
    // same_file on the input side and a generic open failure share one code.
    case ProbeFault::unreadable:
        problems->push_back({"input-unreadable", "the input " + in + " cannot be opened" + fails});
        break;
    }
    // Without an output, the output probe is left as the caller passed it and no notes are added.
    if (output == nullptr) return;
    *output_probe = probe_output(output, input);
    const OutputProbe& probe = *output_probe;
    const std::string out = quoted(output);
    switch (probe.fault) {
    case ProbeFault::none:
        // When the output has no fault, exactly one note is added: a device or pipe first, then an
        // existing file, otherwise a new file.
        if (probe.device)
            notes->push_back("the output " + out +
                             " is a device or pipe: krd418 writes to it and does not cut it");
        else if (probe.exists)
            notes->push_back(
                "the output " + out +
                " exists: krd418 writes it from its first byte and cuts it to the new length");
        else
            notes->push_back("the output " + out + " does not exist yet: krd418 creates it");
        break;
    case ProbeFault::missing:
    // A missing output file is not itself a fault because krd418 creates it, so both of these
    // probe results are reported as a missing folder.
    case ProbeFault::missing_folder:
        problems->push_back({"output-folder-missing", "the folder that would hold the output " +
                                                          out + " does not exist" + fails});
        break;
    case ProbeFault::is_folder:
        problems->push_back({"output-is-folder", "the output " + out + " is a folder" + fails});
        break;
    case ProbeFault::no_permission:
        // Whether the file exists decides which permission is lacking: writing the file, or
        // creating a file in its folder.
        problems->push_back({"output-no-permission",
                             probe.exists
                                 ? "the output " + out + " cannot be written by this user" + fails
                                 : "the folder of the output " + out +
                                       " does not let this user create a file" + fails});
        break;
    case ProbeFault::locked:
        problems->push_back(
            {"output-locked", "the output " + out + " is held by another process" + fails});
        break;
    case ProbeFault::same_file:
        problems->push_back({"output-same-as-input", "the output " + out + " is the input " + in +
                                                         " under another name or link" + fails +
                                                         "; the file is left unchanged"});
        break;
    case ProbeFault::unreadable:
        problems->push_back(
            {"output-unwritable", "the output " + out + " cannot be opened" + fails});
        break;
    }
}

void review_room(const OutputProbe& probe, const char* output, std::uint64_t output_bytes,
                 std::vector<Problem>* problems) {
    // The check applies only to a regular output with no fault and a known amount of room, and
    // only when the output needs strictly more than that room. For example, 5000 bytes needed
    // against 4096 of room is reported, while exactly 4096 is not.
    if (probe.fault != ProbeFault::none || probe.device || !probe.room_known ||
        output_bytes <= probe.room)
        return;
    problems->push_back({"output-no-space", "the output " + quoted(output) + " needs " +
                                                std::to_string(output_bytes) +
                                                " bytes but its file system has room for " +
                                                std::to_string(probe.room) +
                                                "; krd418 would fail when the disk fills, "
                                                "exit with 0 and print nothing"});
}

// The job vector is passed as krd418's argc and argv. operands[0] is the input, and operands[1] is
// the output only when one was given.
Review review_job(const Arguments& arguments, Report* report) {
    Review r{};
    report->input = arguments.operands[0];
    report->output_given = arguments.output_given;
    if (arguments.output_given) report->output = arguments.operands[1];
    r.command = review_command_line(static_cast<int>(arguments.job.size()), arguments.job.data());
    // The command line's problems come first in the report, and the file problems are appended
    // after them.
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
