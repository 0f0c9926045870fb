#include "smf/TrackDecoder.h"

#include "model/Console.h"
#include "smf/VarLen.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string_view>

namespace quillbeat {
namespace {

// Label, colon and the quoted text up to its first zero byte, written as the
// file holds it: the texts are usually Shift-JIS, like the console.
void printTextEvent(Text label, std::span<const std::uint8_t> text)
{
    const auto zero = std::find(text.begin(), text.end(), std::uint8_t{0});
    const std::string_view shown(reinterpret_cast<const char*>(text.data()),
                                 static_cast<std::size_t>(zero - text.begin()));
    ConsoleLine line;
    line << label << ':' << '"' << shown << '"';
    line.end();
}

// Makes room for the events that dataBytes of input hold, so that a large
// track is stored without growing its arrays. Channel events take three
// bytes or more (delta time and two data bytes, under running status), and
// so do the others; only program changes and channel pressure under running
// status take two, and a track full of them grows once or twice. The store
// gives back what it did not use when the track is complete: the closer the
// guess, the less it moves then. Reserved pages that are never written cost
// address space only.
void reserveForChunk(MidiTrack& track, std::uint64_t dataBytes)
{
    try {
        track.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(dataBytes / 3 + 16, SIZE_MAX)));
    } catch (const std::exception&) {
        // Only a hint (too large for this address space): the track grows as it is filled.
    }
}

// A track is filled with positions from its start, which the decoder
// counts as it goes, and handed to the target once complete. Also when
// decoding stops by an exception, so that the song stays sound.
class TrackUnderway {
public:
    explicit TrackUnderway(DecodeTarget& target) : target_(target) {}
    TrackUnderway(const TrackUnderway&) = delete;
    TrackUnderway& operator=(const TrackUnderway&) = delete;
    ~TrackUnderway()
    {
        try {
            finish();
        } catch (...) {
            // Already unwinding: the target keeps what it has.
        }
    }

    MidiTrack* get() const { return track_; }
    void start(MidiTrack& track) { track_ = &track; }
    void spillIfFull()
    {
        if (track_ != nullptr && track_->size() >= target_.spillAt())
            track_ = &target_.spill(*track_);
    }
    void finish()
    {
        if (track_ == nullptr)
            return;
        MidiTrack& track = *track_;
        track_ = nullptr;
        target_.end(track);
    }

private:
    DecodeTarget& target_;
    MidiTrack* track_ = nullptr;
};

// The song's own tracks, each kept whole.
class SongTarget final : public DecodeTarget {
public:
    explicit SongTarget(MidiSong& song) : song_(song) {}
    MidiTrack& begin(std::uint64_t dataBytes, bool firstOfChunk) override
    {
        MidiTrack& track = song_.tracks.emplace_back();
        // Only the chunk's first track: a chunk of a million End of Track
        // events must not reserve a million times.
        if (firstOfChunk)
            reserveForChunk(track, dataBytes);
        return track;
    }
    void end(MidiTrack& track) override
    {
        track.showDeltas();
        try {
            track.shrinkToFit();
        } catch (...) {
            // Giving back memory is a courtesy; a track that keeps it is whole.
        }
    }

private:
    MidiSong& song_;
};

} // namespace

// The common events, decoded straight into the track's free space while it
// has room.
std::size_t DecodeTarget::channelRun(std::span<const std::uint8_t> bytes, std::uint64_t startsBefore,
                                     std::uint8_t& runningStatus, std::uint32_t& position, MidiTrack& track)
{
    const MidiTrack::AppendSpace space = track.appendSpace();
    std::size_t taken = 0;
    const std::size_t used =
        readChannelRun(bytes, startsBefore, runningStatus, position, space.room, taken,
                       [ticks = space.ticks, events = space.bytes](std::size_t n, std::uint32_t at, std::uint8_t status,
                                                                   std::uint8_t data1, std::uint8_t data2) {
                           ticks[n] = at;
                           events[n] = {status, data1, data2};
                           return true;
                       });
    track.commitAppended(taken);
    return used;
}

int decodeTrack(ByteReader& in, MidiSong& song, std::uint32_t length)
{
    SongTarget target(song);
    return decodeTrack(in, target, length);
}

int decodeTrack(ByteReader& in, DecodeTarget& target, std::uint32_t length)
{
    const std::uint64_t end = in.position() + length;
    // Never more than the file holds: a declared length of 0xFFFFFFFF in a
    // small file must not reserve gigabytes.
    const std::uint64_t dataBytes = std::min<std::uint64_t>(length, in.remaining());
    bool firstTrackOfChunk = true;
    TrackUnderway current(target); // created by its first event
    std::uint8_t runningStatus = 0;
    // The position of the event being read from the start of the current
    // track: the delta times of dropped events count too, so dropping an
    // event never moves the events after it.
    std::uint32_t position = 0;

    auto keep = [&](std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                    std::span<const std::uint8_t> payload) {
        if (current.get() == nullptr) {
            current.start(target.begin(dataBytes, firstTrackOfChunk));
            firstTrackOfChunk = false;
        }
        current.get()->append(position, status, data1, data2, payload);
    };

    while (in.position() < end) {
        current.spillIfFull();
        if (MidiTrack* const track = current.get()) {
            if (const std::size_t used =
                    target.channelRun(in.rest(), end - in.position(), runningStatus, position, *track)) {
                in.skip(used);
                continue;
            }
        }
        position += static_cast<std::uint32_t>(readVarLen(in));
        // Read even when the delta time failed, so that both messages appear.
        std::uint8_t status = 0;
        if (!in.readByte(status)) {
            say(Text::StatusReadFailed);
            break;
        }
        if (status & 0x80) {
            // Only channel statuses carry over to following data bytes: a data
            // byte after a meta or system event continues the notes before it,
            // as sequencers write it and players read it.
            if (status < kFirstSystemStatus)
                runningStatus = status;
        } else {
            status = runningStatus;
            in.stepBack();
        }

        std::uint8_t data1 = 0;
        std::uint8_t data2 = 0;
        switch (status >> 4) {
        case 0x8:
        case 0x9:
        case 0xA:
        case 0xB:
        case 0xE:
            if (in.readByte(data1) && in.readByte(data2))
                keep(status, data1, data2, {});
            break;
        case 0xC:
        case 0xD:
            if (in.readByte(data1))
                keep(status, data1, 0, {});
            break;
        case 0xF: {
            if (status == kMetaStatus && !in.readByte(data1))
                break;
            const std::int32_t size = readVarLen(in);
            if (size < 0) {
                // A length with its top bit set drops the event; reading goes
                // on after the length.
                break;
            }
            // Fails without copying or allocating when the file holds fewer bytes.
            std::span<const std::uint8_t> payload = in.take(static_cast<std::uint32_t>(size));
            if (in.failed())
                break;
            const std::optional<Text> label = status == kMetaStatus ? textEventLabel(data1) : std::nullopt;
            if (label) {
                if (!payload.empty() && payload.back() == 0)
                    payload = payload.first(payload.size() - 1);
                if (payload.empty())
                    break;
                printTextEvent(*label, payload);
            }
            keep(status, data1, 0, payload);
            if (isMeta(status, data1, kMetaEndOfTrack)) {
                // The chunk's next events start a new track, counted from here.
                current.finish();
                position = 0;
            }
            break;
        }
        default: {
            // A data byte before any channel status of the chunk. The byte is
            // read again as the next event's delta time.
            ConsoleLine warning;
            warning << Text::NoStatusWarning;
            warning.hex(status) << Text::NoStatusWarningEnd;
            warning.end();
            break;
        }
        }
        if (in.failed()) {
            say(Text::ReadFailed);
            break;
        }
    }
    return in.failed() ? -1 : 0;
}

} // namespace quillbeat
