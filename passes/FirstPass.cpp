#include "passes/TwoPasses.h"

#include "model/Console.h"
#include "passes/QuietConsole.h"
#include "smf/SmfReader.h"

#include <algorithm>
#include <span>

namespace quillbeat {
namespace {

constexpr std::uint8_t kMetaTrackName = 0x03;

class SongScan final : public DecodeTarget {
public:
    SongScan(SongSkeleton& skeleton, const ScanOptions& options)
        : song_(skeleton.song), skeleton_(skeleton), options_(options)
    {
        skeleton_.pieceEvents = std::max<std::size_t>(options.pieceEvents, 1);
        skeleton_.notes.keepLengths(options.notes && options.noteLengths);
    }

    MidiTrack& begin(std::uint64_t dataBytes, bool firstOfChunk) override
    {
        index_ = skeleton_.holds.size();
        songIndex_ = song_.tracks.size();
        MidiTrack& track = song_.tracks.emplace_back();
        skeleton_.holds.push_back(TrackHold::Whole);
        const bool reducible = (index_ != 0 || options_.firstTrack) && song_.format != 2;
        spillAt_ = reducible ? skeleton_.pieceEvents : static_cast<std::size_t>(-1);
        const std::uint64_t hint = dataBytes / 3 + 16;
        try {
            // Only the chunk's first track: a chunk of a million End of
            // Track events must not reserve a million times.
            if (firstOfChunk)
                track.reserve(static_cast<std::size_t>(reducible ? std::min<std::uint64_t>(hint, skeleton_.pieceEvents)
                                                                 : hint));
        } catch (const std::bad_alloc&) {
            // Only a hint: the track grows as it is filled.
        }
        named_ = false;
        previous_ = 0;
        last_ = {};
        lastKept_ = false;
        consumed_ = 0;
        channelWaiting_ = false;
        return track;
    }

    MidiTrack& spill(MidiTrack& track) override
    {
        if (skeleton_.holds[index_] == TrackHold::Whole) {
            // A track out of order, or whose events at tick 0 (at the run's
            // division) fill a whole piece, is moved and sorted as a whole:
            // it stays whole.
            const std::span<const std::uint32_t> ticks = track.storedTicks();
            if (!std::is_sorted(ticks.begin(), ticks.end()) || atStart(ticks[skeleton_.pieceEvents - 1])) {
                spillAt_ = static_cast<std::size_t>(-1);
                return track;
            }
            skeleton_.holds.set(index_, TrackHold::Reduced);
            piece_ = std::move(track);
            track = MidiTrack();
        }
        if (index_ == 0)
            reduceFirst(piece_);
        else
            reduce(piece_);
        piece_.clear();
        return piece_;
    }

    void end(MidiTrack& track) override
    {
        if (index_ == 0 && skeleton_.holds[0] == TrackHold::Reduced) {
            reduceFirst(track);
            track.clear();
            MidiTrack& kept = song_.tracks[0];
            // The last event, when the song does not hold it yet.
            if (channelWaiting_)
                keepFirst(kept, channel_, channelPayload_, channelNumber_, false);
            finish(kept);
            return;
        }
        if (skeleton_.holds[index_] == TrackHold::Reduced) {
            reduce(track);
            track.clear();
            MidiTrack& kept = song_.tracks[songIndex_];
            // The last event, in order the latest too, ends what the song
            // holds of the track: the stages find the track's end there.
            if (!lastKept_)
                kept.append(last_.tick, last_.status, last_.data1, last_.data2, {});
            finish(kept);
            return;
        }
        if (options_.notes)
            skeleton_.notes.addTrack(index_, track);
        if (isPlain(track)) {
            keepPlain(track);
            return;
        }
        finish(track);
    }

    // A reduced track keeps none of its channel events in the song: the run
    // is read over, its last event and the latest tick noted, and with a
    // beat map its note-ons. What the track holds goes first.
    std::size_t channelRun(std::span<const std::uint8_t> bytes, std::uint64_t startsBefore, std::uint8_t& runningStatus,
                           std::uint32_t& position, MidiTrack& track) override
    {
        if (index_ == 0 && skeleton_.holds[0] == TrackHold::Reduced)
            return firstChannelRun(bytes, startsBefore, runningStatus, position, track);
        if (index_ == 0 || skeleton_.holds[index_] != TrackHold::Reduced)
            return DecodeTarget::channelRun(bytes, startsBefore, runningStatus, position, track);
        if (!track.empty()) {
            reduce(track);
            track.clear();
        }
        const ReadOver over = readOverNoting(bytes, startsBefore, runningStatus, position);
        if (over.taken != 0) {
            last_ = over.last;
            lastKept_ = false;
        }
        return over.used;
    }

private:
    // A run of channel events read over as far as the fast path goes: the
    // bytes used, the events and the last of them. Positions never fall
    // within a run; one that starts below the last position noted (past 32
    // bits, the position wrapped at a dropped event) goes the general way,
    // into the track, where it shows the track out of order. Each event is
    // handed to `each` (its position, status and data bytes) and nothing
    // else is noted of it: the last event is read back from where the run
    // ends, its status being the running status the run leaves.
    struct ReadOver {
        std::size_t used = 0;
        std::size_t taken = 0;
        MidiTrack::Event last{};
    };
    template <class Each>
    ReadOver readOver(std::span<const std::uint8_t> bytes, std::uint64_t startsBefore, std::uint8_t& runningStatus,
                      std::uint32_t& position, Each each)
    {
        ReadOver over;
        if (position < previous_)
            return over;
        const auto every = [&](std::size_t, std::uint32_t tick, std::uint8_t status, std::uint8_t data1,
                               std::uint8_t data2) {
            each(tick, status, data1, data2);
            return true;
        };
        const std::size_t unlimited = static_cast<std::size_t>(-1);
        over.used = readChannelRun(bytes, startsBefore, runningStatus, position, unlimited, over.taken, every);
        if (over.taken != 0) {
            const std::uint8_t* const end = bytes.data() + over.used;
            over.last = hasOneDataByte(runningStatus) ? MidiTrack::Event{position, runningStatus, end[-1], 0}
                                                      : MidiTrack::Event{position, runningStatus, end[-2], end[-1]};
            previous_ = position;
        }
        return over;
    }

    // The same, noting the note-ons of a run that makes a beat map.
    ReadOver readOverNoting(std::span<const std::uint8_t> bytes, std::uint64_t startsBefore,
                            std::uint8_t& runningStatus, std::uint32_t& position)
    {
        if (!options_.notes)
            return readOver(bytes, startsBefore, runningStatus, position,
                            [](std::uint32_t, std::uint8_t, std::uint8_t, std::uint8_t) {});
        PlayedNotes& notes = skeleton_.notes;
        const std::size_t track = index_;
        return readOver(bytes, startsBefore, runningStatus, position,
                        [&](std::uint32_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
                            notes.noteEvent(track, tick, status, data1, data2);
                        });
    }

    // Of a reduced first track, only the last channel event counts until
    // a meta or system event follows: the run is read over, that event
    // noted with its number.
    std::size_t firstChannelRun(std::span<const std::uint8_t> bytes, std::uint64_t startsBefore,
                                std::uint8_t& runningStatus, std::uint32_t& position, MidiTrack& track)
    {
        if (!track.empty()) {
            reduceFirst(track);
            track.clear();
        }
        const ReadOver over = readOverNoting(bytes, startsBefore, runningStatus, position);
        if (over.taken != 0) {
            channel_ = over.last;
            channelPayload_.clear();
            channelNumber_ = consumed_ + over.taken - 1;
            channelWaiting_ = true;
            consumed_ += over.taken;
        }
        return over.used;
    }

    // Only channel events and a closing End of Track, in order (a track
    // read whole holds positions here).
    bool isPlain(const MidiTrack& track) const
    {
        if (!options_.firstTrack || index_ == 0 || song_.format == 2 || track.empty() ||
            !track.payloadEntries().empty())
            return false;
        const std::span<const std::uint32_t> ticks = track.storedTicks();
        const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
        const MidiTrack::EventBytes closing = bytes.back();
        if (!isMeta(closing.status, closing.data1, kMetaEndOfTrack) || !std::is_sorted(ticks.begin(), ticks.end()))
            return false;
        return std::all_of(bytes.begin(), bytes.end() - 1,
                           [](const MidiTrack::EventBytes& b) { return b.status < kFirstSystemStatus; });
    }

    // The song keeps a plain track's End of Track at its latest tick, or
    // moves the one of the plain track before up to it.
    void keepPlain(MidiTrack& track)
    {
        const std::uint32_t latest = track.storedTicks().back();
        skeleton_.holds.set(index_, TrackHold::Plain);
        if (index_ != 0 && skeleton_.holds[index_ - 1] == TrackHold::Plain) {
            MidiTrack& shared = song_.tracks[songIndex_ - 1];
            shared.setTick(0, std::max(shared.tick(0), latest));
            song_.tracks.pop_back();
            ++skeleton_.joined;
            return;
        }
        track = MidiTrack();
        track.append(latest, kMetaStatus, kMetaEndOfTrack, 0, {});
    }

    static void finish(MidiTrack& track)
    {
        track.showDeltas();
        try {
            track.shrinkToFit();
        } catch (...) {
            // Giving back memory is a courtesy; a track that keeps it is whole.
        }
    }

    // Of the meta and system events of a track but the first, the song
    // holds those the stages look at: the tempos, which they rewrite, and
    // the first name, by which a beat map finds its tap track. The others
    // they would only move, as the second pass moves them itself. Only
    // events with payload bytes: an empty name names nothing.
    bool holds(const MidiTrack::EventBytes& b)
    {
        if (isMeta(b.status, b.data1, kMetaTempo))
            return true;
        if (!isMeta(b.status, b.data1, kMetaTrackName) || named_)
            return false;
        named_ = true;
        return true;
    }

    // Of the first track, what the stages change: its tempos, its time
    // signatures and its End of Track, which the locator and the stretch
    // may move.
    static bool firstTrackHolds(const MidiTrack::EventBytes& b)
    {
        return isMeta(b.status, b.data1, kMetaTempo) || isMeta(b.status, b.data1, kMetaTimeSignature) ||
               isMeta(b.status, b.data1, kMetaEndOfTrack);
    }

    void keep(MidiTrack& kept, std::uint32_t tick, MidiTrack::EventBytes b, std::span<const std::uint8_t> payload)
    {
        kept.append(tick, b.status, b.data1, b.data2, payload);
    }

    void keepFirst(MidiTrack& kept, const MidiTrack::Event& e, std::span<const std::uint8_t> payload,
                   std::uint64_t number, bool signature)
    {
        kept.append(e.tick, e.status, e.data1, e.data2, payload);
        skeleton_.firstKept.push_back(number);
        skeleton_.firstKeptSignature.push_back(signature);
    }

    // The first track keeps the events the stages change (see
    // firstTrackHolds()), the event last before each of them, and (at the
    // end) its last event. The stretch puts a segment's start tempo before
    // the track's first event at or after the start, unless that event is a
    // tempo right at the start. Were that first event one the song does not
    // hold, it would stand at the start itself, before the tempo the song
    // holds there; then so would the event last before that tempo, which the
    // song does hold: the stretch decides as it would on the whole track.
    void reduceFirst(const MidiTrack& piece)
    {
        MidiTrack& kept = song_.tracks[0];
        const std::span<const std::uint32_t> ticks = piece.storedTicks();
        const std::span<const MidiTrack::EventBytes> bytes = piece.eventBytes();
        const std::span<const MidiTrack::PayloadEntry> payloads = piece.payloadEntries();
        std::size_t nextPayload = 0;
        for (std::size_t p = 0; p < ticks.size(); ++p) {
            const std::uint32_t tick = ticks[p];
            const MidiTrack::EventBytes b = bytes[p];
            if (tick < previous_)
                outOfOrder = true;
            previous_ = tick;
            const MidiTrack::Event event{tick, b.status, b.data1, b.data2};
            std::span<const std::uint8_t> payload;
            if (b.status >= kFirstSystemStatus) {
                while (nextPayload < payloads.size() && payloads[nextPayload].event < p)
                    ++nextPayload;
                if (nextPayload < payloads.size() && payloads[nextPayload].event == p)
                    payload = piece.payloadOf(payloads[nextPayload]);
            }
            if (!firstTrackHolds(b)) {
                channel_ = event;
                channelPayload_.assign(payload.begin(), payload.end());
                channelNumber_ = consumed_ + p;
                channelWaiting_ = true;
                continue;
            }
            if (channelWaiting_) {
                keepFirst(kept, channel_, channelPayload_, channelNumber_, false);
                channelWaiting_ = false;
            }
            keepFirst(kept, event, payload, consumed_ + p,
                      isMeta(b.status, b.data1, kMetaTimeSignature) && payload.size() >= 2);
        }
        if (options_.notes)
            skeleton_.notes.addTrack(0, piece);
        consumed_ += ticks.size();
    }

    // Of a piece of a large track only the order, the tempos and a name
    // count, and with a beat map the note-ons: plain loops.
    void reduce(const MidiTrack& piece)
    {
        MidiTrack& kept = song_.tracks[songIndex_];
        const std::span<const std::uint32_t> ticks = piece.storedTicks();
        const std::span<const MidiTrack::EventBytes> bytes = piece.eventBytes();
        const std::span<const MidiTrack::PayloadEntry> payloads = piece.payloadEntries();
        if (ticks.empty())
            return;
        bool inOrder = ticks.front() >= previous_;
        for (std::size_t p = 1; p < ticks.size(); ++p)
            inOrder &= ticks[p] >= ticks[p - 1];
        previous_ = ticks.back();
        if (!inOrder)
            outOfOrder = true;
        lastKept_ = false;
        for (const MidiTrack::PayloadEntry& entry : payloads) {
            lastKept_ = holds(bytes[entry.event]);
            if (lastKept_)
                keep(kept, ticks[entry.event], bytes[entry.event], piece.payloadOf(entry));
        }
        const std::size_t lastAt = ticks.size() - 1;
        last_ = {ticks[lastAt], bytes[lastAt].status, bytes[lastAt].data1, bytes[lastAt].data2};
        lastKept_ = lastKept_ && !payloads.empty() && payloads.back().event == lastAt;
        if (options_.notes)
            skeleton_.notes.addTrack(index_, piece);
    }

public:
    bool outOfOrder = false; // a reduced track's positions ran past 32 bits

private:
    // Whether a tick of the file is tick 0 at the division the run changes to.
    bool atStart(std::uint32_t tick) const
    {
        if (options_.division == 0 || song_.division == 0 || (song_.division & kTimeCodeDivisionFlag) != 0)
            return tick == 0;
        return tickAtDivision(tick, song_.division, options_.division) == 0;
    }

    MidiSong& song_;
    SongSkeleton& skeleton_;
    const ScanOptions& options_;
    std::size_t index_ = 0;     // as read
    std::size_t songIndex_ = 0; // in the song
    MidiTrack piece_;
    bool named_ = false;
    std::uint32_t previous_ = 0;
    MidiTrack::Event last_{};
    bool lastKept_ = false;
    // Of the first track: the events reduced so far, and the last event the
    // song does not hold (a channel event, or a text, marker or the like,
    // with its payload) while no event after it has been kept.
    std::uint64_t consumed_ = 0;
    MidiTrack::Event channel_{};
    std::vector<std::uint8_t> channelPayload_;
    std::uint64_t channelNumber_ = 0;
    bool channelWaiting_ = false;
};

} // namespace

int scanSmf(std::span<const std::uint8_t> bytes, SongSkeleton& skeleton, const ScanOptions& options)
{
    int result = 0;
    bool outOfOrder = false;
    {
        ByteReader in(bytes);
        SongScan scan(skeleton, options);
        result = readSmf(skeleton.song, in, &scan);
        outOfOrder = scan.outOfOrder;
    }
    if (outOfOrder) {
        // A reduced track turned out of order: the song is read again whole.
        skeleton.song = MidiSong();
        const QuietConsole quiet;
        ByteReader in(bytes);
        result = readSmf(skeleton.song, in, nullptr);
        skeleton.holdWhole(options.notes, options.noteLengths);
    }
    return result;
}

int scanSmfFile(InputFile& file, const char* path, SongSkeleton& skeleton, const ScanOptions& options)
{
    int result = 0;
    bool outOfOrder = false;
    {
        SongScan scan(skeleton, options);
        result = readSmfFile(file, path, skeleton.song, &scan);
        outOfOrder = scan.outOfOrder;
    }
    if (outOfOrder && !skeleton.song.tracks.empty()) {
        skeleton.song = MidiSong();
        const QuietConsole quiet;
        bool readFailed = false;
        result = readSmfFile(file, path, skeleton.song, nullptr, &readFailed);
        if (readFailed) {
            // Printed now, as a file that could not be read the first time.
            skeleton.song.tracks.clear();
        }
        skeleton.holdWhole(options.notes, options.noteLengths);
    }
    if (skeleton.song.tracks.empty())
        skeleton.holdWhole(false);
    return result;
}

} // namespace quillbeat
