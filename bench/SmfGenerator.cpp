#include "bench/SmfGenerator.h"
#include "bench/Random.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <string>

namespace quillbeat::bench {
namespace {


constexpr std::uint64_t kSeed = 0x5111BEA7C0FFEE01u; // any fixed value; changing it changes every file

std::uint8_t byte(std::uint32_t v)
{
    return static_cast<std::uint8_t>(v & 0xFF);
}

void putU16be(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(byte(v >> 8));
    out.push_back(byte(v));
}

void putTag(std::vector<std::uint8_t>& out, std::string_view tag)
{
    for (char c : tag)
        out.push_back(static_cast<std::uint8_t>(c));
}

void putU32be(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(byte(v >> 24));
    out.push_back(byte(v >> 16));
    out.push_back(byte(v >> 8));
    out.push_back(byte(v));
}

// The event bytes of one track chunk, written the way sequencers write
// them: a channel event leaves out its status byte when it repeats the one
// before, and every event after a meta or system event carries its status
// again, so that readers that do and do not keep running status across
// such events read the same file.
class TrackBuilder {
public:
    std::size_t size() const { return bytes_.size(); }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

    void channel(std::uint32_t delta, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        varLen(delta);
        if (status != runningStatus_) {
            bytes_.push_back(status);
            runningStatus_ = status;
        }
        bytes_.push_back(data1);
        const std::uint8_t kind = status & 0xF0;
        if (kind != 0xC0 && kind != 0xD0)
            bytes_.push_back(data2);
    }

    void meta(std::uint32_t delta, std::uint8_t type, std::span<const std::uint8_t> data)
    {
        varLen(delta);
        bytes_.push_back(0xFF);
        bytes_.push_back(type);
        varLen(static_cast<std::uint32_t>(data.size()));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        runningStatus_ = 0;
    }

    void metaText(std::uint32_t delta, std::uint8_t type, std::string_view text)
    {
        meta(delta, type, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }

    void sysex(std::uint32_t delta, std::span<const std::uint8_t> data)
    {
        varLen(delta);
        bytes_.push_back(0xF0);
        varLen(static_cast<std::uint32_t>(data.size()));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        runningStatus_ = 0;
    }

    void endOfTrack(std::uint32_t delta) { meta(delta, 0x2F, {}); }

private:
    void varLen(std::uint32_t value)
    {
        std::array<std::uint8_t, 5> groups{};
        std::size_t n = 0;
        do {
            groups[n++] = byte(value & 0x7F);
            value >>= 7;
        } while (value != 0);
        while (n > 1)
            bytes_.push_back(groups[--n] | 0x80);
        bytes_.push_back(groups[0]);
    }

    std::vector<std::uint8_t> bytes_;
    std::uint8_t runningStatus_ = 0;
};

struct NoteTrack {
    std::vector<std::uint8_t> bytes;
    std::uint32_t lengthTicks = 0; // absolute tick of the End of Track
};

// One event of a kind the stages of a run only move, after the chord that
// begins on or after beat `beat`: a text, a marker, a system-exclusive
// message and a sequencer-specific event in turn.
void putBeatEvent(TrackBuilder& out, std::uint32_t beat)
{
    switch (beat % 4) {
    case 0:
        out.metaText(0, 0x01, "Beat " + std::to_string(beat));
        break;
    case 1:
        out.metaText(0, 0x06, "Bar " + std::to_string(beat / 4 + 1));
        break;
    case 2: {
        const std::array<std::uint8_t, 6> volume{0x7F, 0x7F, 0x04, 0x01, byte(beat % 128), 0xF7};
        out.sysex(0, {volume.data(), volume.size()});
        break;
    }
    default: {
        const std::array<std::uint8_t, 4> sequencer{0x00, 0x00, 0x41, byte(beat % 128)};
        out.meta(0, 0x7F, {sequencer.data(), sequencer.size()});
        break;
    }
    }
}

// One channel's part: steps of a chord held for a few beats' fraction, with
// a controller or pitch-bend sweep under some of them, until the track holds
// about budget bytes; with metaEveryBeat, after the first chord of each
// beat one of the events putBeatEvent writes.
NoteTrack makeNoteTrack(unsigned index, std::size_t budget, unsigned tickShift = 0, bool metaEveryBeat = false)
{
    Rng rng(kSeed ^ (0x1000u + index) * 0x9E3779B97F4A7C15u);
    const std::uint8_t channel = byte(index - 1);
    const std::uint8_t noteOn = 0x90 | channel;
    TrackBuilder out;

    const std::string name = "Part " + std::to_string(index);
    out.metaText(0, 0x03, name);
    out.channel(0, 0xC0 | channel, byte(rng.below(128)), 0);
    out.channel(0, 0xB0 | channel, 7, 100); // volume
    out.channel(0, 0xB0 | channel, 10, byte(rng.below(128))); // pan
    static constexpr std::array<std::uint8_t, 10> kGsReset{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    if (index == 1)
        out.sysex(0, {kGsReset.data(), kGsReset.size()});

    static constexpr std::array<std::uint32_t, 8> kStepTicks{30, 60, 60, 120, 120, 120, 240, 480};
    static constexpr std::array<std::array<std::uint8_t, 4>, 6> kChords{{
        {0, 4, 7, 12}, {0, 3, 7, 10}, {0, 5, 9, 12}, {0, 7, 12, 16}, {0, 4, 9, 14}, {0, 2, 7, 11}}};
    static constexpr std::array<std::uint8_t, 4> kSweptControllers{1, 11, 74, 91};
    // What a step can add at most beyond the budget check: a chord of four,
    // its release, a sweep of twelve events, a sysex and the End of Track.
    constexpr std::size_t kTail = 128;

    std::array<std::uint8_t, 4> held{};
    std::size_t heldCount = 0;
    std::uint32_t base = 36 + rng.below(24);
    std::uint32_t pendingDelta = 0; // ticks since the last event written
    std::uint32_t tick = 0;
    std::uint32_t marker = 0;
    std::uint32_t nextBeat = 0;

    while (out.size() + kTail < budget) {
        // The chord: the first note after the gap, the others at delta 0,
        // all under one running status.
        const auto& chord = kChords[rng.below(static_cast<std::uint32_t>(kChords.size()))];
        heldCount = 1 + rng.below(4);
        base = std::clamp<std::uint32_t>(base + rng.below(7) - 3, 24, 96);
        for (std::size_t i = 0; i < heldCount; ++i) {
            held[i] = byte(base + chord[i]);
            out.channel(pendingDelta, noteOn, held[i], byte(rng.between(32, 127)));
            pendingDelta = 0;
        }
        if (metaEveryBeat && tick >= nextBeat * (kGeneratedDivision >> tickShift)) {
            const std::uint32_t beat = tick / (kGeneratedDivision >> tickShift);
            putBeatEvent(out, beat);
            nextBeat = beat + 1;
        }

        const std::uint32_t step = rng.pick(kStepTicks) >> tickShift;
        std::uint32_t used = 0;
        if (rng.oneIn(3)) {
            const std::uint32_t count = rng.between(4, 12);
            const std::uint32_t spacing = step / (count + 1);
            const std::uint8_t controller = rng.pick(kSweptControllers);
            const std::uint32_t from = rng.below(128), to = rng.below(128);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t value = (from * (count - 1 - i) + to * i) / (count - 1);
                out.channel(spacing, 0xB0 | channel, controller, byte(value));
                used += spacing;
            }
        } else if (rng.oneIn(6)) {
            const std::uint32_t count = rng.between(3, 8);
            const std::uint32_t spacing = step / (count + 1);
            const std::uint32_t depth = rng.below(0x2000);
            for (std::uint32_t i = 0; i < count; ++i) {
                // Up and back to the centre, 0x2000.
                const std::uint32_t bend = i + 1 == count ? 0x2000 : 0x2000 + depth * (i + 1) / count;
                out.channel(spacing, 0xE0 | channel, byte(bend & 0x7F), byte(bend >> 7));
                used += spacing;
            }
        }
        if (rng.oneIn(2500)) {
            static constexpr std::array<std::uint8_t, 6> kMasterVolume{0x7F, 0x7F, 0x04, 0x01, 0x00, 0xF7};
            std::array<std::uint8_t, 6> message = kMasterVolume;
            message[4] = byte(rng.below(128));
            out.sysex(1, {message.data(), message.size()});
            used += 1;
        }
        if (rng.oneIn(1500))
            out.metaText(0, rng.oneIn(2) ? 0x06 : 0x07, "Section " + std::to_string(++marker));

        // The release: note-ons of velocity 0, again under running status
        // when nothing came between.
        pendingDelta = step - used;
        for (std::size_t i = 0; i < heldCount; ++i) {
            out.channel(pendingDelta, noteOn, held[i], 0);
            pendingDelta = 0;
        }
        tick += step;
        if (rng.oneIn(8)) {
            pendingDelta = (rng.oneIn(2) ? 60u : 120u) >> tickShift; // a rest
            tick += pendingDelta;
        }
    }
    tick -= pendingDelta;
    out.endOfTrack(0);
    return {std::move(out.bytes()), tick};
}

// The conductor track: texts, a key signature, time-signature changes on
// bar lines and a tempo change every so often, up to lengthTicks.
std::vector<std::uint8_t> makeConductorTrack(std::uint32_t lengthTicks)
{
    Rng rng(kSeed);
    TrackBuilder out;
    out.metaText(0, 0x03, "Conductor");
    out.metaText(0, 0x02, "Generated for benchmarks");
    out.metaText(0, 0x01, "Dense test piece");
    static constexpr std::array<std::uint8_t, 2> kKey{0x02, 0x00}; // D major
    out.meta(0, 0x59, {kKey.data(), kKey.size()});

    struct Change {
        std::uint32_t tick;
        std::uint32_t order; // time signatures before tempos on the same tick
        std::array<std::uint8_t, 4> data;
        std::uint8_t type;
        std::uint8_t size;
    };
    std::vector<Change> changes;

    // Each time signature stands on the first bar line at or after its share
    // of the song, counted in the bar length of the signature before it.
    struct Signature {
        std::uint8_t numerator;
        std::uint8_t denominatorPower;
    };
    static constexpr std::array<Signature, 9> kSignatures{
        {{4, 2}, {3, 2}, {6, 3}, {7, 3}, {2, 1}, {5, 2}, {4, 2}, {3, 2}, {4, 2}}};
    std::uint32_t barStart = 0;
    std::uint32_t barLength = 4 * kGeneratedDivision;
    for (std::size_t i = 0; i < kSignatures.size(); ++i) {
        // The second signature comes two bars in, so that a start measure
        // of 3 already depends on a change of signature.
        const std::uint64_t wanted = i == 0 ? 0
                                     : i == 1
                                         ? 2u * barLength
                                         : std::uint64_t{lengthTicks} * (i - 1) / (kSignatures.size() - 1);
        if (wanted > barStart)
            barStart += static_cast<std::uint32_t>((wanted - barStart + barLength - 1) / barLength) * barLength;
        const Signature s = kSignatures[i];
        changes.push_back({barStart, 0, {s.numerator, s.denominatorPower, 24, 8}, 0x58, 4});
        barLength = (4u * kGeneratedDivision * s.numerator) >> s.denominatorPower;
    }

    constexpr std::uint32_t kTempoChanges = 400;
    std::uint32_t tempo = 500000;
    for (std::uint32_t i = 0; i < kTempoChanges; ++i) {
        const auto tick = static_cast<std::uint32_t>(std::uint64_t{lengthTicks} * i / kTempoChanges);
        tempo = std::clamp<std::uint32_t>(tempo + rng.below(120001) - 60000, 250000, 1200000);
        changes.push_back({tick, 1, {byte(tempo >> 16), byte(tempo >> 8), byte(tempo), 0}, 0x51, 3});
    }
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });

    std::uint32_t previous = 0;
    std::uint32_t rehearsal = 0;
    for (const Change& c : changes) {
        out.meta(c.tick - previous, c.type, {c.data.data(), c.size});
        if (c.type == 0x58)
            out.metaText(0, 0x06, std::string(1, static_cast<char>('A' + rehearsal++)));
        previous = c.tick;
    }
    out.endOfTrack(std::max(lengthTicks, previous) - previous);
    return std::move(out.bytes());
}

// The header chunk, at the generated division.
void putHeader(std::vector<std::uint8_t>& out, std::uint16_t format, std::uint16_t tracks)
{
    putTag(out, "MThd");
    putU32be(out, 6);
    putU16be(out, format);
    putU16be(out, tracks);
    putU16be(out, kGeneratedDivision);
}

void putChunk(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& data)
{
    putTag(out, "MTrk");
    putU32be(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

} // namespace

std::vector<std::uint8_t> generateSmf(std::uint64_t targetBytes, bool metaEveryBeat)
{
    constexpr std::size_t kHeader = 14;
    constexpr std::size_t kChunkHeader = 8;
    constexpr std::size_t kConductorEstimate = 3400; // 400 tempos, 9 signatures, texts
    constexpr std::size_t kMinimumBudget = 256;
    constexpr unsigned kNoteTracks = kGeneratedTracks - 1;
    const std::size_t fixed = kHeader + kGeneratedTracks * kChunkHeader + kConductorEstimate;
    const std::size_t budget =
        std::max<std::size_t>(kMinimumBudget, targetBytes > fixed ? (targetBytes - fixed) / kNoteTracks : 0);

    std::vector<NoteTrack> notes;
    std::uint32_t lengthTicks = 0;
    for (unsigned i = 1; i <= kNoteTracks; ++i) {
        notes.push_back(makeNoteTrack(i, budget, 0, metaEveryBeat));
        lengthTicks = std::max(lengthTicks, notes.back().lengthTicks);
    }
    const std::vector<std::uint8_t> conductor = makeConductorTrack(lengthTicks);

    std::vector<std::uint8_t> out;
    std::size_t total = kHeader + kChunkHeader + conductor.size();
    for (const NoteTrack& t : notes)
        total += kChunkHeader + t.bytes.size();
    out.reserve(total);
    putHeader(out, 1, kGeneratedTracks);
    putChunk(out, conductor);
    for (NoteTrack& t : notes) {
        putChunk(out, t.bytes);
        std::vector<std::uint8_t>().swap(t.bytes);
    }
    return out;
}

std::vector<std::uint8_t> generateOneTrackSmf(std::uint64_t targetBytes, bool metaEveryBeat)
{
    constexpr std::size_t kHeaders = 14 + 8;
    constexpr std::size_t kMinimumBudget = 256;
    const std::size_t budget =
        std::max<std::size_t>(kMinimumBudget, targetBytes > kHeaders ? static_cast<std::size_t>(targetBytes - kHeaders) : 0);
    // Its steps a quarter as long, so that the positions of a track of a few
    // gigabytes stay within 32 bits, as a sequencer writes them.
    const NoteTrack track = makeNoteTrack(1, budget, 2, metaEveryBeat);
    std::vector<std::uint8_t> out;
    out.reserve(kHeaders + track.bytes.size());
    putHeader(out, 0, 1);
    putChunk(out, track.bytes);
    return out;
}

std::vector<std::uint8_t> generateEndOfTrackTracks(std::uint32_t count)
{
    std::vector<std::uint8_t> out;
    putHeader(out, 0, 1);
    std::vector<std::uint8_t> events;
    events.reserve(std::size_t{count} * 4);
    for (std::uint32_t i = 0; i < count; ++i)
        events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    putChunk(out, events);
    return out;
}

std::optional<std::uint64_t> parseByteSize(std::string_view text)
{
    std::uint64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc{} || end == first)
        return std::nullopt;
    std::string_view suffix(end, static_cast<std::size_t>(last - end));
    unsigned shift = 0;
    if (suffix == "K" || suffix == "k")
        shift = 10;
    else if (suffix == "M" || suffix == "m")
        shift = 20;
    else if (suffix == "G" || suffix == "g")
        shift = 30;
    else if (!suffix.empty())
        return std::nullopt;
    if (value > (UINT64_MAX >> shift))
        return std::nullopt;
    return value << shift;
}

} // namespace quillbeat::bench
