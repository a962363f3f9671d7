// The files shipped around the program: the bundled sample and its generator, and the
// manual page. Each test runs the real tools as a user would and checks exact bytes.
#include "process_runner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <iterator>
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
// version, and (on UTF-8) shows each message exactly as the program prints it.
TEST(ManualPage, RendersCleanlyWithTheProgramsVersionAndMessages) {
    const std::string groff = find_in_path("groff");
    if (groff.empty()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
    const struct {
        const char* page;
        std::vector<std::string> devices;
    } pages[] = {
        {"man/krd418.1", {"-Tutf8", "-Tascii"}},
        {"man/ja/krd418.1", {"-Tutf8"}},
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
            const ProcessOutcome result =
                run_process({groff, "-Kutf8", "-man", device, "-ww", page});
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(result.err, "") << "groff warned";
            EXPECT_NE(result.out.find("krd418 " + kVersion), std::string::npos)
                << "the page's .TH line does not name version " << kVersion;
        }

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

// krd418-parallel's pages: clean on the same terminals, the project's version, and the
// Japanese page with the English page's sections and subsections, in the same order.
TEST(ManualPage, ParallelPagesRenderCleanlyWithTheSameSections) {
    const std::string groff = find_in_path("groff");
    if (groff.empty()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
    const struct {
        const char* page;
        std::vector<std::string> devices;
    } pages[] = {
        {"man/krd418-parallel.1", {"-Tutf8", "-Tascii"}},
        {"man/ja/krd418-parallel.1", {"-Tutf8"}},
    };
    std::vector<std::string> outlines[2];
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(pages[k].page);
        const std::string page = kSourceDir + "/" + pages[k].page;
        ASSERT_EQ(access(page.c_str(), R_OK), 0) << page << " is missing";
        for (const std::string& device : pages[k].devices) {
            SCOPED_TRACE(device);
            const ProcessOutcome result =
                run_process({groff, "-Kutf8", "-man", device, "-ww", page});
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(result.err, "") << "groff warned";
            EXPECT_NE(result.out.find("krd418 " + kVersion), std::string::npos)
                << "the page's .TH line does not name version " << kVersion;
        }
        std::ifstream source(page);
        for (std::string line; std::getline(source, line);)
            if (line.rfind(".SH", 0) == 0 || line.rfind(".SS", 0) == 0)
                outlines[k].push_back(line.substr(0, 3));
    }
    EXPECT_GT(outlines[0].size(), 8u);
    EXPECT_EQ(outlines[0], outlines[1]) << "the pages' sections differ";
}

} // namespace
