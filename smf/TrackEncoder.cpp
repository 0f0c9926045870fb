#include "smf/TrackEncoder.h"

#include "smf/VarLen.h"

#include <algorithm>

namespace quillbeat {
namespace {

// Writes the events with their delta times: the stored ticks themselves, or,
// when the track holds positions, the distance of each from the one before.
template <bool Positions> int encodeEvents(ByteWriter& out, const MidiTrack& track, EncodeState& state)
{
    const std::uint32_t* const ticks = track.storedTicks().data();
    std::uint32_t previous = state.previous; // the position before, when ticks are positions
    auto deltaOf = [ticks, &previous](std::size_t p) {
        const std::uint32_t delta = Positions ? ticks[p] - previous : ticks[p];
        previous = ticks[p];
        return delta;
    };
    const MidiTrack::EventBytes* const events = track.eventBytes().data();
    const std::size_t count = track.size();
    const std::span<const MidiTrack::PayloadEntry> payloads = track.payloadEntries();
    std::size_t nextPayload = 0;

    // Running status is only ever resumed by a channel event: a 0xF0-0xFF
    // event always carries its status and clears the remembered one, so the
    // channel event after it writes its status again.
    std::uint8_t runningStatus = state.runningStatus;
    // What the next piece of the same track goes on from, however this one ends.
    struct Carry {
        EncodeState& state;
        const std::uint8_t& runningStatus;
        const std::uint32_t& previous;
        ~Carry() { state = {runningStatus, previous}; }
    } carry{state, runningStatus, previous};
    std::size_t p = 0;
    while (p < count) {
        // Room for everything but a payload, so that a bounded buffer is
        // handed on between events (or within a payload), never in the
        // middle of a variable-length number.
        constexpr std::size_t kLongestEventHead = 2 * kMaxVarLenBytes + 2;
        out.makeRoom(kLongestEventHead);
        if (out.failed())
            return -1;

        // Channel events go straight into the buffer for as long as it has
        // room for the longest one (a data byte past the event may be
        // written and then overwritten); only near the writer's limit do they
        // go byte by byte, so that a failure leaves exactly the bytes written
        // before it.
        const std::size_t room = out.roomLeft();
        if (room >= kLongestChannelEvent) {
            std::uint8_t* const start = out.room();
            std::uint8_t* at = start;
            // Every channel event takes at most kLongestChannelEvent bytes.
            const std::size_t runEnd = p + std::min(count - p, room / kLongestChannelEvent);
            while (p < runEnd && events[p].status < kFirstSystemStatus) {
                at = putChannelEvent(at, deltaOf(p), events[p], runningStatus);
                ++p;
            }
            out.commit(static_cast<std::size_t>(at - start));
            if (p == count)
                break;
            if (at != start)
                continue;
        }

        const MidiTrack::EventBytes event = events[p];
        writeVarLen(out, deltaOf(p));
        if (out.failed())
            return -1;
        if (event.status != runningStatus) {
            out.put(event.status);
            runningStatus = event.status;
            if (out.failed())
                return -1;
        }
        switch (event.status >> 4) {
        case 0xC: // program change
        case 0xD: // channel pressure
            out.put(event.data1);
            if (out.failed())
                return -1;
            break;
        case 0xF: {
            runningStatus = 0;
            if (event.status == kMetaStatus) {
                out.put(event.data1);
                if (out.failed())
                    return -1;
            }
            // The payload table is in the order of the events.
            while (nextPayload < payloads.size() && payloads[nextPayload].event < p)
                ++nextPayload;
            std::span<const std::uint8_t> payload;
            if (nextPayload < payloads.size() && payloads[nextPayload].event == p)
                payload = track.payloadOf(payloads[nextPayload]);
            writeVarLen(out, static_cast<std::uint32_t>(payload.size()));
            if (out.failed())
                return -1;
            out.write(payload);
            if (out.failed())
                return -1;
            break;
        }
        default:
            out.put(event.data1);
            if (out.failed())
                return -1;
            out.put(event.data2);
            if (out.failed())
                return -1;
            break;
        }
        ++p;
    }
    return 0;
}

} // namespace

int encodeTrack(ByteWriter& out, const MidiTrack& track)
{
    EncodeState state;
    return track.holdsPositions() ? encodeEvents<true>(out, track, state) : encodeEvents<false>(out, track, state);
}

int encodePiece(ByteWriter& out, const MidiTrack& piece, EncodeState& state)
{
    return encodeEvents<true>(out, piece, state);
}

} // namespace quillbeat
