/*
 * Tests the stretch functions, which let a span of records be converted before its entry raw-run
 * state is known. convert_stretch converts as if the span were entered outside a run and reports
 * two things: the head, meaning the leading records that would differ if it were entered inside,
 * and the exit state for each entry state. stretch_exit picks the exit for a given entry,
 * fix_stretch_head redoes the head from the original input when the entry was inside, and the lazy
 * pair convert_stretch_outside and enter_stretch_inside split the same work. Splits into
 * stretches, converted in any order and joined left to right, must equal the reference engine's
 * single pass.
 */
#include "convert/record_loop.hpp"
#include "convert/stretch.hpp"
#include "reference_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Fills the slots in order from the first, with count equal to the number of fields given and the
// rest of the table zeroed.
FieldTable table_of(std::initializer_list<FieldSpec> fields) {
    FieldTable table{};
    for (const FieldSpec& field : fields)
        table.slots[table.count++] = field;
    return table;
}

// Lists only the sets that kernel_set_runs accepts on this CPU, each set up once, so every test
// below runs once per usable set.
std::vector<std::pair<std::string, Kernels>> all_kernels() {
    std::vector<std::pair<std::string, Kernels>> all;
    for (std::size_t k = 0; k < kKernelSetCount; ++k) {
        if (kernel_set_runs(*kKernelSets[k]))
            all.emplace_back(kKernelSets[k]->name, set_up_kernels(*kKernelSets[k]));
    }
    return all;
}

// The reference engine over whole records, entered in the given state.
Bytes reference_from(const Bytes& input, std::size_t first, std::size_t records,
                     std::int32_t record_size, const FieldTable& table, bool* raw_run) {
    Bytes output;
    const auto size = static_cast<std::size_t>(record_size);
    // raw_run is read at entry and left at the exit state, which the two-stretch test compares
    // with stretch_exit.
    for (std::size_t r = first; r < first + records; ++r)
        reference_convert_record(input.data() + r * size, record_size, table, raw_run, &output);
    return output;
}

// Stretches worked by hand from the run rule (blank 0x40, letters 0xC1-0xC9 and digits
// 0xF0-0xF9 end no run; 0x4C '<' and 0x1F do).
struct HeadCase {
    const char* name;
    std::int32_t record_size;
    FieldTable table;
    Bytes input;
    // head.records counts the leading records converted differently when the stretch is entered
    // inside a run, up to the one where that run closes, and head.closed tells whether it closes
    // within the stretch.
    StretchHead head;
    // The exit raw-run state when the stretch is entered outside a run; exit_if_inside is the same
    // for an entry inside a run.
    bool exit_if_outside;
    bool exit_if_inside;
};

// Worked: in "a 0x00 with no run end after it", a run entered from inside closes at the 0x4C in
// record 1, so the head is one closed record, and the 0x00 then opens a run with no end, so both
// exits are inside. The last two cases differ only in C4 versus C5, which skips or counts the
// field's 0x2C and moves the head's close from record 2 to record 1.
const HeadCase kHeadCases[] = {
    {"no records", 4, table_of({}), {}, {0, false}, false, true},
    {"text only: a run open at the start stays open",
     4,
     table_of({}),
     {0xC1, 0xC2, 0x40, 0xF1, 0xC3, 0xC9, 0xF0, 0x40},
     {2, false},
     false,
     true},
    {"a run end in the second record",
     4,
     table_of({}),
     {0xC1, 0xC1, 0xC1, 0xC1, 0x34, 0x1F, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1},
     {2, true},
     false,
     false},
    {"a 0x00 with no run end after it",
     4,
     table_of({}),
     {0x4C, 0xC1, 0x00, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1},
     {1, true},
     true,
     true},
    {"a run opened and closed in the stretch",
     4,
     table_of({}),
     {0xC1, 0x00, 0x12, 0x3C, 0xC1, 0xC1, 0xC1, 0xC1},
     {1, true},
     false,
     false},
    {"a run end inside a converted field does not count",
     5,
     table_of({{3, 2}}),
     {0xF2, 0xF2, 0xC4, 0x30, 0x2C, 0xC1, 0xC1, 0xC1, 0xC1, 0x4C},
     {2, true},
     false,
     false},
    {"the same bytes outside a double-byte record do count",
     5,
     table_of({{3, 2}}),
     {0xF2, 0xF2, 0xC5, 0x30, 0x2C, 0xC1, 0xC1, 0xC1, 0xC1, 0x4C},
     {1, true},
     false,
     false},
};

// Each case is converted with every kernel set into a buffer one byte longer than the input, and
// all four head and exit values are checked.
TEST(Stretch, FindsTheHeadAndTheExitStatesOfHandWorkedStretches) {
    for (const auto& [name, kernels] : all_kernels()) {
        for (const HeadCase& c : kHeadCases) {
            const RecordPlan plan = plan_records(c.table, c.record_size, kernels);
            const std::size_t records = c.input.size() / static_cast<std::size_t>(c.record_size);
            Bytes output(c.input.size() + 1, 0xEE);
            const Stretch stretch = convert_stretch(plan, c.input.data(), records, output.data());
            EXPECT_EQ(stretch.head.records, c.head.records) << name << ": " << c.name;
            EXPECT_EQ(stretch.head.closed, c.head.closed) << name << ": " << c.name;
            EXPECT_EQ(stretch.exit_if_outside, c.exit_if_outside) << name << ": " << c.name;
            EXPECT_EQ(stretch.exit_if_inside, c.exit_if_inside) << name << ": " << c.name;
        }
    }
}

// Records where runs are common and long: many bytes end no run, a few are 0x00, some
// records are double-byte records whose fields hold run ends.
Bytes random_records(std::mt19937_64& random, std::int32_t record_size, std::size_t records,
                     unsigned zero_percent, unsigned end_percent) {
    static const unsigned char kNoRunEnd[] = {0x40, 0xC1, 0xC2, 0xC9, 0xD1, 0xE2, 0xF0,
                                              0xF5, 0xF9, 0x81, 0x4B, 0x30, 0x21, 0x22};
    const auto size = static_cast<std::size_t>(record_size);
    Bytes input(size * records);
    for (std::size_t r = 0; r < records; ++r) {
        unsigned char* record = input.data() + r * size;
        for (std::size_t k = 0; k < size; ++k) {
            // pick is out of 1000, so zero_percent and end_percent count in thousandths: 20 gives
            // about 2 percent zeros.
            const auto pick = static_cast<unsigned>(random() % 1000);
            record[k] = pick < zero_percent ? 0x00
                        : pick < zero_percent + end_percent
                            ? static_cast<unsigned char>(0x0C | (random() & 0xF3))
                            : kNoRunEnd[random() % sizeof kNoRunEnd];
        }
        // A third of the records of three bytes or more get the double-byte marker.
        if (size >= 3 && random() % 3 == 0) record[0] = 0xF2, record[1] = 0xF2, record[2] = 0xC4;
    }
    return input;
}

// Converts `input` as the stretches that `cuts` (record numbers, ascending) make of it,
// in the order given by `order`, each into its own buffer and in place or not, then joins
// them as a parallel run would: the entry states one after another, heads fixed where a
// stretch was entered inside a run. `lazy` takes the lazy pair (convert_stretch_outside,
// enter_stretch_inside) instead.
Bytes convert_in_stretches(const RecordPlan& plan, const Bytes& input, std::size_t records,
                           const std::vector<std::size_t>& cuts,
                           const std::vector<std::size_t>& order, bool in_place,
                           bool lazy = false) {
    const auto size = static_cast<std::size_t>(plan.record_size);
    // Worked: cuts {3, 7} with 10 records give bounds 0, 3, 7, 10, which make three stretches of
    // 3, 4 and 3 records.
    std::vector<std::size_t> bounds{0};
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    bounds.push_back(records);
    const std::size_t count = bounds.size() - 1;
    std::vector<Bytes> outputs(count);
    std::vector<Stretch> stretches(count);
    // Each stretch is converted in the given order from a private copy of its slice, so none can
    // depend on another's output.
    for (const std::size_t k : order) {
        const std::size_t first = bounds[k], n = bounds[k + 1] - bounds[k];
        Bytes piece(input.begin() + static_cast<std::ptrdiff_t>(first * size),
                    input.begin() + static_cast<std::ptrdiff_t>((first + n) * size));
        // One guard byte is left past the piece; outputs are trimmed to output_bytes afterwards.
        outputs[k].assign(piece.size() + 1, 0xEE);
        unsigned char* out = in_place ? piece.data() : outputs[k].data();
        if (lazy) {
            const OutsideStretch outside = convert_stretch_outside(plan, piece.data(), n, out);
            // The lazy pass yields only output_bytes and the outside exit; the other fields are
            // not read on the lazy path below.
            stretches[k] = {outside.output_bytes, outside.exit_if_outside, false, {0, false}};
        } else {
            stretches[k] = convert_stretch(plan, piece.data(), n, out);
        }
        // In place, the converted bytes live in piece, so they are copied into outputs[k].
        if (in_place) std::copy(piece.begin(), piece.end(), outputs[k].begin());
        outputs[k].resize(stretches[k].output_bytes);
    }
    Bytes joined;
    // The first stretch is entered outside a run, as a single-pass conversion starts.
    bool state = false;
    for (std::size_t k = 0; k < count; ++k) {
        // The records as read again, as a run that converted in place must.
        const unsigned char* again = input.data() + bounds[k] * size;
        if (lazy) {
            const OutsideStretch outside{stretches[k].output_bytes, stretches[k].exit_if_outside};
            // Entered inside a run, enter_stretch_inside works on the stretch's output and returns
            // its exit state; entered outside, the lazy pass's result already stands.
            state = state ? enter_stretch_inside(plan, again, bounds[k + 1] - bounds[k], outside,
                                                 outputs[k].data())
                          : outside.exit_if_outside;
            joined.insert(joined.end(), outputs[k].begin(), outputs[k].end());
            continue;
        }
        if (state) {
            // Entered inside a run, the head is redone from the original input; the join matching
            // the reference shows that the bytes after the head need no change.
            const std::size_t head =
                fix_stretch_head(plan, again, stretches[k].head, outputs[k].data());
            // The fixed head cannot extend past the stretch's output.
            EXPECT_LE(head, stretches[k].output_bytes);
        }
        state = stretch_exit(stretches[k], state);
        joined.insert(joined.end(), outputs[k].begin(), outputs[k].end());
    }
    return joined;
}

struct Shape {
    std::int32_t record_size;
    FieldTable table;
};

// Sizes 1 and 2 cannot hold the three-byte marker, and lengths longer than the rest of the record,
// such as 100 from position 9 in 16, reach the record's end.
const Shape kShapes[] = {
    {1, table_of({})},
    {2, table_of({{0, 2}})},
    {3, table_of({{0, 3}})},
    {4, table_of({})},
    {7, table_of({{3, 2}, {5, 2}})},
    {16, table_of({{3, 4}, {9, 100}})},
    {80, table_of({{10, 8}, {40, 30}})},
    {333, table_of({{3, 200}, {300, 33}})},
};

// Every split into two stretches, against the reference engine, with the exit states of
// both entry states checked on each stretch alone.
TEST(Stretch, TwoStretchesJoinToTheOnePassOutputAtEverySplit) {
    std::mt19937_64 random(20261215);
    for (const auto& [name, kernels] : all_kernels()) {
        for (const Shape& shape : kShapes) {
            for (const auto& [zeros, ends] :
                 {std::pair{20u, 30u}, std::pair{5u, 2u}, std::pair{50u, 0u}}) {
                const std::size_t records = 24;
                const Bytes input = random_records(random, shape.record_size, records, zeros, ends);
                const Bytes expected = reference_convert(input, shape.record_size, shape.table);
                const RecordPlan plan = plan_records(shape.table, shape.record_size, kernels);
                // The cut runs from 0 to 24, so either stretch can be empty.
                for (std::size_t cut = 0; cut <= records; ++cut) {
                    for (const bool lazy : {false, true})
                        ASSERT_EQ(convert_in_stretches(plan, input, records, {cut}, {1, 0}, cut % 2,
                                                       lazy),
                                  expected)
                            << name << " size " << shape.record_size << " cut " << cut
                            << (lazy ? " lazy" : "");
                    // The stretch from the cut onward must report, for both entry states, the exit
                    // the reference reaches from that state.
                    for (const bool entry : {false, true}) {
                        bool raw_run = entry;
                        reference_from(input, cut, records - cut, shape.record_size, shape.table,
                                       &raw_run);
                        Bytes scratch(input.size() + 1);
                        const Stretch stretch = convert_stretch(
                            plan, input.data() + cut * static_cast<std::size_t>(shape.record_size),
                            records - cut, scratch.data());
                        ASSERT_EQ(stretch_exit(stretch, entry), raw_run)
                            << name << " size " << shape.record_size << " cut " << cut << " entry "
                            << entry;
                    }
                }
            }
        }
    }
}

// Many stretches, some of one record, converted in a random order.
TEST(Stretch, ManyStretchesInAnyOrderJoinToTheOnePassOutput) {
    std::mt19937_64 random(418);
    for (const auto& [name, kernels] : all_kernels()) {
        for (const Shape& shape : kShapes) {
            for (int iteration = 0; iteration < 20; ++iteration) {
                const std::size_t records = 1 + random() % 300;
                const Bytes input = random_records(random, shape.record_size, records,
                                                   static_cast<unsigned>(random() % 60),
                                                   static_cast<unsigned>(random() % 40));
                const Bytes expected = reference_convert(input, shape.record_size, shape.table);
                std::vector<std::size_t> cuts;
                // Each record boundary becomes a cut with a chance of one in four, so some
                // stretches hold a single record.
                for (std::size_t r = 1; r < records; ++r) {
                    if (random() % 4 == 0) cuts.push_back(r);
                }
                std::vector<std::size_t> order(cuts.size() + 1);
                std::iota(order.begin(), order.end(), std::size_t{0});
                std::shuffle(order.begin(), order.end(), random);
                const RecordPlan plan = plan_records(shape.table, shape.record_size, kernels);
                // Iterations 0 to 3 cycle through every pairing of in place or not with eager or
                // lazy.
                ASSERT_EQ(convert_in_stretches(plan, input, records, cuts, order, iteration % 2,
                                               iteration % 4 >= 2),
                          expected)
                    << name << " size " << shape.record_size << " iteration " << iteration;
            }
        }
    }
}

} // namespace
