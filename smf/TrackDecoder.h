#pragma once

#include "model/MidiSong.h"
#include "smf/ByteReader.h"

#include <cstdint>

namespace quillbeat {

// Decodes the events of one track chunk, starting at in's position, into
// tracks appended to song.tracks; every End of Track closes a track, and the
// events after the last one form a track of their own. The tracks show
// delta times, while they hold each event's position from the track's start
// (MidiTrack::holdsPositions). The chunk's length is tested only before each
// event, so the last event may run past it and in stops where that event
// ends. Returns 0, or -1 after printing the read error when in has failed;
// the events read before the failure stay in the song.
int decodeTrack(ByteReader& in, MidiSong& song, std::uint32_t length);

// Where decodeTrack puts the tracks it finds, for a reader that keeps less
// than the whole song. A track is begun by its first event and ended by its
// End of Track, by the end of the chunk or by a failure; the events go into
// the track begin() hands back, their ticks as positions from the track's
// start. Once a track holds spillAt() events, spill() takes them and hands
// back where the next ones go (the same track, or another, emptied one).
class DecodeTarget {
public:
    virtual MidiTrack& begin(std::uint64_t dataBytes, bool firstOfChunk) = 0;
    virtual MidiTrack& spill(MidiTrack& track) { return track; }
    virtual void end(MidiTrack& track) = 0;
    std::size_t spillAt() const { return spillAt_; }

protected:
    ~DecodeTarget() = default;
    std::size_t spillAt_ = static_cast<std::size_t>(-1);
};

int decodeTrack(ByteReader& in, DecodeTarget& target, std::uint32_t length);

} // namespace quillbeat
