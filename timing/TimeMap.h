#pragma once

#include "model/MidiTrack.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillbeat {

// One piece of a time map: the input ticks from inputStart up to the next
// segment's start (or on, for the last one) and where they go.
//
// A ratio segment moves tick t to outputStart + truncated((t - inputStart) x
// ratio), the product in double precision, and divides the tempo events in it
// by the ratio: the stretch by a typed ratio, as it has always been.
//
// A span segment (inputSpan above 0) moves t to outputStart + floor((t -
// inputStart) x outputSpan / inputSpan) in whole numbers, so inputStart +
// inputSpan lands exactly on outputStart + outputSpan: one beat of a beat
// map, from one tap to the next. Its tempos are chosen by playing time (see
// the stretcher), not by a ratio.
struct TimeSegment {
    std::uint32_t inputStart = 0;
    std::uint32_t outputStart = 0;
    float ratio = 1.0f;
    std::uint32_t inputSpan = 0;
    std::uint32_t outputSpan = 0;

    bool isSpan() const { return inputSpan != 0; }
    // Where tick, at or after inputStart, lands; may exceed 32 bits.
    std::uint64_t map(std::uint32_t tick) const;
};

// How the ticks of one span segment move. floor(d x outputSpan /
// inputSpan) is (d x m) >> k with m = ceil(outputSpan x 2^k / inputSpan):
// exact while every distance d times inputSpan stays below 2^k, for the
// error d x (m - outputSpan x 2^k / inputSpan) / 2^k is then below
// 1 / inputSpan, less than the distance from d x outputSpan / inputSpan to
// the next whole number. A beat's distances and spans are small, so m fits
// in 32 bits and the products are 32 x 32 bits, which the compiler spreads
// over vector lanes. Longer distances take the exact product and quotient.
struct SpanScale {
    int shift = 0;
    std::uint64_t multiplier = 0;
    bool fast = false;

    // For distances from 0 up to longest in segment.
    SpanScale(const TimeSegment& segment, std::uint64_t longest);
};

// The one description of how a run moves time: segments in rising order of
// their input starts. Ticks before the first segment stay where they are.
// Either every segment is a ratio segment or every one is a span segment.
class TimeMap {
public:
    // One ratio from startTick on: outputStart = startTick.
    static TimeMap ofRatio(std::uint32_t startTick, float ratio);

    // A ratio from each start tick on (rising), each segment starting where
    // the one before it takes its start. Empty when a start would land
    // beyond 32 bits.
    struct RatioPiece {
        std::uint32_t startTick;
        float ratio;
    };
    static std::optional<TimeMap> ofRatios(std::span<const RatioPiece> pieces);

    // Span segments through points (input tick, output tick), both rising,
    // the first at input tick 0; past the last point the last span's scale
    // holds. At least two points.
    struct Point {
        std::uint32_t inputTick;
        std::uint32_t outputTick;
    };
    static TimeMap throughPoints(std::span<const Point> points);

    std::span<const TimeSegment> segments() const { return segments_; }
    bool spans() const { return !segments_.empty() && segments_.front().isSpan(); }

    // The segment that tick lies in, or npos before the first one.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t segmentOf(std::uint32_t tick) const;
    // Where tick lands; may exceed 32 bits.
    std::uint64_t map(std::uint32_t tick) const;
    // Moves ticks in rising order by a map of spans, a segment at a time.
    void moveInOrder(std::span<std::uint32_t> ticks) const;
    // How the ticks of each span segment but the last move (see SpanScale).
    std::span<const SpanScale> spanScales() const { return scales_; }

private:
    std::vector<TimeSegment> segments_;
    std::vector<SpanScale> scales_; // of every span segment but the last, whose distances have no end
};

// How a ratio segment moves a tick t from startTick on: to outputStart +
// truncated((t - startTick) x ratio) in double precision. A float ratio is
// odd x 2^-shift with odd below 2^24; when shift is not below 0 and the
// distance times odd stays below 2^53, the double product is exact, and
// its truncation is the integer product shifted right: whole numbers,
// which the compiler spreads over vector lanes. Other ratios and distances
// take the double product itself.
struct RatioScale {
    static constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
    std::uint32_t startTick = 0;
    std::uint32_t outputStart = 0;
    std::uint64_t odd = 0; // 0: the double product always
    int shift = 0;
    double factor = 0;

    RatioScale(std::uint32_t startTick, std::uint32_t outputStart, float ratio);
    std::uint32_t operator()(std::uint32_t tick) const
    {
        if (tick < startTick)
            return tick;
        const std::uint32_t distance = tick - startTick;
        const std::uint64_t product = distance * odd;
        if (product < kExact && odd != 0)
            return outputStart + static_cast<std::uint32_t>(product >> shift);
        return outputStart + static_cast<std::uint32_t>(distance * factor);
    }
};

// Scales every tick from startTick on as a ratio segment does, in place;
// longestDistance is at least the largest distance from startTick among them.
void scaleTicks(std::span<std::uint32_t> ticks, std::uint32_t startTick, std::uint32_t outputStart, float ratio,
                std::uint32_t longestDistance);

// When a beat map puts bars in front of tick 0, what stands at a track's
// start and is no note (names, the tempo, time signatures, programs) stays
// at tick 0: of the first setupEvents events, those that stood at tick 0
// before the map moved them, each that is no note and no End of Track goes
// back to it (a track that ends at tick 0 ends with its notes). True
// when any did, and the track must be put in order again.
bool returnSetupToStart(std::span<std::uint32_t> ticks, std::span<const MidiTrack::EventBytes> bytes,
                        std::size_t setupEvents);

class MidiSong;

// Where stretching song (format 0 or 1, as it stands before the stretch) by
// a map of ratio segments puts a tempo of its own at a segment's start: into
// the first track before its event at `before`, those at one point in the
// order of their segments.
struct StartTempoPoint {
    MidiTrack::Position before;
    std::size_t segment;
};
std::vector<StartTempoPoint> firstTrackStartTempos(MidiSong& song, const TimeMap& map);

// floor(distance x outputSpan / inputSpan) for inputSpan above 0: a double
// estimate corrected by the integer remainder, exact for every 32-bit input,
// and without a division in the loop that moves millions of events.
inline std::uint64_t scaleBySpan(std::uint32_t distance, std::uint32_t outputSpan, std::uint32_t inputSpan,
                                 double factor)
{
    const std::uint64_t product = std::uint64_t{distance} * outputSpan;
    // Beyond 2^52 the estimate could be off by more; such products are rare.
    if (product >= std::uint64_t{1} << 52)
        return product / inputSpan;
    auto quotient = static_cast<std::uint64_t>(static_cast<double>(distance) * factor);
    // The estimate is off by at most one either way; the remainder says which.
    const auto remainder = static_cast<std::int64_t>(product - quotient * inputSpan);
    if (remainder < 0)
        --quotient;
    else if (remainder >= static_cast<std::int64_t>(inputSpan))
        ++quotient;
    return quotient;
}

} // namespace quillbeat
