#pragma once

#include "model/MidiTrack.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace quillbeat {

class InputFile;
class TimeMap;

// How every tick of a song is to be read.
enum class TimingMode : std::uint32_t {
    Delta = 0,    // distance from the previous event of the same track
    Absolute = 1, // position from the start of the track
};

// One Standard MIDI File in memory: the header values the program keeps and
// the tracks in file order. The stages reach each other only through these
// operations; each reports failure as -1 after printing its own message.
class MidiSong {
public:
    std::uint16_t format = 0;
    std::uint16_t division = 0; // ticks per quarter note, or time-code frames when its top bit is set
    TimingMode timingMode = TimingMode::Delta;
    // A deque, so that appending one more track never moves the others.
    std::deque<MidiTrack> tracks;

    MidiSong() = default;
    // Loads the file at path; what was read stays even when loading fails.
    explicit MidiSong(const char* path);

    // 0 when the file at path was read whole, -1 after a failure message.
    int loadSmf(const char* path);
    // The same on a file opened already; path names it in messages. A file
    // that cannot be read to the end of its length (a read error, or a file
    // that shrank) leaves no tracks, like one that cannot be opened.
    int loadSmf(InputFile& file, const char* path);
    // The same on a file already in memory.
    int loadSmf(std::span<const std::uint8_t> bytes);
    // Writes the song at path: 0 on success, -1 after a failure message.
    int saveSmf(const char* path);

    // The result of the load that the path constructor ran.
    int loadResult() const { return loadResult_; }

    // Converts every tick; does nothing when the song is in `requested` already.
    void setTimingMode(const TimingMode& requested);

    // The absolute tick at which the (1-based, sign-ignored) start measure
    // begins, after moving the first track's time signatures onto bar lines.
    // Empty, after a message, when that tick cannot be held in 32 bits or
    // lies past the last event of every track, and, before anything changes,
    // when the division counts time-code frames instead of ticks per quarter.
    std::optional<std::uint32_t> measureToTick(float startMeasure);

    // Moves every event from startTick on to startTick + (tick - startTick) x ratio
    // and divides every tempo there by ratio. Returns -1 after a message, having
    // changed nothing, when a scaled tick or tempo would not fit its field or
    // a tempo would fall to 0.
    int stretchTime(const float& ratio, std::uint32_t startTick);
    // Moves every tick by the time map and sets the tempos so that the song
    // plays as before: the stretch above is a map of one ratio segment.
    int stretchTime(const TimeMap& map);

private:
    int loadResult_ = 0;
};

} // namespace quillbeat
