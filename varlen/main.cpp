// krd418-convert: krd418's conversion for what its fixed command line cannot take:
// variable-length records led by descriptor words (and fixed records of any length), their
// framing named or found, the descriptors checked and written again for the converted data.
#include "cli/command_line.hpp"
#include "cli/host_code_settings.hpp"
#include "cli/progress_line.hpp"
#include "cli/shown_name.hpp"
#include "cli/thread_option.hpp"
#include "convert/kernels.hpp"
#include "platform/file.hpp"
#include "platform/probe.hpp"
#include "varlen/chain_convert.hpp"
#include "varlen/record_convert.hpp"
#include "varlen/survey.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#ifndef KRD418_VERSION
// A build that defines no version makes --version print "unknown".
#define KRD418_VERSION "unknown"
#endif

namespace {

// Exit statuses are the reverse of the usual convention, as for krd418: every success path returns
// 1 and every refusal or failure returns 0.
constexpr int kSuccess = 1;
constexpr int kFailure = 0;

// Written after every usage error, and before the help text for --help.
const char kUsageLine[] = "usage: krd418-convert [OPTIONS] INPUT OUTPUT [/<start>-<length> ...]\n";

const char kHelp[] =
    "\n"
    "Converts records as krd418 does, each with its own length as the record size, in the\n"
    "framing of the input: variable-length records led by descriptor words, or fixed ones.\n"
    "Fields are counted from 0 from the first data byte of each record.\n"
    "\n"
    "  --records FRAMING         how the input is cut into records (default: auto)\n"
    "      auto       every framing below but fixed weighed on the whole file; the one\n"
    "                 under which it is one unbroken chain, or a refusal\n"
    "      rdw        4-byte word: 2-byte big-endian length counting the word, two zeros\n"
    "      bdw        blocks of rdw records, each led by a block word (2-byte length and two\n"
    "                 zeros, or the high bit set and a 31-bit length)\n"
    "      vbs        spanned segments: rdw words whose third byte is 0 whole, 1 first,\n"
    "                 2 last, 3 middle\n"
    "      vbs-bdw    the same segments inside blocks\n"
    "      rdw-data   as rdw, the length counting the data alone\n"
    "      rdw-le     as rdw, the length little-endian\n"
    "      be2, le2   a 2-byte length of the data, big- or little-endian\n"
    "      be4, le4   a 4-byte length of the data, big- or little-endian\n"
    "      fixed:N    records of N bytes, no word (fixed:80 gives krd418 S80's bytes)\n"
    "  --output-records FRAMING  how the output is written (default: same)\n"
    "      same       the input's framing, lengths computed anew (fixed: as none)\n"
    "      rdw        rdw records, no block words\n"
    "      none       records back to back, as krd418 writes them\n"
    "      lf, crlf   a line end after each record\n"
    "      fixed:N    each record padded with blanks to N bytes\n"
    "  --code CODE               the input's code (default: krd418)\n"
    "      krd418     krd418's single-byte code and its double-byte fields\n"
    "      ibm930, ibm939, ibm1390, ibm1399 (ibm5026, ibm5035: 930 and 939)\n"
    "                 IBM's Japanese host codes: mixed text, double-byte stretches between\n"
    "                 SO (0x0E) and SI (0x0F); every record starts single-byte\n"
    "  --target shift_jis|cp932  a host code's output code (default: cp932)\n"
    "  --shift-codes blank|drop  SO and SI as one blank each, keeping record lengths\n"
    "                            (default), or left out\n"
    "  --mapping ibm|microsoft   yen sign and overline, or backslash and tilde, for 0x5C and\n"
    "                            0x7E, and IBM's or Microsoft's codes (default: ibm)\n"
    "  --substitute HHHH         the pair written for what has no mapping (default: 81AC)\n"
    "  --strict                  fail at the first substitute instead of counting it\n"
    "  --gaiji FILE              lines of HOST TARGET codes for the user-defined area\n"
    "  --binary /START-LENGTH    a field copied unchanged (packed numbers), up to ten; any\n"
    "                            code\n"
    "  -j N        threads, 1 to 256 (default 1): one reads and writes, the others convert\n"
    "              batches of whole records\n"
    "  --progress  a progress line on standard error, when it is a terminal\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "  --          ends the options, for an input whose name starts with -\n"
    "\n"
    "Exit status: 1 success, 0 failure, as for krd418. A failure is named in one line on\n"
    "standard error; a broken chain leaves the output with the records before it, whole.\n"
    "A host code's substitutes are counted by kind on standard error at the end.\n";

void write_error_text(const std::string& text) {
    write_standard_error(text.data(), text.size());
}

// Names the reason, then repeats the usage line, and returns kFailure so that a caller can simply
// return its result.
int usage_error(const std::string& why) {
    write_error_text("krd418-convert: " + why + "\n" + kUsageLine);
    return kFailure;
}

// A fixed framing's name carries its size: fixed_size 80 gives "fixed:80"; every other framing
// keeps its table name.
std::string framing_name(const Framing& framing) {
    if (framing.kind == FramingKind::fixed) return "fixed:" + std::to_string(framing.fixed_size);
    return framing.name;
}

// Each descriptor byte becomes two upper-case hex digits, with the bytes separated by blanks, so
// the bytes 00 50 00 00 give "00 50 00 00"; a unit with descriptor_size 0 shows "none".
std::string descriptor_text(const ChainUnit& unit) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t k = 0; k < unit.descriptor_size; ++k) {
        if (k > 0) text += ' ';
        text += kHex[unit.descriptor[k] >> 4];
        text += kHex[unit.descriptor[k] & 15];
    }
    return text.empty() ? "none" : text;
}

// One place in a broken chain: the unit's starting byte, the record number passed in, its
// descriptor and the fault's text, such as "byte 1200, record 15, descriptor 00 00 00 00: a length
// of 0".
std::string where_broken(const ChainUnit& unit, std::uint64_t record) {
    return "byte " + std::to_string(unit.offset) + ", record " + std::to_string(record) +
           ", descriptor " + descriptor_text(unit) + ": " + chain_fault_text(unit.fault);
}

std::string system_reason(int error) {
    char reason[256];
    // The text is copied into the returned string before the local buffer goes out of scope.
    describe_file_error(error, reason, sizeof reason);
    return reason;
}

struct Job {
    const char* input_name = nullptr;
    const char* output_name = nullptr;
    const char* records = "auto";
    const char* output_records = "same";
    // Double-byte fields from the positional /<start>-<length> arguments; main refuses them for a
    // host code.
    FieldTable fields{};
    bool progress = false;
    HostCodeSettings host;
    // Points at main's local host_options, which lives until run returns; it stays null for
    // krd418's own code.
    const HostCodeOptions* host_options = nullptr; // set up before the run, for a host code
    unsigned threads = 1;
};

// These three adapters take the PlatformFile through the void context: positional reads for the
// survey, sequential reads for the conversion, and writes for the output.
bool read_input_at(void* context, std::uint64_t offset, unsigned char* buffer, std::size_t size,
                   std::size_t* count) {
    return read_file_at(*static_cast<PlatformFile*>(context), offset, buffer, size, count);
}

bool read_input(void* context, unsigned char* buffer, std::size_t size, std::size_t* count) {
    return read_file(*static_cast<PlatformFile*>(context), buffer, size, count);
}

bool write_output(void* context, const unsigned char* bytes, std::size_t size) {
    return write_file(*static_cast<PlatformFile*>(context), bytes, size);
}

// Finds the framing of `input` for auto; false (and the line said) when none is the file's.
bool find_framing(const Job& job, PlatformFile input, std::uint64_t size, Framing* framing) {
    // Prefix of the none_fits and disagree lines; the read failure builds its own line.
    const std::string name = "krd418-convert: " + shown_name(job.input_name) + ": ";
    // Left uninitialised, since the survey fills it before reading from it.
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kSurveyBufferBytes);
    // The reader points at this by-value copy of the handle, which is valid only while the survey
    // runs.
    RandomAccessInput random{&input, read_input_at, size};
    const Survey survey = survey_framings(random, buffer.get());
    switch (survey.result) {
    case SurveyResult::chosen:
        *framing = kFramings[survey.chosen];
        return true;
    case SurveyResult::read_failed:
        write_error_text("krd418-convert: cannot read " + shown_name(job.input_name) + ": " +
                         system_reason(last_file_error()) + "\n");
        return false;
    case SurveyResult::none_fits: {
        // Every framing is listed with the place where its chain broke, separated by semicolons,
        // so each reading's first fault shows.
        std::string text = name + "no framing reads it as one chain to its end (";
        for (std::size_t k = 0; k < kFramingCount; ++k) {
            if (k > 0) text += "; ";
            text += std::string(kFramings[k].name) + " at " +
                    where_broken(survey.verdicts[k].broke, survey.verdicts[k].record);
        }
        write_error_text(text + "); name the framing with --records\n");
        return false;
    }
    case SurveyResult::disagree: {
        // Only the framings the survey kept, those read to the end, are listed, each with its
        // record count.
        std::string text = name + "framings that read it to its end give different records (";
        bool first = true;
        for (std::size_t k = 0; k < kFramingCount; ++k) {
            if (!survey.kept[k]) continue;
            text += (first ? "" : ", ") + std::string(kFramings[k].name) + ": " +
                    std::to_string(survey.verdicts[k].records) + " records";
            first = false;
        }
        write_error_text(text + "); name the framing with --records\n");
        return false;
    }
    }
    // Reached only for a result outside the enumerators; it counts as a refusal.
    return false;
}

// Opens the input, learns its size, settles the framing (named, or surveyed for auto), and only
// then opens the output, converts, closes both files and names any fault; named is null for auto.
int run(const Job& job, const Framing* named) {
    PlatformFile input;
    if (!open_input_file(job.input_name, &input)) {
        write_error_text("krd418-convert: cannot open " + shown_name(job.input_name) + ": " +
                         system_reason(last_file_error()) + "\n");
        return kFailure;
    }
    std::uint64_t size = kEndUnknown;
    // The size stays kEndUnknown when the input cannot tell it, as for a pipe; the chain is then
    // given that as the file's end.
    if (!positional_input_size(input, &size)) size = kEndUnknown;
    Framing framing{};
    if (named != nullptr) {
        framing = *named;
    } else if (size == kEndUnknown) {
        close_input_file(input);
        write_error_text("krd418-convert: " + shown_name(job.input_name) +
                         ": auto reads the input twice, which a pipe cannot give; name the "
                         "framing with --records\n");
        return kFailure;
    } else if (!find_framing(job, input, size, &framing)) {
        close_input_file(input);
        return kFailure;
    }
    // The output is opened only now: a refusal above leaves it as it was.
    PlatformFile output;
    if (!open_output_file(job.output_name, input, &output)) {
        // The error is kept before close_input_file, which could change last_file_error.
        const int error = last_file_error();
        close_input_file(input);
        write_error_text("krd418-convert: cannot open " + shown_name(job.output_name) + ": " +
                         system_reason(error) + "\n");
        return kFailure;
    }
    OutputFraming output_framing{};
    // The result is not checked: main has already parsed this same text successfully.
    parse_output_framing(job.output_records, &output_framing);
    // The chain is given the file size as its end, the thread count, and null progress callbacks
    // until they are set below.
    ChainRun chain{framing, output_framing, job.fields, chosen_kernels(),
                   size,    job.threads,    nullptr,    nullptr};
    // The binary fields are set here only for krd418's code; a host code's run is given
    // host_options instead.
    if (job.host_options == nullptr) chain.binary = job.host.binary;
    chain.host = job.host_options;
    // drawn tells whether a progress line was put on standard error, so that it can be ended with
    // a line break before any message.
    ProgressLine progress{"krd418-convert", std::chrono::steady_clock::now(), {}, false};
    if (job.progress && standard_error_is_terminal()) {
        chain.progress = show_progress;
        chain.progress_context = &progress;
    }
    // The run's buffers, had once before it starts.
    const auto window = std::make_unique_for_overwrite<unsigned char[]>(kWindowBytes);
    // Sized for the longest record this program takes, since a record's joined and converted data
    // stay within kMaxRecordBytes.
    const auto joined = std::make_unique_for_overwrite<unsigned char[]>(kMaxRecordBytes);
    const auto converted = std::make_unique_for_overwrite<unsigned char[]>(kMaxRecordBytes);
    const auto written = std::make_unique_for_overwrite<unsigned char[]>(kWriterBufferBytes);
    const ChainBuffers buffers{window.get(), joined.get(), converted.get(), written.get()};
    const ByteSource source{&input, read_input};
    const ByteSink sink{&output, write_output};
    const ChainOutcome outcome = convert_chain(chain, source, sink, buffers);
    // Both error numbers are taken straight after the run, before closing the files can change
    // last_file_error.
    const int read_error = outcome.fault == RunFault::read ? last_file_error() : 0;
    const int write_error = outcome.fault == RunFault::write ? last_file_error() : 0;
    close_input_file(input);
    // The output is closed on every outcome, with the count of bytes written, so a broken chain
    // still leaves the records before it.
    const bool closed = close_output_file(output, outcome.written);
    const int close_error = closed ? 0 : last_file_error();
    if (progress.drawn) write_error_text("\n");

    const std::string input_shown = shown_name(job.input_name);
    const std::string output_shown = shown_name(job.output_name);
    // Used only for the output case, pointing at the record that cannot be written in the chosen
    // output framing.
    const std::string record = "record " + std::to_string(outcome.record) + " (input byte " +
                               std::to_string(outcome.record_offset) + ")";
    // Substitute counts are reported for every outcome except a --strict stop, which names the
    // first substitute instead.
    if (outcome.fault != RunFault::substitute)
        write_error_text(host_code_report("krd418-convert: " + input_shown, outcome.host_counts));
    switch (outcome.fault) {
    case RunFault::none:
        break;
    case RunFault::substitute:
        write_error_text("krd418-convert: " + input_shown + ": " +
                         host_code_first_fault(outcome.host_counts) + " (--strict)\n");
        return kFailure;
    case RunFault::read:
        write_error_text("krd418-convert: cannot read " + input_shown + ": " +
                         system_reason(read_error) + "\n");
        return kFailure;
    case RunFault::chain:
        write_error_text("krd418-convert: " + input_shown + ": the chain breaks at " +
                         where_broken(outcome.unit, outcome.record) + " (framing " +
                         framing_name(framing) + ")\n");
        return kFailure;
    case RunFault::output:
        write_error_text("krd418-convert: " + output_shown + ": " + record +
                         " cannot be written as " + job.output_records + ": " +
                         write_fault_text(outcome.write_fault) + "\n");
        return kFailure;
    case RunFault::write:
        write_error_text("krd418-convert: cannot write " + output_shown + ": " +
                         system_reason(write_error) + "\n");
        return kFailure;
    }
    // A failed close is reported only when the run itself had no fault; otherwise the run's fault
    // is the one named.
    if (!closed) {
        write_error_text("krd418-convert: cannot finish " + output_shown + ": " +
                         system_reason(close_error) + "\n");
        return kFailure;
    }
    return kSuccess;
}

} // namespace

// Options may come anywhere until "--"; the first two other arguments are the input and the
// output, and any further ones are fields. Everything is checked before run opens a file.
int main(int argc, char** argv) {
    prepare_process();
    Job job;
    std::string why;
    const char* positional[2] = {nullptr, nullptr};
    int positional_count = 0;
    bool options_ended = false;
    for (int k = 1; k < argc; ++k) {
        const char* argument = argv[k];
        // A lone "-" is not an option and is taken as a positional argument.
        const bool option = !options_ended && argument[0] == '-' && argument[1] != '\0';
        if (option) {
            // Takes "--name=value" or "--name value"; returns false for a longer option sharing
            // the prefix, such as "--records-x", and true with a null value when the name ends the
            // command line.
            const auto value = [&](const char* name, const char** into) {
                const std::size_t length = std::strlen(name);
                if (std::strncmp(argument, name, length) != 0) return false;
                if (argument[length] == '=') {
                    *into = argument + length + 1;
                    return true;
                }
                if (argument[length] != '\0') return false;
                *into = k + 1 < argc ? argv[++k] : nullptr;
                return true;
            };
            const char* text = nullptr;
            if (std::strcmp(argument, "--") == 0) {
                options_ended = true;
            } else if (std::strcmp(argument, "--help") == 0) {
                std::fputs(kUsageLine, stdout);
                std::fputs(kHelp, stdout);
                return std::fflush(stdout) == 0 ? kSuccess : kFailure;
            } else if (std::strcmp(argument, "--version") == 0) {
                std::fputs("krd418-convert " KRD418_VERSION "\n", stdout);
                return std::fflush(stdout) == 0 ? kSuccess : kFailure;
            } else if (std::strcmp(argument, "--progress") == 0) {
                job.progress = true;
            } else if (value("--records", &text)) {
                if (text == nullptr) return usage_error("--records needs a framing");
                job.records = text;
            } else if (value("--output-records", &text)) {
                if (text == nullptr) return usage_error("--output-records needs a framing");
                job.output_records = text;
            } else if (std::strncmp(argument, "-j", 2) == 0) {
                // Takes "-j4" or "-j 4"; a -j that ends the command line hands on empty text to
                // the count check.
                const char* count = argument[2] != '\0' ? argument + 2
                                    : k + 1 < argc      ? argv[++k]
                                                        : "";
                if (!read_thread_count(count, &job.threads))
                    return usage_error("-j needs a number of threads from 1 to 256");
            } else if (const int taken = read_host_option(argc, argv, k, &job.host, &why);
                       taken != 0) {
                if (taken < 0) return usage_error(why);
                k += taken - 1;
            } else {
                return usage_error("unknown option " + shown_name(argument));
            }
            continue;
        }
        // The first two non-option arguments are the input and the output, in that order.
        if (positional_count < 2) {
            positional[positional_count++] = argument;
            continue;
        }
        // The fixed field table has kFieldSlots slots; one more field is refused.
        if (job.fields.count == kFieldSlots)
            return usage_error("at most " + std::to_string(kFieldSlots) + " fields");
        FieldSpec field{};
        if (read_field_argument(argument, &field) != FieldArgumentFault::none)
            return usage_error("a field is /<start>-<length>, not " + shown_name(argument));
        job.fields.slots[job.fields.count++] = field;
    }
    if (positional_count < 2) return usage_error("an input and an output are needed");
    job.input_name = positional[0];
    job.output_name = positional[1];
    Framing named{};
    // "auto" is matched here, since parse_framing does not take it.
    const bool auto_framing = std::strcmp(job.records, "auto") == 0;
    if (!auto_framing && !parse_framing(job.records, &named))
        return usage_error("unknown framing for --records: " + shown_name(job.records));
    OutputFraming output{};
    // Checked here so that a bad output framing is refused before any file is opened.
    if (!parse_output_framing(job.output_records, &output))
        return usage_error("unknown framing for --output-records: " +
                           shown_name(job.output_records));
    if (!check_host_settings(job.host, &why)) return usage_error(why);
    const auto field_text = [](const FieldSpec& field) {
        return "/" + std::to_string(field.start) + "-" + std::to_string(field.length);
    };
    // Only the first field given is named in the refusal.
    if (job.host.host && job.fields.count > 0)
        return usage_error("a host code has no double-byte fields (" +
                           field_text(job.fields.slots[0]) +
                           "); name fields to copy unchanged with --binary");
    FieldSpec binary_field{};
    FieldSpec field{};
    // Overlap with the double-byte fields is checked only for krd418's code, since a host code has
    // no such fields.
    if (!job.host.host &&
        binary_overlaps_fields(job.fields, job.host.binary, &binary_field, &field))
        return usage_error("the binary field " + field_text(binary_field) +
                           " overlaps the double-byte field " + field_text(field));
    // A host code's tables, and its gaiji file, before anything is opened.
    std::unique_ptr<HostCodeTable> host_table;
    HostCodeOptions host_options{};
    // The table and the gaiji file are set up here, so a bad gaiji file is refused before the
    // output is touched; the message is prefixed with the gaiji file's name.
    if (job.host.host) {
        host_table = std::make_unique<HostCodeTable>();
        if (!set_up_host_settings(job.host, host_table.get(), &why)) {
            write_error_text("krd418-convert: " + shown_name(job.host.gaiji) + ": " + why + "\n");
            return kFailure;
        }
        host_options = host_code_options(job.host, host_table.get());
        // The address of this local stays valid through run, which is called below within the same
        // scope.
        job.host_options = &host_options;
    }
    return run(job, auto_framing ? nullptr : &named);
}
