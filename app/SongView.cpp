#include "app/SongView.h"

#include "timing/BarGrid.h"

#include <algorithm>
#include <utility>

namespace quillbeat {
namespace {

constexpr std::size_t kKeys = 16 * 128; // channel and key

// Calls visit(position, absoluteTick) for each event of track in list order.
template <class Visit> void walkAbsolute(const MidiSong& song, const MidiTrack& track, Visit visit)
{
    std::uint32_t sum = 0;
    for (auto it = track.begin(); it != track.end(); ++it) {
        const std::uint32_t tick = song.timingMode == TimingMode::Absolute ? it->tick : (sum += it->tick);
        visit(it.position(), tick);
    }
}

// Each note-on with a velocity opens a note; a note-off, or a note-on with
// velocity 0, ends the earliest open note of its channel and key. Notes
// still open at the end of their track end with its last event.
void collectNotes(const MidiSong& song, SongView& view)
{
    std::vector<std::vector<std::size_t>> open(kKeys);
    std::vector<std::size_t> firstOpen(kKeys, 0);
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const MidiTrack& track = song.tracks[t];
        std::uint32_t lastTick = 0;
        walkAbsolute(song, track, [&](MidiTrack::Position p, std::uint32_t tick) {
            lastTick = tick;
            const MidiTrack::Event& e = track[p];
            const std::uint8_t kind = e.status & 0xF0;
            if (kind != 0x80 && kind != 0x90)
                return;
            const std::uint8_t channel = e.status & 0x0F;
            const std::size_t slot = std::size_t{channel} * 128 + (e.data1 & 0x7F);
            if (kind == 0x90 && e.data2 != 0) {
                open[slot].push_back(view.notes.size());
                view.notes.push_back({static_cast<std::uint32_t>(t), channel, e.data1, e.data2, tick, tick});
                return;
            }
            if (firstOpen[slot] == open[slot].size())
                return; // a note-off without a note
            view.notes[open[slot][firstOpen[slot]++]].endTick = tick;
            if (firstOpen[slot] == open[slot].size()) {
                open[slot].clear();
                firstOpen[slot] = 0;
            }
        });
        for (std::size_t slot = 0; slot < kKeys; ++slot) {
            for (std::size_t i = firstOpen[slot]; i < open[slot].size(); ++i)
                view.notes[open[slot][i]].endTick = lastTick;
            open[slot].clear();
            firstOpen[slot] = 0;
        }
        view.endTick = std::max(view.endTick, lastTick);
    }
}

// The tempo map as the time stretcher reads it: in formats 0 and 1 the
// tempo events of all tracks merged by tick, a later track and a later
// event winning at equal ticks; in format 2 the first track's own.
void collectTempos(const MidiSong& song, SongView& view)
{
    struct Found {
        std::uint32_t tick;
        std::uint32_t microsecondsPerQuarter;
    };
    std::vector<Found> found;
    const std::size_t tracks = song.format == 2 ? std::min<std::size_t>(song.tracks.size(), 1) : song.tracks.size();
    for (std::size_t t = 0; t < tracks; ++t) {
        const MidiTrack& track = song.tracks[t];
        walkAbsolute(song, track, [&](MidiTrack::Position p, std::uint32_t tick) {
            const MidiTrack::Event& e = track[p];
            if (!isMeta(e.status, e.data1, kMetaTempo))
                return;
            const auto payload = track.payload(p);
            if (payload.size() >= 3)
                found.push_back({tick, std::uint32_t{payload[0]} << 16 | std::uint32_t{payload[1]} << 8 | payload[2]});
        });
    }
    // Stable: at equal ticks the order of tracks and events stays, and the last one wins.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.tick < b.tick; });

    view.tempos.push_back({0, kDefaultMicrosecondsPerQuarter, 0.0});
    for (const Found& f : found) {
        TempoChange& previous = view.tempos.back();
        if (f.tick == previous.tick) {
            previous.microsecondsPerQuarter = f.microsecondsPerQuarter;
            continue;
        }
        const double seconds = song.division == 0
                                   ? 0.0
                                   : previous.seconds + double(f.tick - previous.tick) * previous.microsecondsPerQuarter /
                                                            (1e6 * song.division);
        view.tempos.push_back({f.tick, f.microsecondsPerQuarter, seconds});
    }
    const TempoChange& last = view.tempos.back();
    view.lengthSeconds =
        song.division == 0 || view.endTick < last.tick
            ? last.seconds
            : last.seconds + double(view.endTick - last.tick) * last.microsecondsPerQuarter / (1e6 * song.division);
}

// Bar lines as the measure locator counts them: 4/4 bars from tick 0, each
// time signature of the first track moved to the nearest bar line of the
// bars before it and setting the bar length from there on.
void collectBars(const MidiSong& song, SongView& view)
{
    std::uint32_t barLength = 4u * song.division;
    std::uint32_t barStart = 0;
    std::uint32_t barCount = 0;
    // Lines of the current bar length from barStart, up to but excluding
    // `until`: the measures a run may start at, up to the song's end.
    auto addLines = [&](std::uint64_t until) {
        if (barLength == 0)
            return;
        for (std::uint64_t tick = barStart, number = std::uint64_t{barCount} + 1;
             tick < until && tick <= view.endTick && view.bars.size() < kMaxBarLines; tick += barLength, ++number)
            view.bars.push_back({static_cast<std::uint32_t>(tick), static_cast<std::uint32_t>(number)});
    };

    if (!song.tracks.empty()) {
        const MidiTrack& track = song.tracks.front();
        walkAbsolute(song, track, [&](MidiTrack::Position p, std::uint32_t tick) {
            const MidiTrack::Event& e = track[p];
            if (!isMeta(e.status, e.data1, kMetaTimeSignature))
                return;
            const auto signature = track.payload(p);
            if (signature.size() < 2)
                return;
            view.timeSignatures.push_back({tick, signature[0], signature[1]});
            const std::uint32_t barsOn = barsToNearestLine(tick, barStart, barLength);
            addLines(std::uint64_t{barStart} + std::uint64_t{barsOn} * barLength);
            barStart += barsOn * barLength;
            barCount += barsOn;
            barLength = barLengthOf(song.division, signature[0], signature[1]);
        });
    }
    addLines(std::uint64_t{view.endTick} + 1);
}

// The first and the last tick a note of the view starts on.
std::pair<std::uint32_t, std::uint32_t> noteTickSpan(const SongView& view)
{
    std::uint32_t firstTick = view.notes.empty() ? 0 : view.notes.front().startTick, lastTick = firstTick;
    for (const NoteSpan& note : view.notes) {
        firstTick = std::min(firstTick, note.startTick);
        lastTick = std::max(lastTick, note.startTick);
    }
    return {firstTick, lastTick};
}

// Which tracks look like taps, as a run with beats found in the notes
// judges them, on the view's notes and tempo map.
void markTapLikeTracks(SongView& view, std::uint32_t firstTick, std::uint32_t lastTick)
{
    view.tapLike.assign(view.trackCount, 0);
    if (view.division == 0 || view.notes.empty())
        return;
    const auto secondsAt = [&](std::uint32_t tick) {
        const auto after = std::upper_bound(view.tempos.begin(), view.tempos.end(), tick,
                                            [](std::uint32_t t, const TempoChange& c) { return t < c.tick; });
        const TempoChange& c = *(after - 1);
        return c.seconds + double(tick - c.tick) * c.microsecondsPerQuarter / (1e6 * view.division);
    };
    const double played = secondsAt(lastTick) - secondsAt(firstTick);
    // The notes stand track by track, each track's in its order.
    std::vector<double> seconds;
    std::vector<std::uint8_t> keys;
    for (std::size_t n = 0; n < view.notes.size();) {
        const std::uint32_t track = view.notes[n].track;
        seconds.clear();
        keys.clear();
        for (; n < view.notes.size() && view.notes[n].track == track; ++n) {
            seconds.push_back(secondsAt(view.notes[n].startTick));
            keys.push_back(view.notes[n].key);
        }
        view.tapLike[track] = looksLikeTaps(seconds, keys, played) ? 1 : 0;
    }
}

// The beat the time signature in force at the first note counts.
void findCountedBeat(SongView& view, std::uint32_t firstTick)
{
    for (const TimeSignatureMark& mark : view.timeSignatures)
        if (mark.tick <= firstTick)
            view.countedBeat = countedBeatOf(mark.numerator, mark.denominatorPower);
}

} // namespace

SongView viewOf(const MidiSong& song)
{
    SongView view;
    view.format = song.format;
    view.division = song.division;
    view.trackCount = static_cast<std::uint32_t>(song.tracks.size());
    collectNotes(song, view);
    collectTempos(song, view);
    collectBars(song, view);
    const auto [firstTick, lastTick] = noteTickSpan(view);
    markTapLikeTracks(view, firstTick, lastTick);
    findCountedBeat(view, firstTick);
    for (const MidiTrack& track : song.tracks) {
        std::string& name = view.trackNames.emplace_back();
        for (const MidiTrack::PayloadEntry& entry : track.payloadEntries()) {
            const MidiTrack::EventBytes& event = track.eventBytes()[entry.event];
            if (isMeta(event.status, event.data1, 0x03)) {
                const std::span<const std::uint8_t> payload = track.payloadOf(entry);
                name.assign(payload.begin(), payload.end());
                break;
            }
        }
    }
    return view;
}

} // namespace quillbeat
