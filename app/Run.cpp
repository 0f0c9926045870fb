#include "app/Run.h"

#include "model/Console.h"
#include "smf/SmfWriter.h"
#include "timing/BarGrid.h"
#include "timing/BeatMap.h"
#include "timing/TimeMap.h"

#include <algorithm>
#include <new>
#include <sstream>

namespace quillbeat {

namespace {

// Every tick at the new division, scaled exactly and rounded down; tempos,
// in microseconds per quarter note, stay as they are.
int changeDivision(SongSkeleton& skeleton, std::uint16_t division, TickMove& move)
{
    MidiSong& song = skeleton.song;
    // A time-code division has no quarter notes to count ticks in.
    if (song.division & kTimeCodeDivisionFlag) {
        say(Text::TimeCodeDivision);
        return -1;
    }
    if (song.division == division)
        return 0;
    song.setTimingMode(TimingMode::Absolute);
    std::uint32_t largest = 0;
    for (const MidiTrack& track : song.tracks)
        for (const std::uint32_t tick : track.storedTicks())
            largest = std::max(largest, tick);
    if (song.division == 0 || std::uint64_t{largest} * division / song.division > 0xFFFFFFFFu) {
        say(Text::StretchOutOfRange);
        return -1;
    }
    const auto scaled = [&](std::uint32_t tick) { return tickAtDivision(tick, song.division, division); };
    for (MidiTrack& track : song.tracks)
        for (std::uint32_t& tick : track.ticks())
            tick = scaled(tick);
    // A played note stands at a tick of the song (a track held whole) or
    // before its track's last event: none is past the largest.
    const std::span<TrackNote> notes = skeleton.notes.all();
    const std::span<std::uint16_t> lengths = skeleton.notes.allLengths();
    for (std::size_t n = 0; n < notes.size(); ++n) {
        const std::uint32_t tick = notes[n].tick();
        notes[n].setTick(scaled(tick));
        if (!lengths.empty()) {
            const auto end =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{tick} + lengths[n], 0xFFFFFFFFu));
            lengths[n] = static_cast<std::uint16_t>(std::min<std::uint32_t>(scaled(end) - notes[n].tick(), 0xFFFF));
        }
    }
    move.fromDivision = song.division;
    move.toDivision = division;
    song.division = division;
    return 0;
}

// The stretch of the pieces, each from its measure to the next one's; one
// piece first says what it keeps for after the file's trace.
int stretchByPieces(SongSkeleton& skeleton, const RunRequest& request, TickMove& move, std::optional<TimeMap>& usedMap)
{
    MidiSong& song = skeleton.song;
    if (!sayAfterLoading(request))
        return -1;
    if (request.division && changeDivision(skeleton, *request.division, move) != 0)
        return -1;
    std::vector<TimeMap::RatioPiece> starts;
    for (const RatioPiece& piece : request.pieces) {
        const auto startTick = song.measureToTick(piece.startMeasure);
        if (!startTick)
            return -1;
        // Measures that rise may still begin on one tick.
        if (!starts.empty() && *startTick <= starts.back().startTick) {
            sayRefusal({Refusal::Why::PieceNotRising, piece.text});
            return -1;
        }
        starts.push_back({*startTick, piece.ratio});
    }
    usedMap = TimeMap::ofRatios(starts);
    if (!usedMap) {
        say(Text::StretchOutOfRange);
        return -1;
    }
    orderFirstTrack(skeleton, *usedMap, move);
    return song.stretchTime(*usedMap);
}

// A tap track's notes leave the output: the whole track, or in the first
// track, which holds more than taps, its notes alone.
void dropTapTrack(MidiSong& song, std::size_t tapTrack)
{
    if (tapTrack != 0) {
        song.tracks.erase(song.tracks.begin() + static_cast<std::ptrdiff_t>(tapTrack));
        return;
    }
    MidiTrack& track = song.tracks.front();
    MidiTrack kept;
    kept.reserve(track.size());
    const std::span<const MidiTrack::EventBytes> bytes = track.eventBytes();
    for (MidiTrack::Position p = 0; p < bytes.size(); ++p)
        if ((bytes[p].status & 0xE0) != 0x80)
            kept.append(track.tick(p), bytes[p].status, bytes[p].data1, bytes[p].data2, track.payload(p));
    track = std::move(kept);
}

// Measure and beat, both from 1, of an output tick: the bars of the first
// track's time signatures, as the song now holds them.
std::pair<std::uint64_t, std::uint64_t> measureAndBeat(const MidiSong& song, std::uint64_t tick, std::uint64_t beatTicks)
{
    const MidiTrack& first = song.tracks.front();
    std::uint64_t measures = 0;
    std::uint64_t barStart = 0;
    std::uint64_t barTicks = std::uint64_t{4} * song.division;
    for (const MidiTrack::PayloadEntry& entry : first.payloadEntries()) {
        const MidiTrack::EventBytes& event = first.eventBytes()[entry.event];
        const std::uint32_t at = first.storedTicks()[entry.event];
        if (!isMeta(event.status, event.data1, kMetaTimeSignature) || entry.size < 2 || at > tick || at < barStart)
            continue;
        const std::span<const std::uint8_t> signature = first.payloadOf(entry);
        const std::uint32_t length = barLengthOf(song.division, signature[0], signature[1]);
        if (length == 0)
            continue;
        measures += (at - barStart + barTicks - 1) / barTicks;
        barStart = at;
        barTicks = length;
    }
    return {measures + (tick - barStart) / barTicks + 1, (tick - barStart) % barTicks / beatTicks + 1};
}

// The beats that look odd, by their measure and beat in the output: at
// most ten lines, then how many more.
void reportOddBeats(const MidiSong& song, const BeatMap& beats)
{
    constexpr std::size_t kMostLines = 10;
    const TapReading& taps = beats.taps;
    std::vector<std::uint64_t> tapTick(taps.ticks.size(), beats.firstBeatTick);
    for (std::size_t k = 1; k < tapTick.size(); ++k)
        tapTick[k] = tapTick[k - 1] + taps.beats[k - 1] * beats.beatTicks;
    for (std::size_t i = 0; i < taps.odd.size() && i < kMostLines; ++i) {
        const OddBeat& odd = taps.odd[i];
        // A double tap is named before taps that moved onto one onset are
        // merged, so its number may run past the taps kept.
        const auto [measure, beat] =
            measureAndBeat(song, tapTick[std::min(odd.tap, tapTick.size() - 1)], beats.beatTicks);
        ConsoleLine line;
        line.number(measure) << Text::OddBeatMeasure;
        line.number(beat) << Text::OddBeatBeat;
        line << (odd.why == OddGap::KeptLong       ? Text::OddBeatKeptLong
                 : odd.why == OddGap::FilledIn     ? Text::OddBeatFilledIn
                 : odd.why == OddGap::DoubleTap    ? Text::OddBeatDouble
                 : odd.why == OddGap::FilledByBars ? Text::OddBeatFilledByBars
                 : odd.why == OddGap::KeptByBars   ? Text::OddBeatKeptByBars
                                                   : Text::OddBeatShort);
        line.end();
    }
    if (taps.odd.size() > kMostLines) {
        ConsoleLine more;
        more << Text::OddBeatsMore;
        more.number(taps.odd.size() - kMostLines) << Text::OddBeatsMoreEnd;
        more.end();
    }
}

// The beats found, and the range of their tempo in beats a minute.
void reportFoundBeats(const BeatMap& beats)
{
    const auto perMinute = [](double seconds) { return seconds > 0 ? static_cast<std::uint64_t>(60 / seconds + 0.5) : 0; };
    ConsoleLine line;
    line << Text::BeatsFound;
    line.number(beats.beatCount()) << Text::BeatsFoundTempo;
    line.number(perMinute(beats.slowBeatSeconds)) << Text::BeatsFoundTempoTo;
    line.number(perMinute(beats.fastBeatSeconds)) << Text::BeatsFoundEnd;
    line.end();
}

// A track "Beats" of one short note-on a beat, on the output's beats from
// the first downbeat to the last tap, for the musician to correct and use
// again: beats before the first downbeat are left out, so that a second run
// on the output puts the first of them on a downbeat again and what comes
// before it into the bars in front, as the first run did.
MidiTrack beatTrack(const BeatMap& beats)
{
    static constexpr std::string_view kName = "Beats";
    constexpr std::uint8_t kMetaTrackName = 0x03;
    constexpr std::uint8_t kStatus = 0x99; // channel 10, the drums
    constexpr std::uint8_t kKey = 37;      // side stick
    MidiTrack track;
    track.append(0, kMetaStatus, kMetaTrackName, 0,
                 {reinterpret_cast<const std::uint8_t*>(kName.data()), kName.size()});
    const std::uint64_t count = beats.beatCount();
    const std::uint64_t length = std::max<std::uint64_t>(1, beats.beatTicks / 4);
    std::uint64_t end = 0;
    for (std::uint64_t k = beats.pickupBeats; k < count; ++k) {
        const std::uint64_t on = beats.firstBeatTick + k * beats.beatTicks;
        end = on + length;
        if (end > 0xFFFFFFFFu)
            break;
        track.append(static_cast<std::uint32_t>(on), kStatus, kKey, 100, {});
        track.append(static_cast<std::uint32_t>(end), kStatus, kKey, 0, {});
    }
    track.append(static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu)), kMetaStatus, kMetaEndOfTrack,
                 0, {});
    return track;
}

int stretchByBeats(SongSkeleton& skeleton, const RunRequest& request, TickMove& move, std::optional<TimeMap>& usedMap)
{
    MidiSong& song = skeleton.song;
    if (song.division & kTimeCodeDivisionFlag) {
        say(Text::TimeCodeDivision);
        return -1;
    }
    if (request.division && changeDivision(skeleton, *request.division, move) != 0)
        return -1;
    const BeatOptions options{*request.beatsTrack, request.beatNote, request.dottedBeat, request.firstMeasure,
                              request.tempo, request.beatGiven};
    std::optional<BeatMap> beats = makeBeatMap(skeleton, options);
    // The played notes have done their work: their memory goes back before
    // the stretch and the second pass.
    skeleton.notes.release();
    if (!beats)
        return -1;
    usedMap = beats->map;
    if (song.stretchTime(*usedMap) != 0)
        return -1;
    // The time signatures onto the output's bar lines.
    song.measureToTick(1.0f);
    if (request.dropBeats && beats->tapTrack) {
        dropTapTrack(song, *beats->tapTrack);
        if (*beats->tapTrack != 0)
            move.droppedTrack = *beats->tapTrack;
    }

    if (beats->found && beats->tapTrack) {
        ConsoleLine evidence;
        evidence << Text::TapsAsEvidence;
        evidence.number(*beats->tapTrack) << Text::TapsAsEvidenceEnd;
        evidence.end();
    }
    if (beats->firstMeasure != request.firstMeasure) {
        ConsoleLine moved;
        moved << (beats->found || beats->barsForSilence ? Text::FirstDownbeatMoved : Text::FirstTapMoved);
        moved.number(beats->firstMeasure) << Text::FirstTapMovedEnd;
        moved.end();
    }
    const TapReading& taps = beats->taps;
    if (beats->found && !beats->tapTrack) {
        reportFoundBeats(*beats);
    } else {
        if (taps.moved != 0) {
            ConsoleLine moved;
            moved << Text::TapsMoved;
            moved.number(taps.moved) << Text::TapsMovedMost;
            moved.number(static_cast<std::uint64_t>(taps.largestMoveSeconds * 1000 + 0.5)) << Text::TapsMovedEnd;
            moved.end();
        }
        reportOddBeats(song, *beats);
        ConsoleLine summary;
        summary << Text::BeatSummary;
        summary.number(taps.ticks.size() + taps.doubles) << Text::BeatSummaryBeats;
        summary.number(beats->beatCount()) << Text::BeatSummaryDoubles;
        summary.number(taps.doubles) << Text::BeatSummaryMissed;
        summary.number(taps.missed) << Text::BeatSummaryEnd;
        summary.end();
    }
    if (request.writeBeats) {
        song.tracks.push_back(beatTrack(*beats));
        if (song.format == 0)
            song.format = 1;
        say(Text::BeatsWritten);
    }
    return 0;
}

// What the first pass keeps: a large first track in part too in a run of
// ratios; in a beat map, every note-on among the skeleton's notes.
ScanOptions scanOptionsOf(const RunRequest& request)
{
    ScanOptions options;
    // A run of ratios moves the first track's time signatures and puts
    // tempos in: the second pass can merge its channel events in (a beat
    // map also moves what stands at its start, and may drop its notes).
    options.firstTrack = !request.beatsTrack;
    // A beat map reads the taps against the note-ons of every track.
    options.notes = request.beatsTrack.has_value();
    // Beats found in the notes count how long each is held.
    options.noteLengths = request.beatsTrack == kFoundBeats;
    // A beat map may put bars in front of what the new division puts at
    // tick 0, and keep at the start what stands there and is no note.
    if (request.beatsTrack)
        options.division = request.division.value_or(0);
    return options;
}

} // namespace

int RunEnds::scan(SongSkeleton& skeleton, const ScanOptions& options)
{
    const int result = load(skeleton.song);
    skeleton.holdWhole(options.notes, options.noteLengths);
    return result;
}

int RunEnds::write(SongSkeleton& skeleton, const TickMove&)
{
    return save(skeleton.song);
}

int runStretch(RunEnds& ends, const RunRequest& request)
{
    bool failed = false;
    // Running out of memory in any stage ends the run here: the song is gone
    // by then, which leaves room for the message, and nothing was written.
    try {
        SongSkeleton skeleton;
        failed = ends.scan(skeleton, scanOptionsOf(request)) != 0;
        MidiSong& song = skeleton.song;
        if (song.tracks.empty()) {
            say(Text::NoTracks);
            return -1;
        }
        TickMove move;
        move.fromDivision = move.toDivision = song.division;
        std::optional<TimeMap> usedMap;
        const int stretched = request.beatsTrack ? stretchByBeats(skeleton, request, move, usedMap)
                                                 : stretchByPieces(skeleton, request, move, usedMap);
        if (stretched != 0)
            return -1;
        if (usedMap)
            move.map = &*usedMap;
        if (ends.write(skeleton, move) != 0)
            failed = true;
    } catch (const std::bad_alloc&) {
        say(Text::OutOfMemory);
        return -1;
    }
    say(Text::Done);
    return failed ? -1 : 0;
}

int runParsedArguments(RunEnds& ends, const ParsedArguments& parsed)
{
    if (parsed.refusal) {
        sayRefusal(*parsed.refusal);
        return -1;
    }
    return runStretch(ends, parsed.request);
}

int MemoryEnds::load(MidiSong& song)
{
    return song.loadSmf(input_);
}

int MemoryEnds::save(MidiSong& song)
{
    out_.clear();
    written_ = writeSmf(song, out_) == 0;
    return written_ ? 0 : -1;
}

int MemoryEnds::scan(SongSkeleton& skeleton, const ScanOptions& options)
{
    if (holding_ == Holding::Whole)
        return RunEnds::scan(skeleton, options);
    if (holding_ == Holding::Pieces) {
        constexpr std::size_t kTinyPieceEvents = 3;
        ScanOptions tiny = options;
        tiny.pieceEvents = kTinyPieceEvents;
        return scanSmf(input_, skeleton, tiny);
    }
    return scanSmf(input_, skeleton, options);
}

int MemoryEnds::write(SongSkeleton& skeleton, const TickMove& move)
{
    MidiSong& song = skeleton.song;
    if (holding_ == Holding::Whole || !skeleton.holds.anyPart())
        return save(song);
    out_.clear();
    written_ = false;
    song.setTimingMode(TimingMode::Delta);
    const std::size_t trackCount = skeleton.trackCount();
    SmfOutput output(out_);
    if (!output.header(song.format, trackCount, song.division))
        return -1;
    ByteReader in(input_);
    written_ = replaySmf(in, skeleton, move, output);
    return written_ ? 0 : -1;
}

namespace {

BytesRun runRequestOnBytes(std::span<const std::uint8_t> input, const ParsedArguments& parsed, Holding holding)
{
    BytesRun run;
    std::ostringstream console;
    setConsoleSink(&console);
    MemoryEnds ends(input, holding);
    say(Text::Banner);
    run.status = runParsedArguments(ends, parsed);
    setConsoleSink(nullptr);
    run.written = ends.written();
    run.output.assign(ends.output().begin(), ends.output().end());
    run.console = std::move(console).str();
    return run;
}

} // namespace

BytesRun runOnBytes(std::span<const std::uint8_t> input, std::string_view parameterText, Holding holding)
{
    ParsedArguments parsed;
    parsed.request = requestOfParameterText(parameterText);
    return runRequestOnBytes(input, parsed, holding);
}

BytesRun runOnBytes(std::span<const std::uint8_t> input, const std::vector<std::string>& arguments, Holding holding)
{
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    return runRequestOnBytes(input, parseArguments(views, false), holding);
}

} // namespace quillbeat
