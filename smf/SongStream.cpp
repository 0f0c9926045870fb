#include "smf/SongStream.h"

#include "model/Console.h"
#include "smf/SmfWriter.h"
#include "timing/TimeMap.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <span>

namespace quillbeat {
namespace {

bool isNoteOnEvent(const MidiTrack::EventBytes& b)
{
    return (b.status & 0xF0) == 0x90 && b.data2 != 0;
}

// A channel event that only carries a tick for the stages.
constexpr std::uint8_t kStandInStatus = 0x80;

class SongScan final : public DecodeTarget {
public:
    SongScan(MidiSong& song, SongPlan& plan, const ScanOptions& options) : song_(song), plan_(plan), options_(options)
    {
        plan_.pieceEvents = std::max<std::size_t>(options.pieceEvents, 1);
    }

    MidiTrack& begin(std::uint64_t dataBytes, bool firstOfChunk) override
    {
        index_ = plan_.reduced.size();
        songIndex_ = song_.tracks.size();
        MidiTrack& track = song_.tracks.emplace_back();
        plan_.reduced.push_back(false);
        plan_.plain.push_back(false);
        const bool reducible = (index_ != 0 || options_.firstTrack) && song_.format != 2;
        spillAt_ = reducible ? plan_.pieceEvents : static_cast<std::size_t>(-1);
        const std::uint64_t hint = dataBytes / 3 + 16;
        try {
            // Only the chunk's first track: a chunk of a million End of
            // Track events must not reserve a million times.
            if (firstOfChunk)
                track.reserve(static_cast<std::size_t>(reducible ? std::min<std::uint64_t>(hint, plan_.pieceEvents)
                                                                 : hint));
        } catch (const std::bad_alloc&) {
            // Only a hint: the track grows as it is filled.
        }
        keepNoteOns_ = options_.noteOnsOfEvery || options_.noteOnTrack == index_;
        seenNoteOn_ = false;
        beforeNoteOn_ = 0;
        anyBeforeNoteOn_ = false;
        latest_ = 0;
        latestKept_ = 0;
        previous_ = 0;
        last_ = {};
        lastKept_ = false;
        consumed_ = 0;
        channelWaiting_ = false;
        return track;
    }

    MidiTrack& spill(MidiTrack& track) override
    {
        if (!plan_.reduced[index_]) {
            // A track out of order, or whose events at tick 0 fill a whole
            // piece, is moved and sorted as a whole: it stays whole.
            const std::span<const std::uint32_t> ticks = track.storedTicks();
            if (!std::is_sorted(ticks.begin(), ticks.end()) || ticks[plan_.pieceEvents - 1] == 0) {
                spillAt_ = static_cast<std::size_t>(-1);
                return track;
            }
            plan_.reduced[index_] = true;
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
        if (plan_.reduced[index_] && index_ == 0) {
            reduceFirst(track);
            track.clear();
            MidiTrack& kept = song_.tracks[0];
            // The last event, when it is a channel event.
            if (channelWaiting_)
                keepFirst(kept, channel_, {}, channelNumber_, false);
            finish(kept);
            return;
        }
        if (plan_.reduced[index_]) {
            reduce(track);
            track.clear();
            MidiTrack& kept = song_.tracks[songIndex_];
            // The latest tick stands before the last event, which stays last.
            if (latest_ > latestKept_) {
                const MidiEvent standIn{latest_, kStandInStatus, 0, 0, {}};
                if (lastKept_)
                    kept.insertBefore(kept.last(), standIn);
                else
                    kept.append(standIn);
            }
            if (!lastKept_)
                kept.append(last_.tick, last_.status, last_.data1, last_.data2, {});
            finish(kept);
            return;
        }
        if (isPlain(track)) {
            keepPlain(track);
            return;
        }
        finish(track);
    }

    // Past its first note-on, a reduced track that holds no taps keeps
    // none of its channel events: the run is read over, its last event and
    // the latest tick noted. What the track holds goes first.
    std::size_t channelRun(std::span<const std::uint8_t> bytes, std::uint64_t startsBefore, std::uint8_t& runningStatus,
                           std::uint32_t& position, MidiTrack& track) override
    {
        if (index_ == 0 && plan_.reduced[0])
            return firstChannelRun(bytes, startsBefore, runningStatus, position, track);
        if (index_ == 0 || !plan_.reduced[index_] || !seenNoteOn_ || keepNoteOns_)
            return DecodeTarget::channelRun(bytes, startsBefore, runningStatus, position, track);
        if (!track.empty()) {
            reduce(track);
            track.clear();
        }
        const ReadOver over = readOver(bytes, startsBefore, runningStatus, position);
        if (over.taken != 0) {
            latest_ = std::max(latest_, previous_);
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
    // into the track, where it shows the track out of order. Nothing is
    // noted event by event: the last event is read back from where the
    // run ends, its status being the running status the run leaves.
    struct ReadOver {
        std::size_t used = 0;
        std::size_t taken = 0;
        MidiTrack::Event last{};
    };
    ReadOver readOver(std::span<const std::uint8_t> bytes, std::uint64_t startsBefore, std::uint8_t& runningStatus,
                      std::uint32_t& position)
    {
        ReadOver over;
        if (position < previous_)
            return over;
        const auto every = [](std::size_t, std::uint32_t, std::uint8_t, std::uint8_t, std::uint8_t) { return true; };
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
        const ReadOver over = readOver(bytes, startsBefore, runningStatus, position);
        if (over.taken != 0) {
            channel_ = over.last;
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
        plan_.plain[index_] = true;
        if (index_ != 0 && plan_.plain[index_ - 1]) {
            MidiTrack& shared = song_.tracks[songIndex_ - 1];
            shared.setTick(0, std::max(shared.tick(0), latest));
            song_.tracks.pop_back();
            ++plan_.joined;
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

    void keep(MidiTrack& kept, std::uint32_t tick, MidiTrack::EventBytes b, std::span<const std::uint8_t> payload)
    {
        kept.append(tick, b.status, b.data1, b.data2, payload);
        latestKept_ = std::max(latestKept_, tick);
    }

    void keepFirst(MidiTrack& kept, const MidiTrack::Event& e, std::span<const std::uint8_t> payload,
                   std::uint64_t number, bool signature)
    {
        kept.append(e.tick, e.status, e.data1, e.data2, payload);
        plan_.firstKept.push_back(number);
        plan_.firstKeptSignature.push_back(signature);
    }

    // The first track keeps real events: each meta and system event, the
    // channel event last before it, and (at the end) its last event. The
    // stretch puts a segment's start tempo before the track's first event
    // at or after the start, unless that event is a tempo right at the
    // start. Were that first event a channel event the song does not hold,
    // it would stand at the start itself, before the tempo the song holds
    // there; then so would the channel event last before that tempo, which
    // the song does hold: the stretch decides as it would on the whole
    // track.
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
                plan_.outOfOrder = true;
            previous_ = tick;
            const MidiTrack::Event event{tick, b.status, b.data1, b.data2};
            if (b.status < kFirstSystemStatus) {
                channel_ = event;
                channelNumber_ = consumed_ + p;
                channelWaiting_ = true;
                continue;
            }
            if (channelWaiting_) {
                keepFirst(kept, channel_, {}, channelNumber_, false);
                channelWaiting_ = false;
            }
            std::span<const std::uint8_t> payload;
            while (nextPayload < payloads.size() && payloads[nextPayload].event < p)
                ++nextPayload;
            if (nextPayload < payloads.size() && payloads[nextPayload].event == p)
                payload = piece.payloadOf(payloads[nextPayload]);
            keepFirst(kept, event, payload, consumed_ + p,
                      isMeta(b.status, b.data1, kMetaTimeSignature) && payload.size() >= 2);
        }
        consumed_ += ticks.size();
    }

    void reduce(const MidiTrack& piece)
    {
        MidiTrack& kept = song_.tracks[songIndex_];
        const std::span<const std::uint32_t> ticks = piece.storedTicks();
        const std::span<const MidiTrack::EventBytes> bytes = piece.eventBytes();
        const std::span<const MidiTrack::PayloadEntry> payloads = piece.payloadEntries();
        std::size_t nextPayload = 0;
        if (ticks.empty())
            return;
        if (seenNoteOn_ && !keepNoteOns_) {
            // Past the first note-on only the latest tick and the meta and
            // system events count: two plain loops.
            std::uint32_t latest = latest_;
            bool inOrder = ticks.front() >= previous_;
            for (std::size_t p = 0; p < ticks.size(); ++p) {
                latest = std::max(latest, ticks[p]);
                inOrder &= p == 0 || ticks[p] >= ticks[p - 1];
            }
            latest_ = latest;
            previous_ = ticks.back();
            if (!inOrder)
                plan_.outOfOrder = true;
            for (std::size_t p = 0; p < ticks.size(); ++p) {
                if (bytes[p].status < kFirstSystemStatus)
                    continue;
                std::span<const std::uint8_t> payload;
                while (nextPayload < payloads.size() && payloads[nextPayload].event < p)
                    ++nextPayload;
                if (nextPayload < payloads.size() && payloads[nextPayload].event == p)
                    payload = piece.payloadOf(payloads[nextPayload]);
                keep(kept, ticks[p], bytes[p], payload);
            }
            const std::size_t lastAt = ticks.size() - 1;
            last_ = {ticks[lastAt], bytes[lastAt].status, bytes[lastAt].data1, bytes[lastAt].data2};
            lastKept_ = bytes[lastAt].status >= kFirstSystemStatus;
            return;
        }
        for (std::size_t p = 0; p < ticks.size(); ++p) {
            const std::uint32_t tick = ticks[p];
            const MidiTrack::EventBytes b = bytes[p];
            std::span<const std::uint8_t> payload;
            if (nextPayload < payloads.size() && payloads[nextPayload].event == p)
                payload = piece.payloadOf(payloads[nextPayload++]);
            latest_ = std::max(latest_, tick);
            if (tick < previous_)
                plan_.outOfOrder = true;
            previous_ = tick;
            last_ = {tick, b.status, b.data1, b.data2};
            const bool noteOn = isNoteOnEvent(b);
            bool keepIt = b.status >= kFirstSystemStatus || (keepNoteOns_ && noteOn);
            if (!seenNoteOn_) {
                if (noteOn) {
                    // The lead-in of a beat map looks for this note-on, and
                    // stops early at a tick at or past the first tap.
                    seenNoteOn_ = true;
                    if (anyBeforeNoteOn_)
                        keep(kept, beforeNoteOn_, {kStandInStatus, 0, 0}, {});
                    keepIt = true;
                } else {
                    beforeNoteOn_ = anyBeforeNoteOn_ ? std::max(beforeNoteOn_, tick) : tick;
                    anyBeforeNoteOn_ = true;
                }
            }
            if (keepIt)
                keep(kept, tick, b, payload);
            lastKept_ = keepIt;
        }
    }

    MidiSong& song_;
    SongPlan& plan_;
    const ScanOptions& options_;
    std::size_t index_ = 0;     // as read
    std::size_t songIndex_ = 0; // in the song
    MidiTrack piece_;
    bool keepNoteOns_ = false;
    bool seenNoteOn_ = false;
    bool anyBeforeNoteOn_ = false;
    std::uint32_t beforeNoteOn_ = 0;
    std::uint32_t latest_ = 0;
    std::uint32_t latestKept_ = 0;
    std::uint32_t previous_ = 0;
    MidiTrack::Event last_{};
    bool lastKept_ = false;
    // Of the first track: the events reduced so far, and the last channel
    // event while no event after it has been kept.
    std::uint64_t consumed_ = 0;
    MidiTrack::Event channel_{};
    std::uint64_t channelNumber_ = 0;
    bool channelWaiting_ = false;
};

struct WriteStopped {};

class SongReplay final : public DecodeTarget {
public:
    SongReplay(MidiSong& song, const SongPlan& plan, const TickMove& move, SmfOutput& out)
        : song_(song), plan_(plan), move_(move), out_(out)
    {
        spillAt_ = plan.pieceEvents;
        if (move.map != nullptr)
            segments_ = move.map->segments();
        setupStays_ = move.map != nullptr && move.map->spans() && segments_.front().inputStart == 0 &&
                      segments_.front().outputStart != 0;
        // The common run: one ratio from a start tick on, at the file's division.
        if (segments_.size() == 1 && !segments_.front().isSpan() && move.fromDivision == move.toDivision) {
            const TimeSegment& segment = segments_.front();
            oneRatio_.emplace(segment.inputStart, segment.outputStart, segment.ratio);
        }
    }

    MidiTrack& begin(std::uint64_t, bool) override
    {
        index_ = next_++;
        piece_.clear();
        if (piece_.size() == 0 && index_ == 0)
            piece_.reserve(plan_.pieceEvents);
        passedOn_ = index_ < plan_.reduced.size() && index_ != move_.droppedTrack;
        plain_ = passedOn_ && plan_.plain[index_];
        reduced_ = passedOn_ && (plan_.reduced[index_] || plain_);
        // The song's track of this one: none for a dropped track, and a
        // plain track may share the one of the plain track before.
        if (passedOn_ && !(plain_ && index_ != 0 && plan_.plain[index_ - 1]))
            songIndex_ = songTracks_++;
        // Under a map that keeps what stands at a track's start at tick 0,
        // only once the track has passed tick 0 (see channelRun()).
        relayed_ = reduced_ && !setupStays_;
        cursor_ = 0;
        consumed_ = 0;
        nextKept_ = 0;
        segment_ = TimeMap::npos;
        from_ = 1; // no segment in hand
        to_ = 0;
        setupOpen_ = true;
        if (reduced_)
            out_.beginTrack();
        return piece_;
    }

    MidiTrack& spill(MidiTrack& track) override
    {
        if (reduced_ && index_ == 0) {
            passOnFirst(track, false);
        } else if (reduced_) {
            passOn(track);
            relayed_ = true;
        }
        track.clear();
        return track;
    }

    void end(MidiTrack& track) override
    {
        if (stopped_)
            return;
        if (reduced_) {
            if (index_ == 0)
                passOnFirst(track, true);
            else
                passOn(track);
            if (!aloud([&] { return out_.endTrack(); }))
                stop();
        } else if (passedOn_) {
            if (!aloud([&] { return out_.track(ownTrack()); }))
                stop();
        }
        track.clear();
    }

    // A reduced or plain track's channel events go from the file to the
    // output one by one, each moved as passOn() moves it and written as the
    // encoder writes it; what the track holds (meta and system events) goes
    // first.
    std::size_t channelRun(std::span<const std::uint8_t> bytes, std::uint64_t startsBefore, std::uint8_t& runningStatus,
                           std::uint32_t& position, MidiTrack& track) override
    {
        // Past tick 0 (a reduced track is in order), what the piece holds is
        // all that stands at the track's start.
        if (reduced_ && setupStays_ && position != 0)
            relayed_ = true;
        if (!relayed_ || stopped_)
            return DecodeTarget::channelRun(bytes, startsBefore, runningStatus, position, track);
        if (!track.empty()) {
            if (index_ == 0)
                passOnFirst(track, false);
            else
                passOn(track);
            track.clear();
        }
        const auto moved = [this](std::uint32_t tick) { return mapped(divided(tick)); };
        if (index_ != 0) {
            const auto any = [](std::uint32_t) { return true; };
            return oneRatio_ ? relay(bytes, startsBefore, runningStatus, position, *oneRatio_, any)
                             : relay(bytes, startsBefore, runningStatus, position, moved, any);
        }
        // Of the first track, the channel events that go out before the
        // next event the song holds; that one, and a channel event the song
        // holds, take the way of a piece (passOnFirst()).
        const std::span<const std::uint64_t> keptNumbers = plan_.firstKept;
        const std::span<const OrderKey> order = move_.firstTrackOrder;
        const std::uint64_t keptNumber = nextKept_ < keptNumbers.size() ? keptNumbers[nextKept_] : ~std::uint64_t{0};
        const OrderKey nextKept = cursor_ < order.size() ? order[cursor_] : OrderKey{~std::uint32_t{0}, ~std::uint64_t{0}};
        std::uint64_t number = consumed_;
        const auto before = [&](std::uint32_t tick) {
            if (number == keptNumber || nextKept < OrderKey{divided(tick), number + 1})
                return false;
            ++number;
            return true;
        };
        const std::size_t used = oneRatio_ ? relay(bytes, startsBefore, runningStatus, position, *oneRatio_, before)
                                           : relay(bytes, startsBefore, runningStatus, position, moved, before);
        consumed_ = number;
        return used;
    }

    // take(tick) decides whether an event goes out here.
    template <class Move, class Take>
    std::size_t relay(std::span<const std::uint8_t> bytes, std::uint64_t startsBefore, std::uint8_t& runningStatus,
                      std::uint32_t& position, Move move, Take take)
    {
        ByteWriter& out = out_.pieceBytes();
        EncodeState& state = out_.pieceState();
        std::size_t used = 0;
        for (;;) {
            // Room for a good many events at once; a failed writer leaves
            // the events to the general way, which reports it.
            constexpr std::size_t kBatchEvents = 4096;
            out.makeRoom(kBatchEvents * kLongestChannelEvent);
            const std::size_t batch = out.roomLeft() / kLongestChannelEvent;
            if (batch == 0)
                break;
            std::uint8_t* const start = out.room();
            std::uint8_t* at = start;
            std::uint32_t previous = state.previous;
            std::uint8_t written = state.runningStatus;
            std::size_t taken = 0;
            used += readChannelRun(bytes.subspan(used), startsBefore - used, runningStatus, position, batch, taken,
                                   [&](std::size_t, std::uint32_t tick, std::uint8_t status, std::uint8_t data1,
                                       std::uint8_t data2) {
                                       if (!take(tick))
                                           return false;
                                       const std::uint32_t moved = move(tick);
                                       at = putChannelEvent(at, moved - previous, {status, data1, data2}, written);
                                       previous = moved;
                                       return true;
                                   });
            out.commit(static_cast<std::size_t>(at - start));
            state = {written, previous};
            if (taken < batch || used >= startsBefore)
                break;
        }
        return used;
    }

private:
    void stop()
    {
        stopped_ = true;
        throw WriteStopped{};
    }

    // The file is read again quietly, but what the writing says (a failed
    // write) reaches the console, as when the song is written whole.
    template <class Write> bool aloud(Write write)
    {
        std::ostream* const quiet = consoleSink();
        setConsoleSink(console_);
        const bool written = write();
        setConsoleSink(quiet);
        return written;
    }

    MidiTrack& ownTrack() { return song_.tracks[songIndex_]; }

public:
    // The song's tracks that the file does not hold, written after those it
    // does: a track the stages added.
    void addedTracks()
    {
        for (std::size_t t = songTracks_; t < song_.tracks.size() && !stopped_; ++t)
            if (!aloud([&] { return out_.track(song_.tracks[t]); }))
                stop();
    }

private:

    // Where the time map puts tick, as TimeSegment::map puts it. The
    // segment in hand, from_ up to to_, is most often the one of the tick
    // before.
    std::uint32_t mapped(std::uint32_t tick)
    {
        if (tick < from_ || tick >= to_)
            findSegment(tick);
        if (segment_ == TimeMap::npos)
            return tick;
        const std::uint32_t distance = tick - from_;
        if (inputSpan_ == 0) // a ratio segment: the product in double precision, truncated
            return outputStart_ + static_cast<std::uint32_t>(static_cast<double>(distance) * factor_);
        if (multiplier_ != 0) // a beat: (d x m) >> k, exact within it
            return outputStart_ + static_cast<std::uint32_t>((std::uint64_t{distance} * multiplier_) >> shift_);
        return outputStart_ + static_cast<std::uint32_t>(scaleBySpan(distance, outputSpan_, inputSpan_, factor_));
    }

    void findSegment(std::uint32_t tick)
    {
        // A reduced track is in order: most often a step or two on.
        std::size_t on = segment_;
        for (int step = 0; on != TimeMap::npos && step < 4 && tick >= segments_[on].inputStart &&
                           on + 1 < segments_.size() && tick >= segments_[on + 1].inputStart;
             ++step)
            ++on;
        const bool found = on != TimeMap::npos && tick >= segments_[on].inputStart &&
                           (on + 1 == segments_.size() || tick < segments_[on + 1].inputStart);
        segment_ = found ? on : move_.map == nullptr ? TimeMap::npos : move_.map->segmentOf(tick);
        if (segment_ == TimeMap::npos) {
            from_ = 0;
            to_ = segments_.empty() ? kNoEnd : segments_.front().inputStart;
            return;
        }
        const TimeSegment& segment = segments_[segment_];
        from_ = segment.inputStart;
        to_ = segment_ + 1 < segments_.size() ? segments_[segment_ + 1].inputStart : kNoEnd;
        outputStart_ = segment.outputStart;
        inputSpan_ = segment.inputSpan;
        outputSpan_ = segment.outputSpan;
        // A beat of the fast kind needs no quotient: a segment is crossed
        // every few events, and the division would cost more than the rest.
        // One whose output span is 0 has no multiplier and takes the
        // general way (mapped()).
        const SpanScale* const scale = segment.isSpan() && move_.map != nullptr &&
                                               segment_ < move_.map->spanScales().size()
                                           ? &move_.map->spanScales()[segment_]
                                           : nullptr;
        if (scale != nullptr && scale->fast && scale->multiplier != 0) {
            multiplier_ = scale->multiplier;
            shift_ = scale->shift;
            return;
        }
        multiplier_ = 0;
        factor_ = segment.isSpan() ? static_cast<double>(segment.outputSpan) / segment.inputSpan
                                   : static_cast<double>(segment.ratio);
    }

    // A tick at the division the stages changed to.
    std::uint32_t divided(std::uint32_t tick) const
    {
        if (move_.fromDivision == move_.toDivision)
            return tick;
        return static_cast<std::uint32_t>(std::uint64_t{tick} * move_.toDivision / move_.fromDivision);
    }

    void changeDivision(std::span<std::uint32_t> ticks) const
    {
        if (move_.fromDivision != move_.toDivision)
            for (std::uint32_t& tick : ticks)
                tick = divided(tick);
    }

    // The channel events of the first track, moved, merged with the events
    // the song holds of it in the order the stages left (see OrderKey);
    // at the track's end, the rest of the song's.
    void passOnFirst(MidiTrack& piece, bool last)
    {
        const std::span<std::uint32_t> ticks = piece.ticks();
        changeDivision(ticks);
        located_.assign(ticks.begin(), ticks.end());
        moveTicks(ticks);

        const MidiTrack& kept = song_.tracks.front();
        const std::span<const std::uint32_t> keptTicks = kept.storedTicks();
        const std::span<const MidiTrack::EventBytes> keptBytes = kept.eventBytes();
        const std::span<const OrderKey> order = move_.firstTrackOrder;
        const std::span<const std::uint64_t> keptNumbers = plan_.firstKept;
        const std::span<const MidiTrack::EventBytes> bytes = piece.eventBytes();
        merged_.clear();
        auto passKept = [&] {
            const auto p = static_cast<MidiTrack::Position>(cursor_);
            merged_.append(keptTicks[cursor_], keptBytes[cursor_].status, keptBytes[cursor_].data1,
                           keptBytes[cursor_].data2, kept.payload(p));
            ++cursor_;
        };
        for (std::size_t p = 0; p < ticks.size(); ++p) {
            const std::uint64_t number = consumed_ + p;
            if (nextKept_ < keptNumbers.size() && keptNumbers[nextKept_] == number) {
                ++nextKept_;
                continue;
            }
            const OrderKey key{located_[p], number + 1};
            while (cursor_ < order.size() && order[cursor_] < key)
                passKept();
            merged_.append(ticks[p], bytes[p].status, bytes[p].data1, bytes[p].data2, {});
        }
        consumed_ += ticks.size();
        if (last)
            while (cursor_ < order.size())
                passKept();
        if (!aloud([&] { return out_.piece(merged_); }))
            stop();
    }

    // Every tick as the stages moved the channel events of a track in order.
    void moveTicks(std::span<std::uint32_t> ticks)
    {
        if (segments_.size() == 1 && !segments_.front().isSpan()) {
            const TimeSegment& segment = segments_.front();
            std::uint32_t largest = 0;
            for (const std::uint32_t tick : ticks)
                largest = std::max(largest, tick);
            scaleTicks(ticks, segment.inputStart, segment.outputStart, segment.ratio,
                       largest >= segment.inputStart ? largest - segment.inputStart : 0);
        } else if (move_.map != nullptr && move_.map->spans() && std::is_sorted(ticks.begin(), ticks.end())) {
            move_.map->moveInOrder(ticks);
        } else if (!segments_.empty()) {
            for (std::uint32_t& tick : ticks)
                tick = mapped(tick);
        }
    }

    // The channel events move as the stages moved every tick; the others
    // are taken from the song, tick and payload, in their order.
    void passOn(MidiTrack& piece)
    {
        const std::span<std::uint32_t> ticks = piece.ticks();
        if (plain_) {
            // Plain tracks come in runs of ratios only: every tick moves by
            // itself, the End of Track too.
            changeDivision(ticks);
            moveTicks(ticks);
            if (!aloud([&] { return out_.piece(piece); }))
                stop();
            return;
        }
        // A span map that puts bars in front of tick 0 leaves what stands
        // at a track's start and is no note at tick 0 (the first pass keeps
        // whole a track whose events at tick 0 fill a piece).
        std::size_t setup = 0;
        if (setupOpen_ && setupStays_) {
            while (setup < ticks.size() && ticks[setup] == 0)
                ++setup;
        }
        setupOpen_ = false;
        changeDivision(ticks);
        moveTicks(ticks);

        const MidiTrack& kept = ownTrack();
        const std::span<const std::uint32_t> keptTicks = kept.storedTicks();
        const std::span<const MidiTrack::EventBytes> keptBytes = kept.eventBytes();
        const std::span<const MidiTrack::EventBytes> bytes = piece.eventBytes();
        for (std::size_t p = 0; p < ticks.size(); ++p) {
            if (bytes[p].status < kFirstSystemStatus)
                continue;
            while (cursor_ < keptBytes.size() && keptBytes[cursor_].status < kFirstSystemStatus)
                ++cursor_;
            if (cursor_ == keptBytes.size())
                continue;
            ticks[p] = keptTicks[cursor_];
            const std::span<std::uint8_t> payload = piece.payload(static_cast<MidiTrack::Position>(p));
            const std::span<const std::uint8_t> now = kept.payload(static_cast<MidiTrack::Position>(cursor_));
            if (payload.size() == now.size() && !payload.empty())
                std::memcpy(payload.data(), now.data(), payload.size());
            ++cursor_;
        }
        if (returnSetupToStart(ticks, bytes, setup))
            piece.sortByTick();
        if (!aloud([&] { return out_.piece(piece); }))
            stop();
    }

    MidiSong& song_;
    const SongPlan& plan_;
    const TickMove& move_;
    SmfOutput& out_;
    std::ostream* console_ = consoleSink();
    std::span<const TimeSegment> segments_;
    std::optional<RatioScale> oneRatio_;
    MidiTrack piece_;
    std::size_t next_ = 0;
    std::size_t index_ = 0;
    std::size_t songTracks_ = 0; // of the song's tracks, those begun
    std::size_t songIndex_ = 0;
    bool passedOn_ = false;
    bool plain_ = false;
    bool reduced_ = false;
    bool relayed_ = false; // its channel events go straight from the file to the output
    bool stopped_ = false;
    std::size_t cursor_ = 0;
    // Of the first track: the events read so far, the next kept one, their
    // ticks before the map, and what goes out of a piece.
    std::uint64_t consumed_ = 0;
    std::size_t nextKept_ = 0;
    std::vector<std::uint32_t> located_;
    MidiTrack merged_;
    // The segment in hand: its number, the input ticks it holds, and how it
    // moves them (the ratio, or outputSpan / inputSpan of a span).
    static constexpr std::uint64_t kNoEnd = std::uint64_t{1} << 32;
    std::size_t segment_ = TimeMap::npos;
    std::uint32_t from_ = 1;
    std::uint64_t to_ = 0;
    std::uint32_t outputStart_ = 0;
    std::uint32_t inputSpan_ = 0;
    std::uint32_t outputSpan_ = 0;
    double factor_ = 0;
    std::uint64_t multiplier_ = 0; // of a span's SpanScale when it is exact; 0 otherwise
    int shift_ = 0;
    bool setupStays_ = false;
    bool setupOpen_ = false;
};

// The console stays quiet while the file is read the second time.
class Quiet {
public:
    Quiet() : previous_(consoleSink()), nowhere_(nullptr) { setConsoleSink(&nowhere_); }
    ~Quiet() { setConsoleSink(previous_); }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    std::ostream* previous_;
    std::ostream nowhere_;
};

void prepare(MidiSong& song)
{
    // Stored ticks as positions from each track's start.
    song.setTimingMode(TimingMode::Absolute);
    song.setTimingMode(TimingMode::Delta);
}

} // namespace

bool SongPlan::anyReduced() const
{
    return std::find(reduced.begin(), reduced.end(), true) != reduced.end() ||
           std::find(plain.begin(), plain.end(), true) != plain.end();
}

void orderFirstTrack(MidiSong& song, const SongPlan& plan, const TimeMap& map, TickMove& move)
{
    move.firstTrackOrder.clear();
    if (song.tracks.empty() || plan.reduced.empty() || !plan.reduced.front())
        return;
    song.setTimingMode(TimingMode::Absolute);
    const MidiTrack& track = song.tracks.front();
    // The numbers of the time signatures, and of the other events, in their
    // order as read: each list is still in that order.
    std::vector<std::uint64_t> signatures;
    std::vector<std::uint64_t> others;
    for (std::size_t i = 0; i < plan.firstKept.size(); ++i)
        (plan.firstKeptSignature[i] ? signatures : others).push_back(plan.firstKept[i] + 1);
    std::size_t nextSignature = 0;
    std::size_t nextOther = 0;

    const std::vector<StartTempoPoint> inserts = firstTrackStartTempos(song, map);
    const std::span<const TimeSegment> segments = map.segments();
    std::size_t nextInsert = 0;
    const std::span<const std::uint32_t> ticks = track.storedTicks();
    const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
    move.firstTrackOrder.reserve(ticks.size() + inserts.size());
    for (MidiTrack::Position p = 0; p < ticks.size(); ++p) {
        for (; nextInsert < inserts.size() && inserts[nextInsert].before == p; ++nextInsert)
            move.firstTrackOrder.push_back({segments[inserts[nextInsert].segment].inputStart, 0});
        const bool signature = isMeta(bytes[p].status, bytes[p].data1, kMetaTimeSignature) && track.payload(p).size() >= 2;
        std::vector<std::uint64_t>& numbers = signature ? signatures : others;
        std::size_t& next = signature ? nextSignature : nextOther;
        const std::uint64_t number = next < numbers.size() ? numbers[next++] : ~std::uint64_t{0};
        const bool closing = p + 1 == ticks.size() && isMeta(bytes[p].status, bytes[p].data1, kMetaEndOfTrack);
        move.firstTrackOrder.push_back(closing ? OrderKey{~std::uint32_t{0}, ~std::uint64_t{0}} : OrderKey{ticks[p], number});
    }
}

int scanSmf(std::span<const std::uint8_t> bytes, MidiSong& song, SongPlan& plan, const ScanOptions& options)
{
    int result = 0;
    {
        ByteReader in(bytes);
        SongScan scan(song, plan, options);
        result = readSmf(song, in, &scan);
    }
    if (plan.outOfOrder) {
        // A reduced track turned out of order: the song is read again whole.
        song = MidiSong();
        plan = SongPlan();
        const Quiet quiet;
        ByteReader in(bytes);
        result = readSmf(song, in, nullptr);
    }
    return result;
}

int scanSmfFile(InputFile& file, const char* path, MidiSong& song, SongPlan& plan, const ScanOptions& options)
{
    int result = 0;
    {
        SongScan scan(song, plan, options);
        result = readSmfFile(file, path, song, &scan);
    }
    if (plan.outOfOrder && !song.tracks.empty()) {
        song = MidiSong();
        plan = SongPlan();
        const Quiet quiet;
        bool readFailed = false;
        result = readSmfFile(file, path, song, nullptr, &readFailed);
        if (readFailed) {
            // Printed now, as a file that could not be read the first time.
            song.tracks.clear();
        }
    }
    if (song.tracks.empty())
        plan = SongPlan();
    return result;
}

bool replaySmf(ByteReader& in, MidiSong& song, const SongPlan& plan, const TickMove& move, SmfOutput& out)
{
    prepare(song);
    SongReplay replay(song, plan, move, out);
    MidiSong again;
    try {
        const Quiet quiet;
        readSmf(again, in, &replay);
        replay.addedTracks();
    } catch (const WriteStopped&) {
        return false;
    }
    return out.good();
}

bool replaySmfFile(InputFile& file, MidiSong& song, const SongPlan& plan, const TickMove& move, SmfOutput& out,
                   bool& readFailed)
{
    prepare(song);
    SongReplay replay(song, plan, move, out);
    MidiSong again;
    readFailed = false;
    try {
        const Quiet quiet;
        readSmfFile(file, "", again, &replay, &readFailed);
        if (!readFailed)
            replay.addedTracks();
    } catch (const WriteStopped&) {
        return false;
    }
    return !readFailed && out.good();
}

} // namespace quillbeat
