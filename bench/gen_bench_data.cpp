// krd418_bench_gen: writes seeded benchmark input for krd418.
//
//   krd418_bench_gen KIND SIZE_MIB SEED OUTFILE
//
// KIND is one of
//   text   80-byte records of single-byte text (letters, digits, katakana, spaces)
//   mixed  256-byte records; about half are double-byte records (F2 F2 C4 ...) with two
//          40-byte JIS X 0208 fields at 16 and 100; every record has 2-4 packed-decimal
//          raw runs outside the field areas
//   raw    100-byte records made mostly of back-to-back packed-decimal raw runs
//
// The usage (no arguments) gives each kind's krd418 command line. The file holds SIZE_MIB MiB
// rounded down to whole records. The same KIND, SIZE_MIB and
// SEED give the same bytes on every machine: the generator is xoshiro256** seeded through
// splitmix64, and every reduction to a range is done here, not by <random>.
// Records are produced in order from one stream, so a smaller file with the same seed is a
// prefix of a larger one. Prints nothing on success; exit status 0 on success, 1 on an
// I/O error, 2 on a usage error.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

namespace {

class Rng {
  public:
    explicit Rng(std::uint64_t seed) {
        for (auto& word : state_) {
            seed += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // One random byte. Bytes come from a pool refilled with 64-bit outputs, low byte first,
    // so the order does not depend on the machine's endianness.
    std::uint8_t byte() {
        if (pos_ == pool_.size()) {
            refill();
        }
        return pool_[pos_++];
    }

    // A value in [0, n) for 1 <= n <= 256, by multiply-shift of one random byte.
    unsigned below(unsigned n) { return (static_cast<unsigned>(byte()) * n) >> 8; }

    // A value in [lo, hi], hi - lo < 256.
    unsigned between(unsigned lo, unsigned hi) { return lo + below(hi - lo + 1); }

  private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    void refill() {
        for (std::size_t i = 0; i < pool_.size(); i += 8) {
            std::uint64_t r = next();
            for (std::size_t k = 0; k < 8; ++k) {
                pool_[i + k] = static_cast<std::uint8_t>(r);
                r >>= 8;
            }
        }
        pos_ = 0;
    }

    std::array<std::uint64_t, 4> state_{};
    std::array<std::uint8_t, 4096> pool_{};
    std::size_t pos_ = pool_.size();
};

// The single-byte text alphabet, weighted into 256 slots so one random byte picks a
// character: upper- and lower-case letters twice each, digits three times, each
// half-width katakana once, and spaces in the remaining slots.
struct Alphabet {
    std::array<std::uint8_t, 256> slot{};
    unsigned count = 0;

    constexpr void add(unsigned lo, unsigned hi, unsigned times = 1) {
        for (unsigned t = 0; t < times; ++t) {
            for (unsigned c = lo; c <= hi; ++c) {
                slot[count++] = static_cast<std::uint8_t>(c);
            }
        }
    }
};

constexpr Alphabet make_text_alphabet() {
    Alphabet a;
    for (unsigned t = 0; t < 2; ++t) {
        a.add(0xC1, 0xC9); // A-I
        a.add(0xD1, 0xD9); // J-R
        a.add(0xE2, 0xE9); // S-Z
        a.add(0x57, 0x57); // a
        a.add(0x59, 0x59); // b
        a.add(0x62, 0x69); // c-j
        a.add(0x70, 0x78); // k-s
        a.add(0x80, 0x80); // t
        a.add(0x8B, 0x8B); // u
        a.add(0x9B, 0x9C); // v w
        a.add(0xA0, 0xA0); // x
        a.add(0xAB, 0xAB); // y
        a.add(0xB0, 0xB0); // z
    }
    a.add(0xF0, 0xF9, 3); // 0-9
    a.add(0x41, 0x49);    // half-width katakana
    a.add(0x51, 0x56);
    a.add(0x58, 0x58);
    a.add(0x81, 0x8A);
    a.add(0x8C, 0x9A);
    a.add(0x9D, 0x9F);
    a.add(0xA2, 0xAA);
    a.add(0xAC, 0xAF);
    a.add(0xBA, 0xBF);
    while (a.count < a.slot.size()) {
        a.slot[a.count++] = 0x40; // space
    }
    return a;
}

constexpr Alphabet kText = make_text_alphabet();
static_assert(kText.count == 256);

void fill_text(std::uint8_t* p, std::size_t n, Rng& rng) {
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = kText.slot[rng.byte()];
    }
}

// Only double-byte records may start F2 F2 C4; the bytes are text, so a different
// letter in the third place keeps the record text.
void clear_double_byte_mark(std::uint8_t* rec) {
    if (rec[0] == 0xF2 && rec[1] == 0xF2 && rec[2] == 0xC4) {
        rec[2] = 0xC5;
    }
}

// A packed-decimal item as a raw run: 0x00, then `packed` bytes of two decimal digits
// each, the last holding one digit and the sign nibble C or D. Only the sign byte has a
// low nibble of 0xC-0xF, so the run ends exactly there. Returns the item length.
// One random byte picks a packed byte through these tables: 100 digit pairs 00-99, and 20
// sign bytes 0C-9C and 0D-9D, each spread over the 256 slots by multiply-shift.
constexpr std::array<std::uint8_t, 256> make_packed_table(unsigned values, bool sign) {
    std::array<std::uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned v = (b * values) >> 8;
        t[b] = static_cast<std::uint8_t>(sign ? ((v >> 1) << 4) | (0xC + (v & 1))
                                              : ((v / 10) << 4) | (v % 10));
    }
    return t;
}

constexpr auto kDigitPair = make_packed_table(100, false);
constexpr auto kSignByte = make_packed_table(20, true);

std::size_t write_packed(std::uint8_t* p, unsigned packed, Rng& rng) {
    p[0] = 0x00;
    for (unsigned i = 1; i < packed; ++i) {
        p[i] = kDigitPair[rng.byte()];
    }
    p[packed] = kSignByte[rng.byte()];
    return std::size_t{1} + packed;
}

// JIS X 0208 pairs: mostly level-1 kanji (rows 0x30-0x4E, every cell defined), the rest
// hiragana (row 0x24, cells 0x21-0x73).
void fill_jis(std::uint8_t* p, std::size_t n, Rng& rng) {
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        if (rng.byte() < 192) {
            p[i] = static_cast<std::uint8_t>(0x30 + rng.below(0x4E - 0x30 + 1));
            p[i + 1] = static_cast<std::uint8_t>(0x21 + rng.below(94));
        } else {
            p[i] = 0x24;
            p[i + 1] = static_cast<std::uint8_t>(0x21 + rng.below(0x73 - 0x21 + 1));
        }
    }
}

constexpr std::size_t kTextRecord = 80;

void text_record(std::uint8_t* rec, Rng& rng) {
    fill_text(rec, kTextRecord, rng);
    clear_double_byte_mark(rec);
}

constexpr std::size_t kMixedRecord = 256;
constexpr std::size_t kFieldLength = 40;
constexpr std::size_t kField1 = 16;
constexpr std::size_t kField2 = 100;
constexpr std::size_t kGap1 = kField1 + kFieldLength; // text between the two fields
constexpr std::size_t kGap2 = kField2 + kFieldLength; // text after the second field
static_assert(kGap1 < kField2 && kGap2 < kMixedRecord);

// Places `count` packed items of 2-5 packed bytes in [start, start + length) with random
// text gaps between them.
void place_packed(std::uint8_t* rec, std::size_t start, std::size_t length, unsigned count,
                  Rng& rng) {
    std::array<unsigned, 4> packed{};
    std::size_t used = 0;
    for (unsigned i = 0; i < count; ++i) {
        packed[i] = rng.between(2, 5);
        used += 1 + packed[i];
    }
    std::size_t slack = length - used;
    std::size_t pos = start;
    for (unsigned i = 0; i < count; ++i) {
        const auto share = static_cast<unsigned>(std::min<std::size_t>(slack / (count - i), 255));
        const std::size_t gap = rng.below(share + 1);
        slack -= gap;
        pos += gap;
        pos += write_packed(rec + pos, packed[i], rng);
    }
}

void mixed_record(std::uint8_t* rec, Rng& rng) {
    fill_text(rec, kMixedRecord, rng);
    if (rng.byte() < 128) {
        rec[0] = 0xF2;
        rec[1] = 0xF2;
        rec[2] = 0xC4;
        fill_jis(rec + kField1, kFieldLength, rng);
        fill_jis(rec + kField2, kFieldLength, rng);
    } else {
        clear_double_byte_mark(rec);
    }
    const unsigned runs = rng.between(2, 4);
    const unsigned first = rng.below(runs + 1);
    place_packed(rec, kGap1, kField2 - kGap1, first, rng);
    place_packed(rec, kGap2, kMixedRecord - kGap2, runs - first, rng);
}

constexpr std::size_t kRawRecord = 100;

// The record is first filled with digit pairs; then each packed item only needs its
// leading 0x00 and its sign byte, and the occasional text bytes between items are
// written over the pairs.
void raw_record(std::uint8_t* rec, Rng& rng) {
    for (std::size_t i = 0; i < kRawRecord; ++i) {
        rec[i] = kDigitPair[rng.byte()];
    }
    std::size_t pos = 0;
    while (pos < kRawRecord) {
        const std::size_t left = kRawRecord - pos;
        if (left < 2 || rng.byte() < 20) {
            const std::size_t n = std::min<std::size_t>(left, 1 + rng.below(3));
            fill_text(rec + pos, n, rng);
            pos += n;
        } else {
            const auto most = static_cast<unsigned>(std::min<std::size_t>(6, left - 1));
            const unsigned packed = rng.between(1, most);
            rec[pos] = 0x00;
            rec[pos + packed] = kSignByte[rng.byte()];
            pos += 1 + packed;
        }
    }
    clear_double_byte_mark(rec);
}

struct Kind {
    std::string_view name;
    std::size_t record;
    void (*make)(std::uint8_t*, Rng&);
    std::string_view what;      // the records, for the usage
    std::string_view arguments; // krd418's record length and fields for them
};

constexpr std::array<Kind, 3> kKinds{{
    {"text", kTextRecord, text_record, "80-byte records of single-byte text", "S80"},
    {"mixed", kMixedRecord, mixed_record, "256-byte records, half double-byte, packed decimals",
     "S256 /16-40 /100-40"},
    {"raw", kRawRecord, raw_record, "100-byte records, mostly packed-decimal raw runs", "S100"},
}};

template <typename T> bool parse_number(std::string_view s, T& out) {
    const auto* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc{} && ptr == end && !s.empty();
}

int usage() {
    std::fputs("usage: krd418_bench_gen text|mixed|raw SIZE_MIB SEED OUTFILE\n"
               "Each kind, and the command line that converts OUTFILE:\n",
               stderr);
    for (const Kind& kind : kKinds) {
        std::fprintf(stderr, "  %-6.*s %.*s\n         krd418 OUTFILE OUT %.*s\n",
                     static_cast<int>(kind.name.size()), kind.name.data(),
                     static_cast<int>(kind.what.size()), kind.what.data(),
                     static_cast<int>(kind.arguments.size()), kind.arguments.data());
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        return usage();
    }
    const std::string_view kind_name = argv[1];
    const auto kind = std::find_if(kKinds.begin(), kKinds.end(),
                                   [&](const Kind& k) { return k.name == kind_name; });
    std::uint64_t size_mib = 0;
    std::uint64_t seed = 0;
    if (kind == kKinds.end() || !parse_number(argv[2], size_mib) || size_mib == 0 ||
        size_mib > (std::uint64_t{1} << 20) || !parse_number(argv[3], seed)) {
        return usage();
    }
    const char* path = argv[4];

    const std::uint64_t records = (size_mib << 20) / kind->record;
    const std::size_t chunk_records = (std::size_t{4} << 20) / kind->record;
    const auto buffer = std::make_unique<std::uint8_t[]>(chunk_records * kind->record);

    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::perror(path);
        return 1;
    }
    Rng rng(seed);
    bool ok = true;
    for (std::uint64_t done = 0; done < records && ok;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_records, records - done));
        for (std::size_t r = 0; r < n; ++r) {
            kind->make(buffer.get() + r * kind->record, rng);
        }
        ok = std::fwrite(buffer.get(), kind->record, n, out) == n;
        done += n;
    }
    if (std::fclose(out) != 0) {
        ok = false;
    }
    if (!ok) {
        std::perror(path);
        std::remove(path);
        return 1;
    }
    return 0;
}
