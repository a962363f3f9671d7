// Fuzz target: the host codes' shift-state machine. Records of any bytes, with binary fields,
// converted one after another with one counts; each record is checked against a model
// written apart from the conversion (it cuts the record into tokens first and writes them
// after), in place against out of place, blank against drop, and strict against the
// counts.
//
// Input layout (bytes past the end read as 0x00):
//   1 byte    options: bits 0-1 the code, bit 2 shift_jis, bit 3 the microsoft mapping
//   1 byte    record size, 1 + value
//   1 byte    binary fields in use, as int8 (any value: the table's count)
//   10 slots  the start and the length, each 1 byte read as int8
//   the rest  the records; an incomplete last record is left out
#include "convert/host_code.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_host_code: %s\n", what);
    std::abort();
}

// A token of a record: what the model writes for it.
enum class Token { binary, raw, single, shift, so_inside, lone, pair };

struct Model {
    Bytes blank;   // the output under ShiftCodes::blank
    Bytes dropped; // under ShiftCodes::drop
    std::uint64_t faults[kHostFaultKinds] = {};
    bool raw_run = false;
};

// The model: first the record is cut into tokens by its shift state, then each token written.
Model model(const HostCodeTable& table, const FieldTable& binary, const Bytes& record,
            bool raw_run) {
    const std::size_t n = record.size();
    std::vector<bool> is_binary(n, false);
    const int slots = binary.count < kFieldSlots ? binary.count : kFieldSlots;
    for (int s = 0; s < slots; ++s) {
        const FieldSpec f = binary.slots[s];
        if (f.start < 0 || f.length <= 0) continue;
        for (std::int64_t p = f.start; p < std::int64_t{f.start} + f.length; ++p)
            if (p < static_cast<std::int64_t>(n)) is_binary[static_cast<std::size_t>(p)] = true;
    }
    struct Piece {
        Token token;
        std::size_t at;
    };
    std::vector<Piece> pieces;
    bool double_byte = false;
    bool open_lead = false;
    std::size_t lead_at = 0;
    Model m;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = record[i];
        if (is_binary[i]) {
            if (open_lead) pieces.push_back({Token::lone, lead_at});
            open_lead = false;
            pieces.push_back({Token::binary, i});
        } else if (!double_byte) {
            if (raw_run) {
                pieces.push_back({Token::raw, i});
                raw_run = (b & 0x0C) != 0x0C;
            } else if (b == 0x00) {
                pieces.push_back({Token::raw, i});
                raw_run = true;
            } else if (b == 0x0E || b == 0x0F) {
                pieces.push_back({Token::shift, i});
                double_byte = b == 0x0E;
            } else {
                pieces.push_back({Token::single, i});
            }
        } else if (b == 0x0E || b == 0x0F) {
            if (open_lead) pieces.push_back({Token::lone, lead_at});
            open_lead = false;
            pieces.push_back({b == 0x0F ? Token::shift : Token::so_inside, i});
            double_byte = b == 0x0E;
        } else if (open_lead) {
            pieces.push_back({Token::pair, lead_at});
            open_lead = false;
        } else {
            open_lead = true;
            lead_at = i;
        }
    }
    if (open_lead) pieces.push_back({Token::lone, lead_at});
    m.raw_run = raw_run;
    // The open stretch is counted, its lone byte with it and not as a lone byte.
    if (double_byte) {
        ++m.faults[kHostOpenStretch];
        if (open_lead) --m.faults[kHostOddByte];
    }
    for (const Piece& p : pieces) {
        const std::uint8_t b = record[p.at];
        switch (p.token) {
        case Token::binary:
        case Token::raw:
            m.blank.push_back(b);
            m.dropped.push_back(b);
            break;
        case Token::shift:
            m.blank.push_back(0x20);
            break;
        case Token::so_inside:
            ++m.faults[kHostSoInStretch];
            m.blank.push_back(0x1A);
            m.dropped.push_back(0x1A);
            break;
        case Token::lone:
            ++m.faults[kHostOddByte];
            m.blank.push_back(0x1A);
            m.dropped.push_back(0x1A);
            break;
        case Token::single: {
            const std::uint16_t t = table.singles[b];
            if (t == kNoMapping) ++m.faults[kHostUnmapped];
            const std::uint8_t out = t == kNoMapping ? 0x1A : static_cast<std::uint8_t>(t);
            m.blank.push_back(out);
            m.dropped.push_back(out);
            break;
        }
        case Token::pair: {
            const std::uint16_t t = table.pairs[(b << 8) | record[p.at + 1]];
            if (t == 0) ++m.faults[kHostUnmapped];
            const std::uint16_t out = t == 0 ? 0x81AC : t;
            for (Bytes* o : {&m.blank, &m.dropped}) {
                o->push_back(static_cast<std::uint8_t>(out >> 8));
                o->push_back(static_cast<std::uint8_t>(out));
            }
            break;
        }
        }
    }
    return m;
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : (++at, 0); }
};

HostCodeTable* shared_table() {
    static auto* table = new HostCodeTable;
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader reader{data, size};
    const std::uint8_t flags = reader.byte();
    const std::size_t record_size = 1 + std::size_t{reader.byte()};
    FieldTable binary{};
    binary.count = static_cast<std::int8_t>(reader.byte());
    for (FieldSpec& slot : binary.slots) {
        slot.start = static_cast<std::int8_t>(reader.byte());
        slot.length = static_cast<std::int8_t>(reader.byte());
    }
    const HostCode codes[] = {HostCode::ibm930, HostCode::ibm939, HostCode::ibm1390,
                              HostCode::ibm1399};
    HostCodeTable& table = *shared_table();
    set_up_host_table(codes[flags & 3], (flags & 4) ? HostTarget::shift_jis : HostTarget::cp932,
                      (flags & 8) ? HostMapping::microsoft : HostMapping::ibm, &table);

    HostCodeOptions options = default_host_code_options(&table);
    options.binary = binary;
    HostCodeOptions drop = options;
    drop.shift_codes = ShiftCodes::drop;
    HostCodeOptions strict = options;
    strict.strict = true;

    HostCodeCounts blank_counts{};
    HostCodeCounts drop_counts{};
    HostCodeCounts in_place_counts{};
    bool model_raw_run = false;
    for (std::size_t at = reader.at; at + record_size <= size; at += record_size) {
        const Bytes record(data + at, data + at + record_size);
        const Model m = model(table, binary, record, model_raw_run);

        HostCodeCounts before = blank_counts;
        Bytes out(record_size + 1, 0xEE);
        const std::size_t written =
            convert_host_record(options, record.data(), record_size, out.data(), blank_counts);
        check(written == record_size, "blank: the record's length changed");
        check(out[record_size] == 0xEE, "wrote past the record");
        out.resize(written);
        check(out == m.blank, "blank: differs from the model");
        check(blank_counts.raw_run == m.raw_run, "the raw-run state differs from the model");
        std::uint64_t faults = 0;
        for (int k = 0; k < kHostFaultKinds; ++k) {
            check(blank_counts.faults[k].count - before.faults[k].count == m.faults[k],
                  "a fault count differs from the model");
            faults += m.faults[k];
        }
        model_raw_run = m.raw_run;

        Bytes dropped(record_size);
        dropped.resize(
            convert_host_record(drop, record.data(), record_size, dropped.data(), drop_counts));
        check(dropped == m.dropped, "drop: differs from the model");

        Bytes in_place = record;
        in_place.resize(convert_host_record(options, in_place.data(), record_size, in_place.data(),
                                            in_place_counts));
        check(in_place == out, "in place differs");

        HostCodeCounts strict_counts{};
        strict_counts.raw_run = before.raw_run;
        Bytes strict_out(record_size);
        const std::size_t strict_written = convert_host_record(strict, record.data(), record_size,
                                                               strict_out.data(), strict_counts);
        check((strict_written == kHostRecordFailed) == (faults > 0),
              "strict fails exactly on a record with a fault");
        if (faults > 0) {
            std::uint64_t counted = 0;
            for (const auto& f : strict_counts.faults)
                counted += f.count;
            check(counted == 1, "strict stops at the first fault");
        }
    }
    return 0;
}
