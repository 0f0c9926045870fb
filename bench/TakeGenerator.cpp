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
#include <utility>

namespace quillbeat::bench {
namespace {


// The jitter of the taps has a generator of its own, so that a take with
// other taps keeps the same beats; so has every other choice, so that
// turning one on changes nothing the others make.
constexpr std::uint64_t kTapStream = 0x7A95D1F7E3C2B4A1u;
constexpr std::uint64_t kMissedTapStream = 0x3C6EF372FE94F82Bu;
constexpr std::uint64_t kDoubleTapStream = 0xA54FF53A5F1D36F1u;
constexpr std::uint64_t kRitardandoStream = 0x510E527FADE682D1u;
constexpr std::uint64_t kFermataStream = 0x9B05688C2B3E6C1Fu;
constexpr std::uint64_t kRubatoStream = 0x1F83D9ABFB41BD6Bu;
constexpr std::uint64_t kSpreadStream = 0x5BE0CD19137E2179u;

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

bool within(double value, double least, double most)
{
    return value >= least && value <= most; // false for a NaN
}

bool validOptions(const TakeOptions& o)
{
    return o.playedBpm > 0 && o.playedBpm <= 1000 && o.driftAmplitude >= 0 && o.driftAmplitude < 1 &&
           o.driftPeriodBeats > 0 && o.beatVariation >= 0 && o.beatVariation < 1 && o.tapJitterSeconds >= 0 &&
           o.tapJitterSeconds <= 1 && o.division < kTimeCodeDivisionFlag &&
           (o.phraseBeats == 0 || (o.ritardandoBeats >= 1 && within(o.ritardandoLeast, 0.1, 10) &&
                                   within(o.ritardandoMost, o.ritardandoLeast, 10))) &&
           within(o.fermataChance, 0, 1) && within(o.fermataLeast, 0.1, 10) &&
           within(o.fermataMost, o.fermataLeast, 10) && within(o.rubato, 0, 0.99) &&
           within(o.chordSpreadSeconds, 0, 1) && within(o.tapLateSeconds, -1, 1) &&
           within(o.missedTapChance, 0, 0.5) && within(o.doubleTapChance, 0, 1) &&
           within(o.doubleTapLeastSeconds, 0, 1) && within(o.doubleTapMostSeconds, o.doubleTapLeastSeconds, 1);
}

// How many times longer than the drift has it each beat from 0 to
// lastBeat is played, for the ritardandos and the fermatas; empty when
// neither is asked for. The fermatas' beats go to `fermatas`.
std::vector<double> slowing(std::uint64_t lastBeat, const TakeOptions& o, std::vector<std::uint32_t>& fermatas)
{
    std::vector<double> factor;
    if (o.phraseBeats == 0 && o.fermataChance == 0)
        return factor;
    factor.assign(static_cast<std::size_t>(lastBeat) + 1, 1.0);
    if (o.phraseBeats != 0) {
        Rng peaks(o.seed ^ kRitardandoStream);
        const std::uint64_t n = o.ritardandoBeats;
        // The n beats before beat `end`, the j-th by 1 + (peak - 1) (j / n)^2.
        const auto ritardando = [&](std::uint64_t end) {
            const double peak = o.ritardandoLeast + (o.ritardandoMost - o.ritardandoLeast) * peaks.unit();
            for (std::uint64_t j = 1; j <= n; ++j) {
                if (end + j < n + 1)
                    continue; // before beat 0
                const double x = static_cast<double>(j) / static_cast<double>(n);
                double& f = factor[static_cast<std::size_t>(end + j - n - 1)];
                f = std::max(f, 1.0 + (peak - 1.0) * x * x);
            }
        };
        for (std::uint64_t end = o.phraseBeats; end <= lastBeat; end += o.phraseBeats)
            ritardando(end);
        ritardando(lastBeat);
    }
    if (o.fermataChance > 0) {
        Rng held(o.seed ^ kFermataStream);
        for (std::uint64_t k = 0; k < lastBeat; ++k) {
            if (held.unit() >= o.fermataChance)
                continue;
            factor[static_cast<std::size_t>(k)] *= o.fermataLeast + (o.fermataMost - o.fermataLeast) * held.unit();
            fermatas.push_back(static_cast<std::uint32_t>(k));
        }
    }
    return factor;
}

// Moves each note-on of a track by up to halfSpreadTicks either way: no
// earlier than the note-off of its key before it or the note-on of its key
// before it as moved, no later than a tick before its own note-off. ticks
// holds the take's tick of each of the track's events at `events`, and is
// changed in place; note-offs and every other event stay.
void spreadChords(const MidiTrack& track, std::span<const MidiTrack::Position> events,
                  std::span<std::uint32_t> ticks, double halfSpreadTicks, Rng& spread)
{
    constexpr std::size_t kKeys = 16 * 128;
    constexpr std::size_t kNone = ~std::size_t{0};
    // For every note-on, the index of its note-off among the events.
    std::vector<std::size_t> endOf(events.size(), kNone);
    std::vector<std::vector<std::size_t>> open(kKeys);
    std::vector<std::size_t> firstOpen(kKeys, 0);
    // A note event's channel and key as one index, kNone for any other event.
    const auto keyOf = [&](const MidiTrack::Event& e) {
        const int kind = e.status & 0xF0;
        if (kind != 0x80 && kind != 0x90)
            return kNone;
        return std::size_t{static_cast<std::uint8_t>(e.status & 0x0F)} * 128 + (e.data1 & 0x7F);
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        const MidiTrack::Event e = track[events[i]];
        const std::size_t key = keyOf(e);
        if (key == kNone)
            continue;
        if ((e.status & 0xF0) == 0x90 && e.data2 != 0)
            open[key].push_back(i);
        else if (firstOpen[key] < open[key].size())
            endOf[open[key][firstOpen[key]++]] = i;
    }
    std::vector<std::uint32_t> floor(kKeys, 0); // the latest note-off or moved note-on of each key
    for (std::size_t i = 0; i < events.size(); ++i) {
        const MidiTrack::Event e = track[events[i]];
        const std::size_t key = keyOf(e);
        if (key == kNone)
            continue;
        if ((e.status & 0xF0) == 0x80 || e.data2 == 0) {
            floor[key] = std::max(floor[key], ticks[i]);
            continue;
        }
        const long long moved = ticks[i] + std::llround(halfSpreadTicks * spread.either());
        const std::uint32_t end = endOf[i] == kNone ? ticks[i] : ticks[endOf[i]];
        const long long latest = end > ticks[i] ? end - 1LL : ticks[i];
        ticks[i] = static_cast<std::uint32_t>(std::max<long long>(floor[key], std::min(moved, latest)));
        floor[key] = ticks[i];
    }
}

} // namespace

TakeOptions TakeOptions::pianist(std::uint64_t seed)
{
    TakeOptions o;
    o.seed = seed;
    o.beatVariation = 0.03;
    o.phraseBeats = 16;
    o.ritardandoBeats = 4;
    o.fermataChance = 0.02;
    o.rubato = 0.3;
    o.chordSpreadSeconds = 0.015;
    o.tapLateSeconds = 0.020;
    o.missedTapChance = 0.02;
    o.doubleTapChance = 0.01;
    return o;
}

Taps tapAlong(std::span<const double> beatSeconds, std::size_t beats, double ticksPerSecond, const TapStyle& style,
              std::uint64_t seed)
{
    Taps taps;
    taps.ticks.reserve(beats);
    taps.seconds.reserve(beats);
    taps.beats.reserve(beats);
    constexpr long long kLastTick = 0xFFFFFFF0LL; // room for the tap's note-off
    const auto add = [&](double seconds, std::size_t beat) {
        const long long rounded = std::clamp(std::llround(seconds * ticksPerSecond), 0LL, kLastTick);
        std::uint32_t tick = static_cast<std::uint32_t>(rounded);
        if (!taps.ticks.empty())
            tick = std::max(tick, taps.ticks.back() + 1);
        taps.ticks.push_back(tick);
        taps.seconds.push_back(tick / ticksPerSecond);
        taps.beats.push_back(static_cast<std::uint32_t>(beat));
    };
    Rng jitter(seed ^ kTapStream);
    Rng missed(seed ^ kMissedTapStream);
    Rng doubled(seed ^ kDoubleTapStream);
    for (std::size_t k = 0; k < beats; ++k) {
        // Every beat draws the same numbers, tapped or not, so that the
        // other taps stay where they are.
        const double seconds = beatSeconds[k] + style.jitterSeconds * jitter.either() + style.lateSeconds;
        const bool miss = style.missedChance > 0 && missed.unit() < style.missedChance;
        const bool twice = style.doubleChance > 0 && doubled.unit() < style.doubleChance;
        const double gap = style.doubleChance > 0
                               ? style.doubleLeastSeconds +
                                     (style.doubleMostSeconds - style.doubleLeastSeconds) * doubled.unit()
                               : 0.0;
        if (miss && k != 0 && k + 1 != beats)
            continue;
        add(seconds, k);
        if (twice)
            add(taps.seconds.back() + gap, k);
    }
    return taps;
}

MidiTrack tapTrack(const Taps& taps, std::span<const double> beatSeconds, double ticksPerSecond)
{
    MidiTrack track;
    track.reserve(2 * taps.ticks.size() + 2);
    appendText(track, 0, kMetaTrackName, "Taps");
    for (std::size_t i = 0; i < taps.ticks.size(); ++i) {
        // A sixteenth of its beat, and over before the next tap.
        const std::size_t k = taps.beats[i];
        const double beat = k + 1 < beatSeconds.size() ? beatSeconds[k + 1] - beatSeconds[k]
                            : k > 0                    ? beatSeconds[k] - beatSeconds[k - 1]
                                                       : 0.0;
        const std::uint32_t on = taps.ticks[i];
        const double length = beat / 16.0 * ticksPerSecond;
        std::uint32_t off = on + std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::llround(length)));
        if (i + 1 < taps.ticks.size())
            off = std::min(off, taps.ticks[i + 1]);
        track.append(on, kTapStatus, kTapKey, kTapVelocity, {});
        track.append(off, kTapStatus, kTapKey, 0, {});
    }
    endTrack(track);
    return track;
}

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
    const std::vector<double> slower = slowing(lastBeat, options, take.fermataBeats);
    std::vector<double>& at = take.beatSeconds;
    at.reserve(static_cast<std::size_t>(lastBeat) + 2);
    at.push_back(0.0);
    for (std::uint64_t k = 0; k <= lastBeat; ++k) {
        const double drift = 1.0 + options.driftAmplitude * swing(static_cast<double>(k) / options.driftPeriodBeats);
        double length = beat * drift * (1.0 + options.beatVariation * beats.either());
        if (!slower.empty())
            length *= slower[static_cast<std::size_t>(k)];
        at.push_back(at.back() + length);
    }
    const double ticksPerSecond = 2.0 * take.division; // at 120 quarter notes a minute
    // What may sound after the last beat: a chord's note or a tap late.
    const double past = options.chordSpreadSeconds / 2 + std::max(0.0, options.tapLateSeconds) +
                        (options.doubleTapChance > 0 ? options.doubleTapMostSeconds : 0.0);
    if ((at.back() + past) * ticksPerSecond >= 4294967295.0) {
        error = "the take would have ticks beyond 32 bits";
        return std::nullopt;
    }
    std::vector<double> warp; // each beat's rubato; empty: none
    if (options.rubato > 0) {
        Rng rubato(options.seed ^ kRubatoStream);
        warp.resize(static_cast<std::size_t>(lastBeat) + 1);
        for (double& a : warp)
            a = options.rubato * rubato.either();
    }
    const auto takeTickOf = [&](std::uint32_t tick) {
        const std::uint32_t k = tick / scoreDivision;
        double share = static_cast<double>(tick % scoreDivision) / scoreDivision;
        if (!warp.empty())
            share += warp[k] * share * (1.0 - share);
        const double seconds = at[k] + share * (at[k + 1] - at[k]);
        return static_cast<std::uint32_t>(std::llround(seconds * ticksPerSecond));
    };

    MidiSong out;
    out.format = 1;
    out.division = take.division;
    out.timingMode = TimingMode::Absolute;
    Rng spread(options.seed ^ kSpreadStream);
    std::vector<MidiTrack::Position> events;
    std::vector<std::uint32_t> ticks;
    std::vector<std::uint32_t> order;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const MidiTrack& from = song.tracks[t];
        MidiTrack& to = out.tracks.emplace_back();
        to.reserve(from.size() + 2);
        if (t == 0) {
            to.append(0, kMetaStatus, kMetaTimeSignature, 0, kFourFour);
            to.append(0, kMetaStatus, kMetaTempo, 0, kSequencerTempo);
        }
        events.clear();
        ticks.clear();
        for (MidiTrack::Position p = from.first(); p != MidiTrack::npos; p = from.next(p)) {
            const MidiTrack::Event e = from[p];
            if (isMeta(e.status, e.data1, kMetaTempo) || isMeta(e.status, e.data1, kMetaTimeSignature))
                continue;
            events.push_back(p);
            ticks.push_back(takeTickOf(e.tick));
        }
        order.resize(events.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<std::uint32_t>(i);
        if (options.chordSpreadSeconds > 0) {
            spreadChords(from, events, ticks, options.chordSpreadSeconds / 2 * ticksPerSecond, spread);
            std::stable_sort(order.begin(), order.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return ticks[a] < ticks[b]; });
        }
        for (const std::uint32_t i : order) {
            const MidiTrack::Event e = from[events[i]];
            to.append(ticks[i], e.status, e.data1, e.data2, from.payload(events[i]));
            if (options.recordNotes && (e.status & 0xF0) == 0x90 && e.data2 != 0)
                take.notes.push_back({static_cast<std::uint32_t>(t), static_cast<std::uint8_t>(e.status & 0x0F),
                                      e.data1, e.tick, ticks[i]});
        }
        endTrack(to);
    }

    // The taps: a tap for every beat up to the one after the last event.
    const TapStyle style{options.tapJitterSeconds,    options.tapLateSeconds,        options.missedTapChance,
                         options.doubleTapChance,     options.doubleTapLeastSeconds, options.doubleTapMostSeconds};
    Taps taps = tapAlong(at, static_cast<std::size_t>(lastBeat) + 1, ticksPerSecond, style, options.seed);
    take.tapTrack = static_cast<std::uint32_t>(out.tracks.size());
    if (options.withTaps)
        out.tracks.push_back(tapTrack(taps, at, ticksPerSecond));
    take.tapTicks = std::move(taps.ticks);
    take.tapSeconds = std::move(taps.seconds);
    take.tapBeats = std::move(taps.beats);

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
