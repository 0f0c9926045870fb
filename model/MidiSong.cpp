#include "model/MidiSong.h"

namespace quillbeat {

MidiSong::MidiSong(const char* path)
{
    loadResult_ = loadSmf(path);
}

void MidiSong::setTimingMode(const TimingMode& requested)
{
    if (requested == timingMode)
        return;
    if (requested == TimingMode::Absolute) {
        for (MidiTrack& track : tracks) {
            std::uint32_t sum = 0;
            for (MidiTrack::Event& e : track) {
                sum += e.tick;
                e.tick = sum;
            }
        }
    } else {
        for (MidiTrack& track : tracks) {
            std::uint32_t previous = 0;
            for (MidiTrack::Event& e : track) {
                const std::uint32_t absolute = e.tick;
                e.tick = absolute - previous;
                previous = absolute;
            }
        }
    }
    timingMode = requested;
}

} // namespace quillbeat
