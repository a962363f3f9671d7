// The data scan: one pass over the input that follows the record loop's rules without
// writing anything, and counts what the conversion will do and where it goes wrong.
#pragma once

#include "convert/convert_file.hpp"
#include "convert/record_loop.hpp"

#include <cstddef>
#include <cstdint>

enum class FindingCode {
    trailing_bytes,
    record_length,
    long_raw_run,
    open_raw_run,
    bad_jis,
    field_cut_by_zero,
    odd_field_length,
    short_output_record,
    control_bytes,
    fields_without_double_byte_records,
    double_byte_records_without_fields,
};
constexpr int kFindingCodes = 11;

// How an example's bytes read as text: as single bytes through the code table, or as the
// JIS X 0208 pairs of a field.
enum class ExampleText { singles, pairs };

constexpr int kMaxExamples = 20;
constexpr int kExampleBytes = 24;

struct ScanExample {
    std::uint64_t record;
    std::int32_t offset; // in the record
    std::uint64_t file_offset;
    std::uint64_t length;       // the raw run's length, for the raw-run findings
    std::int32_t window_offset; // where `bytes` begins, in the record
    std::int32_t window_size;
    unsigned char bytes[kExampleBytes];
    ExampleText text;
};

struct ScanFinding {
    std::uint64_t count;
    int examples;
    std::uint64_t last_record; // one example a record, so that one place does not fill them
    ScanExample example[kMaxExamples];
};

struct RawRunSummary {
    std::uint64_t count;
    std::uint64_t bytes;
    std::uint64_t longest_length;
    std::uint64_t longest_record;
    std::int32_t longest_offset;
    std::uint64_t crossing; // runs that go on past the end of the record they start in
};

struct ScanSettings {
    int show;               // examples kept per finding, at most kMaxExamples
    std::uint64_t long_run; // a raw run longer than this is a finding
};

struct ScanResult {
    std::uint64_t size;
    std::uint64_t records;
    std::uint64_t trailing_bytes;
    std::uint64_t double_byte_records;
    std::uint64_t fields_converted;
    std::uint64_t pairs;
    std::uint64_t output_bytes;
    // Records with a fault in a field: a pair that names no assigned cell, an odd length,
    // a 0x00 followed by other bytes.
    std::uint64_t field_fault_records;
    RawRunSummary raw_runs;
    std::uint64_t open_run_length; // the raw run still open at the end, 0 when none
    ScanFinding findings[kFindingCodes];
};

// The scanner's working state; one of these is big (the record buffer), so callers keep it
// off the stack.
struct Scanner;

Scanner* create_scanner(const FieldTable& table, std::int32_t record_size,
                        const ScanSettings& settings);
void destroy_scanner(Scanner* scanner);

// Scans whole records; `count` must be a multiple of the record size.
void scan_records(Scanner* scanner, const unsigned char* bytes, std::size_t count);

// Ends the scan: `trailing` holds the bytes after the last whole record.
const ScanResult& finish_scan(Scanner* scanner, const unsigned char* trailing,
                              std::size_t trailing_size);

// The record loop's plan for these fields; only its path of fields is used here, so the
// kernels it names are the plain ones.
RecordPlan field_path(const FieldTable& table, std::int32_t record_size);

// Whether a JIS X 0208 pair names an assigned cell.
bool is_assigned_jis_cell(unsigned char first, unsigned char second);
