// Writes a generated Standard MIDI File of about the requested size:
//   quillbeat_generate OUT SIZE      (SIZE as 1M, 100M, 200K or bytes)
// The same SIZE always gives the same file.

#include "bench/SmfGenerator.h"
#include "model/Console.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <string_view>

int main(int argc, char** argv)
{
    using namespace quillbeat;
    if (argc != 3) {
        ConsoleLine line;
        line << "usage: quillbeat_generate OUT SIZE   (SIZE as 1M, 100M, 200K or bytes)";
        line.end();
        return 2;
    }
    const auto size = bench::parseByteSize(argv[2]);
    if (!size || *size > (std::uint64_t{4} << 30)) {
        ConsoleLine line;
        line << "not a size of at most 4G: " << std::string_view(argv[2]);
        line.end();
        return 2;
    }
    const std::vector<std::uint8_t> bytes = bench::generateSmf(*size);
    ReplacingFile file;
    if (!file.open(argv[1]) || !file.write(bytes.data(), bytes.size()) || !file.commit()) {
        ConsoleLine line;
        line << "cannot write " << std::string_view(argv[1]);
        line.end();
        return 1;
    }
    return 0;
}
