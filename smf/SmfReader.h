#pragma once

#include "model/MidiSong.h"
#include "smf/ByteReader.h"
#include "smf/TrackDecoder.h"

namespace quillbeat {

class InputFile;

// Reads a Standard MIDI File from in, printing the trace; the tracks go to
// target, or into song.tracks whole when it is nullptr.
int readSmf(MidiSong& song, ByteReader& in, DecodeTarget* target);
// The same on a file; a file that cannot be read to the end of its length
// leaves no tracks, after the message (see MidiSong::loadSmf). readFailed,
// when given, tells that case from a damaged file.
int readSmfFile(InputFile& file, const char* path, MidiSong& song, DecodeTarget* target, bool* readFailed = nullptr);

} // namespace quillbeat
