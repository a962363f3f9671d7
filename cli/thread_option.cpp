/*
 * Reads -j's value digit by digit and refuses it as soon as it passes kMaxThreadOption, so no
 * digit string can overflow. Leading zeros are read ("007" gives 7), and a value of 0 is refused.
 */
#include "cli/thread_option.hpp"

bool read_thread_count(const char* text, unsigned* threads) {
    if (*text == '\0') return false;
    unsigned value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + static_cast<unsigned>(*c - '0');
        if (value > kMaxThreadOption) return false;
    }
    if (value == 0) return false;
    *threads = value;
    return true;
}
