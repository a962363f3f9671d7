// Every single byte and every pair of the four host codes, converted by krd418's host-code
// conversion and by two independent converters, ICU's uconv and glibc's iconv, compared one
// by one. The references convert text streams: each byte or pair is given alone, closed and
// followed by a separator, and converted with undefined input left out (-c), so an empty
// result is a reference's substitute. Where krd418 substitutes, it counts.
//
// The differences found are exactly the known ones listed below, each with its reason
// (docs/host-codes.md gives them to users); anything else fails.
#include "convert/host_code.hpp"
#include "process_runner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::string;

struct Reference {
    const char* name;
    const char* program;
    const char* package;
    std::vector<std::string> arguments; // before the input file; "@" is the host code's name
    const char* ibm_name;               // the host code's name prefix, as the program spells it
    HostTarget target;
    HostMapping mapping;
};

const Reference kReferences[] = {
    {"ICU windows-31j",
     "uconv",
     "icu-devtools",
     {"--no-fallback", "-c", "-i", "-f", "@", "-t", "windows-31j"},
     "ibm-",
     HostTarget::cp932,
     HostMapping::microsoft},
    {"ICU ibm-943",
     "uconv",
     "icu-devtools",
     {"--no-fallback", "-c", "-i", "-f", "@", "-t", "ibm-943_P130-1999"},
     "ibm-",
     HostTarget::cp932,
     HostMapping::ibm},
    {"glibc CP932",
     "iconv",
     "libc-bin",
     {"-c", "-f", "@", "-t", "CP932"},
     "IBM",
     HostTarget::cp932,
     HostMapping::microsoft},
    {"glibc SHIFT_JIS",
     "iconv",
     "libc-bin",
     {"-c", "-f", "@", "-t", "SHIFT_JIS"},
     "IBM",
     HostTarget::shift_jis,
     HostMapping::ibm},
};

const struct {
    HostCode code;
    const char* number;
} kCodes[] = {{HostCode::ibm930, "930"},
              {HostCode::ibm939, "939"},
              {HostCode::ibm1390, "1390"},
              {HostCode::ibm1399, "1399"}};

// A host single byte (below 0x100) or pair, and what came of it: empty when substituted.
struct Item {
    std::uint16_t host;
    Bytes bytes;
};

std::vector<std::uint16_t> all_items() {
    std::vector<std::uint16_t> items;
    for (unsigned b = 0; b < 0x100; ++b)
        if (b != 0x0E && b != 0x0F) items.push_back(static_cast<std::uint16_t>(b));
    for (unsigned lead = 0; lead < 0x100; ++lead)
        for (unsigned trail = 0; trail < 0x100; ++trail)
            if (lead != 0x0E && lead != 0x0F && trail != 0x0E && trail != 0x0F)
                items.push_back(static_cast<std::uint16_t>((lead << 8) | trail));
    // Singles and pairs are told apart by place: the first 254 are singles.
    return items;
}
constexpr std::size_t kSingles = 254;

Bytes ours(const HostCodeTable& table, std::size_t index, std::uint16_t host) {
    HostCodeOptions options = default_host_code_options(&table);
    options.shift_codes = ShiftCodes::drop;
    HostCodeCounts counts{};
    std::uint8_t out[4];
    std::size_t written;
    if (index < kSingles) {
        const std::uint8_t in[1] = {static_cast<std::uint8_t>(host)};
        written = convert_host_record(options, in, 1, out, counts);
    } else {
        const std::uint8_t in[4] = {0x0E, static_cast<std::uint8_t>(host >> 8),
                                    static_cast<std::uint8_t>(host), 0x0F};
        written = convert_host_record(options, in, 4, out, counts);
    }
    std::uint64_t faults = 0;
    for (const auto& f : counts.faults)
        faults += f.count;
    if (faults > 0) return {};
    return Bytes(reinterpret_cast<const char*>(out), written);
}

// The probe: each single followed by a double-byte space (SO 0x4040 SI: the target's 0x8140),
// each pair as SO pair SI followed by a line feed (0x25: the target's 0x0A). Neither
// separator can come from the item before it.
Bytes probe(const std::vector<std::uint16_t>& items) {
    Bytes data;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i < kSingles) {
            data += static_cast<char>(items[i]);
            data += "\x0E\x40\x40\x0F";
        } else {
            data += '\x0E';
            data += static_cast<char>(items[i] >> 8);
            data += static_cast<char>(items[i] & 0xFF);
            data += "\x0F\x25";
        }
    }
    return data;
}

// Splits a reference's output into the items' results; false when it does not parse.
bool split(const Bytes& out, std::size_t count, std::vector<Bytes>* results) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i < kSingles) {
            // A reference may give a single byte two bytes (glibc does for some).
            std::size_t length = 0;
            while (length <= 2 && out.compare(at + length, 2, "\x81\x40") != 0)
                ++length;
            if (length > 2 || at + length + 2 > out.size()) return false;
            results->push_back(out.substr(at, length));
            at += length + 2;
        } else {
            const std::size_t end = out.find('\x0A', at);
            if (end == Bytes::npos) return false;
            results->push_back(out.substr(at, end - at));
            at = end + 1;
        }
    }
    return at == out.size();
}

std::string hex(const Bytes& bytes) {
    if (bytes.empty()) return "-";
    std::string text;
    char buffer[4];
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X", c);
        text += buffer;
    }
    return text;
}

std::string host_hex(std::size_t index, std::uint16_t host) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, index < kSingles ? "%02X" : "%04X", host);
    return buffer;
}

bool have_program(const char* program) {
    const ProcessOutcome outcome = run_process({"sh", "-c", std::string("command -v ") + program});
    return outcome.exit_status == 0;
}

// A difference: host code, krd418's bytes, the reference's ("-" for substituted).
using Difference = std::string;

// The known differences, by reference and code, each "HOST KRD418 REFERENCE" in hex ("-":
// substituted and counted by krd418, left out by the reference). The reasons beside each
// group are those docs/host-codes.md gives.
std::set<Difference> known_differences(const std::string& reference, const std::string& code) {
    std::set<Difference> known;
    const bool katakana = code == "930" || code == "1390";
    const bool extended = code == "1390" || code == "1399";
    const bool icu = reference.rfind("ICU", 0) == 0;
    auto add = [&](const std::string& line) { known.insert(line); };

    // ICU's CP932 tables exchange the controls U+001A, U+001C and U+007F (as 0x7F, 0x1A,
    // 0x1C); krd418 gives ASCII's bytes, as Windows and glibc do.
    if (icu) {
        add("07 7F 1C");
        add("1C 1C 1A");
        add("3F 1A 7F");
    }
    // The five disputed characters: IBM's Unicode for them (U+301C, U+2014, U+2016, U+00A6,
    // U+2212) is missing from Microsoft's table, and glibc's tables lack one or another;
    // krd418 gives their JIS cells under both mappings.
    if (reference == "ICU windows-31j") {
        for (const char* line :
             {"43A1 8160 -", "444A 815C -", "447C 8161 -", "426A FA55 -", "4260 817C -"})
            add(line);
    }
    if (reference == "glibc CP932") add("426A FA55 -");
    if (reference == "glibc SHIFT_JIS") add("444A 815C -");
    // 1390's and 1399's own code of Microsoft's horizontal bar: glibc's SHIFT_JIS gives the
    // JIS cell; krd418's ibm mapping, like IBM's own table, has no such character.
    if (reference == "glibc SHIFT_JIS" && extended) add("DDB7 - 815C");
    // Kana with the semi-voiced mark (1390, 1399): two characters in Unicode, the second
    // missing from the target; the references leave the mark out and keep the kana,
    // krd418 substitutes the pair.
    if (extended) {
        const char* kana[] = {"82A9", "82AB", "82AD", "82AF", "82B1", "834A", "834C",
                              "834E", "8350", "8352", "835A", "8363", "8367"};
        for (unsigned i = 0; i < 13; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "EC%02X - %s", 0xB5 + i, kana[i]);
            add(line);
        }
    }
    if (reference.rfind("glibc", 0) == 0) {
        // glibc gives the single-byte cent, pound and not signs as two-byte characters;
        // krd418 keeps every single byte one byte and substitutes them.
        add(katakana ? "4A - 8192" : "4A - 8191");
        add(katakana ? "B1 - 8191" : "B1 - 8192");
        add("5F - 81CA");
        // glibc's IBM1390 and IBM1399 give U+001A for an undefined single byte, which
        // becomes 0x1A: krd418 writes the same byte, its single-byte substitute, and
        // counts it. (glibc's IBM930 and IBM939 leave such bytes out.)
        if (extended) {
            const char* undefined =
                katakana ? "57 59 6A 9C CA CB CC CD CE CF DA DB DC DD DE DF EA EB EC ED EE EF "
                           "FA FB FC FD FE"
                         : "41 6A 80 90 CA CB CC CD CE CF DA DB DC DD DE DF EA EB EC ED EE EF "
                           "FA FB FC FD FE";
            std::istringstream bytes(undefined);
            std::string byte;
            while (bytes >> byte)
                add(byte + " - 1A");
        }
    }
    // The target bytes 0x5C and 0x7E go to one host character each: under microsoft the
    // backslash and the tilde, under ibm the yen sign and the overline; krd418 substitutes
    // the other two. glibc folds both onto the byte.
    if (reference == "glibc CP932") {
        add(katakana ? "5B - 5C" : "B2 - 5C");
        add(katakana ? "A1 - 7E" : "A0 - 7E");
    }
    if (reference == "glibc SHIFT_JIS") {
        add(katakana ? "B2 - 5C" : "E0 - 5C");
        add(katakana ? "A0 - 7E" : "A1 - 7E");
    }
    return known;
}

TEST(HostCodeReference, EveryByteAndPairAgreesExceptTheKnownDifferences) {
    const std::vector<std::uint16_t> items = all_items();
    const Bytes input = probe(items);
    char folder_template[] = "/tmp/krd418-host-reference-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string path = std::string(folder_template) + "/probe";
    {
        std::ofstream file(path, std::ios::binary);
        file.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    auto table = std::make_unique<HostCodeTable>();
    std::string skipped;
    for (const Reference& reference : kReferences) {
        if (!have_program(reference.program)) {
            skipped += std::string(reference.name) + " (needs " + reference.program +
                       ", Debian package " + reference.package + ") ";
            continue;
        }
        for (const auto& code : kCodes) {
            SCOPED_TRACE(std::string(reference.name) + " " + code.number);
            std::vector<std::string> argv{reference.program};
            for (const std::string& argument : reference.arguments)
                argv.push_back(argument == "@" ? reference.ibm_name + std::string(code.number)
                                               : argument);
            argv.push_back(path);
            const ProcessOutcome outcome = run_process(argv);
            std::vector<Bytes> results;
            ASSERT_TRUE(split(outcome.out, items.size(), &results))
                << "the reference's output does not parse: " << outcome.err;
            set_up_host_table(code.code, reference.target, reference.mapping, table.get());
            std::set<Difference> found;
            for (std::size_t i = 0; i < items.size(); ++i) {
                const Bytes mine = ours(*table, i, items[i]);
                if (mine != results[i])
                    found.insert(host_hex(i, items[i]) + " " + hex(mine) + " " + hex(results[i]));
            }
            const std::set<Difference> known = known_differences(reference.name, code.number);
            // KRD418_HOST_REFERENCE_LIST=1 lists every difference, to review a new list.
            if (std::getenv("KRD418_HOST_REFERENCE_LIST") != nullptr)
                for (const Difference& d : found)
                    std::printf("%s %s: %s\n", reference.name, code.number, d.c_str());
            std::string unexpected;
            std::size_t shown = 0;
            for (const Difference& d : found)
                if (!known.count(d) && shown++ < 40) unexpected += d + "\n";
            std::string missing;
            for (const Difference& d : known)
                if (!found.count(d)) missing += d + "\n";
            EXPECT_EQ(unexpected, "") << "differences not listed (host, krd418, reference)";
            EXPECT_EQ(missing, "") << "listed differences not found";
        }
    }
    std::remove(path.c_str());
    rmdir(folder_template);
    if (!skipped.empty()) GTEST_SKIP() << "skipped: " << skipped;
}

// Records as a host writes them: mixed text encoded by the reference itself (ICU's uconv
// from UTF-8 to the host code, SO/SI stretches and all) at every offset of the record, a
// packed number after it that holds 0x00, SO, SI and a sign byte, blanks around. Each record
// converted by krd418 must give, at the binary field's place, the packed bytes unchanged, a
// blank at each SO and SI, and elsewhere exactly what the reference (ICU and glibc) makes
// of the record's text.
TEST(HostCodeReference, RecordsWithStretchesAtEveryOffsetAndPackedNumbers) {
    if (!have_program("uconv"))
        GTEST_SKIP() << "skipped: needs uconv (Debian package icu-devtools)";
    const char* texts[] = {"ID01 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xEF\xBE\x83\xEF\xBD\xB7"
                           "\xEF\xBD\xBD\xEF\xBE\x84 \xE6\xBC\xA2\xE5\xAD\x97X",
                           "\xE3\x80\x92\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93",
                           "A\xE3\x81\x82"
                           "B"};
    const Bytes packed = {'\x00', '\x0E', '\x0F', '\x1C'};
    constexpr std::size_t kLength = 40;
    char folder_template[] = "/tmp/krd418-host-records-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    auto table = std::make_unique<HostCodeTable>();
    std::size_t records_checked = 0;
    for (const auto& code : kCodes) {
        SCOPED_TRACE(code.number);
        // The texts in the host code, by the reference.
        std::vector<Bytes> encoded;
        for (const char* text : texts) {
            std::ofstream(folder + "/text", std::ios::binary) << text;
            const ProcessOutcome outcome =
                run_process({"uconv", "-f", "utf-8", "-t", std::string("ibm-") + code.number,
                             folder + "/text"});
            ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
            encoded.push_back(outcome.out);
        }
        // The records, and the same without their packed numbers, one a line (0x25).
        struct Record {
            Bytes bytes;
            std::size_t packed_at;
        };
        std::vector<Record> records;
        Bytes texts_only;
        for (const Bytes& text : encoded) {
            ASSERT_LE(text.size() + packed.size(), kLength);
            for (std::size_t at = 0; at + text.size() + packed.size() <= kLength; ++at) {
                Record r;
                r.bytes = Bytes(at, '\x40') + text;
                r.packed_at = r.bytes.size();
                r.bytes += packed;
                r.bytes += Bytes(kLength - r.bytes.size(), '\x40');
                Bytes without = r.bytes;
                without.erase(r.packed_at, packed.size());
                texts_only += without + "\x25";
                records.push_back(r);
            }
        }
        std::ofstream(folder + "/records", std::ios::binary) << texts_only;
        const std::vector<std::vector<std::string>> references = {
            {"uconv", "--no-fallback", "-f", std::string("ibm-") + code.number, "-t",
             "windows-31j"},
            {"iconv", "-f", std::string("IBM") + code.number, "-t", "CP932"}};
        for (std::vector<std::string> argv : references) {
            if (!have_program(argv[0].c_str())) continue;
            SCOPED_TRACE(argv[0]);
            argv.push_back(folder + "/records");
            const ProcessOutcome outcome = run_process(argv);
            ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
            std::istringstream lines(outcome.out);
            set_up_host_table(code.code, HostTarget::cp932, HostMapping::microsoft, table.get());
            HostCodeOptions options = default_host_code_options(table.get());
            options.binary.count = 1;
            for (const Record& r : records) {
                std::string expected_text;
                ASSERT_TRUE(std::getline(lines, expected_text));
                options.binary.slots[0] = {static_cast<std::int32_t>(r.packed_at),
                                           static_cast<std::int32_t>(packed.size())};
                HostCodeCounts counts{};
                Bytes out(r.bytes.size(), '\0');
                const std::size_t written = convert_host_record(
                    options, reinterpret_cast<const std::uint8_t*>(r.bytes.data()), r.bytes.size(),
                    reinterpret_cast<std::uint8_t*>(out.data()), counts);
                ASSERT_EQ(written, kLength);
                for (const auto& f : counts.faults)
                    EXPECT_EQ(f.count, 0u);
                EXPECT_EQ(out.substr(r.packed_at, packed.size()), packed);
                // Outside the packed number: a blank for each SO and SI, the reference's
                // bytes for the rest.
                Bytes text;
                for (std::size_t i = 0; i < kLength; ++i) {
                    if (i >= r.packed_at && i < r.packed_at + packed.size()) continue;
                    if (r.bytes[i] == '\x0E' || r.bytes[i] == '\x0F') {
                        EXPECT_EQ(out[i], ' ') << "offset " << i;
                        continue;
                    }
                    text += out[i];
                }
                EXPECT_EQ(hex(text), hex(expected_text)) << "record " << hex(r.bytes);
                ++records_checked;
            }
        }
    }
    EXPECT_GT(records_checked, 100u);
    std::remove((folder + "/text").c_str());
    std::remove((folder + "/records").c_str());
    rmdir(folder_template);
}

} // namespace
