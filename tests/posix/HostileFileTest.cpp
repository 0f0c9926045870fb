// Files that are broken on purpose, paths that cannot be read and outputs that
// cannot be written, run through the real program: each run ends with its
// messages and a clean exit status, writes a complete file or none, and
// leaves its input as it was.
#include "model/Console.h"
#include "model/MidiSong.h"
#include "bench/SmfGenerator.h"
#include "tests/ProgramRun.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quillbeat {
namespace {

using namespace test;

std::optional<Bytes> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using RunResult = ProgramRun;

// Runs the program with args, optionally as the unprivileged user "nobody"
// (so that file permissions hold for a test that runs as root) or with its
// address space limited to a number of bytes, and collects its standard
// error stream.
RunResult runProgram(const std::string& exe, const std::vector<std::string>& args, bool unprivileged = false,
                     rlim_t addressSpace = RLIM_INFINITY)
{
    RunOptions options;
    options.unprivileged = unprivileged;
    options.addressSpace = addressSpace == RLIM_INFINITY ? 0 : addressSpace;
    return test::runProgram(exe, args, options);
}

// What identifies the input file's content and its last change.
struct FileState {
    std::optional<Bytes> bytes;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileState& o) const
    {
        return bytes == o.bytes && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileState stateOf(const fs::path& path)
{
    FileState s;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        s.modified = info.st_mtim;
        s.changed = info.st_ctim;
        // Read as root where the file's mode forbids it, so the bytes are compared too.
        s.bytes = readFile(path);
    }
    return s;
}

// A generated song of about `bytes` bytes in folder, big.mid, and beside it
// the output of an earlier run, big_.mid, that a failed run must keep.
struct SongBesideOldOutput {
    fs::path input;
    fs::path output;
    Bytes oldOutput;
};

SongBesideOldOutput songBesideOldOutput(const fs::path& folder, std::size_t bytes)
{
    SongBesideOldOutput song{folder / "big.mid", folder / "big_.mid", Bytes{'o', 'l', 'd'}};
    writeFile(song.input, bench::generateSmf(bytes));
    writeFile(song.output, song.oldOutput);
    return song;
}

// Runs the program on input with the parameter text, as "nobody" when the
// test runs as root and unprivileged is asked for, and checks that the input
// is unchanged and that the process exited rather than crashed.
RunResult runOn(const fs::path& input, const std::string& parameters, bool unprivileged = false,
                const std::string& exe = QUILLBEAT_EXE)
{
    const FileState before = stateOf(input);
    const RunResult result = runProgram(exe, {input.string(), parameters}, unprivileged && geteuid() == 0);
    EXPECT_TRUE(result.exited) << "killed by signal " << -result.status << "\n" << result.printed;
    EXPECT_NE(result.status, 126) << "could not run as an unprivileged user";
    EXPECT_NE(result.status, 127) << "could not start " << exe;
    EXPECT_TRUE(stateOf(input) == before) << input << " was changed by the run";
    return result;
}

std::string lines(std::initializer_list<std::string_view> texts)
{
    std::string out;
    for (std::string_view t : texts)
        (out += t) += '\n';
    return out;
}

std::string str(Text t)
{
    return std::string(text(t));
}

// The reader's trace for a header of length 6 and the given values.
std::string headerTrace(unsigned format, unsigned tracks, unsigned division)
{
    return lines({"; Main Header Size 6 byte.", "; midi format " + std::to_string(format),
                  "; track count " + std::to_string(tracks), "; Time base   " + std::to_string(division)});
}

std::string trackLine(unsigned index, std::uint32_t size)
{
    return "; Track " + std::to_string(index) + "\tTrack Data Size " + std::to_string(size) + " byte.\n";
}

// A format 0 file of division 96 with one track chunk declaring length.
Bytes oneChunkFile(std::uint32_t length, const Bytes& data)
{
    Bytes out = bytesOf("4D 54 68 64 00 00 00 06 00 00 00 01 00 60 4D 54 72 6B");
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes oneChunkFile(const Bytes& data)
{
    return oneChunkFile(static_cast<std::uint32_t>(data.size()), data);
}

Bytes oneChunkFile(std::string_view hex)
{
    return oneChunkFile(bytesOf(hex));
}

const std::string_view kNote = "00 90 3C 40";
const std::string_view kNoteAndEnd = "00 90 3C 40 60 80 3C 40 00 FF 2F 00";

struct HostileCase {
    const char* name;
    Bytes file;
    std::string printedAfterBanner;
    int status; // as the shell sees it: 255 for -1
    const char* parameters;
    // A well-formed file holding what the broken one should load as: both
    // must give the same output. Nothing may be written when there is none.
    std::optional<Bytes> wellFormed;
};

std::vector<HostileCase> hostileCases()
{
    const std::string readError = lines({text(Text::DeltaTimeReadFailed), text(Text::StatusReadFailed)});
    return {
        {"header length 0xFFFFFFFF", bytesOf("4D 54 68 64 FF FF FF FF 00 01 00 01 00 60"),
         lines({"; Main Header Size 4294967295 byte.",
                str(Text::BadMainHeaderSize) + "4294967295" + str(Text::BadMainHeaderSizeEnd), text(Text::NoTracks)}),
         255, "2:2", std::nullopt},
        // Decoding runs to the end of the file; what was read is written.
        {"track chunk length 0xFFFFFFFF", oneChunkFile(0xFFFFFFFF, bytesOf(kNoteAndEnd)),
         headerTrace(0, 1, 96) + trackLine(0, 0xFFFFFFFF) + readError + lines({text(Text::Done)}), 255, "2",
         oneChunkFile(kNoteAndEnd)},
        // Ends as a read error without reserving two gigabytes.
        {"payload length 0x7FFFFFFF", oneChunkFile("00 90 3C 40  00 FF 01 87 FF FF FF 7F 61 62 63"),
         headerTrace(0, 1, 96) + trackLine(0, 15) + lines({text(Text::ReadFailed), text(Text::Done)}), 255, "2",
         oneChunkFile(kNote)},
        // A length with its top bit set drops the event, and reading goes on.
        {"payload length 0xFFFFFFFF", oneChunkFile("00 90 3C 40  00 FF 01 8F FF FF FF 7F  00 FF 2F 00"),
         headerTrace(0, 1, 96) + trackLine(0, 16) + lines({text(Text::Done)}), 0, "2",
         oneChunkFile("00 90 3C 40  00 FF 2F 00")},
        {"variable-length quantity of 1000 bytes running into the end of the file",
         oneChunkFile("00 90 3C 40  81*1000"),
         headerTrace(0, 1, 96) + trackLine(0, 1004) + readError + lines({text(Text::Done)}), 255, "2",
         oneChunkFile(kNote)},
        // Only the low 32 bits stay: 0xFFFFFF80, written back in five bytes.
        // Stretched, that tick would leave 32 bits, so the ratio is 1 here.
        {"variable-length quantity of 1000 bytes, then its last byte", oneChunkFile("00 90 3C 40  FF*1000 00 FF 2F 00"),
         headerTrace(0, 1, 96) + trackLine(0, 1008) + lines({text(Text::Done)}), 0, "1",
         oneChunkFile("00 90 3C 40  8F FF FF FF 00 FF 2F 00")},
        {"65535 tracks announced, none present", bytesOf("4D 54 68 64 00 00 00 06 00 01 FF FF 00 60"),
         headerTrace(1, 65535, 96) + "; Track 0\t" + lines({text(Text::TrackHeaderReadFailed), text(Text::NoTracks)}),
         255, "2:2", std::nullopt},
    };
}

TEST(HostileFile, EachBrokenFileEndsWithItsMessagesAndACompleteOutputOrNone)
{
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const fs::path input = dir.path() / "song.mid";
        writeFile(input, c.file);
        const RunResult run = runOn(input, c.parameters);
        EXPECT_EQ(run.printed, lines({text(Text::Banner)}) + c.printedAfterBanner);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), c.wellFormed ? 2 : 1)
            << "a temporary file was left behind, or an output written";
        if (!c.wellFormed)
            continue;

        const fs::path wellFormedInput = dir.path() / "clean.mid";
        writeFile(wellFormedInput, *c.wellFormed);
        EXPECT_EQ(runOn(wellFormedInput, c.parameters).status, 0);
        const std::optional<Bytes> output = readFile(dir.path() / "song_.mid");
        ASSERT_TRUE(output.has_value());
        EXPECT_EQ(output, readFile(dir.path() / "clean_.mid"));
    }
}

TEST(HostileFile, InputsThatCannotBeReadEndWithTheOpenMessage)
{
    ScratchDirectory dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path directory = dir.path() / "folder.mid";
    fs::create_directory(directory);
    const fs::path locked = dir.path() / "locked.mid";
    writeFile(locked, oneChunkFile(kNoteAndEnd));
    fs::permissions(locked, fs::perms::none);
    // The program runs as "nobody" to be denied the locked file even when
    // the test runs as root; a copy in the scratch directory is one it may run.
    const fs::path exe = dir.path() / "Quillbeat";
    fs::copy_file(QUILLBEAT_EXE, exe);
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);

    // Each is named with the system's own reason.
    for (const auto& [input, error] :
         {std::pair{directory, EISDIR}, std::pair{dir.path() / "missing.mid", ENOENT}, std::pair{locked, EACCES}}) {
        SCOPED_TRACE(input);
        const RunResult run = runOn(input, "2:2", input == locked, exe.string());
        EXPECT_EQ(run.printed, lines({text(Text::Banner), text(Text::FileOpenFailed)}) +
                                   reasonLine(input.string(), error) + lines({text(Text::NoTracks)}));
        EXPECT_EQ(run.status, 255);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3) << "an output was written";
}

// An endless input fills memory until an allocation fails; that must end
// with the message for running out of memory, not as an uncaught exception.
TEST(HostileFile, EndlessInputEndsWithTheOutOfMemoryMessage)
{
#ifdef QUILLBEAT_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
    const RunResult run = runProgram(QUILLBEAT_EXE, {"/dev/zero", "2"}, false, rlim_t{1} << 28);
    ASSERT_TRUE(run.exited) << "killed by signal " << -run.status << "\n" << run.printed;
    EXPECT_EQ(run.printed, lines({text(Text::Banner), text(Text::OutOfMemory)}));
    EXPECT_EQ(run.status, 255);
}

// A 10 MB file in an address space too small for a run: the file is read
// and written piece by piece, in a few MiB whatever its size, so only an
// address space about as small as the program itself (7 and 8 MiB) runs
// out, after the header's trace; each time the run ends with the message
// and -1 and writes nothing: the output of an earlier run stays as it was.
TEST(HostileFile, RunningOutOfMemoryEndsWithItsMessageAndKeepsTheOldOutput)
{
#ifdef QUILLBEAT_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
    ScratchDirectory dir;
    const auto [input, output, oldOutput] = songBesideOldOutput(dir.path(), 10 << 20);
    const std::string outOfMemory = lines({text(Text::OutOfMemory)});

    const FileState before = stateOf(input);
    for (const rlim_t limit : {rlim_t{7} << 20, rlim_t{8} << 20}) {
        SCOPED_TRACE(limit);
        const RunResult run = runProgram(QUILLBEAT_EXE, {input.string(), "3:1.5"}, false, limit);
        ASSERT_TRUE(run.exited) << "killed by signal " << -run.status << "\n" << run.printed;
        EXPECT_TRUE(run.printed.starts_with(lines({text(Text::Banner)}) + headerTrace(1, 16, 480) + "; Track 0\t"))
            << run.printed;
        EXPECT_TRUE(run.printed.ends_with(outOfMemory)) << run.printed;
        EXPECT_EQ(run.printed.find(text(Text::Done)), std::string::npos);
        EXPECT_EQ(run.status, 255);
    }

    EXPECT_TRUE(stateOf(input) == before);
    EXPECT_EQ(readFile(output), oldOutput);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "a temporary file was left behind";

    // With room enough, the same run writes its result.
    const RunResult run = runOn(input, "3:1.5");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(readFile(output), oldOutput);
}

// A write that fails part way, as on a full disk (here a file size limit
// that the program inherits), says so as when the song is written whole:
// the track's message, then the reason. Its tracks are large enough to be
// read again and written in pieces. The old output stays.
TEST(HostileFile, FailedWriteOfAFileReadInPiecesSaysSoAndKeepsTheOldOutput)
{
    ScratchDirectory dir;
    const auto [input, output, oldOutput] = songBesideOldOutput(dir.path(), 6 << 20);

    RunResult run;
    {
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit lowered = previous;
        lowered.rlim_cur = 1 << 20;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
        run = runProgram(QUILLBEAT_EXE, {input.string(), "3:1.5"});
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    ASSERT_TRUE(run.exited) << run.printed;
    EXPECT_TRUE(run.printed.ends_with(lines({text(Text::TrackDataWriteFailed)}) + reasonLine(output.string(), EFBIG) +
                                      lines({text(Text::Done)})))
        << run.printed;
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(readFile(output), oldOutput);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(HostileFile, OutputDirectoryWithoutWritePermissionKeepsTheOldOutput)
{
    ScratchDirectory scratch;
    const fs::path dir = scratch.path() / "readonly";
    fs::create_directory(dir);
    const fs::path input = dir / "song.mid";
    writeFile(input, oneChunkFile(kNoteAndEnd));
    const Bytes oldOutput{'o', 'l', 'd'};
    writeFile(dir / "song_.mid", oldOutput);
    const fs::path exe = scratch.path() / "Quillbeat";
    fs::copy_file(QUILLBEAT_EXE, exe);
    const auto readAndRun = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& p : {scratch.path(), dir, exe})
        fs::permissions(p, readAndRun);
    fs::permissions(input, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // As "nobody" when run as root, for whom write permission is no bar.
    const RunResult run = runOn(input, "2", true, exe.string());
    EXPECT_EQ(run.printed, lines({text(Text::Banner)}) + headerTrace(0, 1, 96) + trackLine(0, 12) +
                               lines({text(Text::FileOpenFailed)}) + reasonLine((dir / "song_.mid").string(), EACCES) +
                               lines({text(Text::Done)}));
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(readFile(dir / "song_.mid"), oldOutput);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST(HostileFile, SuccessfulRunLeavesItsInputUntouched)
{
    ScratchDirectory dir;
    const fs::path input = dir.path() / "song.mid";
    writeFile(input, oneChunkFile(kNoteAndEnd));
    // An old time stamp, so that any write shows.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), old, 0), 0);
    const RunResult run = runOn(input, "1:2");
    EXPECT_EQ(run.status, 0) << run.printed;
    EXPECT_TRUE(fs::exists(dir.path() / "song_.mid"));
    EXPECT_EQ(stateOf(input).modified.tv_sec, 1000000000);
}

// The output's name is one byte longer than the input's: with an input
// name of 254 bytes it reaches the usual limit of 255, and the temporary
// file written first must fit too.
TEST(HostileFile, LongestOutputNameIsWritten)
{
    ScratchDirectory dir;
    const fs::path input = dir.path() / (std::string(250, 'a') + ".mid");
    writeFile(input, oneChunkFile(kNoteAndEnd));
    const RunResult run = runOn(input, "2");
    EXPECT_EQ(run.status, 0) << run.printed;
    EXPECT_TRUE(fs::exists(dir.path() / (std::string(250, 'a') + "_.mid")));
}

// Every End of Track starts a new track, so a chunk of ten million of them
// makes ten million tracks: loaded without a message, refused by the writer,
// whose header counts tracks in 16 bits. The program, which holds one End
// of Track for such a run of plain tracks, counts them all and refuses
// alike.
TEST(HostileFile, TenMillionEndOfTrackEventsLoadAndAreRefusedBySaving)
{
    constexpr std::uint32_t kEvents = 10'000'000;
    const Bytes endOfTrack = bytesOf("00 FF 2F 00");
    Bytes data;
    data.reserve(std::size_t{kEvents} * endOfTrack.size());
    for (std::uint32_t i = 0; i < kEvents; ++i)
        data.insert(data.end(), endOfTrack.begin(), endOfTrack.end());
    const Bytes file = oneChunkFile(data);
    data = Bytes();

    ScratchDirectory dir;
    std::ostringstream printed;
    setConsoleSink(&printed);
    MidiSong song;
    const int loaded = song.loadSmf(file);
    const std::string loadPrinted = printed.str();
    printed.str("");
    const fs::path output = dir.path() / "song_.mid";
    const int saved = song.saveSmf(output.c_str());
    setConsoleSink(nullptr);

    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(loadPrinted, headerTrace(0, 1, 96) + trackLine(0, kEvents * 4));
    ASSERT_EQ(song.tracks.size(), kEvents);
    for (const MidiTrack* track : {&song.tracks.front(), &song.tracks.back()}) {
        ASSERT_EQ(track->size(), 1u);
        EXPECT_EQ(track->copyOf(track->first()), (MidiEvent{0, kMetaStatus, kMetaEndOfTrack, 0, {}}));
    }
    EXPECT_EQ(saved, -1);
    EXPECT_EQ(printed.str(), lines({text(Text::TooManyTracks)}));
    EXPECT_TRUE(fs::is_empty(dir.path()));

    const fs::path input = dir.path() / "song.mid";
    writeFile(input, file);
    const RunResult run = runOn(input, "2");
    EXPECT_TRUE(run.printed.ends_with(loadPrinted + lines({text(Text::TooManyTracks), text(Text::Done)})))
        << run.printed;
    EXPECT_EQ(run.status, 255);
    EXPECT_FALSE(fs::exists(output));
}

} // namespace
} // namespace quillbeat
