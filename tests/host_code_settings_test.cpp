// krd418-convert's host-code options as a command line gives them, the gaiji file read from
// disk, and the report of substitutes.
#include "cli/host_code_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// One command line to read: read_host_option starts at index 0, its result is compared with
// taken_by_first, and only when it is positive are the remaining words read and
// check_host_settings asked for the verdict.
struct OptionsCase {
    std::vector<std::string> arguments;
    int taken_by_first; // what read_host_option returns for arguments[0]
    std::string why;    // for -1, or from check_host_settings after all ("" when accepted)
};

// A value in a separate word takes 2, a value after "=" or a bare flag such as --strict takes 1,
// an unknown option such as --codes takes 0 and leaves why empty, and a bad value gives -1 with
// its message. The last three cases pass word by word but fail in check_host_settings, since no
// host code is chosen; in the last, the later --code krd418 leaves --target without one.
const OptionsCase kOptionsCases[] = {
    {{"--code", "ibm930"}, 2, ""},
    {{"--code=ibm5035"}, 1, ""},
    {{"--code", "krd418"}, 2, ""},
    {{"--code", "ibm931"},
     -1,
     "--code takes krd418, ibm930 (ibm5026), ibm939 (ibm5035), ibm1390 or ibm1399, not 'ibm931'"},
    {{"--code"}, -1, "--code needs a value"},
    {{"--codes", "ibm930"}, 0, ""},
    {{"--target", "shift_jis", "--code", "ibm939"}, 2, ""},
    {{"--target=sjis"}, -1, "--target takes cp932 or shift_jis, not 'sjis'"},
    {{"--shift-codes", "drop", "--code", "ibm1390"}, 2, ""},
    {{"--shift-codes", "none"}, -1, "--shift-codes takes blank or drop, not 'none'"},
    {{"--mapping", "microsoft", "--code", "ibm1399"}, 2, ""},
    {{"--mapping", "jis"}, -1, "--mapping takes ibm or microsoft, not 'jis'"},
    {{"--substitute", "8148", "--code", "ibm930"}, 2, ""},
    {{"--substitute", "81"},
     -1,
     "--substitute takes a double-byte code as four hexadecimal digits, such as 81AC, not '81'"},
    {{"--substitute", "3F3F"},
     -1,
     "--substitute takes a double-byte code as four hexadecimal digits, such as 81AC, not '3F3F'"},
    {{"--substitute", "81FD"},
     -1,
     "--substitute takes a double-byte code as four hexadecimal digits, such as 81AC, not '81FD'"},
    {{"--strict", "--code", "ibm930"}, 1, ""},
    {{"--gaiji", ""}, -1, "--gaiji takes a file, not ''"},
    {{"--binary", "/4-4"}, 2, ""},
    {{"--binary=/0-2", "--code", "ibm939"}, 1, ""},
    {{"--binary", "/4-0"}, -1, "--binary takes /<start>-<length>, not '/4-0'"},
    {{"--binary", "4-4"}, -1, "--binary takes /<start>-<length>, not '4-4'"},
    // Options of a host code without one.
    {{"--strict"}, 1, "--strict needs a host code (--code ibm930, ibm939, ibm1390 or ibm1399)"},
    {{"--mapping", "ibm"},
     2,
     "--mapping needs a host code (--code ibm930, ibm939, ibm1390 or ibm1399)"},
    {{"--code", "ibm930", "--target", "cp932", "--code", "krd418"},
     2,
     "--target needs a host code (--code ibm930, ibm939, ibm1390 or ibm1399)"},
};

TEST(HostCodeSettings, CommandLines) {
    for (const OptionsCase& c : kOptionsCases) {
        std::vector<char*> argv;
        // The words are copied so that data() gives writable char pointers; argv points into this
        // copy, which must stay unchanged until the loop ends.
        std::vector<std::string> arguments = c.arguments;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        HostCodeSettings settings;
        std::string why;
        const int argc = static_cast<int>(argv.size());
        int k = 0;
        const int first = read_host_option(argc, argv.data(), 0, &settings, &why);
        EXPECT_EQ(first, c.taken_by_first) << c.arguments[0];
        // 0 (unknown option) and -1 (bad value) both stop here, so why is checked against the case
        // without calling check_host_settings.
        if (first <= 0) {
            EXPECT_EQ(why, c.why) << c.arguments[0];
            continue;
        }
        // Each call returns how many words it consumed, for example 2 for "--code ibm939", so k
        // steps past the values; every remaining word must be a known option.
        for (k = first; k < argc;) {
            const int taken = read_host_option(argc, argv.data(), k, &settings, &why);
            ASSERT_GT(taken, 0) << argv[k];
            k += taken;
        }
        const bool ok = check_host_settings(settings, &why);
        EXPECT_EQ(ok, c.why.empty()) << c.arguments[0];
        // On success the expected text is "", so why is compared only when the check fails.
        EXPECT_EQ(ok ? "" : why, c.why) << c.arguments[0];
    }
}

TEST(HostCodeSettings, ValuesReachTheOptions) {
    // ibm5026 must be read as ibm930 and the lowercase "81a6" as the bytes 0x81 and 0xA6. The two
    // --binary spellings fill two slots, the second with start 10 and length 1.
    std::vector<std::string> arguments = {
        "--code",   "ibm5026",   "--target",  "shift_jis",     "--shift-codes",
        "drop",     "--mapping", "microsoft", "--substitute",  "81a6",
        "--strict", "--binary",  "/3-2",      "--binary=/10-1"};
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    HostCodeSettings settings;
    std::string why;
    for (int k = 0; k < static_cast<int>(argv.size());) {
        const int taken =
            read_host_option(static_cast<int>(argv.size()), argv.data(), k, &settings, &why);
        ASSERT_GT(taken, 0) << argv[k];
        k += taken;
    }
    EXPECT_TRUE(settings.host);
    EXPECT_EQ(settings.code, HostCode::ibm930);
    EXPECT_EQ(settings.target, HostTarget::shift_jis);
    EXPECT_EQ(settings.mapping, HostMapping::microsoft);
    auto table = std::make_unique<HostCodeTable>();
    // The table must be filled by set_up_host_settings before host_code_options is built on it.
    ASSERT_TRUE(set_up_host_settings(settings, table.get(), &why)) << why;
    const HostCodeOptions options = host_code_options(settings, table.get());
    EXPECT_EQ(options.shift_codes, ShiftCodes::drop);
    EXPECT_TRUE(options.strict);
    EXPECT_EQ(options.pair_substitute[0], 0x81);
    EXPECT_EQ(options.pair_substitute[1], 0xA6);
    ASSERT_EQ(options.binary.count, 2);
    EXPECT_EQ(options.binary.slots[1].start, 10);
    EXPECT_EQ(options.binary.slots[1].length, 1);
    // microsoft: the 930 backslash 0xB2 gives 0x5C.
    EXPECT_EQ(table->singles[0xB2], 0x5C);
}

TEST(HostCodeSettings, GaijiFilesFromDisk) {
    namespace fs = std::filesystem;
    // A random number in the folder name keeps separate runs from sharing files.
    const fs::path folder =
        fs::temp_directory_path() / ("krd418-gaiji-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    const std::string good = (folder / "good.txt").string();
    const std::string bad = (folder / "bad.txt").string();
    const std::string missing = (folder / "missing.txt").string();
    std::ofstream(good, std::ios::binary) << "# mine\n72EB 889F\n";
    std::ofstream(bad, std::ios::binary) << "72EB 889F\n\n72EB 88A0\n";
    auto table = std::make_unique<HostCodeTable>();
    HostCodeSettings settings;
    settings.host = true;
    std::string why;
    // gaiji keeps the c_str pointer, so good, bad and missing must outlive each call that reads
    // it.
    settings.gaiji = good.c_str();
    // After a "#" line, the one mapping line must land in pairs, host 0x72EB giving 0x889F.
    ASSERT_TRUE(set_up_host_settings(settings, table.get(), &why)) << why;
    EXPECT_EQ(table->pairs[0x72EB], 0x889F);
    settings.gaiji = bad.c_str();
    // The same table is reused; only the returned false and the message are checked.
    EXPECT_FALSE(set_up_host_settings(settings, table.get(), &why));
    EXPECT_EQ(why, "gaiji file line 3: the host code is given twice");
    settings.gaiji = missing.c_str();
    EXPECT_FALSE(set_up_host_settings(settings, table.get(), &why));
    // Only the message's prefix is fixed; rfind at position 0 returns 0 exactly when why starts
    // with it.
    EXPECT_EQ(why.rfind("cannot open the gaiji file: ", 0), 0u) << why;
    fs::remove_all(folder);
}

TEST(HostCodeSettings, ReportNamesEachKindWithItsFirstPlace) {
    // With every count at zero, the report is empty and the first fault reads "no fault".
    HostCodeCounts counts{};
    EXPECT_EQ(host_code_report("krd418-convert: in", counts), "");
    EXPECT_EQ(host_code_first_fault(counts), "no fault");
    // Each entry holds count, record and offset: {3, 2, 17} is reported as "3 unmapped (first in
    // record 2 at offset 17)". Of the two kinds, host_code_first_fault must name record 2 at
    // offset 17 and not record 5.
    counts.faults[kHostUnmapped] = {3, 2, 17};
    counts.faults[kHostSoInStretch] = {1, 5, 0};
    EXPECT_EQ(host_code_report("krd418-convert: in", counts),
              "krd418-convert: in: 3 unmapped (first in record 2 at offset 17)\n"
              "krd418-convert: in: 1 so-in-stretch (first in record 5 at offset 0)\n");
    EXPECT_EQ(host_code_first_fault(counts), "record 2 at offset 17: unmapped");
}

} // namespace
