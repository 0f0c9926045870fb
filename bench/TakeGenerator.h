#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillbeat::bench {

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
};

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
    // Tap k stands for score beat k (quarter notes from tick 0): its note-on
    // in ticks of the take and in seconds from the take's start.
    std::vector<std::uint32_t> tapTicks;
    std::vector<double> tapSeconds;
    // When score beat k sounds, in seconds, before rounding to ticks; one
    // more than there are taps, so that beat k lasts from k to k + 1.
    std::vector<double> beatSeconds;
    std::vector<TakeNote> notes; // in track order, each track's in its order
};

// The take of a score (a Standard MIDI File whose division counts ticks per
// quarter note, of format 0 or 1). Score beat k sounds at the sum of the
// lengths of the beats before it; an event between two beats sounds at its
// share of the way between them, and lands on the tick nearest that time at
// 120 quarter notes a minute. Every event keeps its bytes, but tempo events
// and time signatures, which the sequencer's replace. A tap sounds for every
// score beat from 0 to the first at or after the score's last event.
// The random choices come from the seed alone, so a take is the same on
// every platform. Empty, with the reason in `error`, when the score cannot
// be read or is no score of such a file, or when its take would not fit.
std::optional<Take> makeTake(std::span<const std::uint8_t> score, const TakeOptions& options, std::string& error);

// A score of eight bars of 4/4 at division 480: a conductor track, a melody
// in quarter and eighth notes and a bass in half notes. The bundled example
// take is made from it.
std::vector<std::uint8_t> exampleScore();

} // namespace quillbeat::bench
