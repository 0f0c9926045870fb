#include "model/Console.h"
#include "model/MidiSong.h"
#include "tests/TrackNotation.h"
#include "timing/TimeMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using notation::describe;
using notation::songIn;

struct StretchCase {
    std::vector<const char*> tracks;
    std::uint32_t startTick;
    float ratio;
    std::vector<const char*> tracksAfter;
    std::uint16_t format = 1;
};

std::ostream& operator<<(std::ostream& out, const StretchCase& c)
{
    out << "format " << c.format << " start " << c.startTick << " ratio " << c.ratio;
    for (const char* track : c.tracks)
        out << " [" << track << "]";
    return out;
}

class TimeStretcher : public testing::TestWithParam<StretchCase> {
protected:
    void SetUp() override { setConsoleSink(&console); }
    void TearDown() override { setConsoleSink(nullptr); }
    std::ostringstream console;
};

TEST_P(TimeStretcher, ScalesFromStartTickAndInsertsStartTempo)
{
    const StretchCase& c = GetParam();
    MidiSong song;
    song.format = c.format;
    song.timingMode = TimingMode::Absolute;
    for (const char* track : c.tracks)
        song.tracks.push_back(notation::trackIn(track));

    EXPECT_EQ(song.stretchTime(c.ratio, c.startTick), 0);
    ASSERT_EQ(song.tracks.size(), c.tracksAfter.size());
    for (std::size_t t = 0; t < c.tracksAfter.size(); ++t)
        EXPECT_EQ(describe(song.tracks[t]), c.tracksAfter[t]) << "track " << t;
    EXPECT_EQ(song.timingMode, TimingMode::Absolute);
    EXPECT_EQ(console.str(), "");
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, TimeStretcher, testing::Values(
    StretchCase{{"tempo:500000@0 ts:4/4@0 eot@3840", "on@0 off@480 tempo:400000@960 eot@1920"}, 0, 2,
                {"tempo:250000@0 ts:4/4@0 eot@7680", "on@0 off@960 tempo:200000@1920 eot@3840"}},
    StretchCase{{"tempo:500000@0 ts:4/4@0 eot@7680", "on@0 off@3840 on@5000 eot@7680"}, 3840, 1.5f,
                {"tempo:500000@0 ts:4/4@0 tempo:333333@3840 eot@9600", "on@0 off@3840 on@5580 eot@9600"}},
    // 0.9 is held as 0.89999997615814208984375.
    StretchCase{{"tempo:500000@0 on@1000 eot@1000"}, 0, 0.9f, {"tempo:555555@0 on@899 eot@899"}},
    StretchCase{{"tempo:500000@0 on@2400 off@2880 eot@2880"}, 1920, 3,
                {"tempo:500000@0 tempo:166666@1920 on@3360 off@4800 eot@4800"}},
    // An End of Track before the start is the insertion point and moves up to the start.
    StretchCase{{"tempo:600000@0 ts:4/4@0 eot@1920"}, 3840, 2, {"tempo:600000@0 ts:4/4@0 tempo:300000@3840 eot@3840"}},
    StretchCase{{"tempo:500000@0 eot@1000", "on@0 eot@1000"}, 5000, 2,
                {"tempo:500000@0 tempo:250000@5000 eot@5000", "on@0 eot@1000"}},
    StretchCase{{"tempo:500000@0 on@100"}, 1920, 2, {"tempo:500000@0 on@100"}},
    StretchCase{{"tempo:500000@0 tempo:600000@960 on@1920 eot@3000"}, 1920, 2,
                {"tempo:500000@0 tempo:600000@960 tempo:300000@1920 on@1920 eot@4080"}},
    // A tempo event after the start as the insertion point still gets the start tempo ahead of it.
    StretchCase{{"tempo:500000@0 tempo:400000@4000 eot@7680"}, 3840, 2,
                {"tempo:500000@0 tempo:250000@3840 tempo:200000@4160 eot@11520"}},
    // Only a tempo event at the start tick as the insertion point makes the insertion needless.
    StretchCase{{"tempo:500000@0 tempo:400000@1920 on@1920 eot@3000"}, 1920, 2,
                {"tempo:500000@0 tempo:200000@1920 on@1920 eot@4080"}},
    StretchCase{{"tempo:500000@0 on@1920 tempo:400000@1920 eot@3000"}, 1920, 2,
                {"tempo:500000@0 tempo:250000@1920 on@1920 tempo:200000@1920 eot@4080"}},
    StretchCase{{"tempo:500000@0 on@1920 eot@3000"}, 1920, 1, {"tempo:500000@0 tempo:500000@1920 on@1920 eot@3000"}}));

INSTANTIATE_TEST_SUITE_P(TempoArithmetic, TimeStretcher, testing::Values(
    // The tempo is multiplied by the double reciprocal: 4900 x (1/49) is just below 100.
    StretchCase{{"tempo:4900@0 eot@0"}, 0, 49, {"tempo:99@0 eot@0"}},
    // All 24 bits are written back.
    StretchCase{{"tempo:8388607@0 eot@0"}, 0, 0.5f, {"tempo:16777214@0 eot@0"}},
    StretchCase{{"tempo:16777215@0 tempo:65793@10 eot@20"}, 0, 1, {"tempo:16777215@0 tempo:65793@10 eot@20"}},
    // A longer payload keeps its further bytes.
    StretchCase{{"ff51[07a12055]@0 ff51[0927c0ffee]@10 eot@20"}, 5, 2,
                {"ff51[07a12055]@0 tempo:250000@5 ff51[0493e0ffee]@15 eot@35"}},
    // Fewer than three bytes carry no tempo: the tick moves, the payload stays, the
    // start tempo comes from the tempo before it, and it is no tempo at the start.
    StretchCase{{"tempo:600000@0 ff51[0927]@960 ff51[0927]@1920 eot@3000"}, 1920, 2,
                {"tempo:600000@0 ff51[0927]@960 tempo:300000@1920 ff51[0927]@1920 eot@4080"}},
    StretchCase{{"ff51[07a1]@0 eot@100"}, 0, 2, {"tempo:250000@0 ff51[07a1]@0 eot@200"}}));

// Formats 0 and 1 share one tempo map: the start tempo is the one in force
// at the start in all tracks merged; format 2 tracks keep their own.
INSTANTIATE_TEST_SUITE_P(StartTempoAcrossTracks, TimeStretcher, testing::Values(
    StretchCase{{"ts:4/4@0 eot@7680", "tempo:600000@0 tempo:400000@960 on@1920 eot@7680"}, 3840, 2,
                {"ts:4/4@0 tempo:200000@3840 eot@11520", "tempo:600000@0 tempo:400000@960 on@1920 eot@11520"}},
    StretchCase{{"ts:4/4@0 eot@7680", "tempo:600000@0 tempo:400000@960 on@1920 eot@7680"}, 3840, 2,
                {"ts:4/4@0 tempo:250000@3840 eot@11520",
                 "tempo:600000@0 tempo:400000@960 on@1920 tempo:200000@3840 eot@11520"},
                2},
    StretchCase{{"tempo:600000@0 eot@7680", "tempo:400000@960 eot@7680"}, 3840, 2,
                {"tempo:600000@0 tempo:200000@3840 eot@11520", "tempo:400000@960 eot@11520"}, 0},
    // At equal ticks the later track wins, and within a track the later event.
    StretchCase{{"tempo:700000@960 eot@7680", "tempo:600000@960 tempo:800000@960 eot@7680", "tempo:300000@100 eot@10"},
                3840, 2,
                {"tempo:700000@960 tempo:400000@3840 eot@11520", "tempo:600000@960 tempo:800000@960 eot@11520",
                 "tempo:300000@100 eot@10"}},
    // A tempo at the start tick in another track is not in force before it; it is scaled after the inserted one.
    StretchCase{{"eot@7680", "tempo:600000@0 tempo:900000@3840 eot@7680"}, 3840, 2,
                {"tempo:300000@3840 eot@11520", "tempo:600000@0 tempo:450000@3840 eot@11520"}}));

// Every format 2 sequence that goes on at or after the start gets the start
// tempo of its own tempo map; one with a tempo event of its own at the start
// needs none, and one that ends before the start keeps its End of Track.
INSTANTIATE_TEST_SUITE_P(FormatTwoSequences, TimeStretcher, testing::Values(
    StretchCase{{"on@0 eot@3840", "tempo:600000@0 on@1920 eot@3840", "tempo:400000@1920 on@1920 eot@4000",
                 "tempo:300000@0 on@100 eot@1000"},
                1920, 2,
                {"on@0 tempo:250000@1920 eot@5760", "tempo:600000@0 tempo:300000@1920 on@1920 eot@5760",
                 "tempo:200000@1920 on@1920 eot@6080", "tempo:300000@0 on@100 eot@1000"},
                2},
    // From tick 0 each sequence without a tempo event at tick 0 gets the default, scaled.
    StretchCase{{"on@0 eot@960", "on@0 tempo:600000@0 eot@960", "tempo:700000@480 eot@960"}, 0, 2,
                {"tempo:250000@0 on@0 eot@1920", "on@0 tempo:300000@0 eot@1920",
                 "tempo:250000@0 tempo:350000@960 eot@1920"},
                2},
    // Tempo events of later tracks never count for the first, nor the first's for them.
    StretchCase{{"tempo:400000@0 eot@3840", "on@0 eot@3840", "tempo:800000@100 eot@3840"}, 960, 4,
                {"tempo:400000@0 tempo:100000@960 eot@12480", "on@0 tempo:125000@960 eot@12480",
                 "tempo:800000@100 tempo:200000@960 eot@12480"},
                2}));

// From tick 0 the default tempo must be scaled too, unless a tempo event at tick 0 replaces it.
INSTANTIATE_TEST_SUITE_P(StartAtTickZero, TimeStretcher, testing::Values(
    StretchCase{{"ts:4/4@0 eot@3840"}, 0, 2, {"tempo:250000@0 ts:4/4@0 eot@7680"}},
    StretchCase{{"on@0 tempo:600000@960 eot@1920"}, 0, 2, {"tempo:250000@0 on@0 tempo:300000@1920 eot@3840"}},
    StretchCase{{"ts:4/4@0 tempo:600000@0 eot@1920"}, 0, 2, {"ts:4/4@0 tempo:300000@0 eot@3840"}},
    StretchCase{{"ts:4/4@0 eot@1920", "on@0 tempo:600000@0 eot@1920"}, 0, 2,
                {"ts:4/4@0 eot@3840", "on@0 tempo:300000@0 eot@3840"}},
    StretchCase{{"ts:4/4@0 eot@1920", "on@0 tempo:600000@0 eot@1920"}, 0, 2,
                {"tempo:250000@0 ts:4/4@0 eot@3840", "on@0 tempo:300000@0 eot@3840"}, 2},
    StretchCase{{"", "on@0 eot@100"}, 0, 2, {"", "on@0 eot@200"}}));

// Every scaled value is checked before anything changes; a value that does
// not fit its field is never written wrapped or cut.
TEST(TimeStretcherSong, RefusesValuesBeyondTheirFieldsAndLeavesTheSongAlone)
{
    struct Refused {
        std::vector<const char*> tracks;
        std::uint32_t startTick;
        float ratio;
        std::uint16_t format = 1;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    const Refused refused[] = {
        {{"tempo:8388608@0 eot@0"}, 0, 0.5f},                      // 2^24
        {{"ts:4/4@0 eot@100"}, 0, 0.025f},                          // inserted 500000 / 0.025
        {{"tempo:500000@0 tempo:600000@100 eot@100"}, 50, 0.03f},   // inserted 16666666, tempo 20000000
        {{"tempo:500000@0 eot@2147483649"}, 1, 2},                  // 1 + 2^31 x 2 = 2^32 + 1
        {{"tempo:500000@0 eot@100", "on@0 on@3000000000 eot@3000000000"}, 0, 2},
        {{"tempo:500000@0 eot@100"}, 0, 0},
        {{"tempo:500000@0 eot@100"}, 0, -1},
        {{"tempo:500000@0 eot@100"}, 0, infinity},
        {{"tempo:500000@0 eot@100"}, 0, std::numeric_limits<float>::quiet_NaN()},
        // A tempo scaled down to 0 is no tempo: 1 / 2, and the inserted 500000 / 600000.
        {{"tempo:0@0 tempo:1@10 eot@100"}, 0, 2},
        {{"on@0 eot@100"}, 0, 600000},
        // Also when the inserted tempo is that of a later format 2 sequence.
        {{"tempo:500000@0 eot@100", "tempo:3@0 on@50 eot@100"}, 50, 4, 2},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(testing::Message() << c.tracks.front() << " start " << c.startTick << " ratio " << c.ratio);
        MidiSong song;
        song.format = c.format;
        for (const char* track : c.tracks)
            song.tracks.push_back(notation::trackIn(track));
        song.timingMode = TimingMode::Absolute;
        std::vector<std::string> before;
        for (const MidiTrack& track : song.tracks)
            before.push_back(describe(track));

        std::ostringstream console;
        setConsoleSink(&console);
        EXPECT_EQ(song.stretchTime(c.ratio, c.startTick), -1);
        setConsoleSink(nullptr);

        EXPECT_EQ(console.str(), std::string(text(Text::StretchOutOfRange)) + "\n");
        for (std::size_t t = 0; t < song.tracks.size(); ++t)
            EXPECT_EQ(describe(song.tracks[t]), before[t]) << "track " << t;
    }

    // The largest values that fit are written.
    MidiSong song = songIn({"tempo:500000@0 eot@2147483648"});
    EXPECT_EQ(song.stretchTime(2.0f, 1), 0);
    EXPECT_EQ(describe(song.tracks[0]), "tempo:500000@0 tempo:250000@1 eot@4294967295");
    song = songIn({"tempo:8388607@0 eot@0"});
    EXPECT_EQ(song.stretchTime(0.5f, 0), 0);
    // The smallest: 2 / 2. A tempo of 0 in the file stays 0, also as the tempo in force at the start.
    song = songIn({"tempo:0@0 tempo:2@10 eot@100"});
    EXPECT_EQ(song.stretchTime(2.0f, 0), 0);
    EXPECT_EQ(describe(song.tracks[0]), "tempo:0@0 tempo:1@20 eot@200");
    song = songIn({"tempo:0@0 on@50 eot@100"});
    EXPECT_EQ(song.stretchTime(1000.0f, 50), 0);
    EXPECT_EQ(describe(song.tracks[0]), "tempo:0@0 tempo:0@50 on@50 eot@50050");
}

// Each scaled tick is startTick + the truncated double product of its
// distance and the ratio, whichever way the stretcher computes it: checked
// against that product for ratios of every kind (whole, halves, thirds,
// ratios that single precision rounds, huge and tiny ones, and a few
// hundred arbitrary ones) and distances from 0 up to the largest.
TEST(TimeStretcherSong, ScaledTicksAreTheTruncatedDoubleProducts)
{
    std::vector<float> ratios = {1.0f,     2.0f,        0.5f,       1.5f,      0.9f,        1.0f / 3.0f, 49.0f,
                                 1e-7f,    0.99999994f, 1.0000001f, 1234.567f, 16777215.0f, 3.0e7f,      1e30f};
    std::uint32_t state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int i = 0; i < 300; ++i)
        ratios.push_back(static_cast<float>(next() % 80000000u + 1u) / 1e7f);
    const std::uint32_t startTick = 1000;
    for (const float ratio : ratios) {
        // 2^29 + 2^24 + 1 times 0.99999994 (2^24 - 1 over 2^24) is just
        // above 2^53 and a little below a whole number, to which the double
        // product rounds up.
        for (const std::uint32_t largest : {std::uint32_t{1} << 20, std::uint32_t{1} << 28, (1u << 29) + (1u << 24) + 1,
                                            0xFFFFFFFFu - startTick}) {
            SCOPED_TRACE(testing::Message() << "ratio " << ratio << " distances up to " << largest);
            std::vector<std::uint32_t> distances = {0, 1, 2, 3, 127, 1000, 65535, largest / 3, largest - 1, largest};
            for (int i = 0; i < 40; ++i)
                distances.push_back(next() % largest);
            std::sort(distances.begin(), distances.end());
            // The first track ends before the start without End of Track, so
            // no start tempo goes in and the ratio's effect on tempos plays
            // no part.
            MidiSong song = songIn({"on@999"});
            MidiTrack& track = song.tracks.emplace_back();
            for (const std::uint32_t d : distances)
                track.append({startTick + d, 0x90, 0x3C, 0x40, {}});

            const double largestProduct = static_cast<double>(largest) * ratio;
            const bool fits = largestProduct < 4294967296.0 - startTick;
            std::ostringstream console;
            setConsoleSink(&console);
            const int result = song.stretchTime(ratio, startTick);
            setConsoleSink(nullptr);
            ASSERT_EQ(result, fits ? 0 : -1);
            if (!fits)
                continue;
            std::vector<std::uint32_t> expected;
            for (const std::uint32_t d : distances)
                expected.push_back(startTick + static_cast<std::uint32_t>(static_cast<double>(d) * ratio));
            std::vector<std::uint32_t> ticks;
            for (const MidiTrack::Event& e : song.tracks[1])
                ticks.push_back(e.tick);
            ASSERT_EQ(ticks, expected);
            EXPECT_EQ(describe(song.tracks[0]), "on@999");
        }
    }
}

TEST(TimeStretcherSong, ConvertsDeltaTicksAndLeavesASongWithoutTracksAlone)
{
    MidiSong song = songIn({"tempo:500000@0 on@1920 eot@960", "on@2000 eot@0"});
    song.timingMode = TimingMode::Delta;
    EXPECT_EQ(song.stretchTime(2.0f, 1920), 0);
    EXPECT_EQ(describe(song.tracks[0]), "tempo:500000@0 tempo:250000@1920 on@1920 eot@3840");
    EXPECT_EQ(describe(song.tracks[1]), "on@2080 eot@2080");

    MidiSong empty;
    EXPECT_EQ(empty.stretchTime(2.0f, 1920), 0);
    EXPECT_TRUE(empty.tracks.empty());
}

// Several ratios: each from its start to the next, each segment starting
// where the one before it ends, its tempos divided by its own ratio and the
// tempo in force at its start inserted there by the rules of one ratio.
TEST(TimeStretcherSegments, EachRatioHoldsFromItsStartToTheNext)
{
    const struct {
        const char* what;
        std::vector<const char*> tracks;
        std::vector<TimeMap::RatioPiece> pieces;
        std::vector<const char*> tracksAfter;
        std::uint16_t format = 1;
    } cases[] = {
        {"twice as long, then half",
         {"tempo:500000@0 eot@3840", "on@0 on@1920 on@2880 eot@3840"},
         {{0, 2}, {1920, 0.5f}},
         {"tempo:250000@0 tempo:1000000@3840 eot@4800", "on@0 on@3840 on@4320 eot@4800"}},
        {"a tempo event inside the second segment",
         {"tempo:500000@0 tempo:400000@2500 eot@3000"},
         {{0, 2}, {2000, 0.5f}},
         {"tempo:250000@0 tempo:1000000@4000 tempo:800000@4250 eot@4500"}},
        {"a first track that ends before both starts takes both start tempos",
         {"tempo:600000@0 eot@100", "on@0 on@2000 on@4000 eot@4000"},
         {{1000, 2}, {3000, 0.5f}},
         {"tempo:600000@0 tempo:300000@1000 tempo:1200000@5000 eot@5000", "on@0 on@3000 on@5500 eot@5500"}},
        {"format 2: each sequence its own start tempos",
         {"tempo:500000@0 on@0 on@2000 eot@2000", "tempo:400000@0 on@0 on@3000 eot@3000"},
         {{1000, 2}, {2500, 0.5f}},
         {"tempo:500000@0 on@0 tempo:250000@1000 on@3000 eot@3000",
          "tempo:400000@0 on@0 tempo:200000@1000 tempo:800000@4000 on@4250 eot@4250"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MidiSong song;
        song.format = c.format;
        song.timingMode = TimingMode::Absolute;
        for (const char* track : c.tracks)
            song.tracks.push_back(notation::trackIn(track));
        const std::optional<TimeMap> map = TimeMap::ofRatios(c.pieces);
        ASSERT_TRUE(map);
        EXPECT_EQ(song.stretchTime(*map), 0);
        ASSERT_EQ(song.tracks.size(), c.tracksAfter.size());
        for (std::size_t t = 0; t < c.tracksAfter.size(); ++t)
            EXPECT_EQ(describe(song.tracks[t]), c.tracksAfter[t]) << "track " << t;
    }
    // A segment whose start would land beyond 32 bits cannot be made.
    const TimeMap::RatioPiece tooFar[] = {{0, 4096}, {1u << 21, 1}};
    EXPECT_FALSE(TimeMap::ofRatios(tooFar));
}

} // namespace
} // namespace quillbeat
