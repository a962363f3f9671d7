/* libkrd418: the conversion of fixed-length EBCDIC records to Shift_JIS inside other
 * programs, on the same core as the krd418 program and with exactly its bytes.
 *
 * A job is set up once from the argument strings krd418 reads ("S80", "/8-12") and then
 * used for any number of conversions. The library holds no global state and allocates
 * nothing after krd418_job_new: a job is only read by the conversions, so one job may be
 * used from many threads at once, each on its own buffers. Every call that can fail returns
 * a krd418_status.
 *
 * The records are converted in order; the one state carried from record to record is the
 * raw-run flag (a run of bytes copied unchanged, opened by a 0x00 and closed by a byte whose
 * bits 2 and 3 are both set). A record's output is never longer than the record, so an
 * output buffer as long as the input's whole records always suffices.
 */
#ifndef KRD418_H
#define KRD418_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(KRD418_SHARED)
#if defined(KRD418_BUILDING)
#define KRD418_API __declspec(dllexport)
#else
#define KRD418_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KRD418_API __attribute__((visibility("default")))
#else
#define KRD418_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum krd418_status {
    KRD418_OK = 0,
    /* The four refusals of the arguments, in the order krd418 checks them; their messages
     * are krd418's (krd418_message). */
    KRD418_PARAMETERS = 1,         /* fewer than two names (krd418_job_from_arguments) */
    KRD418_RECORD_SIZE_OPTION = 2, /* the record size missing or not starting with S */
    KRD418_RECORD_SIZE = 3,        /* the record size outside 1..1024 */
    KRD418_FIELD_ARGUMENT = 4,     /* a field not /<start>-<length>, or an eleventh */
    /* Misuse of a call. */
    KRD418_INVALID_ARGUMENT = 10, /* a null pointer where one is needed */
    KRD418_OUTPUT_TOO_SMALL = 11, /* less output room than the input's whole records */
    KRD418_OUT_OF_MEMORY = 12,    /* krd418_job_new could not allocate the job */
    /* The file conversion: which step failed; *system_error holds the system's reason. */
    KRD418_OPEN_INPUT = 20,
    KRD418_OPEN_OUTPUT = 21,
    KRD418_READ = 22,
    KRD418_WRITE = 23,
    KRD418_CLOSE_OUTPUT = 24, /* cutting or closing the output */
    KRD418_RESOURCES = 25,    /* the run's memory or threads could not be had */
    KRD418_CANCELLED = 26     /* the run was cancelled; the output holds an exact prefix */
} krd418_status;

typedef enum krd418_text {
    KRD418_TEXT_SHIFT_JIS = 0, /* the bytes krd418 writes on standard output */
    KRD418_TEXT_UTF8 = 1
} krd418_text;

/* The text for a status, NUL-terminated; its length without the NUL in *size when size is
 * not null. For the four refusals, krd418's message (in Shift_JIS or UTF-8); for the
 * others a short English sentence in ASCII. Never null. */
KRD418_API const char* krd418_message(krd418_status status, krd418_text text, size_t* size);

/* What a status means, as one English sentence in ASCII, NUL-terminated, for every status
 * (the four refusals included), for programs whose users read English. Never null. */
KRD418_API const char* krd418_status_text(krd418_status status);

/* The library's version: "MAJOR.MINOR.PATCH", and MAJOR * 10000 + MINOR * 100 + PATCH. */
KRD418_API const char* krd418_version(void);
KRD418_API unsigned krd418_version_number(void);

/* ---- The job ---------------------------------------------------------------------- */

typedef struct krd418_job krd418_job;

/* Sets up a job from the record size argument ("S80") and `field_count` field arguments
 * ("/8-12"), read as krd418 reads them. On a refusal *job is null and the status says
 * which. The job is freed by krd418_job_free. */
KRD418_API krd418_status krd418_job_new(const char* record_size, const char* const* fields,
                                        size_t field_count, krd418_job** job);

/* The same from a whole krd418 argument vector, INPUT OUTPUT S<length> [/<start>-<length>]
 * after argv[0] (the program's name, not read), with all four refusals; the file names are
 * checked for presence only. */
KRD418_API krd418_status krd418_job_from_arguments(int argc, const char* const* argv,
                                                   krd418_job** job);

KRD418_API void krd418_job_free(krd418_job* job);

KRD418_API size_t krd418_job_record_size(const krd418_job* job);

/* ---- One call ------------------------------------------------------------------------ */

/* Converts every whole record of the input, as if the input were a file krd418 reads: the
 * bytes after the last whole record are ignored. `output` needs room for the whole records
 * (input_size rounded down to the record size); it may be `input` itself, but may not
 * overlap it otherwise. The output's length goes to *output_size. */
KRD418_API krd418_status krd418_convert(const krd418_job* job, const void* input, size_t input_size,
                                        void* output, size_t output_capacity, size_t* output_size);

/* Converts `records` whole records with the raw-run flag carried in and out through
 * *raw_run (0 outside a run, 1 inside), for callers who keep the state themselves. */
KRD418_API krd418_status krd418_convert_records(const krd418_job* job, const void* input,
                                                size_t records, void* output,
                                                size_t output_capacity, int* raw_run,
                                                size_t* output_size);

/* ---- Streaming ----------------------------------------------------------------------- */

typedef struct krd418_in_buffer {
    const void* src;
    size_t size; /* bytes in src */
    size_t pos;  /* bytes read so far; updated by the call */
} krd418_in_buffer;

typedef struct krd418_out_buffer {
    void* dst;
    size_t size; /* room in dst */
    size_t pos;  /* bytes written so far; updated by the call */
} krd418_out_buffer;

/* A stream's state, owned by the caller: set it up with krd418_stream_init, then pass
 * the records in any pieces. */
typedef struct krd418_stream {
    const krd418_job* job;
    int raw_run;
} krd418_stream;

KRD418_API void krd418_stream_init(krd418_stream* stream, const krd418_job* job);

/* Converts as many whole records from in->src + in->pos as there are and as out has room
 * for (a record's full size each), and moves both positions on. A partial record at the
 * end of the input is left unread: the caller passes it again with the bytes that follow.
 * Neither buffer may overlap the other. The call may use the room of the records it
 * converts (a record's size each from out->pos), though it moves out->pos only past the
 * bytes it gives; the bytes after that room are not touched. A position past its buffer's
 * size, or a null buffer with records to convert, is KRD418_INVALID_ARGUMENT, with
 * nothing read, written or moved. */
KRD418_API krd418_status krd418_stream_convert(krd418_stream* stream, krd418_in_buffer* in,
                                               krd418_out_buffer* out);

/* ---- Stretches: one file converted in pieces, in any order ----------------------------
 *
 * A stretch of whole records converted as if entered outside a raw run gives its output
 * length (the same for either entry state), its exit state for each entry state, and its
 * head: the records whose output differs when the stretch is entered inside a run. Once
 * the entry states are known (each stretch's entry is the exit of the one before it, and
 * the first enters outside), a stretch entered inside redoes its head with
 * krd418_fix_stretch_head. The pieces joined in order are krd418's output. */
typedef struct krd418_stretch {
    size_t output_size;
    int exit_if_outside;
    int exit_if_inside;
    size_t head_records;
    int head_closed; /* a run-ending byte lies in the head's last record */
} krd418_stretch;

/* Converts the whole records of `input_size` bytes (the rest is ignored) into `output`,
 * which may be `input`. A stretch of no whole record passes either entry state on
 * unchanged (exit_if_outside 0, exit_if_inside 1, no head). */
KRD418_API krd418_status krd418_convert_stretch(const krd418_job* job, const void* input,
                                                size_t input_size, void* output,
                                                size_t output_capacity, krd418_stretch* stretch);

/* For a stretch entered inside a raw run: converts its head again over the first bytes of
 * `output`, which holds what krd418_convert_stretch wrote. `input` holds the stretch's
 * records as read (at least the head's); it may not be `output` when the stretch was
 * converted in place. The head's output length goes to *head_size. */
KRD418_API krd418_status krd418_fix_stretch_head(const krd418_job* job, const void* input,
                                                 const krd418_stretch* stretch, void* output,
                                                 size_t* head_size);

/* ---- Files --------------------------------------------------------------------------- */

typedef struct krd418_file_result {
    /* The system's error number for the failed step (errno), else 0; or one of the
     * library's own refusals: -1 another process holds a lock on the file, -2 the output
     * is the input file, -3 the input became shorter while it was read, -4 the input
     * changed while it was read (a part read twice differed). */
    int system_error;
    uint64_t written; /* output bytes written; on failure an exact prefix of the output */
    char reason[128]; /* the reason as text, NUL-terminated; empty on success */
} krd418_file_result;

/* Converts the input file into the output file with `threads` threads (0: krd418-parallel's
 * default, as many as pay with the kernel set in use and never more than the cores this
 * process may run on), with krd418's bytes and file rules. `result` may be null.
 *
 * The call never ends its host: a write to a closed pipe or socket is KRD418_WRITE with
 * system_error EPIPE, and one past the file size limit (RLIMIT_FSIZE, `ulimit -f`) is
 * KRD418_WRITE with EFBIG. For the length of the call SIGPIPE and SIGXFSZ are blocked in
 * the calling thread (the threads the call starts inherit that mask), and one raised by
 * the call's own writes is taken before it returns; the thread's signal mask is then
 * restored as it was, and the process's signal dispositions are never changed. A SIGPIPE
 * or SIGXFSZ already pending when the call begins is left pending. (On Windows, where
 * neither signal exists, none of this is needed.) */
KRD418_API krd418_status krd418_convert_file(const krd418_job* job, const char* input_name,
                                             const char* output_name, unsigned threads,
                                             krd418_file_result* result);

/* Asked by krd418_convert_file_cancellable after each chunk of the work is written and,
 * for an input read in order (a pipe, a FIFO, a device), after every read and every 0.1 s
 * while it has nothing to give; from any of the run's threads but never by two at once; `context`
 * is the one given to the call. A non-zero answer stops the run. */
typedef int (*krd418_cancel_callback)(void* context);

/* krd418_convert_file, asking `cancel` (which may be null: never cancelled) as it goes.
 * When it answers non-zero the run stops with KRD418_CANCELLED: the whole records already
 * read are written, no further byte is, the output is cut to result->written bytes, an
 * exact prefix of krd418's output, and the callback is not asked again. A failure found first (a
 * read or a write) is reported instead. */
KRD418_API krd418_status krd418_convert_file_cancellable(const krd418_job* job,
                                                         const char* input_name,
                                                         const char* output_name, unsigned threads,
                                                         krd418_cancel_callback cancel,
                                                         void* context, krd418_file_result* result);

#ifdef __cplusplus
}
#endif

#endif /* KRD418_H */
