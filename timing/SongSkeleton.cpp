#include "timing/SongSkeleton.h"

#include <algorithm>

namespace quillbeat {

void TrackHolds::push_back(TrackHold hold)
{
    if (size_ % 4 == 0)
        bits_.push_back(0);
    ++size_;
    set(size_ - 1, hold);
}

void TrackHolds::set(std::size_t track, TrackHold hold)
{
    const int shift = static_cast<int>(track % 4 * 2);
    std::uint8_t& byte = bits_[track / 4];
    byte = static_cast<std::uint8_t>((byte & ~(3u << shift)) | (static_cast<unsigned>(hold) << shift));
}

bool TrackHolds::anyPart() const
{
    // Whole is 0: a byte of four whole tracks is 0, and so are the unused
    // bits of the last byte.
    return std::any_of(bits_.begin(), bits_.end(), [](std::uint8_t byte) { return byte != 0; });
}

void SongSkeleton::holdWhole(bool withNotes)
{
    holds = TrackHolds();
    firstKept.clear();
    firstKeptSignature.clear();
    joined = 0;
    for (std::size_t t = 0; t < song.tracks.size(); ++t)
        holds.push_back(TrackHold::Whole);
    notes.clear();
    if (!withNotes)
        return;
    song.setTimingMode(TimingMode::Absolute);
    for (std::size_t t = 0; t < song.tracks.size(); ++t)
        appendNoteOns(song.tracks[t], static_cast<std::uint32_t>(t), notes);
}

void appendNoteOns(const MidiTrack& track, std::uint32_t number, std::vector<TrackNote>& notes)
{
    const std::span<const std::uint32_t> ticks = track.storedTicks();
    const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
    for (std::size_t p = 0; p < bytes.size(); ++p)
        if ((bytes[p].status & 0xF0) == 0x90 && bytes[p].data2 != 0)
            notes.push_back({ticks[p], number, bytes[p].data1, bytes[p].data2});
}

} // namespace quillbeat
