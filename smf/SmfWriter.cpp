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
// reports whether the destination is still in a good state; a chunk's
// length can be written after its events, at the offset size() gave.
class Sink {
public:
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
    virtual bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual bool flush() = 0;
    virtual bool good() const = 0;
    virtual std::uint64_t size() const = 0;

protected:
    ~Sink() = default;
};

class FileSink final : public Sink {
public:
    explicit FileSink(ReplacingFile& file) : file_(file) {}
    bool write(std::span<const std::uint8_t> bytes) override { return file_.write(bytes.data(), bytes.size()); }
    bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        return file_.writeAt(offset, bytes.data(), bytes.size());
    }
    bool flush() override { return file_.flush(); }
    bool good() const override { return file_.good(); }
    std::uint64_t size() const override { return file_.size(); }

private:
    ReplacingFile& file_;
};

class MemorySink final : public Sink {
public:
    explicit MemorySink(ByteWriter& out) : out_(out) {}
    bool write(std::span<const std::uint8_t> bytes) override
    {
        out_.write(bytes);
        return !out_.failed();
    }
    bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        return !out_.failed() && offset <= out_.size() && out_.overwrite(static_cast<std::size_t>(offset), bytes);
    }
    bool flush() override { return !out_.failed(); }
    bool good() const override { return !out_.failed(); }
    std::uint64_t size() const override { return out_.size(); }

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

std::array<std::uint8_t, 8> chunkHeader(std::uint32_t length)
{
    std::array<std::uint8_t, 8> header{'M', 'T', 'r', 'k'};
    storeU32be(&header[4], length);
    return header;
}

// Takes the encoded bytes of a track that outgrows the buffer: the chunk
// header goes first, with its length written once the track is complete.
class ChunkDrain final : public ByteDrain {
public:
    explicit ChunkDrain(Sink& sink) : sink_(sink) {}

    bool drain(std::span<const std::uint8_t> bytes) override
    {
        if (!started_) {
            started_ = true;
            headerAt_ = sink_.size();
            if (!sink_.write(chunkHeader(0))) {
                failure_ = Text::TrackHeaderWriteFailed;
                return false;
            }
        }
        if (!sink_.write(bytes)) {
            failure_ = Text::TrackDataWriteFailed;
            return false;
        }
        return true;
    }

    void restart() { started_ = false; }
    bool started() const { return started_; }
    std::uint64_t headerAt() const { return headerAt_; }
    Text failure() const { return failure_; }

private:
    Sink& sink_;
    bool started_ = false;
    std::uint64_t headerAt_ = 0;
    Text failure_ = Text::TrackDataWriteFailed;
};

// The encoding of a track is held in a buffer of this size at most; a
// larger track is handed to the destination as the buffer fills.
constexpr std::size_t kTrackBuffer = std::size_t{1} << 20;

// The header chunk, then one chunk per track in list order. A track whose
// encoding fits the buffer goes out as its chunk header and its events, two
// writes; a larger one as the chunk header and the events piece by piece,
// and its length is written into the header at the end. A track handed over
// in pieces goes out the same way as one handed over whole.
class ChunkWriter {
public:
    ChunkWriter(Sink& sink, std::size_t trackLimit) : sink_(sink), drain_(sink), events_(trackLimit)
    {
        events_.drainInto(drain_, kTrackBuffer);
    }

    bool header(std::uint16_t format, std::size_t trackCount, std::uint16_t division)
    {
        std::array<std::uint8_t, 8> fileHeader{'M', 'T', 'h', 'd'};
        storeU32be(&fileHeader[4], 6);
        if (!sink_.write(fileHeader)) {
            say(Text::FileHeaderWriteFailed);
            return false;
        }
        std::array<std::uint8_t, 6> mainHeader{};
        storeU16be(&mainHeader[0], format);
        storeU16be(&mainHeader[2], static_cast<std::uint16_t>(trackCount));
        storeU16be(&mainHeader[4], division);
        if (!sink_.write(mainHeader)) {
            say(Text::MainHeaderWriteFailed);
            return false;
        }
        return true;
    }

    bool track(const MidiTrack& track)
    {
        begin(track.size());
        if (encodeTrack(events_, track) != 0) {
            say(events_.drainFailed() ? drain_.failure() : Text::TrackEncodeFailed);
            return false;
        }
        return end();
    }

    void begin(std::size_t eventsHint)
    {
        events_.clear();
        drain_.restart();
        state_ = {};
        // Most channel events take four bytes or fewer; the buffer keeps its
        // capacity from track to track and grows on its own beyond this. The
        // estimate is only a hint: when it cannot be had, the buffer grows as
        // the bytes arrive.
        events_.reserve(eventsHint * 4);
        if (events_.failed())
            events_.clear();
    }

    bool piece(const MidiTrack& piece)
    {
        if (encodePiece(events_, piece, state_) != 0) {
            say(events_.drainFailed() ? drain_.failure() : Text::TrackEncodeFailed);
            return false;
        }
        return true;
    }

    bool end()
    {
        // trackLimit is at most kChunkLimit, so the size fits the length field.
        const auto length = static_cast<std::uint32_t>(events_.size());
        if (!drain_.started()) {
            if (!sink_.write(chunkHeader(length))) {
                say(Text::TrackHeaderWriteFailed);
                return false;
            }
            if (!sink_.write(events_.bytes()) || !sink_.flush()) {
                say(Text::TrackDataWriteFailed);
                return false;
            }
            return true;
        }
        if (!sink_.write(events_.bytes())) {
            say(Text::TrackDataWriteFailed);
            return false;
        }
        if (!sink_.writeAt(drain_.headerAt(), chunkHeader(length))) {
            say(Text::TrackHeaderWriteFailed);
            return false;
        }
        if (!sink_.flush()) {
            say(Text::TrackDataWriteFailed);
            return false;
        }
        return true;
    }

    ByteWriter& events() { return events_; }
    EncodeState& state() { return state_; }

private:
    Sink& sink_;
    ChunkDrain drain_;
    ByteWriter events_;
    EncodeState state_;
};

int writeChunks(Sink& sink, const MidiSong& song, std::size_t trackLimit)
{
    ChunkWriter writer(sink, trackLimit);
    if (!writer.header(song.format, song.tracks.size(), song.division))
        return -1;
    for (const MidiTrack& track : song.tracks)
        if (!writer.track(track))
            return -1;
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

struct SmfOutput::Parts {
    std::unique_ptr<FileSink> fileSink;
    std::unique_ptr<MemorySink> memorySink;
    std::unique_ptr<ChunkWriter> writer;
    Sink* sink = nullptr;
};

SmfOutput::SmfOutput(ReplacingFile& file) : parts_(std::make_unique<Parts>())
{
    parts_->fileSink = std::make_unique<FileSink>(file);
    parts_->sink = parts_->fileSink.get();
    parts_->writer = std::make_unique<ChunkWriter>(*parts_->sink, ByteWriter::kChunkLimit);
}

SmfOutput::SmfOutput(ByteWriter& out) : parts_(std::make_unique<Parts>())
{
    parts_->memorySink = std::make_unique<MemorySink>(out);
    parts_->sink = parts_->memorySink.get();
    parts_->writer = std::make_unique<ChunkWriter>(*parts_->sink, ByteWriter::kChunkLimit);
}

SmfOutput::~SmfOutput() = default;

bool SmfOutput::header(std::uint16_t format, std::size_t trackCount, std::uint16_t division)
{
    if (trackCount > kMaxTracks) {
        say(Text::TooManyTracks);
        return false;
    }
    return parts_->writer->header(format, trackCount, division);
}

bool SmfOutput::track(const MidiTrack& track) { return parts_->writer->track(track); }
void SmfOutput::beginTrack() { parts_->writer->begin(0); }
bool SmfOutput::piece(const MidiTrack& piece) { return parts_->writer->piece(piece); }
bool SmfOutput::endTrack() { return parts_->writer->end(); }
bool SmfOutput::good() const { return parts_->sink->good(); }
ByteWriter& SmfOutput::pieceBytes() { return parts_->writer->events(); }
EncodeState& SmfOutput::pieceState() { return parts_->writer->state(); }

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
