// Writes a generated Standard MIDI File of about the requested size, or the
// file of many one-event tracks that the memory bound is checked on:
//   quillbeat_generate OUT SIZE                       (SIZE as 1M, 100M, 200K or bytes)
//   quillbeat_generate --end-of-track-tracks OUT COUNT
//   quillbeat_generate --one-track OUT SIZE
//   quillbeat_generate --taps OUT SIZE
//   quillbeat_generate --texts OUT SIZE
//   quillbeat_generate --one-track-texts OUT SIZE
// --texts and --one-track-texts write the generated file and the one-track
// file with a text, a marker, a system-exclusive message or a
// sequencer-specific event after the first chord of every beat of every
// note track.
// --taps writes the generated file as a take played at a drifting tempo
// (bench/TakeGenerator.h, default options), with a tap on every beat in a
// track of its own after the 16 tracks: track 16, named "Taps".
// The same arguments always give the same file.

#include "bench/SmfGenerator.h"
#include "bench/TakeGenerator.h"
#include "model/Console.h"
#include "platform/FileSystem.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

int fail(std::string_view what, std::string_view argument = {})
{
    quillbeat::ConsoleLine line;
    line << what << argument;
    line.end();
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace quillbeat;
    const std::string_view option = argc == 4 ? argv[1] : "";
    const bool endOfTrackTracks = option == "--end-of-track-tracks";
    const bool oneTrack = option == "--one-track";
    const bool taps = option == "--taps";
    const bool texts = option == "--texts";
    const bool oneTrackTexts = option == "--one-track-texts";
    if (argc != 3 && !endOfTrackTracks && !oneTrack && !taps && !texts && !oneTrackTexts)
        return fail("usage: quillbeat_generate OUT SIZE   (SIZE as 1M, 100M, 200K or bytes)\n"
                    "       quillbeat_generate --end-of-track-tracks OUT COUNT\n"
                    "       quillbeat_generate --one-track OUT SIZE\n"
                    "       quillbeat_generate --taps OUT SIZE\n"
                    "       quillbeat_generate --texts OUT SIZE\n"
                    "       quillbeat_generate --one-track-texts OUT SIZE");
    const char* out = argv[argc - 2];
    const std::string_view amount = argv[argc - 1];

    std::vector<std::uint8_t> bytes;
    if (endOfTrackTracks) {
        std::uint32_t count = 0;
        const auto [end, error] = std::from_chars(amount.data(), amount.data() + amount.size(), count);
        if (error != std::errc{} || end != amount.data() + amount.size() || count > (std::uint32_t{1} << 30))
            return fail("not a count of at most 2^30: ", amount);
        bytes = bench::generateEndOfTrackTracks(count);
    } else {
        const auto size = bench::parseByteSize(amount);
        if (!size || *size > (std::uint64_t{4} << 30))
            return fail("not a size of at most 4G: ", amount);
        bytes = oneTrack || oneTrackTexts ? bench::generateOneTrackSmf(*size, oneTrackTexts)
                                          : bench::generateSmf(*size, texts);
    }
    if (taps) {
        bench::TakeOptions options;
        options.recordNotes = false;
        std::string error;
        auto take = bench::makeTake(bytes, options, error);
        if (!take)
            return fail("no take of the generated file: ", error);
        bytes = std::move(take->bytes);
    }
    ReplacingFile file;
    if (!file.open(out) || !file.write(bytes.data(), bytes.size()) || !file.commit()) {
        fail("cannot write ", out);
        return 1;
    }
    return 0;
}
