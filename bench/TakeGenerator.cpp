#include "bench/TakeGenerator.h"

#include "bench/Random.h"
#include "model/Console.h"
#include "model/MidiEvent.h"
#include "model/MidiSong.h"
#include "smf/ByteWriter.h"
#include "smf/SmfWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

namespace quillbeat::bench {
namespace {


// The jitter of the taps has a generator of its own, so that a take with
// other taps keeps the same beats.
constexpr std::uint64_t kTapStream = 0x7A95D1F7E3C2B4A1u;

// A smooth swing between -1 and 1 with a period of 1: two parabolas, one
// above and one below, close to a sine. Built of exact IEEE operations, so
// that every platform's take is the same (a library's sin may differ in its
// last bit, and a rounding to ticks with it).
double swing(double phase)
{
    const double x = phase - std::floor(phase);
    return x < 0.5 ? 16.0 * x * (0.5 - x) : -16.0 * (x - 0.5) * (1.0 - x);
}

constexpr std::uint32_t kMaxBeats = std::uint32_t{1} << 25; // 256 MB of beat times
constexpr std::uint8_t kTapStatus = 0x99;                   // channel 10, the drums
constexpr std::uint8_t kTapKey = 37;                        // side stick
constexpr std::uint8_t kTapVelocity = 100;
constexpr std::array<std::uint8_t, 4> kFourFour{4, 2, 24, 8};
constexpr std::array<std::uint8_t, 3> kSequencerTempo{0x07, 0xA1, 0x20}; // 500000 µs a quarter
constexpr std::uint8_t kMetaTrackName = 0x03;

// Discards what the reader and the writer print for as long as it lives.
class QuietConsole {
public:
    QuietConsole() { setConsoleSink(&sink_); }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;
    ~QuietConsole() { setConsoleSink(nullptr); }

private:
    std::ostringstream sink_;
};

void appendText(MidiTrack& track, std::uint32_t tick, std::uint8_t type, std::string_view text)
{
    track.append(tick, kMetaStatus, type, 0, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void endTrack(MidiTrack& track)
{
    const std::uint32_t tick = track.empty() ? 0 : track.tick(track.last());
    if (track.empty() || !isMeta(track[track.last()].status, track[track.last()].data1, kMetaEndOfTrack))
        track.append(tick, kMetaStatus, kMetaEndOfTrack, 0, {});
}

bool validOptions(const TakeOptions& o)
{
    return o.playedBpm > 0 && o.playedBpm <= 1000 && o.driftAmplitude >= 0 && o.driftAmplitude < 1 &&
           o.driftPeriodBeats > 0 && o.beatVariation >= 0 && o.beatVariation < 1 && o.tapJitterSeconds >= 0 &&
           o.tapJitterSeconds <= 1 && o.division < kTimeCodeDivisionFlag;
}

} // namespace

std::optional<Take> makeTake(std::span<const std::uint8_t> score, const TakeOptions& options, std::string& error)
{
    if (!validOptions(options)) {
        error = "the options are out of range";
        return std::nullopt;
    }
    MidiSong song;
    {
        QuietConsole quiet;
        if (song.loadSmf(score) != 0 || song.tracks.empty()) {
            error = "the score cannot be read whole";
            return std::nullopt;
        }
    }
    if ((song.division & kTimeCodeDivisionFlag) != 0 || song.division == 0) {
        error = "the score counts no ticks per quarter note";
        return std::nullopt;
    }
    if (song.format == 2) {
        error = "the score holds independent sequences (format 2)";
        return std::nullopt;
    }
    song.setTimingMode(TimingMode::Absolute);

    Take take;
    take.scoreDivision = song.division;
    take.division = options.division != 0 ? options.division : song.division;
    const std::uint32_t scoreDivision = song.division;
    std::uint32_t lastTick = 0;
    for (const MidiTrack& track : song.tracks)
        if (!track.empty())
            lastTick = std::max(lastTick, track.tick(track.last()));
    const std::uint64_t lastBeat = (std::uint64_t{lastTick} + scoreDivision - 1) / scoreDivision;
    if (lastBeat >= kMaxBeats) {
        error = "the score has too many beats";
        return std::nullopt;
    }

    // The played beats: beat k lasts from beatSeconds[k] to beatSeconds[k + 1].
    const double beat = 60.0 / options.playedBpm;
    Rng beats(options.seed);
    std::vector<double>& at = take.beatSeconds;
    at.reserve(static_cast<std::size_t>(lastBeat) + 2);
    at.push_back(0.0);
    for (std::uint64_t k = 0; k <= lastBeat; ++k) {
        const double drift = 1.0 + options.driftAmplitude * swing(static_cast<double>(k) / options.driftPeriodBeats);
        at.push_back(at.back() + beat * drift * (1.0 + options.beatVariation * beats.either()));
    }
    const double ticksPerSecond = 2.0 * take.division; // at 120 quarter notes a minute
    if (at.back() * ticksPerSecond >= 4294967295.0) {
        error = "the take would have ticks beyond 32 bits";
        return std::nullopt;
    }
    const auto takeTickOf = [&](std::uint32_t tick) {
        const std::uint32_t k = tick / scoreDivision;
        const double share = static_cast<double>(tick % scoreDivision) / scoreDivision;
        const double seconds = at[k] + share * (at[k + 1] - at[k]);
        return static_cast<std::uint32_t>(std::llround(seconds * ticksPerSecond));
    };

    MidiSong out;
    out.format = 1;
    out.division = take.division;
    out.timingMode = TimingMode::Absolute;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const MidiTrack& from = song.tracks[t];
        MidiTrack& to = out.tracks.emplace_back();
        to.reserve(from.size() + 2);
        if (t == 0) {
            to.append(0, kMetaStatus, kMetaTimeSignature, 0, kFourFour);
            to.append(0, kMetaStatus, kMetaTempo, 0, kSequencerTempo);
        }
        for (MidiTrack::Position p = from.first(); p != MidiTrack::npos; p = from.next(p)) {
            const MidiTrack::Event e = from[p];
            if (isMeta(e.status, e.data1, kMetaTempo) || isMeta(e.status, e.data1, kMetaTimeSignature))
                continue;
            const std::uint32_t tick = takeTickOf(e.tick);
            to.append(tick, e.status, e.data1, e.data2, from.payload(p));
            if (options.recordNotes && (e.status & 0xF0) == 0x90 && e.data2 != 0)
                take.notes.push_back({static_cast<std::uint32_t>(t), static_cast<std::uint8_t>(e.status & 0x0F),
                                      e.data1, e.tick, tick});
        }
        endTrack(to);
    }

    // The taps: each a few milliseconds off its beat, never before the
    // take's start and each after the one before, so that no two merge.
    Rng jitter(options.seed ^ kTapStream);
    for (std::uint64_t k = 0; k <= lastBeat; ++k) {
        const double seconds = at[k] + options.tapJitterSeconds * jitter.either();
        const long long rounded = std::max(0LL, std::llround(seconds * ticksPerSecond));
        std::uint32_t tick = static_cast<std::uint32_t>(rounded);
        if (k > 0)
            tick = std::max(tick, take.tapTicks.back() + 1);
        take.tapTicks.push_back(tick);
        take.tapSeconds.push_back(tick / ticksPerSecond);
    }
    take.tapTrack = static_cast<std::uint32_t>(out.tracks.size());
    MidiTrack& taps = out.tracks.emplace_back();
    taps.reserve(2 * take.tapTicks.size() + 2);
    appendText(taps, 0, kMetaTrackName, "Taps");
    for (std::size_t k = 0; k < take.tapTicks.size(); ++k) {
        // A sixteenth of its beat, and over before the next tap.
        const std::uint32_t on = take.tapTicks[k];
        const double length = (at[k + 1] - at[k]) / 16.0 * ticksPerSecond;
        std::uint32_t off = on + std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::llround(length)));
        if (k + 1 < take.tapTicks.size())
            off = std::min(off, take.tapTicks[k + 1]);
        taps.append(on, kTapStatus, kTapKey, kTapVelocity, {});
        taps.append(off, kTapStatus, kTapKey, 0, {});
    }
    endTrack(taps);

    ByteWriter bytes;
    {
        QuietConsole quiet;
        if (writeSmf(out, bytes) != 0) {
            error = "the take cannot be written";
            return std::nullopt;
        }
    }
    take.bytes.assign(bytes.bytes().begin(), bytes.bytes().end());
    return take;
}

std::vector<std::uint8_t> exampleScore()
{
    constexpr std::uint32_t q = 480; // a quarter note
    constexpr std::uint32_t e = q / 2;
    struct Note {
        std::uint8_t key; // 0: a rest
        std::uint32_t length;
    };
    // Eight bars in C major; the eighth notes put events between beats.
    constexpr std::array<Note, 27> kMelody{{
        {72, q}, {76, q}, {79, 2 * q},               // 1
        {81, e}, {79, e}, {77, q}, {76, 2 * q},      // 2
        {74, q}, {77, q}, {81, q}, {79, q},          // 3
        {76, 3 * q}, {0, q},                         // 4
        {72, e}, {74, e}, {76, q}, {79, q}, {76, q}, // 5
        {77, q}, {74, q}, {71, 2 * q},               // 6
        {72, q}, {76, e}, {74, e}, {72, q}, {71, q}, // 7
        {72, 4 * q},                                 // 8
    }};
    constexpr std::array<std::uint8_t, 16> kBass{48, 43, 41, 48, 50, 41, 48, 43, 45, 40, 41, 43, 48, 43, 48, 48};

    MidiSong song;
    song.format = 1;
    song.division = q;
    song.timingMode = TimingMode::Absolute;

    MidiTrack& conductor = song.tracks.emplace_back();
    appendText(conductor, 0, kMetaTrackName, "Example score");
    conductor.append(0, kMetaStatus, kMetaTimeSignature, 0, kFourFour);
    static constexpr std::array<std::uint8_t, 3> kScoreTempo{0x09, 0x27, 0xC0}; // 100 quarter notes a minute
    conductor.append(0, kMetaStatus, kMetaTempo, 0, kScoreTempo);
    conductor.append(32 * q, kMetaStatus, kMetaEndOfTrack, 0, {});

    MidiTrack& melody = song.tracks.emplace_back();
    appendText(melody, 0, kMetaTrackName, "Melody");
    melody.append(0, 0xC0, 73, 0, {}); // flute
    std::uint32_t tick = 0;
    for (const Note& n : kMelody) {
        if (n.key != 0) {
            melody.append(tick, 0x90, n.key, 96, {});
            melody.append(tick + n.length - e / 4, 0x90, n.key, 0, {});
        }
        tick += n.length;
    }
    melody.append(32 * q, kMetaStatus, kMetaEndOfTrack, 0, {});

    MidiTrack& bass = song.tracks.emplace_back();
    appendText(bass, 0, kMetaTrackName, "Bass");
    bass.append(0, 0xC1, 33, 0, {}); // fingered bass
    for (std::uint32_t i = 0; i < kBass.size(); ++i) {
        const std::uint32_t length = i + 1 == kBass.size() ? 2 * q : 2 * q - e / 4;
        bass.append(i * 2 * q, 0x91, kBass[i], 80, {});
        bass.append(i * 2 * q + length, 0x91, kBass[i], 0, {});
    }
    bass.append(32 * q, kMetaStatus, kMetaEndOfTrack, 0, {});

    ByteWriter bytes;
    writeSmf(song, bytes);
    return {bytes.bytes().begin(), bytes.bytes().end()};
}

} // namespace quillbeat::bench
