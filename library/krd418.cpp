// The C API over the core: names, statuses and checks, and nothing of the conversion itself.
#include "library/krd418.h"

#include "cli/command_line.hpp"
#include "convert/record_loop.hpp"
#include "convert/stretch.hpp"
#include "parallel/parallel_convert.hpp"
#include "platform/file.hpp"

#include <cerrno>
#include <new>

#if !defined(_WIN32)
#include <csignal>
#include <ctime>

#include <pthread.h>
#include <signal.h>
#endif

// A job holds the field table as read, which the file conversion is given, beside the record plan
// built from it, which every in-memory conversion and record_size read.
struct krd418_job {
    FieldTable table; // as read, for the file conversion
    RecordPlan plan;
};

namespace {

// krd418's four messages in UTF-8, for programs that show them to people; the Shift_JIS
// bytes, the ones krd418 writes, come from the argument reader.
const char* utf8_message(CommandLineFault fault) {
    // Only the four refusals have text here; krd418_message calls this only after refusal_of has
    // given a fault other than none.
    switch (fault) {
    case CommandLineFault::parameters:
        return "パラメータが不正です（KRD418）";
    case CommandLineFault::record_size_option:
        return "レコードサイズのオプションが不正です（KRD418）";
    case CommandLineFault::record_size:
        return "レコードサイズが不正です（KRD418）";
    case CommandLineFault::field_argument:
        return "パラメータ指定が違います（KRD418）";
    case CommandLineFault::none:
        break;
    }
    return "";
}

// What each status means, in English; for the four refusals krd418_message gives krd418's
// own words instead.
const char* english_message(krd418_status status) {
    // The default case also covers any integer cast to krd418_status that names no status, so
    // every call returns a string and never null.
    switch (status) {
    case KRD418_OK:
        return "success";
    case KRD418_PARAMETERS:
        return "the parameters are invalid: an input name, an output name and a record size "
               "are needed";
    case KRD418_RECORD_SIZE_OPTION:
        return "the record-size option is invalid: the record size is given as S<length>, "
               "such as S80";
    case KRD418_RECORD_SIZE:
        return "the record size is invalid: it must be 1 to 1024 bytes (S1 to S1024)";
    case KRD418_FIELD_ARGUMENT:
        return "a field argument is invalid: each is /<start>-<length>, the start counted "
               "from 0, and there are at most ten";
    case KRD418_INVALID_ARGUMENT:
        return "a null pointer was passed where one is needed";
    case KRD418_OUTPUT_TOO_SMALL:
        return "the output buffer is shorter than the input's whole records";
    case KRD418_OUT_OF_MEMORY:
        return "out of memory";
    case KRD418_OPEN_INPUT:
        return "cannot open the input file";
    case KRD418_OPEN_OUTPUT:
        return "cannot open the output file";
    case KRD418_READ:
        return "cannot read the input file";
    case KRD418_WRITE:
        return "cannot write the output file";
    case KRD418_CLOSE_OUTPUT:
        return "cannot cut or close the output file";
    case KRD418_RESOURCES:
        return "the memory or threads for the conversion could not be had";
    case KRD418_CANCELLED:
        return "the run was cancelled; the output holds an exact prefix";
    default:
        return "unknown status";
    }
}

// Maps only the four argument refusals back to their faults; every other status gives none, which
// krd418_message takes as "answer in English".
CommandLineFault refusal_of(krd418_status status) {
    switch (status) {
    case KRD418_PARAMETERS:
        return CommandLineFault::parameters;
    case KRD418_RECORD_SIZE_OPTION:
        return CommandLineFault::record_size_option;
    case KRD418_RECORD_SIZE:
        return CommandLineFault::record_size;
    case KRD418_FIELD_ARGUMENT:
        return CommandLineFault::field_argument;
    default:
        return CommandLineFault::none;
    }
}

// field_argument breaks out of the switch, so the final return serves both it and any value
// outside the enum, and every path returns a status.
krd418_status status_of(CommandLineFault fault) {
    switch (fault) {
    case CommandLineFault::none:
        return KRD418_OK;
    case CommandLineFault::parameters:
        return KRD418_PARAMETERS;
    case CommandLineFault::record_size_option:
        return KRD418_RECORD_SIZE_OPTION;
    case CommandLineFault::record_size:
        return KRD418_RECORD_SIZE;
    case CommandLineFault::field_argument:
        break;
    }
    return KRD418_FIELD_ARGUMENT;
}

// As above, resources and any unnamed fault reach the final return, KRD418_RESOURCES.
krd418_status status_of(FileFault fault) {
    switch (fault) {
    case FileFault::none:
        return KRD418_OK;
    case FileFault::open_input:
        return KRD418_OPEN_INPUT;
    case FileFault::open_output:
        return KRD418_OPEN_OUTPUT;
    case FileFault::read:
        return KRD418_READ;
    case FileFault::write:
        return KRD418_WRITE;
    case FileFault::close_output:
        return KRD418_CLOSE_OUTPUT;
    case FileFault::cancelled:
        return KRD418_CANCELLED;
    case FileFault::resources:
        break;
    }
    return KRD418_RESOURCES;
}

// Counts bytes up to the NUL; the text must be non-null and terminated, which holds for every
// message the callers pass.
std::size_t string_length(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

// *job is cleared before parsing so that any refusal or allocation failure leaves it null; the
// nothrow new turns a failed allocation into KRD418_OUT_OF_MEMORY instead of an exception crossing
// the C boundary.
krd418_status new_job(int argc, const char* const* argv, krd418_job** job) {
    if (job == nullptr) return KRD418_INVALID_ARGUMENT;
    *job = nullptr;
    CommandLine command_line;
    const CommandLineFault fault = parse_command_line(argc, argv, &command_line);
    if (fault != CommandLineFault::none) return status_of(fault);
    auto* made = new (std::nothrow) krd418_job;
    if (made == nullptr) return KRD418_OUT_OF_MEMORY;
    made->table = command_line.fields;
    made->plan = plan_records(command_line.fields, command_line.record_size, chosen_kernels());
    *job = made;
    return KRD418_OK;
}

// No null check: every caller tests the job first. The divisions by this value rely on the reader
// having refused sizes outside 1..1024, so it is never zero.
std::size_t record_size(const krd418_job* job) {
    return static_cast<std::size_t>(job->plan.record_size);
}

#if !defined(_WIN32)
// Keeps SIGPIPE and SIGXFSZ from ending the host while a file call writes: both are blocked
// in the calling thread (the run's threads, started inside, inherit the mask), so a write
// to a closed pipe fails with EPIPE and one past the size limit with EFBIG. On the way out
// a signal of the two raised meanwhile is taken, unless it was pending already when the
// call began (the caller's, left for the caller), and the mask is restored.
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};

class WriteSignalGuard {
  public:
    // The pending set is taken before blocking, so the destructor can tell a signal the caller
    // already had pending from one this call's writes raise. If blocking fails, blocked_ is false
    // and the destructor leaves everything alone.
    WriteSignalGuard() {
        sigemptyset(&signals_);
        for (int signal : kWriteSignals)
            sigaddset(&signals_, signal);
        sigemptyset(&pending_before_);
        sigpending(&pending_before_);
        blocked_ = pthread_sigmask(SIG_BLOCK, &signals_, &old_mask_) == 0;
    }
    WriteSignalGuard(const WriteSignalGuard&) = delete;
    WriteSignalGuard& operator=(const WriteSignalGuard&) = delete;
    // Pending signals of ours are consumed while still blocked; restoring the mask first would
    // deliver them, and their default action would end the process.
    ~WriteSignalGuard() {
        if (!blocked_) return;
        sigset_t ours;
        sigemptyset(&ours);
        for (int signal : kWriteSignals) {
            // Only the write signals not pending at the start are ours to consume; the caller's
            // stay pending.
            if (sigismember(&pending_before_, signal) != 1) sigaddset(&ours, signal);
        }
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) == 0) {
            for (int signal : kWriteSignals) {
                if (sigismember(&ours, signal) != 1 || sigismember(&pending, signal) != 1) continue;
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, signal);
                // A zero timeout makes sigtimedwait a poll: it takes the signal if pending and
                // never waits; the loop retries only when interrupted.
                const timespec now{0, 0};
                while (sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }

  private:
    sigset_t signals_;
    sigset_t pending_before_;
    sigset_t old_mask_;
    bool blocked_;
};
#else
// Windows has neither signal: a failed write is a failed write.
struct WriteSignalGuard {};
#endif

// Bundles the C callback and its context so ask_cancel, with the bool(void*) shape the parallel
// run expects, can call it and turn its int answer into a bool.
struct CancelRequest {
    krd418_cancel_callback callback;
    void* context;
};

bool ask_cancel(void* context) {
    const auto* request = static_cast<const CancelRequest*>(context);
    return request->callback(request->context) != 0;
}

} // namespace

extern "C" {

// For a refusal the UTF-8 request gets the UTF-8 text and any other text value gets null, which
// the next line replaces with the Shift_JIS bytes from the argument reader. Example:
// KRD418_RECORD_SIZE with KRD418_TEXT_SHIFT_JIS gives fault record_size, then
// fault_message(record_size).bytes.
const char* krd418_message(krd418_status status, krd418_text text, std::size_t* size) {
    const CommandLineFault fault = refusal_of(status);
    const char* message = english_message(status);
    if (fault != CommandLineFault::none)
        message = text == KRD418_TEXT_UTF8 ? utf8_message(fault) : nullptr;
    // english_message never returns null, so this branch is reached only for a refusal asked in
    // Shift_JIS.
    if (message == nullptr) message = reinterpret_cast<const char*>(fault_message(fault).bytes);
    if (size != nullptr) *size = string_length(message);
    return message;
}

const char* krd418_status_text(krd418_status status) {
    return english_message(status);
}

const char* krd418_version(void) {
    return KRD418_VERSION;
}

unsigned krd418_version_number(void) {
    return KRD418_VERSION_NUMBER;
}

krd418_status krd418_job_new(const char* record_size, const char* const* fields,
                             std::size_t field_count, krd418_job** job) {
    // The arguments go through krd418's own reader, after two file names it does not open;
    // a twelfth argument is as refused as an eleventh field.
    const char* argv[4 + kFieldSlots + 1] = {"krd418", "", ""};
    // The array holds the program name, two empty names, the size and up to kFieldSlots + 1
    // fields; the loop stops at that count, so a longer list still hands the reader one field too
    // many to refuse, and the rest are never read.
    int argc = 3;
    if (record_size != nullptr) argv[argc++] = record_size;
    // Without a size argument the first field would land in the size slot and be read as the size,
    // so fields with a null size are refused here; a null size with no fields is left to the
    // reader to refuse.
    if (field_count > 0 && (fields == nullptr || record_size == nullptr))
        return KRD418_INVALID_ARGUMENT;
    for (std::size_t k = 0; k < field_count && k < kFieldSlots + 1; ++k) {
        if (fields[k] == nullptr) return KRD418_INVALID_ARGUMENT;
        argv[argc++] = fields[k];
    }
    return new_job(argc, argv, job);
}

krd418_status krd418_job_from_arguments(int argc, const char* const* argv, krd418_job** job) {
    // A count of zero or less with a null vector goes on to the reader, which refuses too few
    // arguments.
    if (argc > 0 && argv == nullptr) return KRD418_INVALID_ARGUMENT;
    for (int k = 0; k < argc; ++k) {
        if (argv[k] == nullptr) return KRD418_INVALID_ARGUMENT;
    }
    return new_job(argc, argv, job);
}

void krd418_job_free(krd418_job* job) {
    // Deleting a null job does nothing, so a job left null by a refusal may be freed.
    delete job;
}

std::size_t krd418_job_record_size(const krd418_job* job) {
    // A null job reports 0 rather than being dereferenced.
    return job == nullptr ? 0 : record_size(job);
}

krd418_status krd418_convert_records(const krd418_job* job, const void* input, std::size_t records,
                                     void* output, std::size_t output_capacity, int* raw_run,
                                     std::size_t* output_size) {
    // *output_size is set to 0 before any other check, so every later refusal reports no output.
    if (job == nullptr || raw_run == nullptr || output_size == nullptr)
        return KRD418_INVALID_ARGUMENT;
    *output_size = 0;
    // With no records there is nothing to read or write, so null buffers are accepted here.
    if (records == 0) return KRD418_OK;
    if (input == nullptr || output == nullptr) return KRD418_INVALID_ARGUMENT;
    // Dividing the capacity avoids overflow in records * size. Example: size 80, capacity 800, 11
    // records: 800 / 80 = 10 < 11, so too small.
    if (output_capacity / record_size(job) < records) return KRD418_OUTPUT_TOO_SMALL;
    // Any non-zero *raw_run counts as inside a run; it is written back as exactly 0 or 1.
    bool run = *raw_run != 0;
    *output_size = convert_records(job->plan, static_cast<const unsigned char*>(input), records,
                                   static_cast<unsigned char*>(output), &run);
    *raw_run = run ? 1 : 0;
    return KRD418_OK;
}

krd418_status krd418_convert(const krd418_job* job, const void* input, std::size_t input_size,
                             void* output, std::size_t output_capacity, std::size_t* output_size) {
    if (job == nullptr) return KRD418_INVALID_ARGUMENT;
    // A whole-buffer conversion always enters outside a run, and the division drops a partial last
    // record: 250 bytes at size 80 give 3 records.
    int raw_run = 0;
    return krd418_convert_records(job, input, input_size / record_size(job), output,
                                  output_capacity, &raw_run, output_size);
}

void krd418_stream_init(krd418_stream* stream, const krd418_job* job) {
    // A null job is accepted here; krd418_stream_convert refuses it.
    if (stream == nullptr) return;
    stream->job = job;
    stream->raw_run = 0;
}

krd418_status krd418_stream_convert(krd418_stream* stream, krd418_in_buffer* in,
                                    krd418_out_buffer* out) {
    // The positions are checked before the subtractions below, which would otherwise wrap around.
    if (stream == nullptr || stream->job == nullptr || in == nullptr || out == nullptr ||
        in->pos > in->size || out->pos > out->size)
        return KRD418_INVALID_ARGUMENT;
    const std::size_t size = record_size(stream->job);
    std::size_t records = (in->size - in->pos) / size;
    const std::size_t room = (out->size - out->pos) / size;
    // Takes the smaller of the whole records left and the whole records of room. Example: size 80,
    // 250 input bytes at pos 0 and 170 bytes of room give 3 and 2, so 2 records; in->pos then
    // moves to 160.
    if (room < records) records = room;
    if (records == 0) return KRD418_OK;
    if (in->src == nullptr || out->dst == nullptr) return KRD418_INVALID_ARGUMENT;
    std::size_t written = 0;
    const krd418_status status =
        krd418_convert_records(stream->job, static_cast<const unsigned char*>(in->src) + in->pos,
                               records, static_cast<unsigned char*>(out->dst) + out->pos,
                               records * size, &stream->raw_run, &written);
    if (status != KRD418_OK) return status;
    // The input moves by whole records read, the output only by the bytes written, which may be
    // fewer.
    in->pos += records * size;
    out->pos += written;
    return KRD418_OK;
}

krd418_status krd418_convert_stretch(const krd418_job* job, const void* input,
                                     std::size_t input_size, void* output,
                                     std::size_t output_capacity, krd418_stretch* stretch) {
    if (job == nullptr || stretch == nullptr) return KRD418_INVALID_ARGUMENT;
    *stretch = krd418_stretch{};
    const std::size_t records = input_size / record_size(job);
    if (records == 0) {
        // No record: a run open at its start is still open after it.
        stretch->exit_if_inside = 1;
        return KRD418_OK;
    }
    if (input == nullptr || output == nullptr) return KRD418_INVALID_ARGUMENT;
    if (output_capacity / record_size(job) < records) return KRD418_OUTPUT_TOO_SMALL;
    // The stretch is converted as if entered outside a run; the head it reports is what must be
    // redone if it was in fact entered inside.
    const Stretch made = convert_stretch(job->plan, static_cast<const unsigned char*>(input),
                                         records, static_cast<unsigned char*>(output));
    stretch->output_size = made.output_bytes;
    stretch->exit_if_outside = made.exit_if_outside ? 1 : 0;
    stretch->exit_if_inside = made.exit_if_inside ? 1 : 0;
    stretch->head_records = made.head.records;
    stretch->head_closed = made.head.closed ? 1 : 0;
    return KRD418_OK;
}

krd418_status krd418_fix_stretch_head(const krd418_job* job, const void* input,
                                      const krd418_stretch* stretch, void* output,
                                      std::size_t* head_size) {
    if (job == nullptr || stretch == nullptr || head_size == nullptr)
        return KRD418_INVALID_ARGUMENT;
    *head_size = 0;
    // A stretch with no head has nothing whose output changes with the entry state, so nothing is
    // rewritten.
    if (stretch->head_records == 0) return KRD418_OK;
    if (input == nullptr || output == nullptr) return KRD418_INVALID_ARGUMENT;
    const StretchHead head{stretch->head_records, stretch->head_closed != 0};
    *head_size = fix_stretch_head(job->plan, static_cast<const unsigned char*>(input), head,
                                  static_cast<unsigned char*>(output));
    return KRD418_OK;
}

krd418_status krd418_convert_file_cancellable(const krd418_job* job, const char* input_name,
                                              const char* output_name, unsigned threads,
                                              krd418_cancel_callback cancel, void* context,
                                              krd418_file_result* result) {
    // The result is cleared before any check, so even an invalid-argument return leaves an empty
    // reason and zero counts.
    if (result != nullptr) *result = krd418_file_result{};
    if (job == nullptr || input_name == nullptr || output_name == nullptr)
        return KRD418_INVALID_ARGUMENT;
    // The request lives on this frame for the whole conversion, so the context pointer handed to
    // the run stays valid until it returns; without a callback the options keep null and the run
    // is never asked.
    CancelRequest request{cancel, context};
    ParallelOptions options{threads, nullptr, nullptr};
    if (cancel != nullptr) {
        options.cancel = ask_cancel;
        options.cancel_context = &request;
    }
    ParallelOutcome outcome{};
    {
        const WriteSignalGuard guard;
        outcome = convert_file_parallel(input_name, output_name, job->table, job->plan.record_size,
                                        options);
    }
    if (result != nullptr) {
        result->system_error = outcome.system_error;
        result->written = outcome.written;
        if (outcome.fault == FileFault::cancelled) {
            const char* text = english_message(KRD418_CANCELLED);
            std::size_t k = 0;
            // Copies the English cancel text, cut to leave room for the NUL.
            for (; text[k] != '\0' && k + 1 < sizeof result->reason; ++k)
                result->reason[k] = text[k];
            result->reason[k] = '\0';
        } else if (outcome.result == 0) {
            describe_file_error(outcome.system_error, result->reason, sizeof result->reason);
        }
    }
    // A non-zero outcome.result is success; a failure whose fault maps to OK is reported as a
    // write failure, so a failed run never returns KRD418_OK.
    if (outcome.result != 0) return KRD418_OK;
    const krd418_status status = status_of(outcome.fault);
    return status == KRD418_OK ? KRD418_WRITE : status;
}

krd418_status krd418_convert_file(const krd418_job* job, const char* input_name,
                                  const char* output_name, unsigned threads,
                                  krd418_file_result* result) {
    // The plain form never cancels: a null callback leaves the run's cancel hook unset.
    return krd418_convert_file_cancellable(job, input_name, output_name, threads, nullptr, nullptr,
                                           result);
}

} // extern "C"
