// How much a finding matters to the job: a note tells what the conversion does, a warning
// that it loses or garbles some data, an error that the job fails or damages the data as a
// whole. A job gates on them with --fail-on.
#pragma once

#include <cstdint>
#include <string>

enum class Level { none = 0, note = 1, warning = 2, error = 3 };

const char* level_name(Level level);
// "note", "warning" or "error"; false for anything else.
bool read_level(const std::string& text, Level* level);

// What decides a level beside the code: the raw run left open at the end of the input is
// a note when it is no longer than the long-run limit.
struct LevelContext {
    std::uint64_t open_run_bytes;
    std::uint64_t long_run;
};

Level finding_level(const std::string& code, const LevelContext& context);
