/* Converts the bundled sample in memory with libkrd418 and writes the Shift_JIS bytes to
 * standard output:  convert_sample sample.ebc > sample.sjis
 * Exit status 0 on success, 1 on failure (with the reason on standard error). */
#include <krd418.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: convert_sample FILE\n");
        return 1;
    }
    /* The job: krd418's own arguments, read once. */
    const char* fields[] = {"/8-12", "/24-10"};
    krd418_job* job = NULL;
    krd418_status status = krd418_job_new("S40", fields, 2, &job);
    if (status != KRD418_OK) {
        fprintf(stderr, "%s\n", krd418_message(status, KRD418_TEXT_UTF8, NULL));
        return 1;
    }

    static unsigned char input[1 << 16];
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        krd418_job_free(job);
        return 1;
    }
    const size_t size = fread(input, 1, sizeof input, file);
    fclose(file);

    /* One call, in place: the output is never longer than the records. */
    size_t output_size = 0;
    status = krd418_convert(job, input, size, input, sizeof input, &output_size);
    krd418_job_free(job);
    if (status != KRD418_OK) {
        fprintf(stderr, "%s\n", krd418_message(status, KRD418_TEXT_UTF8, NULL));
        return 1;
    }
    return fwrite(input, 1, output_size, stdout) == output_size ? 0 : 1;
}
