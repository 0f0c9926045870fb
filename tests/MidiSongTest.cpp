#include "model/MidiSong.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillbeat {
namespace {

MidiTrack trackOfTicks(const std::vector<std::uint32_t>& ticks)
{
    MidiTrack track;
    for (std::uint32_t t : ticks)
        track.append({t, 0x90, 0x3C, 0x40, {}});
    return track;
}

std::vector<std::uint32_t> ticksOf(const MidiTrack& track)
{
    std::vector<std::uint32_t> ticks;
    for (const MidiTrack::Event& e : track)
        ticks.push_back(e.tick);
    return ticks;
}

using Ticks = std::vector<std::uint32_t>;

TEST(MidiSong, NewSongIsEmptyAndInDeltaMode)
{
    const MidiSong song;
    EXPECT_EQ(song.format, 0);
    EXPECT_EQ(song.division, 0);
    EXPECT_EQ(song.timingMode, TimingMode::Delta);
    EXPECT_TRUE(song.tracks.empty());
}

TEST(MidiSong, TimingModeConvertsEachTrackFromZeroAndBack)
{
    MidiSong song;
    song.tracks.push_back(trackOfTicks({0, 10, 0, 5}));
    song.tracks.push_back(trackOfTicks({5, 5}));
    song.tracks.push_back(trackOfTicks({7}));
    song.tracks.emplace_back();

    song.setTimingMode(TimingMode::Absolute);
    EXPECT_EQ(song.timingMode, TimingMode::Absolute);
    EXPECT_EQ(ticksOf(song.tracks[0]), (Ticks{0, 10, 10, 15}));
    EXPECT_EQ(ticksOf(song.tracks[1]), (Ticks{5, 10}));
    EXPECT_EQ(ticksOf(song.tracks[2]), (Ticks{7}));

    song.setTimingMode(TimingMode::Absolute); // already absolute: nothing changes
    EXPECT_EQ(ticksOf(song.tracks[0]), (Ticks{0, 10, 10, 15}));

    song.setTimingMode(TimingMode::Delta);
    EXPECT_EQ(ticksOf(song.tracks[0]), (Ticks{0, 10, 0, 5}));
    EXPECT_EQ(ticksOf(song.tracks[1]), (Ticks{5, 5}));
    EXPECT_TRUE(song.tracks[3].empty());
}

TEST(MidiSong, TimingModeRoundTripSurvivesWrappingPast32Bits)
{
    MidiSong song;
    song.tracks.push_back(trackOfTicks({0xFFFFFFF0u, 0x20, 0xFFFFFFFFu, 3}));
    song.setTimingMode(TimingMode::Absolute);
    EXPECT_EQ(ticksOf(song.tracks[0]), (Ticks{0xFFFFFFF0u, 0x10, 0x0F, 0x12}));
    song.setTimingMode(TimingMode::Delta);
    EXPECT_EQ(ticksOf(song.tracks[0]), (Ticks{0xFFFFFFF0u, 0x20, 0xFFFFFFFFu, 3}));
}

TEST(MidiTrack, SortIsStableForEqualTicks)
{
    MidiTrack track;
    const std::vector<std::pair<std::uint32_t, std::uint8_t>> events = {
        {30, 1}, {10, 2}, {30, 3}, {0, 4}, {10, 5}, {30, 6}, {0xFFFFFFFFu, 7}, {10, 8}, {0, 9}};
    for (auto [tick, key] : events)
        track.append({tick, 0x90, key, 0, {}});
    track.sortByTick();

    std::vector<std::uint8_t> keys;
    for (const MidiTrack::Event& e : track)
        keys.push_back(e.data1);
    EXPECT_EQ(keys, (std::vector<std::uint8_t>{4, 9, 2, 5, 8, 1, 3, 6, 7}));
    EXPECT_EQ(track[track.last()].data1, 7);
    EXPECT_TRUE(track.isSortedByTick());
}

TEST(MidiTrack, InsertingWhileWalkingKeepsHeldPositions)
{
    MidiTrack track = trackOfTicks({0, 100, 200});
    const MidiTrack::Position first = track.first();
    const MidiTrack::Position second = track.next(first);
    const MidiTrack::Position third = track.next(second);

    std::vector<std::uint32_t> visited;
    for (auto it = track.begin(); it != track.end(); ++it) {
        visited.push_back(it->tick);
        if (it->tick == 100) {
            const MidiTrack::Position inserted = track.insertBefore(it.position(), {100, 0xFF, 0x51, 0, {1, 2, 3}});
            EXPECT_EQ(track.next(inserted), it.position());
        }
    }
    EXPECT_EQ(visited, (Ticks{0, 100, 200})); // the inserted event is not visited
    track.insertBefore(first, {0, 0xC0, 5, 0, {}});
    track.insertBefore(MidiTrack::npos, {300, 0xFF, 0x2F, 0, {}});

    EXPECT_EQ(ticksOf(track), (Ticks{0, 0, 100, 100, 200, 300}));
    EXPECT_EQ(track.size(), 6u);
    EXPECT_EQ(track[first].tick, 0u);
    EXPECT_EQ(track[second].tick, 100u);
    EXPECT_EQ(track[third].tick, 200u);
    EXPECT_EQ(track.copyOf(track.next(first)), (MidiEvent{100, 0xFF, 0x51, 0, {1, 2, 3}}));
    EXPECT_EQ(track[track.last()].data1, 0x2F);
}

TEST(MidiTrack, OwnsItsEventsAndPayloadsByValue)
{
    MidiTrack original;
    original.append({0, 0xFF, 0x03, 0, {'a', 0, 'b'}});
    original.append({5, 0xF0, 0, 0, {}});
    MidiSong song;
    song.tracks.push_back(original);

    original.payload(original.first())[0] = 'z';
    original[original.first()].tick = 99;

    const MidiTrack& stored = song.tracks[0];
    EXPECT_EQ(stored.copyOf(stored.first()), (MidiEvent{0, 0xFF, 0x03, 0, {'a', 0, 'b'}}));
    EXPECT_EQ(stored.copyOf(stored.last()), (MidiEvent{5, 0xF0, 0, 0, {}}));
    EXPECT_TRUE(stored.payload(stored.last()).empty());
}

// Payload bytes share the node store with the nodes, spilling over slot
// boundaries; a track of one event keeps it inside the track object. Each
// row is built, then copied, moved and assigned, and every result must hold
// the same events, with later appends not disturbing earlier payloads.
TEST(MidiTrack, PayloadsOfEveryLengthSurviveCopyMoveAndGrowth)
{
    for (std::size_t length : {0, 1, 7, 8, 9, 20, 21, 300}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> bytes(length);
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 37 + 1);
        const MidiEvent event{7, 0xFF, 0x7F, 0, bytes};

        MidiTrack single;
        single.append(event);
        MidiTrack several;
        several.append({0, 0x90, 60, 100, {}});
        several.append(event);
        several.append({5, 0xF0, 0, 0, {0xF7}});
        several.insertBefore(several.first(), event);
        const std::vector<MidiEvent> expectedSeveral{event, {0, 0x90, 60, 100, {}}, event, {5, 0xF0, 0, 0, {0xF7}}};

        for (const MidiTrack* original : {&single, &several}) {
            const std::vector<MidiEvent> expected = original == &single ? std::vector{event} : expectedSeveral;
            ASSERT_EQ(original->toEvents(), expected);
            MidiTrack copy(*original);
            MidiTrack moved(std::move(copy));
            EXPECT_TRUE(copy.empty());
            EXPECT_EQ(copy.size(), 0u);
            MidiTrack assigned;
            assigned.append({1, 0xC0, 2, 0, {}});
            assigned.append({1, 0xFF, 0x03, 0, {'x', 'y'}});
            assigned = moved;
            EXPECT_EQ(moved.toEvents(), expected);
            EXPECT_EQ(assigned.toEvents(), expected);
            EXPECT_EQ(assigned.size(), expected.size());

            // The emptied track is usable again, and growing the assigned one
            // keeps what it holds.
            copy.append(event);
            EXPECT_EQ(copy.toEvents(), std::vector{event});
            for (int i = 0; i < 100; ++i)
                assigned.append({1, 0xFF, 0x01, 0, bytes});
            EXPECT_EQ(assigned.copyOf(assigned.first()), expected.front());
            EXPECT_EQ(assigned.copyOf(assigned.last()), (MidiEvent{1, 0xFF, 0x01, 0, bytes}));
        }
    }
}

} // namespace
} // namespace quillbeat
