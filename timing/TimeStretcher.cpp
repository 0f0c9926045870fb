#include "model/Console.h"
#include "model/MidiSong.h"

#include <algorithm>
#include <span>
#include <vector>

namespace quillbeat {
namespace {

constexpr double kTickLimit = 4294967296.0; // 2^32: the first value a tick cannot hold
constexpr double kTempoLimit = 16777216.0;  // 2^24: the first value three bytes cannot hold

// A tempo event needs three payload bytes to carry a tempo; a shorter one
// is carried along like any other event.
bool isUsableTempo(const MidiTrack& track, MidiTrack::Position p)
{
    return isMeta(track[p].status, track[p].data1, kMetaTempo) && track.payload(p).size() >= 3;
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

// What a walk over the song finds before anything changes.
struct StretchPlan {
    // The largest distance from startTick of an event at or after it, and the
    // largest tempo there: scaling is monotonic, so these decide whether
    // every scaled tick and tempo fits.
    bool anyEventFromStart = false;
    std::uint32_t longestDistance = 0;
    bool anyTempoFromStart = false;
    std::uint32_t largestTempo = 0;

    // In the first track: the first event at or after startTick, or an End
    // of Track met before it, and the event before that one.
    MidiTrack::Position insertionPoint = MidiTrack::npos;
    MidiTrack::Position beforeInsertionPoint = MidiTrack::npos;
    bool insertStartTempo = false;
    std::uint32_t startTempo = kDefaultMicrosecondsPerQuarter;
};

// Formats 0 and 1 (and any unknown format word) share one tempo map across
// their tracks, so the tempo in force at startTick is the last tempo event
// before it in all tracks merged by tick: at equal ticks the later track,
// and within a track the later event, wins. A format 2 song holds separate
// sequences, and its first track's own tempo counts.
StretchPlan planStretch(const MidiSong& song, std::uint32_t startTick)
{
    StretchPlan plan;
    const bool sharedTempoMap = song.format != 2;
    bool tempoAtTickZero = false;
    bool pointIsTempoAtStart = false;
    bool startTempoFound = false;
    std::uint32_t startTempoTick = 0;

    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const MidiTrack& track = song.tracks[t];
        const bool firstTrack = t == 0;
        bool pointFound = false;
        MidiTrack::Position previous = MidiTrack::npos;
        for (MidiTrack::Position p = track.first(); p != MidiTrack::npos; previous = p, p = track.next(p)) {
            const MidiTrack::Event& event = track[p];
            const bool tempo = isUsableTempo(track, p);

            if (firstTrack && !pointFound &&
                (event.tick >= startTick || isMeta(event.status, event.data1, kMetaEndOfTrack))) {
                pointFound = true;
                plan.insertionPoint = p;
                plan.beforeInsertionPoint = previous;
                pointIsTempoAtStart = tempo && event.tick == startTick;
            }

            if (event.tick >= startTick) {
                plan.anyEventFromStart = true;
                plan.longestDistance = std::max(plan.longestDistance, event.tick - startTick);
                if (tempo) {
                    plan.anyTempoFromStart = true;
                    plan.largestTempo = std::max(plan.largestTempo, tempoOf(track.payload(p)));
                }
            } else if (tempo && sharedTempoMap) {
                if (!startTempoFound || event.tick >= startTempoTick) {
                    startTempoFound = true;
                    startTempoTick = event.tick;
                    plan.startTempo = tempoOf(track.payload(p));
                }
            } else if (tempo && firstTrack && !pointFound) {
                plan.startTempo = tempoOf(track.payload(p));
            }

            if (tempo && event.tick == 0 && (firstTrack || sharedTempoMap))
                tempoAtTickZero = true;
        }
    }

    // Only a tempo event standing at the start itself makes the start tempo
    // needless; one at a later tick would leave the ticks before it at the
    // old tempo. From tick 0 the format's default tempo needs scaling too,
    // unless a tempo event at tick 0 replaces it.
    plan.insertStartTempo = plan.insertionPoint != MidiTrack::npos && !pointIsTempoAtStart &&
                            !(startTick == 0 && tempoAtTickZero);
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

    // Nothing changes unless every scaled tick and tempo fits its field.
    const double tickRoom = kTickLimit - startTick;
    const bool fits =
        (!plan.anyEventFromStart || truncatesBelow(plan.longestDistance * factor, tickRoom)) &&
        (!plan.anyTempoFromStart || truncatesBelow(plan.largestTempo * reciprocal, kTempoLimit)) &&
        (!plan.insertStartTempo || truncatesBelow(plan.startTempo * reciprocal, kTempoLimit));
    if (!fits) {
        say(Text::StretchOutOfRange);
        return -1;
    }

    auto scaledTick = [&](std::uint32_t tick) {
        return startTick + static_cast<std::uint32_t>((tick - startTick) * factor);
    };
    auto scaledTempo = [&](std::uint32_t microsecondsPerQuarter) {
        return static_cast<std::uint32_t>(microsecondsPerQuarter * reciprocal);
    };

    for (MidiTrack& track : tracks) {
        for (auto it = track.begin(); it != track.end(); ++it) {
            MidiTrack::Event& event = *it;
            if (event.tick < startTick)
                continue;
            event.tick = scaledTick(event.tick);
            if (isUsableTempo(track, it.position())) {
                const auto payload = track.payload(it.position());
                writeTempo(payload, scaledTempo(tempoOf(payload)));
            }
        }
    }

    // The start tempo goes in after the walk, which must not scale it again;
    // positions stay valid across the walk, and inserting after the held
    // position costs no search.
    MidiTrack& firstTrack = tracks.front();
    if (plan.insertionPoint != MidiTrack::npos) {
        MidiTrack::Event& point = firstTrack[plan.insertionPoint];
        if (isMeta(point.status, point.data1, kMetaEndOfTrack) && point.tick < startTick)
            point.tick = startTick;
    }
    if (plan.insertStartTempo) {
        MidiEvent startTempo{startTick, kMetaStatus, kMetaTempo, 0, std::vector<std::uint8_t>(3)};
        writeTempo(startTempo.payload, scaledTempo(plan.startTempo));
        firstTrack.insertAfter(plan.beforeInsertionPoint, startTempo);
    }
    return 0;
}

} // namespace quillbeat
