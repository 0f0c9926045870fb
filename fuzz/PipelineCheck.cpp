#include "fuzz/PipelineCheck.h"

#include "app/Request.h"
#include "app/Run.h"
#include "model/Console.h"
#include "model/MidiSong.h"
#include "smf/ByteReader.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <utility>

namespace quillbeat {
namespace {

// Parameter texts chosen by a byte below 0x80 (modulo the table's size).
// make_seeds.sh picks entries by index, so only append to this table.
constexpr std::array<std::string_view, 32> kParameterTexts{
    "",        // 0: keeps the default
    "0",       // 1
    "1",       // 2
    "2",       // 3
    "3",       // 4
    "0.5",     // 5
    "1.5",     // 6
    "2.5",     // 7
    "0.9",     // 8: not exact in single precision
    "-3",      // 9
    "-0",      // 10
    "1e-30",   // 11: tiny
    "-1e-30",  // 12
    "1e30",    // 13: huge
    "-1e30",   // 14
    "1e-50",   // 15: reads as zero
    "1e39",    // 16: overflows single precision
    "3.4028235e38",
    "1e-45",   // 18: the smallest subnormal
    "4294967296",
    "16777217",
    "1.0000001",
    "49",      // 22: the reciprocal is not exact
    "100",
    "nan",     // 24: no decimal number, like the next three
    "inf",
    "-inf",
    "abc",
    "1.5e",    // 28: exponent without digits
    " 2",
    "0.001",
    "7:8",     // 31: as a ratio piece, read up to the ':'
};

// Argument lists chosen by a first byte from 0x40 to 0x7F (its distance
// from 0x40, modulo the table's size): the command line's options, among
// them beat maps on tracks 0 to 3. make_seeds.sh picks entries by index, so
// only append to this table.
const std::vector<std::vector<std::string_view>> kOptionLists{
    {"--beats=0"},                      // 0
    {"--beats=1"},                      // 1
    {"--beats=2"},                      // 2
    {"--beats=3"},                      // 3
    {"--beats=1", "--beat=8"},          // 4
    {"--beats=1", "--beat=4."},         // 5
    {"--beats=2", "--beat=2"},          // 6
    {"--beats=1", "--first=3"},         // 7
    {"--beats=1", "--first=0"},         // 8
    {"--beats=1", "--drop-beats"},      // 9
    {"--beats=0", "--drop-beats"},      // 10: the first track keeps all but its notes
    {"--beats=0", "--division=960"},    // 11
    {"--beats=1", "--division=24"},     // 12
    {"--division=1"},                   // 13: with pieces
    {"--division=32767"},               // 14
    {"--beats=Taps"},                   // 15: by name
    {"--beats=1", "--beat=16", "--first=2", "--drop-beats", "--division=1920"}, // 16
    {},                                 // 17: pieces alone
    {"--beats=4"},                      // 18: often no such track
    {"--beats=1", "--beat=3"},          // 19: no note value
    {"--beats=1", "--beat=1"},          // 20
    {"--beats=1", "--first=1000000"},   // 21
    {"--beat=8"},                       // 22: no tap track
    {"--drop-beats"},                   // 23
    {"--beats="},                       // 24
    {"--beats=1", "--division=0"},      // 25
    {"--beats=1", "--division=65536"},  // 26
    {"--"},                             // 27: pieces after the end of the options
    {"--unknown"},                      // 28
    {"--beats=1", "--beat=8."},         // 29
    {"--beats=2", "--first=2", "--division=480"}, // 30
    {"--beats=3", "--beat=2."},         // 31
    {"--beats=1", "--beats=2"},         // 32
    {"--beats=-1"},                     // 33
    {"--beats=1", "--first=-2"},        // 34
    {"--beats=1", "--beat=64"},         // 35
    {"--beats=3", "--drop-beats", "--first=2"},        // 36
    {"--beats=3", "--beat=8", "--division=960"},       // 37
    {"--beats=auto"},                                  // 38: beats found in the notes
    {"--beats=auto", "--beat=4."},                     // 39
    {"--beats=auto", "--write-beats"},                 // 40
    {"--beats=1", "--write-beats"},                    // 41
    {"--beats=auto", "--first=2", "--drop-beats"},     // 42
    {"--beats=auto", "--beat=8", "--division=960"},    // 43
    {"--write-beats"},                                 // 44: with pieces, nothing to write
    {"--beats=auto", "--tempo=120", "--write-beats"},  // 45: the level nearest a tempo
    {"--beats=auto", "--tempo=10"},                    // 46
};

std::string floatText(float value)
{
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// Reads one parameter text as the header comment describes; false when the
// input ends first.
bool takeParameterText(std::uint8_t selector, std::span<const std::uint8_t> input, std::size_t& pos,
                       std::string& out)
{
    if (selector < 0x80) {
        out = kParameterTexts[selector % kParameterTexts.size()];
        return true;
    }
    if (input.size() - pos < 4)
        return false;
    const std::uint32_t bits = std::uint32_t{input[pos]} | (std::uint32_t{input[pos + 1]} << 8) |
                               (std::uint32_t{input[pos + 2]} << 16) | (std::uint32_t{input[pos + 3]} << 24);
    pos += 4;
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    out = floatText(value);
    return true;
}

// Reads the pieces of an argument list as the header comment describes;
// false when the input ends first.
bool takePieces(std::uint8_t count, std::span<const std::uint8_t> input, std::size_t& pos,
                std::vector<std::string>& pieces)
{
    for (std::uint8_t i = 0; i < count; ++i) {
        if (input.size() - pos < 2)
            return false;
        const std::uint8_t startSelector = input[pos];
        const std::uint8_t ratioSelector = input[pos + 1];
        pos += 2;
        std::string startText;
        std::string ratioText;
        if (!takeParameterText(startSelector, input, pos, startText) ||
            !takeParameterText(ratioSelector, input, pos, ratioText))
            return false;
        pieces.push_back(startText + ':' + ratioText);
    }
    return true;
}

class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Points the console at a stream for the life of the object.
class ConsoleRedirect {
public:
    explicit ConsoleRedirect(std::ostream& to) { setConsoleSink(&to); }
    ConsoleRedirect(const ConsoleRedirect&) = delete;
    ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;
    ~ConsoleRedirect() { setConsoleSink(nullptr); }
};

// One directory for the whole process, removed at exit.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error)
            base = "/tmp";
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate = base / ("quillbeat-pipeline-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, error))
                path_ = candidate;
        }
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory()
    {
        std::error_code error;
        if (!path_.empty())
            std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

const std::filesystem::path& scratchDirectory()
{
    static ScratchDirectory directory;
    return directory.path();
}

// Where a checked run writes, with nothing there yet; empty when no scratch
// directory could be made.
std::filesystem::path freshOutputPath()
{
    const std::filesystem::path& directory = scratchDirectory();
    if (directory.empty())
        return {};
    std::filesystem::path output = directory / "song_.mid";
    std::error_code error;
    std::filesystem::remove(output, error);
    return output;
}

std::size_t entriesIn(const std::filesystem::path& directory)
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

struct SongEvents {
    std::uint16_t format = 0;
    std::uint16_t division = 0;
    std::vector<std::vector<MidiEvent>> tracks;
};

SongEvents eventsOf(const MidiSong& song)
{
    SongEvents out{song.format, song.division, {}};
    out.tracks.reserve(song.tracks.size());
    for (const MidiTrack& track : song.tracks)
        out.tracks.push_back(track.toEvents());
    return out;
}

bool hasTwoDataBytes(std::uint8_t status)
{
    return (status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0;
}

// Data bytes are stored and written as read, so one of 0x80 or more reads
// back as a status byte and the file is not expected to read back the same.
bool channelDataBelow0x80(const SongEvents& song)
{
    for (const auto& track : song.tracks)
        for (const MidiEvent& e : track)
            if (e.status < 0xF0 && (e.data1 >= 0x80 || (hasTwoDataBytes(e.status) && e.data2 >= 0x80)))
                return false;
    return true;
}

// The chunk lengths of a written file, after checking that the file is laid
// out as a header chunk for `saved` and one track chunk per track, with
// nothing after the last.
std::string chunkLengths(std::span<const std::uint8_t> file, const SongEvents& saved,
                         std::vector<std::uint32_t>& lengths)
{
    ByteReader in(file);
    const auto header = in.take(14);
    if (in.failed())
        return "the written file is shorter than a header chunk";
    if (std::memcmp(header.data(), "MThd", 4) != 0 || readU32be(header.subspan(4)) != 6)
        return "the written header chunk is not MThd of length 6";
    if (readU16be(header.subspan(8)) != saved.format || readU16be(header.subspan(12)) != saved.division)
        return "the written header holds another format or division";
    if (readU16be(header.subspan(10)) != saved.tracks.size())
        return "the written track count is not the number of tracks";
    for (std::size_t i = 0; i < saved.tracks.size(); ++i) {
        const auto chunkHeader = in.take(8);
        if (in.failed() || std::memcmp(chunkHeader.data(), "MTrk", 4) != 0)
            return "written track chunk " + std::to_string(i) + " is missing or not MTrk";
        lengths.push_back(readU32be(chunkHeader.subspan(4)));
        in.take(lengths.back());
        if (in.failed())
            return "written track chunk " + std::to_string(i) + " is shorter than its length";
    }
    if (in.remaining() != 0)
        return "the written file has bytes after its last chunk";
    return {};
}

bool isPrintedText(const MidiEvent& e)
{
    return e.status == kMetaStatus && textEventLabel(e.data1).has_value();
}

void appendNumberLine(std::string& out, Text before, std::uint64_t value, Text after)
{
    ((out += text(before)) += std::to_string(value)) += text(after);
    out += '\n';
}

// What reading the written file should give: the events of `saved`, except
// that a text event loses one trailing zero byte and, left empty, is dropped
// with its delta passed on to the next event of its track; and what reading
// should print: the structure trace and one line per text event kept.
SongEvents expectedReading(const SongEvents& saved, const std::vector<std::uint32_t>& lengths, std::string& console)
{
    console.clear();
    appendNumberLine(console, Text::MainHeaderSize, 6, Text::ByteSuffix);
    ((((console += text(Text::MidiFormat)) += std::to_string(saved.format)) += text(Text::TrackCount)) +=
     std::to_string(saved.tracks.size()));
    ((console += text(Text::TimeBase)) += std::to_string(saved.division)) += '\n';

    SongEvents expected{saved.format, saved.division, {}};
    for (std::size_t i = 0; i < saved.tracks.size(); ++i) {
        ((console += text(Text::Track)) += std::to_string(i)) += '\t';
        appendNumberLine(console, Text::TrackDataSize, lengths[i], Text::ByteSuffix);

        std::vector<MidiEvent> track;
        std::uint32_t carried = 0;
        for (MidiEvent e : saved.tracks[i]) {
            if (isPrintedText(e)) {
                if (!e.payload.empty() && e.payload.back() == 0)
                    e.payload.pop_back();
                if (e.payload.empty()) {
                    carried += e.tick;
                    continue;
                }
                const auto zero = std::find(e.payload.begin(), e.payload.end(), std::uint8_t{0});
                const std::string shown(e.payload.begin(), zero);
                ((((console += text(*textEventLabel(e.data1))) += ":\"") += shown) += "\"") += '\n';
            }
            e.tick += carried;
            carried = 0;
            track.push_back(std::move(e));
        }
        if (!track.empty())
            expected.tracks.push_back(std::move(track));
    }
    return expected;
}

std::string describe(const MidiEvent& e)
{
    std::ostringstream out;
    out << "tick " << e.tick << " status " << unsigned{e.status} << " data " << unsigned{e.data1} << ' '
        << unsigned{e.data2} << " payload of " << e.payload.size() << " bytes";
    return out.str();
}

std::string compare(const SongEvents& expected, const SongEvents& read)
{
    if (read.format != expected.format || read.division != expected.division)
        return "reading back gives another format or division";
    if (read.tracks.size() != expected.tracks.size())
        return "reading back gives " + std::to_string(read.tracks.size()) + " tracks, expected " +
               std::to_string(expected.tracks.size());
    for (std::size_t t = 0; t < expected.tracks.size(); ++t) {
        const auto& want = expected.tracks[t];
        const auto& got = read.tracks[t];
        for (std::size_t i = 0; i < want.size() || i < got.size(); ++i) {
            if (i < want.size() && i < got.size() && want[i] == got[i])
                continue;
            const std::string where = "track " + std::to_string(t) + " event " + std::to_string(i) + ": ";
            if (i >= got.size())
                return where + "missing after reading back, expected " + describe(want[i]);
            if (i >= want.size())
                return where + "unexpected after reading back: " + describe(got[i]);
            return where + "read back as " + describe(got[i]) + ", expected " + describe(want[i]);
        }
    }
    return {};
}

// Everything after a successful save: the file's layout, then a reading of
// it that must succeed, print only the trace and the texts, and give back the
// saved events.
std::string checkWrittenFile(const std::filesystem::path& output, const SongEvents& saved, PipelineStage& reached)
{
    if (entriesIn(output.parent_path()) != 1)
        return "a successful save left other files beside its output";

    FileBytes file;
    if (!readWholeFile(output.string().c_str(), file))
        return "the written file cannot be read";
    std::vector<std::uint32_t> lengths;
    if (std::string defect = chunkLengths(file, saved, lengths); !defect.empty())
        return defect;

    MidiSong reread;
    if (!channelDataBelow0x80(saved)) {
        NullBuffer discard;
        std::ostream console(&discard);
        ConsoleRedirect redirect(console);
        reread.loadSmf(output.string().c_str());
        return {};
    }

    std::ostringstream printed;
    int result = 0;
    {
        ConsoleRedirect redirect(printed);
        result = reread.loadSmf(output.string().c_str());
    }
    std::string expectedConsole;
    const SongEvents expected = expectedReading(saved, lengths, expectedConsole);
    if (result != 0)
        return "reading back the written file failed: " + printed.str();
    if (printed.str() != expectedConsole)
        return "reading back printed \"" + printed.str() + "\", expected \"" + expectedConsole + "\"";
    if (reread.timingMode != TimingMode::Delta)
        return "reading back left the song in absolute ticks";
    reached = PipelineStage::Compared;
    return compare(expected, eventsOf(reread));
}

// The ends of the command line's run for the check: the song comes from the
// fuzzer's bytes, and is saved to the scratch file, as the command line
// saves it, and kept as saved.
class CheckEnds final : public RunEnds {
public:
    CheckEnds(std::span<const std::uint8_t> file, const std::filesystem::path& output) : file_(file), output_(output)
    {
    }
    int load(MidiSong& song) override
    {
        const int result = song.loadSmf(file_);
        noTracks = song.tracks.empty();
        return result;
    }
    int save(MidiSong& song) override
    {
        saveCalled = true;
        const int result = song.saveSmf(output_.string().c_str());
        if (result == 0) {
            written = true;
            deltaAfterSave = song.timingMode == TimingMode::Delta;
            saved = eventsOf(song);
        }
        return result;
    }

    bool noTracks = false; // loaded, and not one track read
    bool saveCalled = false;
    bool written = false;
    bool deltaAfterSave = false;
    SongEvents saved;

private:
    std::span<const std::uint8_t> file_;
    std::filesystem::path output_;
};

// A run reads its file twice and holds only what the stages look at; it
// must print, write and return what a run holding the song whole does, and
// so must one reading in pieces of three events, which take a small file's
// tracks the ways of a large one's.
template <class Arguments> std::string compareHoldings(std::span<const std::uint8_t> file, const Arguments& arguments)
{
    const BytesRun whole = runOnBytes(file, arguments, Holding::Whole);
    for (const auto& [holding, name] : {std::pair{Holding::Streamed, "a run reading its file twice"},
                                        std::pair{Holding::Pieces, "a run reading its file twice in tiny pieces"}}) {
        const BytesRun streamed = runOnBytes(file, arguments, holding);
        if (streamed.status != whole.status || streamed.written != whole.written)
            return std::string(name) + " ended otherwise than one holding it whole";
        if (streamed.console != whole.console)
            return std::string(name) + " printed \"" + streamed.console + "\", one holding it whole \"" +
                   whole.console + "\"";
        if (streamed.output != whole.output)
            return std::string(name) + " wrote other bytes than one holding it whole";
    }
    return {};
}

// The run of an argument list: the command line's refusals of the arguments,
// then its whole run, then the checks of what it wrote.
std::string checkArgumentRun(std::span<const std::uint8_t> input, PipelineStage& reached)
{
    const std::vector<std::string_view>& options = kOptionLists[(input[0] - 0x40u) % kOptionLists.size()];
    std::size_t pos = 2;
    std::vector<std::string> pieces;
    if (!takePieces(input[1] & 0x03, input, pos, pieces))
        return {};
    std::vector<std::string_view> arguments(options.begin(), options.end());
    arguments.insert(arguments.end(), pieces.begin(), pieces.end());

    const std::filesystem::path output = freshOutputPath();
    if (output.empty())
        return "no scratch directory could be made";

    CheckEnds ends(input.subspan(pos), output);
    {
        NullBuffer discard;
        std::ostream console(&discard);
        ConsoleRedirect redirect(console);
        reached = PipelineStage::Refused;
        const ParsedArguments parsed = parseArguments(arguments, false);
        if (parsed.refusal || parsed.help || parsed.version)
            return {};
        runStretch(ends, parsed.request);
    }
    if (std::string defect =
            compareHoldings(input.subspan(pos), std::vector<std::string>(arguments.begin(), arguments.end()));
        !defect.empty())
        return defect;
    if (!ends.saveCalled) {
        reached = ends.noTracks ? PipelineStage::NoTracks : PipelineStage::Refused;
        return {};
    }
    if (!ends.written) {
        reached = PipelineStage::SaveFailed;
        if (entriesIn(output.parent_path()) != 0)
            return "a failed save left a file behind";
        return {};
    }
    if (!ends.deltaAfterSave)
        return "saving left the song in absolute ticks";
    reached = PipelineStage::ReadBack;
    return checkWrittenFile(output, ends.saved, reached);
}

} // namespace

std::string checkPipeline(std::span<const std::uint8_t> input, PipelineStage* reachedOut)
{
    PipelineStage ignored{};
    PipelineStage& reached = reachedOut ? *reachedOut : ignored;
    reached = PipelineStage::NoParameters;
    if (input.size() < 2)
        return {};
    if (input[0] >= 0x40 && input[0] < 0x80)
        return checkArgumentRun(input, reached);
    std::size_t pos = 2;
    std::string startText;
    std::string ratioText;
    if (!takeParameterText(input[0], input, pos, startText) || !takeParameterText(input[1], input, pos, ratioText))
        return {};
    const std::string parameterText = startText + ':' + ratioText;
    if (std::string defect = compareHoldings(input.subspan(pos), std::string_view(parameterText)); !defect.empty())
        return defect;

    const std::filesystem::path output = freshOutputPath();
    if (output.empty())
        return "no scratch directory could be made";

    SongEvents saved;
    {
        NullBuffer discard;
        std::ostream console(&discard);
        ConsoleRedirect redirect(console);

        // The command line's run, with its refusals.
        MidiSong song;
        song.loadSmf(input.subspan(pos));
        reached = PipelineStage::NoTracks;
        if (song.tracks.empty())
            return {};
        reached = PipelineStage::Refused;
        const Parameters parameters = parseParameterText(parameterText);
        if (!parameters.startMeasureValid || !parameters.ratioValid)
            return {};
        const auto startTick = song.measureToTick(parameters.startMeasure);
        if (!startTick)
            return {};
        if (song.stretchTime(parameters.ratio, *startTick) != 0)
            return {};
        if (song.saveSmf(output.string().c_str()) != 0) {
            reached = PipelineStage::SaveFailed;
            if (entriesIn(output.parent_path()) != 0)
                return "a failed save left a file behind";
            return {};
        }
        if (song.timingMode != TimingMode::Delta)
            return "saving left the song in absolute ticks";
        saved = eventsOf(song);
    }
    reached = PipelineStage::ReadBack;
    return checkWrittenFile(output, saved, reached);
}

std::vector<std::uint8_t> makePipelineInput(float startMeasure, float ratio, std::span<const std::uint8_t> smf)
{
    std::vector<std::uint8_t> input{0x80, 0x80};
    for (const float value : {startMeasure, ratio}) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 0; shift < 32; shift += 8)
            input.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    input.insert(input.end(), smf.begin(), smf.end());
    return input;
}

std::vector<std::uint8_t> makeOptionsInput(std::uint8_t optionList, std::span<const std::uint8_t> smf)
{
    std::vector<std::uint8_t> input;
    input.reserve(2 + smf.size());
    input.push_back(static_cast<std::uint8_t>(0x40 + optionList % 0x40));
    input.push_back(0x00);
    input.insert(input.end(), smf.begin(), smf.end());
    return input;
}

} // namespace quillbeat
