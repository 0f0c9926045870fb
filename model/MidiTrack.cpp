#include "model/MidiTrack.h"

#include "platform/MemoryAdvice.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace quillbeat {

MidiTrack::MidiTrack(const MidiTrack& other) : MidiTrack()
{
    grow(other.slotCount_);
    std::memcpy(slots_, other.slots_, std::size_t{other.slotCount_} * sizeof(Slot));
    slotCount_ = other.slotCount_;
    head_ = other.head_;
    tail_ = other.tail_;
    count_ = other.count_;
}

MidiTrack::MidiTrack(MidiTrack&& other) noexcept : MidiTrack()
{
    takeFrom(other);
}

MidiTrack& MidiTrack::operator=(MidiTrack other) noexcept
{
    if (!usesInlineSlot())
        std::free(slots_);
    takeFrom(other);
    return *this;
}

// Takes other's store, whose own heap store (if any) this track already gave up.
void MidiTrack::takeFrom(MidiTrack& other) noexcept
{
    inlineSlot_ = other.inlineSlot_;
    slots_ = other.usesInlineSlot() ? &inlineSlot_ : other.slots_;
    slotCount_ = other.slotCount_;
    slotCapacity_ = other.slotCapacity_;
    head_ = other.head_;
    tail_ = other.tail_;
    count_ = other.count_;
    other.slots_ = &other.inlineSlot_;
    other.slotCapacity_ = 1;
    other.clear();
}

MidiTrack::~MidiTrack()
{
    if (!usesInlineSlot())
        std::free(slots_);
}

void MidiTrack::clear()
{
    slotCount_ = 0;
    head_ = tail_ = npos;
    count_ = 0;
}

// Makes room for `slots` slots in all, at least doubling the store so that
// appending stays amortised constant. The slots are plain bytes, so a heap
// store grows by realloc, which can remap a large block instead of copying it.
void MidiTrack::grow(std::size_t slots)
{
    if (slots <= slotCapacity_)
        return;
    // Positions are 32-bit and npos is never a slot.
    constexpr std::size_t kMostSlots = npos;
    if (slots > kMostSlots)
        throw std::bad_alloc();
    const std::size_t capacity = std::min(std::max(slots, std::size_t{2} * slotCapacity_), kMostSlots);
    void* const grown = usesInlineSlot() ? std::malloc(capacity * sizeof(Slot))
                                         : std::realloc(slots_, capacity * sizeof(Slot));
    if (grown == nullptr)
        throw std::bad_alloc();
    if (usesInlineSlot())
        std::memcpy(grown, slots_, std::size_t{slotCount_} * sizeof(Slot));
    slots_ = static_cast<Slot*>(grown);
    slotCapacity_ = static_cast<std::uint32_t>(capacity);
}

void MidiTrack::reserve(std::size_t slots)
{
    grow(slots);
    adviseHugePages(slots_, std::size_t{slotCapacity_} * sizeof(Slot));
}

std::size_t MidiTrack::slotsFor(std::size_t payloadBytes)
{
    return payloadBytes == 0 ? 1 : 1 + (kPayloadOffset + payloadBytes + sizeof(Slot) - 1) / sizeof(Slot);
}

std::span<std::uint8_t> MidiTrack::payload(Position p)
{
    if (!slots_[p].event.hasPayload_)
        return {};
    return {payloadBytes(p), slots_[p + 1].payload.size};
}

std::span<const std::uint8_t> MidiTrack::payload(Position p) const
{
    if (!slots_[p].event.hasPayload_)
        return {};
    return {payloadBytes(p), slots_[p + 1].payload.size};
}

MidiEvent MidiTrack::copyOf(Position p) const
{
    const Event& e = slots_[p].event;
    std::span<const std::uint8_t> bytes = payload(p);
    return {e.tick, e.status, e.data1, e.data2, {bytes.begin(), bytes.end()}};
}

// Takes the node's slot and the payload slots after it. Kept apart from
// makeNode, which then stays small enough to be inlined into the loops that
// append millions of channel events.
void MidiTrack::storePayload(std::span<const std::uint8_t> payload)
{
    if (payload.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    const std::size_t slots = slotsFor(payload.size());
    grow(std::size_t{slotCount_} + slots);
    const Position p = slotCount_;
    slotCount_ += static_cast<std::uint32_t>(slots);
    // Zero the payload slots first, so that the bytes past the payload's end
    // are defined and a copy of the store copies no indeterminate bytes.
    std::memset(&slots_[p + 1], 0, (slots - 1) * sizeof(Slot));
    slots_[p + 1].payload.size = static_cast<std::uint32_t>(payload.size());
    std::memcpy(payloadBytes(p), payload.data(), payload.size());
}

// Links node p after `after`, or at the head when `after` is npos.
void MidiTrack::link(Position after, Position p)
{
    if (after == npos) {
        slots_[p].event.next_ = head_;
        head_ = p;
    } else {
        slots_[p].event.next_ = slots_[after].event.next_;
        slots_[after].event.next_ = p;
    }
    if (slots_[p].event.next_ == npos)
        tail_ = p;
}

MidiTrack::Position MidiTrack::append(const MidiEvent& e)
{
    return append(e.tick, e.status, e.data1, e.data2, e.payload);
}

MidiTrack::Position MidiTrack::insertAfter(Position after, const MidiEvent& e)
{
    const Position p = makeNode(e.tick, e.status, e.data1, e.data2, e.payload);
    link(after, p);
    return p;
}

MidiTrack::Position MidiTrack::insertBefore(Position before, const MidiEvent& e)
{
    if (before == npos)
        return insertAfter(tail_, e);
    Position prev = npos;
    for (Position p = head_; p != before; p = next(p))
        prev = p;
    return insertAfter(prev, e);
}

bool MidiTrack::isSortedByTick() const
{
    for (Position p = head_; p != npos && next(p) != npos; p = next(p))
        if (slots_[next(p)].event.tick < slots_[p].event.tick)
            return false;
    return true;
}

void MidiTrack::sortByTick()
{
    if (isSortedByTick())
        return;

    // Bottom-up merge sort of the linked nodes, as std::list::sort does it:
    // bin i holds a sorted run of 2^i nodes, and lower bins hold later nodes,
    // so merging a bin (left) with the carry (right) keeps equal ticks in order.
    auto merge = [this](Position a, Position b) {
        Position head = npos, tail = npos;
        auto take = [&](Position& from) {
            const Position p = from;
            from = next(p);
            if (tail == npos)
                head = p;
            else
                slots_[tail].event.next_ = p;
            tail = p;
        };
        while (a != npos && b != npos) {
            if (slots_[b].event.tick < slots_[a].event.tick)
                take(b);
            else
                take(a);
        }
        Position rest = a != npos ? a : b;
        if (tail == npos)
            return rest;
        slots_[tail].event.next_ = rest;
        return head;
    };

    std::array<Position, 33> bins;
    bins.fill(npos);
    Position p = head_;
    while (p != npos) {
        Position carry = p;
        p = next(p);
        slots_[carry].event.next_ = npos;
        std::size_t i = 0;
        for (; bins[i] != npos; ++i) {
            carry = merge(bins[i], carry);
            bins[i] = npos;
        }
        bins[i] = carry;
    }
    Position sorted = npos;
    for (Position bin : bins)
        if (bin != npos)
            sorted = merge(bin, sorted);

    head_ = sorted;
    tail_ = npos;
    for (Position q = head_; q != npos; q = next(q))
        tail_ = q;
}

std::vector<MidiEvent> MidiTrack::toEvents() const
{
    std::vector<MidiEvent> events;
    events.reserve(count_);
    for (Position p = head_; p != npos; p = next(p))
        events.push_back(copyOf(p));
    return events;
}

} // namespace quillbeat
