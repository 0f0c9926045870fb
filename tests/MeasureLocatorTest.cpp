#include "model/Console.h"
#include "model/MidiSong.h"
#include "tests/TrackNotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using notation::describe;
using notation::songIn;

struct LocatorCase {
    const char* firstTrack;
    float startMeasure;
    std::uint32_t startTick;
    const char* firstTrackAfter; // nullptr: the track keeps its events and ticks
    std::uint16_t division = 480;
};

std::ostream& operator<<(std::ostream& out, const LocatorCase& c)
{
    return out << "[" << c.firstTrack << "] measure " << c.startMeasure << " division " << c.division;
}

class MeasureLocator : public testing::TestWithParam<LocatorCase> {
protected:
    void SetUp() override { setConsoleSink(&console); }
    void TearDown() override { setConsoleSink(nullptr); }
    std::ostringstream console;
};

TEST_P(MeasureLocator, FindsStartTickAndPutsTimeSignaturesOnBarLines)
{
    const LocatorCase& c = GetParam();
    MidiSong song = songIn({c.firstTrack}, 1, c.division);

    EXPECT_EQ(song.measureToTick(c.startMeasure), c.startTick);
    EXPECT_EQ(describe(song.tracks[0]), c.firstTrackAfter ? c.firstTrackAfter : c.firstTrack);
    EXPECT_EQ(console.str(), "");
}

// Division 480 throughout: a 4/4 bar is 1920 ticks.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, MeasureLocator, testing::Values(
    // Without a time signature the bars are 4/4; measures count from 1, 0 is 1, the sign is ignored.
    LocatorCase{"on@0 eot@9600", 3, 3840, nullptr},
    LocatorCase{"on@0 eot@9600", 0, 0, nullptr},
    LocatorCase{"on@0 eot@9600", 1, 0, nullptr},
    LocatorCase{"on@0 eot@9600", -3, 3840, nullptr},
    // The last time signature that begins before the start measure sets the bar length.
    LocatorCase{"ts:4/4@0 ts:3/4@3840 eot@9600", 4, 5280, nullptr},
    LocatorCase{"ts:4/4@0 ts:3/4@3840 eot@9600", 3, 3840, nullptr},
    LocatorCase{"ts:3/4@1440 eot@9600", 3, 3360, "ts:3/4@1920 eot@9600"},
    // The fraction of a measure counts only from a time signature on.
    LocatorCase{"eot@9600", 2.5f, 1920, nullptr},
    LocatorCase{"ts:4/4@0 eot@9600", 2.5f, 2880, nullptr},
    LocatorCase{"ts:4/4@0 eot@9600", 0.5f, 960, nullptr},
    LocatorCase{"ts:4/4@0 eot@9600", 1.5f, 960, nullptr},
    LocatorCase{"eot@9600", 0.5f, 0, nullptr},
    LocatorCase{"eot@9600", 1.5f, 0, nullptr},
    LocatorCase{"ts:6/8@0 eot@9600", 3, 2880, nullptr},
    LocatorCase{"ts:7/8@0 eot@9600", 2, 1680, nullptr},
    LocatorCase{"ts:2/2@0 eot@9600", 2, 1920, nullptr},
    // Two time signatures on one bar line: the second adds no bars and its length holds.
    LocatorCase{"ts:4/4@0 ts:3/4@0 eot@9600", 3, 2880, nullptr},
    // Only the low five bits of the denominator count: 34 acts as 2.
    LocatorCase{"ff58[04221808]@0 ts:4/4@1920 eot@9600", 3, 3840, nullptr},
    LocatorCase{"ff58[03221808]@0 eot@9600", 3, 2880, nullptr},
    // Measure index in single precision: 16777218 - 1 rounds to 16777216.
    LocatorCase{"eot@67108864", 16777218.0f, 16777216u * 4, nullptr, 1},
    LocatorCase{"ts:4/4@0 eot@67108864", 16777218.0f, 16777216u * 4, nullptr, 1},
    // A start right at the end of the song is taken.
    LocatorCase{"ts:4/4@0 eot@3840", 3, 3840, nullptr}));

INSTANTIATE_TEST_SUITE_P(Snapping, MeasureLocator, testing::Values(
    // Half a bar goes to the later line.
    LocatorCase{"ts:4/4@959 eot@9600", 1, 0, "ts:4/4@0 eot@9600"},
    LocatorCase{"ts:4/4@960 eot@9600", 1, 0, "ts:4/4@1920 eot@9600"},
    LocatorCase{"ts:4/4@2879 eot@9600", 1, 0, "ts:4/4@1920 eot@9600"},
    LocatorCase{"ts:4/4@2880 eot@9600", 1, 0, "ts:4/4@3840 eot@9600"},
    // Each time signature snaps within the bars of the one before it.
    LocatorCase{"ts:3/4@0 ts:2/4@2100 ts:4/4@3700 eot@9600", 4, 3360, "ts:3/4@0 ts:2/4@1440 ts:4/4@3360 eot@9600"},
    // The first track is sorted again, stably: a moved time signature passes
    // the note-off and stays ahead of the note-on it now shares a tick with.
    LocatorCase{"on@0 ts:3/4@1440 off@1500 on@1920 eot@9600", 1, 0,
                "on@0 off@1500 ts:3/4@1920 on@1920 eot@9600"},
    LocatorCase{"on@0 on@500 ts:3/4@900 eot@9600", 1, 0, "on@0 ts:3/4@0 on@500 eot@9600"}));

INSTANTIATE_TEST_SUITE_P(UnusualTimeSignatures, MeasureLocator, testing::Values(
    // Bar length 0 from division 0: every time signature stays on bar start 0 and adds no bars.
    LocatorCase{"ts:4/4@700 ts:3/4@1500 eot@2000", 5, 0, "ts:4/4@0 ts:3/4@0 eot@2000", 0},
    // Bar length 0 from a numerator of 0, and from a denominator too large for the bar:
    // the next time signature stays on the bar start, then its own length counts.
    LocatorCase{"ts:0/4@0 ts:3/4@1000 eot@5000", 3, 2880, "ts:0/4@0 ts:3/4@0 eot@5000"},
    LocatorCase{"ff58[011f1808]@0 ts:3/4@1000 eot@5000", 3, 2880, "ff58[011f1808]@0 ts:3/4@0 eot@5000"},
    // A payload of fewer than two bytes is no time signature: it stays and changes nothing.
    LocatorCase{"ff58[03]@1440 ts:3/4@1920 eot@9600", 3, 3360, nullptr},
    LocatorCase{"ff58[]@100 eot@9600", 3, 3840, nullptr},
    // 3/4 at 960 goes to 1920; the 2/4 at 1000 is then more than half a 3/4
    // bar behind: it joins the bar start and adds no bars instead of wrapping.
    LocatorCase{"ts:3/4@960 ts:2/4@1000 eot@9600", 3, 2880, "ts:3/4@1920 ts:2/4@1920 eot@9600"},
    // A time signature carried past the End of Track takes it along, and the End of Track stays last.
    LocatorCase{"on@0 ts:3/4@1000 eot@1200", 1, 0, "on@0 ts:3/4@1920 eot@1920"},
    LocatorCase{"ts:4/4@0 on@1000 ts:3/4@1000 ts:2/4@1000 eot@1000", 2, 1920,
                "ts:4/4@0 on@1000 ts:3/4@1920 ts:2/4@1920 eot@1920"}));

TEST(MeasureLocatorSong, SwitchesToAbsoluteTicksAndSortsOnlyTheFirstTrack)
{
    MidiSong song = songIn({"on@0 ts:3/4@1440 off@60 eot@8160", "off@500 on@0 ts:3/4@100 eot@10"});
    song.timingMode = TimingMode::Delta;

    EXPECT_EQ(song.measureToTick(3), 3360u);
    EXPECT_EQ(song.timingMode, TimingMode::Absolute);
    EXPECT_EQ(describe(song.tracks[0]), "on@0 off@1500 ts:3/4@1920 eot@9660");
    EXPECT_EQ(describe(song.tracks[1]), "off@500 on@500 ts:3/4@600 eot@610");
}

struct RefusedCase {
    const char* firstTrack;
    float startMeasure;
    std::uint16_t division;
};

// Past the last tick that 32 bits hold, or past any integer the measure
// index converts to, there is no start tick.
TEST(MeasureLocatorSong, RefusesStartMeasuresBeyondThirtyTwoBitTicks)
{
    const RefusedCase refused[] = {
        {"eot@0", 1048577, 1024},                 // (2^20) x 4096 = 2^32
        {"ts:4/4@0 eot@0", 1048577, 1024},        // the same from a time signature
        {"ts:4/4@0 ts:9/4@4096 eot@0", 524289, 1024}, // 4096 + 524287 x 9216
        {"eot@0", 1e30f, 480},                    // no 64-bit integer holds the index
        {"eot@0", std::numeric_limits<float>::infinity(), 480},
        {"eot@0", std::numeric_limits<float>::quiet_NaN(), 480},
    };
    for (const RefusedCase& c : refused) {
        SCOPED_TRACE(testing::Message() << c.firstTrack << " measure " << c.startMeasure);
        std::ostringstream console;
        setConsoleSink(&console);
        MidiSong song = songIn({c.firstTrack}, 1, c.division);
        EXPECT_EQ(song.measureToTick(c.startMeasure), std::nullopt);
        setConsoleSink(nullptr);
        EXPECT_EQ(console.str(), std::string(text(Text::StartMeasureTooLarge)) + "\n");
    }

    // The last bars below the limit still have a tick.
    MidiSong song = songIn({"ts:4/4@0 eot@4294967295"}, 1, 1024);
    EXPECT_EQ(song.measureToTick(1048576), 4294963200u);
    song = songIn({"eot@4294967295"}, 1, 1024);
    EXPECT_EQ(song.measureToTick(1048576), 4294963200u);
    // A huge measure whose bars have no length needs no large tick.
    song = songIn({"ts:0/4@0 eot@0"}, 1, 480);
    EXPECT_EQ(song.measureToTick(1e12f), 0u);
}

// A start past the last event of every track leaves nothing to stretch. The
// message counts the song's measures, one it ends inside counting whole.
TEST(MeasureLocatorSong, RefusesStartMeasuresPastTheEndOfTheSong)
{
    struct BeyondCase {
        std::vector<const char*> tracks;
        float startMeasure;
        std::uint64_t measures;
    };
    const BeyondCase refused[] = {
        {{"ts:4/4@0 eot@3840"}, 4, 2},
        {{"ts:4/4@0 eot@3840"}, 1000000, 2},
        {{"ts:4/4@0 eot@3841"}, 4, 3},
        // The latest end of any track counts.
        {{"ts:4/4@0 eot@0", "on@0 eot@3840"}, 4, 2},
        // Bars of the last time signature: two 4/4 bars, then 3/4 bars from 3840.
        {{"ts:4/4@0 ts:3/4@3840 eot@5000"}, 5, 3},
        {{"eot@0"}, 2, 1},
    };
    for (const BeyondCase& c : refused) {
        SCOPED_TRACE(testing::Message() << c.tracks.front() << " measure " << c.startMeasure);
        MidiSong song;
        song.division = 480;
        song.timingMode = TimingMode::Absolute;
        for (const char* track : c.tracks)
            song.tracks.push_back(notation::trackIn(track));
        std::ostringstream console;
        setConsoleSink(&console);
        EXPECT_EQ(song.measureToTick(c.startMeasure), std::nullopt);
        setConsoleSink(nullptr);
        EXPECT_EQ(console.str(), std::string(text(Text::StartBeyondEnd)) + std::to_string(c.measures) +
                                     std::string(text(Text::StartBeyondEndEnd)) + "\n");
    }
}

// A division with its top bit set counts time-code frames: no bars, no
// beats, and tempo events that do not govern the timing. Nothing is touched.
TEST(MeasureLocatorSong, RefusesTimeCodeDivisionsBeforeChangingAnything)
{
    MidiSong song = songIn({"on@0 ts:3/4@1000 eot@9600"}, 1, 0xE728);
    song.timingMode = TimingMode::Delta;
    std::ostringstream console;
    setConsoleSink(&console);
    EXPECT_EQ(song.measureToTick(1), std::nullopt);
    setConsoleSink(nullptr);
    EXPECT_EQ(console.str(), std::string(text(Text::TimeCodeDivision)) + "\n");
    EXPECT_EQ(song.timingMode, TimingMode::Delta);
    EXPECT_EQ(describe(song.tracks[0]), "on@0 ts:3/4@1000 eot@9600");

    // The largest division in ticks per quarter note is still one.
    song = songIn({"ts:4/4@0 eot@1000000"}, 1, 0x7FFF);
    EXPECT_EQ(song.measureToTick(2), 4u * 0x7FFF);
}

} // namespace
} // namespace quillbeat
