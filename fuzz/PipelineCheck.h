#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillbeat {

// One run of the whole pipeline over arbitrary bytes, as the command line
// runs it, followed by a reading of the file it wrote.
//
// The input starts with the parameters: byte 0 chooses the start measure
// and byte 1 the ratio. A byte below 0x80 picks a parameter text from a fixed
// table (zero, negative, tiny, huge, fractional, overflowing and unreadable
// numbers among them); a byte of 0x80 or more takes the next four input bytes
// as the bits of a float, little-endian, written out as the shortest text
// that reads back as that float. The texts are joined with ':' and parsed as
// the command line parses its parameter text, and the run is skipped where
// the command line would refuse it. The rest of the input is the file.
//
// A byte 0 from 0x40 to 0x7F runs the command line's options instead: it
// picks an argument list from a second table (beat maps from tracks 0 to 3
// and by name, with --beat, --first, --division and --drop-beats, and
// options the command line refuses), and the low two bits of byte 1 give
// how many pieces follow it, each two bytes (and their floats) read as the
// start measure and ratio above. The list and the pieces are read as the
// command line reads the arguments after the file, and run as it runs them.
//
// How far a run got.
enum class PipelineStage {
    NoParameters,  // the input ends inside the parameter bytes
    NoTracks,      // loading left no track: the command line writes nothing
    Refused,       // the command line refuses the parameters, or a stage refused the song
    SaveFailed,    // saving failed, and left nothing behind
    ReadBack,      // saved and read back; a data byte of 0x80 or more allows no comparison
    Compared,      // saved, read back and compared with what was saved
};

// Returns an empty string when every check held, else what went wrong.
// `reached`, when given, tells how far the run got.
std::string checkPipeline(std::span<const std::uint8_t> input, PipelineStage* reached = nullptr);

// An input that runs the pipeline on smf with these exact parameters.
std::vector<std::uint8_t> makePipelineInput(float startMeasure, float ratio, std::span<const std::uint8_t> smf);

// An input that runs the argument list at this index of the table, without
// pieces, on smf.
std::vector<std::uint8_t> makeOptionsInput(std::uint8_t optionList, std::span<const std::uint8_t> smf);

} // namespace quillbeat
