#pragma once

#include "timing/BeatTracker.h"
#include "timing/TimeMap.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillbeat {

struct SongSkeleton;

// What the musician asks of a beat map.
struct BeatOptions {
    std::string track;                // the tap track: its number as the trace counts it, or its name; "auto"
                                      // finds the beats from the notes
    std::uint32_t beatNote = 4;       // the beat is a 1/beatNote note...
    bool dottedBeat = false;          // ...one and a half times as long when dotted
    std::uint32_t firstMeasure = 1;   // the measure whose downbeat the first tap lands on
    std::uint32_t tempo = 0;          // with "auto": about how many beats a minute the musician counts; 0 unsaid
    bool beatGiven = true;            // false: with "auto", the beat the time signature counts
};

// The track name that asks for the beats to be found from the notes.
inline constexpr std::string_view kFoundBeats = "auto";

struct BeatMap {
    TimeMap map;
    std::optional<std::size_t> tapTrack; // the track the taps came from, if any
    bool found = false;                  // the beats were found from the notes
    TapReading taps;                     // the taps, or the beats found, as the map places them
    std::size_t pickupBeats = 0;         // beats before the first downbeat
    std::uint32_t firstMeasure = 1;      // the measure whose downbeat the first downbeat landed on
    std::uint64_t firstBeatTick = 0;     // where the output has the first tap
    std::uint64_t beatTicks = 0;         // a beat's length in output ticks
    bool barsForSilence = false;         // bars went in front to give the silence before the first note room
    // Of beats found: the tenth and ninetieth percentile of their lengths.
    double slowBeatSeconds = 0;
    double fastBeatSeconds = 0;
    std::uint64_t beatCount() const;     // the beats from the first tap to the last
};

// The beat a time signature counts, as --beat gives one (a 1/note note,
// dotted or not): in a compound metre (6/8, 9/8, 12/8, 6/16...) the dotted
// note of three of its units, otherwise its unit (a quarter in 3/4, a half
// in 2/2, an eighth in 3/8); a quarter for a signature that names none.
// Beats found in the notes are counted so where no --beat is given.
struct CountedBeat {
    std::uint32_t note = 4;
    bool dotted = false;
};
CountedBeat countedBeatOf(std::uint8_t numerator, std::uint8_t denominatorPower);

// A track that looks like taps: at least eight note-ons among the played
// notes, each on a tick of its own and all on one or two keys, from first
// to last over at least half the time the played notes span, and gaps of
// a fifth of a second to two seconds at their median, nine in ten within
// half to twice that, none above four times, and three in four within
// half as long again as the gap before.
std::optional<std::size_t> tapLikeTrack(const SongSkeleton& skeleton);
// The same test of one track's note-ons: their times in seconds and their
// keys, in the track's order, and the seconds from the first played note
// of any track to the last.
bool looksLikeTaps(std::span<const double> seconds, std::span<const std::uint8_t> keys, double playedSeconds);

// The time map that puts tap k on beat k of the output (a gap of a missed
// tap spanning more), the first downbeat on the downbeat of
// options.firstMeasure. The taps come from the track options.track names,
// each moved onto the played onset it stands for (see readTaps()); with
// "auto", from a track that looks like taps, else from the beats found in
// the notes of every track: the skeleton's played notes, at the division
// the output is written at. Empty after a message when the
// track does not exist, holds fewer than two taps (too few notes to find
// beats in), the song is of format 2
// or the beat is no whole number of ticks. Otherwise the first track's time
// signatures up to the first tap are moved to tick 0, where the output's
// bars begin.
std::optional<BeatMap> makeBeatMap(SongSkeleton& skeleton, const BeatOptions& options);

} // namespace quillbeat
