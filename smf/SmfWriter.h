#pragma once

#include "model/MidiSong.h"
#include "smf/ByteWriter.h"

namespace quillbeat {

// The header chunk's track count is 16 bits wide.
inline constexpr std::size_t kMaxTracks = 0xFFFF;

// Writes song as a Standard MIDI File into out, exactly as
// MidiSong::saveSmf writes it into a file, with the same checks and
// messages. Switches the song to delta ticks first, whatever the result.
// A track whose encoding would exceed trackLimit bytes fails to encode; the
// default is what a chunk's 32-bit length can describe. Returns 0, or -1
// after a message.
int writeSmf(MidiSong& song, ByteWriter& out, std::size_t trackLimit = ByteWriter::kChunkLimit);

} // namespace quillbeat
