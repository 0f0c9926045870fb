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
        if (got.trackNumber(i) != expected.trackNumber(i) || a.size() != b.size()) {
            out << "track " << got.trackNumber(i) << " with " << a.size() << " notes, not track "
                << expected.trackNumber(i) << " with " << b.size();
            break;
        }
        for (std::size_t n = 0; n < a.size(); ++n) {
            if (a[n].tick() != b[n].tick() || a[n].key != b[n].key || a[n].velocity != b[n].velocity) {
                out << "track " << got.trackNumber(i) << ", note " << n << ": " << a[n].tick() << '/' << int{a[n].key}
                    << '/' << int{a[n].velocity} << ", not " << b[n].tick() << '/' << int{b[n].key} << '/'
                    << int{b[n].velocity};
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
// track, in each track's order, as a song loaded whole holds them; the song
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
        whole.holdWhole(true);
        ASSERT_FALSE(whole.notes.empty());
        for (const std::size_t pieceEvents : {kPieceEvents, std::size_t{3}}) {
            SCOPED_TRACE(pieceEvents);
            ScanOptions scan;
            scan.pieceEvents = pieceEvents;
            scan.notes = true;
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
        setConsoleSink(nullptr);
    }
}

} // namespace
} // namespace quillbeat
