#include "model/Console.h"
#include "model/MidiSong.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace quillbeat {
namespace {

constexpr double kTickLimit = 4294967296.0; // 2^32: the first value a tick cannot hold
constexpr double kTempoLimit = 16777216.0;  // 2^24: the first value three bytes cannot hold

// A tempo event needs three payload bytes to carry a tempo; a shorter one
// is carried along like any other event. Tempo events carry payload bytes,
// so the payload table lists every one of them.
bool isUsableTempo(const MidiTrack& track, const MidiTrack::PayloadEntry& entry)
{
    const MidiTrack::EventBytes& event = track.eventBytes()[entry.event];
    return isMeta(event.status, event.data1, kMetaTempo) && entry.size >= 3;
}

std::uint32_t tempoOf(std::span<const std::uint8_t> payload)
{
    return std::uint32_t{payload[0]} << 16 | std::uint32_t{payload[1]} << 8 | payload[2];
}

void writeTempo(std::span<std::uint8_t> payload, std::uint32_t microsecondsPerQuarter)
{
    payload[0] = static_cast<std::uint8_t>(microsecondsPerQuarter >> 16);
    payload[1] = static_cast<std::uint8_t>(microsecondsPerQuarter >> 8);
    payload[2] = static_cast<std::uint8_t>(microsecondsPerQuarter);
}

// Whether value truncates to an integer in [0, limit). The negative,
// infinite and NaN values that a ratio of zero, below zero or not finite
// produces never do, so no conversion below is ever undefined.
bool truncatesBelow(double value, double limit)
{
    return value >= 0.0 && value < limit;
}

// Scales every tick from startTick on, each tick t becoming startTick +
// truncated((t - startTick) x ratio) in double precision. A float ratio is
// odd x 2^exponent with odd below 2^24; when the exponent is not above 0
// and the largest distance times odd stays below 2^53, every double product
// is exact, and its truncation is the integer product shifted right: whole
// numbers, which the compiler spreads over vector lanes. Other ratios take
// the double product itself.
void scaleTicks(std::span<std::uint32_t> ticks, std::uint32_t startTick, float ratio, std::uint32_t longestDistance)
{
    int exponent = 0;
    const float fraction = std::isfinite(ratio) && ratio > 0.0f ? std::frexp(ratio, &exponent) : 0.0f;
    auto odd = static_cast<std::uint32_t>(std::ldexp(fraction, 24));
    exponent -= 24;
    while (odd != 0 && odd % 2 == 0) {
        odd /= 2;
        ++exponent;
    }
    constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
    if (odd != 0 && exponent <= 0 && exponent > -64 && std::uint64_t{longestDistance} * odd < kExact) {
        const int shift = -exponent;
        for (std::uint32_t& tick : ticks) {
            const std::uint32_t distance = tick - startTick;
            const auto scaled = startTick + static_cast<std::uint32_t>((std::uint64_t{distance} * odd) >> shift);
            tick = tick >= startTick ? scaled : tick;
        }
        return;
    }
    const double factor = ratio;
    for (std::uint32_t& tick : ticks)
        if (tick >= startTick)
            tick = startTick + static_cast<std::uint32_t>((tick - startTick) * factor);
}

// Where a track's start tempo would go: before its first event at or after
// startTick, or before an End of Track met earlier where that counts.
struct InsertionPoint {
    bool found = false;
    MidiTrack::Position at = MidiTrack::npos;
    bool tempoAtStart = false; // it is a tempo event at startTick
};

// A tempo event to insert at startTick: the tempo in force there, before scaling.
struct StartTempo {
    std::size_t track;
    MidiTrack::Position at;
    std::uint32_t microsecondsPerQuarter;
};

// What a look over the song finds before anything changes.
struct StretchPlan {
    // The largest distance from startTick of an event at or after it, and
    // the largest and the smallest non-zero tempo there or inserted: scaling
    // is monotonic, so these decide whether every scaled tick and tempo fits.
    bool anyEventFromStart = false;
    std::uint32_t longestDistance = 0;
    bool anyTempo = false;
    std::uint32_t largestTempo = 0;
    bool anyNonZeroTempo = false;
    std::uint32_t smallestNonZeroTempo = 0;

    std::vector<StartTempo> startTempos;

    void noteTempo(std::uint32_t microsecondsPerQuarter)
    {
        anyTempo = true;
        largestTempo = std::max(largestTempo, microsecondsPerQuarter);
        // A tempo of 0 stays 0 and is carried along as the file has it.
        if (microsecondsPerQuarter != 0) {
            smallestNonZeroTempo =
                anyNonZeroTempo ? std::min(smallestNonZeroTempo, microsecondsPerQuarter) : microsecondsPerQuarter;
            anyNonZeroTempo = true;
        }
    }
};

// Formats 0 and 1 (and any unknown format word) share one tempo map across
// their tracks, so the tempo in force at startTick is the last tempo event
// before it in all tracks merged by tick: at equal ticks the later track,
// and within a track the later event, wins. It goes into the first track,
// whose End of Track before startTick is moved up to take it.
//
// A format 2 song holds independent sequences, each with its own tempo map:
// every track that goes on at or after startTick gets the last tempo event
// of its own before startTick, or the default tempo.
//
// Only a tempo event standing at the start itself makes a start tempo
// needless; one at a later tick would leave the ticks before it at the old
// tempo. From tick 0 the format's default tempo needs scaling too, unless a
// tempo event at tick 0 replaces it.
//
// Only each track's events up to its insertion point, its largest tick and
// its tempo events are looked at: the events in between decide nothing.
StretchPlan planStretch(MidiSong& song, std::uint32_t startTick)
{
    StretchPlan plan;
    const bool sharedTempoMap = song.format != 2;
    InsertionPoint firstTrackPoint;
    bool sharedTempoAtTickZero = false;
    bool sharedTempoFound = false;
    std::uint32_t sharedTempoTick = 0;
    std::uint32_t sharedTempo = kDefaultMicrosecondsPerQuarter;

    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        MidiTrack& track = song.tracks[t];
        const std::span<const std::uint32_t> ticks = track.ticks();
        const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
        const bool endOfTrackIsPoint = sharedTempoMap && t == 0;

        InsertionPoint point;
        for (MidiTrack::Position p = 0; p < ticks.size(); ++p) {
            if (ticks[p] >= startTick ||
                (endOfTrackIsPoint && isMeta(bytes[p].status, bytes[p].data1, kMetaEndOfTrack))) {
                point = {true, p, false};
                break;
            }
        }

        // A plain loop rather than std::max_element: it needs no position
        // and so runs over several ticks at a time.
        std::uint32_t largestTick = 0;
        for (const std::uint32_t tick : ticks)
            largestTick = std::max(largestTick, tick);
        if (!ticks.empty() && largestTick >= startTick) {
            plan.anyEventFromStart = true;
            plan.longestDistance = std::max(plan.longestDistance, largestTick - startTick);
        }

        bool tempoAtTickZero = false;
        std::uint32_t ownTempo = kDefaultMicrosecondsPerQuarter;
        for (const MidiTrack::PayloadEntry& entry : track.payloadEntries()) {
            if (!isUsableTempo(track, entry))
                continue;
            const std::uint32_t tick = ticks[entry.event];
            const std::uint32_t tempo = tempoOf(track.payloadOf(entry));
            if (point.found && entry.event == point.at)
                point.tempoAtStart = tick == startTick;

            if (tick >= startTick) {
                plan.noteTempo(tempo);
            } else if (sharedTempoMap) {
                if (!sharedTempoFound || tick >= sharedTempoTick) {
                    sharedTempoFound = true;
                    sharedTempoTick = tick;
                    sharedTempo = tempo;
                }
            } else if (!point.found || entry.event < point.at) {
                ownTempo = tempo;
            }

            if (tick == 0)
                tempoAtTickZero = true;
        }

        if (sharedTempoMap) {
            if (t == 0)
                firstTrackPoint = point;
            sharedTempoAtTickZero = sharedTempoAtTickZero || tempoAtTickZero;
        } else if (point.found && !point.tempoAtStart && !(startTick == 0 && tempoAtTickZero)) {
            plan.startTempos.push_back({t, point.at, ownTempo});
        }
    }

    if (sharedTempoMap && firstTrackPoint.found && !firstTrackPoint.tempoAtStart &&
        !(startTick == 0 && sharedTempoAtTickZero))
        plan.startTempos.push_back({0, firstTrackPoint.at, sharedTempo});
    for (const StartTempo& start : plan.startTempos)
        plan.noteTempo(start.microsecondsPerQuarter);
    return plan;
}

} // namespace

int MidiSong::stretchTime(const float& ratio, std::uint32_t startTick)
{
    setTimingMode(TimingMode::Absolute);
    if (tracks.empty())
        return 0;

    const double factor = ratio;
    const double reciprocal = 1.0 / factor;
    const StretchPlan plan = planStretch(*this, startTick);

    // Nothing changes unless every scaled tick and tempo fits its field. A
    // tempo scaled down to 0 would be no tempo at all.
    const double tickRoom = kTickLimit - startTick;
    const bool fits =
        (!plan.anyEventFromStart || truncatesBelow(plan.longestDistance * factor, tickRoom)) &&
        (!plan.anyTempo || truncatesBelow(plan.largestTempo * reciprocal, kTempoLimit)) &&
        (!plan.anyNonZeroTempo || plan.smallestNonZeroTempo * reciprocal >= 1.0);
    if (!fits) {
        say(Text::StretchOutOfRange);
        return -1;
    }

    auto scaledTempo = [&](std::uint32_t microsecondsPerQuarter) {
        return static_cast<std::uint32_t>(microsecondsPerQuarter * reciprocal);
    };

    for (MidiTrack& track : tracks) {
        const std::span<std::uint32_t> ticks = track.ticks();
        for (const MidiTrack::PayloadEntry& entry : track.payloadEntries()) {
            if (ticks[entry.event] >= startTick && isUsableTempo(track, entry)) {
                const auto payload = track.payloadOf(entry);
                writeTempo(payload, scaledTempo(tempoOf(payload)));
            }
        }
        scaleTicks(ticks, startTick, ratio, plan.longestDistance);
    }

    // The start tempos go in after the walk, which must not scale them
    // again. Each goes in at its point, the events from there on moving up
    // one place; a track gets at most one.
    for (const StartTempo& start : plan.startTempos) {
        MidiTrack& track = tracks[start.track];
        const MidiTrack::Event point = track[start.at];
        if (isMeta(point.status, point.data1, kMetaEndOfTrack) && point.tick < startTick)
            track.setTick(start.at, startTick);
        MidiEvent startTempo{startTick, kMetaStatus, kMetaTempo, 0, std::vector<std::uint8_t>(3)};
        writeTempo(startTempo.payload, scaledTempo(start.microsecondsPerQuarter));
        track.insertBefore(start.at, startTempo);
    }
    return 0;
}

} // namespace quillbeat
