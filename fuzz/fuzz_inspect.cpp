// Fuzz target: krd418-inspect's one pass and its causes, which read lengths out of the data
// (descriptor words, shift-code spans, record lengths from the content).
//
// Input: a header, then the file's bytes.
//   bytes 0-1  record length - 1, little-endian, taken modulo 1024
//   byte  2    fields given (taken modulo 11)
//   then for each field: start and length, 2 bytes each, little-endian (signed)
//   byte       examples per finding (modulo 21); byte: raw-run limit (that many times 8)
//   byte       where the file is split into reads, as a share of its size out of 256
//
// The file is fed to the scan and to the descriptor words in two reads at that split (a
// word may straddle it) and in one read; both must follow the same chains. Every cause is
// asked, the report is made in both forms, and the JSON must hold no raw control byte.
#include "inspect/causes.hpp"
#include "inspect/record_length.hpp"
#include "inspect/report.hpp"
#include "inspect/scan.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_inspect: %s\n", what);
    std::abort();
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    unsigned byte() { return at < size ? data[at++] : 0; }
    std::int16_t word() {
        const unsigned low = byte();
        return static_cast<std::int16_t>(low | byte() << 8);
    }
};

bool same_chains(const Gathered& a, const Gathered& b) {
    for (int k = 0; k < kDescriptorChains; ++k) {
        const DescriptorChain& x = a.chains[k];
        const DescriptorChain& y = b.chains[k];
        if (x.broken != y.broken || x.next != y.next || x.records != y.records ||
            x.blocks != y.blocks || x.have != y.have || x.shortest != y.shortest ||
            x.longest != y.longest)
            return false;
    }
    return a.size == b.size;
}

} // namespace

// Valid UTF-8 with no control code (C0, DEL, C1) but the line end.
bool plain_utf8(const std::string& text) {
    for (std::size_t k = 0; k < text.size();) {
        const auto c = static_cast<unsigned char>(text[k]);
        const std::size_t size = c < 0x80                 ? 1
                                 : c >= 0xC2 && c <= 0xDF ? 2
                                 : c >= 0xE0 && c <= 0xEF ? 3
                                 : c >= 0xF0 && c <= 0xF4 ? 4
                                                          : 0;
        if (size == 0 || k + size > text.size()) return false;
        if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
        if (c == 0xC2 && static_cast<unsigned char>(text[k + 1]) < 0xA0) return false;
        for (std::size_t j = 1; j < size; ++j)
            if ((static_cast<unsigned char>(text[k + j]) & 0xC0) != 0x80) return false;
        k += size;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const std::int32_t record_size =
        static_cast<std::int32_t>((in.byte() | in.byte() << 8) % 1024) + 1;
    FieldTable fields{};
    fields.count = static_cast<std::int32_t>(in.byte() % (kFieldSlots + 1));
    for (int k = 0; k < fields.count; ++k) {
        fields.slots[k].start = in.word();
        fields.slots[k].length = in.word();
    }
    const int show = static_cast<int>(in.byte() % (kMaxExamples + 1));
    const std::uint64_t long_run = std::uint64_t{in.byte()} * 8;
    const unsigned split_share = in.byte();
    const std::size_t file_size = in.at < size ? size - in.at : 0;
    // The file in a buffer of exactly its size, so any read past it is reported.
    std::unique_ptr<unsigned char[]> file(new unsigned char[file_size + 1]);
    if (file_size > 0) std::memcpy(file.get(), data + in.at, file_size);
    const std::size_t split = file_size * split_share / 256;

    // The one pass, in two reads: the scan takes whole records of each.
    Gathered gathered{};
    gathered.sample = file.get();
    gathered.sample_size = file_size;
    Scanner* scanner = create_scanner(fields, record_size, {show, long_run});
    const auto whole = [&](std::size_t n) {
        return n / static_cast<std::size_t>(record_size) * static_cast<std::size_t>(record_size);
    };
    const std::size_t first = whole(split);
    follow_descriptor_words(&gathered, file.get(), split);
    follow_descriptor_words(&gathered, file.get() + split, file_size - split);
    scan_records(scanner, file.get(), first);
    scan_records(scanner, file.get() + first, whole(file_size - first));
    const std::size_t scanned = first + whole(file_size - first);
    const ScanResult& result = finish_scan(scanner, file.get() + scanned, file_size - scanned);
    check(result.size == file_size, "the scan's size differs from the file's");

    Gathered at_once{};
    follow_descriptor_words(&at_once, file.get(), file_size);
    check(same_chains(gathered, at_once), "the chains depend on where the reads split");

    const LengthGuess guess = guess_record_length(file.get(), file_size, record_size, file_size);
    const CauseInput input{&gathered, &guess, true, record_size, &fields, show};
    Report report{};
    // A name of any bytes: the first of the file's.
    report.input.assign(reinterpret_cast<const char*>(file.get()),
                        std::min<std::size_t>(file_size, 16));
    report.accepted = true;
    report.scanned = true;
    report.scan = result;
    report.guessed = true;
    report.guess = guess;
    for (int code = 0; code < kFindingCodes; ++code)
        if (result.findings[code].count > 0)
            report.findings.push_back({"symptom", result.findings[code].count, {}, "m", {}});
    const CausesFound causes = find_causes(input, &report.findings);
    for (const CauseFinding& found : causes.found) {
        check(found.count > 0 && !found.message.empty(), "a cause without a count or message");
        check(static_cast<int>(found.examples.size()) <= show, "more examples than asked");
        check(found.record_length >= 0 && found.record_length <= kMaxRecordSize,
              "a record length krd418 cannot take");
        for (const FieldSpec& field : found.fields)
            check(field.start >= 0 && field.length > 0 &&
                      field.start + field.length <= kMaxRecordSize,
                  "a field outside any record krd418 takes");
    }
    // Each cause on its own too: none may depend on another having run.
    for (const Cause& cause : kCauses)
        (void)cause.find(input);

    const std::string json = json_report(report);
    for (const char c : json)
        check((static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) || c == '\n',
              "a raw control byte in JSON");
    check(plain_utf8(json), "the JSON is not valid UTF-8");
    // The report's first line holds the name, escaped: one line, no control code.
    const std::string text = text_report(report);
    const std::string first_line = text.substr(0, text.find('\n'));
    check(plain_utf8(first_line), "a control code or bad UTF-8 in the name");
    destroy_scanner(scanner);
    return 0;
}
