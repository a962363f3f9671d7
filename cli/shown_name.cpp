/*
 * Makes a byte string fit for a message, walking it one character at a time. Printable ASCII and
 * well-formed UTF-8 sequences are copied as they are. Control bytes, bytes outside any well-formed
 * sequence and backslashes become escapes.
 */
#include "cli/shown_name.hpp"

std::string shown_name(const char* name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    const auto escape = [&](unsigned char byte) {
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 15];
    };
    std::size_t k = 0;
    while (bytes[k] != 0) {
        const unsigned char lead = bytes[k];
        if (lead == '\\') {
            shown += "\\\\";
            ++k;
            continue;
        }
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F)
                escape(lead);
            else
                shown += static_cast<char>(lead);
            ++k;
            continue;
        }
        // The length of a well-formed sequence that starts here, 0 if none does: no overlong
        // form, no surrogate, nothing beyond U+10FFFF.
        std::size_t length = 0;
        // The first continuation byte takes a narrower range after E0, ED, F0 and F4; every later
        // one takes 0x80 to 0xBF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        // The string's NUL falls below every range, so the check stops at it and does not read
        // past the end.
        for (std::size_t j = 1; j < length; ++j) {
            const unsigned char next = bytes[k + j];
            if (next < (j == 1 ? low : 0x80) || next > (j == 1 ? high : 0xBF)) {
                length = 0;
                break;
            }
        }
        // C1 controls (U+0080 to U+009F) are escaped byte by byte.
        if (length == 0 || (lead == 0xC2 && bytes[k + 1] < 0xA0)) {
            // Example: C2 85 (U+0085) shows as "\xC2\x85". C2 is escaped here, then 85, which is
            // no lead byte, gets length 0 and is escaped too.
            escape(lead);
            ++k;
            continue;
        }
        shown.append(name + k, length);
        k += length;
    }
    return shown;
}
