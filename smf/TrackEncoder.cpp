#include "smf/TrackEncoder.h"

#include "smf/VarLen.h"

namespace quillbeat {

int encodeTrack(ByteWriter& out, const MidiTrack& track)
{
    // Running status is only ever resumed by a channel event: a 0xF0-0xFF
    // event always carries its status and clears the remembered one, so the
    // channel event after it writes its status again.
    std::uint8_t runningStatus = 0;
    for (auto it = track.begin(); it != track.end(); ++it) {
        const MidiTrack::Event& event = *it;
        const bool oneDataByte = (event.status >> 4) == 0xC || (event.status >> 4) == 0xD;

        // A channel event goes straight into the buffer whenever it has room
        // for the longest one; only near the buffer's limit does it go byte by
        // byte, so that a failure leaves exactly the bytes written before it.
        constexpr std::size_t kLongestChannelEvent = kMaxVarLenBytes + 3;
        if (event.status < 0xF0 && out.hasRoom(kLongestChannelEvent)) {
            std::uint8_t* const bytes = out.room();
            std::size_t n = encodeVarLen(event.tick, bytes);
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

        writeVarLen(out, event.tick);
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
            const std::span<const std::uint8_t> payload = track.payload(it.position());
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

} // namespace quillbeat
