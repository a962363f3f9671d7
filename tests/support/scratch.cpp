/*
 * Implements the helpers the end-to-end drivers share: environment lookups that decide how the
 * program is started, whole-file byte reading and writing, a temporary folder tied to an object's
 * lifetime, and seeded random records. reference_output only copies bytes between std::string and
 * the engine's unsigned-char vectors, so a file can be compared with it directly.
 */
#include "scratch.hpp"

#include "reference_engine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdlib.h>

namespace fs = std::filesystem;

bool windows_target() {
    const char* target = std::getenv("KRD418_TARGET");
    return target != nullptr && std::string(target) == "windows";
}

std::vector<std::string> launcher_words() {
    std::vector<std::string> words;
    const char* launcher = std::getenv("KRD418_LAUNCHER");
    // Splitting is on whitespace only, with no quoting: "wine64 -q" gives two words, and an unset
    // or empty variable gives none.
    std::istringstream stream(launcher != nullptr ? launcher : "");
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

std::vector<std::string> windows_helper(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return {};
    const char* helper = std::getenv("KRD418_WINDOWS_HELPER");
    if (helper == nullptr) {
        ADD_FAILURE() << "KRD418_WINDOWS_HELPER is not set";
        return {};
    }
    std::vector<std::string> words{fs::absolute(helper).string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

ScratchFolder::ScratchFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place and creates the folder; its result names the
    // folder.
    path_ = mkdtemp(pattern.data());
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // Owner permissions are added back first, so a case that took them away still lets remove_all
    // empty the folder; the error_code overloads keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string random_records(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
        const auto pick = random() % 100;
        bytes[k] = static_cast<char>(pick < 3 ? 0 : pick < 50 ? 0x21 + random() % 0x5E : random());
        // The coin for a marker is drawn only at multiples of 256, so the draws depend on the seed
        // alone; k += 2 and the loop's ++k step past the three marker bytes.
        if (k % 256 == 0 && random() % 2 == 0 && k + 3 <= size) {
            bytes[k] = '\xF2', bytes[k + 1] = '\xF2', bytes[k + 2] = '\xC4';
            k += 2;
        }
    }
    return bytes;
}

std::string reference_output(const std::string& input, std::int32_t record_size,
                             const FieldTable& table) {
    const std::vector<unsigned char> bytes(input.begin(), input.end());
    const std::vector<unsigned char> output = reference_convert(bytes, record_size, table);
    return std::string(output.begin(), output.end());
}
