// The floor that the tool's whole run is measured against: read the file
// into memory and write it to a new file, through the same calls the tool
// makes (one read of the whole file, one write through a temporary file that
// is renamed into place), and nothing else.
//   quillbeat_floor IN [OUT]     (OUT defaults to the tool's output path)

#include "app/CommandLine.h"
#include "model/Console.h"
#include "smf/FileSystem.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    using namespace quillbeat;
    if (argc < 2 || argc > 3) {
        ConsoleLine line;
        line << "usage: quillbeat_floor IN [OUT]";
        line.end();
        return 2;
    }
    const std::string out = argc == 3 ? std::string(argv[2]) : makeOutputPath(argv[1]);
    std::vector<std::uint8_t> bytes;
    if (!readWholeFile(argv[1], bytes)) {
        ConsoleLine line;
        line << "cannot read " << std::string_view(argv[1]);
        line.end();
        return 1;
    }
    ReplacingFile file;
    if (!file.open(out.c_str()) || !file.write(bytes.data(), bytes.size()) || !file.commit()) {
        ConsoleLine line;
        line << "cannot write " << std::string_view(out);
        line.end();
        return 1;
    }
    return 0;
}
