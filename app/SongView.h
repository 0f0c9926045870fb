#pragma once

#include "model/MidiSong.h"
#include "timing/BeatMap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillbeat {

// What a picture of a song needs: its notes, its tempo map, its time
// signatures and its bars, all in absolute ticks. Built from the song in
// memory, so the picture shows exactly what the run read or wrote.

// A note from its note-on to the note-off that ends it.
struct NoteSpan {
    std::uint32_t track;
    std::uint8_t channel;
    std::uint8_t key;
    std::uint8_t velocity;
    std::uint32_t startTick;
    std::uint32_t endTick;
};

// A tempo in force from tick on, and the seconds from the song's start to tick.
struct TempoChange {
    std::uint32_t tick;
    std::uint32_t microsecondsPerQuarter;
    double seconds;
};

// A time signature of the first track where the file holds it.
struct TimeSignatureMark {
    std::uint32_t tick;
    std::uint8_t numerator;
    std::uint8_t denominatorPower; // the beat is a 1/2^n note
};

// The start of measure `number` (counted from 1), as the start measure counts it.
struct BarLine {
    std::uint32_t tick;
    std::uint32_t number;
};

struct SongView {
    std::uint16_t format = 0;
    std::uint16_t division = 0;
    std::uint32_t trackCount = 0;
    std::uint32_t endTick = 0; // the latest tick of any event
    double lengthSeconds = 0;
    std::vector<NoteSpan> notes;
    std::vector<TempoChange> tempos; // from tick 0, the format's default first
    std::vector<TimeSignatureMark> timeSignatures;
    std::vector<BarLine> bars; // up to endTick, at most kMaxBarLines
    // Each track's first name (meta event 3) as the file holds its bytes,
    // empty where it has none: how a page lets the user choose a track.
    std::vector<std::string> trackNames;
    // By track: 1 where it looks like taps, as a run with beats found in
    // the notes judges (see looksLikeTaps()), else 0.
    std::vector<std::uint8_t> tapLike;
    // The beat that beats found in the notes are counted in without
    // --beat: the one the time signature in force at the first note counts.
    CountedBeat countedBeat;
};

// A picture needs no more bar lines than this; a song with more (a bar of
// a few ticks over a long song) shows the first ones.
inline constexpr std::size_t kMaxBarLines = std::size_t{1} << 20;

// The view of song in either timing mode; the song is not changed.
SongView viewOf(const MidiSong& song);

} // namespace quillbeat
