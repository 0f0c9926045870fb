#pragma once

#include "model/MidiSong.h"
#include "smf/ByteReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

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
//
// Most events take the decoder's fast path, a run of channel events at a
// time (see readChannelRun); channelRun() takes each run. By default it
// appends the events to the track, as every other event is appended; a
// target may take them otherwise, having first dealt with what the track
// holds, so that it meets every event in the file's order.
class DecodeTarget {
public:
    virtual MidiTrack& begin(std::uint64_t dataBytes, bool firstOfChunk) = 0;
    virtual MidiTrack& spill(MidiTrack& track) { return track; }
    virtual void end(MidiTrack& track) = 0;
    // Returns the bytes used; position is the track's position and
    // runningStatus the chunk's, each as the run leaves it.
    virtual std::size_t channelRun(std::span<const std::uint8_t> bytes, std::uint64_t startsBefore,
                                   std::uint8_t& runningStatus, std::uint32_t& position, MidiTrack& track);
    std::size_t spillAt() const { return spillAt_; }

protected:
    ~DecodeTarget() = default;
    std::size_t spillAt_ = static_cast<std::size_t>(-1);
};

int decodeTrack(ByteReader& in, DecodeTarget& target, std::uint32_t length);

// The decoder's fast path: channel events with a delta time of at most four
// bytes, under their own or the running status, read straight from bytes
// for as long as each lies wholly in them and starts within the first
// startsBefore of them, at most `limit` of them, and take(n, position,
// status, data1, data2) accepts the nth. Returns the bytes used and counts
// the events in `taken`; it stops before the first event that needs the
// general path (and its checks and messages), that would carry the
// position past 32 bits (the general path wraps it the same way, and its
// track is out of order), or that take refuses. So within a run the
// positions never fall.
template <class Take>
std::size_t readChannelRun(std::span<const std::uint8_t> bytes, std::uint64_t startsBefore,
                           std::uint8_t& runningStatus, std::uint32_t& position, std::size_t limit,
                           std::size_t& taken, Take take)
{
    constexpr std::size_t kLongest = 4 + 1 + 2;
    taken = 0;
    if (bytes.size() < kLongest || startsBefore == 0)
        return 0;
    const std::uint8_t* const data = bytes.data();
    // At most bytes.size(), so it fits a size_t.
    const auto lastStart = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - kLongest, startsBefore - 1));
    std::uint8_t status = runningStatus;
    std::uint32_t at = position;
    std::size_t i = 0;
    std::size_t n = 0;
    while (i <= lastStart && n < limit) {
        const std::uint8_t* const event = data + i;
        std::size_t j = 1;
        std::uint32_t tick = event[0];
        if (tick & 0x80) { // a delta time of two to four bytes
            tick &= 0x7Fu;
            std::uint8_t byte = 0;
            do {
                byte = event[j++];
                tick = (tick << 7) | (byte & 0x7Fu);
            } while ((byte & 0x80) && j < 4);
            if (byte & 0x80)
                break;
        }
        std::uint8_t eventStatus = event[j];
        if (eventStatus & 0x80) {
            if (eventStatus >= kFirstSystemStatus)
                break;
            ++j;
        } else if (status != 0) {
            eventStatus = status;
        } else {
            break;
        }
        const std::uint8_t data1 = event[j];
        const bool oneDataByte = hasOneDataByte(eventStatus);
        const std::uint8_t data2 = oneDataByte ? 0 : event[j + 1];
        if (at + tick < at || !take(n, at + tick, eventStatus, data1, data2))
            break;
        status = eventStatus;
        at += tick;
        i += j + (oneDataByte ? 1 : 2);
        ++n;
    }
    runningStatus = status;
    position = at;
    taken = n;
    return i;
}

} // namespace quillbeat
