// The files shipped around the program: the bundled sample and its generator, and the
// manual page. Each test runs the real tools as a user would and checks exact bytes.
#include "process_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iconv.h>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string kProgram = KRD418_PROGRAM;
const std::string kSourceDir = KRD418_SOURCE_DIR;
const std::string kVersion = KRD418_VERSION;

// The command line the sample is made for, as examples/README.md and krd418(1) give it.
const std::vector<std::string> kSampleFields = {"S40", "/8-12", "/24-10"};

std::string read_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory for one test, removed with everything in it at the end.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::error_code error;
        const std::filesystem::path tmp = std::filesystem::temp_directory_path(error);
        std::string pattern = (error ? std::string("/tmp") : tmp.string()) + "/krd418-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The full path of `name` in PATH, or empty.
std::string find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) return {};
        rest.erase(0, colon + 1);
    }
}

std::string shift_jis_to_utf8(const std::string& text) {
    iconv_t converter = iconv_open("UTF-8", "SHIFT_JIS");
    if (converter == reinterpret_cast<iconv_t>(-1)) return "(no SHIFT_JIS converter)";
    std::string in = text;
    std::string out(text.size() * 3, '\0');
    char* in_next = in.data();
    char* out_next = out.data();
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();
    const std::size_t done = iconv(converter, &in_next, &in_left, &out_next, &out_left);
    iconv_close(converter);
    if (done == static_cast<std::size_t>(-1)) return "(not Shift_JIS)";
    out.resize(out.size() - out_left);
    return out;
}

TEST(BundledSample, ConvertsToTheCheckedInBytes) {
    const std::string expected = read_bytes(kSourceDir + "/examples/sample.sjis");
    ASSERT_EQ(expected.size(), 186u) << "examples/sample.sjis is missing or has changed size";
    // A fresh output file, and one left longer by an older run: both end up holding exactly
    // the converted sample.
    const struct {
        const char* name;
        bool output_exists;
    } cases[] = {{"missing output", false}, {"longer output from an older run", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        ASSERT_FALSE(scratch.path().empty());
        const std::string output = scratch.file("sample.out");
        if (c.output_exists) write_bytes(output, std::string(1000, 'x'));
        std::vector<std::string> argv = {kProgram, kSourceDir + "/examples/sample.ebc", output};
        argv.insert(argv.end(), kSampleFields.begin(), kSampleFields.end());
        const ProcessOutcome result = run_process(argv);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(read_bytes(output) == expected) << "the output differs from sample.sjis";
    }
}

TEST(BundledSample, GeneratorReproducesSampleEbc) {
    const std::string bash = find_in_path("bash");
    if (bash.empty()) GTEST_SKIP() << "bash is not installed";
    const ProcessOutcome result = run_process({bash, kSourceDir + "/examples/make-sample.sh"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const std::string committed = read_bytes(kSourceDir + "/examples/sample.ebc");
    EXPECT_EQ(committed.size(), 5u * 40u + 12u);
    EXPECT_TRUE(result.out == committed) << "make-sample.sh no longer writes sample.ebc";
}

// Each page renders without a single warning on the terminals it is written for (the English
// one on UTF-8 and ASCII, the Japanese one, UTF-8 text, on UTF-8), carries the project's
// version, and (on UTF-8) shows each message exactly as the program prints it where it
// lists the messages (krd418-parallel's pages refer to krd418's).
TEST(ManualPage, RendersCleanlyWithTheProgramsVersionAndMessages) {
    const std::string groff = find_in_path("groff");
    if (groff.empty()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
    const struct {
        const char* page;
        std::vector<std::string> devices;
        bool lists_messages;
    } pages[] = {
        {"man/krd418.1", {"-Tutf8", "-Tascii"}, true},
        {"man/ja/krd418.1", {"-Tutf8"}, true},
        {"man/krd418-parallel.1", {"-Tutf8", "-Tascii"}, false},
        {"man/ja/krd418-parallel.1", {"-Tutf8"}, false},
        {"man/krd418-inspect.1", {"-Tutf8", "-Tascii"}, false},
        {"man/ja/krd418-inspect.1", {"-Tutf8"}, false},
        {"man/krd418-convert.1", {"-Tutf8", "-Tascii"}, false},
        {"man/ja/krd418-convert.1", {"-Tutf8"}, false},
    };
    const std::vector<std::vector<std::string>> faults = {
        {kProgram, "in"},
        {kProgram, "in", "out", "40"},
        {kProgram, "in", "out", "S0"},
        {kProgram, "in", "out", "S40", "/8"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        const std::string page = kSourceDir + "/" + p.page;
        ASSERT_EQ(access(page.c_str(), R_OK), 0) << page << " is missing";
        for (const std::string& device : p.devices) {
            SCOPED_TRACE(device);
            // groff's own width for a terminal, then 80 columns.
            for (const std::string& width : {std::string(), std::string("-rLL=80n")}) {
                SCOPED_TRACE(width.empty() ? "default width" : width);
                std::vector<std::string> argv = {groff, "-Kutf8", "-man", device, "-ww"};
                if (!width.empty()) argv.push_back(width);
                argv.push_back(page);
                const ProcessOutcome result = run_process(argv);
                EXPECT_EQ(result.exit_status, 0);
                EXPECT_EQ(result.err, "") << "groff warned";
                EXPECT_NE(result.out.find("krd418 " + kVersion), std::string::npos)
                    << "the page's .TH line does not name version " << kVersion;
            }
        }

        if (!p.lists_messages) continue;
        const ProcessOutcome rendered = run_process({groff, "-Kutf8", "-man", "-Tutf8", page});
        for (const std::vector<std::string>& argv : faults) {
            SCOPED_TRACE(argv.back());
            const ProcessOutcome fault = run_process(argv);
            ASSERT_EQ(fault.exit_status, 0);
            ASSERT_FALSE(fault.out.empty());
            const std::string message = shift_jis_to_utf8(fault.out);
            EXPECT_NE(rendered.out.find(message), std::string::npos)
                << p.page << " does not show the message " << message;
        }
    }
}

// The Japanese heading of each section heading used by the English pages. An English page
// with a heading not listed here fails the test below until its Japanese heading is added.
const std::map<std::string, std::string> kJapaneseHeadings = {
    {"NAME", "名前"},
    {"SYNOPSIS", "書式"},
    {"DESCRIPTION", "説明"},
    {"OPTIONS", "オプション"},
    {"CONVERSION", "変換"},
    {"EXIT STATUS", "終了ステータス"},
    {"FINDINGS", "所見"},
    {"PROBLEMS", "問題"},
    {"JSON OUTPUT", "JSON 出力"},
    {"SIGNALS", "シグナル"},
    {"DIAGNOSTICS", "診断"},
    {"ENVIRONMENT", "環境変数"},
    {"FILES", "ファイル"},
    {"EXAMPLES", "例"},
    {"NOTES", "注意"},
    {"BUGS", "バグ"},
    {"REPORTING BUGS", "不具合の報告"},
    {"SEE ALSO", "関連項目"},
};

// English pages whose Japanese page is still to be written: for these alone a missing
// man/ja/ page is not a failure. Once the Japanese page exists the test fails until the
// name is taken off this list, so the list never hides a page that has gone missing again.
const std::set<std::string> kNotYetInJapanese = {};

// A page's sections in order: each .SH heading (quotes and the \- escape taken off) with the
// number of .SS subsections under it. Subsection titles are prose, free in each language,
// so only their number is compared.
std::vector<std::pair<std::string, int>> sections_of(const std::string& page) {
    std::istringstream lines(read_bytes(page));
    std::vector<std::pair<std::string, int>> sections;
    for (std::string line; std::getline(lines, line);) {
        const bool heading = line.rfind(".SH", 0) == 0;
        if (line.rfind(".SS", 0) == 0 && !sections.empty()) ++sections.back().second;
        if (!heading) continue;
        std::string title;
        for (std::size_t i = 3; i < line.size(); ++i) {
            if (line.compare(i, 2, "\\-") == 0) {
                title += '-';
                ++i;
            } else if (line[i] != '"') {
                title += line[i];
            }
        }
        title.erase(0, title.find_first_not_of(' '));
        title.erase(title.find_last_not_of(' ') + 1);
        sections.emplace_back(title, 0);
    }
    return sections;
}

std::string describe(const std::vector<std::pair<std::string, int>>& sections) {
    std::string text;
    for (const auto& [title, subsections] : sections)
        text += "\n  " + title + " (" + std::to_string(subsections) + " .SS)";
    return text;
}

// The names of the pages in a folder of the source tree, in order.
std::vector<std::string> pages_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(kSourceDir + "/" + folder, error))
        if (entry.is_regular_file() && entry.path().extension() == ".1")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every English page has a Japanese page with the same sections in the same order (headings
// matched through kJapaneseHeadings) and the same number of subsections in each, so a section
// added to, moved in or dropped from one language shows until the other follows.
TEST(ManualPage, EachJapanesePageHasTheEnglishPagesSections) {
    const std::vector<std::string> english = pages_in("man");
    ASSERT_FALSE(english.empty()) << "no manual pages found in " << kSourceDir << "/man";
    std::vector<std::string> waiting;
    for (const std::string& name : english) {
        SCOPED_TRACE(name);
        const std::string japanese = kSourceDir + "/man/ja/" + name;
        const bool translated = access(japanese.c_str(), R_OK) == 0;
        if (kNotYetInJapanese.count(name) != 0) {
            EXPECT_FALSE(translated) << "man/ja/" << name << " exists now: take " << name
                                     << " off kNotYetInJapanese in tests/ecosystem_test.cpp";
            if (!translated) {
                waiting.push_back(name);
                continue;
            }
        }
        if (!translated) {
            ADD_FAILURE() << "man/" << name << " has no Japanese page man/ja/" << name;
            continue;
        }
        std::vector<std::pair<std::string, int>> expected =
            sections_of(kSourceDir + "/man/" + name);
        for (auto& section : expected) {
            const auto found = kJapaneseHeadings.find(section.first);
            if (found == kJapaneseHeadings.end()) {
                ADD_FAILURE() << "man/" << name << ": no Japanese heading for \"" << section.first
                              << "\" in kJapaneseHeadings";
            } else {
                section.first = found->second;
            }
        }
        const std::vector<std::pair<std::string, int>> actual = sections_of(japanese);
        EXPECT_TRUE(actual == expected)
            << "man/ja/" << name << " does not have the sections of man/" << name
            << ".\nExpected, from the English page:" << describe(expected)
            << "\nFound:" << describe(actual);
    }
    for (const std::string& name : pages_in("man/ja")) {
        EXPECT_NE(std::find(english.begin(), english.end(), name), english.end())
            << "man/ja/" << name << " has no English page man/" << name;
    }
    for (const std::string& name : waiting)
        std::cout << "note: man/" << name << " has no Japanese page yet (kNotYetInJapanese)\n";
}

// The installed files a page names: every path under /usr/ in its source, with the escapes
// that may stand inside a path taken off (\% no hyphenation, \fX a font, \- a hyphen) and a
// sentence's full stop after it dropped.
std::set<std::string> installed_paths_in(const std::string& page) {
    const std::string source = read_bytes(page);
    std::string text;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\\' && i + 1 < source.size()) {
            const char escape = source[i + 1];
            if (escape == '%') {
                ++i;
                continue;
            }
            if (escape == '-') {
                text += '-';
                ++i;
                continue;
            }
            if (escape == 'f') {
                i += 2;
                continue;
            }
        }
        text += source[i];
    }
    const auto in_path = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '.' || c == '_' || c == '-';
    };
    std::set<std::string> paths;
    for (std::size_t at = text.find("/usr/"); at != std::string::npos;
         at = text.find("/usr/", at + 1)) {
        std::size_t end = at;
        while (end < text.size() && in_path(text[end]))
            ++end;
        std::string path = text.substr(at, end - at);
        while (path.back() == '.')
            path.pop_back();
        paths.insert(path);
    }
    return paths;
}

// Every installed file an English page names (the recipes, the completion, the sample) is
// named in its Japanese page too, so a file added to one page shows until the other follows.
TEST(ManualPage, EachJapanesePageNamesTheEnglishPagesInstalledFiles) {
    std::size_t named = 0;
    for (const std::string& name : pages_in("man")) {
        if (kNotYetInJapanese.count(name) != 0) continue;
        SCOPED_TRACE(name);
        const std::set<std::string> english = installed_paths_in(kSourceDir + "/man/" + name);
        const std::set<std::string> japanese = installed_paths_in(kSourceDir + "/man/ja/" + name);
        named += english.size();
        for (const std::string& path : english)
            EXPECT_EQ(japanese.count(path), 1U) << "man/ja/" << name << " does not name " << path
                                                << ", which man/" << name << " names";
    }
    EXPECT_GT(named, 0U) << "no path under /usr/ found in the English pages";
}

// The lines of a rendered page that were stretched to the right margin. A page is set
// ragged-right (.ad l): justified, a line before a long path or a long name that moves to the
// next line is spread out with wide gaps ("The              bash              completion,").
// Unjustified, words are one space apart, two after a sentence's end; the one wider gap
// allowed is a tagged paragraph's, between the tag (a word or two at the line's start) and
// its text.
std::vector<std::string> stretched_lines(const std::string& rendered) {
    std::vector<std::string> stretched;
    std::istringstream lines(rendered);
    for (std::string line; std::getline(lines, line);) {
        // Headers and footers start at column 0; filled text is indented.
        if (line.empty() || line[0] != ' ') continue;
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        bool tag_seen = false;
        for (std::size_t at = indent; at < line.size();) {
            const std::size_t gap = line.find(' ', at);
            if (gap == std::string::npos) break;
            const std::size_t next = line.find_first_not_of(' ', gap);
            if (next == std::string::npos) break;
            const std::size_t width = next - gap;
            at = next;
            if (width == 1) continue;
            // A sentence's end: . ? ! or : with closing ) " ' ] after it, then two spaces.
            std::size_t end = gap;
            while (end > indent && std::string(")\"']").find(line[end - 1]) != std::string::npos)
                --end;
            if (width == 2 && end > indent &&
                std::string(".?!:").find(line[end - 1]) != std::string::npos)
                continue;
            // A tag: the first wide gap, after at most two words at the line's start.
            const std::string before = line.substr(indent, gap - indent);
            if (!tag_seen && std::count(before.begin(), before.end(), ' ') <= 1) {
                tag_seen = true;
                continue;
            }
            stretched.push_back(line);
            break;
        }
    }
    return stretched;
}

// The checker above, on lines made here: it passes ragged text, sentence ends and tags, and
// finds a justified line however its wide gaps fall.
TEST(ManualPage, StretchedLinesAreFoundAndOnlyThose) {
    const std::string ragged = "KRD418(1)    User Commands    KRD418(1)\n"
                               "       The bash completion, and the zsh one.  Then more\n"
                               "       -j n   Use n threads.\n"
                               "       1      The whole input was converted.\n"
                               "              (a sentence.)  And \"another!\"  One more\n";
    EXPECT_TRUE(stretched_lines(ragged).empty());
    const std::vector<std::string> justified = {
        "       The              bash              completion,              and",
        "              The  job  recipes,  each  with  its  use  in  its   first   lines:",
        "       -j n   Use  n threads, 1 to 256",
        "       words on a line, then   a gap of three",
    };
    for (const std::string& line : justified)
        EXPECT_EQ(stretched_lines(line + "\n"), std::vector<std::string>{line});
}

// Every page, English and Japanese, is set ragged-right: at every width from 50 to 100
// columns, 80 among them, no line is stretched, so a long path never leaves wide gaps before
// it.
TEST(ManualPage, NoLineIsStretchedToTheMargin) {
    const std::string groff = find_in_path("groff");
    if (groff.empty()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
    std::vector<std::string> pages;
    for (const std::string& name : pages_in("man"))
        pages.push_back("man/" + name);
    for (const std::string& name : pages_in("man/ja"))
        pages.push_back("man/ja/" + name);
    for (const std::string& page : pages) {
        for (const int width : {50, 60, 70, 78, 80, 90, 100}) {
            SCOPED_TRACE(page + " at " + std::to_string(width) + " columns");
            const ProcessOutcome result =
                run_process({groff, "-Kutf8", "-man", "-Tutf8", "-P-cbou",
                             "-rLL=" + std::to_string(width) + "n", kSourceDir + "/" + page});
            ASSERT_EQ(result.exit_status, 0);
            for (const std::string& line : stretched_lines(result.out))
                ADD_FAILURE() << "a line stretched to the margin: " << line;
        }
    }
}

// Every page tells how to report a bug; each Japanese page, read with man -L ja's page in a
// locale that is UTF-8 but not Japanese (C.UTF-8) at 80 columns, shows its text, and its NAME
// line says how to read it without a Japanese locale.
TEST(ManualPage, ReportingBugsAndJapanesePagesUnderCUtf8) {
    for (const std::string& name : pages_in("man")) {
        EXPECT_NE(read_bytes(kSourceDir + "/man/" + name).find(".SH \"REPORTING BUGS\""),
                  std::string::npos)
            << "man/" << name << " has no REPORTING BUGS section";
    }
    const std::string man = find_in_path("man");
    if (man.empty()) GTEST_SKIP() << "man is not installed (Debian package man-db)";
    ScratchDirectory home;
    for (const std::string& name : pages_in("man/ja")) {
        SCOPED_TRACE("man/ja/" + name);
        const std::string program = name.substr(0, name.size() - 2);
        ProcessOptions options;
        options.environment = {
            "LC_ALL=C.UTF-8", "LANG=C.UTF-8", "LANGUAGE=",          "MANWIDTH=80",
            "MANPAGER=cat",   "PAGER=cat",    "HOME=" + home.path()};
        const ProcessOutcome result =
            run_process({man, "-l", kSourceDir + "/man/ja/" + name}, options);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "");
        // Line breaks fall anywhere in Japanese text: compare without white space.
        std::string text;
        for (const char c : result.out)
            if (c != ' ' && c != '\n') text += c;
        const std::size_t name_section = text.find("名前");
        const std::size_t next_section = text.find("書式");
        ASSERT_NE(name_section, std::string::npos) << "no NAME section shown:\n" << result.out;
        ASSERT_NE(next_section, std::string::npos);
        const std::string name_text = text.substr(name_section, next_section - name_section);
        EXPECT_NE(name_text.find("man-Lja" + program), std::string::npos)
            << "the NAME line does not say man -L ja " << program << ": " << name_text;
        EXPECT_NE(name_text.find("C.UTF-8"), std::string::npos) << name_text;
        EXPECT_NE(text.find("不具合の報告"), std::string::npos)
            << "no REPORTING BUGS section shown";
    }
}

// Every page as it is installed (man1/ and ja/man1/ under a MANPATH) and read: man, or
// man -L ja for the Japanese page, on UTF-8 terminals 70, 80 and 100 columns wide, with all of
// groff's warnings on (--warnings=w, groff -ww). A line that cannot be broken (a list of names
// joined by Japanese commas with no space in it) makes troff warn, and fails here rather than
// only after the package is installed. The pages run at once: each man takes half a second.
TEST(ManualPage, InstalledPagesRenderWithoutWarningsAtTerminalWidths) {
    const std::string man = find_in_path("man");
    if (man.empty()) GTEST_SKIP() << "man is not installed (Debian package man-db)";
    ScratchDirectory home;
    const std::string manpath = home.file("man");
    struct Reading {
        std::string page;
        std::vector<std::string> language;
        std::string width;
        std::future<ProcessOutcome> outcome;
    };
    std::vector<Reading> readings;
    for (const auto& [folder, language] :
         {std::pair<std::string, std::vector<std::string>>{"man", {}},
          std::pair<std::string, std::vector<std::string>>{"man/ja", {"-L", "ja"}}}) {
        const std::string installed = manpath + (language.empty() ? "" : "/ja") + "/man1";
        std::filesystem::create_directories(installed);
        for (const std::string& name : pages_in(folder)) {
            std::filesystem::copy_file(kSourceDir + "/" + folder + "/" + name,
                                       installed + "/" + name);
            const std::string program = name.substr(0, name.size() - 2);
            for (const std::string width : {"70", "80", "100"}) {
                ProcessOptions options;
                options.environment = {"MANPATH=" + manpath, "LC_ALL=C.UTF-8",     "LANG=C.UTF-8",
                                       "LANGUAGE=",          "MANWIDTH=" + width,  "MANPAGER=cat",
                                       "PAGER=cat",          "HOME=" + home.path()};
                std::vector<std::string> argv = {man, "--warnings=w"};
                argv.insert(argv.end(), language.begin(), language.end());
                argv.push_back(program);
                readings.push_back({folder + "/" + name, language, width,
                                    std::async(std::launch::async, [argv, options] {
                                        return run_process(argv, options);
                                    })});
            }
        }
    }
    ASSERT_FALSE(readings.empty()) << "no manual pages found in " << kSourceDir << "/man";
    for (Reading& reading : readings) {
        SCOPED_TRACE(reading.page + " read at " + reading.width + " columns");
        const ProcessOutcome result = reading.outcome.get();
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "") << "man warned";
        // The page man found is the one of that language.
        const std::string heading = reading.language.empty() ? "NAME" : "名前";
        EXPECT_NE(result.out.find("\n" + heading + "\n"), std::string::npos) << result.out;
    }
}

// A path is never cut across two lines ("/dev/std-" then "out"), on terminals from 50 to 100
// columns: a line that ends in a hyphen must not end in the middle of a word holding a slash.
// In the Japanese pages a path is part of the word of kana around it, where \% cannot stand
// at the word's start, so these pages keep their path words out of hyphenation with .hw.
TEST(ManualPage, NoPathIsHyphenatedAcrossLines) {
    const std::string groff = find_in_path("groff");
    if (groff.empty()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
    std::vector<std::string> pages;
    for (const std::string& name : pages_in("man"))
        pages.push_back("man/" + name);
    for (const std::string& name : pages_in("man/ja"))
        pages.push_back("man/ja/" + name);
    const std::string hyphen = "\u2010";
    for (const std::string& page : pages) {
        for (const int width : {50, 60, 70, 78, 80, 90, 100}) {
            SCOPED_TRACE(page + " at " + std::to_string(width) + " columns");
            const ProcessOutcome result =
                run_process({groff, "-Kutf8", "-man", "-Tutf8", "-P-cbou",
                             "-rLL=" + std::to_string(width) + "n", kSourceDir + "/" + page});
            ASSERT_EQ(result.exit_status, 0);
            std::istringstream lines(result.out);
            for (std::string line; std::getline(lines, line);) {
                if (line.size() < hyphen.size() ||
                    line.compare(line.size() - hyphen.size(), hyphen.size(), hyphen) != 0)
                    continue;
                const std::string word = line.substr(line.find_last_of(' ') + 1);
                if (word.find('/') != std::string::npos)
                    ADD_FAILURE() << "a path cut at the line end: " << line;
            }
        }
    }
}

} // namespace
