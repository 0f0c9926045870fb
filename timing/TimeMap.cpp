/*
 * Builds maps of time and rewrites tick arrays in place with them, in integer arithmetic where
 * that is exact and in doubles otherwise. The factories fill segments_; throughPoints alone also
 * fills scales_, which moveInOrder reads, so that method works only on its maps. Single ticks go
 * through segmentOf to the segment's own map, whole arrays through scaleTicks or moveInOrder. The
 * array loops narrow results to 32 bits unchecked, so callers must first make sure that they fit.
 */
#include "timing/TimeMap.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quillbeat {

RatioScale::RatioScale(std::uint32_t start, std::uint32_t output, float ratio)
    : startTick(start), outputStart(output), factor(ratio)
{
    int exponent = 0;
    // The fraction lies in [0.5, 1), and 24 bits hold a float's whole significand, so the scaling
    // below loses nothing. For 1.5 it is 0.75 with exponent 1, then 12582912 with -23; 22 halvings
    // leave 3 and -1, so odd is 3 and shift 1. A ratio not above zero or not finite leaves odd at
    // 0.
    const float fraction = std::isfinite(ratio) && ratio > 0.0f ? std::frexp(ratio, &exponent) : 0.0f;
    auto whole = static_cast<std::uint32_t>(std::ldexp(fraction, 24));
    exponent -= 24;
    while (whole != 0 && whole % 2 == 0) {
        whole /= 2;
        ++exponent;
    }
    // A ratio of 2 ends as 1 with exponent 1 and so keeps the double product. A shift of 64 or
    // more would be undefined on the 64-bit product.
    if (whole != 0 && exponent <= 0 && exponent > -64) {
        odd = whole;
        shift = -exponent;
    }
}

void scaleTicks(std::span<std::uint32_t> ticks, std::uint32_t startTick, std::uint32_t outputStart, float ratio,
                std::uint32_t longestDistance)
{
    const RatioScale scale(startTick, outputStart, ratio);
    if (scale.odd != 0 && std::uint64_t{longestDistance} * scale.odd < RatioScale::kExact) {
        const std::uint64_t odd = scale.odd;
        const int shift = scale.shift;
        for (std::uint32_t& tick : ticks) {
            // Wraps for a tick before startTick, whose scaled value is then dropped two lines
            // down.
            const std::uint32_t distance = tick - startTick;
            const auto scaled = outputStart + static_cast<std::uint32_t>((std::uint64_t{distance} * odd) >> shift);
            tick = tick >= startTick ? scaled : tick;
        }
        return;
    }
    const double factor = ratio;
    // The test must come before the conversion here: a wrapped distance could give a double beyond
    // 32 bits, and converting that is undefined.
    for (std::uint32_t& tick : ticks)
        if (tick >= startTick)
            tick = outputStart + static_cast<std::uint32_t>((tick - startTick) * factor);
}

namespace {

// Every tick must be at or after the segment's start and, for a fast scale, within the longest
// distance the scale was built for.
void moveSpan(std::span<std::uint32_t> ticks, const TimeSegment& segment, const SpanScale& scale)
{
    const std::uint32_t inputStart = segment.inputStart;
    const std::uint32_t outputStart = segment.outputStart;
    if (scale.fast) {
        const std::uint64_t multiplier = scale.multiplier;
        const int shift = scale.shift;
        for (std::uint32_t& tick : ticks)
            tick = outputStart + static_cast<std::uint32_t>((std::uint64_t{tick - inputStart} * multiplier) >> shift);
        return;
    }
    const double factor = static_cast<double>(segment.outputSpan) / segment.inputSpan;
    for (std::uint32_t& tick : ticks)
        tick = outputStart +
               static_cast<std::uint32_t>(scaleBySpan(tick - inputStart, segment.outputSpan, segment.inputSpan, factor));
}

} // namespace

SpanScale::SpanScale(const TimeSegment& segment, std::uint64_t longest)
{
    const std::uint64_t bound = longest * segment.inputSpan;
    // The smallest k with bound below 2^k. For 480 ticks onto 500 and longest 479, bound is
    // 229920, shift 18 and the multiplier 273067. Distance 240 then gives 250; a multiplier
    // rounded down to 273066 would give 249.
    shift = static_cast<int>(std::min<std::uint64_t>(std::bit_width(bound), 40));
    // These limits keep the shifted outputSpan below 2^63, so the rounding up cannot overflow.
    if (shift < 40 && segment.outputSpan < (1u << 24)) {
        multiplier =
            ((std::uint64_t{segment.outputSpan} << shift) + segment.inputSpan - 1) / segment.inputSpan;
        fast = multiplier < (std::uint64_t{1} << 32);
    }
}

std::uint64_t TimeSegment::map(std::uint32_t tick) const
{
    const std::uint32_t distance = tick - inputStart;
    if (isSpan())
        return outputStart + scaleBySpan(distance, outputSpan, inputSpan,
                                         static_cast<double>(outputSpan) / inputSpan);
    // The truncation of a product at or beyond 2^64 has no value; such a
    // start cannot be held anyway.
    const double scaled = distance * static_cast<double>(ratio);
    // A NaN product fails the comparison too and gives the largest value, which ofRatios refuses
    // as a start.
    return scaled < 18446744073709551616.0 ? outputStart + static_cast<std::uint64_t>(scaled) : ~std::uint64_t{0};
}

// The count must be taken before the move, while the events still stand at tick 0; bytes runs
// parallel to ticks.
bool returnSetupToStart(std::span<std::uint32_t> ticks, std::span<const MidiTrack::EventBytes> bytes,
                        std::size_t setupEvents)
{
    bool moved = false;
    for (std::size_t p = 0; p < setupEvents; ++p) {
        const int kind = bytes[p].status & 0xF0;
        if (kind != 0x80 && kind != 0x90 && !isMeta(bytes[p].status, bytes[p].data1, kMetaEndOfTrack)) {
            ticks[p] = 0;
            moved = true;
        }
    }
    return moved;
}

TimeMap TimeMap::ofRatio(std::uint32_t startTick, float ratio)
{
    TimeMap map;
    map.segments_.push_back({startTick, startTick, ratio, 0, 0});
    return map;
}

std::optional<TimeMap> TimeMap::ofRatios(std::span<const RatioPiece> pieces)
{
    TimeMap map;
    for (const RatioPiece& piece : pieces) {
        std::uint64_t outputStart = piece.startTick;
        // Mapping through the previous segment leaves no gap: ratio 2 from tick 0 and 0.5 from 480
        // start the second segment at 960.
        if (!map.segments_.empty())
            outputStart = map.segments_.back().map(piece.startTick);
        if (outputStart > 0xFFFFFFFFu)
            return std::nullopt;
        map.segments_.push_back({piece.startTick, static_cast<std::uint32_t>(outputStart), piece.ratio, 0, 0});
    }
    return map;
}

void TimeMap::moveInOrder(std::span<std::uint32_t> ticks) const
{
    const std::span<const TimeSegment> segments = segments_;
    const std::size_t count = ticks.size();
    std::size_t i = static_cast<std::size_t>(
        std::lower_bound(ticks.begin(), ticks.end(), segments.front().inputStart) - ticks.begin());
    if (i == count)
        return;
    const std::size_t last = segments.size() - 1;
    std::size_t s = segmentOf(ticks[i]);
    // A beat holds a few events of a track: each segment's events are moved
    // as they come, and the next segment is most often the one after.
    while (i < count && s < last) {
        const std::uint32_t nextStart = segments[s + 1].inputStart;
        const std::uint32_t inputStart = segments[s].inputStart;
        const std::uint32_t outputStart = segments[s].outputStart;
        const SpanScale& scale = scales_[s];
        if (scale.fast) {
            const std::uint64_t multiplier = scale.multiplier;
            const int shift = scale.shift;
            // Ticks are compared with input starts, so each is read before it is overwritten and
            // never visited again.
            for (; i < count && ticks[i] < nextStart; ++i)
                ticks[i] = outputStart +
                           static_cast<std::uint32_t>((std::uint64_t{ticks[i] - inputStart} * multiplier) >> shift);
        } else {
            const std::size_t from = i;
            while (i < count && ticks[i] < nextStart)
                ++i;
            moveSpan(ticks.subspan(from, i - from), segments[s], scale);
        }
        if (i == count)
            return;
        ++s;
        // After four further steps a binary search takes over, for tracks with long silences.
        for (int step = 0; s < last && ticks[i] >= segments[s + 1].inputStart; ++step, ++s)
            if (step == 4) {
                s = segmentOf(ticks[i]);
                break;
            }
    }
    // In rising order the last tick is the farthest, and it is read before moveSpan changes it.
    if (i < count)
        moveSpan(ticks.subspan(i), segments[last],
                 SpanScale(segments[last], std::uint64_t{ticks.back()} - segments[last].inputStart));
}

TimeMap TimeMap::throughPoints(std::span<const Point> points)
{
    TimeMap map;
    map.segments_.reserve(points.size());
    map.scales_.reserve(points.size());
    // Input ticks must differ from point to point: an inputSpan of 0 would mark a ratio segment.
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        map.segments_.push_back({points[i].inputTick, points[i].outputTick, 1.0f,
                                 points[i + 1].inputTick - points[i].inputTick,
                                 points[i + 1].outputTick - points[i].outputTick});
    // Past the last point the last span goes on.
    if (!map.segments_.empty()) {
        TimeSegment tail = map.segments_.back();
        tail.inputStart = points.back().inputTick;
        tail.outputStart = points.back().outputTick;
        map.segments_.push_back(tail);
    }
    // The tick at inputSpan already belongs to the next segment, so the longest distance is one
    // less.
    for (std::size_t s = 0; s + 1 < map.segments_.size(); ++s)
        map.scales_.emplace_back(map.segments_[s], map.segments_[s].inputSpan - 1);
    return map;
}

std::size_t TimeMap::segmentOf(std::uint32_t tick) const
{
    // Finds the first segment starting after tick and steps back one: with starts 0 and 480, tick
    // 479 is in segment 0 and 480 in segment 1.
    const auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                        [](std::uint32_t t, const TimeSegment& s) { return t < s.inputStart; });
    return after == segments_.begin() ? npos : static_cast<std::size_t>(after - segments_.begin() - 1);
}

std::uint64_t TimeMap::map(std::uint32_t tick) const
{
    const std::size_t s = segmentOf(tick);
    return s == npos ? tick : segments_[s].map(tick);
}

} // namespace quillbeat
