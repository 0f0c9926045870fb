/*
 * Fills and reads what a run knows of each track: how it is held, and its note-ons. holdWhole()
 * resets both, then feeds each track's events through noteEvent() into one shared block of notes.
 * A track records where its notes begin, so the lookups cut spans from that block, and from the
 * lengths at the same indices.
 */
#include "timing/SongSkeleton.h"

#include <algorithm>

namespace quillbeat {

void TrackHolds::push_back(TrackHold hold)
{
    reduced_.push_back(hold == TrackHold::Reduced);
    plain_.push_back(hold == TrackHold::Plain);
}

void TrackHolds::set(std::size_t track, TrackHold hold)
{
    // Both bits are written, so the former hold is cleared and at most one is set.
    reduced_[track] = hold == TrackHold::Reduced;
    plain_[track] = hold == TrackHold::Plain;
}

bool TrackHolds::anyPart() const
{
    return std::find(reduced_.begin(), reduced_.end(), true) != reduced_.end() ||
           std::find(plain_.begin(), plain_.end(), true) != plain_.end();
}

void SongSkeleton::holdWhole(bool withNotes, bool withLengths)
{
    holds = TrackHolds();
    firstKept.clear();
    firstKeptSignature.clear();
    joined = 0;
    for (std::size_t t = 0; t < song.tracks.size(); ++t)
        holds.push_back(TrackHold::Whole);
    notes.release();
    notes.keepLengths(withNotes && withLengths);
    if (!withNotes)
        return;
    // Must come before addTrack(), which takes stored ticks as positions.
    song.setTimingMode(TimingMode::Absolute);
    for (std::size_t t = 0; t < song.tracks.size(); ++t)
        notes.addTrack(t, song.tracks[t]);
}

void PlayedNotes::addTrack(std::size_t number, const MidiTrack& track)
{
    const std::span<const std::uint32_t> ticks = track.storedTicks();
    const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
    for (std::size_t p = 0; p < bytes.size(); ++p)
        noteEvent(number, ticks[p], bytes[p].status, bytes[p].data1, bytes[p].data2);
}

std::size_t PlayedNotes::countOfTrackAt(std::size_t i) const
{
    // With tracks starting at 0, 5 and 10 of 12 notes, the second has 10 - 5 = 5 and the last 12 -
    // 10 = 2.
    return (i + 1 < tracks_.size() ? tracks_[i + 1].first : notes_.size()) - tracks_[i].first;
}

std::span<const TrackNote> PlayedNotes::notesOfTrackAt(std::size_t i) const
{
    return {notes_.data() + tracks_[i].first, countOfTrackAt(i)};
}

std::span<const std::uint16_t> PlayedNotes::lengthsOfTrackAt(std::size_t i) const
{
    if (lengths_.empty())
        return {};
    return {lengths_.data() + tracks_[i].first, countOfTrackAt(i)};
}

std::span<const TrackNote> PlayedNotes::of(std::size_t track) const
{
    const auto at = std::lower_bound(tracks_.begin(), tracks_.end(), track,
                                     [](const Track& t, std::size_t number) { return t.number < number; });
    // Tracks without notes have no entry: with entries 0 and 3, a search for 1 stops at 3.
    if (at == tracks_.end() || at->number != track)
        return {};
    return notesOfTrackAt(static_cast<std::size_t>(at - tracks_.begin()));
}

void PlayedNotes::release()
{
    notes_.release();
    lengths_.release();
    std::vector<Track>().swap(tracks_);
    // Track marks restart at 1, so an old entry left here could match a new track and close a note
    // already gone.
    std::fill(sounding_.begin(), sounding_.end(), Sounding{});
}

} // namespace quillbeat
