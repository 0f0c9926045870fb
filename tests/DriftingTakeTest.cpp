// Takes played without a click at a drifting tempo, made by the benchmarks'
// take generator: the generator itself, the bundled example take, and what
// a beat map from the taps makes of such takes.

#include "app/Run.h"
#include "app/SongView.h"
#include "bench/TakeGenerator.h"
#include "model/MidiSong.h"
#include "smf/ByteWriter.h"
#include "smf/SmfWriter.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace quillbeat {
namespace {

using namespace test;

const fs::path kExamples = fs::path(QUILLBEAT_TEST_DATA) / ".." / ".." / "examples";

// A song read from bytes, its trace discarded.
struct Loaded {
    MidiSong song;
    int status = 0;
};

Loaded load(std::span<const std::uint8_t> bytes)
{
    Loaded loaded;
    std::ostringstream trace;
    setConsoleSink(&trace);
    loaded.status = loaded.song.loadSmf(bytes);
    setConsoleSink(nullptr);
    return loaded;
}

// Seconds from the start of the song to tick, through its tempo map.
double secondsAt(const SongView& view, std::uint32_t tick)
{
    auto change = std::upper_bound(view.tempos.begin(), view.tempos.end(), tick,
                                   [](std::uint32_t t, const TempoChange& c) { return t < c.tick; });
    --change; // the first change is at tick 0
    return change->seconds + double(tick - change->tick) * change->microsecondsPerQuarter / view.division / 1e6;
}

// Every event but tempo events and time signatures, without its tick, one
// string per track: what a take must carry over unchanged.
std::vector<std::string> carriedEvents(const MidiSong& song)
{
    std::vector<std::string> tracks;
    for (const MidiTrack& track : song.tracks) {
        std::string out;
        for (auto it = track.begin(); it != track.end(); ++it) {
            if (isMeta(it->status, it->data1, kMetaTempo) || isMeta(it->status, it->data1, kMetaTimeSignature))
                continue;
            for (std::uint8_t b : {it->status, it->data1, it->data2})
                out += hexByte(b);
            if (it->status >= kFirstSystemStatus)
                out += '[' + hexOf(track.payload(it.position())) + ']';
            out += ' ';
        }
        tracks.push_back(out);
    }
    return tracks;
}

// The example score played into a 120 grid: every event of the score is
// carried over in its order, each note sounds within half a tick of its
// share of its played beat, the tempo and bars are the sequencer's alone,
// and a tap sounds near every beat, each over before the next.
TEST(TakeGenerator, PlaysTheScoreAtItsDriftingBeatsWithATapOnEachBeat)
{
    const Bytes scoreBytes = bench::exampleScore();
    std::string error;
    bench::TakeOptions options;
    const std::optional<bench::Take> take = bench::makeTake(scoreBytes, options, error);
    ASSERT_TRUE(take) << error;

    const Loaded score = load(scoreBytes);
    const Loaded played = load(take->bytes);
    ASSERT_EQ(score.status, 0);
    ASSERT_EQ(played.status, 0);
    const SongView scoreView = viewOf(score.song);
    const SongView takeView = viewOf(played.song);
    EXPECT_EQ(takeView.format, 1);
    EXPECT_EQ(takeView.division, scoreView.division);
    ASSERT_EQ(take->tapTrack, score.song.tracks.size());
    ASSERT_EQ(played.song.tracks.size(), score.song.tracks.size() + 1);

    std::vector<std::string> carried = carriedEvents(played.song);
    carried.pop_back(); // the taps
    EXPECT_EQ(carried, carriedEvents(score.song));
    ASSERT_EQ(takeView.tempos.size(), 1u);
    EXPECT_EQ(takeView.tempos[0].microsecondsPerQuarter, kDefaultMicrosecondsPerQuarter);
    ASSERT_EQ(takeView.timeSignatures.size(), 1u);
    EXPECT_EQ(takeView.timeSignatures[0].numerator, 4);
    EXPECT_EQ(takeView.timeSignatures[0].denominatorPower, 2);

    // 32 beats, played at 100 a minute give or take the drift.
    const std::vector<double>& beat = take->beatSeconds;
    ASSERT_EQ(take->tapTicks.size(), 33u);
    ASSERT_EQ(beat.size(), 34u);
    EXPECT_NEAR(beat[32] / 32, 0.6, 0.6 * 0.08);
    const double halfTick = 0.5 / (2.0 * takeView.division);
    std::vector<NoteSpan> taps;
    std::size_t scoreNote = 0;
    for (const NoteSpan& note : takeView.notes) {
        if (note.track == take->tapTrack) {
            taps.push_back(note);
            continue;
        }
        ASSERT_LT(scoreNote, scoreView.notes.size());
        const NoteSpan& written = scoreView.notes[scoreNote++];
        ASSERT_EQ(note.key, written.key);
        const std::uint32_t k = written.startTick / scoreView.division;
        const double share = double(written.startTick % scoreView.division) / scoreView.division;
        EXPECT_NEAR(secondsAt(takeView, note.startTick), beat[k] + share * (beat[k + 1] - beat[k]), halfTick)
            << "note " << scoreNote;
    }
    EXPECT_EQ(scoreNote, scoreView.notes.size());

    ASSERT_EQ(taps.size(), take->tapTicks.size());
    for (std::size_t k = 0; k < taps.size(); ++k) {
        EXPECT_EQ(taps[k].startTick, take->tapTicks[k]);
        EXPECT_DOUBLE_EQ(secondsAt(takeView, taps[k].startTick), take->tapSeconds[k]);
        EXPECT_NEAR(take->tapSeconds[k], beat[k], options.tapJitterSeconds + halfTick) << k;
        EXPECT_GT(taps[k].endTick, taps[k].startTick);
        if (k + 1 < taps.size()) {
            EXPECT_LT(taps[k].startTick, taps[k + 1].startTick);
            EXPECT_LE(taps[k].endTick, taps[k + 1].startTick);
        }
    }
}

TEST(TakeGenerator, SameSeedSameTakeOtherSeedOtherTake)
{
    const Bytes score = bench::exampleScore();
    std::string error;
    bench::TakeOptions options;
    const auto first = bench::makeTake(score, options, error);
    const auto again = bench::makeTake(score, options, error);
    options.seed = 2;
    const auto other = bench::makeTake(score, options, error);
    ASSERT_TRUE(first && again && other);
    EXPECT_EQ(first->bytes, again->bytes);
    EXPECT_NE(first->bytes, other->bytes);

    // A take at another division holds the same moments in other ticks.
    options.seed = 1;
    options.division = 960;
    const auto finer = bench::makeTake(score, options, error);
    ASSERT_TRUE(finer);
    EXPECT_EQ(finer->beatSeconds, first->beatSeconds);
    EXPECT_EQ(load(finer->bytes).song.division, 960);
}

TEST(TakeGenerator, RefusesWhatHasNoBeatsToPlay)
{
    struct Case {
        const char* what;
        Bytes score;
    };
    const Case cases[] = {
        {"not a MIDI file", bytesOf("00 01 02 03")},
        {"time-code division", bytesOf("4D 54 68 64 00 00 00 06 00 00 00 01 E7 28"
                                       " 4D 54 72 6B 00 00 00 0B 00 90 3C 40 60 3C 00 00 FF 2F 00")},
        {"format 2", bytesOf("4D 54 68 64 00 00 00 06 00 02 00 01 01 E0"
                             " 4D 54 72 6B 00 00 00 0B 00 90 3C 40 60 3C 00 00 FF 2F 00")},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(bench::makeTake(c.score, {}, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// examples/take.mid is the take of examples/take-score.mid with the default
// options, examples/played.mid its take as a pianist plays it, without a
// tap track; all are regenerated by
//   quillbeat_make_take --example-score examples/take-score.mid
//   quillbeat_make_take examples/take-score.mid examples/take.mid
//   quillbeat_make_take --pianist --no-taps examples/take-score.mid examples/played.mid
TEST(ExampleTake, RegeneratesByteForByte)
{
    const Bytes score = bench::exampleScore();
    EXPECT_EQ(score, bytesIn(kExamples / "take-score.mid"));
    std::string error;
    const auto take = bench::makeTake(score, {}, error);
    ASSERT_TRUE(take) << error;
    EXPECT_EQ(take->bytes, bytesIn(kExamples / "take.mid"));
    bench::TakeOptions pianist = bench::TakeOptions::pianist(1);
    pianist.withTaps = false;
    const auto played = bench::makeTake(score, pianist, error);
    ASSERT_TRUE(played) << error;
    EXPECT_EQ(played->bytes, bytesIn(kExamples / "played.mid"));
    EXPECT_EQ(load(played->bytes).song.tracks.size(), load(score).song.tracks.size());
}

// Note-on ticks by track, channel and key, each list in the order of the
// notes: how the notes of a score and of a run's output are paired.
using NoteKey = std::tuple<std::uint32_t, std::uint8_t, std::uint8_t>;
std::map<NoteKey, std::vector<std::uint32_t>> noteOns(const SongView& view, std::uint32_t leftOut)
{
    std::map<NoteKey, std::vector<std::uint32_t>> notes;
    for (const NoteSpan& note : view.notes)
        if (note.track != leftOut)
            notes[{note.track, note.channel, note.key}].push_back(note.startTick);
    return notes;
}

struct Counted {
    std::size_t notes = 0;
    std::size_t within = 0;    // a 32nd note
    std::size_t withinTick = 0; // one output tick
    void add(const Counted& c)
    {
        notes += c.notes;
        within += c.within;
        withinTick += c.withinTick;
    }
};

// How many of the output's notes start within a 32nd note of where the
// score has them, after one offset: the median of the differences, where
// the output has the score's tick 0.
Counted withinA32nd(const SongView& score, const SongView& output, std::uint32_t tapTrack)
{
    Counted counted;
    const auto written = noteOns(score, tapTrack);
    const auto played = noteOns(output, tapTrack);
    EXPECT_EQ(written.size(), played.size());
    std::vector<double> differences;
    for (const auto& [key, ticks] : written) {
        const auto found = played.find(key);
        const std::size_t both = found == played.end() ? 0 : std::min(ticks.size(), found->second.size());
        EXPECT_EQ(both, ticks.size());
        for (std::size_t i = 0; i < both; ++i)
            differences.push_back(found->second[i] - double(ticks[i]) * output.division / score.division);
    }
    if (differences.empty())
        return counted;
    std::nth_element(differences.begin(), differences.begin() + differences.size() / 2, differences.end());
    const double start = differences[differences.size() / 2];
    for (const auto& [key, ticks] : written) {
        const auto found = played.find(key);
        const std::size_t both = found == played.end() ? 0 : std::min(ticks.size(), found->second.size());
        counted.notes += ticks.size();
        for (std::size_t i = 0; i < both; ++i) {
            const double expected = start + double(ticks[i]) * output.division / score.division;
            counted.within += std::abs(found->second[i] - expected) <= output.division / 8.0;
            counted.withinTick += std::abs(found->second[i] - expected) <= 1.0;
        }
    }
    return counted;
}

std::vector<std::uint32_t> tapsIn(const SongView& view, std::uint32_t tapTrack)
{
    std::vector<std::uint32_t> taps;
    for (const NoteSpan& note : view.notes)
        if (note.track == tapTrack)
            taps.push_back(note.startTick);
    return taps;
}

// The notes that do not sound when they did, to within one output tick
// and a millisecond, from the first note on.
struct Late {
    std::size_t count = 0;
    std::string first;
};
Late lateNotes(const SongView& take, const SongView& output, std::uint32_t leftOut)
{
    Late late;
    const auto inTake = noteOns(take, leftOut);
    const auto inOutput = noteOns(output, leftOut);
    for (const auto& [key, ticks] : inTake) {
        const auto found = inOutput.find(key);
        if (found == inOutput.end())
            continue; // counted by withinA32nd()
        for (std::size_t i = 0; i < std::min(ticks.size(), found->second.size()); ++i) {
            const std::uint32_t tick = found->second[i];
            const double was = secondsAt(take, ticks[i]);
            const double is = secondsAt(output, tick);
            const double oneTick = secondsAt(output, tick + 1) - secondsAt(output, tick);
            if (std::abs(is - was) > oneTick + 1e-3 && late.count++ == 0)
                late.first = "a note at " + std::to_string(was) + " s now sounds at " + std::to_string(is) + " s";
        }
    }
    return late;
}

// The view of a score that can be played as a take. None for files that do
// not load whole (damaged ones), files in time-code frames or of format 2
// (independent sequences, no one beat to tap), and files without a note.
std::optional<SongView> scoreToPlay(std::span<const std::uint8_t> bytes)
{
    const Loaded score = load(bytes);
    if (score.status != 0 || score.song.format == 2 || (score.song.division & kTimeCodeDivisionFlag) != 0)
        return std::nullopt;
    SongView view = viewOf(score.song);
    if (view.notes.empty())
        return std::nullopt;
    return view;
}

// The MIDI files of tests/data, in the order of their names.
std::vector<fs::path> midiFilesOfTestData()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(QUILLBEAT_TEST_DATA))
        if (entry.path().extension().string().rfind(".mid", 0) == 0)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The take without its tap track, as most takes are.
Bytes withoutTaps(const bench::Take& take)
{
    Loaded loaded = load(take.bytes);
    loaded.song.tracks.erase(loaded.song.tracks.begin() + take.tapTrack);
    ByteWriter out;
    EXPECT_EQ(writeSmf(loaded.song, out), 0);
    return {out.bytes().begin(), out.bytes().end()};
}

BytesRun mapBeats(const bench::Take& take)
{
    return runOnBytes(take.bytes, std::vector<std::string>{"--beats=" + std::to_string(take.tapTrack)});
}

// Every file of tests/data played into a 120 grid at a drifting tempo
// around 100 and beat-mapped by its taps gives back the score's notes, and
// each still sounds when it did in the take. Left out, as no score to play:
// files that do not load whole (damaged ones), files in time-code frames or
// of format 2 (independent sequences, no one beat to tap), and files without
// a note. The same takes stretched by the best single ratio, 100/120, miss
// most notes by more than a 32nd: the drift is what the taps are for.
// How many notes the beats found in the notes alone put back (the take
// without its taps, with and without the tempo counted) is printed, not
// required.
TEST(DriftingTake, BeatMapGivesBackTheScoreAndKeepsEveryNoteWhereItSounded)
{
    const std::vector<fs::path> files = midiFilesOfTestData();

    std::size_t played = 0;
    Counted mapped, single, found, foundAtTempo;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const fs::path& file = files[f];
        const Bytes scoreBytes = bytesIn(file);
        const std::optional<SongView> playable = scoreToPlay(scoreBytes);
        if (!playable)
            continue;
        const SongView& scoreView = *playable;
        SCOPED_TRACE(file.filename().string());
        bench::TakeOptions options;
        options.seed = f + 1;
        std::string error;
        const std::optional<bench::Take> take = bench::makeTake(scoreBytes, options, error);
        ASSERT_TRUE(take) << error;
        ++played;

        const BytesRun run = mapBeats(*take);
        ASSERT_EQ(run.status, 0) << run.console;
        const Loaded output = load(run.output);
        ASSERT_EQ(output.status, 0);
        const SongView outputView = viewOf(output.song);
        const SongView takeView = viewOf(load(take->bytes).song);

        // Notes before the first tap may put whole bars in front of it.
        const std::vector<std::uint32_t> taps = tapsIn(outputView, take->tapTrack);
        ASSERT_EQ(taps.size(), take->tapTicks.size());
        const Counted counted = withinA32nd(scoreView, outputView, take->tapTrack);
        EXPECT_GE(counted.within, counted.notes * 99 / 100) << "of " << counted.notes;
        mapped.add(counted);

        // Every note sounds when it did in the take, from the first on.
        const Late late = lateNotes(takeView, outputView, take->tapTrack);
        EXPECT_EQ(late.count, 0u) << late.first;

        const BytesRun ratio = runOnBytes(take->bytes, std::vector<std::string>{"0.8333333"});
        ASSERT_EQ(ratio.status, 0) << ratio.console;
        const Counted stretched = withinA32nd(scoreView, viewOf(load(ratio.output).song), take->tapTrack);
        single.add(stretched);

        // Without the taps, by the beats found in the notes, with and
        // without the tempo the musician counts.
        const Bytes bare = withoutTaps(*take);
        constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
        for (const bool atTempo : {false, true}) {
            std::vector<std::string> arguments{"--beats=auto"};
            if (atTempo)
                arguments.push_back("--tempo=100");
            const BytesRun byNotes = runOnBytes(bare, arguments);
            if (byNotes.status == 0)
                (atTempo ? foundAtTempo : found).add(withinA32nd(scoreView, viewOf(load(byNotes.output).song), kNone));
        }
    }
    EXPECT_GE(played, 30u);
    EXPECT_GE(mapped.within, mapped.notes * 99 / 100);
    // The taps moved onto the notes they stand for put the notes on the beat
    // exactly, and those between beats within the tick the rounding takes;
    // taps on beats without a note keep their few milliseconds off, and
    // scores whose notes are off their own grid (played in, or shifted)
    // stay off it (taps as played, unmoved: 42 %).
    EXPECT_GE(mapped.withinTick, mapped.notes * 91 / 100) << mapped.withinTick << " of " << mapped.notes;
    std::printf("drifting takes: %zu notes, %zu within a 32nd note of the score, %zu within one output tick\n",
                mapped.notes, mapped.within, mapped.withinTick);
    std::printf("drifting takes without taps: within a 32nd note of the score by the beats found %zu of %zu, "
                "with --tempo=100 %zu of %zu\n",
                found.within, found.notes, foundAtTempo.within, foundAtTempo.notes);
    EXPECT_LT(single.within, single.notes / 2) << single.within << " of " << single.notes;
}

// Band takes without taps, at a tempo drifting 6 % either way, whose
// beats found are the quarters the musician counts and put the notes back
// where the score has them:
// - 28 minutes with eighths in most parts, as strong as the quarters, and
//   the repeats of a bar, seconds apart, smeared by the drift over the
//   whole take: not the eighths;
// - a shuffle, each quarter's second eighth two thirds into it and no
//   note halfway: not the half notes, whose halves (the quarters) repeat
//   where the quarters' halves do not.
TEST(DriftingTake, BeatsFoundInABandTakeAreTheQuartersItCounts)
{
    for (const char* name : {"blupi__music000.mid", "simutrans__13-Stephenson-blues.mid"}) {
        SCOPED_TRACE(name);
        const Bytes scoreBytes = bytesIn(fs::path(QUILLBEAT_TEST_DATA) / name);
        const std::optional<SongView> score = scoreToPlay(scoreBytes);
        ASSERT_TRUE(score);
        bench::TakeOptions options;
        options.seed = 2;
        options.withTaps = false;
        std::string error;
        const std::optional<bench::Take> take = bench::makeTake(scoreBytes, options, error);
        ASSERT_TRUE(take) << error;
        const BytesRun run = runOnBytes(take->bytes, std::vector<std::string>{"--beats=auto"});
        ASSERT_EQ(run.status, 0) << run.console;
        const Counted counted =
            withinA32nd(*score, viewOf(load(run.output).song), std::numeric_limits<std::uint32_t>::max());
        EXPECT_GE(counted.within, counted.notes * 99 / 100) << counted.within << " of " << counted.notes;
    }
}

// A score of `beats` beats at division 480 with a short note on each but
// the last, in a track after an empty conductor track.
Bytes scoreOfBeats(std::uint32_t beats)
{
    constexpr std::uint32_t q = 480;
    MidiSong song;
    song.format = 1;
    song.division = q;
    song.timingMode = TimingMode::Absolute;
    song.tracks.emplace_back().append(beats * q, kMetaStatus, kMetaEndOfTrack, 0, {});
    MidiTrack& notes = song.tracks.emplace_back();
    for (std::uint32_t k = 0; k + 1 < beats; ++k) {
        notes.append(k * q, 0x90, 60, 90, {});
        notes.append(k * q + q / 2, 0x90, 60, 0, {});
    }
    notes.append((beats - 1) * q, kMetaStatus, kMetaEndOfTrack, 0, {});
    ByteWriter out;
    EXPECT_EQ(writeSmf(song, out), 0);
    return {out.bytes().begin(), out.bytes().end()};
}

// Ten minutes at a drifting 120 a minute, 1,200 taps, a note on every
// beat: each tap is moved onto its note, which lands on its beat, and the
// tempos, whole microseconds each, do not add up an error over the take:
// every note sounds when it did in the take.
TEST(DriftingTake, TempoErrorDoesNotAddUpOverTenMinutes)
{
    bench::TakeOptions options;
    options.playedBpm = 120;
    options.seed = 1200;
    std::string error;
    const std::optional<bench::Take> take = bench::makeTake(scoreOfBeats(1199), options, error);
    ASSERT_TRUE(take) << error;
    ASSERT_EQ(take->tapTicks.size(), 1200u);
    EXPECT_NEAR(take->tapSeconds.back(), 600, 30);

    const BytesRun run = mapBeats(*take);
    ASSERT_EQ(run.status, 0) << run.console;
    const SongView output = viewOf(load(run.output).song);
    const SongView played = viewOf(load(take->bytes).song);
    // The notes of the score, one a beat: each tap stands for one.
    const std::vector<std::uint32_t> notes = tapsIn(output, 1);
    const std::vector<std::uint32_t> was = tapsIn(played, 1);
    ASSERT_EQ(notes.size(), 1198u);
    ASSERT_EQ(was.size(), 1198u);

    std::vector<double> off(notes.size());
    for (std::size_t k = 0; k < notes.size(); ++k) {
        EXPECT_EQ(notes[k] - notes[0], k * output.division) << "beat " << k;
        off[k] = std::abs(secondsAt(output, notes[k]) - secondsAt(played, was[k]));
    }
    EXPECT_LE(*std::max_element(off.begin(), off.end()), 1e-3);
    // A microsecond, the unit of a tempo, and a little for the sums in doubles.
    EXPECT_LE(off.back(), off.front() + 1e-6 + 1e-9);
}

// The bundled take without a tap track: the beats found in its notes, at
// about the tempo the musician counts, keep every note where it sounded,
// and are written as a track of their own, one note a beat from the first
// downbeat on, that a second run takes as taps and leaves where they are.
TEST(ExampleTake, BeatsFoundInThePlayedTakeGiveBackTheScore)
{
    const Bytes played = bytesIn(kExamples / "played.mid");
    const BytesRun run =
        runOnBytes(played, std::vector<std::string>{"--beats=auto", "--tempo=100", "--write-beats"});
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_NE(run.console.find(text(Text::BeatsWritten)), std::string::npos);
    const Loaded output = load(run.output);
    const SongView outputView = viewOf(output.song);
    const SongView scoreView = viewOf(load(bytesIn(kExamples / "take-score.mid")).song);
    const auto beatsTrack = static_cast<std::uint32_t>(output.song.tracks.size() - 1);
    EXPECT_EQ(lateNotes(viewOf(load(played).song), outputView, beatsTrack).count, 0u);
    const Counted counted = withinA32nd(scoreView, outputView, beatsTrack);
    std::printf("played.mid: %zu of %zu notes within a 32nd note of the score\n", counted.within, counted.notes);

    const std::vector<std::uint32_t> beats = tapsIn(outputView, beatsTrack);
    ASSERT_GE(beats.size(), 28u);
    EXPECT_EQ(beats.front() % (4 * outputView.division), 0u) << "the first beat written is a downbeat";
    for (std::size_t k = 1; k < beats.size(); ++k)
        EXPECT_EQ(beats[k] - beats[k - 1], outputView.division) << "beat " << k;
    const BytesRun again = runOnBytes(run.output, std::vector<std::string>{"--beats=Beats"});
    ASSERT_EQ(again.status, 0) << again.console;
    EXPECT_EQ(tapsIn(viewOf(load(again.output).song), beatsTrack), beats);

    // The beats found take the ritardando that ends the fourth bar on a
    // rest for two beats; with that beat taken out of the track, as the
    // musician would in a sequencer, a second run puts every note back.
    Loaded corrected = load(run.output);
    corrected.song.setTimingMode(TimingMode::Absolute);
    MidiTrack& written = corrected.song.tracks.back();
    MidiTrack kept;
    const std::uint32_t extra = 4 * 4 * outputView.division + 3 * outputView.division; // measure 5, beat 4
    for (auto it = written.begin(); it != written.end(); ++it)
        if (it->tick < extra || it->tick >= extra + outputView.division || (it->status & 0xF0) != 0x90)
            kept.append(it->tick, it->status, it->data1, it->data2, written.payload(it.position()));
    written = std::move(kept);
    ByteWriter out;
    ASSERT_EQ(writeSmf(corrected.song, out), 0);
    const BytesRun fixed = runOnBytes(out.bytes(), std::vector<std::string>{"--beats=Beats"});
    ASSERT_EQ(fixed.status, 0) << fixed.console;
    const Counted back = withinA32nd(scoreView, viewOf(load(fixed.output).song), beatsTrack);
    EXPECT_EQ(back.within, back.notes);
}

// Every file of tests/data played as a pianist plays and taps: ritardandos
// at the end of phrases, fermatas, rubato inside the beat, chords spread,
// and taps late, a few missed and doubled. Beat-mapped by its taps, and
// with no taps at all by the beats found in its notes (--beats=auto), every
// note still sounds when it did, from the first on. How many notes come
// back to their places in the score is printed, not required: see the
// benchmark on real performances for the figures that matter.
TEST(PianistTake, TapsAndBeatsFoundInTheNotesKeepEveryNoteWhereItSounded)
{
    const std::vector<fs::path> files = midiFilesOfTestData();

    Counted tapped, found;
    std::size_t played = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const Bytes scoreBytes = bytesIn(files[f]);
        const std::optional<SongView> playable = scoreToPlay(scoreBytes);
        if (!playable)
            continue;
        const SongView& scoreView = *playable;
        SCOPED_TRACE(files[f].filename().string());
        std::string error;
        const std::optional<bench::Take> take = bench::makeTake(scoreBytes, bench::TakeOptions::pianist(f + 1), error);
        ASSERT_TRUE(take) << error;
        ++played;
        const SongView takeView = viewOf(load(take->bytes).song);

        const BytesRun byTaps = mapBeats(*take);
        ASSERT_EQ(byTaps.status, 0) << byTaps.console;
        const SongView tapsView = viewOf(load(byTaps.output).song);
        const Counted withTaps = withinA32nd(scoreView, tapsView, take->tapTrack);
        tapped.add(withTaps);
        const Late lateByTaps = lateNotes(takeView, tapsView, take->tapTrack);
        EXPECT_EQ(lateByTaps.count, 0u) << lateByTaps.first;

        // A song of a few notes has too few to find beats in.
        const Bytes bare = withoutTaps(*take);
        const BytesRun byNotes = runOnBytes(bare, std::vector<std::string>{"--beats=auto"});
        if (byNotes.status != 0 && byNotes.console.find(text(Text::TooFewNotesForBeats)) != std::string::npos)
            continue;
        ASSERT_EQ(byNotes.status, 0) << byNotes.console;
        const SongView foundView = viewOf(load(byNotes.output).song);
        constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
        const Counted fromNotes = withinA32nd(scoreView, foundView, kNone);
        found.add(fromNotes);
        const Late lateByNotes = lateNotes(viewOf(load(bare).song), foundView, kNone);
        EXPECT_EQ(lateByNotes.count, 0u) << lateByNotes.first;
    }
    EXPECT_GE(played, 30u);
    std::printf("pianist takes: %zu notes, within a 32nd note of the score: %zu by the taps, %zu by the beats found\n",
                tapped.notes, tapped.within, found.within);
}

} // namespace
} // namespace quillbeat
