// Fuzz target: the C library's buffer calls with hostile sizes. A job made through the
// public call is fed the input's records through the stream (pieces and output room of any
// length, positions at, past and far past their buffers' ends, null buffers), the records
// call (room one record short, any raw-run value) and stretches (cut anywhere, trailing
// bytes, room one record short, heads fixed from copies of the head's records alone). Every
// buffer is exactly as long as the call is told, so AddressSanitizer sees any byte read or
// written past it; every way must give the one call's bytes, and every refusal must leave
// the caller's buffers and positions as they were.
//
// Input layout (integers little-endian; bytes past the end read as 0x00):
//   1 byte    record size, 1 + value % 48
//   1 byte    fields, value % 4
//   2 bytes   each field: its start and its length, each value % 64
//   8 bytes   seed of the pieces, the cuts and the hostile values
//   the rest  the input records, with whatever partial record ends them
#include "library/krd418.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_library: %s\n", what);
    std::abort();
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint64_t bytes(int count) {
        std::uint64_t value = 0;
        for (int k = 0; k < count; ++k, ++at)
            value |= static_cast<std::uint64_t>(at < size ? data[at] : 0) << (8 * k);
        return value;
    }
};

// A position past a buffer of `size` bytes: just past, a little past, or far past.
std::size_t past(std::size_t size, std::mt19937_64& random) {
    switch (random() % 3) {
    case 0:
        return size + 1;
    case 1:
        return size + 1 + random() % 4096;
    default:
        return std::numeric_limits<std::size_t>::max() - random() % 2;
    }
}

// A heap copy exactly `size` bytes long (at least one byte allocated, none of it used when
// `size` is 0), so that ASan sees any access past it.
struct Exact {
    std::unique_ptr<unsigned char[]> bytes;
    explicit Exact(std::size_t size) : bytes(new unsigned char[size == 0 ? 1 : size]) {}
};

Bytes stream_pieces(const krd418_job* job, const Bytes& input, std::size_t record,
                    std::mt19937_64& random) {
    krd418_stream stream;
    krd418_stream_init(&stream, job);
    Bytes pending, output;
    std::size_t at = 0;
    for (int round = 0; round < 100000; ++round) {
        const std::size_t piece =
            std::min<std::size_t>(input.size() - at, random() % (3 * record + 2));
        pending.insert(pending.end(), input.begin() + static_cast<std::ptrdiff_t>(at),
                       input.begin() + static_cast<std::ptrdiff_t>(at + piece));
        at += piece;
        // Sometimes the positions start further on (by whole records or not), past bytes
        // the caller has used already: 0xEE in the input, never to be read.
        const std::size_t in_skip = random() % 4 == 0 ? random() % (2 * record + 1) : 0;
        const std::size_t out_skip = random() % 4 == 0 ? random() % (2 * record + 1) : 0;
        // The last rounds with room for everything, so that the stream ends.
        const std::size_t room_size =
            out_skip +
            (at == input.size() && round % 4 == 3 ? pending.size() : random() % (4 * record + 1));
        Exact in_copy(in_skip + pending.size()), room(room_size);
        std::fill(in_copy.bytes.get(), in_copy.bytes.get() + in_skip, 0xEE);
        std::copy(pending.begin(), pending.end(), in_copy.bytes.get() + in_skip);
        std::fill(room.bytes.get(), room.bytes.get() + room_size, 0xDD);
        krd418_in_buffer in{in_copy.bytes.get(), in_skip + pending.size(), in_skip};
        krd418_out_buffer out{room.bytes.get(), room_size, out_skip};
        const int raw_before = stream.raw_run;
        const std::size_t could =
            std::min(pending.size() / record, (room_size - out_skip) / record);

        // A hostile call first: a position past its buffer, or a null buffer with work.
        krd418_in_buffer bad_in = in;
        krd418_out_buffer bad_out = out;
        const unsigned hostile = random() % 6;
        if (hostile == 0) bad_in.pos = past(in.size, random);
        if (hostile == 1) bad_out.pos = past(out.size, random);
        if (hostile == 2) bad_in.src = nullptr;
        if (hostile == 3) bad_out.dst = nullptr;
        if (hostile < 4) {
            const krd418_in_buffer saved_in = bad_in;
            const krd418_out_buffer saved_out = bad_out;
            const bool refused = hostile < 2 || could > 0;
            check(krd418_stream_convert(&stream, &bad_in, &bad_out) ==
                      (refused ? KRD418_INVALID_ARGUMENT : KRD418_OK),
                  "a hostile stream call's status");
            check(bad_in.pos == saved_in.pos && bad_out.pos == saved_out.pos &&
                      bad_in.size == saved_in.size && bad_out.size == saved_out.size &&
                      bad_in.src == saved_in.src && bad_out.dst == saved_out.dst,
                  "a hostile stream call moved a position");
            check(stream.raw_run == raw_before, "a hostile stream call changed the state");
            for (std::size_t k = 0; k < room_size; ++k)
                check(room.bytes[k] == 0xDD, "a hostile stream call wrote");
        }

        check(krd418_stream_convert(&stream, &in, &out) == KRD418_OK, "a stream call refused");
        check(in.pos >= in_skip && in.pos <= in.size && out.pos >= out_skip && out.pos <= out.size,
              "a stream position out of its buffer");
        check(in.pos - in_skip == could * record, "a stream converted other than it could");
        for (std::size_t k = 0; k < out_skip; ++k)
            check(room.bytes[k] == 0xDD, "a stream wrote before its position");
        // The room of the records converted may be used; none past it.
        for (std::size_t k = out_skip + could * record; k < room_size; ++k)
            check(room.bytes[k] == 0xDD, "a stream wrote past the room of its records");
        output.insert(output.end(), room.bytes.get() + out_skip, room.bytes.get() + out.pos);
        pending.erase(pending.begin(),
                      pending.begin() + static_cast<std::ptrdiff_t>(in.pos - in_skip));
        if (at == input.size() && pending.size() < record) return output;
    }
    check(false, "the stream never ended");
    return output;
}

Bytes in_stretches(const krd418_job* job, const Bytes& input, std::size_t record,
                   std::mt19937_64& random) {
    const std::size_t records = input.size() / record;
    std::vector<std::size_t> cuts{0};
    const std::uint64_t spacing = 1 + random() % 6;
    for (std::size_t r = 0; r <= records; ++r) {
        if (r > 0 && r < records && random() % spacing == 0) cuts.push_back(r);
        // Now and then a stretch of no record, which must pass the state on unchanged.
        if (random() % 16 == 0) cuts.push_back(r);
    }
    cuts.push_back(records);
    Bytes joined;
    int entry = 0;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const std::size_t count = cuts[k + 1] - cuts[k];
        // The stretch with a partial record after it, which is ignored.
        const std::size_t trailing = input.size() / record == cuts[k + 1]
                                         ? input.size() - records * record
                                         : random() % record;
        const std::size_t size = count * record + trailing;
        Exact piece(size), output(count * record);
        std::copy(input.begin() + static_cast<std::ptrdiff_t>(cuts[k] * record),
                  input.begin() + static_cast<std::ptrdiff_t>(cuts[k] * record + size),
                  piece.bytes.get());
        krd418_stretch stretch{};
        if (count > 0) {
            check(krd418_convert_stretch(job, piece.bytes.get(), size, output.bytes.get(),
                                         count * record - 1, &stretch) == KRD418_OUTPUT_TOO_SMALL,
                  "a stretch with a record's room too little");
        }
        const bool in_place = random() % 2 == 0;
        unsigned char* out = in_place ? piece.bytes.get() : output.bytes.get();
        check(krd418_convert_stretch(job, piece.bytes.get(), size, out,
                                     in_place ? size : count * record, &stretch) == KRD418_OK,
              "a stretch refused");
        check(stretch.output_size <= count * record, "a stretch's output longer than its input");
        check(stretch.head_records <= count, "a head longer than its stretch");
        check(stretch.head_closed == 0 || stretch.head_records > 0, "a closed empty head");
        check(stretch.head_closed != 0 || stretch.head_records == count,
              "an open head short of its stretch");
        check(stretch.head_closed != 0 || stretch.exit_if_inside == 1,
              "a run open at the start ended without a run end");
        if (entry != 0) {
            // The head's records alone, from a copy as long as they are.
            Exact head(stretch.head_records * record);
            std::copy(input.begin() + static_cast<std::ptrdiff_t>(cuts[k] * record),
                      input.begin() +
                          static_cast<std::ptrdiff_t>((cuts[k] + stretch.head_records) * record),
                      head.bytes.get());
            std::size_t head_size = 0;
            check(krd418_fix_stretch_head(job, head.bytes.get(), &stretch, out, &head_size) ==
                      KRD418_OK,
                  "a head's fix refused");
            check(head_size <= stretch.output_size, "a head's output longer than its stretch's");
        }
        joined.insert(joined.end(), out, out + stretch.output_size);
        entry = entry != 0 ? stretch.exit_if_inside : stretch.exit_if_outside;
    }
    return joined;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader reader{data, size};
    const std::size_t record = 1 + reader.bytes(1) % 48;
    const auto field_count = static_cast<std::size_t>(reader.bytes(1) % 4);
    std::string field_texts[3];
    const char* fields[3];
    for (std::size_t k = 0; k < field_count; ++k) {
        const auto start = reader.bytes(1) % 64;
        const auto length = reader.bytes(1) % 64;
        field_texts[k] = "/" + std::to_string(start) + "-" + std::to_string(length);
        fields[k] = field_texts[k].c_str();
    }
    const std::string size_text = "S" + std::to_string(record);
    std::mt19937_64 random(reader.bytes(8));
    krd418_job* job = nullptr;
    if (krd418_job_new(size_text.c_str(), fields, field_count, &job) != KRD418_OK) {
        check(job == nullptr, "a refused job was made");
        return 0;
    }
    check(krd418_job_record_size(job) == record, "the job's record size");
    Bytes input;
    if (reader.at < size) input.assign(data + reader.at, data + size);
    const std::size_t records = input.size() / record;

    // The one call, into room exactly as long as the whole records, and one byte short.
    Exact one_input(input.size()), one_output(records * record);
    std::copy(input.begin(), input.end(), one_input.bytes.get());
    std::size_t one_size = 0;
    check(krd418_convert(job, one_input.bytes.get(), input.size(), one_output.bytes.get(),
                         records * record, &one_size) == KRD418_OK,
          "the one call refused");
    const Bytes expected(one_output.bytes.get(), one_output.bytes.get() + one_size);
    if (records > 0) {
        check(krd418_convert(job, one_input.bytes.get(), input.size(), one_output.bytes.get(),
                             records * record - 1, &one_size) == KRD418_OUTPUT_TOO_SMALL,
              "the one call with a byte too little");
    }

    // The records call in two parts, any non-zero raw-run value standing for inside.
    const std::size_t half = records == 0 ? 0 : random() % (records + 1);
    Exact first(half * record), second((records - half) * record);
    int raw_run = 0;
    std::size_t first_size = 0, second_size = 0;
    check(krd418_convert_records(job, one_input.bytes.get(), half, first.bytes.get(), half * record,
                                 &raw_run, &first_size) == KRD418_OK,
          "the records call refused");
    if (raw_run != 0) raw_run = static_cast<int>(random() | 1);
    check(krd418_convert_records(job, one_input.bytes.get() + half * record, records - half,
                                 second.bytes.get(), (records - half) * record, &raw_run,
                                 &second_size) == KRD418_OK,
          "the records call refused");
    Bytes parts(first.bytes.get(), first.bytes.get() + first_size);
    parts.insert(parts.end(), second.bytes.get(), second.bytes.get() + second_size);
    check(parts == expected, "the records call in two parts differs from the one call");

    const Bytes streamed = stream_pieces(job, input, record, random);
    check(streamed == expected, "the stream differs from the one call");
    check(in_stretches(job, input, record, random) == expected,
          "the stretches joined differ from the one call");
    krd418_job_free(job);
    return 0;
}
