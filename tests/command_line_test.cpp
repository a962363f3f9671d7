/*
 * Checks the command-line parser of krd418 through its public calls. read_number is tested alone
 * on the digit rule that the record-size and field arguments rely on. parse_command_line is tested
 * through the local parse helper, first for which fault it reports and then for the CommandLine it
 * fills. fault_message is checked last, for the bytes of each fault's text.
 */
#include "cli/command_line.hpp"
#include "expected_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// fits is the expected return of read_number; value is compared only when fits is true.
struct NumberCase {
    std::string text;
    bool fits;
    std::int32_t value;
};

TEST(NumberRule, ReadsLikeTheRecordAndFieldArgumentsNeedIt) {
    // Leading ASCII white space and one sign are skipped, then digits are read up to the first
    // non-digit; no digits at all still fits and reads 0, and a non-ASCII byte before the digit
    // stops the read. Only a number outside int32 fails: 4294967376 is 2^32 + 80 and is refused
    // rather than wrapping to 80.
    const NumberCase cases[] = {
        {"80", true, 80},
        {"+80", true, 80},
        {"0080", true, 80},
        {"80abc", true, 80},
        {" \t\n\v\f\r80", true, 80},
        {"-5", true, -5},
        {"", true, 0},
        {"abc", true, 0},
        {"+", true, 0},
        {"+-5", true, 0},
        {"\xA0"
         "5",
         true, 0},
        {"00000000000000000000000000001024", true, 1024},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"4294967376", false, 0},
        {"99999999999999999999999999999", false, 0},
    };
    for (const NumberCase& c : cases) {
        // 12345 marks an untouched value, but it is never compared when the read fails, so what
        // read_number leaves there on failure is not fixed here.
        std::int32_t value = 12345;
        const bool fits = read_number(c.text.data(), c.text.data() + c.text.size(), &value);
        EXPECT_EQ(fits, c.fits) << '"' << c.text << '"';
        if (c.fits) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

// argv[0] is a program name, so the arguments begin at argv[1]; the pointers point into the
// caller's strings, which must stay unchanged until the parsed result has been read.
CommandLineFault parse(const std::vector<std::string>& arguments, CommandLine* command_line) {
    std::vector<const char*> argv{"krd418"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    return parse_command_line(static_cast<int>(argv.size()), argv.data(), command_line);
}

struct FaultCase {
    std::vector<std::string> arguments;
    CommandLineFault fault;
};

// Argument checks run in a fixed order, and the first fault wins. Fewer than two names is
// parameters. A third argument that does not begin with an uppercase S, or a missing third
// argument, is record_size_option. A size outside 1 to 1024 is record_size. Any malformed
// "/start-length", or eleven fields, is field_argument. So "s80","bad" reports the option and
// "S0","bad" reports the size. Empty file names pass.
TEST(CommandLine, ReportsTheFirstFaultInTheFixedOrder) {
    using F = CommandLineFault;
    // A 100000-digit number checks that overflow is caught at any length, not only just past
    // int32.
    const std::string long_number(100000, '9');
    const std::vector<std::string> eleven{"in",   "out",  "S80",  "/1-1", "/2-1", "/3-1",  "/4-1",
                                          "/5-1", "/6-1", "/7-1", "/8-1", "/9-1", "/10-1", "/11-1"};
    const FaultCase cases[] = {
        {{}, F::parameters},
        {{"in"}, F::parameters},
        {{"in", "out"}, F::record_size_option},
        {{"in", "out", "s80"}, F::record_size_option},
        {{"in", "out", ""}, F::record_size_option},
        {{"in", "out", " S80"}, F::record_size_option},
        {{"in", "out", "s80", "bad"}, F::record_size_option},
        {{"in", "out", "S"}, F::record_size},
        {{"in", "out", "S0"}, F::record_size},
        {{"in", "out", "S-5"}, F::record_size},
        {{"in", "out", "Sabc"}, F::record_size},
        {{"in", "out", "S1025"}, F::record_size},
        {{"in", "out", "S4294967376"}, F::record_size},
        {{"in", "out", "S" + long_number}, F::record_size},
        {{"in", "out", "S0", "bad"}, F::record_size},
        {{"in", "out", "S80", "10-20"}, F::field_argument},
        {{"in", "out", "S80", ""}, F::field_argument},
        {{"in", "out", "S80", "/10-20", "x"}, F::field_argument},
        {{"in", "out", "S80", "/10"}, F::field_argument},
        {{"in", "out", "S80", "/"}, F::field_argument},
        {{"in", "out", "S80", "/1-2-3"}, F::field_argument},
        {{"in", "out", "S80", "/10-"}, F::field_argument},
        {{"in", "out", "S80", "/2147483648-1"}, F::field_argument},
        {{"in", "out", "S80", "/1-" + long_number}, F::field_argument},
        {std::vector<std::string>(eleven.begin(), eleven.end()), F::field_argument},
        {{"in", "out", "S1"}, F::none},
        {{"in", "out", "S1024"}, F::none},
        {{"", "", "S80"}, F::none},
    };
    for (const FaultCase& c : cases) {
        CommandLine command_line;
        EXPECT_EQ(parse(c.arguments, &command_line), c.fault)
            << ::testing::PrintToString(c.arguments).substr(0, 200);
    }
}

struct FieldCase {
    std::vector<std::string> arguments;
    std::int32_t record_size;
    std::vector<FieldSpec> fields;
};

TEST(CommandLine, FillsTheFieldTableInArgumentOrder) {
    // Each half of "/start-length" follows the read_number rule, so "/-20" gives start 0 and "/10-
    // " gives length 0. Stray text after the digits is dropped, as in "/1a-2b". Ten fields fill
    // the table.
    const FieldCase cases[] = {
        {{"S80"}, 80, {}},
        {{"S+80"}, 80, {}},
        {{"S0080"}, 80, {}},
        {{"S80abc"}, 80, {}},
        {{"S  80"}, 80, {}},
        {{"S80", "/10-20", "/40-6"}, 80, {{10, 20}, {40, 6}}},
        {{"S80", "/ 10- 20"}, 80, {{10, 20}}},
        {{"S80", "/+10-+20"}, 80, {{10, 20}}},
        {{"S80", "/1a-2b"}, 80, {{1, 2}}},
        {{"S80", "/-20"}, 80, {{0, 20}}},
        {{"S80", "/10- "}, 80, {{10, 0}}},
        {{"S80", "/5-4", "/5-9"}, 80, {{5, 4}, {5, 9}}},
        {{"S80", "/0000000000000000000003-0004"}, 80, {{3, 4}}},
        {{"S10", "/0-1", "/1-1", "/2-1", "/3-1", "/4-1", "/5-1", "/6-1", "/7-1", "/8-1", "/9-1"},
         10,
         {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}},
    };
    for (const FieldCase& c : cases) {
        std::vector<std::string> arguments{"in", "out"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        CommandLine command_line;
        ASSERT_EQ(parse(arguments, &command_line), CommandLineFault::none)
            << ::testing::PrintToString(c.arguments);
        EXPECT_STREQ(command_line.input_name, "in");
        EXPECT_STREQ(command_line.output_name, "out");
        EXPECT_EQ(command_line.record_size, c.record_size);
        ASSERT_EQ(command_line.fields.count, static_cast<std::int32_t>(c.fields.size()));
        // Every slot up to kFieldSlots is compared, so the slots past count must hold {0, 0}.
        for (int slot = 0; slot < kFieldSlots; ++slot) {
            const FieldSpec expected = slot < static_cast<int>(c.fields.size())
                                           ? c.fields[static_cast<std::size_t>(slot)]
                                           : FieldSpec{0, 0};
            EXPECT_EQ(command_line.fields.slots[slot].start, expected.start) << slot;
            EXPECT_EQ(command_line.fields.slots[slot].length, expected.length) << slot;
        }
    }
}

// Each message is compared as raw bytes with its expected text. CommandLineFault::none has an
// empty message.
TEST(CommandLine, MessagesAreTheShiftJisTextsWithoutLineEnd) {
    const std::pair<CommandLineFault, std::string> cases[] = {
        {CommandLineFault::parameters, kParametersMessage},
        {CommandLineFault::record_size_option, kRecordSizeOptionMessage},
        {CommandLineFault::record_size, kRecordSizeMessage},
        {CommandLineFault::field_argument, kFieldArgumentMessage},
    };
    for (const auto& [fault, expected] : cases) {
        const Message message = fault_message(fault);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.bytes), message.size),
                  expected);
    }
    EXPECT_EQ(fault_message(CommandLineFault::none).size, 0u);
}

} // namespace
