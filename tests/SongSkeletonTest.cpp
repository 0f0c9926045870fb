#include "bench/SmfGenerator.h"
#include "model/Console.h"
#include "passes/TwoPasses.h"
#include "tests/TestSupport.h"
#include "timing/SongSkeleton.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

// Two bits a track: each hold read back as set, across the bytes' edges,
// and a later change leaves its neighbours alone.
TEST(TrackHolds, ReadBackWhatWasSetForEveryTrack)
{
    const std::vector<TrackHold> holds{TrackHold::Whole,   TrackHold::Reduced, TrackHold::Plain, TrackHold::Plain,
                                       TrackHold::Reduced, TrackHold::Whole,   TrackHold::Plain, TrackHold::Whole,
                                       TrackHold::Reduced, TrackHold::Reduced, TrackHold::Whole};
    TrackHolds held;
    for (std::size_t t = 0; t < holds.size(); ++t)
        held.push_back(TrackHold::Whole);
    EXPECT_FALSE(held.anyPart());
    for (std::size_t t = 0; t < holds.size(); ++t)
        held.set(t, holds[t]);
    std::vector<TrackHold> expected = holds;
    held.set(4, TrackHold::Plain);
    expected[4] = TrackHold::Plain;
    held.set(9, TrackHold::Whole);
    expected[9] = TrackHold::Whole;
    ASSERT_EQ(held.size(), expected.size());
    for (std::size_t t = 0; t < expected.size(); ++t)
        EXPECT_EQ(held[t], expected[t]) << "track " << t;
    EXPECT_TRUE(held.anyPart());

    TrackHolds lastOnly;
    for (int t = 0; t < 5; ++t)
        lastOnly.push_back(t == 4 ? TrackHold::Reduced : TrackHold::Whole);
    EXPECT_TRUE(lastOnly.anyPart());
}

using test::fileOf;
using test::takeOf;

// Where two tables of played notes first differ; empty where they do not.
std::string firstDifference(const PlayedNotes& got, const PlayedNotes& expected)
{
    std::ostringstream out;
    if (got.trackCount() != expected.trackCount())
        out << got.trackCount() << " tracks with notes, not " << expected.trackCount();
    for (std::size_t i = 0; i < got.trackCount() && i < expected.trackCount() && out.tellp() == 0; ++i) {
        const std::span<const TrackNote> a = got.notesOfTrackAt(i);
        const std::span<const TrackNote> b = expected.notesOfTrackAt(i);
        const std::span<const std::uint16_t> la = got.lengthsOfTrackAt(i), lb = expected.lengthsOfTrackAt(i);
        if (la.size() != lb.size()) {
            out << "track " << got.trackNumber(i) << " with " << la.size() << " lengths, not " << lb.size();
            break;
        }
        if (got.trackNumber(i) != expected.trackNumber(i) || a.size() != b.size()) {
            out << "track " << got.trackNumber(i) << " with " << a.size() << " notes, not track "
                << expected.trackNumber(i) << " with " << b.size();
            break;
        }
        for (std::size_t n = 0; n < a.size(); ++n) {
            const std::uint16_t aLength = la.empty() ? 0 : la[n], bLength = lb.empty() ? 0 : lb[n];
            if (a[n].tick() != b[n].tick() || a[n].key != b[n].key || a[n].velocity != b[n].velocity ||
                aLength != bLength) {
                out << "track " << got.trackNumber(i) << ", note " << n << ": " << a[n].tick() << '/' << int{a[n].key}
                    << '/' << int{a[n].velocity} << '/' << aLength << ", not " << b[n].tick() << '/'
                    << int{b[n].key} << '/' << int{b[n].velocity} << '/' << bLength;
                break;
            }
        }
    }
    return out.str();
}

bool holdsNoteOn(const MidiTrack& track)
{
    for (const MidiTrack::EventBytes& b : track.eventBytes())
        if ((b.status & 0xF0) == 0x90 && b.data2 != 0)
            return true;
    return false;
}

// The first pass of a beat map, in pieces of the usual size (the take's
// tracks are larger) and of three events (a track whose first three
// events stand at tick 0 stays whole), gathers every note-on of every
// track, in each track's order, and where asked how long each is held, as
// a song loaded whole holds them; the song
// it hands on holds none of a reduced track's. A track whose positions run past 32 bits has the song
// read again whole, its note-ons in the file's order, not their ticks'.
TEST(SongSkeleton, FirstPassGathersTheNoteOnsOfASongLoadedWhole)
{
    const std::vector<std::uint8_t> take = takeOf(bench::generateSmf(6u << 20));
    ASSERT_FALSE(take.empty());
    const std::vector<std::uint8_t> cut(take.begin(), take.begin() + take.size() / 2);

    const std::vector<std::uint8_t> conductor = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00};
    // 72,000 notes 60,000 ticks apart, on keys that tell them apart: the
    // position wraps after 71,582.
    std::vector<std::uint8_t> wrapping = {0x00, 0x90, 0x3C, 0x40};
    for (int i = 0; i < 72000; ++i)
        wrapping.insert(wrapping.end(), {0x83, 0xD4, 0x60, static_cast<std::uint8_t>(i % 100),
                                         static_cast<std::uint8_t>(i % 3 ? 0x40 : 0)});
    wrapping.insert(wrapping.end(), {0x00, 0xFF, 0x2F, 0x00});
    const std::vector<std::uint8_t> wrapped = fileOf(1, {conductor, wrapping, wrapping});

    const std::pair<const char*, const std::vector<std::uint8_t>*> inputs[] = {
        {"take", &take}, {"take cut short", &cut}, {"wrapped", &wrapped}};
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        std::ostringstream console;
        setConsoleSink(&console);
        SongSkeleton whole;
        whole.song.loadSmf(*input);
        for (const bool lengths : {false, true}) {
            SCOPED_TRACE(lengths ? "with lengths" : "without lengths");
            whole.holdWhole(true, lengths);
            ASSERT_FALSE(whole.notes.empty());
            bool anyLength = false;
            for (std::size_t i = 0; i < whole.notes.trackCount(); ++i)
                for (const std::uint16_t length : whole.notes.lengthsOfTrackAt(i))
                    anyLength = anyLength || length != 0;
            EXPECT_EQ(anyLength, lengths);
            for (const std::size_t pieceEvents : {kPieceEvents, std::size_t{3}}) {
                SCOPED_TRACE(pieceEvents);
                ScanOptions scan;
                scan.pieceEvents = pieceEvents;
                scan.notes = true;
                scan.noteLengths = lengths;
                SongSkeleton streamed;
                scanSmf(*input, streamed, scan);
                EXPECT_EQ(firstDifference(streamed.notes, whole.notes), "");
                ASSERT_EQ(streamed.holds.size(), streamed.song.tracks.size());
                for (std::size_t t = 0; t < streamed.holds.size(); ++t) {
                    if (streamed.holds[t] == TrackHold::Reduced) {
                        EXPECT_FALSE(holdsNoteOn(streamed.song.tracks[t])) << "track " << t;
                    }
                }
                if (pieceEvents == kPieceEvents) {
                    EXPECT_EQ(streamed.holds.anyPart(), input != &wrapped);
                }
            }
        }
        setConsoleSink(nullptr);
    }
}

// Each note-on is held to the note-off of its channel and key in its own
// track (status 8n, or 9n of velocity 0), or to the same key struck again;
// a note never ended is held 0, one held past 65,535 ticks that long.
TEST(PlayedNotes, EachNoteIsHeldToItsOwnNoteOff)
{
    const struct {
        std::uint32_t tick;
        std::uint8_t status, key, velocity;
    } first[] = {
        {0, 0x90, 60, 90},   {0, 0x91, 60, 90},   {0, 0x90, 62, 90},  {0, 0x90, 64, 90},   {0, 0x90, 65, 90},
        {0, 0x90, 67, 90},   {0, 0x80, 69, 0},    {10, 0x90, 69, 90}, {20, 0x81, 60, 0},   {20, 0x80, 69, 64},
        {40, 0x90, 64, 90},  {50, 0x90, 62, 0},   {100, 0x80, 60, 0}, {100, 0x80, 64, 0},  {70000, 0x80, 67, 0},
    };
    MidiTrack one, two;
    for (const auto& e : first)
        one.append(e.tick, e.status, e.key, e.velocity, {});
    // The second track ends a key the first left sounding, then plays its own.
    for (const MidiTrack::Event& e : {MidiTrack::Event{5, 0x90, 65, 0}, {5, 0x90, 71, 80}, {35, 0x80, 71, 0}})
        two.append(e.tick, e.status, e.data1, e.data2, {});
    PlayedNotes notes;
    notes.keepLengths(true);
    notes.addTrack(1, one);
    notes.addTrack(2, two);
    ASSERT_EQ(notes.trackCount(), 2u);
    const struct {
        std::uint8_t key;
        std::uint16_t length;
    } expected[] = {{60, 100}, {60, 20}, {62, 50}, {64, 40}, {65, 0}, {67, 65535}, {69, 10}, {64, 60}};
    const std::span<const TrackNote> played = notes.notesOfTrackAt(0);
    const std::span<const std::uint16_t> held = notes.lengthsOfTrackAt(0);
    ASSERT_EQ(played.size(), std::size(expected));
    ASSERT_EQ(held.size(), std::size(expected));
    for (std::size_t n = 0; n < held.size(); ++n) {
        EXPECT_EQ(played[n].key, expected[n].key) << "note " << n;
        EXPECT_EQ(held[n], expected[n].length) << "note " << n;
    }
    ASSERT_EQ(notes.lengthsOfTrackAt(1).size(), 1u);
    EXPECT_EQ(notes.lengthsOfTrackAt(1)[0], 30u);
}

} // namespace
} // namespace quillbeat
