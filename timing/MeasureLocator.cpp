#include "model/MidiSong.h"

namespace quillbeat {

std::optional<std::uint32_t> MidiSong::measureToTick(float)
{
    setTimingMode(TimingMode::Absolute);
    return 0; // not yet
}

} // namespace quillbeat
