#pragma once

#include "model/MidiTrack.h"
#include "smf/ByteWriter.h"
#include "smf/VarLen.h"

namespace quillbeat {

// Appends the event bytes of a track chunk for track, whose ticks as read
// must be deltas (a track holding positions gives the distances between
// them, without changing what it stores): each event as delta, status and data, with running status for
// channel events. Returns 0, or -1 as soon as out has failed; the bytes
// written up to then stay in out. Prints nothing itself (a failed
// variable-length number prints its own line).
int encodeTrack(ByteWriter& out, const MidiTrack& track);

// The longest channel event with its delta time.
inline constexpr std::size_t kLongestChannelEvent = kMaxVarLenBytes + 3;

// Puts a channel event and its delta time at `at`, which has room for
// kLongestChannelEvent bytes (a data byte past the event may be written
// there, to be overwritten), its status only when it differs from the
// running status; returns where the next event goes.
inline std::uint8_t* putChannelEvent(std::uint8_t* at, std::uint32_t delta, MidiTrack::EventBytes event,
                                     std::uint8_t& runningStatus)
{
    if (delta < 0x80)
        *at++ = static_cast<std::uint8_t>(delta);
    else
        at += encodeVarLen(delta, at);
    if (event.status != runningStatus) {
        *at++ = event.status;
        runningStatus = event.status;
    }
    at[0] = event.data1;
    at[1] = event.data2;
    return at + (hasOneDataByte(event.status) ? 1 : 2);
}

// Where the encoding of a track stands between two of its pieces: the
// running status and the position of the last event written.
struct EncodeState {
    std::uint8_t runningStatus = 0;
    std::uint32_t previous = 0;
};

// Appends the events of piece, the next part of a track whose stored ticks
// are positions from the track's start, going on from state and leaving
// state where the next piece goes on: a track encoded piece by piece gives
// the bytes encodeTrack gives for it whole.
int encodePiece(ByteWriter& out, const MidiTrack& piece, EncodeState& state);

} // namespace quillbeat
