#include "model/Console.h"
#include "model/MidiSong.h"
#include "timing/BarGrid.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace quillbeat {
namespace {

constexpr std::uint64_t kTickCount = std::uint64_t{1} << 32; // the first value a tick cannot hold
constexpr float kConversionLimit = 9223372036854775808.0f; // 2^63: beyond, no 64-bit integer

// The tick of the latest last event of any track: where the song ends.
std::uint32_t endOfSong(const MidiSong& song)
{
    std::uint32_t end = 0;
    for (const MidiTrack& track : song.tracks)
        if (!track.empty())
            end = std::max(end, track[track.last()].tick);
    return end;
}

// How many measures a song that ends at endTick holds, a measure it ends
// inside counting whole, and at least one. barStart, barCount and barLength
// are those of the last time signature.
std::uint64_t measuresUpTo(std::uint32_t endTick, std::uint32_t barStart, std::uint32_t barCount,
                           std::uint32_t barLength)
{
    std::uint64_t measures = barCount;
    if (endTick > barStart && barLength != 0)
        measures += (std::uint64_t{endTick} - barStart + barLength - 1) / barLength;
    return std::max<std::uint64_t>(measures, 1);
}

} // namespace

std::optional<std::uint32_t> MidiSong::measureToTick(float startMeasure)
{
    // With its top bit set the division counts frames of a second and ticks
    // within a frame (SMPTE time code). Such a file plays by the clock, not
    // by its tempo events, so scaling its ticks would change how it sounds,
    // and it has no beats or bars to start at.
    if (division & kTimeCodeDivisionFlag) {
        say(Text::TimeCodeDivision);
        return std::nullopt;
    }
    setTimingMode(TimingMode::Absolute);

    // Measures count from 1, and 0 means the first measure as well. The index
    // is held in single precision, so large measures round.
    const float magnitude = std::fabs(startMeasure);
    const float measureIndex = magnitude >= 1.0f ? magnitude - 1.0f : magnitude;
    const float wholeBars = std::floor(measureIndex);
    if (!(wholeBars < kConversionLimit)) {
        say(Text::StartMeasureTooLarge);
        return std::nullopt;
    }

    std::uint32_t barLength = 4u * division;
    std::uint32_t barStart = 0;
    std::uint32_t barCount = 0;
    // Before any time signature the result counts only whole 4/4 bars.
    const auto bars = static_cast<std::uint64_t>(wholeBars);
    bool resultFits = barLength == 0 || (bars < kTickCount && bars * barLength < kTickCount);
    std::uint32_t result = static_cast<std::uint32_t>(bars) * barLength;

    // Time signatures carry payload bytes, so only the payload table needs
    // a look; a payload too short for numerator and denominator is no time
    // signature.
    MidiTrack& track = tracks.front();
    const std::span<std::uint32_t> ticks = track.ticks();
    const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
    for (const MidiTrack::PayloadEntry& entry : track.payloadEntries()) {
        const MidiTrack::EventBytes& event = bytes[entry.event];
        if (!isMeta(event.status, event.data1, kMetaTimeSignature) || entry.size < 2)
            continue;
        const std::span<const std::uint8_t> signature = track.payloadOf(entry);
        const std::uint32_t barsOn = barsToNearestLine(ticks[entry.event], barStart, barLength);
        barStart += barsOn * barLength;
        ticks[entry.event] = barStart;
        barCount += barsOn;
        barLength = barLengthOf(division, signature[0], signature[1]);

        const float barCountAsFloat = static_cast<float>(barCount);
        if (measureIndex > barCountAsFloat) {
            const double ticksIntoBars = (double{measureIndex} - double{barCountAsFloat}) * barLength;
            resultFits = ticksIntoBars < static_cast<double>(kTickCount - barStart);
            if (resultFits)
                result = barStart + static_cast<std::uint32_t>(ticksIntoBars);
        }
    }

    // A time signature snapped past the End of Track must not end up behind
    // it: the End of Track follows to the latest tick, and the stable sort
    // keeps it after the events it now shares that tick with.
    if (!ticks.empty()) {
        const std::size_t last = ticks.size() - 1;
        std::uint32_t latestTickBeforeLast = 0;
        for (const std::uint32_t tick : ticks.first(last))
            latestTickBeforeLast = std::max(latestTickBeforeLast, tick);
        if (isMeta(bytes[last].status, bytes[last].data1, kMetaEndOfTrack) && ticks[last] < latestTickBeforeLast)
            ticks[last] = latestTickBeforeLast;
    }
    track.sortByTick();

    if (!resultFits) {
        say(Text::StartMeasureTooLarge);
        return std::nullopt;
    }
    // Past the last event of every track there is nothing to stretch; moving
    // the End of Track up to such a start would only add silence. A start
    // right at the end is taken.
    const std::uint32_t songEnd = endOfSong(*this);
    if (result > songEnd) {
        ConsoleLine refusal;
        refusal << Text::StartBeyondEnd;
        refusal.number(measuresUpTo(songEnd, barStart, barCount, barLength)) << Text::StartBeyondEndEnd;
        refusal.end();
        return std::nullopt;
    }
    return result;
}

} // namespace quillbeat
