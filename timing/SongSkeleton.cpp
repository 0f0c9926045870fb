#include "timing/SongSkeleton.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace quillbeat {

void TrackHolds::push_back(TrackHold hold)
{
    reduced_.push_back(hold == TrackHold::Reduced);
    plain_.push_back(hold == TrackHold::Plain);
}

void TrackHolds::set(std::size_t track, TrackHold hold)
{
    reduced_[track] = hold == TrackHold::Reduced;
    plain_[track] = hold == TrackHold::Plain;
}

bool TrackHolds::anyPart() const
{
    return std::find(reduced_.begin(), reduced_.end(), true) != reduced_.end() ||
           std::find(plain_.begin(), plain_.end(), true) != plain_.end();
}

void SongSkeleton::holdWhole(bool withNotes)
{
    holds = TrackHolds();
    firstKept.clear();
    firstKeptSignature.clear();
    joined = 0;
    for (std::size_t t = 0; t < song.tracks.size(); ++t)
        holds.push_back(TrackHold::Whole);
    notes.release();
    if (!withNotes)
        return;
    song.setTimingMode(TimingMode::Absolute);
    for (std::size_t t = 0; t < song.tracks.size(); ++t)
        notes.addTrack(t, song.tracks[t]);
}

void PlayedNotes::addTrack(std::size_t number, const MidiTrack& track)
{
    const std::span<const std::uint32_t> ticks = track.storedTicks();
    const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
    for (std::size_t p = 0; p < bytes.size(); ++p)
        if (isNoteOn(bytes[p].status, bytes[p].data2))
            add(number, {ticks[p], bytes[p].data1, bytes[p].data2});
}

void PlayedNotes::grow()
{
    // Doubled by realloc, which moves the pages of a large block rather
    // than copying them.
    const std::size_t capacity = std::max<std::size_t>(capacity_ * 2, 1024);
    if (capacity > static_cast<std::size_t>(-1) / sizeof(TrackNote))
        throw std::bad_alloc();
    void* const grown = std::realloc(notes_, capacity * sizeof(TrackNote));
    if (grown == nullptr)
        throw std::bad_alloc();
    notes_ = static_cast<TrackNote*>(grown);
    capacity_ = capacity;
}

std::span<const TrackNote> PlayedNotes::notesOfTrackAt(std::size_t i) const
{
    const std::size_t end = i + 1 < tracks_.size() ? tracks_[i + 1].first : size_;
    return {notes_ + tracks_[i].first, end - tracks_[i].first};
}

std::span<const TrackNote> PlayedNotes::of(std::size_t track) const
{
    const auto at = std::lower_bound(tracks_.begin(), tracks_.end(), track,
                                     [](const Track& t, std::size_t number) { return t.number < number; });
    if (at == tracks_.end() || at->number != track)
        return {};
    return notesOfTrackAt(static_cast<std::size_t>(at - tracks_.begin()));
}

void PlayedNotes::release()
{
    std::free(notes_);
    notes_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    std::vector<Track>().swap(tracks_);
}

} // namespace quillbeat
