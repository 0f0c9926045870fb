#include "app/Run.h"
#include "app/SongView.h"
#include "model/Console.h"
#include "model/MidiSong.h"
#include "smf/SmfWriter.h"
#include "tests/TrackNotation.h"
#include "timing/BeatMap.h"
#include "timing/BeatTracker.h"
#include "timing/SongSkeleton.h"
#include "timing/TimeMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using notation::describe;
using notation::songIn;

// ---- Taps -----------------------------------------------------------------

// Onsets every `step` ticks from `from` up to (not including) `to`.
std::vector<std::uint32_t> every(std::uint32_t step, std::uint32_t from, std::uint32_t to)
{
    std::vector<std::uint32_t> ticks;
    for (std::uint32_t t = from; t < to; t += step)
        ticks.push_back(t);
    return ticks;
}

std::vector<std::uint32_t> withoutOne(std::vector<std::uint32_t> ticks, std::uint32_t tick)
{
    std::erase(ticks, tick);
    return ticks;
}

std::vector<std::uint32_t> joined(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b,
                                  const std::vector<std::uint32_t>& c)
{
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
}

TEST(Taps, MovedOntoTheirOnsetsAndGapsJudgedByTheNotesInThem)
{
    const struct {
        const char* what;
        std::vector<std::uint32_t> taps;
        std::vector<std::uint32_t> onsets;
        std::vector<std::uint32_t> kept;
        std::vector<std::uint32_t> beats;
        std::size_t doubles;
        std::vector<OddGap> odd;
    } cases[] = {
        {"steady, no notes", {0, 480, 960, 1440}, {}, {0, 480, 960, 1440}, {1, 1, 1}, 0, {}},
        {"late taps move onto the chords, a tap with none near keeps its time", {10, 500, 975, 1460},
         {0, 480, 960}, {0, 480, 960, 1460}, {1, 1, 1}, 0, {}},
        {"a tap on a rest is placed by the eighths on either side", {0, 480, 980, 1440, 1920},
         {0, 240, 480, 720, 1200, 1440, 1680, 1920}, {0, 480, 960, 1440, 1920}, {1, 1, 1, 1}, 0, {}},
        {"an onset beyond the window is not the tap's", {0, 480, 960, 1440}, {0, 480, 1035, 1440},
         {0, 480, 960, 1440}, {1, 1, 1}, 0, {}},
        {"two note-ons at one tick", {0, 0, 480, 960}, {}, {0, 480, 960}, {1, 1}, 1, {}},
        {"a bounce within a quarter of the usual gap", {0, 480, 560, 960, 1440}, {}, {0, 480, 960, 1440}, {1, 1, 1},
         1, {OddGap::DoubleTap}},
        {"a second tap within three tenths of the gap, the next in time: one beat tapped twice",
         {0, 480, 960, 1100, 1440, 1920}, {}, {0, 480, 960, 1440, 1920}, {1, 1, 1, 1}, 1, {OddGap::DoubleTap}},
        {"where the beats have slowed, three tenths of the gaps there, the next tap in time: one beat tapped twice "
         "(the first two slow beats, twice the four before, are named as long)",
         joined(every(240, 0, 2880), {2880, 3360, 3840, 3970}, every(480, 4320, 6720)), {},
         joined(every(240, 0, 2880), {2880, 3360, 3840}, every(480, 4320, 6720)),
         std::vector<std::uint32_t>(19, 1), 1, {OddGap::Short, OddGap::KeptLong, OddGap::KeptLong, OddGap::DoubleTap}},
        {"as soon after, but the next tap late too: a beat of its own", {0, 480, 960, 1100, 1820, 2300}, {},
         {0, 480, 960, 1100, 1820, 2300}, {1, 1, 1, 1, 1}, 0, {OddGap::Short}},
        {"a missed tap where eighths go on", {0, 480, 960, 1920, 2400, 2880}, every(240, 0, 3120),
         {0, 480, 960, 1920, 2400, 2880}, {1, 1, 2, 1, 1}, 0, {OddGap::FilledIn}},
        {"two missed taps where quarters go on", {0, 480, 960, 2400, 2880, 3360}, every(480, 0, 3600),
         {0, 480, 960, 2400, 2880, 3360}, {1, 1, 3, 1, 1}, 0, {OddGap::FilledIn}},
        {"a ritardando: the eighths slow with the beat", {0, 480, 960, 1920, 2400, 2880},
         {0, 240, 480, 720, 960, 1440, 1920, 2160, 2400, 2640, 2880}, {0, 480, 960, 1920, 2400, 2880},
         {1, 1, 1, 1, 1}, 0, {OddGap::KeptLong}},
        {"a fermata: a held chord and nothing in it", {0, 480, 960, 1440, 2880, 3360, 3840},
         {0, 240, 480, 720, 960, 1200, 1440, 2880, 3120, 3360, 3600, 3840}, {0, 480, 960, 1440, 2880, 3360, 3840},
         {1, 1, 1, 1, 1, 1}, 0, {OddGap::KeptLong}},
        {"a missed tap on a rest, the eighths around it at their pace", {0, 480, 960, 1920, 2400, 2880},
         withoutOne(every(240, 0, 3120), 1440), {0, 480, 960, 1920, 2400, 2880}, {1, 1, 2, 1, 1}, 0,
         {OddGap::FilledIn}},
        {"a fermata with a note halfway: its notes slow with it", {0, 480, 960, 1440, 2400, 2880, 3360},
         {0, 240, 480, 720, 960, 1200, 1440, 1920, 2400, 2640, 2880, 3120, 3360},
         {0, 480, 960, 1440, 2400, 2880, 3360}, {1, 1, 1, 1, 1, 1}, 0, {OddGap::KeptLong}},
        {"a missed tap whose beat is struck just where the pulse puts it, the notes in it fewer than around",
         {0, 480, 960, 1920, 2400, 2880}, joined(every(120, 0, 960), {960, 1200, 1440, 1560, 1680}, every(120, 1920, 3000)),
         {0, 480, 960, 1920, 2400, 2880}, {1, 1, 2, 1, 1}, 0, {OddGap::FilledIn}},
        {"as few notes, but none struck where the pulse puts the beat: a slower beat",
         {0, 480, 960, 1920, 2400, 2880}, joined(every(120, 0, 960), {960, 1200, 1380, 1560, 1680}, every(120, 1920, 3000)),
         {0, 480, 960, 1920, 2400, 2880}, {1, 1, 1, 1, 1}, 0, {OddGap::KeptLong}},
        {"a missed tap right after a fermata: the pace is read from the beats before the held chord",
         joined(every(480, 0, 2400), {2400, 3600, 4560}, every(480, 5040, 7440)),
         joined(every(240, 0, 2640), {}, every(240, 3600, 7440)),
         joined(every(480, 0, 2400), {2400, 3600, 4560}, every(480, 5040, 7440)),
         {1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1}, 0, {OddGap::KeptLong, OddGap::FilledIn}},
        {"a missed tap just before the player slows down: the gap is long against the beats before it only, and "
         "its sixteenths go on (the first beat twice as slow is named as long, and kept one beat)",
         {0, 480, 960, 1440, 1920, 2386, 2967, 3517, 3984, 5018, 5748, 6924, 8100, 9276},
         {0,    120,  240,  360,  480,  600,  720,  840,  960,  1080, 1200, 1320, 1440, 1560, 1680,
          1800, 1920, 2036, 2153, 2270, 2386, 2531, 2676, 2822, 2967, 3105, 3242, 3379, 3517, 3634,
          3751, 3867, 3984, 4113, 4242, 4372, 4501, 4630, 4759, 4889, 5018, 5200, 5383, 5566, 5748,
          6042, 6336, 6630, 6924, 7218, 7512, 7806, 8100, 8394, 8688, 8982, 9276},
         {0, 480, 960, 1440, 1920, 2386, 2967, 3517, 3984, 5018, 5748, 6924, 8100, 9276},
         {1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1}, 0, {OddGap::FilledIn, OddGap::KeptLong}},
        {"two slowed beats in a row, their eighths slowed with them: no beat passed over",
         joined(every(480, 0, 1920), {1920, 2880}, every(480, 3840, 6240)),
         joined(every(240, 0, 1920), {1920, 2400, 2880, 3360}, every(240, 3840, 6240)),
         joined(every(480, 0, 1920), {1920, 2880}, every(480, 3840, 6240)), {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0,
         {OddGap::KeptLong, OddGap::KeptLong}},
        {"two missed taps in a row where the eighths go on, the beats not tapped a little late",
         joined(every(480, 0, 3360), {3840}, every(480, 4800, 7200)),
         joined(every(240, 0, 3360), {3390, 3600, 3840, 4080, 4350, 4560}, every(240, 4800, 7440)),
         joined(every(480, 0, 3360), {3840}, every(480, 4800, 7200)), {1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1}, 0,
         {OddGap::FilledIn, OddGap::FilledIn}},
        {"a tapper 20 ms late throughout: an onset 60 ms after a tap on a rest is not its beat, which is as late "
         "as the tapper's other taps",
         {19, 499, 979, 1459, 1939, 2419, 2899, 3379, 3859, 4339}, {0, 480, 960, 1440, 1920, 2480, 2880, 3360, 3840, 4320},
         {0, 480, 960, 1440, 1920, 2400, 2880, 3360, 3840, 4320}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0, {}},
        {"the same tapper on the last beat, on a rest", {19, 499, 979, 1459, 1939, 2419, 2899, 3379, 3859, 4339},
         every(480, 0, 4320), every(480, 0, 4800), {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0, {}},
        {"a tapper 20 ms early, on a rest and on the last beat",
         {941, 1421, 1901, 2381, 2861, 3341, 3821, 4301, 4781, 5261}, withoutOne(every(480, 960, 5280), 3360),
         every(480, 960, 5760), {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0, {}},
        {"a gap far shorter than its neighbours is named", {0, 480, 960, 1200, 1440, 1920}, {},
         {0, 480, 960, 1200, 1440, 1920}, {1, 1, 1, 1, 1}, 0, {OddGap::Short, OddGap::Short}},
        {"one tap", {100, 100}, {}, {100}, {}, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PlayedNote> taps;
        for (const std::uint32_t tick : c.taps)
            taps.push_back({tick / 960.0, tick, 37, 100});
        std::vector<PlayedNote> notes;
        for (const std::uint32_t tick : c.onsets)
            notes.push_back({tick / 960.0, tick, 60, 80});
        const TapReading reading = readTaps(taps, onsetsOf(notes), true);
        EXPECT_EQ(reading.ticks, c.kept);
        EXPECT_EQ(reading.beats, c.beats);
        EXPECT_EQ(reading.doubles, c.doubles);
        std::vector<OddGap> odd;
        for (const OddBeat& o : reading.odd)
            odd.push_back(o.why);
        EXPECT_EQ(odd, c.odd);
    }
}

// The closing line counts each tap moved once, and its largest move from
// where it was played: a tapper 15 ticks late whose tap on a rest is
// first moved by that lead and then onto the eighths around it.
TEST(Taps, EachTapMovedCountsOnceFromWhereItWasPlayed)
{
    std::vector<PlayedNote> taps;
    for (const std::uint32_t tick : {15, 495, 975, 1455, 1935, 2419, 2895, 3375, 3855, 4335})
        taps.push_back({tick / 960.0, tick, 37, 100});
    std::vector<PlayedNote> notes;
    for (const std::uint32_t tick : withoutOne(every(240, 0, 4560), 2400))
        notes.push_back({tick / 960.0, tick, 60, 80});
    const TapReading reading = readTaps(taps, onsetsOf(notes), true);
    EXPECT_EQ(reading.ticks, every(480, 0, 4800));
    EXPECT_EQ(reading.moved, 10u);
    EXPECT_NEAR(reading.largestMoveSeconds, 19 / 960.0, 1e-9);
}

// A take of 480 ticks a beat (960 a second) whose tap at 4800 was missed:
// the gap from 4320 to 5280 is `later` ticks longer, and all after it that
// much later. Eighths throughout, in step with the gap where `eighthsGoOn`,
// or else a quarter at 4320 and 4800 in it; `notesAt` adds the notes of
// each of those onsets, given its tick in the score and in the take.
struct GapTake {
    std::vector<std::uint32_t> taps;
    TapReading reading;
};
template <class NotesAt>
GapTake gapTake(std::int32_t later, bool eighthsGoOn, std::uint32_t beatsPerBar, NotesAt notesAt)
{
    const auto shifted = [&](std::vector<std::uint32_t> ticks) {
        for (std::uint32_t& tick : ticks)
            if (tick >= 5280)
                tick = static_cast<std::uint32_t>(static_cast<std::int32_t>(tick) + later);
            else if (tick > 4320 && eighthsGoOn)
                tick = 4320 + static_cast<std::uint32_t>(static_cast<std::int32_t>(tick - 4320) * (960 + later) / 960);
        return ticks;
    };
    GapTake take;
    take.taps = shifted(joined(every(480, 0, 4800), {}, every(480, 5280, 10080)));
    const std::vector<std::uint32_t> ticks =
        eighthsGoOn ? every(240, 0, 10080) : joined(every(240, 0, 4320), {4320, 4800}, every(240, 5280, 10080));
    std::vector<PlayedNote> notes;
    for (const std::uint32_t score : ticks)
        notesAt(score, shifted({score}).front(), notes);
    std::vector<PlayedNote> tapNotes;
    for (const std::uint32_t tick : take.taps)
        tapNotes.push_back({tick / 960.0, tick, 37, 100});
    take.reading = readTaps(tapNotes, onsetsOf(notes), true, beatsPerBar);
    return take;
}

// The taps kept where they were, the gap read as `beats`, and only it named.
void expectGapRead(const GapTake& take, std::uint32_t beats, OddGap why)
{
    ASSERT_EQ(take.reading.ticks, take.taps);
    std::vector<std::uint32_t> expected(take.taps.size() - 1, 1);
    expected[9] = beats;
    EXPECT_EQ(take.reading.beats, expected);
    ASSERT_EQ(take.reading.odd.size(), 1u);
    EXPECT_EQ(take.reading.odd[0].tap, 9u);
    EXPECT_EQ(take.reading.odd[0].why, why);
}

// A piece in 3/4 (480 ticks a beat, 960 a second): eighths, a strong low
// chord on every downbeat, and a bar whose beats slow down (4320 to 5280,
// a quarter halfway). Where a tap was missed there, the next downbeat
// sounds at 5760; where the player slowed one beat down, at 6240. The
// notes in the gap alone cannot tell (its eighths are gone either way);
// the bar lines after it can. Or the eighths go on through the gap,
// quicker: a gap of 5/6 of two beats, the notes keeping their pace but
// the gap too short to show a missed tap by itself.
TEST(Taps, AGapTheNotesLeaveOpenIsReadAsTheBarLinesReadBest)
{
    const struct {
        const char* what;
        std::uint32_t downbeatsFrom; // after the gap, before `later`
        std::uint32_t beatsPerBar;
        std::int32_t later;          // ticks the gap is longer, all after it later
        std::uint32_t beats;         // of the gap
        OddGap why;
        bool eighthsGoOn = false;    // through the gap, in step with it
    } cases[] = {
        {"the downbeats go on a beat after the gap ends: a missed tap", 5760, 3, 0, 2, OddGap::FilledByBars},
        {"the downbeats go on two beats after it: a slowed beat", 6240, 3, 0, 1, OddGap::KeptByBars},
        {"without the bar, the notes alone keep it one beat", 5760, 0, 0, 1, OddGap::KeptLong},
        {"a gap of 2.4 beats, the downbeats a beat after it: a missed tap and a beat slowed", 5760, 3, 180, 2,
         OddGap::FilledByBars},
        {"a gap of 2.4 beats, the downbeats two beats after it: a slowed beat", 6240, 3, 180, 1, OddGap::KeptByBars},
        {"a quicker gap, its eighths going on, the downbeats a beat after it: a missed tap", 5760, 3, -160, 2,
         OddGap::FilledByBars, true},
        {"the same without the bar: one beat", 5760, 0, -160, 1, OddGap::KeptLong, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const GapTake take =
            gapTake(c.later, c.eighthsGoOn, c.beatsPerBar, [&](std::uint32_t score, std::uint32_t tick, auto& notes) {
                const bool downbeat = score < 4800 ? score % 1440 == 0
                                                   : score >= c.downbeatsFrom && (score - c.downbeatsFrom) % 1440 == 0;
                if (downbeat)
                    for (const std::uint8_t key : std::array<std::uint8_t, 3>{36, 48, 55})
                        notes.push_back({tick / 960.0, tick, key, 110});
                else
                    notes.push_back({tick / 960.0, tick, 72, 70});
            });
        expectGapRead(take, c.beats, c.why);
    }
}

// A piece in 4/4 of light eighths, the eighth on a downbeat struck harder,
// and a gap of two beats (4320 to 5280) in which a tap was missed. After
// it, of three accents, two fall where a missed tap puts the downbeats and
// one where a slowed beat does: the bar lines lean a downbeat's worth to a
// missed tap. That is enough where the eighths go on through the gap in
// their pace and number, the gap a little quick; not where it holds two
// quarters, as a slowed beat would.
TEST(Taps, AGapWhoseNotesGoOnNeedsLessOfTheBarLines)
{
    const struct {
        const char* what;
        std::int32_t later;  // ticks the gap is longer, all after it later
        bool eighthsGoOn;    // through the gap, in step with it
        std::uint32_t beats; // of the gap
        OddGap why;
    } cases[] = {
        {"the eighths go on: a missed tap", -160, true, 2, OddGap::FilledByBars},
        {"two quarters in the gap: a slowed beat", 0, false, 1, OddGap::KeptByBars},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const GapTake take = gapTake(c.later, c.eighthsGoOn, 4, [](std::uint32_t score, std::uint32_t tick, auto& notes) {
            const bool accent = score < 4800 ? score % 1920 == 0 : score == 5760 || score == 8160 || score == 9600;
            notes.push_back({tick / 960.0, tick, 72, static_cast<std::uint8_t>(accent ? 80 : 40)});
        });
        expectGapRead(take, c.beats, c.why);
    }
}

// A piece in 4/4 (480 ticks a beat, 960 a second) of sixteenths at each
// beat's pace, a strong low chord on every downbeat: two bars, a bar that
// slows down (beats of 600 to 960 ticks), and a tap missed just as the
// player takes up the tempo again (6960 to 7920, two beats of 480). The
// beats on either side of the gap keep no one pace, but the gap is two of
// those after it and its sixteenths go on: the bar lines decide.
TEST(Taps, AMissedTapWhereTheTempoIsTakenUpAgainIsLeftToTheBarLines)
{
    const struct {
        const char* what;
        std::uint32_t downbeatsFrom; // after the gap
        std::uint32_t beats;         // of the gap
        OddGap why;
    } cases[] = {
        {"the downbeats a beat after the gap: a missed tap", 8880, 2, OddGap::FilledByBars},
        {"the downbeats two beats after it: one beat", 9360, 1, OddGap::KeptByBars},
    };
    const std::vector<std::uint32_t> beats =
        joined(every(480, 0, 3840), {3840, 4440, 5160, 6000, 6960, 7440}, every(480, 7920, 13680));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PlayedNote> notes;
        for (std::size_t k = 0; k + 1 < beats.size(); ++k) {
            const std::uint32_t beat = beats[k];
            const bool downbeat = beat < 7440 ? k % 4 == 0 : beat >= c.downbeatsFrom && (beat - c.downbeatsFrom) % 1920 == 0;
            if (downbeat)
                for (const std::uint8_t key : std::array<std::uint8_t, 3>{36, 48, 55})
                    notes.push_back({beat / 960.0, beat, key, 110});
            for (std::uint32_t j = 0; j < 4; ++j) {
                const std::uint32_t tick = beat + j * (beats[k + 1] - beat) / 4;
                notes.push_back({tick / 960.0, tick, 72, 70});
            }
        }
        std::vector<PlayedNote> taps;
        for (const std::uint32_t tick : beats)
            if (tick != 7440)
                taps.push_back({tick / 960.0, tick, 37, 100});
        const TapReading reading = readTaps(taps, onsetsOf(notes), true, 4);
        std::vector<std::uint32_t> expected(taps.size() - 1, 1);
        expected[12] = c.beats;
        EXPECT_EQ(reading.beats, expected);
        std::vector<std::pair<std::size_t, OddGap>> odd;
        for (const OddBeat& o : reading.odd)
            odd.emplace_back(o.tap, o.why);
        // The slowest beat before the gap is named as long too.
        EXPECT_EQ(odd, (std::vector<std::pair<std::size_t, OddGap>>{{11, OddGap::KeptLong}, {12, c.why}}));
    }
}

// A sparse piece in 4/4 (480 ticks a beat, 960 a second): the same low
// chord on a few beats, most taps on rests, and a silent gap of two beats
// (4320 to 5280). After it the chord sounds on the four downbeats a missed
// tap would give (5760, 7680, 9600, 11520) and on three of the four a
// slowed beat would give (6240, 8160, 10080, not 12000): the bar lines
// lean a little to a missed tap, too little to pay for a beat added over
// a rest. The reading must not depend on how few taps around have a note.
TEST(Taps, BarLinesOverMostlyRestsWeighAsMuchAsOverNotes)
{
    const std::vector<std::uint32_t> taps = joined(every(480, 0, 4800), {}, every(480, 5280, 12960));
    std::vector<PlayedNote> notes;
    for (const std::uint32_t tick : {0u, 1920u, 3840u, 5760u, 6240u, 7680u, 8160u, 9600u, 10080u, 11520u})
        for (const std::uint8_t key : std::array<std::uint8_t, 3>{36, 48, 55})
            notes.push_back({tick / 960.0, tick, key, 110});
    std::vector<PlayedNote> tapNotes;
    for (const std::uint32_t tick : taps)
        tapNotes.push_back({tick / 960.0, tick, 37, 100});
    const TapReading reading = readTaps(tapNotes, onsetsOf(notes), true, 4);
    ASSERT_EQ(reading.ticks, taps);
    std::vector<std::uint32_t> beats(taps.size() - 1, 1);
    EXPECT_EQ(reading.beats, beats);
    ASSERT_EQ(reading.odd.size(), 1u);
    EXPECT_EQ(reading.odd[0].tap, 9u);
    EXPECT_EQ(reading.odd[0].why, OddGap::KeptByBars);
}

// ---- Beats found in onsets --------------------------------------------------

// A steady piece: a strong low chord on each downbeat (unless not
// `marked`: every chord alike), a chord on every beat, eighths between, at
// `beat` seconds a beat, swinging by `drift` of it over 16 beats; beat
// `held` (if any) is a chord held `hold` times as long, with no eighth in
// it; with a `ritardando` above 1, the last four beats of every sixteen
// grow longer, the j-th 1 + (ritardando - 1) (j / 4)^2 times, and the
// next begins a tempo.
struct SteadyPiece {
    std::vector<Onset> onsets;
    std::vector<double> beats; // when each beat's chord sounds
};
SteadyPiece steadyPiece(double beat, std::size_t beats, std::uint32_t beatsPerBar, double drift, std::size_t held,
                        double hold, bool marked, double ritardando = 1)
{
    SteadyPiece piece;
    std::vector<PlayedNote> notes;
    double at = 0.5;
    for (std::size_t k = 0; k < beats; ++k) {
        const double j = static_cast<double>(k % 16) - 11;
        const double slower = j > 0 ? 1 + (ritardando - 1) * (j / 4) * (j / 4) : 1;
        const double length = beat * (1 + drift * ((k / 8) % 2 == 0 ? 1 : -1)) * (k == held ? hold : 1) * slower;
        const bool downbeat = marked && k % beatsPerBar == 0;
        piece.beats.push_back(at);
        notes.push_back({at, static_cast<std::uint32_t>(at * 960), static_cast<std::uint8_t>(downbeat ? 36 : 55),
                         static_cast<std::uint8_t>(downbeat ? 110 : 80)});
        notes.push_back({at, static_cast<std::uint32_t>(at * 960), 72, 80});
        if (k != held)
            notes.push_back({at + length / 2, static_cast<std::uint32_t>((at + length / 2) * 960), 76, 60});
        at += length;
    }
    const GrowingArray<Onset> onsets = onsetsOf(notes);
    piece.onsets.assign(onsets.begin(), onsets.end());
    return piece;
}

TEST(FoundBeats, FollowTheBeatItsLevelAndTheDownbeat)
{
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const struct {
        const char* what;
        double beat;
        std::uint32_t beatsPerBar;
        double drift;
        std::size_t held = kNone;
        double hold = 1;
        bool marked = true;
        double ritardando = 1;
        double said = 0; // the beat's seconds, as --tempo says them
    } cases[] = {
        {"4/4 at 100 a minute", 0.6, 4, 0},
        {"3/4 at 140 a minute", 60 / 140.0, 3, 0},
        {"4/4 at 70 a minute, drifting 8 %", 60 / 70.0, 4, 0.08},
        // A beat alone cannot tell a held chord from two beats; counted in
        // bars, the next bar's low chord stays a downbeat.
        {"4/4 at 120 a minute, a bar's last chord held 1.6 times", 0.5, 4, 0, 23, 1.6},
        // Nothing marks the bars: the first beat begins one, no pickup.
        {"4/4 at 100 a minute, every chord alike", 0.6, 4, 0, kNone, 1, false},
        // A ritardando is followed beat by beat, none added where it slows.
        {"4/4 at 100 a minute, every four bars slowing to 1.6 times", 0.6, 4, 0, kNone, 1, true, 1.6},
        // Slower than beats are usually counted: found where the tempo says.
        {"2/4 at 20 a minute, the tempo said", 3.0, 2, 0.04, kNone, 1, true, 1, 3.0},
        // Quick quarters, two of which repeat as well as one: in a bar of
        // three, a beat of two would leave the bar a beat and a half.
        {"3/4 at 300 a minute", 0.2, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SteadyPiece piece = steadyPiece(c.beat, 64, c.beatsPerBar, c.drift, c.held, c.hold, c.marked, c.ritardando);
        const FoundBeats found = findBeats(piece.onsets, Metre{c.beatsPerBar, 2, c.said});
        // Every beat on its chord, and none between two chords.
        ASSERT_GE(found.seconds.size(), 62u);
        std::vector<std::size_t> chord;
        for (const double b : found.seconds) {
            const auto after = std::lower_bound(piece.beats.begin(), piece.beats.end(), b - 0.03);
            if (after != piece.beats.end() && std::abs(*after - b) < 0.03)
                chord.push_back(static_cast<std::size_t>(after - piece.beats.begin()));
        }
        ASSERT_GE(chord.size(), found.seconds.size() - 1);
        for (std::size_t k = 1; k < chord.size(); ++k)
            EXPECT_EQ(chord[k], chord[k - 1] + 1) << "after beat " << chord[k - 1];
        const auto between = std::count_if(found.seconds.begin(), found.seconds.end(), [&](double b) {
            return b > piece.beats[chord.front()] - 0.03 && b < piece.beats[chord.back()] + 0.03;
        });
        EXPECT_EQ(static_cast<std::size_t>(between), chord.size()) << "a beat between two chords";
        const double first = found.seconds[found.firstDownbeat];
        std::size_t k = 0;
        while (std::abs(piece.beats[k] - first) > 0.03 && k + 1 < piece.beats.size())
            ++k;
        EXPECT_EQ(k % c.beatsPerBar, 0u) << "the first downbeat is beat " << k;
    }
}

// How many of the beats found lie within 30 ms of one of beats (rising).
std::size_t foundOn(std::span<const double> found, const std::vector<double>& beats)
{
    std::size_t on = 0;
    for (const double b : found) {
        const auto after = std::lower_bound(beats.begin(), beats.end(), b - 0.03);
        on += after != beats.end() && std::abs(*after - b) < 0.03;
    }
    return on;
}

// Quarter notes in 4/4 under loud chords on the first, fourth and seventh
// eighth of every bar (3 + 3 + 2, a tresillo): the chords repeat every
// three eighths most of the bar, a period half as long again as the beat.
// The beats stay on the quarters, the tempo said or not, never slipping to
// the chords' period.
TEST(FoundBeats, KeepTheBeatUnderAThreeTwoAccentPattern)
{
    constexpr double kBeat = 0.5;
    std::vector<PlayedNote> notes;
    std::vector<double> beats;
    for (std::size_t e = 0; e < 48 * 8; ++e) {
        const double at = 0.5 + kBeat * static_cast<double>(e) / 2;
        if (e % 2 == 0) {
            beats.push_back(at);
            notes.push_back({at, static_cast<std::uint32_t>(at * 960), 72, 50, 0.1});
        }
        if (e % 8 == 0 || e % 8 == 3 || e % 8 == 6)
            for (const std::uint8_t key : std::array<std::uint8_t, 3>{40, 52, 59})
                notes.push_back({at, static_cast<std::uint32_t>(at * 960), key, 110, 0.1});
    }
    const GrowingArray<Onset> onsets = onsetsOf(notes);
    for (const double said : {0.0, kBeat}) {
        SCOPED_TRACE(said > 0 ? "the tempo said" : "no tempo said");
        const FoundBeats found = findBeats({onsets.begin(), onsets.end()}, Metre{4, 2, said});
        const std::size_t onBeats = foundOn(found.seconds, beats);
        EXPECT_EQ(found.seconds.size(), beats.size());
        EXPECT_EQ(onBeats, beats.size());
    }
}

// An accompaniment of "oom-pah": a low note held through most of each beat,
// a chord of two short notes between. The chords are struck harder and
// with more notes, so that by their strength alone the off-beats would be
// the beats; the notes held mark the beat. Only the tempo is said, not
// the phase.
TEST(FoundBeats, StandOnTheNotesHeldNotOnTheShortChordsBetween)
{
    constexpr double kBeat = 0.5;
    std::vector<PlayedNote> notes;
    std::vector<double> beats;
    for (std::size_t k = 0; k < 64; ++k) {
        const double at = 0.5 + kBeat * static_cast<double>(k);
        beats.push_back(at);
        notes.push_back({at, static_cast<std::uint32_t>(at * 960), 43, 70, 0.9 * kBeat});
        for (const std::uint8_t key : std::array<std::uint8_t, 2>{64, 67})
            notes.push_back({at + kBeat / 2, static_cast<std::uint32_t>((at + kBeat / 2) * 960), key, 100, 0.08});
    }
    const GrowingArray<Onset> onsets = onsetsOf(notes);
    const FoundBeats found = findBeats({onsets.begin(), onsets.end()}, Metre{4, 2, kBeat});
    ASSERT_GE(found.seconds.size(), 60u);
    const std::size_t onHeld = foundOn(found.seconds, beats);
    EXPECT_GE(onHeld, found.seconds.size() - 1) << "of " << found.seconds.size() << " beats";
}

// A syncopated accompaniment: a short low note on each beat, and a chord of
// four notes, louder, struck a fraction of a beat after it. By their
// strength alone the chords would be the beats; the bass keeps the beat.
// Only the tempo is said, not the phase. Where only the second half is
// syncopated (the chords on the beat before), the beats move there alone,
// all but a few where the one passage gives way to the other.
TEST(FoundBeats, StandOnTheBassWhereTheChordsAreStruckOffTheBeat)
{
    constexpr double kBeat = 0.6;
    constexpr std::size_t kBeats = 192;
    struct Row {
        const char* name;
        double chordAfter; // of a beat
        Metre metre;
        std::size_t syncopatedFrom = 0; // the first beat whose chord comes late
        std::size_t offAtMost = 1;
    };
    const Row rows[] = {
        {"chords a quarter of a beat late, 2/2", 0.25, Metre{2, 2, kBeat}},
        {"chords a third of a beat late, 4/4", 0.3, Metre{4, 2, kBeat}},
        {"chords two thirds of a beat late, 6/8", 2.0 / 3, Metre{2, 3, kBeat}},
        {"chords a quarter of a beat late from the middle on, 4/4", 0.25, Metre{4, 2, kBeat}, kBeats / 2, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<PlayedNote> notes;
        std::vector<double> beats;
        for (std::size_t k = 0; k < kBeats; ++k) {
            const double at = 0.5 + kBeat * static_cast<double>(k);
            beats.push_back(at);
            notes.push_back({at, static_cast<std::uint32_t>(at * 960), static_cast<std::uint8_t>(40 + k % 5), 60, 0.05});
            const double chord = at + (k >= row.syncopatedFrom ? kBeat * row.chordAfter : 0);
            for (const std::uint8_t key : std::array<std::uint8_t, 4>{64, 69, 72, 76})
                notes.push_back({chord, static_cast<std::uint32_t>(chord * 960), key, 90, 0.05});
        }
        const GrowingArray<Onset> onsets = onsetsOf(notes);
        const FoundBeats found = findBeats({onsets.begin(), onsets.end()}, row.metre);
        ASSERT_GE(found.seconds.size(), kBeats - 6);
        const std::size_t onBass = foundOn(found.seconds, beats);
        EXPECT_GE(onBass + row.offAtMost, found.seconds.size()) << onBass << " of " << found.seconds.size() << " beats";
    }
}

// ---- Whole runs -------------------------------------------------------------

std::vector<std::uint8_t> bytesOfSong(MidiSong song)
{
    ByteWriter out;
    EXPECT_EQ(writeSmf(song, out), 0);
    return {out.bytes().begin(), out.bytes().end()};
}

MidiSong songOfBytes(std::span<const std::uint8_t> bytes)
{
    MidiSong song;
    std::ostringstream ignored;
    setConsoleSink(&ignored);
    EXPECT_EQ(song.loadSmf(bytes), 0);
    setConsoleSink(nullptr);
    song.setTimingMode(TimingMode::Absolute);
    return song;
}

// Note-ons of key `key` (cycling through `keys` keys above it) at each tick.
MidiTrack notesAt(const std::vector<std::uint32_t>& ticks, std::uint8_t key, std::uint8_t keys = 1)
{
    MidiTrack track;
    for (std::size_t i = 0; i < ticks.size(); ++i)
        track.append({ticks[i], 0x99, static_cast<std::uint8_t>(key + i % keys), 100, {}});
    track.append({ticks.empty() ? 0 : ticks.back() + 1, kMetaStatus, kMetaEndOfTrack, 0, {}});
    return track;
}

// Swung eighths: long and short in turn, five to three.
std::vector<std::uint32_t> swung(std::uint32_t from, std::uint32_t to)
{
    std::vector<std::uint32_t> ticks;
    for (std::uint32_t t = from; t < to; t += 480) {
        ticks.push_back(t);
        ticks.push_back(t + 300);
    }
    return ticks;
}

// With beats found in the notes, a track that looks like taps is taken as
// the taps; one that only resembles them is a part of the music. The
// page's view of the song marks the same track.
TEST(TapLikeTrack, IsATapAlongOfTheWholeTakeAndNothingElse)
{
    const struct {
        const char* what;
        MidiTrack candidate;
        std::optional<std::size_t> found;
    } cases[] = {
        {"a note on every beat, on one key, from the first note to the last", notesAt(every(480, 0, 19200), 37), 2},
        {"as steady, but a fill over a third of the take", notesAt(every(480, 9600, 16320), 38), std::nullopt},
        {"a hi-hat in swung eighths over the whole take", notesAt(swung(0, 19200), 42), std::nullopt},
        {"a part on many keys", notesAt(every(480, 0, 19200), 60, 5), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MidiSong song = songIn({"tempo:1000000@0 ts:4/4@0 eot@19200"});
        song.tracks.push_back(notesAt(every(240, 0, 19200), 60, 12));
        song.tracks.push_back(c.candidate);
        SongSkeleton skeleton;
        skeleton.song = songOfBytes(bytesOfSong(std::move(song)));
        skeleton.holdWhole(true);
        EXPECT_EQ(tapLikeTrack(skeleton), c.found);
        // The page marks the tracks it offers by the same judgement.
        EXPECT_EQ(viewOf(skeleton.song).tapLike, (std::vector<std::uint8_t>{0, 0, c.found ? std::uint8_t{1} : std::uint8_t{0}}));
    }
}

// The playing time from tick 0 to every tick of a song's tempo map (formats
// 0 and 1), in microseconds times the division: whole numbers, exact.
class PlayingTime {
public:
    explicit PlayingTime(const MidiSong& song)
    {
        for (const MidiTrack& track : song.tracks)
            for (const MidiEvent& e : track.toEvents())
                if (isMeta(e.status, e.data1, kMetaTempo) && e.payload.size() >= 3)
                    changes_.push_back(
                        {e.tick, std::uint32_t{e.payload[0]} << 16 | std::uint32_t{e.payload[1]} << 8 | e.payload[2]});
        std::stable_sort(changes_.begin(), changes_.end(), [](auto a, auto b) { return a.first < b.first; });
    }
    std::uint64_t at(std::uint32_t tick) const
    {
        std::uint64_t time = 0;
        std::uint32_t from = 0;
        std::uint32_t tempo = kDefaultMicrosecondsPerQuarter;
        for (const auto& [changeTick, changeTempo] : changes_) {
            if (changeTick >= tick)
                break;
            time += std::uint64_t{tempo} * (changeTick - from);
            from = changeTick;
            tempo = changeTempo;
        }
        return time + std::uint64_t{tempo} * (tick - from);
    }
    // The tempo in force just after tick: how long one tick there plays.
    std::uint32_t tempoAfter(std::uint32_t tick) const
    {
        std::uint32_t tempo = kDefaultMicrosecondsPerQuarter;
        for (const auto& [changeTick, changeTempo] : changes_)
            if (changeTick <= tick)
                tempo = changeTempo;
        return tempo;
    }

private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> changes_;
};

std::vector<std::uint32_t> noteOnTicks(const MidiTrack& track)
{
    std::vector<std::uint32_t> ticks;
    for (const MidiEvent& e : track.toEvents())
        if ((e.status & 0xF0) == 0x90 && e.data2 != 0)
            ticks.push_back(e.tick);
    return ticks;
}

struct BeatCase {
    const char* what;
    std::vector<const char*> tracks;
    std::vector<std::string> arguments;
    std::vector<std::uint32_t> tapsAfter; // output ticks of the tap track's note-ons
    std::vector<const char*> firstTrackAfter;
    std::uint32_t firstMeasureMovedTo = 0; // 0: the first tap stayed where asked
};

// The taps land on the beats; every note-on of every other track plays
// when it did, to within one output tick (its position is rounded down)
// and one microsecond.
TEST(BeatMapRun, TapsLandOnTheBeatsAndEveryNotePlaysWhenItDid)
{
    const BeatCase cases[] = {
        {"a steady take slower than the grid",
         {"tempo:500000@0 ts:4/4@0 eot@3000", "on@0 off@10 on@600 off@610 on@1200 off@1210 on@1800 off@1810 eot@1810",
          "on@300 off@900 on@2999 eot@3000"},
         {"--beats=1"},
         {0, 480, 960, 1440},
         {"tempo:625000@0 ts:4/4@0 tempo:625000@480 tempo:625000@960 tempo:625000@1440 eot@2400"}},
        {"a take that drifts, with its taps named by the track's name",
         {"tempo:500000@0 ts:4/4@0 eot@2000", "ff03[54617073]@0 on@0 on@450 on@1000 on@1400 on@2000 eot@2000",
          "on@200 off@700 on@1700 eot@2000"},
         {"--beats=Taps"},
         {0, 480, 960, 1440, 1920},
         {}},
        {"a pickup before the first tap goes into a bar in front",
         {"tempo:500000@0 ts:4/4@0 eot@4000", "on@1000 on@1500 on@2000 on@2500 eot@2500",
          "on@300 off@500 on@1000 off@1500 eot@4000"},
         {"--beats=1"},
         {1920, 2400, 2880, 3360},
         {},
         2},
        {"a note at tick 0 a hair before the first tap: the tap moves onto it",
         {"tempo:500000@0 ts:4/4@0 ff03[41]@0 eot@3000", "on@8 on@508 on@1008 eot@1008", "on@0 off@400 eot@3000"},
         {"--beats=1"},
         {7, 480, 960},
         {"tempo:529166@0 ts:4/4@0 ff03[41]@0 tempo:520834@480 tempo:520920@960 eot@2872"}},
        {"a note at tick 0 well before the first tap: a bar in front plays in no time, the setup stays at 0",
         {"tempo:500000@0 ts:4/4@0 ff03[41]@0 eot@3000", "on@150 on@650 on@1150 eot@1150", "on@0 off@400 eot@3000"},
         {"--beats=1"},
         {1920, 2400, 2880},
         {"tempo:27@0 ts:4/4@0 ff03[41]@0 tempo:520500@1776 tempo:520833@1920 tempo:520833@2400 tempo:520833@2880 "
          "eot@4656"},
         2},
        {"a track that ends at tick 0 ends after its note when bars go in front",
         {"tempo:500000@0 ts:4/4@0 eot@3000", "on@150 on@650 on@1150 eot@1150", "on@0 eot@0"},
         {"--beats=1"},
         {1920, 2400, 2880},
         {},
         2},
        {"silence before the first tap without a note before it: a bar in front holds it",
         {"tempo:500000@0 ts:4/4@0 eot@3000", "on@1000 on@1500 on@2000 eot@2000", "on@1000 off@2000 eot@3000"},
         {"--beats=1"},
         {1920, 2400, 2880},
         {},
         2},
        {"the first tap on measure 3, eighths, in 3/4",
         {"tempo:400000@0 ts:3/4@0 eot@3000", "on@500 on@1000 on@1500 eot@1500", "on@700 off@1200 eot@3000"},
         {"--beats=1", "--first=3", "--beat=8"},
         {2880, 3120, 3360},
         {}},
        {"dotted quarters and a held note: the long gap stays one beat",
         {"tempo:500000@0 ts:6/8@0 eot@4000", "on@0 on@600 on@1200 on@2400 on@3000 on@3600 eot@3600",
          "on@100 off@3500 eot@4000"},
         {"--beat=4.", "--beats=1"},
         {0, 720, 1440, 2160, 2880, 3600},
         {}},
        {"dotted quarters and a missed tap where the eighths go on",
         {"tempo:500000@0 ts:6/8@0 eot@4000", "on@0 on@600 on@1200 on@2400 on@3000 on@3600 eot@3600",
          "on@0 on@200 on@400 on@600 on@800 on@1000 on@1200 on@1400 on@1600 on@1800 on@2000 on@2200 on@2400 "
          "on@2600 on@2800 on@3000 on@3200 on@3400 on@3600 eot@4000"},
         {"--beat=4.", "--beats=1"},
         {0, 720, 1440, 2880, 3600, 4320},
         {}},
        {"a tempo change between two taps",
         {"tempo:500000@0 ts:4/4@0 tempo:250000@700 eot@2000", "on@0 on@500 on@1000 on@1500 eot@1500",
          "on@600 off@800 on@900 eot@2000"},
         {"--beats=1"},
         {0, 480, 960, 1440},
         {}},
    };
    for (const BeatCase& c : cases) {
        SCOPED_TRACE(c.what);
        MidiSong input = songIn({});
        for (const char* track : c.tracks)
            input.tracks.push_back(notation::trackIn(track));
        const std::vector<std::uint8_t> inputBytes = bytesOfSong(input);
        const MidiSong before = songOfBytes(inputBytes);

        const BytesRun run = runOnBytes(inputBytes, c.arguments);
        ASSERT_EQ(run.status, 0) << run.console;
        if (c.firstMeasureMovedTo != 0)
            EXPECT_NE(run.console.find(std::to_string(c.firstMeasureMovedTo) + std::string(text(Text::FirstTapMovedEnd))),
                      std::string::npos);
        else
            EXPECT_EQ(run.console.find(std::string(text(Text::FirstTapMovedEnd))), std::string::npos);
        const MidiSong after = songOfBytes(run.output);
        ASSERT_EQ(after.tracks.size(), before.tracks.size());
        EXPECT_EQ(noteOnTicks(after.tracks[1]), c.tapsAfter);
        for (std::size_t t = 0; t < c.firstTrackAfter.size(); ++t)
            EXPECT_EQ(describe(after.tracks[t]), c.firstTrackAfter[t]);

        const PlayingTime timeBefore(before);
        const PlayingTime timeAfter(after);
        const std::uint64_t division = before.division;
        // From the first note on, whatever went in front: bars in front
        // of a note at tick 0 play in a tenth of a millisecond at most.
        for (std::size_t t = 1; t < before.tracks.size(); ++t) {
            const std::vector<std::uint32_t> in = noteOnTicks(before.tracks[t]);
            const std::vector<std::uint32_t> out = noteOnTicks(after.tracks[t]);
            ASSERT_EQ(in.size(), out.size());
            for (std::size_t i = 0; i < in.size(); ++i) {
                const auto inTime = static_cast<std::int64_t>(timeBefore.at(in[i]));
                const auto outTime = static_cast<std::int64_t>(timeAfter.at(out[i]));
                const std::int64_t oneTick = timeAfter.tempoAfter(out[i]);
                EXPECT_LE(std::abs(inTime - outTime), oneTick + 101 * static_cast<std::int64_t>(division))
                    << "track " << t << " note-on " << i << " at " << in[i] << " -> " << out[i];
            }
        }
    }
}

// A beat map has a segment for every beat: thousands in a long take. The
// rounding of each beat's tempo is carried into the next, so the playing
// time at every tap stays within one microsecond of the input's, and the
// last tap is no further off than the first.
TEST(BeatMapRun, TimingDoesNotAccumulateOverThousandsOfBeats)
{
    std::mt19937 random(18);
    std::uniform_int_distribution<std::uint32_t> gap(397, 563);
    std::string taps = "ff03[54617073]@0";
    std::string notes;
    std::uint32_t tick = 0;
    std::vector<std::uint32_t> tapTicks;
    for (int k = 0; k < 3000; ++k) {
        taps += " on@" + std::to_string(tick);
        tapTicks.push_back(tick);
        if (k % 7 == 3)
            notes += " on@" + std::to_string(tick + gap(random) / 3);
        tick += gap(random);
    }
    const std::string end = " eot@" + std::to_string(tick);
    // Tempo changes of the input between taps, as a sequencer's own tempo map may have.
    const std::string conductor = "tempo:500000@0 ts:4/4@0 tempo:480000@100001 tempo:510000@700003" + end;
    MidiSong input = songIn({conductor, taps + end, notes.substr(1) + end});
    const std::vector<std::uint8_t> inputBytes = bytesOfSong(input);
    const BytesRun run = runOnBytes(inputBytes, std::vector<std::string>{"--beats=Taps"});
    ASSERT_EQ(run.status, 0) << run.console;
    const MidiSong after = songOfBytes(run.output);
    const std::vector<std::uint32_t> tapsAfter = noteOnTicks(after.tracks[1]);
    ASSERT_EQ(tapsAfter.size(), tapTicks.size());

    const PlayingTime timeBefore(songOfBytes(inputBytes));
    const PlayingTime timeAfter(after);
    const std::int64_t oneMicrosecond = input.division;
    std::int64_t firstError = 0;
    std::int64_t lastError = 0;
    for (std::size_t k = 0; k < tapTicks.size(); ++k) {
        ASSERT_EQ(tapsAfter[k], k * 480);
        const auto error =
            static_cast<std::int64_t>(timeBefore.at(tapTicks[k])) - static_cast<std::int64_t>(timeAfter.at(tapsAfter[k]));
        ASSERT_GE(error, 0) << "tap " << k;
        ASSERT_LT(error, oneMicrosecond) << "tap " << k;
        (k == 0 ? firstError : lastError) = error;
    }
    EXPECT_LE(lastError, firstError + oneMicrosecond);
}

TEST(BeatMapRun, OptionsShapeTheOutput)
{
    MidiSong input = songIn({"tempo:500000@0 ts:4/4@0 eot@2000", "ff03[54617073]@0 on@0 off@5 on@400 off@405 on@800 eot@800",
                             "on@100 off@700 eot@2000"},
                            1, 96);
    const std::vector<std::uint8_t> bytes = bytesOfSong(input);

    const BytesRun dropped = runOnBytes(bytes, std::vector<std::string>{"--drop-beats", "--beats=1"});
    ASSERT_EQ(dropped.status, 0) << dropped.console;
    const MidiSong withoutTaps = songOfBytes(dropped.output);
    ASSERT_EQ(withoutTaps.tracks.size(), 2u);
    EXPECT_EQ(describe(withoutTaps.tracks[1]), "on@24 off@168 eot@480");

    // At a finer division every position is first scaled exactly; a beat is
    // then 960 ticks.
    const BytesRun finer = runOnBytes(bytes, std::vector<std::string>{"--division=960", "--beats=1"});
    ASSERT_EQ(finer.status, 0) << finer.console;
    const MidiSong atFiner = songOfBytes(finer.output);
    EXPECT_EQ(atFiner.division, 960);
    EXPECT_EQ(describe(atFiner.tracks[1]), "ff03[54617073]@0 on@0 off@12 on@960 off@972 on@1920 eot@1920");
    EXPECT_EQ(describe(atFiner.tracks[2]), "on@240 off@1680 eot@4800");

    // The summary counts the note-ons, the beats they were put on, the
    // double taps and the missed ones.
    std::string summary = std::string(text(Text::BeatSummary)) + "3" + std::string(text(Text::BeatSummaryBeats)) +
                          "3" + std::string(text(Text::BeatSummaryDoubles)) + "0" +
                          std::string(text(Text::BeatSummaryMissed)) + "0" + std::string(text(Text::BeatSummaryEnd)) +
                          "\ndone.\n";
    EXPECT_TRUE(finer.console.ends_with(summary)) << finer.console;
}

// Without --beat, the beats found are counted as the time signature counts
// them: in 6/8 a dotted quarter, three eighths, the first of them marked
// by a low chord; in a simple metre, its unit.
TEST(BeatMapRun, BeatsFoundAreTheBeatsTheTimeSignatureCounts)
{
    MidiSong input = songIn({"tempo:480000@0 ts:6/8@0 eot@11520"});
    MidiTrack played;
    for (std::uint32_t k = 0; k < 48; ++k) {
        if (k % 3 == 0) {
            for (const std::uint8_t key : {std::uint8_t{36}, std::uint8_t{48}, std::uint8_t{60}})
                played.append({240 * k, 0x90, key, 110, {}});
        } else {
            played.append({240 * k, 0x90, 72, 50, {}});
        }
    }
    played.append({11520, kMetaStatus, kMetaEndOfTrack, 0, {}});
    input.tracks.push_back(played);
    const BytesRun run = runOnBytes(bytesOfSong(input), std::vector<std::string>{"--beats=auto", "--write-beats"});
    ASSERT_EQ(run.status, 0) << run.console;
    const MidiSong output = songOfBytes(run.output);
    const std::vector<std::uint32_t> beats = noteOnTicks(output.tracks.back());
    ASSERT_EQ(beats.size(), 16u);
    for (std::size_t k = 1; k < beats.size(); ++k)
        EXPECT_EQ(beats[k] - beats[k - 1], 720u) << k;
    // The page's view of the song names the same beat.
    EXPECT_EQ(viewOf(songOfBytes(bytesOfSong(input))).countedBeat.note, 4u);
    EXPECT_TRUE(viewOf(songOfBytes(bytesOfSong(input))).countedBeat.dotted);

    const struct {
        std::uint8_t numerator, power;
        std::uint32_t note;
        bool dotted;
    } signatures[] = {{6, 3, 4, true}, {9, 3, 4, true}, {12, 3, 4, true}, {12, 4, 8, true}, {3, 3, 8, false},
                      {2, 1, 2, false}, {4, 2, 4, false}, {3, 2, 4, false}, {6, 2, 4, false}, {0, 2, 4, false},
                      {4, 7, 4, false}};
    for (const auto& c : signatures) {
        const CountedBeat beat = countedBeatOf(c.numerator, c.power);
        EXPECT_EQ(beat.note, c.note) << int(c.numerator) << "/" << (1 << c.power);
        EXPECT_EQ(beat.dotted, c.dotted) << int(c.numerator) << "/" << (1 << c.power);
    }
}

// The open gap of the 3/4 piece above, as a whole take: its tap track
// read with the bars of its time signature, and without them where the
// signature changes while the taps go on.
TEST(BeatMapRun, AnOpenGapIsReadByTheBarsOfOneTimeSignatureOnly)
{
    const std::vector<std::uint32_t> taps = joined(every(480, 0, 4800), {}, every(480, 5280, 10080));
    const std::vector<std::uint32_t> ticks = joined(every(240, 0, 4320), {4320, 4800}, every(240, 5280, 10080));
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "4/4 from tick 7200" : "3/4 throughout");
        MidiSong song = songIn({changed ? "tempo:500000@0 ts:3/4@0 ts:4/4@7200 eot@10080"
                                        : "tempo:500000@0 ts:3/4@0 eot@10080"});
        MidiTrack notes, tapped;
        for (const std::uint32_t tick : ticks) {
            const bool downbeat = tick < 4800 ? tick % 1440 == 0 : tick >= 5760 && (tick - 5760) % 1440 == 0;
            const std::vector<std::uint8_t> keys = downbeat ? std::vector<std::uint8_t>{36, 48, 55}
                                                            : std::vector<std::uint8_t>{72};
            for (const std::uint8_t key : keys)
                notes.append(tick, 0x90, key, downbeat ? 110 : 70, {});
            for (const std::uint8_t key : keys)
                notes.append(tick + 100, 0x80, key, 0, {});
        }
        notes.append(10080, kMetaStatus, kMetaEndOfTrack, 0, {});
        for (const std::uint32_t tick : taps) {
            tapped.append(tick, 0x99, 37, 100, {});
            tapped.append(tick + 10, 0x89, 37, 0, {});
        }
        tapped.append(10080, kMetaStatus, kMetaEndOfTrack, 0, {});
        song.tracks.push_back(std::move(notes));
        song.tracks.push_back(std::move(tapped));
        const BytesRun run = runOnBytes(bytesOfSong(std::move(song)), std::vector<std::string>{"--beats=2"});
        ASSERT_EQ(run.status, 0) << run.console;
        const auto says = [&](Text t) { return run.console.find(std::string(text(t))) != std::string::npos; };
        EXPECT_EQ(says(Text::OddBeatFilledByBars), !changed);
        EXPECT_EQ(says(Text::OddBeatKeptLong), changed);
    }
}

TEST(BeatMapRun, RefusalsNameWhatIsWrongAndWriteNothing)
{
    const auto fileWith = [](std::initializer_list<std::string_view> tracks, std::uint16_t format = 1,
                             std::uint16_t division = 480) { return bytesOfSong(songIn(tracks, format, division)); };
    const std::vector<std::uint8_t> take =
        fileWith({"tempo:500000@0 eot@2000", "ff03[835e83628376]@0 on@0 on@500 on@1000 eot@1000", "on@10 eot@2000"});
    const auto line = [](std::initializer_list<std::string_view> parts) {
        std::string out;
        for (std::string_view p : parts)
            out += p;
        return out + "\n";
    };
    const struct {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::string> arguments;
        std::string lastLine;
    } cases[] = {
        {"no such track number", take, {"--beats=3"},
         line({text(Text::BeatTrackMissing), "\"3\"", text(Text::BeatTrackMissingEnd)})},
        {"no such track name", take, {"--beats=Click"},
         line({text(Text::BeatTrackMissing), "\"Click\"", text(Text::BeatTrackMissingEnd)})},
        {"fewer than two taps", take, {"--beats=2"}, line({text(Text::TooFewTaps)})},
        {"a ratio beside the taps", take, {"--beats=1", "--", "2"}, line({text(Text::BeatsWithRatio)})},
        {"format 2", fileWith({"tempo:500000@0 eot@10", "on@0 on@500 eot@500"}, 2), {"--beats=1"},
         line({text(Text::BeatsFormatTwo)})},
        {"a beat of no whole number of ticks", fileWith({"eot@10", "on@0 on@500 eot@500"}, 1, 24), {"--beats=1", "--beat=64"},
         line({text(Text::BeatNotWholeTicks)})},
        {"a time-code division", fileWith({"eot@10", "on@0 on@500 eot@500"}, 1, 0xE728), {"--beats=1"},
         line({text(Text::TimeCodeDivision)})},
        {"too few notes to find beats in", fileWith({"tempo:500000@0 eot@10", "on@0 on@480 eot@480"}),
         {"--beats=auto"}, line({text(Text::TooFewNotesForBeats)})},
        // 11 hours 34 minutes from the first note to the last, as one wrong
        // delta time in a damaged file puts them.
        {"notes that last over 11 hours", fileWith({"tempo:500000@0 eot@10", "on@0 on@480 on@960 on@1440 on@40000000 eot@40000000"}),
         {"--beats=auto"}, line({text(Text::NotesTooLongForBeats)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BytesRun run = runOnBytes(c.file, c.arguments);
        EXPECT_EQ(run.status, -1);
        EXPECT_FALSE(run.written);
        EXPECT_TRUE(run.console.ends_with(c.lastLine)) << run.console;
    }
    // A Japanese name typed in UTF-8 finds the track whose name the file holds in Shift-JIS.
    EXPECT_EQ(runOnBytes(take, std::vector<std::string>{"--beats=タップ"}).status, 0);
}

// However a tick is moved (a beat's short products in 32 bits, or the
// exact product and quotient for long distances), it lands where the whole
// number formula puts it.
TEST(SpanMap, EveryTickLandsWhereTheWholeNumberFormulaPutsIt)
{
    std::mt19937 random(21);
    std::vector<TimeMap::Point> points{{0, 0}};
    for (int j = 0; j < 300; ++j)
        points.push_back({points.back().inputTick + std::uniform_int_distribution<std::uint32_t>(300, 700)(random),
                          points.back().outputTick + std::uniform_int_distribution<std::uint32_t>(200, 800)(random)});
    const TimeMap map = TimeMap::throughPoints(points);

    MidiSong song = songIn({"tempo:500000@0"});
    MidiTrack& track = song.tracks.emplace_back();
    std::vector<std::uint32_t> ticks;
    for (std::uint32_t tick = 0; tick < points.back().inputTick; tick += std::uniform_int_distribution<std::uint32_t>(0, 90)(random))
        ticks.push_back(tick);
    // Far past the last point, where the last span's scale goes on.
    for (const std::uint32_t far : {1u << 20, 1u << 24, 3u << 24})
        ticks.push_back(points.back().inputTick + far);
    for (const std::uint32_t tick : ticks)
        track.append(tick, 0x90, 60, 100, {});
    ASSERT_EQ(song.stretchTime(map), 0);

    const std::span<const std::uint32_t> moved = song.tracks[1].ticks();
    ASSERT_EQ(moved.size(), ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const TimeSegment& segment = map.segments()[map.segmentOf(ticks[i])];
        const std::uint64_t expected =
            segment.outputStart + std::uint64_t{ticks[i] - segment.inputStart} * segment.outputSpan / segment.inputSpan;
        ASSERT_EQ(moved[i], expected) << "tick " << ticks[i];
    }
}

} // namespace
} // namespace quillbeat
