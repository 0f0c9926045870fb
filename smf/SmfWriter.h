#pragma once

#include "model/MidiSong.h"
#include "smf/ByteWriter.h"
#include "smf/TrackEncoder.h"

#include <memory>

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

class ReplacingFile;

// The same file written chunk by chunk as its tracks arrive: whole, or in
// pieces whose stored ticks are positions from the track's start. The bytes
// and messages are those of writeSmf and MidiSong::saveSmf; each call
// returns false after its message, and the caller stops there.
class SmfOutput {
public:
    explicit SmfOutput(ReplacingFile& file);
    explicit SmfOutput(ByteWriter& out);
    ~SmfOutput();
    // Refuses more tracks than the header can count, before writing anything.
    bool header(std::uint16_t format, std::size_t trackCount, std::uint16_t division);
    bool track(const MidiTrack& track);
    void beginTrack();
    bool piece(const MidiTrack& piece);
    bool endTrack();
    bool good() const;
    // For channel events encoded straight into the track being written in
    // pieces, as piece() encodes them: its bytes, and where it stands.
    ByteWriter& pieceBytes();
    EncodeState& pieceState();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace quillbeat
