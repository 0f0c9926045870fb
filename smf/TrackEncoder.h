#pragma once

#include "model/MidiTrack.h"
#include "smf/ByteWriter.h"

namespace quillbeat {

// Appends the event bytes of a track chunk for track, whose ticks as read
// must be deltas (a track holding positions gives the distances between
// them, without changing what it stores): each event as delta, status and data, with running status for
// channel events. Returns 0, or -1 as soon as out has failed; the bytes
// written up to then stay in out. Prints nothing itself (a failed
// variable-length number prints its own line).
int encodeTrack(ByteWriter& out, const MidiTrack& track);

} // namespace quillbeat
