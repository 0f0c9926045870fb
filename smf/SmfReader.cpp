#include "model/Console.h"
#include "model/MidiSong.h"
#include "platform/FileSystem.h"
#include "platform/MemoryAdvice.h"
#include "smf/ByteReader.h"
#include "smf/SmfReader.h"
#include "smf/TrackDecoder.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <string_view>

namespace quillbeat {
namespace {

constexpr std::array<std::uint8_t, 4> kHeaderChunkId{'M', 'T', 'h', 'd'};
constexpr std::array<std::uint8_t, 4> kTrackChunkId{'M', 'T', 'r', 'k'};
constexpr std::uint32_t kMinHeaderLength = 6;
constexpr std::uint32_t kMaxHeaderLength = 4096;

bool hasId(std::span<const std::uint8_t> chunkHeader, const std::array<std::uint8_t, 4>& id)
{
    return std::equal(id.begin(), id.end(), chunkHeader.begin());
}

// A chunk ID is four printable ASCII characters. Bytes that are not, where a
// chunk header is due, are no chunk header at all: most often the bytes after
// an event that ran past its chunk's declared end.
bool isChunkId(std::span<const std::uint8_t> chunkHeader)
{
    return std::all_of(chunkHeader.begin(), chunkHeader.begin() + 4,
                       [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

// The file is read piece by piece into one buffer, which holds the piece
// being decoded and nothing before it: memory for a piece, not for the
// file, whatever the chunks' sizes. A piece is 1 MiB, or more where one read
// needs more in one span (a long system-exclusive payload); a file smaller
// than a piece is read in one call. A buffer that cannot be had throws
// std::bad_alloc, as any other allocation of the run.
class FileSource final : public ByteSource {
public:
    explicit FileSource(InputFile& file) : file_(file) {}

    std::uint64_t size() const override { return file_.size(); }

    std::span<const std::uint8_t> bytesFrom(std::uint64_t offset, std::uint64_t wanted) override
    {
        constexpr std::uint64_t kSmallestRead = std::uint64_t{1} << 20;
        if (offset >= file_.size())
            return {};
        const std::uint64_t n = std::min(std::max(wanted, kSmallestRead), file_.size() - offset);
        if (n > std::numeric_limits<std::size_t>::max())
            throw std::bad_alloc();
        const auto count = static_cast<std::size_t>(n);
        if (buffer_.size() < count) {
            // Nothing in the buffer is needed any more: free it before taking more.
            buffer_ = FileBytes();
            buffer_.resize(count);
            adviseHugePages(buffer_.data(), buffer_.size());
        }
        // count lies within the file's length, so fewer bytes mean that
        // reading failed or that the file shrank after it was opened.
        const std::size_t got = file_.read(offset, buffer_.data(), count);
        if (got < count)
            throw ReadFailure{};
        return {buffer_.data(), got};
    }

    // Thrown when the file cannot be read where its length says it has
    // bytes; the reason is the file's error().
    struct ReadFailure {};

private:
    InputFile& file_;
    FileBytes buffer_;
};

} // namespace

int MidiSong::loadSmf(const char* path)
{
    InputFile file;
    if (!file.open(path)) {
        say(Text::FileOpenFailed);
        sayFileReason(path, systemErrorText(file.error()));
        return -1;
    }
    return loadSmf(file, path);
}

int MidiSong::loadSmf(InputFile& file, const char* path)
{
    return readSmfFile(file, path, *this, nullptr);
}

int MidiSong::loadSmf(std::span<const std::uint8_t> bytes)
{
    ByteReader in(bytes);
    return readSmf(*this, in, nullptr);
}

int readSmfFile(InputFile& file, const char* path, MidiSong& song, DecodeTarget* target, bool* readFailed)
{
    FileSource source(file);
    ByteReader in(source);
    try {
        return readSmf(song, in, target);
    } catch (const FileSource::ReadFailure&) {
        // A file that could not be read is not damaged; what was read of it
        // is dropped, so that nothing is written in place of an earlier result.
        song.tracks.clear();
        if (readFailed != nullptr)
            *readFailed = true;
        say(Text::FileOpenFailed);
        sayFileReason(path, systemErrorText(file.error()));
        return -1;
    }
}

int readSmf(MidiSong& song, ByteReader& in, DecodeTarget* target)
{

    const std::span<const std::uint8_t> fileHeader = in.take(8);
    if (in.failed()) {
        say(Text::FileHeaderReadFailed);
        return -1;
    }
    if (!hasId(fileHeader, kHeaderChunkId)) {
        say(Text::NotMThd);
        return -1;
    }
    const std::uint32_t headerLength = readU32be(fileHeader.subspan(4));
    // Printed before the length is judged, so a rejected length shows here too.
    ConsoleLine sizeLine;
    sizeLine << Text::MainHeaderSize;
    sizeLine.number(headerLength) << Text::ByteSuffix;
    sizeLine.end();
    if (headerLength < kMinHeaderLength || headerLength > kMaxHeaderLength) {
        ConsoleLine error;
        error << Text::BadMainHeaderSize;
        error.number(headerLength) << Text::BadMainHeaderSizeEnd;
        error.end();
        return -1;
    }

    const std::span<const std::uint8_t> mainHeader = in.take(6);
    if (in.failed()) {
        say(Text::MainHeaderReadFailed);
        return -1;
    }
    const std::uint16_t fileFormat = readU16be(mainHeader);
    const std::uint16_t trackCount = readU16be(mainHeader.subspan(2));
    const std::uint16_t timeBase = readU16be(mainHeader.subspan(4));
    ConsoleLine values;
    values << Text::MidiFormat;
    values.number(fileFormat) << Text::TrackCount;
    values.number(trackCount) << Text::TimeBase;
    values.number(timeBase);
    values.end();
    song.format = fileFormat;
    song.division = timeBase;

    // Header bytes beyond the sixth are skipped. Positioning past the end of
    // the file succeeds; the first track header read then fails.
    in.seek(8 + std::uint64_t{headerLength});
    if (in.failed()) {
        say(Text::AfterHeaderTruncated);
        return -1;
    }

    for (std::uint16_t index = 0; index < trackCount; ++index) {
        std::uint32_t dataLength = 0;
        for (;;) {
            // The line is completed by the chunk's size, by the note that
            // the chunk was skipped, or by the failure.
            ConsoleLine trackLine;
            trackLine << Text::Track;
            trackLine.number(index) << '\t';
            trackLine.endWithoutNewline();

            const std::span<const std::uint8_t> chunkHeader = in.take(8);
            if (in.failed()) {
                say(Text::TrackHeaderReadFailed);
                return -1;
            }
            dataLength = readU32be(chunkHeader.subspan(4));
            if (hasId(chunkHeader, kTrackChunkId))
                break;
            // Readers skip chunks of types they do not know, as the format
            // asks; vendors write them between the header and the tracks.
            // The next chunk is read for the same track index.
            if (!isChunkId(chunkHeader) || dataLength > in.remaining()) {
                say(Text::NotMTrk);
                return -1;
            }
            ConsoleLine skipped;
            skipped << Text::SkippedChunk;
            skipped << std::string_view(reinterpret_cast<const char*>(chunkHeader.data()), 4) << Text::SkippedChunkSize;
            skipped.number(dataLength) << Text::SkippedChunkEnd;
            skipped.end();
            in.skip(dataLength);
        }
        ConsoleLine sizeText;
        sizeText << Text::TrackDataSize;
        sizeText.number(dataLength) << Text::ByteSuffix;
        sizeText.end();

        // The next chunk header is read where the last event ended, which
        // lies past the chunk's declared end when that event ran over it.
        if ((target ? decodeTrack(in, *target, dataLength) : decodeTrack(in, song, dataLength)) != 0)
            return -1;
    }
    return 0;
}

} // namespace quillbeat
