#include "app/Run.h"
#include "bench/SmfGenerator.h"
#include "smf/SmfWriter.h"
#include "tests/TestSupport.h"
#include "TrackNotation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {
namespace {

using Inputs = std::vector<std::pair<const char*, const std::vector<std::uint8_t>*>>;

using test::fileOf;
using test::takeOf;

// Each input run with each argument list as the program runs it, and in
// pieces of three events, gives the status, console and output of a run
// holding it whole.
void expectRunsAsWhole(const Inputs& inputs, const std::vector<std::vector<std::string>>& argumentLists)
{
    for (const auto& [name, input] : inputs) {
        for (const std::vector<std::string>& arguments : argumentLists) {
            std::string trace = name;
            for (const std::string& argument : arguments)
                trace += " " + argument;
            SCOPED_TRACE(trace);
            const BytesRun whole = runOnBytes(*input, arguments, Holding::Whole);
            for (const Holding holding : {Holding::Streamed, Holding::Pieces}) {
                SCOPED_TRACE(holding == Holding::Pieces ? "in pieces of three events" : "streamed");
                const BytesRun streamed = runOnBytes(*input, arguments, holding);
                EXPECT_EQ(streamed.status, whole.status);
                EXPECT_EQ(streamed.console, whole.console);
                EXPECT_EQ(streamed.written, whole.written);
                EXPECT_TRUE(streamed.output == whole.output);
            }
        }
    }
}

// Files whose tracks are large enough to be read in pieces and held in
// part: a generated song and the same played as a take with a tap track
// (track 16, "Taps"), whole, cut short and with a byte changed. Every run
// that streams them gives the bytes, the console and the status of a run
// that holds them whole.
TEST(StreamedRun, WritesWhatARunHoldingTheWholeSongWrites)
{
    const std::vector<std::uint8_t> song = bench::generateSmf(6u << 20);
    const std::vector<std::uint8_t> take = takeOf(song);
    ASSERT_FALSE(take.empty());
    std::vector<std::uint8_t> cut(take.begin(), take.begin() + take.size() * 3 / 5);
    std::vector<std::uint8_t> changed = song;
    changed[changed.size() / 3] = 0xF7;

    const Inputs inputs{
        {"song", &song}, {"take", &take}, {"take cut short", &cut}, {"song with a byte changed", &changed}};
    const std::vector<std::vector<std::string>> argumentLists{
        {"3:1.5"},
        {"1:2", "5:0.5", "9:1.25"},
        {"--division=960", "0.75"},
        {"--beats=16"},
        {"--beats=Taps", "--drop-beats"},
        {"--division=240", "--beats=16", "--beat=8", "--first=3"},
        {"--division=960", "--beats=auto"},
    };
    expectRunsAsWhole(inputs, argumentLists);
}

// Songs whose large tracks hold, on every beat, a text, a marker, a system
// exclusive message or a sequencer-specific event, which the second pass
// moves itself instead of taking them from the song: in 16 tracks, as one
// format 0 track (where they stand among the first track's tempos and time
// signatures) and played as a take with a tap track; whole and cut short.
TEST(StreamedRun, PassesOnTheEventsTheStagesOnlyMove)
{
    const std::vector<std::uint8_t> song = bench::generateSmf(3u << 20, true);
    const std::vector<std::uint8_t> oneTrack = bench::generateOneTrackSmf(2u << 20, true);
    const std::vector<std::uint8_t> take = takeOf(song);
    ASSERT_FALSE(take.empty());
    std::vector<std::uint8_t> cut(oneTrack.begin(), oneTrack.begin() + oneTrack.size() * 3 / 5);

    const Inputs inputs{{"song", &song}, {"one track", &oneTrack}, {"one track cut short", &cut}, {"take", &take}};
    const std::vector<std::vector<std::string>> argumentLists{
        {"3:1.5"}, {"1:2", "5:0.5", "9:1.25"}, {"--division=960", "0.75"}, {"--beats=16", "--write-beats"},
    };
    expectRunsAsWhole(inputs, argumentLists);
}

// A format 0 song whose one track is read in pieces, laid out so that the
// order the stages leave decides the bytes: notes on every tick and two at
// some ticks; time signatures off their bar lines, which the locator moves
// back past notes and on past a text; a tempo at the start of measure 3
// after a note at that tick (so the stretch still puts a tempo of its own
// in front) and one right at the start of measure 5; a text among notes of
// one tick.
TEST(StreamedRun, MergesTheFirstTracksNotesWhereTheStagesPutItsOtherEvents)
{
    std::string events = "tempo:500000@0 ts:4/4@0";
    for (std::uint32_t tick = 0; tick < 140000; ++tick) {
        if (tick == 3840)
            events += " on@3840 tempo:400000@3840";
        else if (tick == 4000)
            events += " on@4000 on@4000 ff01[41]@4000 off@4000";
        else if (tick == 5800)
            events += " ts:3/4@5800 on@5800";
        else if (tick == 7200)
            events += " tempo:600000@7200 on@7200";
        else if (tick == 8400)
            events += " ts:4/4@8400 on@8400";
        else if (tick == 8500)
            events += " on@8500 off@8500 ff01[42]@8500";
        else
            events += (tick % 2 == 0 ? " on@" : " off@") + std::to_string(tick);
    }
    events += " eot@140000";
    MidiSong built = notation::songIn({events}, 0);
    ByteWriter out;
    ASSERT_EQ(writeSmf(built, out), 0);
    const std::vector<std::uint8_t> song(out.bytes().begin(), out.bytes().end());
    std::vector<std::uint8_t> cut(song.begin(), song.begin() + song.size() * 2 / 3);
    std::vector<std::uint8_t> changed = song;
    changed[changed.size() / 2] = 0xFF;

    const Inputs inputs{
        {"song", &song}, {"song cut short", &cut}, {"song with a byte changed", &changed}};
    const std::vector<std::vector<std::string>> argumentLists{
        {"3:1.5"}, {"3:0.5"}, {"1:2", "3:0.5", "5:1.25"}, {"5:0.3333"}, {"--division=96", "2:0.7"}, {"80:2"},
    };
    expectRunsAsWhole(inputs, argumentLists);
}

// Format 1 songs of small tracks, some plain (notes and a closing End of
// Track, which the second pass takes from the file) in runs that share
// what the song keeps of them, and a chunk that holds hundreds of plain
// tracks. The plain tracks' latest ticks decide the stages' refusals: a
// start past the end of the song, and a stretch beyond 32 bits.
TEST(StreamedRun, PassesPlainTracksOnFromTheFile)
{
    auto bytesOf = [](MidiSong built) {
        ByteWriter out;
        EXPECT_EQ(writeSmf(built, out), 0);
        return std::vector<std::uint8_t>(out.bytes().begin(), out.bytes().end());
    };
    const std::vector<std::uint8_t> song = bytesOf(notation::songIn({
        "tempo:500000@0 ts:3/4@0 ts:4/4@1000 eot@1000",
        "on@0 off@480 on@480 off@960 eot@960",
        "on@100 off@7000 eot@7000",
        "ff03[41]@0 on@0 off@200 eot@300",
        "on@5 off@20 eot@20",
        "eot@0",
        "on@3000 off@9600 eot@9700",
    }));
    const std::vector<std::uint8_t> far = bytesOf(notation::songIn({
        "tempo:500000@0 eot@0",
        "on@0 off@480 eot@480",
        "on@0 off@3000000000 eot@3000000000",
        "on@0 off@100 eot@100",
    }));
    // Track 1 is one chunk of 300 plain tracks, each a note from 0 to 6
    // beats in.
    std::vector<std::uint8_t> chunked = bytesOf(notation::songIn({"tempo:500000@0 eot@0"}));
    chunked[11] = 2; // two chunks
    std::vector<std::uint8_t> chunk;
    for (std::uint32_t t = 0; t < 300; ++t) {
        const std::uint32_t delta = t % 7 * 480;
        chunk.insert(chunk.end(), {static_cast<std::uint8_t>(0x80 | delta >> 7), static_cast<std::uint8_t>(delta & 0x7F),
                                   0x90, 0x3C, 0x40, 0x83, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    }
    const std::uint8_t header[8] = {'M', 'T', 'r', 'k', 0, 0, static_cast<std::uint8_t>(chunk.size() >> 8),
                                    static_cast<std::uint8_t>(chunk.size())};
    chunked.insert(chunked.end(), std::begin(header), std::end(header));
    chunked.insert(chunked.end(), chunk.begin(), chunk.end());
    // More tracks than a file can count: refused as when held whole.
    std::vector<std::uint8_t> crowded = chunked;
    const std::uint32_t crowdedBytes = 70000 * 4;
    for (int i = 0; i < 4; ++i)
        crowded[crowded.size() - chunk.size() - 4 + i] = static_cast<std::uint8_t>(crowdedBytes >> (24 - 8 * i));
    crowded.resize(crowded.size() - chunk.size());
    for (std::uint32_t t = 0; t < 70000; ++t)
        crowded.insert(crowded.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<std::uint8_t> cut(song.begin(), song.end() - 30);
    std::vector<std::uint8_t> changed = chunked;
    changed[changed.size() / 2] = 0xF0;

    const Inputs inputs{{"song", &song},
                        {"far", &far},
                        {"chunk of tracks", &chunked},
                        {"chunk of 70,000 tracks", &crowded},
                        {"song cut short", &cut},
                        {"chunk with a byte changed", &changed}};
    const std::vector<std::vector<std::string>> argumentLists{
        {"2"}, {"2:0.5"}, {"1:2", "2:0.5", "4:1.25"}, {"--division=96", "2:0.7"}, {"9:2"}, {"40:2"}, {"--beats=1"},
    };
    expectRunsAsWhole(inputs, argumentLists);
}

// Large tracks whose positions pass 32 bits and wrap: the first pass must
// see them out of order, whether a channel event read on the fast path
// carries the position over or a dropped event does (a meta event whose
// length has its top bit set, after a delta time of 0xFFFFFFFF), in a
// format 1 file and as the one track of a format 0 file.
TEST(StreamedRun, TellsTracksOutOfOrderWherePositionsPass32Bits)
{
    const std::vector<std::uint8_t> conductor = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00};
    // 72,000 notes 60,000 ticks apart: the position wraps after 71,582.
    std::vector<std::uint8_t> overFastPath = {0x00, 0x90, 0x3C, 0x40};
    for (int i = 0; i < 72000; ++i)
        overFastPath.insert(overFastPath.end(), {0x83, 0xD4, 0x60, 0x3C, static_cast<std::uint8_t>(i % 2 ? 0x40 : 0)});
    overFastPath.insert(overFastPath.end(), {0x00, 0xFF, 0x2F, 0x00});
    // 70,000 notes a tick apart, then a dropped event one tick back, then
    // notes at that tick.
    std::vector<std::uint8_t> overDropped = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x40};
    for (int i = 0; i < 70000; ++i)
        overDropped.insert(overDropped.end(), {0x01, 0x3C, static_cast<std::uint8_t>(i % 2 ? 0x40 : 0)});
    overDropped.insert(overDropped.end(), {0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x7F, 0x88, 0x80, 0x80, 0x80, 0x00});
    for (int i = 0; i < 1000; ++i)
        overDropped.insert(overDropped.end(), {0x00, 0x3C, static_cast<std::uint8_t>(i % 2 ? 0x40 : 0)});
    overDropped.insert(overDropped.end(), {0x00, 0xFF, 0x2F, 0x00});

    const std::vector<std::uint8_t> fastPath = fileOf(1, {conductor, overFastPath});
    const std::vector<std::uint8_t> dropped = fileOf(1, {conductor, overDropped});
    const std::vector<std::uint8_t> singleFastPath = fileOf(0, {overFastPath});
    const std::vector<std::uint8_t> singleDropped = fileOf(0, {overDropped});
    const Inputs inputs{{"wrapped on the fast path", &fastPath},
                        {"wrapped by a dropped event", &dropped},
                        {"format 0, wrapped on the fast path", &singleFastPath},
                        {"format 0, wrapped by a dropped event", &singleDropped}};
    const std::vector<std::vector<std::string>> argumentLists{{"1.5"}, {"3:0.5"}, {"--beats=1"}};
    expectRunsAsWhole(inputs, argumentLists);
}

// A beat map whose first tap comes after tick 0 with no note before it
// plays what stands before the tap in no time: that beat's output span is
// 0. Track 1 reaches the last beat, which is long enough (a note at
// 1,500,000,000) to take the general way of scaling; track 2 then relays
// controllers from before the first tap, past its first piece.
TEST(StreamedRun, RelaysWhatComesBeforeTheFirstTapAfterALongLastBeat)
{
    const std::vector<std::uint8_t> conductor = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00};
    // 70,000 notes a tick apart from the first tap on, then one far away.
    std::vector<std::uint8_t> late = {0x81, 0x70, 0x90, 0x3C, 0x40};
    for (int i = 0; i < 70000; ++i)
        late.insert(late.end(), {0x01, 0x3C, static_cast<std::uint8_t>(i % 2 ? 0x40 : 0)});
    late.insert(late.end(), {0x85, 0x96, 0xF8, 0xD4, 0x00, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}); // +1,500,000,000
    // 70,000 controllers over ticks 0 to 233, then a note on the first tap.
    std::vector<std::uint8_t> early = {0x00, 0xB0, 0x07, 0x00};
    for (int i = 1; i < 70000; ++i) {
        const auto delta = static_cast<std::uint8_t>(i % 300 == 0 ? 1 : 0);
        early.insert(early.end(), {delta, 0x07, static_cast<std::uint8_t>(i % 128)});
    }
    early.insert(early.end(), {0x07, 0x90, 0x3C, 0x40, 0x83, 0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    // Twenty taps a beat apart from tick 240.
    std::vector<std::uint8_t> taps = {0x81, 0x70, 0x99, 0x25, 0x40, 0x0A, 0x25, 0x00};
    for (int i = 1; i < 20; ++i)
        taps.insert(taps.end(), {0x83, 0x56, 0x25, 0x40, 0x0A, 0x25, 0x00});
    taps.insert(taps.end(), {0x00, 0xFF, 0x2F, 0x00});

    const std::vector<std::uint8_t> song = fileOf(1, {conductor, late, early, taps});
    const Inputs inputs{{"song", &song}};
    expectRunsAsWhole(inputs, {{"--beats=3"}, {"--beats=3", "--drop-beats"}});
}

// A beat map at a coarser division puts bars in front of a note that only
// the new division puts at tick 0: the note stands at tick 1 of 480 a
// quarter, tick 0 of 240. What stands with it at tick 0 of the new division
// and is no note (controllers at ticks 0 and 1, more than a piece of three
// events holds) stays at the start, read in pieces as when held whole.
TEST(StreamedRun, KeepsAtTheStartWhatTheNewDivisionPutsAtTickZero)
{
    const std::vector<std::uint8_t> conductor = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00};
    const std::vector<std::uint8_t> early = {0x00, 0xB0, 0x07, 0x64, 0x01, 0x90, 0x3C, 0x40, 0x00, 0xB0, 0x0A, 0x40,
                                             0x00, 0xB0, 0x0B, 0x7F, 0x00, 0xD0, 0x60, 0x83, 0x5F, 0x90, 0x3C, 0x00,
                                             0x00, 0xFF, 0x2F, 0x00};
    // Eight taps a beat apart from tick 480.
    std::vector<std::uint8_t> taps = {0x83, 0x60, 0x99, 0x25, 0x40, 0x0A, 0x25, 0x00};
    for (int i = 1; i < 8; ++i)
        taps.insert(taps.end(), {0x83, 0x56, 0x25, 0x40, 0x0A, 0x25, 0x00});
    taps.insert(taps.end(), {0x00, 0xFF, 0x2F, 0x00});

    const std::vector<std::uint8_t> song = fileOf(1, {conductor, early, taps});
    const Inputs inputs{{"song", &song}};
    expectRunsAsWhole(inputs, {{"--beats=2", "--division=240"}, {"--beats=2", "--division=120", "--drop-beats"}});
}

} // namespace
} // namespace quillbeat
