#include "timing/BeatMap.h"

#include "model/Console.h"
#include "model/Cp932.h"
#include "model/MidiSong.h"
#include "timing/BarGrid.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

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

bool isNoteOn(const MidiTrack::EventBytes& event)
{
    return (event.status & 0xF0) == 0x90 && event.data2 != 0;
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

// Playing time from tick 0 to `to` through the tempo map of all tracks, in
// microseconds times division.
std::uint64_t playingTimeTo(const MidiSong& song, std::uint32_t to)
{
    struct Change {
        std::uint32_t tick;
        std::uint32_t tempo;
    };
    std::vector<Change> changes;
    for (const MidiTrack& track : song.tracks) {
        for (const MidiTrack::PayloadEntry& entry : track.payloadEntries()) {
            const MidiTrack::EventBytes& event = track.eventBytes()[entry.event];
            const std::uint32_t tick = track.storedTicks()[entry.event];
            if (!isMeta(event.status, event.data1, kMetaTempo) || entry.size < 3 || tick >= to)
                continue;
            const std::span<const std::uint8_t> p = track.payloadOf(entry);
            changes.push_back({tick, std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]});
        }
    }
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.tick < b.tick; });
    std::uint64_t time = 0;
    std::uint32_t tick = 0;
    std::uint32_t tempo = kDefaultMicrosecondsPerQuarter;
    for (const Change& change : changes) {
        time += std::uint64_t{tempo} * (change.tick - tick);
        tick = change.tick;
        tempo = change.tempo;
    }
    return time + std::uint64_t{tempo} * (to - tick);
}

} // namespace

Taps tapsOf(const std::vector<std::uint32_t>& noteOnTicks)
{
    Taps taps;
    std::vector<std::uint32_t> distinct = noteOnTicks;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    taps.doubles = noteOnTicks.size() - distinct.size();
    if (distinct.size() < 2) {
        taps.ticks = distinct;
        return taps;
    }

    std::vector<std::uint64_t> gaps;
    for (std::size_t i = 1; i < distinct.size(); ++i)
        gaps.push_back(distinct[i] - distinct[i - 1]);
    const std::uint64_t medianGap = medianOf(gaps);
    taps.ticks.push_back(distinct.front());
    for (std::size_t i = 1; i < distinct.size(); ++i) {
        if (std::uint64_t{distinct[i] - taps.ticks.back()} * 16 < medianGap)
            ++taps.doubles;
        else
            taps.ticks.push_back(distinct[i]);
    }

    gaps.clear();
    for (std::size_t i = 1; i < taps.ticks.size(); ++i)
        gaps.push_back(taps.ticks[i] - taps.ticks[i - 1]);
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        std::array<std::uint64_t, 8> around{};
        std::size_t aroundCount = 0;
        for (std::size_t j = i >= 4 ? i - 4 : 0; j < std::min(gaps.size(), i + 5); ++j)
            if (j != i)
                around[aroundCount++] = gaps[j];
        std::uint32_t beats = 1;
        if (aroundCount != 0) {
            const std::uint64_t usual = medianOf(std::span(around).first(aroundCount));
            const std::uint64_t gap4 = gaps[i] * 4;
            if (gap4 >= usual * 7 && gap4 <= usual * 9)
                beats = 2;
            else if (gap4 >= usual * 11 && gap4 <= usual * 13)
                beats = 3;
        }
        taps.beats.push_back(beats);
        taps.missed += beats - 1;
    }
    return taps;
}

std::optional<BeatMap> makeBeatMap(MidiSong& song, const BeatOptions& options)
{
    const std::optional<std::size_t> tapTrack = findTrack(song, options.track);
    if (!tapTrack) {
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

    std::vector<std::uint32_t> noteOns;
    {
        const MidiTrack& track = song.tracks[*tapTrack];
        const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
        for (MidiTrack::Position p = 0; p < bytes.size(); ++p)
            if (isNoteOn(bytes[p]))
                noteOns.push_back(track.storedTicks()[p]);
    }
    BeatMap result;
    result.tapTrack = *tapTrack;
    result.taps = tapsOf(noteOns);
    const std::vector<std::uint32_t>& taps = result.taps.ticks;
    if (taps.size() < 2) {
        say(Text::TooFewTaps);
        return std::nullopt;
    }

    // A beat of 1/n note is 4 x division / n ticks, dotted half as long again.
    const std::uint64_t beatNumerator = std::uint64_t{4} * song.division * (options.dottedBeat ? 3 : 2);
    const std::uint64_t beatDenominator = std::uint64_t{options.beatNote} * 2;
    if (beatNumerator == 0 || beatNumerator % beatDenominator != 0) {
        say(Text::BeatNotWholeTicks);
        return std::nullopt;
    }
    const std::uint64_t beatTicks = beatNumerator / beatDenominator;

    // The bars the first tap is placed in: those of the first track's last
    // time signature up to the first tap, which moves to tick 0.
    MidiTrack& first = song.tracks.front();
    std::uint64_t barTicks = std::uint64_t{4} * song.division;
    for (const MidiTrack::PayloadEntry& entry : first.payloadEntries()) {
        const MidiTrack::EventBytes& event = first.eventBytes()[entry.event];
        if (isMeta(event.status, event.data1, kMetaTimeSignature) && entry.size >= 2 &&
            first.storedTicks()[entry.event] <= taps.front()) {
            const std::span<const std::uint8_t> signature = first.payloadOf(entry);
            if (const std::uint32_t length = barLengthOf(song.division, signature[0], signature[1]); length != 0)
                barTicks = length;
        }
    }

    // The lead-in: notes before the first tap keep the scale of the first
    // gap, back from the first tap's beat. Silence before the first of them
    // (or before the first tap, without any) fills what room is left before
    // that, at a tempo of its own, and plays no time where none is left. A
    // note at tick 0 has no silence before it: the room left in front of it
    // stays empty.
    std::optional<std::uint32_t> leadIn;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        if (t == *tapTrack)
            continue;
        const MidiTrack& track = song.tracks[t];
        const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
        for (MidiTrack::Position p = 0; p < bytes.size(); ++p) {
            const std::uint32_t tick = track.storedTicks()[p];
            if (tick >= taps.front())
                break;
            if (isNoteOn(bytes[p])) {
                leadIn = std::min(tick, leadIn.value_or(tick));
                break;
            }
        }
    }
    const std::uint64_t firstGapInput = taps[1] - taps[0];
    const std::uint64_t firstGapOutput = result.taps.beats[0] * beatTicks;
    const std::uint64_t leadInTicks =
        leadIn ? ((taps.front() - *leadIn) * firstGapOutput + firstGapInput - 1) / firstGapInput : 0;
    const std::uint64_t silence = playingTimeTo(song, leadIn.value_or(taps.front()));
    // The silence needs this many output ticks to play at a tempo that three
    // bytes can hold.
    const std::uint64_t silenceTicks = (silence + kLargestTempo - 1) / kLargestTempo;

    const std::uint64_t measureIndex = options.firstMeasure - 1;
    std::uint64_t bars = measureIndex;
    if (bars * barTicks < leadInTicks)
        bars = (leadInTicks + barTicks - 1) / barTicks;
    if (const std::uint64_t room = bars * barTicks - leadInTicks; room != 0 && room < silenceTicks)
        bars += (silenceTicks - room + barTicks - 1) / barTicks;
    const std::uint64_t firstBeat = bars * barTicks;

    std::vector<TimeMap::Point> points;
    std::uint64_t beat = firstBeat;
    auto fits = [](std::uint64_t tick) { return tick < kTickLimit; };
    if (!fits(firstBeat)) {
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
    result.map = TimeMap::throughPoints(points);
    result.firstMeasure = static_cast<std::uint32_t>(std::min<std::uint64_t>(bars + 1, 0xFFFFFFFFu));

    // The output's bars begin at tick 0 with the time signature in force at
    // the first tap.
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
