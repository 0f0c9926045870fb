#pragma once

#include "app/Request.h"
#include "model/MidiSong.h"
#include "smf/ByteWriter.h"
#include "passes/TwoPasses.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {

// Where a run's song comes from and where its result goes: files for the
// command line, bytes in memory for the page. Each returns 0, or -1 after
// its message.
class RunEnds {
public:
    virtual ~RunEnds() = default;
    virtual int load(MidiSong& song) = 0;
    virtual int save(MidiSong& song) = 0;
    // The two passes of a run over an input that can be read again: the
    // first fills the skeleton the stages start from, holding of each large
    // track only what they need (see passes/TwoPasses.h), the second writes
    // the result. Ends that hold the song whole load it, fill the skeleton
    // from the whole song (SongSkeleton::holdWhole) and save it.
    virtual int scan(SongSkeleton& skeleton, const ScanOptions& options);
    virtual int write(SongSkeleton& skeleton, const TickMove& move);
};

// The one run of the program, after the banner, of a request settled
// before it: loading, what the request keeps for after the file's trace,
// locating the start measures or the taps, stretching, saving and "done.".
// Returns the exit status.
int runStretch(RunEnds& ends, const RunRequest& request);
// After the banner: the refusal of the arguments, or the run of their
// request. Returns the exit status.
int runParsedArguments(RunEnds& ends, const ParsedArguments& parsed);

// How a run holds its song: read twice, holding only what the stages look
// at (as every run of the program does), or whole from loading to saving,
// which must come to the same bytes. Pieces reads twice as well, in pieces
// of three events, so that every track of a small song takes the ways a
// large song's tracks take.
enum class Holding { Streamed, Whole, Pieces };

// The ends of a run on a file held in memory, writing into memory. A failed
// write leaves no output bytes.
class MemoryEnds : public RunEnds {
public:
    explicit MemoryEnds(std::span<const std::uint8_t> input, Holding holding = Holding::Streamed)
        : input_(input), holding_(holding)
    {
    }
    int load(MidiSong& song) override;
    int save(MidiSong& song) override;
    int scan(SongSkeleton& skeleton, const ScanOptions& options) override;
    int write(SongSkeleton& skeleton, const TickMove& move) override;
    bool written() const { return written_; }
    std::span<const std::uint8_t> output() const { return written_ ? out_.bytes() : std::span<const std::uint8_t>{}; }

private:
    std::span<const std::uint8_t> input_;
    Holding holding_;
    ByteWriter out_;
    bool written_ = false;
};

// A whole run on bytes: what it wrote, what it printed and its status.
struct BytesRun {
    std::vector<std::uint8_t> output; // empty unless written
    bool written = false;
    std::string console;
    int status = 0;
};
BytesRun runOnBytes(std::span<const std::uint8_t> input, std::string_view parameterText,
                    Holding holding = Holding::Streamed);
// The same with the command line's arguments less the file: options, then
// pieces. An argument list the command line would refuse is refused alike.
BytesRun runOnBytes(std::span<const std::uint8_t> input, const std::vector<std::string>& arguments,
                    Holding holding = Holding::Streamed);

} // namespace quillbeat
