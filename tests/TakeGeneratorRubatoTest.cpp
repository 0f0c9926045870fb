// The take generator's ways of playing beyond a drifting tempo: ritardandos,
// fermatas, rubato inside the beat, chords spread, and taps that are late,
// missed or doubled.

#include "app/SongView.h"
#include "bench/TakeGenerator.h"
#include "model/MidiSong.h"
#include "smf/ByteWriter.h"
#include "smf/SmfWriter.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace quillbeat {
namespace {

using namespace test;

constexpr std::uint32_t kQuarter = 480;
constexpr std::uint8_t kChord[] = {48, 52, 55};

// `beats` beats at division 480, the last event at the end of the last: on
// every beat a chord of three notes, a quarter note long but for a 16th,
// and a melody note on the second 16th and on the second eighth of every
// beat, so that events fall between beats.
Bytes chordScore(std::uint32_t beats)
{
    MidiSong song;
    song.format = 1;
    song.division = kQuarter;
    song.timingMode = TimingMode::Absolute;
    song.tracks.emplace_back().append(beats * kQuarter, kMetaStatus, kMetaEndOfTrack, 0, {});
    MidiTrack& notes = song.tracks.emplace_back();
    for (std::uint32_t k = 0; k < beats; ++k) {
        const std::uint32_t at = k * kQuarter;
        for (const std::uint8_t key : kChord)
            notes.append(at, 0x90, key, 80, {});
        notes.append(at + kQuarter / 4, 0x90, 72, 90, {});
        notes.append(at + kQuarter / 2 - 10, 0x90, 72, 0, {});
        notes.append(at + kQuarter / 2, 0x90, 74, 90, {});
        notes.append(at + kQuarter - kQuarter / 4, 0x90, 74, 0, {});
        for (const std::uint8_t key : kChord)
            notes.append(at + kQuarter - kQuarter / 4, 0x90, key, 0, {});
    }
    notes.append(beats * kQuarter, kMetaStatus, kMetaEndOfTrack, 0, {});
    ByteWriter out;
    EXPECT_EQ(writeSmf(song, out), 0);
    return {out.bytes().begin(), out.bytes().end()};
}

SongView viewOfBytes(std::span<const std::uint8_t> bytes)
{
    MidiSong song;
    std::ostringstream trace;
    setConsoleSink(&trace);
    const int status = song.loadSmf(bytes);
    setConsoleSink(nullptr);
    EXPECT_EQ(status, 0);
    return viewOf(song);
}

bench::Take takeOf(const Bytes& score, const bench::TakeOptions& options)
{
    std::string error;
    std::optional<bench::Take> take = bench::makeTake(score, options, error);
    EXPECT_TRUE(take) << error;
    return take ? std::move(*take) : bench::Take{};
}

// A take without the drift and the beat-to-beat variation: every beat
// lasts 0.6 s but for what the option under test does.
bench::TakeOptions steady()
{
    bench::TakeOptions options;
    options.driftAmplitude = 0;
    options.beatVariation = 0;
    return options;
}

std::vector<double> beatLengths(const bench::Take& take)
{
    std::vector<double> lengths;
    for (std::size_t k = 0; k + 1 < take.beatSeconds.size(); ++k)
        lengths.push_back(take.beatSeconds[k + 1] - take.beatSeconds[k]);
    return lengths;
}

std::vector<std::uint32_t> noteTicks(const bench::Take& take)
{
    std::vector<std::uint32_t> ticks;
    for (const bench::TakeNote& note : take.notes)
        ticks.push_back(note.takeTick);
    return ticks;
}

// Each option draws from a generator of its own and moves only what it is
// for: the beats (and with them notes and taps), the notes between the
// beats, or the taps alone. The amounts of an option left off change
// nothing at all.
TEST(TakeGeneratorRubato, EachOptionChangesOnlyWhatItIsFor)
{
    struct Case {
        const char* what;
        std::function<void(bench::TakeOptions&)> set;
        bool beats, notes, taps;
    };
    const Case cases[] = {
        {"ritardandos", [](auto& o) { o.phraseBeats = 8; }, true, true, true},
        {"fermatas", [](auto& o) { o.fermataChance = 0.1; }, true, true, true},
        {"rubato", [](auto& o) { o.rubato = 0.3; }, false, true, false},
        {"chords spread", [](auto& o) { o.chordSpreadSeconds = 0.015; }, false, true, false},
        {"late taps", [](auto& o) { o.tapLateSeconds = 0.02; }, false, false, true},
        {"missed taps", [](auto& o) { o.missedTapChance = 0.1; }, false, false, true},
        {"double taps", [](auto& o) { o.doubleTapChance = 0.1; }, false, false, true},
        {"amounts of what is off",
         [](auto& o) {
             o.ritardandoBeats = 2;
             o.ritardandoLeast = o.ritardandoMost = 1.2;
             o.fermataLeast = o.fermataMost = 2;
             o.doubleTapLeastSeconds = o.doubleTapMostSeconds = 0.03;
         },
         false, false, false},
    };
    const Bytes score = chordScore(64);
    const bench::Take plain = takeOf(score, {});
    for (const Case& c : cases) {
        bench::TakeOptions options;
        c.set(options);
        const bench::Take take = takeOf(score, options);
        EXPECT_EQ(take.beatSeconds != plain.beatSeconds, c.beats) << c.what;
        EXPECT_EQ(noteTicks(take) != noteTicks(plain), c.notes) << c.what;
        EXPECT_EQ(take.tapTicks != plain.tapTicks, c.taps) << c.what;
        EXPECT_EQ(take.bytes != plain.bytes, c.beats || c.notes || c.taps) << c.what;
    }
}

// At the end of every phrase and of the piece the last beats grow longer
// beat by beat up to the drawn peak; the beat after a phrase is a tempo.
// Phrases of 8 beats in a piece of 60: the phrases end at 8, 16, ... 56,
// and the piece's own ritardando covers beats 56 to 59.
TEST(TakeGeneratorRubato, RitardandosLengthenTheLastBeatsOfEveryPhraseThenATempo)
{
    bench::TakeOptions options = steady();
    options.phraseBeats = 8;
    options.ritardandoBeats = 4;
    const bench::Take take = takeOf(chordScore(60), options);
    const std::vector<double> length = beatLengths(take);
    ASSERT_EQ(length.size(), 61u);
    std::set<double> peaks;
    for (std::uint32_t end = 8; end <= 60; end += 8 - (end == 56 ? 4 : 0)) {
        const double peak = length[end - 1] / 0.6;
        EXPECT_GE(peak, 1.6) << end;
        EXPECT_LE(peak, 2.0) << end;
        peaks.insert(peak);
        for (std::uint32_t j = 1; j <= 4; ++j)
            EXPECT_NEAR(length[end - 5 + j] / 0.6, 1 + (peak - 1) * j * j / 16.0, 1e-12) << end << ' ' << j;
        if (end < 56) {
            EXPECT_NEAR(length[end], 0.6, 1e-12) << end;     // a tempo
            EXPECT_NEAR(length[end - 5], 0.6, 1e-12) << end; // before the ritardando
        }
    }
    EXPECT_GT(peaks.size(), 4u); // each drawn on its own
    EXPECT_TRUE(take.fermataBeats.empty());
}

// A fermata holds its one beat 1.8 to 3 times as long and leaves the
// beats around it alone; the notes of the beat follow it.
TEST(TakeGeneratorRubato, FermatasHoldSingleBeats)
{
    bench::TakeOptions options = steady();
    options.fermataChance = 0.1;
    const bench::Take take = takeOf(chordScore(200), options);
    const std::vector<double> length = beatLengths(take);
    EXPECT_GE(take.fermataBeats.size(), 8u);
    EXPECT_LE(take.fermataBeats.size(), 40u);
    std::set<std::uint32_t> held(take.fermataBeats.begin(), take.fermataBeats.end());
    for (std::uint32_t k = 0; k < length.size(); ++k) {
        if (held.count(k) != 0) {
            EXPECT_GE(length[k], 1.8 * 0.6 - 1e-12) << k;
            EXPECT_LE(length[k], 3.0 * 0.6 + 1e-12) << k;
        } else {
            EXPECT_NEAR(length[k], 0.6, 1e-12) << k;
        }
    }
    // The chord on the beat after a fermata waits for it.
    const std::uint32_t k = take.fermataBeats.front();
    for (const bench::TakeNote& note : take.notes) {
        if (note.scoreTick == (k + 1) * kQuarter) {
            EXPECT_NEAR(note.takeTick / 960.0, take.beatSeconds[k + 1], 0.5 / 960) << int(note.key);
        }
    }
}

// Rubato moves the events between beats by at most rubato s (1 - s) of the
// beat and leaves those on beats; a spread moves note-ons by up to half of
// it either way, so that a chord's notes start apart. No note starts after
// its end or before the note of its key that ends before it.
TEST(TakeGeneratorRubato, RubatoAndSpreadMoveNotesWithinTheirBounds)
{
    struct Case {
        double rubato;
        double spreadSeconds;
    };
    const Case cases[] = {{0.3, 0}, {0, 0.015}, {0.3, 0.015}};
    const Bytes score = chordScore(120);
    const SongView scoreView = viewOfBytes(score);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rubato) + " " + std::to_string(c.spreadSeconds));
        bench::TakeOptions options;
        options.rubato = c.rubato;
        options.chordSpreadSeconds = c.spreadSeconds;
        const bench::Take take = takeOf(score, options);
        const double tick = 1 / 960.0;
        double mostOff = 0;
        std::map<std::uint32_t, std::pair<double, double>> chords; // score tick: earliest, latest
        for (const bench::TakeNote& note : take.notes) {
            const std::uint32_t k = note.scoreTick / kQuarter;
            const double s = double(note.scoreTick % kQuarter) / kQuarter;
            const double beat = take.beatSeconds[k + 1] - take.beatSeconds[k];
            const double linear = take.beatSeconds[k] + s * beat;
            const double off = note.takeTick * tick - linear;
            EXPECT_LE(std::abs(off), c.rubato * s * (1 - s) * beat + c.spreadSeconds / 2 + tick) << note.scoreTick;
            mostOff = std::max(mostOff, std::abs(off));
            if (s == 0) {
                auto [it, added] = chords.try_emplace(note.scoreTick, off, off);
                it->second = {std::min(it->second.first, off), std::max(it->second.second, off)};
            }
        }
        EXPECT_GT(mostOff, (c.rubato * 0.25 * 0.6 + c.spreadSeconds / 2) / 2); // half the most it may
        double widest = 0;
        for (const auto& [at, range] : chords)
            widest = std::max(widest, range.second - range.first);
        EXPECT_LE(widest, c.spreadSeconds + tick);
        if (c.spreadSeconds > 0) {
            EXPECT_GT(widest, c.spreadSeconds / 2);
        }

        // Every note keeps its length above 0 and its place among its key's.
        const SongView takeView = viewOfBytes(take.bytes);
        std::map<std::uint8_t, std::vector<const NoteSpan*>> byKey;
        std::size_t notes = 0;
        for (const NoteSpan& note : takeView.notes) {
            if (note.track == take.tapTrack)
                continue;
            ++notes;
            EXPECT_GT(note.endTick, note.startTick) << int(note.key) << " at " << note.startTick;
            byKey[note.key].push_back(&note);
        }
        EXPECT_EQ(notes, scoreView.notes.size());
        for (const auto& [key, spans] : byKey)
            for (std::size_t i = 1; i < spans.size(); ++i)
                EXPECT_LE(spans[i - 1]->endTick, spans[i]->startTick) << int(key) << ' ' << i;
    }
}

// The written tap track is what Take says; each tap stands for its beat,
// late by the bias and off by the jitter; missed beats have none (never
// the first or the last); a double tap's second note-on comes 20 to 60 ms
// after the first.
TEST(TakeGeneratorRubato, TapsAreLateMissedAndDoubledAsAsked)
{
    struct Case {
        const char* what;
        double late, missed, doubled;
    };
    const Case cases[] = {
        {"late", 0.02, 0, 0},
        {"missed", 0, 0.1, 0},
        {"doubled", 0, 0, 0.1},
        {"all three", 0.02, 0.05, 0.05},
    };
    const Bytes score = chordScore(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bench::TakeOptions options;
        options.tapLateSeconds = c.late;
        options.missedTapChance = c.missed;
        options.doubleTapChance = c.doubled;
        const bench::Take take = takeOf(score, options);
        const std::size_t beats = take.beatSeconds.size() - 1;
        ASSERT_EQ(take.tapBeats.size(), take.tapTicks.size());
        ASSERT_EQ(take.tapSeconds.size(), take.tapTicks.size());

        const SongView view = viewOfBytes(take.bytes);
        std::vector<NoteSpan> written;
        for (const NoteSpan& note : view.notes)
            if (note.track == take.tapTrack)
                written.push_back(note);
        ASSERT_EQ(written.size(), take.tapTicks.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(written[i].startTick, take.tapTicks[i]) << i;
            if (i + 1 < written.size()) {
                EXPECT_LE(written[i].endTick, written[i + 1].startTick) << i;
            }
        }

        std::map<std::uint32_t, std::vector<double>> byBeat;
        for (std::size_t i = 0; i < take.tapBeats.size(); ++i) {
            ASSERT_LT(take.tapBeats[i], beats);
            if (i > 0) {
                ASSERT_LE(take.tapBeats[i - 1], take.tapBeats[i]);
            }
            byBeat[take.tapBeats[i]].push_back(take.tapSeconds[i]);
        }
        const double halfTick = 0.5 / 960;
        double offSum = 0;
        std::size_t missed = 0, doubled = 0;
        for (std::uint32_t k = 0; k < beats; ++k) {
            const auto found = byBeat.find(k);
            if (found == byBeat.end()) {
                ++missed;
                EXPECT_TRUE(k != 0 && k + 1 != beats) << k;
                continue;
            }
            const std::vector<double>& at = found->second;
            const double off = at[0] - take.beatSeconds[k];
            EXPECT_NEAR(off, c.late, options.tapJitterSeconds + halfTick) << k;
            offSum += off;
            ASSERT_LE(at.size(), 2u) << k;
            if (at.size() == 2) {
                ++doubled;
                EXPECT_GE(at[1] - at[0], 0.020 - 2 * halfTick) << k;
                EXPECT_LE(at[1] - at[0], 0.060 + 2 * halfTick) << k;
            }
        }
        EXPECT_NEAR(offSum / double(beats - missed), c.late, 0.002);
        EXPECT_EQ(missed > 0, c.missed > 0) << missed;
        EXPECT_EQ(doubled > 0, c.doubled > 0) << doubled;
        EXPECT_LT(double(missed), 2 * c.missed * double(beats) + 1);
        EXPECT_LT(double(doubled), 2 * c.doubled * double(beats) + 1);
    }
}

// The pianist plays with all of it at once, and the same seed gives the
// same bytes on every platform (the generator uses no library function
// whose last bit may differ).
TEST(TakeGeneratorRubato, PianistPlaysWithAllOfItTheSameEverywhere)
{
    const bench::Take take = takeOf(chordScore(400), bench::TakeOptions::pianist(3));
    EXPECT_FALSE(take.fermataBeats.empty());
    std::set<std::uint32_t> tapped(take.tapBeats.begin(), take.tapBeats.end());
    EXPECT_LT(tapped.size(), take.beatSeconds.size() - 1);  // missed taps
    EXPECT_GT(take.tapBeats.size(), tapped.size());         // double taps
    // The ritardando before the end of the first phrase.
    EXPECT_GT(take.beatSeconds[16] - take.beatSeconds[15], 1.4 * (take.beatSeconds[12] - take.beatSeconds[11]));

    const bench::Take example = takeOf(bench::exampleScore(), bench::TakeOptions::pianist(1));
    EXPECT_EQ(checksum(example.bytes), 0x85C1DA4BD2A9AA6Fu) << std::hex << checksum(example.bytes);
}

} // namespace
} // namespace quillbeat
