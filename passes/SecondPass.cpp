#include "passes/TwoPasses.h"

#include "model/Console.h"
#include "passes/QuietConsole.h"
#include "smf/SmfReader.h"
#include "smf/SmfWriter.h"
#include "timing/TimeMap.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <span>

namespace quillbeat {
namespace {

struct WriteStopped {};

class SongReplay final : public DecodeTarget {
public:
    SongReplay(SongSkeleton& skeleton, const TickMove& move, SmfOutput& out)
        : song_(skeleton.song), skeleton_(skeleton), move_(move), out_(out)
    {
        spillAt_ = skeleton.pieceEvents;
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
            piece_.reserve(skeleton_.pieceEvents);
        const TrackHolds& holds = skeleton_.holds;
        passedOn_ = index_ < holds.size() && index_ != move_.droppedTrack;
        plain_ = passedOn_ && holds[index_] == TrackHold::Plain;
        reduced_ = passedOn_ && holds[index_] != TrackHold::Whole;
        // The song's track of this one: none for a dropped track, and a
        // plain track may share the one of the plain track before.
        if (passedOn_ && !(plain_ && index_ != 0 && holds[index_ - 1] == TrackHold::Plain))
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
        if (reduced_ && setupStays_ && divided(position) != 0)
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
        const std::span<const std::uint64_t> keptNumbers = skeleton_.firstKept;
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
        return tickAtDivision(tick, move_.fromDivision, move_.toDivision);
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
        const std::span<const std::uint64_t> keptNumbers = skeleton_.firstKept;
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
            merged_.append(ticks[p], bytes[p].status, bytes[p].data1, bytes[p].data2,
                           bytes[p].status >= kFirstSystemStatus ? piece.payload(static_cast<MidiTrack::Position>(p))
                                                                 : std::span<const std::uint8_t>{});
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

    // Every event moves as the stages moved every tick; the tempos, which
    // the stages rewrote, are taken from the song, tick and payload, in
    // their order.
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
        // at a track's start and is no note at tick 0: at tick 0 of the
        // run's division, as the stages see it (the first pass keeps whole
        // a track whose events there fill a piece).
        changeDivision(ticks);
        std::size_t setup = 0;
        if (setupOpen_ && setupStays_) {
            while (setup < ticks.size() && ticks[setup] == 0)
                ++setup;
        }
        setupOpen_ = false;
        moveTicks(ticks);

        const MidiTrack& kept = ownTrack();
        const std::span<const std::uint32_t> keptTicks = kept.storedTicks();
        const std::span<const MidiTrack::EventBytes> keptBytes = kept.eventBytes();
        const std::span<const MidiTrack::EventBytes> bytes = piece.eventBytes();
        for (const MidiTrack::PayloadEntry& entry : piece.payloadEntries()) {
            if (!isMeta(bytes[entry.event].status, bytes[entry.event].data1, kMetaTempo))
                continue;
            while (cursor_ < keptBytes.size() && !isMeta(keptBytes[cursor_].status, keptBytes[cursor_].data1, kMetaTempo))
                ++cursor_;
            if (cursor_ == keptBytes.size())
                continue;
            ticks[entry.event] = keptTicks[cursor_];
            const std::span<std::uint8_t> payload = piece.payloadOf(entry);
            const std::span<const std::uint8_t> now = kept.payload(static_cast<MidiTrack::Position>(cursor_));
            if (payload.size() == now.size())
                std::memcpy(payload.data(), now.data(), payload.size());
            ++cursor_;
        }
        if (returnSetupToStart(ticks, bytes, setup))
            piece.sortByTick();
        if (!aloud([&] { return out_.piece(piece); }))
            stop();
    }

    MidiSong& song_;
    const SongSkeleton& skeleton_;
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


void prepare(MidiSong& song)
{
    // Stored ticks as positions from each track's start.
    song.setTimingMode(TimingMode::Absolute);
    song.setTimingMode(TimingMode::Delta);
}

} // namespace

void orderFirstTrack(SongSkeleton& skeleton, const TimeMap& map, TickMove& move)
{
    move.firstTrackOrder.clear();
    MidiSong& song = skeleton.song;
    if (song.tracks.empty() || skeleton.holds.empty() || skeleton.holds[0] != TrackHold::Reduced)
        return;
    song.setTimingMode(TimingMode::Absolute);
    const MidiTrack& track = song.tracks.front();
    // The numbers of the time signatures, and of the other events, in their
    // order as read: each list is still in that order.
    std::vector<std::uint64_t> signatures;
    std::vector<std::uint64_t> others;
    for (std::size_t i = 0; i < skeleton.firstKept.size(); ++i)
        (skeleton.firstKeptSignature[i] ? signatures : others).push_back(skeleton.firstKept[i] + 1);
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

bool replaySmf(ByteReader& in, SongSkeleton& skeleton, const TickMove& move, SmfOutput& out)
{
    prepare(skeleton.song);
    SongReplay replay(skeleton, move, out);
    MidiSong again;
    try {
        const QuietConsole quiet;
        readSmf(again, in, &replay);
        replay.addedTracks();
    } catch (const WriteStopped&) {
        return false;
    }
    return out.good();
}

bool replaySmfFile(InputFile& file, SongSkeleton& skeleton, const TickMove& move, SmfOutput& out, bool& readFailed)
{
    prepare(skeleton.song);
    SongReplay replay(skeleton, move, out);
    MidiSong again;
    readFailed = false;
    try {
        const QuietConsole quiet;
        readSmfFile(file, "", again, &replay, &readFailed);
        if (!readFailed)
            replay.addedTracks();
    } catch (const WriteStopped&) {
        return false;
    }
    return !readFailed && out.good();
}

} // namespace quillbeat