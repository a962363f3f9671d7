// Fuzz target: the chain reader and the variable-length run. The input names a framing and
// an output framing and holds the file. Checked on every input:
// - the chain walked with the whole file at hand ends or breaks inside the file, every unit
//   inside it and after the one before;
// - the run, with the file's size known and as a stream, stops at the same place with the
//   same output, and that output is the reference engine's conversion of the records the
//   walk found before the break, each with its own length;
// - the `same` output of a whole chain is read back by the same framing as records of the
//   same bytes;
// - a framing that auto chooses reads the file to its end.
//
// Input layout: byte 0 the framing (kFramings in order; past them fixed:N with N from byte
// 1, 1 to 64), byte 1 as said, byte 2 the field table (0: none, else start byte 2 % 16,
// length byte 2 / 16), then the file.
#include "memory_stream.hpp"
#include "reference_engine.hpp"
#include "varlen/chain_convert.hpp"
#include "varlen/framing.hpp"
#include "varlen/survey.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_chain: %s\n", what);
    std::abort();
}

struct Buffers {
    Bytes window = Bytes(kWindowBytes);
    Bytes joined = Bytes(kMaxRecordBytes);
    Bytes converted = Bytes(kMaxRecordBytes);
    Bytes output = Bytes(kWriterBufferBytes);
    Bytes survey = Bytes(kSurveyBufferBytes);
};

struct Walk {
    std::vector<Bytes> records;
    bool whole;
    std::uint64_t broke_at;
};

Walk walk(const Bytes& file, const Framing& framing) {
    Walk result{{}, false, 0};
    ChainState state = start_chain(framing);
    Bytes pending;
    for (;;) {
        check(state.offset <= file.size(), "the walk left the file");
        const ChainUnit unit =
            peek_unit(state, file.data() + state.offset, file.size() - state.offset, file.size());
        check(unit.kind != UnitKind::more, "more bytes asked of a whole file");
        if (unit.kind == UnitKind::end) {
            result.whole = true;
            return result;
        }
        if (unit.kind == UnitKind::fault) {
            result.broke_at = unit.offset;
            return result;
        }
        check(unit.data_offset + unit.data_length <= file.size(), "a unit past the file's end");
        if (unit.kind != UnitKind::block) {
            const Bytes data(file.begin() + static_cast<std::ptrdiff_t>(unit.data_offset),
                             file.begin() +
                                 static_cast<std::ptrdiff_t>(unit.data_offset + unit.data_length));
            if (unit.kind == UnitKind::record || unit.segment_code <= 1) pending.clear();
            pending.insert(pending.end(), data.begin(), data.end());
            check(pending.size() <= kMaxRecordBytes, "a record over the limit");
            if (unit_ends_record(unit)) result.records.push_back(pending);
        }
        const std::uint64_t before = state.offset;
        take_unit(&state, unit);
        check(state.offset > before, "the chain stood still");
    }
}

struct Outcome {
    ChainOutcome outcome;
    Bytes output;
};

Outcome run(const Bytes& file, const Framing& framing, const OutputFraming& output,
            const FieldTable& table, bool size_known, Buffers& buffers) {
    MemorySource source;
    source.data = file;
    MemorySink sink;
    const ChainRun chain{
        framing, output, table, chosen_kernels(), size_known ? file.size() : kEndUnknown,
        nullptr, nullptr};
    const ChainOutcome outcome = convert_chain(chain, source.source(), sink.sink(),
                                               {buffers.window.data(), buffers.joined.data(),
                                                buffers.converted.data(), buffers.output.data()});
    return {outcome, sink.data};
}

bool read_memory_at(void* context, std::uint64_t offset, unsigned char* buffer, std::size_t size,
                    std::size_t* count) {
    const auto* file = static_cast<const Bytes*>(context);
    const std::size_t left =
        offset < file->size() ? file->size() - static_cast<std::size_t>(offset) : 0;
    *count = size < left ? size : left;
    if (*count > 0) std::memcpy(buffer, file->data() + offset, *count);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Buffers buffers;
    if (size < 3) return 0;
    Framing framing{};
    if (data[0] % (kFramingCount + 1) < kFramingCount) {
        framing = kFramings[data[0] % (kFramingCount + 1)];
    } else {
        framing = {"fixed", FramingKind::fixed, {}, 1u + data[1] % 64};
    }
    FieldTable table{};
    if (data[2] != 0) {
        table.count = 1;
        table.slots[0] = {data[2] % 16, data[2] / 16};
    }
    const Bytes file(data + 3, data + size);

    const Walk found = walk(file, framing);
    const OutputFraming none{OutputKind::none, 0};
    const Outcome known = run(file, framing, none, table, true, buffers);
    const Outcome stream = run(file, framing, none, table, false, buffers);
    check(known.output == stream.output, "size known and stream differ");
    check(known.outcome.fault == stream.outcome.fault, "size known and stream fail apart");
    check(known.outcome.fault == (found.whole ? RunFault::none : RunFault::chain),
          "the run and the walk disagree");
    if (!found.whole) {
        check(known.outcome.unit.offset == found.broke_at, "the run breaks elsewhere");
        check(stream.outcome.unit.offset == found.broke_at, "the stream breaks elsewhere");
    }
    check(known.outcome.records == found.records.size(), "records counted apart");

    Bytes expected;
    bool raw_run = false;
    std::vector<Bytes> converted;
    for (const Bytes& record : found.records) {
        std::vector<unsigned char> one;
        reference_convert_record(record.data(), static_cast<std::int32_t>(record.size()), table,
                                 &raw_run, &one);
        expected.insert(expected.end(), one.begin(), one.end());
        converted.push_back(one);
    }
    check(known.output == expected, "the output is not the reference engine's");

    if (found.whole && framing.kind != FramingKind::fixed) {
        const Outcome same = run(file, framing, {OutputKind::same, 0}, table, true, buffers);
        if (same.outcome.fault == RunFault::none) {
            const Walk back = walk(same.output, framing);
            check(back.whole, "the same output does not read back");
            check(back.records == converted, "the same output reads back other records");
        } else {
            check(same.outcome.fault == RunFault::output &&
                      same.outcome.write_fault == WriteFault::empty,
                  "the same output failed");
        }
    }

    Bytes copy = file;
    const Survey survey =
        survey_framings({&copy, read_memory_at, copy.size()}, buffers.survey.data());
    if (survey.result == SurveyResult::chosen)
        check(walk(file, kFramings[survey.chosen]).whole, "auto chose a framing that breaks");
    return 0;
}
