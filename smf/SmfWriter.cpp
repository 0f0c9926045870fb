#include "smf/SmfWriter.h"

#include "model/Console.h"
#include "platform/FileSystem.h"
#include "smf/TrackEncoder.h"

#include <algorithm>
#include <array>
#include <span>

namespace quillbeat {
namespace {

// Where the chunks go: the replacing file, or a buffer in memory. Each write
// reports whether the destination is still in a good state.
class FileSink {
public:
    explicit FileSink(ReplacingFile& file) : file_(file) {}
    bool write(std::span<const std::uint8_t> bytes) { return file_.write(bytes.data(), bytes.size()); }
    bool flush() { return file_.flush(); }
    bool good() const { return file_.good(); }

private:
    ReplacingFile& file_;
};

class MemorySink {
public:
    explicit MemorySink(ByteWriter& out) : out_(out) {}
    bool write(std::span<const std::uint8_t> bytes)
    {
        out_.write(bytes);
        return !out_.failed();
    }
    bool flush() { return !out_.failed(); }
    bool good() const { return !out_.failed(); }

private:
    ByteWriter& out_;
};

void storeU32be(std::uint8_t* at, std::uint32_t v)
{
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

void storeU16be(std::uint8_t* at, std::uint16_t v)
{
    at[0] = static_cast<std::uint8_t>(v >> 8);
    at[1] = static_cast<std::uint8_t>(v);
}

bool fitsTrackCount(const MidiSong& song)
{
    if (song.tracks.size() <= kMaxTracks)
        return true;
    say(Text::TooManyTracks);
    return false;
}

// The header chunk, then one chunk per track in list order. Each track is
// encoded whole into one reused buffer first, since its chunk header needs
// its length; the destination then gets two large writes per track.
template <class Sink> int writeChunks(Sink& sink, const MidiSong& song, std::size_t trackLimit)
{
    std::array<std::uint8_t, 8> fileHeader{'M', 'T', 'h', 'd'};
    storeU32be(&fileHeader[4], 6);
    if (!sink.write(fileHeader)) {
        say(Text::FileHeaderWriteFailed);
        return -1;
    }
    std::array<std::uint8_t, 6> mainHeader{};
    storeU16be(&mainHeader[0], song.format);
    storeU16be(&mainHeader[2], static_cast<std::uint16_t>(song.tracks.size()));
    storeU16be(&mainHeader[4], song.division);
    if (!sink.write(mainHeader)) {
        say(Text::MainHeaderWriteFailed);
        return -1;
    }

    ByteWriter events(trackLimit);
    for (const MidiTrack& track : song.tracks) {
        events.clear();
        // Most channel events take four bytes or fewer; the buffer keeps its
        // capacity from track to track and grows on its own beyond this. The
        // estimate is only a hint: when it cannot be had, the buffer grows as
        // the bytes arrive.
        events.reserve(track.size() * 4);
        if (events.failed())
            events.clear();
        if (encodeTrack(events, track) != 0) {
            say(Text::TrackEncodeFailed);
            return -1;
        }
        std::array<std::uint8_t, 8> chunkHeader{'M', 'T', 'r', 'k'};
        // trackLimit is at most kChunkLimit, so the size fits the length field.
        storeU32be(&chunkHeader[4], static_cast<std::uint32_t>(events.size()));
        if (!sink.write(chunkHeader)) {
            say(Text::TrackHeaderWriteFailed);
            return -1;
        }
        if (!sink.write(events.bytes()) || !sink.flush()) {
            say(Text::TrackDataWriteFailed);
            return -1;
        }
    }
    return sink.good() ? 0 : -1;
}

} // namespace

int writeSmf(MidiSong& song, ByteWriter& out, std::size_t trackLimit)
{
    song.setTimingMode(TimingMode::Delta);
    if (!fitsTrackCount(song))
        return -1;
    MemorySink sink(out);
    return writeChunks(sink, song, std::min(trackLimit, ByteWriter::kChunkLimit));
}

int MidiSong::saveSmf(const char* path)
{
    setTimingMode(TimingMode::Delta);
    if (!fitsTrackCount(*this))
        return -1;

    // The result goes to a temporary file beside path and replaces what is
    // there only once it is complete; on any failure the temporary file is
    // removed and the earlier file at path stays as it was.
    // Each failure of the file itself is followed by the path and the
    // system's reason; a track that fails to encode has none.
    ReplacingFile file;
    if (!file.open(path)) {
        say(Text::FileOpenFailed);
        sayFileReason(path, systemErrorText(file.error()));
        return -1;
    }
    FileSink sink(file);
    if (writeChunks(sink, *this, ByteWriter::kChunkLimit) != 0) {
        if (!file.good())
            sayFileReason(path, systemErrorText(file.error()));
        return -1;
    }
    if (!file.commit()) {
        say(Text::OutputFinishFailed);
        sayFileReason(path, systemErrorText(file.error()));
        return -1;
    }
    return 0;
}

} // namespace quillbeat
