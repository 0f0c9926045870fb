#include "model/MidiSong.h"

namespace quillbeat {

MidiSong::MidiSong(const char* path)
{
    loadResult_ = loadSmf(path);
}

// Tracks read from a file hold positions for the deltas they show, so both
// switches of a run only change how the tracks hand out their ticks.
void MidiSong::setTimingMode(const TimingMode& requested)
{
    if (requested == timingMode)
        return;
    for (MidiTrack& track : tracks) {
        if (requested == TimingMode::Absolute)
            track.showPositions();
        else
            track.showDeltas();
    }
    timingMode = requested;
}

} // namespace quillbeat
