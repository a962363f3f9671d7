/*
 * Turns the host-code options into a HostCodeSettings, and that into the conversion's table, its
 * options and the end-of-run report. read_host_option is called for each argument in turn and
 * keeps, in host_only, the first option given that only a host code takes. check_host_settings
 * needs the whole command line read before it runs. set_up_host_settings lays out the table and
 * applies the gaiji file, and host_code_options then points the options at that table. The two
 * report functions read the fault counts a run leaves behind.
 */
#include "cli/host_code_settings.hpp"

#include "cli/command_line.hpp"
#include "cli/shown_name.hpp"
#include "platform/file.hpp"

#include <cstring>
#include <vector>

namespace {

// Gaiji files are small (the user-defined area has 4,370 codes); a larger one is refused
// rather than read whole.
constexpr std::size_t kMaxGaijiBytes = std::size_t{1} << 20;

// The value of one hexadecimal digit in either case, or -1, which each caller takes as a refusal.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Takes exactly four hex digits naming a code whose lead and trail both lie in the double-byte
// ranges. For example, "81AC" gives 0x81 and 0xAC. "817F" fails because trail 0x7F lies in neither
// range, and "81AC0" fails the length check. `pair` is written only on success, so a refused value
// leaves the default substitute in place.
bool read_substitute(const char* text, std::uint8_t* pair) {
    if (std::strlen(text) != 4) return false;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    const unsigned lead = value >> 8;
    const unsigned trail = value & 0xFF;
    if (!((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC))) return false;
    if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC))) return false;
    pair[0] = static_cast<std::uint8_t>(lead);
    pair[1] = static_cast<std::uint8_t>(trail);
    return true;
}

} // namespace

int read_host_option(int argc, char** argv, int k, HostCodeSettings* settings, std::string* why) {
    // Only these options carry a value; --strict, matched above, stands alone.
    static const char* const kWithValue[] = {
        "--code", "--target", "--shift-codes", "--mapping", "--substitute", "--gaiji", "--binary"};
    const char* argument = argv[k];
    // --strict is also host-only, so check_host_settings refuses it unless --code names a host
    // code.
    if (std::strcmp(argument, "--strict") == 0) {
        settings->strict = true;
        if (settings->host_only == nullptr) settings->host_only = "--strict";
        return 1;
    }
    const char* name = nullptr;
    const char* value = nullptr;
    int taken = 0;
    for (const char* option : kWithValue) {
        const std::size_t length = std::strlen(option);
        // A prefix match alone is not enough. "--codes" matches "--code", but its next character
        // is neither '=' nor the end, so it sets nothing and the loop goes on.
        if (std::strncmp(argument, option, length) != 0) continue;
        if (argument[length] == '=') {
            name = option;
            value = argument + length + 1;
            taken = 1;
        } else if (argument[length] == '\0') {
            name = option;
            // A missing next argument leaves `value` null and is reported below as needing a
            // value. "--code=" instead gives an empty value, which each option then judges.
            value = k + 1 < argc ? argv[k + 1] : nullptr;
            taken = 2;
        }
    }
    if (name == nullptr) return 0;
    if (value == nullptr) {
        *why = std::string(name) + " needs a value";
        return -1;
    }
    // Builds the message with the value passed through shown_name, and returns -1 for the caller
    // to hand back.
    auto bad = [&](const char* expected) {
        *why = std::string(name) + " takes " + expected + ", not '" + shown_name(value) + "'";
        return -1;
    };
    // Every option here except --code and --binary counts as host-only. Only the first one given
    // is kept, for the message from check_host_settings.
    const bool host_only = std::strcmp(name, "--code") != 0 && std::strcmp(name, "--binary") != 0;
    if (host_only && settings->host_only == nullptr) settings->host_only = name;
    if (std::strcmp(name, "--code") == 0) {
        // krd418 turns host mode off again, so the last --code given decides.
        if (std::strcmp(value, "krd418") == 0) {
            settings->host = false;
        } else if (parse_host_code(value, &settings->code)) {
            settings->host = true;
        } else {
            return bad("krd418, ibm930 (ibm5026), ibm939 (ibm5035), ibm1390 or ibm1399");
        }
    } else if (std::strcmp(name, "--target") == 0) {
        if (std::strcmp(value, "cp932") == 0) {
            settings->target = HostTarget::cp932;
        } else if (std::strcmp(value, "shift_jis") == 0) {
            settings->target = HostTarget::shift_jis;
        } else {
            return bad("cp932 or shift_jis");
        }
    } else if (std::strcmp(name, "--shift-codes") == 0) {
        if (std::strcmp(value, "blank") == 0) {
            settings->shift_codes = ShiftCodes::blank;
        } else if (std::strcmp(value, "drop") == 0) {
            settings->shift_codes = ShiftCodes::drop;
        } else {
            return bad("blank or drop");
        }
    } else if (std::strcmp(name, "--mapping") == 0) {
        if (std::strcmp(value, "ibm") == 0) {
            settings->mapping = HostMapping::ibm;
        } else if (std::strcmp(value, "microsoft") == 0) {
            settings->mapping = HostMapping::microsoft;
        } else {
            return bad("ibm or microsoft");
        }
    } else if (std::strcmp(name, "--substitute") == 0) {
        if (!read_substitute(value, settings->substitute))
            return bad("a double-byte code as four hexadecimal digits, such as 81AC");
    } else if (std::strcmp(name, "--gaiji") == 0) {
        // An empty value such as "--gaiji=" is refused. Only the name is kept here;
        // set_up_host_settings reads the file.
        if (*value == '\0') return bad("a file");
        settings->gaiji = value;
    } else { // --binary
        // The limit is checked before the value is read, so an eleventh --binary is refused for
        // the count whatever its value.
        if (settings->binary.count == kFieldSlots) {
            *why = "at most " + std::to_string(kFieldSlots) + " binary fields";
            return -1;
        }
        FieldSpec field{};
        // read_field_argument leaves `field` untouched unless it succeeds, and the length test
        // also refuses a length of zero or less.
        if (read_field_argument(value, &field) != FieldArgumentFault::none || field.length <= 0)
            return bad("/<start>-<length>");
        settings->binary.slots[settings->binary.count++] = field;
    }
    // This is 1 for the joined form "--code=ibm930" and 2 when the value was the next argument.
    return taken;
}

bool check_host_settings(const HostCodeSettings& settings, std::string* why) {
    // Passes when a host code was named or when no host-only option was given; krd418 together
    // with --target fails.
    if (settings.host || settings.host_only == nullptr) return true;
    *why = std::string(settings.host_only) + " needs a host code (--code ibm930, ibm939, ibm1390 "
                                             "or ibm1399)";
    return false;
}

bool set_up_host_settings(const HostCodeSettings& settings, HostCodeTable* table,
                          std::string* why) {
    // The table is laid out even without a gaiji file; gaiji lines then overwrite pair entries of
    // this table.
    set_up_host_table(settings.code, settings.target, settings.mapping, table);
    if (settings.gaiji == nullptr) return true;
    PlatformFile file;
    if (!open_input_file(settings.gaiji, &file)) {
        char reason[256];
        describe_file_error(last_file_error(), reason, sizeof reason);
        *why = "cannot open the gaiji file: " + std::string(reason);
        return false;
    }
    // The buffer is one byte larger than the limit. A file of exactly 1 MiB stops one byte short
    // of filling it, while a larger one fills it completely and is refused below without being
    // read further.
    std::vector<unsigned char> text(kMaxGaijiBytes + 1);
    std::size_t size = 0;
    bool read = true;
    // read_file may deliver fewer bytes than asked, so reading repeats until it delivers 0 at the
    // end or the buffer is full.
    for (;;) {
        std::size_t count = 0;
        if (!read_file(file, text.data() + size, text.size() - size, &count)) {
            read = false;
            break;
        }
        size += count;
        if (count == 0 || size == text.size()) break;
    }
    // The error is taken before the file is closed, so the reason reported is that of the failed
    // read.
    const int error = read ? 0 : last_file_error();
    close_input_file(file);
    if (!read) {
        char reason[256];
        describe_file_error(error, reason, sizeof reason);
        *why = "cannot read the gaiji file: " + std::string(reason);
        return false;
    }
    if (size > kMaxGaijiBytes) {
        *why = "the gaiji file is larger than 1 MiB";
        return false;
    }
    // apply_gaiji writes pairs as it goes, so on a faulty line the lines before it are already in
    // the table.
    GaijiError error_at{};
    if (!apply_gaiji(reinterpret_cast<const char*>(text.data()), size, table, &error_at)) {
        *why = "gaiji file line " + std::to_string(error_at.line) + ": " + error_at.reason;
        return false;
    }
    return true;
}

HostCodeOptions host_code_options(const HostCodeSettings& settings, const HostCodeTable* table) {
    // Starts from the defaults, including the single-byte substitute, and overrides only what the
    // command line sets.
    HostCodeOptions options = default_host_code_options(table);
    options.shift_codes = settings.shift_codes;
    options.strict = settings.strict;
    options.pair_substitute[0] = settings.substitute[0];
    options.pair_substitute[1] = settings.substitute[1];
    options.binary = settings.binary;
    return options;
}

// Kinds are listed in HostFault order. For example, 3 unmapped codes first seen in record 12 at
// offset 40 give "PREFIX: 3 unmapped (first in record 12 at offset 40)". Record numbers count from
// 1.
std::string host_code_report(const std::string& prefix, const HostCodeCounts& counts) {
    std::string report;
    for (int kind = 0; kind < kHostFaultKinds; ++kind) {
        const HostFaultCount& f = counts.faults[kind];
        if (f.count == 0) continue;
        report += prefix + ": " + std::to_string(f.count) + " " +
                  host_fault_name(static_cast<HostFault>(kind)) + " (first in record " +
                  std::to_string(f.first_record) + " at offset " + std::to_string(f.first_offset) +
                  ")\n";
    }
    return report;
}

// Gives the first kind in HostFault order that has a count, which need not be the fault met first
// in the data.
std::string host_code_first_fault(const HostCodeCounts& counts) {
    for (int kind = 0; kind < kHostFaultKinds; ++kind) {
        const HostFaultCount& f = counts.faults[kind];
        if (f.count == 0) continue;
        return "record " + std::to_string(f.first_record) + " at offset " +
               std::to_string(f.first_offset) + ": " +
               host_fault_name(static_cast<HostFault>(kind));
    }
    return "no fault";
}
