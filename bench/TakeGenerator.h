#pragma once

#include "model/Console.h"
#include "model/MidiTrack.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <span>
#include <string>
#include <vector>

namespace quillbeat::bench {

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

// How a musician plays a score into a sequencer without a click: a tempo
// that drifts slowly around the played tempo, a little different from beat
// to beat, and a tap on every beat that is a few milliseconds early or late.
struct TakeOptions {
    double playedBpm = 100;          // quarter notes a minute, on average
    double driftAmplitude = 0.06;    // the slow swing of the beat length, as a fraction of it
    double driftPeriodBeats = 32;    // beats for one whole swing
    double beatVariation = 0.02;     // each beat's length is off by up to this fraction either way
    double tapJitterSeconds = 0.010; // each tap is off by up to this either way
    std::uint64_t seed = 1;
    std::uint16_t division = 0;      // the take's ticks per quarter note; 0 keeps the score's
    bool recordNotes = true;         // fill Take::notes (a large score makes a large list)
    bool withTaps = true;            // false: no tap track, as most takes have none (the taps are still drawn)

    // What else a player does; every one is off by default, and each draws
    // from a generator of its own, so that turning one on changes nothing
    // the others make.
    //
    // Ritardandos: the last ritardandoBeats beats of every phrase of
    // phraseBeats beats (a phrase starts at beat 0), and of the piece, grow
    // longer beat by beat, the j-th of n by 1 + (peak - 1) (j / n)^2 times,
    // the peak drawn for each between ritardandoLeast and ritardandoMost;
    // the next phrase starts a tempo.
    std::uint32_t phraseBeats = 0; // 0: no ritardandos
    std::uint32_t ritardandoBeats = 4;
    double ritardandoLeast = 1.6;
    double ritardandoMost = 2.0;
    // Fermatas: each beat is held, with this chance, between fermataLeast
    // and fermataMost times as long as it would be.
    double fermataChance = 0;
    double fermataLeast = 1.8;
    double fermataMost = 3.0;
    // Rubato inside a beat: an event at share s of the way through its beat
    // sounds at s + a s (1 - s) of the way, with a drawn for each beat
    // between -rubato and rubato (below 1, so that the order stays).
    double rubato = 0;
    // Chords spread: each note-on sounds up to half of this early or late,
    // never before the note of its key that ends before it, nor after its
    // own end. Notes of one chord then start up to this far apart.
    double chordSpreadSeconds = 0;
    // The taps: late by this on average (added to the jitter); left out
    // with missedTapChance (never the first or the last); played twice with
    // doubleTapChance, the second note-on doubleTapLeastSeconds to
    // doubleTapMostSeconds after the first.
    double tapLateSeconds = 0;
    double missedTapChance = 0;
    double doubleTapChance = 0;
    double doubleTapLeastSeconds = 0.020;
    double doubleTapMostSeconds = 0.060;

    // Everything above at the amounts a pianist plays and taps with: the
    // drift and a little more variation from beat to beat, a ritardando of
    // up to 1.6 to 2 times at the end of every 16 beats and of the piece, a
    // fermata in about every 50 beats, rubato of up to 0.3, chords spread
    // over up to 15 ms, and taps 10 ms either way around a late bias of
    // 20 ms, 2 % of them missed and 1 % doubled.
    static TakeOptions pianist(std::uint64_t seed);
};

// How a musician taps along with beats, as TakeOptions has it: each tap
// off its beat by up to jitterSeconds either way, late by lateSeconds,
// left out or played twice by chance.
struct TapStyle {
    double jitterSeconds = 0;
    double lateSeconds = 0;
    double missedChance = 0;
    double doubleChance = 0;
    double doubleLeastSeconds = 0.020;
    double doubleMostSeconds = 0.060;
};

// The note-ons of a tap track: in ticks, in seconds from the start, and
// the beat each stands for. Beats rise; a missed beat has no tap, a beat
// tapped twice has two.
struct Taps {
    std::vector<std::uint32_t> ticks;
    std::vector<double> seconds;
    std::vector<std::uint32_t> beats;
};

// The taps on the first `beats` beats of beatSeconds (seconds from the
// start) at ticksPerSecond. A tap lands on the tick nearest its time, never
// before tick 0 and each at least a tick after the one before, so that no
// two merge. The first and the last beat are never missed. The same
// arguments give the same taps on every platform.
Taps tapAlong(std::span<const double> beatSeconds, std::size_t beats, double ticksPerSecond, const TapStyle& style,
              std::uint64_t seed);

// A track named "Taps" that holds the taps as short notes (channel 10,
// key 37), in absolute ticks: each a sixteenth of its beat (the gap to the
// next of beatSeconds, or to the one before for the last) and over before
// the next tap.
MidiTrack tapTrack(const Taps& taps, std::span<const double> beatSeconds, double ticksPerSecond);

// A note-on of the score (velocity above 0) and where the take holds it.
struct TakeNote {
    std::uint32_t track; // in the score and in the take alike
    std::uint8_t channel;
    std::uint8_t key;
    std::uint32_t scoreTick;
    std::uint32_t takeTick;
};

// What a sequencer running at 120 quarter notes a minute (one tempo of
// 500000 µs at tick 0, 4/4) records of the score played with that drift,
// with a track of taps named "Taps" added after the score's tracks.
struct Take {
    std::vector<std::uint8_t> bytes; // the take as a Standard MIDI File of format 1
    std::uint16_t division = 0;      // the take's
    std::uint16_t scoreDivision = 0;
    std::uint32_t tapTrack = 0;      // the tap track's index, as the trace counts tracks
    // The note-ons of the tap track, in ticks of the take and in seconds
    // from the take's start, and the score beat (quarter notes from tick 0)
    // each stands for. Without missed or double taps, tap k stands for beat
    // k; a missed beat has no tap, a double tap gives its beat two.
    std::vector<std::uint32_t> tapTicks;
    std::vector<double> tapSeconds;
    std::vector<std::uint32_t> tapBeats;
    // When score beat k sounds, in seconds, before rounding to ticks; one
    // more than there are beats to tap, so that beat k lasts from k to k + 1.
    std::vector<double> beatSeconds;
    std::vector<std::uint32_t> fermataBeats; // the beats held as fermatas, in order
    std::vector<TakeNote> notes; // in track order, each track's in its order
};

// The take of a score (a Standard MIDI File whose division counts ticks per
// quarter note, of format 0 or 1). Score beat k sounds at the sum of the
// lengths of the beats before it; an event between two beats sounds at its
// share of the way between them (warped by the rubato), and lands on the
// tick nearest that time at 120 quarter notes a minute. Every event keeps
// its bytes, but tempo events and time signatures, which the sequencer's
// replace. A tap sounds for every score beat from 0 to the first at or
// after the score's last event, but for missed taps.
// The random choices come from the seed alone, so a take is the same on
// every platform. Empty, with the reason in `error`, when the score cannot
// be read or is no score of such a file, or when its take would not fit.
std::optional<Take> makeTake(std::span<const std::uint8_t> score, const TakeOptions& options, std::string& error);

// A score of eight bars of 4/4 at division 480: a conductor track, a melody
// in quarter and eighth notes and a bass in half notes. The bundled example
// take is made from it.
std::vector<std::uint8_t> exampleScore();

} // namespace quillbeat::bench
