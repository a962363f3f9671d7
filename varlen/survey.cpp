/*
 * Chooses a file's framing in two stages. walk_all reads the file once, advancing one chain walker
 * per kFramings entry, and records for each whether its chain ended exactly at the file's end and
 * whether a split segment was read. survey_framings then keeps the framings that fit and compares
 * the unit boundaries of each distinct pair with compare_boundaries, which streams both readings
 * through the two halves of the caller's buffer. A candidate whose boundaries are strictly
 * contained in another's is dropped, and a framing is chosen only when the remaining candidates
 * all share the same boundaries. A read failure at any stage ends the survey with read_failed.
 */
#include "varlen/survey.hpp"

#include <cstring>

namespace {

static_assert(sizeof(Survey{}.verdicts) / sizeof(FramingVerdict) >= 10);

struct Walker {
    ChainState state;
    bool live;
};

// Every framing walked at once over one pass of the input: the window follows the walker
// furthest behind, and a walker ahead of the window waits for it.
bool walk_all(const RandomAccessInput& input, unsigned char* buffer, Survey* survey) {
    Walker walkers[16];
    for (std::size_t k = 0; k < kFramingCount; ++k)
        walkers[k] = {start_chain(kFramings[k]), true};
    std::uint64_t start = 0;
    std::size_t filled = 0;
    for (;;) {
        // Only live walkers count toward the window, and kEndUnknown marks that none is left, so
        // the walk succeeds once every walker has ended.
        std::uint64_t behind = kEndUnknown;
        for (std::size_t k = 0; k < kFramingCount; ++k)
            if (walkers[k].live && walkers[k].state.offset < behind)
                behind = walkers[k].state.offset;
        if (behind == kEndUnknown) return true;
        // Slide the window to the walker furthest behind and fill it.
        if (behind >= start + filled) {
            // A window that has been passed entirely is dropped rather than kept.
            start = behind;
            filled = 0;
        } else if (behind > start) {
            // The bytes from `behind` onward are moved to the front; copying upward from the
            // lowest index works because each destination lies below its source.
            const auto drop = static_cast<std::size_t>(behind - start);
            for (std::size_t i = drop; i < filled; ++i)
                buffer[i - drop] = buffer[i];
            filled -= drop;
            start = behind;
        }
        // Only the room left after the kept bytes is read, and nothing at or past the file's size.
        if (start + filled < input.size && filled < kSurveyBufferBytes) {
            std::size_t got = 0;
            const std::size_t wanted = kSurveyBufferBytes - filled;
            if (!input.read_at(input.context, start + filled, buffer + filled, wanted, &got))
                return false;
            filled += got;
            // A file that ends before its size was cut while it was read.
            if (got < wanted && start + filled < input.size) return false;
        }
        for (std::size_t k = 0; k < kFramingCount; ++k) {
            Walker& walker = walkers[k];
            // A walker is fed only while its offset lies in the window, or at or past the file's
            // size, where peek_unit gets no bytes and can report the end or a fault. A walker
            // ahead of the window waits for a later round.
            while (walker.live && walker.state.offset >= start &&
                   (walker.state.offset < start + filled || walker.state.offset >= input.size)) {
                const std::uint64_t offset = walker.state.offset;
                const auto from = static_cast<std::size_t>(offset - start);
                const ChainUnit unit =
                    peek_unit(walker.state, buffer + (from < filled ? from : filled),
                              from < filled ? filled - from : 0, input.size);
                // `more` leaves the walker where it is until the window reaches it.
                if (unit.kind == UnitKind::more) break;
                FramingVerdict& verdict = survey->verdicts[k];
                if (unit.kind == UnitKind::end || unit.kind == UnitKind::fault) {
                    walker.live = false;
                    verdict.fits = unit.kind == UnitKind::end;
                    verdict.records = walker.state.records;
                    verdict.broke = unit;
                    // One past the records taken: the number of the record being read when the
                    // chain stopped.
                    verdict.record = walker.state.records + 1;
                    break;
                }
                // A nonzero segment code marks this framing as having read a segment that was not
                // whole.
                if (unit.kind == UnitKind::segment && unit.segment_code != 0)
                    survey->spans[k] = true;
                take_unit(&walker.state, unit);
            }
        }
    }
}

// The boundaries of one framing's reading, in order: where each unit and its data start.
struct BoundaryStream {
    RandomAccessInput input;
    ChainState state;
    unsigned char* buffer;
    std::size_t capacity;
    std::uint64_t start;
    std::size_t filled;
    std::uint64_t queued[2];
    int queued_count;
    int queued_next;
    std::uint64_t last;
    bool any;
    bool ended;
    bool failed;
};

BoundaryStream start_stream(const RandomAccessInput& input, const Framing& framing,
                            unsigned char* buffer, std::size_t capacity) {
    BoundaryStream stream{};
    stream.input = input;
    stream.state = start_chain(framing);
    stream.buffer = buffer;
    stream.capacity = capacity;
    return stream;
}

// Yields each unit's own offset and then its data offset, in increasing order. A position not past
// the last one yielded is skipped, so a data offset equal to the next unit's offset is given only
// once.
bool next_boundary(BoundaryStream* stream, std::uint64_t* position) {
    for (;;) {
        while (stream->queued_next < stream->queued_count) {
            const std::uint64_t p = stream->queued[stream->queued_next++];
            if (stream->any && p <= stream->last) continue;
            stream->any = true;
            stream->last = p;
            *position = p;
            return true;
        }
        if (stream->ended) return false;
        const std::uint64_t offset = stream->state.offset;
        // The window is re-read from the current offset whenever the offset lies before it or
        // fewer than 8 bytes of it remain past the offset. At or past the file's size nothing is
        // read and the window is left empty.
        if (offset < stream->start || offset + 8 > stream->start + stream->filled) {
            stream->start = offset;
            stream->filled = 0;
            if (offset < stream->input.size &&
                !stream->input.read_at(stream->input.context, offset, stream->buffer,
                                       stream->capacity, &stream->filled)) {
                stream->failed = stream->ended = true;
                return false;
            }
        }
        const auto from = static_cast<std::size_t>(offset - stream->start);
        const ChainUnit unit = peek_unit(stream->state, stream->buffer + from,
                                         stream->filled - from, stream->input.size);
        // Any other unit, such as the chain's end, a fault or a request for more, ends the stream;
        // only a read failure sets `failed`.
        if (unit.kind != UnitKind::block && unit.kind != UnitKind::record &&
            unit.kind != UnitKind::segment) {
            stream->ended = true;
            return false;
        }
        take_unit(&stream->state, unit);
        stream->queued[0] = unit.offset;
        stream->queued[1] = unit.data_offset;
        stream->queued_count = 2;
        stream->queued_next = 0;
    }
}

// Which of two readings' boundaries all lie among the other's, found in one walk of both.
struct Nesting {
    bool first_within_second;
    bool second_within_first;
    bool failed;
};

// Merges the two ascending streams: the lower position is one the other reading lacks, and equal
// positions are shared. Boundaries 0, 4, 8 against 0, 8 mark 4 as the first's alone, so only the
// second lies within the first. The walk stops once both readings have a lone boundary, since
// neither can then lie within the other.
Nesting compare_boundaries(const RandomAccessInput& input, const Framing& first,
                           const Framing& second, unsigned char* buffer) {
    // Each stream gets half of the survey buffer, so neither overwrites the other's window.
    const std::size_t half = kSurveyBufferBytes / 2;
    BoundaryStream a = start_stream(input, first, buffer, half);
    BoundaryStream b = start_stream(input, second, buffer + half, half);
    std::uint64_t p = 0;
    std::uint64_t q = 0;
    bool have_a = next_boundary(&a, &p);
    bool have_b = next_boundary(&b, &q);
    bool a_alone = false; // a boundary of the first reading that the second lacks
    bool b_alone = false;
    while ((have_a || have_b) && !(a_alone && b_alone)) {
        if (have_a && (!have_b || p < q)) {
            a_alone = true;
            have_a = next_boundary(&a, &p);
        } else if (have_b && (!have_a || q < p)) {
            b_alone = true;
            have_b = next_boundary(&b, &q);
        } else {
            have_a = next_boundary(&a, &p);
            have_b = next_boundary(&b, &q);
        }
    }
    return {!a_alone, !b_alone, a.failed || b.failed};
}

} // namespace

// The buffer is used in turn by the single pass and by every pairwise comparison, and must hold
// kSurveyBufferBytes.
Survey survey_framings(const RandomAccessInput& input, unsigned char* buffer) {
    Survey survey{};
    if (!walk_all(input, buffer, &survey)) {
        survey.result = SurveyResult::read_failed;
        return survey;
    }
    std::size_t candidates[16];
    std::size_t count = 0;
    // Candidates are listed in ascending kFramings order, so the chosen framing is the
    // lowest-index candidate kept.
    for (std::size_t k = 0; k < kFramingCount; ++k)
        if (survey.verdicts[k].fits) candidates[count++] = k;
    if (count == 0) {
        survey.result = SurveyResult::none_fits;
        return survey;
    }
    // A spanned framing whose segments were all whole read the very units of the framing
    // that differs from it only in spanning: the same boundaries, known without a walk. The
    // relations of a candidate so matched are its match's.
    std::size_t same_as[16];
    for (std::size_t i = 0; i < count; ++i) {
        same_as[i] = i;
        const Framing& spanned = kFramings[candidates[i]];
        // Only a spanned framing that read no split segment is matched. The last plain candidate
        // of the paired kind with a byte-equal prefix wins, and a candidate of any other kind
        // keeps itself as its match.
        if (survey.spans[candidates[i]]) continue;
        for (std::size_t j = 0; j < count; ++j) {
            const Framing& plain = kFramings[candidates[j]];
            const bool pair =
                (spanned.kind == FramingKind::spanned && plain.kind == FramingKind::prefixed) ||
                (spanned.kind == FramingKind::spanned_blocked &&
                 plain.kind == FramingKind::blocked);
            if (pair && std::memcmp(&spanned.prefix, &plain.prefix, sizeof plain.prefix) == 0)
                same_as[i] = j;
        }
    }
    // within[i][j]: candidate j's boundaries are all candidate i's (i reads at least as deep).
    bool within[16][16] = {};
    for (std::size_t i = 0; i < count; ++i) {
        within[i][i] = true;
        for (std::size_t j = i + 1; j < count; ++j) {
            // Only pairs of self-matched candidates are walked; the entries of matched candidates
            // are filled in from their matches below.
            if (same_as[i] != i || same_as[j] != j) continue;
            const Nesting nesting = compare_boundaries(input, kFramings[candidates[i]],
                                                       kFramings[candidates[j]], buffer);
            if (nesting.failed) {
                survey.result = SurveyResult::read_failed;
                return survey;
            }
            // first_within_second means candidate i's boundaries all lie among j's, so j reads at
            // least as deep as i.
            within[j][i] = nesting.first_within_second;
            within[i][j] = nesting.second_within_first;
        }
    }
    // Each entry is rebuilt from the two candidates' matches. Entries between self-matched
    // candidates come out unchanged, so rewriting the table in place gives the same result in any
    // order.
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t a = same_as[i];
            const std::size_t b = same_as[j];
            within[i][j] = a == b || within[a][b];
        }
    }
    std::size_t first_kept = count;
    bool agree = true;
    // A candidate is kept unless another reads strictly deeper, holding all of its boundaries but
    // not the reverse. All kept candidates must share the first kept one's boundaries, or the
    // result is disagree, with `kept` still marking every kept candidate.
    for (std::size_t j = 0; j < count; ++j) {
        bool deeper_exists = false;
        for (std::size_t i = 0; i < count; ++i)
            if (within[i][j] && !within[j][i]) deeper_exists = true;
        if (deeper_exists) continue;
        survey.kept[candidates[j]] = true;
        if (first_kept == count) {
            first_kept = j;
        } else if (!within[first_kept][j] || !within[j][first_kept]) {
            agree = false;
        }
    }
    if (!agree) {
        survey.result = SurveyResult::disagree;
        return survey;
    }
    survey.result = SurveyResult::chosen;
    survey.chosen = candidates[first_kept];
    return survey;
}
