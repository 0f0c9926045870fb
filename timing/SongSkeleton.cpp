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

namespace {
std::size_t soundingSlot(std::uint8_t channel, std::uint8_t key)
{
    return std::size_t{channel & 0x0Fu} * 128 + (key & 0x7Fu);
}
} // namespace

void PlayedNotes::add(std::size_t track, const TrackNote& note, std::uint8_t channel)
{
    if (tracks_.empty() || tracks_.back().number != track)
        tracks_.push_back({track, notes_.size()});
    if (sounding_.empty())
        sounding_.resize(16 * 128);
    Sounding& sounding = sounding_[soundingSlot(channel, note.key)];
    if (sounding.track == tracks_.size())
        close(sounding.note, note.tick()); // struck again before its note-off
    sounding = {notes_.size(), tracks_.size()};
    notes_.push_back(note);
}

void PlayedNotes::end(std::size_t track, std::uint32_t tick, std::uint8_t channel, std::uint8_t key)
{
    if (tracks_.empty() || tracks_.back().number != track || sounding_.empty())
        return;
    Sounding& sounding = sounding_[soundingSlot(channel, key)];
    if (sounding.track == tracks_.size()) {
        close(sounding.note, tick);
        sounding.track = 0;
    }
}

void PlayedNotes::close(std::size_t note, std::uint32_t tick)
{
    TrackNote& n = notes_[note];
    n.length = tick > n.tick() ? static_cast<std::uint16_t>(std::min<std::uint32_t>(tick - n.tick(), 0xFFFF)) : 0;
}

void PlayedNotes::noteEvent(std::size_t track, std::uint32_t tick, std::uint8_t status, std::uint8_t data1,
                            std::uint8_t data2)
{
    if (isNoteOn(status, data2))
        add(track, {tick, data1, data2}, status & 0x0F);
    else if ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90)
        end(track, tick, status & 0x0F, data1);
}

void PlayedNotes::addTrack(std::size_t number, const MidiTrack& track)
{
    const std::span<const std::uint32_t> ticks = track.storedTicks();
    const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
    for (std::size_t p = 0; p < bytes.size(); ++p)
        noteEvent(number, ticks[p], bytes[p].status, bytes[p].data1, bytes[p].data2);
}

std::span<const TrackNote> PlayedNotes::notesOfTrackAt(std::size_t i) const
{
    const std::size_t end = i + 1 < tracks_.size() ? tracks_[i + 1].first : notes_.size();
    return {notes_.data() + tracks_[i].first, end - tracks_[i].first};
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
    notes_.release();
    std::vector<Track>().swap(tracks_);
    std::vector<Sounding>().swap(sounding_);
}

} // namespace quillbeat
