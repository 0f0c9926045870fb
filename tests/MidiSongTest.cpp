#include "model/MidiSong.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Sorting moves events, and each payload must move with its event. Every
// row is checked against a stable sort of the events as values, once as
// channel events alone and once with every third event a text event.
TEST(MidiTrack, SortMovesPayloadsWithTheirEvents)
{
    const std::vector<Ticks> rows = {
        {},
        {5},
        {0, 10, 10, 20},                       // in order: nothing moves
        {40, 30, 20, 10, 0},                   // reversed
        {0, 1920, 500, 1000, 1920, 2000},      // one event moved forward past others
        {0, 500, 1000, 480, 1500},             // one event moved back
        {7, 7, 7, 3, 7, 3},                    // ties between kept and set-aside events
        {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 1, 0},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (bool withPayloads : {false, true}) {
            SCOPED_TRACE(testing::Message() << "row " << r << (withPayloads ? " with payloads" : ""));
            MidiTrack track;
            std::vector<MidiEvent> expected;
            for (std::size_t i = 0; i < rows[r].size(); ++i) {
                MidiEvent e{rows[r][i], 0x90, static_cast<std::uint8_t>(i), 0, {}};
                if (withPayloads && i % 3 == 0)
                    e = {rows[r][i], 0xFF, 0x01, 0, std::vector<std::uint8_t>(i + 1, static_cast<std::uint8_t>(i))};
                track.append(e);
                expected.push_back(e);
            }
            std::stable_sort(expected.begin(), expected.end(),
                             [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
            track.sortByTick();
            EXPECT_EQ(track.toEvents(), expected);
            EXPECT_TRUE(track.isSortedByTick());
        }
    }
}

// Positions are indexes: an insertion moves the events from its position
// on one place up, with their payloads, and returns where the new event is.
TEST(MidiTrack, InsertingMovesLaterEventsUpWithTheirPayloads)
{
    MidiTrack track;
    track.append({0, 0xFF, 0x03, 0, {'a'}});
    track.append({100, 0x90, 0x3C, 0x40, {}});
    track.append({200, 0xFF, 0x01, 0, {'b', 'c'}});

    EXPECT_EQ(track.insertBefore(1, {100, 0xFF, 0x51, 0, {1, 2, 3}}), 1u);
    EXPECT_EQ(track.insertBefore(0, {0, 0xC0, 5, 0, {}}), 0u);
    EXPECT_EQ(track.insertBefore(MidiTrack::npos, {300, 0xFF, 0x2F, 0, {}}), 5u);
    EXPECT_EQ(track.insertBefore(4, {250, 0xF0, 0, 0, {0xF7}}), 4u);

    const std::vector<MidiEvent> expected{
        {0, 0xC0, 5, 0, {}},          {0, 0xFF, 0x03, 0, {'a'}},         {100, 0xFF, 0x51, 0, {1, 2, 3}},
        {100, 0x90, 0x3C, 0x40, {}}, {250, 0xF0, 0, 0, {0xF7}},         {200, 0xFF, 0x01, 0, {'b', 'c'}},
        {300, 0xFF, 0x2F, 0, {}}};
    EXPECT_EQ(track.toEvents(), expected);
    EXPECT_EQ(track.size(), 7u);
    EXPECT_EQ(track.next(track.last()), MidiTrack::npos);
    ASSERT_EQ(track.payloadEntries().size(), 4u);
    EXPECT_EQ(track.payloadEntries()[3].event, 5u);
}

// A track read from a file holds positions while it shows deltas: the
// switches cost nothing, and whatever is read, appended, changed or
// inserted behaves as if the deltas were stored.
TEST(MidiTrack, HoldsPositionsWhileShowingDeltas)
{
    MidiTrack track = trackOfTicks({0, 10, 10, 15});
    track.showDeltas();
    EXPECT_TRUE(track.holdsPositions());
    EXPECT_EQ(ticksOf(track), (Ticks{0, 10, 0, 5}));
    EXPECT_EQ(track.tick(1), 10u);
    EXPECT_EQ(track.copyOf(3).tick, 5u);
    EXPECT_FALSE(track.isSortedByTick()); // the deltas 10, 0 are out of order

    track.append({5, 0x80, 0x3C, 0, {}}); // a delta, stored as position 20
    const std::vector<std::uint32_t> stored(track.storedTicks().begin(), track.storedTicks().end());
    EXPECT_EQ(stored, (Ticks{0, 10, 10, 15, 20}));

    MidiTrack copy = track;
    EXPECT_TRUE(copy.holdsPositions());
    copy.showPositions();
    EXPECT_FALSE(copy.holdsPositions());
    EXPECT_EQ(ticksOf(copy), (Ticks{0, 10, 10, 15, 20}));

    // Changing a delta keeps the others: the track stores deltas from then on.
    MidiTrack changed = track;
    changed.setTick(1, 20);
    EXPECT_FALSE(changed.holdsPositions());
    EXPECT_EQ(ticksOf(changed), (Ticks{0, 20, 0, 5, 5}));
    MidiTrack inserted = track;
    inserted.insertBefore(2, {7, 0x90, 0x40, 0x40, {}});
    EXPECT_EQ(ticksOf(inserted), (Ticks{0, 10, 7, 0, 5, 5}));
    MidiTrack sorted = track;
    sorted.sortByTick();
    EXPECT_EQ(ticksOf(sorted), (Ticks{0, 0, 5, 5, 10}));

    // Showing deltas again takes the deltas shown now as positions.
    track.showDeltas();
    EXPECT_EQ(ticksOf(track), (Ticks{0, 10, 0xFFFFFFF6u, 5, 0}));
    track.showPositions();
    EXPECT_EQ(ticksOf(track), (Ticks{0, 10, 0, 5, 5}));
}

// A reserved store gives back what it did not use, down to the event held
// in the track object itself, and takes more events afterwards.
TEST(MidiTrack, ReserveAndShrinkKeepTheEvents)
{
    for (std::size_t count : {0, 1, 2, 5}) {
        SCOPED_TRACE(count);
        MidiTrack track;
        track.reserve(1000);
        std::vector<MidiEvent> expected;
        for (std::size_t i = 0; i < count; ++i) {
            expected.push_back({static_cast<std::uint32_t>(i * 10), i % 2 ? std::uint8_t{0x90} : std::uint8_t{0xFF},
                                static_cast<std::uint8_t>(i), 0x40,
                                i % 2 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(i + 2, 0xAB)});
            track.append(expected.back());
        }
        track.shrinkToFit();
        EXPECT_EQ(track.toEvents(), expected);
        const MidiEvent more{99, 0xB0, 7, 100, {}};
        track.append(more);
        track.append(more);
        expected.push_back(more);
        expected.push_back(more);
        EXPECT_EQ(track.toEvents(), expected);
    }
}

TEST(MidiTrack, OwnsItsEventsAndPayloadsByValue)
{
    MidiTrack original;
    original.append({0, 0xFF, 0x03, 0, {'a', 0, 'b'}});
    original.append({5, 0xF0, 0, 0, {}});
    MidiSong song;
    song.tracks.push_back(original);

    original.payload(original.first())[0] = 'z';
    original.setTick(original.first(), 99);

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
