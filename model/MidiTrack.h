#pragma once

#include "model/MidiEvent.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

namespace quillbeat {

// An ordered sequence of events, owned by value.
//
// Events live in plain arrays, one entry per event and no links: a tick
// array (4 bytes an event) and an array of status and data bytes (3 bytes an
// event), both in one allocation, so that a 100 MB file of dense channel
// events takes a little over twice its size in memory. The payload bytes of
// meta and system events sit in a side table, found by the event's position.
// A position is an index: inserting an event moves the events from there on
// one place up (and their positions with them), and the sort moves events;
// both are rare (the start tempo, the first track's time signatures).
// A track of one event without payload bytes, such as a lone End of Track,
// keeps it inside the track object and allocates nothing, so a file of
// millions of such tracks stays within a few dozen bytes a track.
//
// Ticks as the track's readers see them are deltas or positions from the
// track's start, as the song's timing mode says. The track can hold
// positions while its readers see deltas (holdsPositions()): every tick it
// hands out is then the distance from the event before. That is how a song
// is read from a file and written back without walking every event to
// switch between the two forms; see showDeltas() and showPositions().
class MidiTrack {
public:
    using Position = std::uint32_t;
    static constexpr Position npos = 0xFFFFFFFFu;

    // The fields of a stored event, as a value.
    struct Event {
        std::uint32_t tick;
        std::uint8_t status;
        std::uint8_t data1;
        std::uint8_t data2;
    };

    // An event's status and data bytes, as stored: three bytes an event.
    struct EventBytes {
        std::uint8_t status;
        std::uint8_t data1;
        std::uint8_t data2;
    };
    static_assert(sizeof(EventBytes) == 3);

    // Where an event's payload bytes are: one entry for every event that
    // has any, in the order of the events.
    struct PayloadEntry {
        Position event;
        std::uint32_t offset;
        std::uint32_t size;
    };

    class const_iterator;
    using iterator = const_iterator;

    MidiTrack() noexcept;
    MidiTrack(const MidiTrack& other);
    MidiTrack(MidiTrack&& other) noexcept;
    MidiTrack& operator=(MidiTrack other) noexcept;
    ~MidiTrack();

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    void clear();
    // Capacity hint for appending, in events: it costs address space, not
    // touched memory. Throws std::bad_alloc when it cannot be had.
    void reserve(std::size_t events);
    // Gives back the capacity beyond the events held, but for room for one
    // more and at most a 64th of the store.
    void shrinkToFit();

    Position first() const { return count_ == 0 ? npos : 0; }
    Position last() const { return count_ == 0 ? npos : count_ - 1; }
    Position next(Position p) const { return std::uint64_t{p} + 1 < count_ ? p + 1 : npos; }

    Event operator[](Position p) const
    {
        const EventBytes& bytes = eventBytes()[p];
        return {tick(p), bytes.status, bytes.data1, bytes.data2};
    }
    std::uint32_t tick(Position p) const
    {
        const std::uint32_t* t = storedTicks().data();
        return positionsHeld_ && p != 0 ? t[p] - t[p - 1] : t[p];
    }
    void setTick(Position p, std::uint32_t tick) { ticks()[p] = tick; }
    std::span<std::uint8_t> payload(Position p);
    std::span<const std::uint8_t> payload(Position p) const;
    MidiEvent copyOf(Position p) const;

    // Every event's tick as the readers see it, to be read and changed in
    // place; a track holding positions for deltas stores the deltas first.
    std::span<std::uint32_t> ticks();
    // The ticks as stored: positions when holdsPositions(), otherwise what
    // the readers see.
    std::span<const std::uint32_t> storedTicks() const
    {
        return {reinterpret_cast<const std::uint32_t*>(store()), count_};
    }
    std::span<const EventBytes> eventBytes() const
    {
        return {reinterpret_cast<const EventBytes*>(store() + std::size_t{4} * capacity_), count_};
    }
    std::span<const PayloadEntry> payloadEntries() const;
    std::span<std::uint8_t> payloadOf(const PayloadEntry& entry);
    std::span<const std::uint8_t> payloadOf(const PayloadEntry& entry) const;

    // Whether the stored ticks are positions while the readers see deltas.
    bool holdsPositions() const { return positionsHeld_; }
    // The ticks the readers see now are positions from the track's start;
    // from here on they see the distance from each event to the one before.
    // Costs nothing unless the track already holds positions for deltas.
    void showDeltas();
    // The ticks the readers see now are deltas; from here on they see the
    // running sums, modulo 2^32. Costs nothing when the track holds
    // positions for deltas; otherwise it walks the track.
    void showPositions();

    Position append(const MidiEvent& e);
    Position append(std::uint32_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                    std::span<const std::uint8_t> payload);
    // For a reader that appends many events without payload bytes: the
    // free space after the last event, filled in order and then taken in
    // with commitAppended(). Ticks go in as stored (see storedTicks()).
    struct AppendSpace {
        std::uint32_t* ticks;
        EventBytes* bytes;
        std::size_t room;
    };
    AppendSpace appendSpace() { return {tickArray() + count_, byteArray() + count_, std::size_t{capacity_} - count_}; }
    void commitAppended(std::size_t events) { count_ += static_cast<std::uint32_t>(events); }

    // Inserts before p (npos appends) and returns the new event's position,
    // which is p: the events from p on move one position up.
    Position insertBefore(Position p, const MidiEvent& e);

    // Stable sort by tick as unsigned numbers; equal ticks keep their order.
    // Linear when the track is already in order; otherwise the events out of
    // order are set aside and merged back, with memory for those alone.
    void sortByTick();
    bool isSortedByTick() const;

    const_iterator begin() const;
    const_iterator end() const;

    std::vector<MidiEvent> toEvents() const;

private:
    struct Payloads;

    // The tick array at the start of the store, the byte array after
    // capacity_ ticks. Until a second event arrives the store is inline_.
    std::uint8_t* store() { return capacity_ > 1 ? heap_ : inline_; }
    const std::uint8_t* store() const { return capacity_ > 1 ? heap_ : inline_; }
    std::uint32_t* tickArray() { return reinterpret_cast<std::uint32_t*>(store()); }
    EventBytes* byteArray() { return reinterpret_cast<EventBytes*>(store() + std::size_t{4} * capacity_); }
    void grow(std::size_t events);
    void relocate(std::size_t capacity);
    void storeDeltas();
    void addPayload(Position p, std::span<const std::uint8_t> payload);
    const PayloadEntry* findPayload(Position p) const;
    void takeFrom(MidiTrack& other) noexcept;

    std::uint8_t* heap_ = nullptr;  // used when capacity_ > 1
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 1;     // 1: the event inline_ holds
    std::unique_ptr<Payloads> payloads_;
    alignas(4) std::uint8_t inline_[7]{};
    bool positionsHeld_ = false;
};

class MidiTrack::const_iterator {
public:
    using value_type = MidiTrack::Event;
    using reference = MidiTrack::Event;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;

    // What operator-> points into: the event as a value.
    struct Arrow {
        Event event;
        const Event* operator->() const { return &event; }
    };

    const_iterator() = default;
    const_iterator(const MidiTrack* track, Position p) : track_(track), pos_(p) {}

    Event operator*() const { return (*track_)[pos_]; }
    Arrow operator->() const { return {(*track_)[pos_]}; }
    const_iterator& operator++()
    {
        pos_ = track_->next(pos_);
        return *this;
    }
    const_iterator operator++(int)
    {
        const_iterator old = *this;
        ++*this;
        return old;
    }
    Position position() const { return pos_; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.pos_ == b.pos_; }

private:
    const MidiTrack* track_ = nullptr;
    Position pos_ = npos;
};

inline MidiTrack::const_iterator MidiTrack::begin() const { return {this, first()}; }
inline MidiTrack::const_iterator MidiTrack::end() const { return {this, npos}; }

// Inline: the reader appends tens of millions of events through this.
inline MidiTrack::Position MidiTrack::append(std::uint32_t tick, std::uint8_t status, std::uint8_t data1,
                                             std::uint8_t data2, std::span<const std::uint8_t> payload)
{
    if (count_ == capacity_)
        grow(std::size_t{count_} + 1);
    const Position p = count_;
    // A track that holds positions stores this delta's position.
    tickArray()[p] = positionsHeld_ && p != 0 ? tickArray()[p - 1] + tick : tick;
    byteArray()[p] = {status, data1, data2};
    if (!payload.empty())
        addPayload(p, payload);
    ++count_;
    return p;
}

} // namespace quillbeat
