/*
 * Checks the picture of a song that viewOf builds: note spans, bar lines, time signatures, tempos
 * and length. Each test makes a small MidiSong, mostly from songIn's event@tick notation, and
 * compares the view with values worked out by hand or, for bar lines, with what measureToTick
 * answers for the same song. The expected values rest on 480 ticks to a quarter, so a 4/4 bar
 * spans 1920 ticks and a 3/4 bar 1440.
 */
#include "app/SongView.h"
#include "model/Console.h"
#include "tests/TrackNotation.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillbeat {
namespace {

using notation::songIn;

// Also makes the End of Track below, where key carries the meta type 0x2F instead of a key.
MidiEvent note(std::uint32_t tick, std::uint8_t status, std::uint8_t key, std::uint8_t velocity)
{
    return {tick, status, key, velocity, {}};
}

TEST(SongView, PairsEachNoteOffWithTheEarliestOpenNoteOfItsChannelAndKey)
{
    // This track takes index 0, so the notes appended below are expected on track 1.
    MidiSong song = songIn({"ts:4/4@0 eot@0"});
    MidiTrack track;
    track.append(note(0, 0x91, 60, 100));   // channel 2
    track.append(note(100, 0x91, 60, 90));  // the same key again, still sounding
    track.append(note(200, 0x81, 60, 0));   // ends the first
    track.append(note(300, 0x91, 60, 0));   // a note-on with velocity 0 ends the second
    track.append(note(300, 0x90, 60, 10));  // channel 1: another note
    track.append(note(350, 0x81, 61, 0));   // a note-off without a note
    track.append(note(400, 0xFF, 0x2F, 0)); // End of Track: the open note ends here
    song.tracks.push_back(track);

    const SongView view = viewOf(song);
    ASSERT_EQ(view.notes.size(), 3u);
    auto described = [](const NoteSpan& n) {
        return std::to_string(n.track) + " ch" + std::to_string(n.channel) + " k" + std::to_string(n.key) + " v" +
               std::to_string(n.velocity) + " " + std::to_string(n.startTick) + "-" + std::to_string(n.endTick);
    };
    // Pairing with the latest open note instead would give 0-300 and 100-200. Channels are counted
    // from 0 here, so status 0x91 reads as ch1.
    EXPECT_EQ(described(view.notes[0]), "1 ch1 k60 v100 0-200");
    EXPECT_EQ(described(view.notes[1]), "1 ch1 k60 v90 100-300");
    EXPECT_EQ(described(view.notes[2]), "1 ch0 k60 v10 300-400");
    EXPECT_EQ(view.endTick, 400u);
}

TEST(SongView, ReadsDeltaTicksWithoutChangingTheSong)
{
    MidiSong song = songIn({"tempo:500000@0 on@480 off@960 eot@1920"});
    // Held as deltas, the events stand at 0, 480, 480 and 960; the view has to add them up to
    // reach 480, 960 and 1920.
    song.setTimingMode(TimingMode::Delta);
    const SongView view = viewOf(song);
    ASSERT_EQ(view.notes.size(), 1u);
    EXPECT_EQ(view.notes[0].startTick, 480u);
    EXPECT_EQ(view.notes[0].endTick, 960u);
    EXPECT_EQ(view.endTick, 1920u);
    EXPECT_EQ(song.timingMode, TimingMode::Delta);
    EXPECT_EQ(song.tracks[0][song.tracks[0].first()].tick, 0u);
}

// Every bar line of the picture is where the measure locator puts the start
// of the measure with that number.
TEST(SongView, BarLinesStandWhereTheLocatorPutsTheirMeasures)
{
    const std::initializer_list<std::string_view> firstTracks[] = {
        {"eot@9600"},
        {"ts:4/4@0 ts:3/4@3840 eot@9600"},
        {"ts:3/4@1440 eot@9600"},      // moved to the bar line at 1920
        {"ts:6/8@0 ts:7/8@2000 ts:2/2@2000 eot@12000"},
        {"ts:5/4@0 ts:3/8@7000 eot@9000"},
    };
    std::ostringstream console;
    setConsoleSink(&console);
    for (const auto& tracks : firstTracks) {
        const MidiSong song = songIn(tracks);
        const SongView view = viewOf(song);
        ASSERT_FALSE(view.bars.empty());
        EXPECT_EQ(view.bars.front().tick, 0u);
        for (std::size_t i = 0; i < view.bars.size(); ++i) {
            const BarLine& bar = view.bars[i];
            EXPECT_EQ(bar.number, i + 1);
            EXPECT_LE(bar.tick, view.endTick);
            // The song is const, so each lookup gets a fresh copy and nothing it changes there can
            // reach the next one.
            MidiSong located = song;
            EXPECT_EQ(located.measureToTick(static_cast<float>(bar.number)), bar.tick)
                << *tracks.begin() << ", measure " << bar.number;
        }
        // The next measure would begin after the song's end: the run refuses it.
        MidiSong located = song;
        EXPECT_FALSE(located.measureToTick(static_cast<float>(view.bars.size() + 1))) << *tracks.begin();
    }
    // The sink is a pointer to the local stream, so it must be detached before that stream goes
    // out of scope.
    setConsoleSink(nullptr);
}

TEST(SongView, TimeSignaturesAreShownWhereTheFileHoldsThem)
{
    const SongView view = viewOf(songIn({"ts:3/4@1440 eot@9600"}));
    ASSERT_EQ(view.timeSignatures.size(), 1u);
    EXPECT_EQ(view.timeSignatures[0].tick, 1440u);
    EXPECT_EQ(view.timeSignatures[0].numerator, 3);
    // The denominator is held as a power of two: 2 stands for 4.
    EXPECT_EQ(view.timeSignatures[0].denominatorPower, 2);
    EXPECT_EQ(view.bars[1].tick, 1920u); // its bars begin on the nearest bar line
    EXPECT_EQ(view.bars[2].tick, 1920u + 1440u);
}

TEST(SongView, ZeroBarLengthStopsTheBarLines)
{
    // With 0 as the third argument a bar spans no ticks, so stepping from line to line would never
    // get past tick 0. The view gives no lines, and a length of 0 seconds although the track ends
    // at 9600.
    const SongView view = viewOf(songIn({"ts:4/4@0 eot@9600"}, 1, 0));
    EXPECT_TRUE(view.bars.empty());
    EXPECT_EQ(view.lengthSeconds, 0.0);
}

struct TempoCase {
    const char* name;
    // Doesn't own its strings' array, which lives as long as the cases array below; a copy of a
    // case must not outlive it.
    std::initializer_list<std::string_view> tracks;
    std::uint16_t format;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tempos; // tick, microseconds per quarter
    double lengthSeconds;
};

TEST(SongView, TempoMapAndLengthFollowTheStretchersTempoRules)
{
    // Lengths are quarters times tempo: 1920 ticks are 4 quarters, at 500000 microseconds 2
    // seconds. In the format 2 case the tempo comes from the first track but the length runs to
    // the second's end at 1920, so 4 quarters of 0.25 seconds give 1.0, not 0.5.
    const TempoCase cases[] = {
        {"default tempo only", {"eot@1920"}, 1, {{0, 500000}}, 2.0},
        {"tempo of a later track counts in format 1",
         {"tempo:500000@0 eot@3840", "tempo:1000000@1920 eot@3840"},
         1,
         {{0, 500000}, {1920, 1000000}},
         2.0 + 4.0},
        {"at equal ticks the later track wins",
         {"tempo:250000@0 eot@960", "tempo:1000000@0 eot@960"},
         1,
         {{0, 1000000}},
         2.0},
        {"format 2 counts the first track alone",
         {"tempo:250000@0 eot@960", "tempo:1000000@0 eot@1920"},
         2,
         {{0, 250000}},
         1.0},
    };
    for (const TempoCase& c : cases) {
        const SongView view = viewOf(songIn(c.tracks, c.format));
        // Flattened to pairs so that one comparison covers ticks, values, order and count; a tempo
        // overridden at the same tick must not remain as an extra entry.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> tempos;
        for (const TempoChange& t : view.tempos)
            tempos.emplace_back(t.tick, t.microsecondsPerQuarter);
        EXPECT_EQ(tempos, c.tempos) << c.name;
        EXPECT_DOUBLE_EQ(view.lengthSeconds, c.lengthSeconds) << c.name;
    }
}

} // namespace
} // namespace quillbeat
