#include "model/MidiTrack.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quillbeat {
namespace {

// The node store of a large track is hundreds of megabytes, written once
// from front to back. In 4 KiB pages that is a page fault for every 341
// nodes, and on Linux the faults cost more time than decoding the events;
// huge pages cut their number 512-fold. Only advice: without transparent
// huge pages nothing changes, and memory that is never written stays
// untouched either way. A smaller store is left alone, since rounding its
// last page up to 2 MiB would cost more memory than its faults cost time.
void adviseHugePages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kSmallestAdvised = std::size_t{16} << 20;
    const long page = sysconf(_SC_PAGESIZE);
    if (bytes < kSmallestAdvised || page <= 0)
        return;
    const auto pageSize = static_cast<std::uintptr_t>(page);
    // madvise wants whole pages: only those wholly inside the store.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + pageSize - 1) / pageSize * pageSize;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / pageSize * pageSize;
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

} // namespace

void MidiTrack::clear()
{
    slots_.clear();
    bytes_.clear();
    head_ = tail_ = npos;
    count_ = 0;
}

void MidiTrack::reserve(std::size_t slots, std::size_t payloadBytes)
{
    slots_.reserve(slots);
    bytes_.reserve(payloadBytes);
    adviseHugePages(slots_.data(), slots_.capacity() * sizeof(Slot));
}

std::span<std::uint8_t> MidiTrack::payload(Position p)
{
    if (!slots_[p].event.hasPayload_)
        return {};
    const PayloadRef& ref = slots_[p + 1].payload;
    return {bytes_.data() + ref.offset, ref.size};
}

std::span<const std::uint8_t> MidiTrack::payload(Position p) const
{
    if (!slots_[p].event.hasPayload_)
        return {};
    const PayloadRef& ref = slots_[p + 1].payload;
    return {bytes_.data() + ref.offset, ref.size};
}

MidiEvent MidiTrack::copyOf(Position p) const
{
    const Event& e = slots_[p].event;
    std::span<const std::uint8_t> bytes = payload(p);
    return {e.tick, e.status, e.data1, e.data2, {bytes.begin(), bytes.end()}};
}

MidiTrack::Position MidiTrack::makeNode(std::uint32_t tick, std::uint8_t status, std::uint8_t data1,
                                        std::uint8_t data2, bool hasPayload,
                                        std::span<const std::uint8_t> payload)
{
    const auto p = static_cast<Position>(slots_.size());
    Slot node;
    node.event.tick = tick;
    node.event.status = status;
    node.event.data1 = data1;
    node.event.data2 = data2;
    node.event.hasPayload_ = hasPayload ? 1 : 0;
    node.event.next_ = npos;
    slots_.push_back(node);
    if (hasPayload)
        storePayload(payload);
    ++count_;
    return p;
}

// Kept apart from makeNode, which then stays small enough to be inlined
// into the loops that append millions of channel events.
void MidiTrack::storePayload(std::span<const std::uint8_t> payload)
{
    Slot ref;
    ref.payload = {static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(payload.size()), 0};
    slots_.push_back(ref);
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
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

MidiTrack::Position MidiTrack::append(std::uint32_t tick, std::uint8_t status, std::uint8_t data1,
                                      std::uint8_t data2, std::span<const std::uint8_t> payload)
{
    // A channel message never has payload bytes; every 0xF0-0xFF event has a
    // payload, possibly empty.
    const Position p = makeNode(tick, status, data1, data2, status >= 0xF0 || !payload.empty(), payload);
    // The tail links to npos already, so only the tail (or the head) changes.
    if (tail_ == npos)
        head_ = p;
    else
        slots_[tail_].event.next_ = p;
    tail_ = p;
    return p;
}

MidiTrack::Position MidiTrack::append(const MidiEvent& e)
{
    return append(e.tick, e.status, e.data1, e.data2, e.payload);
}

MidiTrack::Position MidiTrack::insertAfter(Position after, const MidiEvent& e)
{
    const Position p = makeNode(e.tick, e.status, e.data1, e.data2, e.status >= 0xF0 || !e.payload.empty(), e.payload);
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
