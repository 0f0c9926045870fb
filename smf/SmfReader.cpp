#include "model/Console.h"
#include "model/MidiSong.h"
#include "smf/FileSystem.h"

namespace quillbeat {

int MidiSong::loadSmf(const char* path)
{
    installFileLocale();
    std::vector<std::uint8_t> bytes;
    if (!readWholeFile(path, bytes)) {
        say(Text::FileOpenFailed);
        return -1;
    }
    return loadSmf(bytes);
}

int MidiSong::loadSmf(std::span<const std::uint8_t>)
{
    return -1; // not yet
}

} // namespace quillbeat
