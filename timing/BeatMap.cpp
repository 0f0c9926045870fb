#include "timing/BeatMap.h"

#include "model/Console.h"
#include "model/Cp932.h"
#include "model/MidiSong.h"
#include "timing/BarGrid.h"
#include "timing/SongSkeleton.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace quillbeat {
namespace {

constexpr std::uint8_t kMetaTrackName = 0x03;
constexpr std::uint64_t kTickLimit = std::uint64_t{1} << 32;
constexpr std::uint64_t kLargestTempo = 0xFFFFFF;

// Reorders values.
std::uint64_t medianOf(std::span<std::uint64_t> values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The track's first name, without the zero bytes and blanks some writers
// pad it with.
std::string_view trackName(const MidiTrack& track)
{
    for (const MidiTrack::PayloadEntry& entry : track.payloadEntries()) {
        const MidiTrack::EventBytes& event = track.eventBytes()[entry.event];
        if (!isMeta(event.status, event.data1, kMetaTrackName))
            continue;
        const std::span<const std::uint8_t> payload = track.payloadOf(entry);
        std::string_view name(reinterpret_cast<const char*>(payload.data()), payload.size());
        while (!name.empty() && (name.back() == '\0' || name.back() == ' '))
            name.remove_suffix(1);
        return name;
    }
    return {};
}

// The track that `wanted` names: a number counts tracks as the trace does,
// anything else is a track name, as typed or in code page 932, the way
// Japanese names are stored.
std::optional<std::size_t> findTrack(const MidiSong& song, std::string_view wanted)
{
    if (!wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::uint64_t index = 0;
        for (const char c : wanted) {
            index = index * 10 + static_cast<std::uint64_t>(c - '0');
            if (index >= song.tracks.size())
                return std::nullopt;
        }
        return static_cast<std::size_t>(index);
    }
    const std::string inCodePage = utf8ToCp932(wanted);
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const std::string_view name = trackName(song.tracks[t]);
        if (!name.empty() && (name == wanted || name == inCodePage))
            return t;
    }
    return std::nullopt;
}

// The song's tempo map, from the tempo events of every track: seconds at a
// tick and back.
class TempoLine {
public:
    explicit TempoLine(const MidiSong& song) : division_(song.division)
    {
        for (const MidiTrack& track : song.tracks) {
            for (const MidiTrack::PayloadEntry& entry : track.payloadEntries()) {
                const MidiTrack::EventBytes& event = track.eventBytes()[entry.event];
                if (!isMeta(event.status, event.data1, kMetaTempo) || entry.size < 3)
                    continue;
                const std::span<const std::uint8_t> p = track.payloadOf(entry);
                changes_.push_back({track.storedTicks()[entry.event],
                                    std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2], 0});
            }
        }
        std::stable_sort(changes_.begin(), changes_.end(), [](const Change& a, const Change& b) { return a.tick < b.tick; });
        changes_.insert(changes_.begin(), Change{0, kDefaultMicrosecondsPerQuarter, 0});
        for (std::size_t i = 1; i < changes_.size(); ++i)
            changes_[i].time = changes_[i - 1].time +
                               std::uint64_t{changes_[i - 1].tempo} * (changes_[i].tick - changes_[i - 1].tick);
    }
    // Playing time from tick 0, in microseconds times the division.
    std::uint64_t timeTo(std::uint32_t tick) const
    {
        const Change& c = changeAt(tick);
        return c.time + std::uint64_t{c.tempo} * (tick - c.tick);
    }
    double seconds(std::uint32_t tick) const { return static_cast<double>(timeTo(tick)) / 1e6 / division_; }
    // The tick nearest a time in seconds.
    std::uint32_t tickAt(double seconds) const
    {
        const double time = seconds * 1e6 * division_;
        auto after = std::upper_bound(changes_.begin(), changes_.end(), time,
                                      [](double t, const Change& c) { return t < static_cast<double>(c.time); });
        const Change& c = *(after - 1);
        const double tick = c.tick + (time - static_cast<double>(c.time)) / std::max<std::uint32_t>(c.tempo, 1);
        return tick <= 0 ? 0 : tick >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(tick + 0.5);
    }

    // Seconds at ticks that never fall, each found a step on from the last.
    class Cursor {
    public:
        explicit Cursor(const TempoLine& line) : line_(line) {}
        double seconds(std::uint32_t tick)
        {
            while (next_ + 1 < line_.changes_.size() && line_.changes_[next_ + 1].tick <= tick)
                ++next_;
            const Change& c = line_.changes_[next_];
            return static_cast<double>(c.time + std::uint64_t{c.tempo} * (tick - c.tick)) / 1e6 / line_.division_;
        }
        // The seconds a tick lasts at the tick last asked for.
        double secondsPerTick() const
        {
            return static_cast<double>(line_.changes_[next_].tempo) / 1e6 / line_.division_;
        }

    private:
        const TempoLine& line_;
        std::size_t next_ = 0;
    };

private:
    struct Change {
        std::uint32_t tick;
        std::uint32_t tempo;
        std::uint64_t time;
    };
    const Change& changeAt(std::uint32_t tick) const
    {
        auto after = std::upper_bound(changes_.begin(), changes_.end(), tick,
                                      [](std::uint32_t t, const Change& c) { return t < c.tick; });
        return *(after - 1);
    }
    std::uint32_t division_;
    std::vector<Change> changes_;
};

// The onsets of the played notes of the tracks but the one left out: the
// tracks merged in the order of their ticks and then of their numbers,
// each track's notes in its order, so that no second list of every note
// is made.
GrowingArray<Onset> onsetsIn(const PlayedNotes& notes, const TempoLine& tempos, std::optional<std::size_t> leftOut)
{
    // Each track's notes stand together among all, their lengths (where
    // kept) at the same places among all lengths.
    const std::span<const TrackNote> all = notes.allNotes();
    const std::span<const std::uint16_t> lengths = notes.allLengths();
    // Each track a cursor; the heap holds, of each track with notes left,
    // its next tick and its place among the tracks in one number, so that
    // the least is the track whose chord comes next.
    struct Cursor {
        std::size_t next; // of all notes
        std::size_t end;
    };
    std::vector<Cursor> cursors(notes.trackCount());
    std::vector<std::uint64_t> heap;
    const auto keyOf = [](std::uint32_t tick, std::size_t order) { return std::uint64_t{tick} << 32 | order; };
    for (std::size_t i = 0; i < notes.trackCount(); ++i) {
        const std::span<const TrackNote> track = notes.notesOfTrackAt(i);
        const auto first = static_cast<std::size_t>(track.data() - all.data());
        cursors[i] = {first, first + track.size()};
        if (!(leftOut && notes.trackNumber(i) == *leftOut))
            heap.push_back(keyOf(track.front().tick(), i));
    }
    std::make_heap(heap.begin(), heap.end(), std::greater<>());
    // The key at the top moved on (or the last key moved up to the top):
    // it goes down to its place.
    const auto settleTop = [&heap] {
        const std::size_t size = heap.size();
        const std::uint64_t key = heap[0];
        std::size_t at = 0;
        for (;;) {
            std::size_t child = 2 * at + 1;
            if (child >= size)
                break;
            if (child + 1 < size && heap[child + 1] < heap[child])
                ++child;
            if (heap[child] >= key)
                break;
            heap[at] = heap[child];
            at = child;
        }
        heap[at] = key;
    };
    OnsetGrouper grouper;
    TempoLine::Cursor time(tempos);
    bool timed = false;
    std::uint32_t timedTick = 0;
    double timedSeconds = 0;
    double tickSeconds = 0;
    while (!heap.empty()) {
        const std::size_t order = static_cast<std::size_t>(heap[0] & 0xFFFFFFFF);
        const auto tick = static_cast<std::uint32_t>(heap[0] >> 32);
        Cursor& c = cursors[order];
        // The track's notes at this tick, a chord's all at once: no other
        // track comes between them. A track whose positions ran past 32
        // bits is out of order: its note-ons after the wrap are taken where
        // they fall, at the tick it has reached. Tracks' chords at one tick
        // sound at one time, read once.
        if (!timed || tick != timedTick) {
            timedSeconds = time.seconds(tick);
            timedTick = tick;
            timed = true;
            if (!lengths.empty())
                tickSeconds = time.secondsPerTick();
        }
        do {
            const TrackNote& note = all[c.next];
            const double held = lengths.empty() ? 0 : lengths[c.next] * tickSeconds;
            grouper.add({timedSeconds, tick, note.key, note.velocity, held});
            ++c.next;
        } while (c.next < c.end && all[c.next].tick() <= tick);
        if (c.next == c.end) {
            heap[0] = heap.back();
            heap.pop_back();
            if (heap.empty())
                break;
        } else {
            heap[0] = keyOf(all[c.next].tick(), order);
        }
        settleTop();
    }
    return grouper.finish();
}

// The tap track's played notes, in the order of their ticks.
std::vector<PlayedNote> tapsIn(std::span<const TrackNote> notes, const TempoLine& tempos)
{
    std::vector<PlayedNote> taps;
    taps.reserve(notes.size());
    for (const TrackNote& note : notes)
        taps.push_back({tempos.seconds(note.tick()), note.tick(), note.key, note.velocity});
    std::stable_sort(taps.begin(), taps.end(), [](const PlayedNote& a, const PlayedNote& b) { return a.tick < b.tick; });
    return taps;
}

} // namespace

std::uint64_t BeatMap::beatCount() const
{
    std::uint64_t count = taps.ticks.empty() ? 0 : 1;
    for (const std::uint32_t b : taps.beats)
        count += b;
    return count;
}

namespace {

// The first and the last tick of the played notes; 0xFFFFFFFF and 0
// without any.
std::pair<std::uint32_t, std::uint32_t> tickSpanOf(const PlayedNotes& notes)
{
    std::pair<std::uint32_t, std::uint32_t> span{0xFFFFFFFF, 0};
    for (std::size_t held = 0; held < notes.trackCount(); ++held)
        for (const TrackNote& note : notes.notesOfTrackAt(held)) {
            span.first = std::min(span.first, note.tick());
            span.second = std::max(span.second, note.tick());
        }
    return span;
}

} // namespace

CountedBeat countedBeatOf(std::uint8_t numerator, std::uint8_t power)
{
    if (numerator == 0 || power > 6)
        return {};
    const bool compound = numerator > 3 && numerator % 3 == 0 && power >= 3;
    return {compound ? std::uint32_t{1} << (power - 1) : std::uint32_t{1} << power, compound};
}

bool looksLikeTaps(std::span<const double> seconds, std::span<const std::uint8_t> keys, double playedSeconds)
{
    if (seconds.size() < 8 || seconds.size() != keys.size() || 2 * (seconds.back() - seconds.front()) < playedSeconds)
        return false;
    std::uint8_t seen[2] = {keys[0], keys[0]};
    for (std::size_t n = 0; n < keys.size(); ++n) {
        if (keys[n] != seen[0] && keys[n] != seen[1]) {
            if (seen[1] != seen[0])
                return false;
            seen[1] = keys[n];
        }
        if (n > 0 && seconds[n] <= seconds[n - 1])
            return false;
    }
    std::vector<std::uint64_t> gaps; // in milliseconds
    for (std::size_t i = 1; i < seconds.size(); ++i)
        gaps.push_back(static_cast<std::uint64_t>((seconds[i] - seconds[i - 1]) * 1000));
    std::vector<std::uint64_t> sorted = gaps;
    const std::uint64_t median = medianOf(std::span<std::uint64_t>(sorted));
    if (median < 200 || median > 2000)
        return false;
    const auto steady = std::count_if(gaps.begin(), gaps.end(),
                                      [&](std::uint64_t g) { return 2 * g >= median && g <= 2 * median; });
    const bool pauses = std::any_of(gaps.begin(), gaps.end(), [&](std::uint64_t g) { return g > 4 * median; });
    // A tapper's next gap is much like the last; a part that alternates
    // long and short (swung eighths on a hi-hat) is no tapping.
    std::size_t alike = 0;
    for (std::size_t i = 1; i < gaps.size(); ++i) {
        const std::uint64_t shorter = std::min(gaps[i], gaps[i - 1]) + 1;
        const std::uint64_t longer = std::max(gaps[i], gaps[i - 1]) + 1;
        alike += 2 * longer <= 3 * shorter;
    }
    return !pauses && static_cast<std::size_t>(steady) * 10 >= gaps.size() * 9 && alike * 4 >= (gaps.size() - 1) * 3;
}

std::optional<std::size_t> tapLikeTrack(const SongSkeleton& skeleton)
{
    const TempoLine tempos(skeleton.song);
    // When the played notes begin and end: taps tap along with the take.
    const auto [firstTick, lastTick] = tickSpanOf(skeleton.notes);
    const double played = firstTick <= lastTick ? tempos.seconds(lastTick) - tempos.seconds(firstTick) : 0;
    std::vector<double> seconds;
    std::vector<std::uint8_t> keys;
    for (std::size_t held = 0; held < skeleton.notes.trackCount(); ++held) {
        const std::span<const TrackNote> notes = skeleton.notes.notesOfTrackAt(held);
        seconds.clear();
        keys.clear();
        for (const TrackNote& note : notes) {
            seconds.push_back(tempos.seconds(note.tick()));
            keys.push_back(note.key);
        }
        if (looksLikeTaps(seconds, keys, played))
            return skeleton.notes.trackNumber(held);
    }
    return std::nullopt;
}

namespace {

// Each time signature of the first track, in its order: f(tick,
// numerator, denominator power).
template <class F>
void forEachTimeSignature(const MidiSong& song, F&& f)
{
    const MidiTrack& first = song.tracks.front();
    for (const MidiTrack::PayloadEntry& entry : first.payloadEntries()) {
        const MidiTrack::EventBytes& event = first.eventBytes()[entry.event];
        if (isMeta(event.status, event.data1, kMetaTimeSignature) && entry.size >= 2) {
            const std::span<const std::uint8_t> signature = first.payloadOf(entry);
            f(first.storedTicks()[entry.event], signature[0], signature[1]);
        }
    }
}

// The bar length of the first track's last time signature at or before
// tick; 4/4 without one.
std::uint64_t barTicksAt(const MidiSong& song, std::uint32_t tick)
{
    std::uint64_t barTicks = std::uint64_t{4} * song.division;
    forEachTimeSignature(song, [&](std::uint32_t at, std::uint8_t numerator, std::uint8_t power) {
        if (const std::uint32_t length = barLengthOf(song.division, numerator, power); at <= tick && length != 0)
            barTicks = length;
    });
    return barTicks;
}

// The bar length in force from tick `from` to tick `to`, where no time
// signature between changes it; 0 where one does.
std::uint64_t barTicksThroughout(const MidiSong& song, std::uint32_t from, std::uint32_t to)
{
    const std::uint64_t barTicks = barTicksAt(song, from);
    bool changes = false;
    forEachTimeSignature(song, [&](std::uint32_t at, std::uint8_t numerator, std::uint8_t power) {
        changes = changes || (at > from && at <= to && barLengthOf(song.division, numerator, power) != barTicks);
    });
    return changes ? 0 : barTicks;
}

// The beat the first track's last time signature at or before tick counts
// (see countedBeatOf()).
CountedBeat countedBeatAt(const MidiSong& song, std::uint32_t tick)
{
    CountedBeat beat;
    forEachTimeSignature(song, [&](std::uint32_t at, std::uint8_t numerator, std::uint8_t power) {
        if (at <= tick)
            beat = countedBeatOf(numerator, power);
    });
    return beat;
}

// The beats found in the notes, as taps on the ticks nearest them, each
// then moved onto the onset it stands for; their gaps are one beat each.
TapReading foundBeats(const FoundBeats& found, const TempoLine& tempos, std::span<const Onset> onsets)
{
    std::vector<PlayedNote> beats;
    for (const double seconds : found.seconds) {
        const std::uint32_t tick = tempos.tickAt(seconds);
        if (beats.empty() || tick > beats.back().tick)
            beats.push_back({tempos.seconds(tick), tick, 0, 0});
    }
    TapReading reading = readTaps(beats, onsets, false);
    return reading;
}

} // namespace

std::optional<BeatMap> makeBeatMap(SongSkeleton& skeleton, const BeatOptions& options)
{
    MidiSong& song = skeleton.song;
    const bool automatic = options.track == kFoundBeats;
    const std::optional<std::size_t> tapTrack = automatic ? tapLikeTrack(skeleton) : findTrack(song, options.track);
    if (!tapTrack && !automatic) {
        ConsoleLine refusal;
        refusal << Text::BeatTrackMissing << '"';
        refusal.argument(options.track) << '"' << Text::BeatTrackMissingEnd;
        refusal.end();
        return std::nullopt;
    }
    if (song.format == 2) {
        say(Text::BeatsFormatTwo);
        return std::nullopt;
    }
    song.setTimingMode(TimingMode::Absolute);

    // The beat: as asked, or where beats are found and none is asked, the
    // one the time signature in force at the first played note counts.
    std::uint32_t beatNote = options.beatNote;
    bool dottedBeat = options.dottedBeat;
    if (automatic && !options.beatGiven) {
        const std::uint32_t firstTick = tickSpanOf(skeleton.notes).first;
        const CountedBeat counted = countedBeatAt(song, firstTick == 0xFFFFFFFF ? 0 : firstTick);
        beatNote = counted.note;
        dottedBeat = counted.dotted;
    }
    // A beat of 1/n note is 4 x division / n ticks, dotted half as long again.
    const std::uint64_t beatNumerator = std::uint64_t{4} * song.division * (dottedBeat ? 3 : 2);
    const std::uint64_t beatDenominator = std::uint64_t{beatNote} * 2;
    if (beatNumerator == 0 || beatNumerator % beatDenominator != 0) {
        say(Text::BeatNotWholeTicks);
        return std::nullopt;
    }
    const std::uint64_t beatTicks = beatNumerator / beatDenominator;

    const TempoLine tempos(song);
    const GrowingArray<Onset> onsets = onsetsIn(skeleton.notes, tempos, tapTrack);
    BeatMap result;
    result.tapTrack = tapTrack;
    result.found = automatic;
    result.beatTicks = beatTicks;
    if (tapTrack) {
        // The bar the first tap begins, counted in beats, where the taps
        // keep one time signature and it holds a whole number of beats.
        const std::vector<PlayedNote> taps = tapsIn(skeleton.notes.of(*tapTrack), tempos);
        const std::uint64_t bar = taps.empty() ? 0 : barTicksThroughout(song, taps.front().tick, taps.back().tick);
        const std::uint32_t beatsPerBar =
            bar % beatTicks == 0 && bar / beatTicks <= kMostBeatsPerBar ? static_cast<std::uint32_t>(bar / beatTicks) : 0;
        result.taps = readTaps(taps, onsets, true, beatsPerBar);
        if (result.taps.ticks.size() < 2) {
            say(Text::TooFewTaps);
            return std::nullopt;
        }
    } else {
        // The metre of the time signature in force where the notes begin.
        Metre metre;
        const std::uint64_t bar = barTicksAt(song, onsets.empty() ? 0 : onsets.front().tick);
        if (bar % beatTicks == 0)
            metre.beatsPerBar = static_cast<std::uint32_t>(bar / beatTicks);
        metre.beatParts = dottedBeat ? 3 : 2;
        if (options.tempo != 0)
            metre.beatSeconds = 60.0 / options.tempo;
        const FoundBeats found = findBeats(onsets, metre);
        if (found.tooLong) {
            say(Text::NotesTooLongForBeats);
            return std::nullopt;
        }
        result.taps = foundBeats(found, tempos, onsets);
        if (result.taps.ticks.size() < 2) {
            say(Text::TooFewNotesForBeats);
            return std::nullopt;
        }
        result.pickupBeats = std::min(found.firstDownbeat, result.taps.ticks.size() - 2);
        std::vector<double> lengths;
        for (std::size_t k = 1; k < result.taps.ticks.size(); ++k)
            lengths.push_back(tempos.seconds(result.taps.ticks[k]) - tempos.seconds(result.taps.ticks[k - 1]));
        std::sort(lengths.begin(), lengths.end());
        result.slowBeatSeconds = lengths[lengths.size() * 9 / 10];
        result.fastBeatSeconds = lengths[lengths.size() / 10];
    }
    const std::vector<std::uint32_t>& taps = result.taps.ticks;

    // The bars the first downbeat is placed in: those of the first track's
    // last time signature up to the first tap, which moves to tick 0.
    const std::uint64_t barTicks = barTicksAt(song, taps.front());
    std::uint64_t pickupTicks = 0;
    for (std::size_t k = 0; k < result.pickupBeats; ++k)
        pickupTicks += result.taps.beats[k] * beatTicks;

    // The lead-in: notes before the first tap keep the scale of the first
    // gap, back from the first tap's beat. Silence before the first of them
    // (or before the first tap, without any) fills the room left before
    // that, at a tempo of its own, so that it plays as long as it did; bars
    // go in front where there is too little room for it. Where a note
    // stands at tick 0, the room in front of it plays in next to no time
    // (see the stretcher).
    std::optional<std::uint32_t> leadIn;
    const std::size_t tapIndex = tapTrack.has_value() ? *tapTrack : song.tracks.size();
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        if (t == tapIndex)
            continue;
        if (t < skeleton.holds.size() && skeleton.holds[t] != TrackHold::Whole) {
            // A reduced track is in order: its first note-on, if it comes
            // before the first tap.
            const std::span<const TrackNote> notes = skeleton.notes.of(t);
            if (!notes.empty() && notes.front().tick() < taps.front())
                leadIn = std::min(notes.front().tick(), leadIn.value_or(notes.front().tick()));
            continue;
        }
        // A track held whole is read as the file has it, up to its first
        // note-on or its first event at or past the first tap: in one whose
        // positions ran past 32 bits, an event before the wrap may stand
        // past the first tap, and ends the search.
        const MidiTrack& track = song.tracks[t];
        const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
        for (MidiTrack::Position p = 0; p < bytes.size(); ++p) {
            const std::uint32_t tick = track.storedTicks()[p];
            if (tick >= taps.front())
                break;
            if (isNoteOn(bytes[p].status, bytes[p].data2)) {
                leadIn = std::min(tick, leadIn.value_or(tick));
                break;
            }
        }
    }
    const std::uint64_t firstGapInput = taps[1] - taps[0];
    const std::uint64_t firstGapOutput = result.taps.beats[0] * beatTicks;
    const std::uint64_t leadInTicks =
        leadIn ? ((taps.front() - *leadIn) * firstGapOutput + firstGapInput - 1) / firstGapInput : 0;
    const std::uint64_t silence = tempos.timeTo(leadIn.value_or(taps.front()));
    // The silence needs this many output ticks to play at a tempo that three
    // bytes can hold.
    const std::uint64_t silenceTicks = (silence + kLargestTempo - 1) / kLargestTempo;

    // Whole bars in front of the first downbeat: as many as asked, and
    // enough for the pickup beats, the lead-in and the silence before it.
    const std::uint64_t before = pickupTicks + leadInTicks;
    std::uint64_t bars = options.firstMeasure - 1;
    if (bars * barTicks < before)
        bars = (before + barTicks - 1) / barTicks;
    if (const std::uint64_t room = bars * barTicks - before; silence != 0 && room < silenceTicks) {
        bars += (silenceTicks - room + barTicks - 1) / barTicks;
        result.barsForSilence = true;
    }
    const std::uint64_t firstBeat = bars * barTicks - pickupTicks;

    std::vector<TimeMap::Point> points;
    std::uint64_t beat = firstBeat;
    auto fits = [](std::uint64_t tick) { return tick < kTickLimit; };
    if (!fits(firstBeat + pickupTicks)) {
        say(Text::StretchOutOfRange);
        return std::nullopt;
    }
    const auto leadInStart = static_cast<std::uint32_t>(firstBeat - leadInTicks);
    if (leadIn && *leadIn == 0) {
        points.push_back({0, leadInStart});
    } else if (taps.front() != 0) {
        points.push_back({0, 0});
        if (leadIn)
            points.push_back({*leadIn, leadInStart});
    }
    for (std::size_t k = 0; k < taps.size(); ++k) {
        if (!fits(beat)) {
            say(Text::StretchOutOfRange);
            return std::nullopt;
        }
        points.push_back({taps[k], static_cast<std::uint32_t>(beat)});
        if (k < result.taps.beats.size())
            beat += result.taps.beats[k] * beatTicks;
    }
    result.firstBeatTick = firstBeat;
    result.map = TimeMap::throughPoints(points);
    result.firstMeasure = static_cast<std::uint32_t>(std::min<std::uint64_t>(bars + 1, 0xFFFFFFFFu));

    // The output's bars begin at tick 0 with the time signature in force at
    // the first tap.
    MidiTrack& first = song.tracks.front();
    const std::span<std::uint32_t> ticks = first.ticks();
    bool moved = false;
    for (const MidiTrack::PayloadEntry& entry : first.payloadEntries()) {
        const MidiTrack::EventBytes& event = first.eventBytes()[entry.event];
        if (isMeta(event.status, event.data1, kMetaTimeSignature) && ticks[entry.event] <= taps.front() &&
            ticks[entry.event] != 0) {
            ticks[entry.event] = 0;
            moved = true;
        }
    }
    if (moved) {
        // In a track whose positions ran past 32 bits the End of Track may
        // not hold the largest tick; it must stay last all the same.
        const MidiTrack::EventBytes closing = first.eventBytes()[first.last()];
        if (isMeta(closing.status, closing.data1, kMetaEndOfTrack))
            ticks[first.last()] = *std::max_element(ticks.begin(), ticks.end());
        first.sortByTick();
    }
    return result;
}

} // namespace quillbeat
