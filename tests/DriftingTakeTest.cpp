// Takes played without a click at a drifting tempo, made by the benchmarks'
// take generator: the generator itself, and the bundled example take.

#include "app/SongView.h"
#include "bench/TakeGenerator.h"
#include "model/MidiSong.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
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
// options; both are regenerated by
//   quillbeat_make_take --example-score examples/take-score.mid
//   quillbeat_make_take examples/take-score.mid examples/take.mid
TEST(ExampleTake, RegeneratesByteForByte)
{
    const Bytes score = bench::exampleScore();
    EXPECT_EQ(score, bytesIn(kExamples / "take-score.mid"));
    std::string error;
    const auto take = bench::makeTake(score, {}, error);
    ASSERT_TRUE(take) << error;
    EXPECT_EQ(take->bytes, bytesIn(kExamples / "take.mid"));
}

} // namespace
} // namespace quillbeat
