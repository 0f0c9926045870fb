#include "smf/TrackEncoder.h"

#include "smf/VarLen.h"

namespace quillbeat {
namespace {

// Writes the events with their delta times, which deltaOf gives from the
// stored ticks: straight, or as the distance between two positions.
template <class DeltaOf> int encodeEvents(ByteWriter& out, const MidiTrack& track, DeltaOf deltaOf)
{
    const std::span<const MidiTrack::EventBytes> events = track.eventBytes();
    const std::span<const MidiTrack::PayloadEntry> payloads = track.payloadEntries();
    std::size_t nextPayload = 0;

    // Running status is only ever resumed by a channel event: a 0xF0-0xFF
    // event always carries its status and clears the remembered one, so the
    // channel event after it writes its status again.
    std::uint8_t runningStatus = 0;
    for (MidiTrack::Position p = 0; p < events.size(); ++p) {
        // Room for everything but a payload, so that a bounded buffer is
        // handed on between events (or within a payload), never in the
        // middle of a variable-length number.
        constexpr std::size_t kLongestEventHead = 2 * kMaxVarLenBytes + 2;
        out.makeRoom(kLongestEventHead);
        if (out.failed())
            return -1;
        const MidiTrack::EventBytes event = events[p];
        const std::uint32_t delta = deltaOf(p);
        const bool oneDataByte = (event.status >> 4) == 0xC || (event.status >> 4) == 0xD;

        // A channel event goes straight into the buffer whenever it has room
        // for the longest one; only near the buffer's limit does it go byte by
        // byte, so that a failure leaves exactly the bytes written before it.
        constexpr std::size_t kLongestChannelEvent = kMaxVarLenBytes + 3;
        if (event.status < 0xF0 && out.hasRoom(kLongestChannelEvent)) {
            std::uint8_t* const bytes = out.room();
            std::size_t n = encodeVarLen(delta, bytes);
            if (event.status != runningStatus) {
                bytes[n++] = event.status;
                runningStatus = event.status;
            }
            bytes[n++] = event.data1;
            if (!oneDataByte)
                bytes[n++] = event.data2;
            out.commit(n);
            continue;
        }

        writeVarLen(out, delta);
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
    }
    return 0;
}

} // namespace

int encodeTrack(ByteWriter& out, const MidiTrack& track)
{
    const std::uint32_t* const ticks = track.storedTicks().data();
    if (track.holdsPositions())
        return encodeEvents(out, track, [ticks](MidiTrack::Position p) { return p == 0 ? ticks[0] : ticks[p] - ticks[p - 1]; });
    return encodeEvents(out, track, [ticks](MidiTrack::Position p) { return ticks[p]; });
}

} // namespace quillbeat
