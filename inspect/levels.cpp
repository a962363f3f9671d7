#include "inspect/levels.hpp"

namespace {

struct CodeLevel {
    const char* code;
    Level level;
};

// Every code krd418-inspect reports; a code not here (none should be) is an error, so
// that a new finding is never let through a gate by accident.
constexpr CodeLevel kLevels[] = {
    // What krd418 does to ordinary data: told so that nobody is surprised.
    {"short-output-record", Level::note},
    {"control-bytes", Level::note},
    // Some bytes are lost or come out garbled; the rest of the job is sound.
    {"trailing-bytes", Level::warning},
    {"long-raw-run", Level::warning},
    {"bad-jis", Level::warning},
    {"field-cut-by-zero", Level::warning},
    {"odd-field-length", Level::warning},
    {"trailing-characters", Level::warning},
    {"number-without-digits", Level::warning},
    {"field-never-used", Level::warning},
    {"field-cut-at-record-end", Level::warning},
    // The records or the fields are read the wrong way, or the file is not what krd418
    // takes: the whole output is wrong.
    {"record-length", Level::error},
    {"fields-without-double-byte-records", Level::error},
    {"double-byte-records-without-fields", Level::error},
};

} // namespace

const char* level_name(Level level) {
    switch (level) {
    case Level::note:
        return "note";
    case Level::warning:
        return "warning";
    case Level::error:
        return "error";
    case Level::none:
        break;
    }
    return "none";
}

bool read_level(const std::string& text, Level* level) {
    for (const Level l : {Level::note, Level::warning, Level::error})
        if (text == level_name(l)) {
            *level = l;
            return true;
        }
    return false;
}

Level finding_level(const std::string& code, const LevelContext& context) {
    if (code == "open-raw-run")
        return context.open_run_bytes > context.long_run ? Level::warning : Level::note;
    for (const CodeLevel& row : kLevels)
        if (code == row.code) return row.level;
    // The causes: the file as a whole is not what the command line makes of it.
    return Level::error;
}
