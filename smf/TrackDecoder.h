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

} // namespace quillbeat
