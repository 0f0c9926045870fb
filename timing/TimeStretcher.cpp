#include "model/MidiSong.h"

namespace quillbeat {

int MidiSong::stretchTime(const float&, std::uint32_t)
{
    setTimingMode(TimingMode::Absolute);
    return -1; // not yet
}

} // namespace quillbeat
