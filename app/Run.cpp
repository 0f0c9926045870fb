#include "app/Run.h"

#include "app/CommandLine.h"
#include "model/Console.h"
#include "smf/SmfWriter.h"
#include "timing/BeatMap.h"
#include "timing/TimeMap.h"

#include <algorithm>
#include <new>
#include <sstream>

namespace quillbeat {

namespace {

void refusePiece(std::string_view piece, Text end)
{
    ConsoleLine refusal;
    refusal << Text::PieceLabel << '"';
    refusal.argument(piece) << '"' << end;
    refusal.end();
}

// The checks that need no file: a beat map takes no pieces, and several
// pieces must each be wholly numbers, their measures rising.
bool requestHolds(const RunRequest& request, std::vector<RatioPiece>& pieces)
{
    if (request.beatsTrack && !request.pieces.empty()) {
        say(Text::BeatsWithRatio);
        return false;
    }
    if (request.pieces.size() < 2)
        return true;
    for (const std::string& text : request.pieces) {
        const std::optional<RatioPiece> piece = readRatioPiece(text);
        if (!piece) {
            refusePiece(text, Text::PieceNotNumbersEnd);
            return false;
        }
        if (!pieces.empty() && !(measureIndexOf(piece->startMeasure) > measureIndexOf(pieces.back().startMeasure))) {
            refusePiece(text, Text::PieceNotRisingEnd);
            return false;
        }
        pieces.push_back(*piece);
    }
    return true;
}

// Every tick at the new division, scaled exactly and rounded down; tempos,
// in microseconds per quarter note, stay as they are.
int changeDivision(MidiSong& song, std::uint16_t division, TickMove& move)
{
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
    for (MidiTrack& track : song.tracks)
        for (std::uint32_t& tick : track.ticks())
            tick = static_cast<std::uint32_t>(std::uint64_t{tick} * division / song.division);
    move.fromDivision = song.division;
    move.toDivision = division;
    song.division = division;
    return 0;
}

// The stretch of the pieces: one piece as the program has always read it,
// with its warnings; several, each from its measure to the next one's.
int stretchByPieces(MidiSong& song, const SongPlan& plan, const RunRequest& request,
                    const std::vector<RatioPiece>& strictPieces, TickMove& move, std::optional<TimeMap>& usedMap)
{
    if (strictPieces.empty()) {
        // Read after loading, as the program always has.
        const Parameters parameters = parseParameterText(request.pieces.front());
        warnAboutParameters(parameters);
        if (!parameters.startMeasureValid) {
            say(Text::BadStartMeasure);
            return -1;
        }
        if (!parameters.ratioValid) {
            say(Text::BadRatio);
            return -1;
        }
        if (request.division && changeDivision(song, *request.division, move) != 0)
            return -1;
        const auto startTick = song.measureToTick(parameters.startMeasure);
        if (!startTick)
            return -1;
        usedMap = TimeMap::ofRatio(*startTick, parameters.ratio);
        orderFirstTrack(song, plan, *usedMap, move);
        return song.stretchTime(*usedMap);
    }

    if (request.division && changeDivision(song, *request.division, move) != 0)
        return -1;
    std::vector<TimeMap::RatioPiece> starts;
    for (std::size_t i = 0; i < strictPieces.size(); ++i) {
        const auto startTick = song.measureToTick(strictPieces[i].startMeasure);
        if (!startTick)
            return -1;
        if (!starts.empty() && *startTick <= starts.back().startTick) {
            refusePiece(request.pieces[i], Text::PieceNotRisingEnd);
            return -1;
        }
        starts.push_back({*startTick, strictPieces[i].ratio});
    }
    usedMap = TimeMap::ofRatios(starts);
    if (!usedMap) {
        say(Text::StretchOutOfRange);
        return -1;
    }
    orderFirstTrack(song, plan, *usedMap, move);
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

int stretchByBeats(MidiSong& song, const RunRequest& request, TickMove& move, std::optional<TimeMap>& usedMap)
{
    if (song.division & kTimeCodeDivisionFlag) {
        say(Text::TimeCodeDivision);
        return -1;
    }
    if (request.division && changeDivision(song, *request.division, move) != 0)
        return -1;
    const BeatOptions options{*request.beatsTrack, request.beatNote, request.dottedBeat, request.firstMeasure};
    std::optional<BeatMap> beats = makeBeatMap(song, options);
    if (!beats)
        return -1;
    usedMap = beats->map;
    if (song.stretchTime(*usedMap) != 0)
        return -1;
    // The time signatures onto the output's bar lines.
    song.measureToTick(1.0f);
    if (request.dropBeats) {
        dropTapTrack(song, beats->tapTrack);
        if (beats->tapTrack != 0)
            move.droppedTrack = beats->tapTrack;
    }

    if (beats->firstMeasure != request.firstMeasure) {
        ConsoleLine moved;
        moved << Text::FirstTapMoved;
        moved.number(beats->firstMeasure) << Text::FirstTapMovedEnd;
        moved.end();
    }
    const Taps& taps = beats->taps;
    std::uint64_t beatCount = 1;
    for (const std::uint32_t b : taps.beats)
        beatCount += b;
    ConsoleLine summary;
    summary << Text::BeatSummary;
    summary.number(taps.ticks.size() + taps.doubles) << Text::BeatSummaryBeats;
    summary.number(beatCount) << Text::BeatSummaryDoubles;
    summary.number(taps.doubles) << Text::BeatSummaryMissed;
    summary.number(taps.missed) << Text::BeatSummaryEnd;
    summary.end();
    return 0;
}

// What the first pass keeps of a large track: the first track too in a run
// of ratios, the note-ons of the tap track in a beat map.
ScanOptions scanOptionsOf(const RunRequest& request)
{
    ScanOptions options;
    // A run of ratios moves the first track's time signatures and puts
    // tempos in: the second pass can merge its channel events in (a beat
    // map also moves what stands at its start, and may drop its notes).
    options.firstTrack = !request.beatsTrack;
    if (!request.beatsTrack)
        return options;
    const std::string& wanted = *request.beatsTrack;
    if (!wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::uint64_t index = 0;
        for (const char c : wanted) {
            index = index * 10 + static_cast<std::uint64_t>(c - '0');
            if (index > 0xFFFFFFFFu)
                return options;
        }
        options.noteOnTrack = static_cast<std::size_t>(index);
    } else {
        options.noteOnsOfEvery = true;
    }
    return options;
}

} // namespace

int RunEnds::scan(MidiSong& song, SongPlan&, const ScanOptions&)
{
    return load(song);
}

int RunEnds::write(MidiSong& song, const SongPlan&, const TickMove&)
{
    return save(song);
}

int runStretch(RunEnds& ends, const RunRequest& request)
{
    std::vector<RatioPiece> strictPieces;
    if (!requestHolds(request, strictPieces))
        return -1;
    bool failed = false;
    // Running out of memory in any stage ends the run here: the song is gone
    // by then, which leaves room for the message, and nothing was written.
    try {
        MidiSong song;
        SongPlan plan;
        failed = ends.scan(song, plan, scanOptionsOf(request)) != 0;
        if (song.tracks.empty()) {
            say(Text::NoTracks);
            return -1;
        }
        TickMove move;
        move.fromDivision = move.toDivision = song.division;
        std::optional<TimeMap> usedMap;
        const int stretched = request.beatsTrack ? stretchByBeats(song, request, move, usedMap)
                                                 : stretchByPieces(song, plan, request, strictPieces, move, usedMap);
        if (stretched != 0)
            return -1;
        if (usedMap)
            move.map = &*usedMap;
        if (ends.write(song, plan, move) != 0)
            failed = true;
    } catch (const std::bad_alloc&) {
        say(Text::OutOfMemory);
        return -1;
    }
    say(Text::Done);
    return failed ? -1 : 0;
}

int runStretch(RunEnds& ends, std::string_view parameterText)
{
    RunRequest request;
    request.pieces.emplace_back(parameterText);
    return runStretch(ends, request);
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

int MemoryEnds::scan(MidiSong& song, SongPlan& plan, const ScanOptions& options)
{
    if (holding_ == Holding::Whole)
        return load(song);
    if (holding_ == Holding::Pieces) {
        constexpr std::size_t kTinyPieceEvents = 3;
        ScanOptions tiny = options;
        tiny.pieceEvents = kTinyPieceEvents;
        return scanSmf(input_, song, plan, tiny);
    }
    return scanSmf(input_, song, plan, options);
}

int MemoryEnds::write(MidiSong& song, const SongPlan& plan, const TickMove& move)
{
    if (holding_ == Holding::Whole || !plan.anyReduced())
        return save(song);
    out_.clear();
    written_ = false;
    song.setTimingMode(TimingMode::Delta);
    const std::size_t trackCount = plan.trackCount(song);
    SmfOutput output(out_);
    if (!output.header(song.format, trackCount, song.division))
        return -1;
    ByteReader in(input_);
    written_ = replaySmf(in, song, plan, move, output);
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
    parsed.request.pieces.emplace_back(parameterText);
    return runRequestOnBytes(input, parsed, holding);
}

BytesRun runOnBytes(std::span<const std::uint8_t> input, const std::vector<std::string>& arguments, Holding holding)
{
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    return runRequestOnBytes(input, parseArguments(views, false), holding);
}

} // namespace quillbeat
