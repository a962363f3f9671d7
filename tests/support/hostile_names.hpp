// File names that try to forge a line or reach a terminal as a command, and how every
// program of the family shows them in its messages: valid UTF-8 as it is; control
// characters (C0, DEL, C1), bytes of no valid UTF-8 sequence and the backslash escaped.
#pragma once

struct HostileName {
    const char* name; // what the case is
    const char* file; // the name's bytes
    const char* shown;
};

inline constexpr HostileName kHostileNames[] = {
    {"a newline", "a\nkrd418-parallel: forged", "a\\x0Akrd418-parallel: forged"},
    {"a carriage return", "a\rb", "a\\x0Db"},
    {"a tab", "a\tb", "a\\x09b"},
    {"an escape sequence", "\x1B[2Jred", "\\x1B[2Jred"},
    {"DEL", "del\x7F", "del\\x7F"},
    {"a backslash", "back\\x41", "back\\\\x41"},
    {"bytes of no UTF-8", "\xFF\xFE", "\\xFF\\xFE"},
    {"Japanese in UTF-8", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
    {"a four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"the last character", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"beyond the last character", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    {"a C1 control",
     "a\xC2\x9B"
     "31m",
     "a\\xC2\\x9B31m"},
    {"the first character after C1", "\xC2\xA0", "\xC2\xA0"},
    {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
    {"an overlong three-byte form", "\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"},
    {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    {"a character cut short", "\xE3\x81", "\\xE3\\x81"},
    {"a lone continuation byte", "a\x80z", "a\\x80z"},
};
