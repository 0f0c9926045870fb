#include "model/Console.h"
#include "model/MidiSong.h"
#include "timing/TimeMap.h"

#include <algorithm>
#include <array>
#include <iterator>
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

// Where a track's start tempo would go: before its first event at or after
// a segment's start, or before an End of Track met earlier where that counts.
struct InsertionPoint {
    bool found = false;
    MidiTrack::Position at = MidiTrack::npos;
    bool tempoAtStart = false; // it is a tempo event at the segment's start
};

// A tempo event to insert at a segment's start: the tempo in force there,
// before scaling.
struct StartTempo {
    std::size_t track;
    MidiTrack::Position at;
    std::uint32_t microsecondsPerQuarter;
    std::size_t segment;
};

// What a look over the song finds in one segment: the largest distance from
// its start of an event in it, and the largest and the smallest non-zero
// tempo there or inserted at its start. Scaling is monotonic, so these
// decide whether every scaled tick and tempo fits.
struct SegmentPlan {
    bool anyEvent = false;
    std::uint32_t longestDistance = 0;
    bool anyTempo = false;
    std::uint32_t largestTempo = 0;
    bool anyNonZeroTempo = false;
    std::uint32_t smallestNonZeroTempo = 0;

    void noteDistance(std::uint32_t distance)
    {
        anyEvent = true;
        longestDistance = std::max(longestDistance, distance);
    }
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

struct StretchPlan {
    std::vector<SegmentPlan> segments;
    std::vector<StartTempo> startTempos;
};

// A usable tempo event of the shared tempo map, in the order that decides
// which of several at one tick is in force: track, then event.
struct TempoAt {
    std::uint32_t tick;
    std::uint32_t microsecondsPerQuarter;
};

// Formats 0 and 1 (and any unknown format word) share one tempo map across
// their tracks, so the tempo in force at a segment's start is the last tempo
// event before it in all tracks merged by tick: at equal ticks the later
// track, and within a track the later event, wins. It goes into the first
// track, whose End of Track before the start is moved up to take it.
//
// A format 2 song holds independent sequences, each with its own tempo map:
// every track that goes on at or after a segment's start gets the last tempo
// event of its own before it, or the default tempo.
//
// Only a tempo event standing at the start itself makes a start tempo
// needless; one at a later tick would leave the ticks before it at the old
// tempo. From tick 0 the format's default tempo needs scaling too, unless a
// tempo event at tick 0 replaces it.
//
// Only each track's events up to its insertion points, its largest ticks and
// its tempo events are looked at: the events in between decide nothing.
StretchPlan planStretch(MidiSong& song, const TimeMap& map)
{
    const std::span<const TimeSegment> segments = map.segments();
    const std::size_t segmentCount = segments.size();
    StretchPlan plan;
    plan.segments.resize(segmentCount);
    const bool sharedTempoMap = song.format != 2;
    std::vector<InsertionPoint> firstTrackPoints;
    bool sharedTempoAtTickZero = false;
    std::vector<TempoAt> sharedTempos;

    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        MidiTrack& track = song.tracks[t];
        const std::span<const std::uint32_t> ticks = track.ticks();
        const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
        const bool endOfTrackIsPoint = sharedTempoMap && t == 0;

        std::vector<InsertionPoint> points(segmentCount);
        std::size_t next = 0;
        for (MidiTrack::Position p = 0; p < ticks.size() && next < segmentCount; ++p) {
            const bool endOfTrack = endOfTrackIsPoint && isMeta(bytes[p].status, bytes[p].data1, kMetaEndOfTrack);
            while (next < segmentCount && (ticks[p] >= segments[next].inputStart || endOfTrack))
                points[next++] = {true, p, false};
        }

        if (segmentCount == 1) {
            // A plain loop rather than std::max_element: it needs no
            // position and so runs over several ticks at a time.
            std::uint32_t largestTick = 0;
            for (const std::uint32_t tick : ticks)
                largestTick = std::max(largestTick, tick);
            if (!ticks.empty() && largestTick >= segments[0].inputStart)
                plan.segments[0].noteDistance(largestTick - segments[0].inputStart);
        } else {
            for (const std::uint32_t tick : ticks)
                if (const std::size_t s = map.segmentOf(tick); s != TimeMap::npos)
                    plan.segments[s].noteDistance(tick - segments[s].inputStart);
        }

        bool tempoAtTickZero = false;
        std::vector<MidiTrack::Position> ownTempoEvents;
        std::vector<std::uint32_t> ownTempos;
        for (const MidiTrack::PayloadEntry& entry : track.payloadEntries()) {
            if (!isUsableTempo(track, entry))
                continue;
            const std::uint32_t tick = ticks[entry.event];
            const std::uint32_t tempo = tempoOf(track.payloadOf(entry));
            for (std::size_t s = 0; s < segmentCount && points[s].at <= entry.event; ++s)
                if (points[s].found && points[s].at == entry.event)
                    points[s].tempoAtStart = tick == segments[s].inputStart;

            if (const std::size_t s = map.segmentOf(tick); s != TimeMap::npos)
                plan.segments[s].noteTempo(tempo);
            if (sharedTempoMap) {
                sharedTempos.push_back({tick, tempo});
            } else {
                ownTempoEvents.push_back(entry.event);
                ownTempos.push_back(tempo);
            }
            if (tick == 0)
                tempoAtTickZero = true;
        }

        if (sharedTempoMap) {
            if (t == 0)
                firstTrackPoints = std::move(points);
            sharedTempoAtTickZero = sharedTempoAtTickZero || tempoAtTickZero;
            continue;
        }
        for (std::size_t s = 0; s < segmentCount; ++s) {
            const InsertionPoint& point = points[s];
            if (!point.found || point.tempoAtStart || (segments[s].inputStart == 0 && tempoAtTickZero))
                continue;
            std::uint32_t ownTempo = kDefaultMicrosecondsPerQuarter;
            for (std::size_t i = 0; i < ownTempoEvents.size() && ownTempoEvents[i] < point.at; ++i)
                if (ticks[ownTempoEvents[i]] < segments[s].inputStart)
                    ownTempo = ownTempos[i];
            plan.startTempos.push_back({t, point.at, ownTempo, s});
        }
    }

    if (sharedTempoMap) {
        std::stable_sort(sharedTempos.begin(), sharedTempos.end(),
                         [](const TempoAt& a, const TempoAt& b) { return a.tick < b.tick; });
        for (std::size_t s = 0; s < segmentCount && s < firstTrackPoints.size(); ++s) {
            const InsertionPoint& point = firstTrackPoints[s];
            if (!point.found || point.tempoAtStart || (segments[s].inputStart == 0 && sharedTempoAtTickZero))
                continue;
            const auto after = std::lower_bound(
                sharedTempos.begin(), sharedTempos.end(), segments[s].inputStart,
                [](const TempoAt& tempo, std::uint32_t tick) { return tempo.tick < tick; });
            const std::uint32_t inForce =
                after == sharedTempos.begin() ? kDefaultMicrosecondsPerQuarter : std::prev(after)->microsecondsPerQuarter;
            plan.startTempos.push_back({0, point.at, inForce, s});
        }
    }
    for (const StartTempo& start : plan.startTempos)
        plan.segments[start.segment].noteTempo(start.microsecondsPerQuarter);
    return plan;
}

// Whether every scaled tick and tempo of the ratio segments fits its field.
bool ratiosFit(const TimeMap& map, const StretchPlan& plan)
{
    const std::span<const TimeSegment> segments = map.segments();
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const SegmentPlan& segment = plan.segments[s];
        const double factor = segments[s].ratio;
        const double reciprocal = 1.0 / factor;
        const double tickRoom = kTickLimit - segments[s].outputStart;
        const bool fits =
            (!segment.anyEvent || truncatesBelow(segment.longestDistance * factor, tickRoom)) &&
            (!segment.anyTempo || truncatesBelow(segment.largestTempo * reciprocal, kTempoLimit)) &&
            (!segment.anyNonZeroTempo || segment.smallestNonZeroTempo * reciprocal >= 1.0);
        if (!fits)
            return false;
    }
    return true;
}

std::uint32_t scaledTempo(std::uint32_t microsecondsPerQuarter, float ratio)
{
    const double reciprocal = 1.0 / double{ratio};
    return static_cast<std::uint32_t>(microsecondsPerQuarter * reciprocal);
}

int stretchByRatios(MidiSong& song, const TimeMap& map)
{
    const StretchPlan plan = planStretch(song, map);
    // Nothing changes unless every scaled tick and tempo fits its field. A
    // tempo scaled down to 0 would be no tempo at all.
    if (!ratiosFit(map, plan)) {
        say(Text::StretchOutOfRange);
        return -1;
    }

    const std::span<const TimeSegment> segments = map.segments();
    for (MidiTrack& track : song.tracks) {
        const std::span<std::uint32_t> ticks = track.ticks();
        for (const MidiTrack::PayloadEntry& entry : track.payloadEntries()) {
            const std::size_t s = map.segmentOf(ticks[entry.event]);
            if (s != TimeMap::npos && isUsableTempo(track, entry)) {
                const auto payload = track.payloadOf(entry);
                writeTempo(payload, scaledTempo(tempoOf(payload), segments[s].ratio));
            }
        }
        if (segments.size() == 1) {
            scaleTicks(ticks, segments[0].inputStart, segments[0].outputStart, segments[0].ratio,
                       plan.segments[0].longestDistance);
        } else if (track.isSortedByTick()) {
            // Each segment's events stand together; each range is scaled
            // from the ticks as they were.
            auto from = std::lower_bound(ticks.begin(), ticks.end(), segments[0].inputStart);
            for (std::size_t s = 0; s < segments.size(); ++s) {
                const auto to = s + 1 < segments.size()
                                    ? std::lower_bound(from, ticks.end(), segments[s + 1].inputStart)
                                    : ticks.end();
                scaleTicks({from, to}, segments[s].inputStart, segments[s].outputStart, segments[s].ratio,
                           plan.segments[s].longestDistance);
                from = to;
            }
        } else {
            for (std::uint32_t& tick : ticks)
                if (const std::size_t s = map.segmentOf(tick); s != TimeMap::npos)
                    tick = static_cast<std::uint32_t>(segments[s].map(tick));
        }
    }

    // The start tempos go in after the walk, which must not scale them
    // again. An End of Track that is the insertion point of a later start
    // first moves up to it; then each tempo goes in at its point, the last
    // first, so that the points found before still hold and tempos at one
    // point stand in the order of their segments.
    for (const StartTempo& start : plan.startTempos) {
        MidiTrack& track = song.tracks[start.track];
        const MidiTrack::Event point = track[start.at];
        const std::uint32_t outputStart = segments[start.segment].outputStart;
        if (isMeta(point.status, point.data1, kMetaEndOfTrack) && point.tick < outputStart)
            track.setTick(start.at, outputStart);
    }
    std::vector<StartTempo> inserts = plan.startTempos;
    std::stable_sort(inserts.begin(), inserts.end(), [](const StartTempo& a, const StartTempo& b) {
        return a.track != b.track ? a.track < b.track : a.at != b.at ? a.at > b.at : a.segment > b.segment;
    });
    for (const StartTempo& start : inserts) {
        const TimeSegment& segment = segments[start.segment];
        MidiEvent startTempo{segment.outputStart, kMetaStatus, kMetaTempo, 0, std::vector<std::uint8_t>(3)};
        writeTempo(startTempo.payload, scaledTempo(start.microsecondsPerQuarter, segment.ratio));
        song.tracks[start.track].insertBefore(start.at, startTempo);
    }
    return 0;
}

// A tempo event of the shared tempo map and where it stands.
struct TempoEvent {
    std::uint32_t tick;
    std::uint32_t microsecondsPerQuarter;
    std::size_t track;
    MidiTrack::Position at;
};

// A tempo event to put in.
struct TempoInsert {
    std::uint32_t tick;
    std::uint32_t microsecondsPerQuarter;
};

void appendTempo(MidiTrack& track, const TempoInsert& tempo)
{
    std::array<std::uint8_t, 3> payload{};
    writeTempo(payload, tempo.microsecondsPerQuarter);
    track.append(tempo.tick, kMetaStatus, kMetaTempo, 0, payload);
}

// Puts tempo events (in rising tick order) into track, each before the
// first event at or after its tick, in one pass. A closing End of Track
// stays last: events after it go before it, and it moves up to the last of
// them.
void insertInOrder(MidiTrack& track, std::span<const TempoInsert> events)
{
    if (events.empty())
        return;
    MidiTrack merged;
    merged.reserve(track.size() + events.size());
    std::size_t next = 0;
    const std::span<const std::uint32_t> ticks = track.ticks();
    const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
    for (MidiTrack::Position p = 0; p < ticks.size(); ++p) {
        const bool closing = p + 1 == ticks.size() && isMeta(bytes[p].status, bytes[p].data1, kMetaEndOfTrack);
        std::uint32_t tick = ticks[p];
        while (next < events.size() && (closing || events[next].tick <= tick)) {
            appendTempo(merged, events[next]);
            tick = std::max(tick, events[next].tick);
            ++next;
        }
        merged.append(tick, bytes[p].status, bytes[p].data1, bytes[p].data2, track.payload(p));
    }
    for (; next < events.size(); ++next)
        appendTempo(merged, events[next]);
    merged.shrinkToFit();
    track = std::move(merged);
}

// A track whose positions ran past 32 bits in the file is out of order,
// and a map of spans, unlike a ratio, would carry that disorder into
// deltas that cannot be written. Such a track is put in order by tick, its
// closing End of Track moved up to the last tick and kept last, as the
// locator does for the first track.
void keepInOrder(MidiTrack& track)
{
    if (track.empty())
        return;
    const std::span<std::uint32_t> ticks = track.ticks();
    const MidiTrack::Position last = track.last();
    const MidiTrack::EventBytes closing = track.eventBytes()[last];
    if (isMeta(closing.status, closing.data1, kMetaEndOfTrack))
        ticks[last] = *std::max_element(ticks.begin(), ticks.end());
    if (!track.isSortedByTick())
        track.sortByTick();
}

// Moves every tick of a track by a map of spans: segment by segment where
// the track is in order, as read from any file whose positions stay within
// 32 bits; event by event otherwise, after which the track is put in order.
void moveBySpans(MidiTrack& track, bool inOrder, const TimeMap& map)
{
    const std::span<const TimeSegment> segments = map.segments();
    const std::span<std::uint32_t> ticks = track.ticks();
    if (inOrder) {
        map.moveInOrder(ticks);
        return;
    }
    for (std::uint32_t& tick : ticks) {
        const std::size_t s = map.segmentOf(tick);
        if (s != TimeMap::npos)
            tick = static_cast<std::uint32_t>(segments[s].map(tick));
    }
    keepInOrder(track);
}

// A map of span segments moves every tick in whole numbers and chooses the
// tempos by playing time. The tempo map of the input is cut at every
// segment's start and at every tempo event; for each piece between two such
// points the output tempo, in whole microseconds, is the one that brings the
// playing time at the piece's end closest to the input's without passing
// it, counting what the pieces before it left over. So at every point the
// output's playing time falls short of the input's by less than the piece's
// length in quarter notes, in microseconds (below one for a beat of a
// quarter), however many pieces come before: the rounding is carried
// forward, never summed up.
//
// A tempo event of the input takes its piece's tempo; a segment's start
// without one gets a tempo event of its own in the first track.
//
// Where the first segment starts later than output tick 0 (a beat map that
// puts bars in front of a note at tick 0), those bars stand for no time of
// the input: they play in next to no time, at a tempo of their own at tick
// 0 (the input's tempo events at tick 0, which stay there, take it), short
// enough that they last at most kFrontMicroseconds; the first segment's
// tempo follows at its start, and the pieces after it make up for that
// time as for any rounding. So the first note still sounds when it did.
constexpr std::uint64_t kFrontMicroseconds = 100;

int stretchBySpans(MidiSong& song, const TimeMap& map)
{
    const std::span<const TimeSegment> segments = map.segments();
    const bool setupStays = segments.front().inputStart == 0 && segments.front().outputStart != 0;
    // The tempo of the bars in front, and the time they take, in
    // microseconds times the division.
    std::uint32_t frontTempo = 0;
    std::uint64_t frontTime = 0;
    if (setupStays) {
        const std::uint64_t frontTicks = segments.front().outputStart;
        frontTempo = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(kFrontMicroseconds * (song.division & 0x7FFF) / frontTicks, 1, 0xFFFFFF));
        frontTime = std::uint64_t{frontTempo} * frontTicks;
    }

    std::vector<TempoEvent> tempos;
    std::uint32_t songEnd = 0;
    // Whether each track is in order by tick, found in the same walk.
    std::vector<bool> inOrder(song.tracks.size());
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const MidiTrack& track = song.tracks[t];
        const std::span<const std::uint32_t> ticks = track.storedTicks();
        bool ordered = true;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            songEnd = std::max(songEnd, ticks[i]);
            ordered &= i == 0 || ticks[i] >= ticks[i - 1];
        }
        inOrder[t] = ordered;
        for (const MidiTrack::PayloadEntry& entry : track.payloadEntries())
            if (isUsableTempo(track, entry))
                tempos.push_back({ticks[entry.event], tempoOf(track.payloadOf(entry)), t, entry.event});
    }
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoEvent& a, const TempoEvent& b) { return a.tick < b.tick; });
    if (map.map(songEnd) > 0xFFFFFFFFu) {
        say(Text::StretchOutOfRange);
        return -1;
    }

    // The points that cut the tempo map, from the first segment's start on.
    std::vector<std::uint32_t> cuts;
    cuts.reserve(segments.size() + tempos.size() + 1);
    for (const TimeSegment& segment : segments)
        cuts.push_back(segment.inputStart);
    for (const TempoEvent& tempo : tempos)
        if (tempo.tick >= segments.front().inputStart)
            cuts.push_back(tempo.tick);
    cuts.push_back(std::max(songEnd, segments.back().inputStart));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // Where each cut lands: within 32 bits, as the song's end does.
    std::vector<std::uint32_t> outputCuts = cuts;
    map.moveInOrder(outputCuts);

    // Playing times in microseconds times division (tempo x ticks): whole
    // numbers, and below 2^56 for any song.
    std::vector<std::uint32_t> chosen(cuts.size(), 0);
    std::vector<bool> hasLength(cuts.size(), false);
    std::uint64_t inputTime = 0;
    std::uint64_t outputTime = frontTime;
    bool leading = !setupStays;
    std::size_t tempoIndex = 0;
    std::uint32_t inForce = kDefaultMicrosecondsPerQuarter;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        while (tempoIndex < tempos.size() && tempos[tempoIndex].tick <= cuts[c])
            inForce = tempos[tempoIndex++].microsecondsPerQuarter;
        inputTime += std::uint64_t{inForce} * (cuts[c + 1] - cuts[c]);
        const std::uint64_t outputTicks = outputCuts[c + 1] - outputCuts[c];
        if (outputTicks == 0) {
            if (leading)
                outputTime = inputTime;
            continue;
        }
        leading = false;
        const std::uint64_t tempo = inputTime > outputTime ? (inputTime - outputTime) / outputTicks : 0;
        if (tempo == 0 || tempo > 0xFFFFFFu) {
            say(Text::StretchOutOfRange);
            return -1;
        }
        chosen[c] = static_cast<std::uint32_t>(tempo);
        hasLength[c] = true;
        outputTime += tempo * outputTicks;
    }
    // A piece without length plays no time; its tempo events take the tempo
    // of the piece that follows, and those at the very end the one before.
    std::uint32_t following = 0;
    for (std::size_t c = cuts.size(); c-- > 0;) {
        if (hasLength[c])
            following = chosen[c];
        else
            chosen[c] = following;
    }
    for (std::size_t c = 1; c < cuts.size(); ++c)
        if (chosen[c] == 0)
            chosen[c] = chosen[c - 1];
    if (chosen.front() == 0) {
        // No piece has any length: nothing plays, so nothing needs a tempo.
        std::fill(chosen.begin(), chosen.end(), kDefaultMicrosecondsPerQuarter);
    }

    // Every tempo's tick and every segment's start is a cut; both lists
    // rise, so each finds its cut a step on from the one before.
    std::size_t cut = 0;
    for (const TempoEvent& tempo : tempos) {
        if (tempo.tick < segments.front().inputStart)
            continue;
        while (cuts[cut] < tempo.tick)
            ++cut;
        writeTempo(song.tracks[tempo.track].payload(tempo.at), setupStays && tempo.tick == 0 ? frontTempo : chosen[cut]);
    }

    std::vector<TempoInsert> startTempos;
    startTempos.reserve(segments.size());
    cut = 0;
    std::size_t firstTempo = 0; // the first at or after the segment's start
    for (const TimeSegment& segment : segments) {
        while (firstTempo < tempos.size() && tempos[firstTempo].tick < segment.inputStart)
            ++firstTempo;
        const bool front = setupStays && segment.inputStart == 0;
        if (!front && firstTempo < tempos.size() && tempos[firstTempo].tick == segment.inputStart)
            continue;
        while (cuts[cut] < segment.inputStart)
            ++cut;
        startTempos.push_back({segment.outputStart, chosen[cut]});
    }

    // Where the first segment starts later than tick 0, what stands at the
    // song's very start and is no note (names, the tempo, time signatures,
    // programs) stays there; the bars in front get their tempo at tick 0
    // unless a tempo event of the input stands there.
    if (setupStays && (tempos.empty() || tempos.front().tick != 0))
        startTempos.insert(startTempos.begin(), TempoInsert{0, frontTempo});
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        MidiTrack& track = song.tracks[t];
        std::size_t setupEvents = 0;
        if (setupStays) {
            const std::span<const std::uint32_t> ticks = track.ticks();
            while (setupEvents < ticks.size() && ticks[setupEvents] == 0)
                ++setupEvents;
        }
        moveBySpans(track, inOrder[t], map);
        if (returnSetupToStart(track.ticks(), track.eventBytes(), setupEvents))
            track.sortByTick();
    }
    insertInOrder(song.tracks.front(), startTempos);
    return 0;
}

} // namespace

std::vector<StartTempoPoint> firstTrackStartTempos(MidiSong& song, const TimeMap& map)
{
    std::vector<StartTempoPoint> points;
    if (song.tracks.empty() || map.segments().empty() || map.spans() || song.format == 2)
        return points;
    for (const StartTempo& start : planStretch(song, map).startTempos)
        points.push_back({start.at, start.segment});
    std::stable_sort(points.begin(), points.end(), [](const StartTempoPoint& a, const StartTempoPoint& b) {
        return a.before != b.before ? a.before < b.before : a.segment < b.segment;
    });
    return points;
}

int MidiSong::stretchTime(const float& ratio, std::uint32_t startTick)
{
    return stretchTime(TimeMap::ofRatio(startTick, ratio));
}

int MidiSong::stretchTime(const TimeMap& map)
{
    setTimingMode(TimingMode::Absolute);
    if (tracks.empty() || map.segments().empty())
        return 0;
    return map.spans() ? stretchBySpans(*this, map) : stretchByRatios(*this, map);
}

} // namespace quillbeat
