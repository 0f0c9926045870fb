#include "model/MidiSong.h"

namespace quillbeat {

int MidiSong::saveSmf(const char*)
{
    setTimingMode(TimingMode::Delta);
    return -1; // not yet
}

} // namespace quillbeat
