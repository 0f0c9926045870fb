#pragma once

#include "model/MidiEvent.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

namespace quillbeat {

// An ordered sequence of events, owned by value.
//
// Events live in one contiguous node store and are chained by forward links
// over indices, so a position (an index) stays valid for the life of the
// track: appending, inserting and sorting relink nodes but never move them.
// A node is 12 bytes. An event with payload bytes is followed by slots that
// hold the payload's length and then its bytes, so a tempo or a time
// signature takes two slots and the store is the track's only allocation.
// The first slot lives in the track object itself: a track of one event
// without payload bytes, such as a lone End of Track, allocates nothing.
// That keeps a 100 MB file of dense channel events within a few times its
// size in memory, and a file of millions of tiny tracks too.
class MidiTrack {
public:
    using Position = std::uint32_t;
    static constexpr Position npos = 0xFFFFFFFFu;

    // The fields of a stored event. Payload bytes are reached through the track.
    struct Event {
        std::uint32_t tick;
        std::uint8_t status;
        std::uint8_t data1;
        std::uint8_t data2;

    private:
        friend class MidiTrack;
        std::uint8_t hasPayload_; // payload slots follow this node
        Position next_;
    };

    template <bool Const> class BasicIterator;
    using iterator = BasicIterator<false>;
    using const_iterator = BasicIterator<true>;

    MidiTrack() noexcept : slots_(&inlineSlot_) {}
    MidiTrack(const MidiTrack& other);
    MidiTrack(MidiTrack&& other) noexcept;
    MidiTrack& operator=(MidiTrack other) noexcept;
    ~MidiTrack();

    bool empty() const { return head_ == npos; }
    std::size_t size() const { return count_; }
    void clear();
    // Capacity hint for appending, in 12-byte slots: one per event, and for
    // an event with n payload bytes (n + 4 + 11) / 12 more. It costs address
    // space, not touched memory. Throws std::bad_alloc when it cannot be had.
    void reserve(std::size_t slots);
    static std::size_t slotsFor(std::size_t payloadBytes);

    Position first() const { return head_; }
    Position last() const { return tail_; }
    Position next(Position p) const { return slots_[p].event.next_; }

    Event& operator[](Position p) { return slots_[p].event; }
    const Event& operator[](Position p) const { return slots_[p].event; }
    std::span<std::uint8_t> payload(Position p);
    std::span<const std::uint8_t> payload(Position p) const;
    MidiEvent copyOf(Position p) const;

    Position append(const MidiEvent& e);
    Position append(std::uint32_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                    std::span<const std::uint8_t> payload);
    // Inserts before p (npos appends). The links run forward only, so this
    // walks from the head to find p's predecessor; callers insert a handful
    // of events per run, and keeping no back link saves 4 bytes an event.
    Position insertBefore(Position p, const MidiEvent& e);
    Position insertAfter(Position p, const MidiEvent& e);

    // Stable sort by tick as unsigned numbers; equal ticks keep their order.
    // Linear when the track is already in order.
    void sortByTick();
    bool isSortedByTick() const;

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    std::vector<MidiEvent> toEvents() const;

private:
    // The first payload slot: the length and the first bytes. The rest of
    // the bytes fill the following slots.
    struct PayloadHead {
        std::uint32_t size;
        std::uint8_t bytes[8];
    };
    union Slot {
        Event event;
        PayloadHead payload;
    };
    static_assert(sizeof(Slot) == 12);
    static constexpr std::size_t kPayloadOffset = offsetof(PayloadHead, bytes);

    Position makeNode(std::uint32_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                      std::span<const std::uint8_t> payload);
    void storePayload(std::span<const std::uint8_t> payload);
    void link(Position after, Position p);
    void takeFrom(MidiTrack& other) noexcept;
    bool usesInlineSlot() const { return slots_ == &inlineSlot_; }
    void grow(std::size_t slots);
    std::uint8_t* payloadBytes(Position p) { return reinterpret_cast<std::uint8_t*>(&slots_[p + 1]) + kPayloadOffset; }
    const std::uint8_t* payloadBytes(Position p) const
    {
        return reinterpret_cast<const std::uint8_t*>(&slots_[p + 1]) + kPayloadOffset;
    }

    Slot* slots_;                  // &inlineSlot_ until a second slot is needed
    std::uint32_t slotCount_ = 0;
    std::uint32_t slotCapacity_ = 1;
    Position head_ = npos;
    Position tail_ = npos;
    std::uint32_t count_ = 0;
    Slot inlineSlot_{};
};

template <bool Const> class MidiTrack::BasicIterator {
public:
    using Track = std::conditional_t<Const, const MidiTrack, MidiTrack>;
    using value_type = MidiTrack::Event;
    using reference = std::conditional_t<Const, const Event&, Event&>;
    using pointer = std::conditional_t<Const, const Event*, Event*>;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    BasicIterator() = default;
    BasicIterator(Track* track, Position p) : track_(track), pos_(p) {}

    reference operator*() const { return (*track_)[pos_]; }
    pointer operator->() const { return &(*track_)[pos_]; }
    BasicIterator& operator++()
    {
        pos_ = track_->next(pos_);
        return *this;
    }
    BasicIterator operator++(int)
    {
        BasicIterator old = *this;
        ++*this;
        return old;
    }
    Position position() const { return pos_; }
    friend bool operator==(const BasicIterator& a, const BasicIterator& b) { return a.pos_ == b.pos_; }

private:
    Track* track_ = nullptr;
    Position pos_ = npos;
};

inline MidiTrack::iterator MidiTrack::begin() { return {this, head_}; }
inline MidiTrack::iterator MidiTrack::end() { return {this, npos}; }
inline MidiTrack::const_iterator MidiTrack::begin() const { return {this, head_}; }
inline MidiTrack::const_iterator MidiTrack::end() const { return {this, npos}; }

// Inline: the reader appends tens of millions of events through these.
inline MidiTrack::Position MidiTrack::makeNode(std::uint32_t tick, std::uint8_t status, std::uint8_t data1,
                                               std::uint8_t data2, std::span<const std::uint8_t> payload)
{
    const Position p = slotCount_;
    if (!payload.empty()) {
        storePayload(payload);
    } else {
        if (slotCount_ == slotCapacity_)
            grow(std::size_t{slotCount_} + 1);
        ++slotCount_;
    }
    Event& node = slots_[p].event;
    node.tick = tick;
    node.status = status;
    node.data1 = data1;
    node.data2 = data2;
    node.hasPayload_ = payload.empty() ? 0 : 1;
    node.next_ = npos;
    ++count_;
    return p;
}

inline MidiTrack::Position MidiTrack::append(std::uint32_t tick, std::uint8_t status, std::uint8_t data1,
                                             std::uint8_t data2, std::span<const std::uint8_t> payload)
{
    const Position p = makeNode(tick, status, data1, data2, payload);
    // The tail links to npos already, so only the tail (or the head) changes.
    if (tail_ == npos)
        head_ = p;
    else
        slots_[tail_].event.next_ = p;
    tail_ = p;
    return p;
}

} // namespace quillbeat
