#pragma once

#include "timing/TimeMap.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillbeat {

class MidiSong;

// What the musician asks of a beat map.
struct BeatOptions {
    std::string track;                // the tap track: its number as the trace counts it, or its name
    std::uint32_t beatNote = 4;       // the beat is a 1/beatNote note...
    bool dottedBeat = false;          // ...one and a half times as long when dotted
    std::uint32_t firstMeasure = 1;   // the measure whose downbeat the first tap lands on
};

// The taps of a tap track: every note-on (velocity above 0) is one. Note-ons
// at one tick, or closer to the tap before than a sixteenth of the median
// gap, are one tap played twice; a gap between 1.75 and 2.25 (2.75 and 3.25)
// times the median of up to four gaps on either side spans two (three)
// beats, a tap or two having been missed.
struct Taps {
    std::vector<std::uint32_t> ticks;  // the taps kept, rising
    std::vector<std::uint32_t> beats;  // how many beats each gap spans
    std::size_t doubles = 0;           // note-ons taken as a tap played twice
    std::size_t missed = 0;            // beats added for missed taps
};
Taps tapsOf(const std::vector<std::uint32_t>& noteOnTicks);

struct BeatMap {
    TimeMap map;
    std::size_t tapTrack = 0;
    Taps taps;
    std::uint32_t firstMeasure = 1;  // where the first tap landed, after bars added in front
};

// The time map that puts tap k on beat k of the output, the first on the
// downbeat of options.firstMeasure. The song must be in absolute ticks, at
// the division the output is written at. Empty after a message when the
// track does not exist, holds fewer than two taps, the song is of format 2
// or the beat is no whole number of ticks. Otherwise the first track's time
// signatures up to the first tap are moved to tick 0, where the output's
// bars begin.
std::optional<BeatMap> makeBeatMap(MidiSong& song, const BeatOptions& options);

} // namespace quillbeat
