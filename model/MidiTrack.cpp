#include "model/MidiTrack.h"

#include "platform/MemoryAdvice.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace quillbeat {

// The payload bytes of a track, apart from its events: most tracks of a
// large file hold none or a few, so the table is allocated only when needed.
struct MidiTrack::Payloads {
    std::vector<PayloadEntry> entries; // ordered by event
    std::vector<std::uint8_t> bytes;
};

namespace {

// Bytes a store of `events` events takes: four for the tick, three for the rest.
constexpr std::size_t kEventSize = 4 + sizeof(MidiTrack::EventBytes);

// Positions are 32-bit and npos is never an event.
constexpr std::size_t kMostEvents = std::min<std::size_t>(MidiTrack::npos, std::numeric_limits<std::size_t>::max() / kEventSize);

} // namespace

MidiTrack::MidiTrack() noexcept = default;

MidiTrack::MidiTrack(const MidiTrack& other) : positionsHeld_(other.positionsHeld_)
{
    if (other.count_ > 1) {
        relocate(other.count_);
    }
    std::memcpy(store(), other.storedTicks().data(), std::size_t{4} * other.count_);
    std::memcpy(byteArray(), other.eventBytes().data(), sizeof(EventBytes) * other.count_);
    count_ = other.count_;
    if (other.payloads_)
        payloads_ = std::make_unique<Payloads>(*other.payloads_);
}

MidiTrack::MidiTrack(MidiTrack&& other) noexcept
{
    takeFrom(other);
}

MidiTrack& MidiTrack::operator=(MidiTrack other) noexcept
{
    std::free(heap_);
    heap_ = nullptr;
    takeFrom(other);
    return *this;
}

// Takes other's store and payloads; this track's own heap store is gone already.
void MidiTrack::takeFrom(MidiTrack& other) noexcept
{
    heap_ = other.heap_;
    count_ = other.count_;
    capacity_ = other.capacity_;
    payloads_ = std::move(other.payloads_);
    std::memcpy(inline_, other.inline_, sizeof inline_);
    positionsHeld_ = other.positionsHeld_;
    other.heap_ = nullptr;
    other.capacity_ = 1;
    other.clear();
}

MidiTrack::~MidiTrack()
{
    std::free(heap_);
}

void MidiTrack::clear()
{
    count_ = 0;
    payloads_.reset();
    positionsHeld_ = false;
}

// Moves the events into a store for `capacity` events (at least count_):
// the inline one for a single event, else a heap block. Growing goes through
// realloc, which can remap a large block instead of copying it; the byte
// array then moves up to its new place behind the ticks.
void MidiTrack::relocate(std::size_t capacity)
{
    if (capacity > kMostEvents)
        throw std::bad_alloc();
    const std::size_t oldCapacity = capacity_;
    if (capacity <= 1) {
        if (heap_ == nullptr)
            return;
        std::memcpy(inline_, heap_, 4 * std::size_t{count_});
        std::memcpy(inline_ + 4, heap_ + 4 * oldCapacity, sizeof(EventBytes) * count_);
        std::free(heap_);
        heap_ = nullptr;
        capacity_ = 1;
        return;
    }
    if (capacity_ <= 1) {
        auto* const block = static_cast<std::uint8_t*>(std::malloc(capacity * kEventSize));
        if (block == nullptr)
            throw std::bad_alloc();
        std::memcpy(block, inline_, 4 * std::size_t{count_});
        std::memcpy(block + 4 * capacity, inline_ + 4, sizeof(EventBytes) * count_);
        std::free(heap_);
        heap_ = block;
        capacity_ = static_cast<std::uint32_t>(capacity);
        return;
    }
    if (capacity < oldCapacity) {
        // Shrinking: the bytes move down first, while the block still holds them.
        std::memmove(heap_ + 4 * capacity, heap_ + 4 * oldCapacity, sizeof(EventBytes) * count_);
        capacity_ = static_cast<std::uint32_t>(capacity);
        if (void* const smaller = std::realloc(heap_, capacity * kEventSize))
            heap_ = static_cast<std::uint8_t*>(smaller);
        return;
    }
    void* const grown = std::realloc(heap_, capacity * kEventSize);
    if (grown == nullptr)
        throw std::bad_alloc();
    heap_ = static_cast<std::uint8_t*>(grown);
    std::memmove(heap_ + 4 * capacity, heap_ + 4 * oldCapacity, sizeof(EventBytes) * count_);
    capacity_ = static_cast<std::uint32_t>(capacity);
}

// Makes room for `events` events in all, at least doubling the store so
// that appending stays amortised constant.
void MidiTrack::grow(std::size_t events)
{
    if (events <= capacity_)
        return;
    if (events > kMostEvents)
        throw std::bad_alloc();
    relocate(std::min(std::max(events, std::size_t{2} * capacity_), kMostEvents));
}

void MidiTrack::reserve(std::size_t events)
{
    grow(events);
    if (capacity_ > 1)
        adviseHugePages(heap_, std::size_t{capacity_} * kEventSize);
}

void MidiTrack::shrinkToFit()
{
    // A track of one event goes back inside the track object. A larger one
    // keeps room for one more event, the start tempo a stretch may insert,
    // and stays as it is while little beyond that is unused: every change
    // of capacity moves the byte array, which in a track of a whole format 0
    // file is a hundred megabytes and more.
    if (count_ <= 1) {
        if (capacity_ > 1)
            relocate(count_);
    } else if (capacity_ - count_ > 1 + capacity_ / 64) {
        relocate(std::size_t{count_} + 1);
    }
    if (payloads_) {
        payloads_->entries.shrink_to_fit();
        payloads_->bytes.shrink_to_fit();
    }
}

std::span<std::uint32_t> MidiTrack::ticks()
{
    if (positionsHeld_)
        storeDeltas();
    return {tickArray(), count_};
}

// Replaces the stored positions by the deltas the readers see.
void MidiTrack::storeDeltas()
{
    std::uint32_t* const t = tickArray();
    for (std::size_t i = count_; i-- > 1;)
        t[i] -= t[i - 1];
    positionsHeld_ = false;
}

void MidiTrack::showDeltas()
{
    if (positionsHeld_)
        storeDeltas();
    positionsHeld_ = true;
}

void MidiTrack::showPositions()
{
    if (positionsHeld_) {
        positionsHeld_ = false;
        return;
    }
    std::uint32_t* const t = tickArray();
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        sum += t[i];
        t[i] = sum;
    }
}

std::span<const MidiTrack::PayloadEntry> MidiTrack::payloadEntries() const
{
    if (!payloads_)
        return {};
    return payloads_->entries;
}

std::span<std::uint8_t> MidiTrack::payloadOf(const PayloadEntry& entry)
{
    return {payloads_->bytes.data() + entry.offset, entry.size};
}

std::span<const std::uint8_t> MidiTrack::payloadOf(const PayloadEntry& entry) const
{
    return {payloads_->bytes.data() + entry.offset, entry.size};
}

const MidiTrack::PayloadEntry* MidiTrack::findPayload(Position p) const
{
    if (!payloads_)
        return nullptr;
    const auto& entries = payloads_->entries;
    const auto found = std::lower_bound(entries.begin(), entries.end(), p,
                                        [](const PayloadEntry& e, Position q) { return e.event < q; });
    return found != entries.end() && found->event == p ? &*found : nullptr;
}

std::span<std::uint8_t> MidiTrack::payload(Position p)
{
    const PayloadEntry* const entry = findPayload(p);
    return entry ? payloadOf(*entry) : std::span<std::uint8_t>{};
}

std::span<const std::uint8_t> MidiTrack::payload(Position p) const
{
    const PayloadEntry* const entry = findPayload(p);
    return entry ? payloadOf(*entry) : std::span<const std::uint8_t>{};
}

MidiEvent MidiTrack::copyOf(Position p) const
{
    const Event e = (*this)[p];
    const std::span<const std::uint8_t> bytes = payload(p);
    return {e.tick, e.status, e.data1, e.data2, {bytes.begin(), bytes.end()}};
}

// Files the payload of the event at p, whose entry goes before those of
// the events after it.
void MidiTrack::addPayload(Position p, std::span<const std::uint8_t> payload)
{
    if (!payloads_)
        payloads_ = std::make_unique<Payloads>();
    std::vector<std::uint8_t>& bytes = payloads_->bytes;
    if (payload.size() > std::numeric_limits<std::uint32_t>::max() ||
        bytes.size() > std::numeric_limits<std::uint32_t>::max() - payload.size())
        throw std::bad_alloc();
    const std::size_t offset = bytes.size();
    const PayloadEntry entry{p, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(payload.size())};
    std::vector<PayloadEntry>& entries = payloads_->entries;
    const auto at = std::lower_bound(entries.begin(), entries.end(), p,
                                     [](const PayloadEntry& e, Position q) { return e.event < q; });
    // Either both stores take the payload or neither does.
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    try {
        entries.insert(at, entry);
    } catch (...) {
        bytes.resize(offset);
        throw;
    }
}

MidiTrack::Position MidiTrack::append(const MidiEvent& e)
{
    return append(e.tick, e.status, e.data1, e.data2, e.payload);
}

MidiTrack::Position MidiTrack::insertBefore(Position p, const MidiEvent& e)
{
    if (p == npos || p >= count_)
        return append(e);
    // An inserted delta would shift every later position: store deltas.
    if (positionsHeld_)
        storeDeltas();
    grow(std::size_t{count_} + 1);
    std::uint32_t* const t = tickArray();
    EventBytes* const b = byteArray();
    if (payloads_) {
        for (PayloadEntry& entry : payloads_->entries)
            if (entry.event >= p)
                ++entry.event;
    }
    if (!e.payload.empty()) {
        try {
            addPayload(p, e.payload);
        } catch (...) {
            if (payloads_)
                for (PayloadEntry& entry : payloads_->entries)
                    if (entry.event > p)
                        --entry.event;
            throw;
        }
    }
    std::memmove(t + p + 1, t + p, 4 * std::size_t{count_ - p});
    std::memmove(b + p + 1, b + p, sizeof(EventBytes) * (count_ - p));
    t[p] = e.tick;
    b[p] = {e.status, e.data1, e.data2};
    ++count_;
    return p;
}

bool MidiTrack::isSortedByTick() const
{
    const std::uint32_t* const t = storedTicks().data();
    if (positionsHeld_) {
        // Deltas are in order when each is at least the one before.
        for (std::size_t i = 2; i < count_; ++i)
            if (t[i] - t[i - 1] < t[i - 1] - t[i - 2])
                return false;
        return count_ < 2 || t[1] - t[0] >= t[0];
    }
    for (std::size_t i = 1; i < count_; ++i)
        if (t[i] < t[i - 1])
            return false;
    return true;
}

// The events that follow a larger tick are set aside (with how many kept
// events came before each, which decides the order among equal ticks); the
// kept ones, in order already, close up at the front; the set-aside ones are
// sorted on their own and merged in from the back. In the usual case, a few
// time signatures moved onto bar lines, only a handful of events move.
void MidiTrack::sortByTick()
{
    if (isSortedByTick())
        return;
    if (positionsHeld_)
        storeDeltas();

    struct SetAside {
        std::uint32_t tick;
        std::uint32_t keptBefore;
        std::uint32_t payload; // index into the payload entries, or npos
        EventBytes bytes;
    };
    std::vector<SetAside> aside;
    // The payload entries of kept events, by their place among the kept ones.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keptPayloads;

    std::uint32_t* const t = tickArray();
    EventBytes* const b = byteArray();
    std::vector<PayloadEntry>* const entries = payloads_ ? &payloads_->entries : nullptr;
    std::size_t nextEntry = 0;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < count_; ++i) {
        std::uint32_t payload = npos;
        if (entries && nextEntry < entries->size() && (*entries)[nextEntry].event == i)
            payload = static_cast<std::uint32_t>(nextEntry++);
        if (kept == 0 || t[i] >= t[kept - 1]) {
            if (payload != npos)
                keptPayloads.emplace_back(kept, payload);
            t[kept] = t[i];
            b[kept] = b[i];
            ++kept;
        } else {
            aside.push_back({t[i], kept, payload, b[i]});
        }
    }
    std::stable_sort(aside.begin(), aside.end(),
                     [](const SetAside& x, const SetAside& y) { return x.tick < y.tick; });

    // From the back: the later of the two candidates goes last.
    std::size_t k = kept;
    std::size_t a = aside.size();
    std::size_t kp = keptPayloads.size();
    for (std::size_t out = count_; out-- > 0;) {
        const bool takeAside = a > 0 && (k == 0 || aside[a - 1].tick > t[k - 1] ||
                                         (aside[a - 1].tick == t[k - 1] && aside[a - 1].keptBefore >= k));
        if (takeAside) {
            const SetAside& s = aside[--a];
            t[out] = s.tick;
            b[out] = s.bytes;
            if (s.payload != npos)
                (*entries)[s.payload].event = static_cast<Position>(out);
        } else {
            --k;
            t[out] = t[k];
            b[out] = b[k];
            if (kp > 0 && keptPayloads[kp - 1].first == k)
                (*entries)[keptPayloads[--kp].second].event = static_cast<Position>(out);
        }
    }
    if (entries)
        std::sort(entries->begin(), entries->end(),
                  [](const PayloadEntry& x, const PayloadEntry& y) { return x.event < y.event; });
}

std::vector<MidiEvent> MidiTrack::toEvents() const
{
    std::vector<MidiEvent> events;
    events.reserve(count_);
    for (Position p = 0; p < count_; ++p)
        events.push_back(copyOf(p));
    return events;
}

} // namespace quillbeat
