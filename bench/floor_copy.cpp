// The floor that the tool's whole run is measured against: read the file
// into memory and write it to a new file, and nothing else.
//   quillbeat_floor [--huge-pages] IN [OUT]   (OUT defaults to the tool's output path)
//
// By default the file is read as any program reads one: one fread into a
// buffer of the file's size, in the operating system's ordinary pages. With
// --huge-pages the buffer gets the advice the tool gives its own large
// buffers, which shows how much of a plain copy is page faults. Either way
// the result is written as the tool writes: through a temporary file that is
// renamed into place.

#include "app/CommandLine.h"
#include "model/Console.h"
#include "platform/MemoryAdvice.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

bool readPlainly(const char* path, quillbeat::FileBytes& bytes, bool hugePages)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size));
        if (hugePages)
            quillbeat::adviseHugePages(bytes.data(), bytes.size());
        ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return ok;
}

void fail(std::string_view what, std::string_view path)
{
    quillbeat::ConsoleLine line;
    line << what << path;
    line.end();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace quillbeat;
    const bool hugePages = argc > 1 && std::string_view(argv[1]) == "--huge-pages";
    const int first = hugePages ? 2 : 1;
    if (argc - first < 1 || argc - first > 2) {
        fail("usage: quillbeat_floor [--huge-pages] IN [OUT]", "");
        return 2;
    }
    const char* in = argv[first];
    const std::string out = argc - first == 2 ? std::string(argv[first + 1]) : makeOutputPath(in);
    FileBytes bytes;
    if (!readPlainly(in, bytes, hugePages)) {
        fail("cannot read ", in);
        return 1;
    }
    ReplacingFile file;
    if (!file.open(out.c_str()) || !file.write(bytes.data(), bytes.size()) || !file.commit()) {
        fail("cannot write ", out);
        return 1;
    }
    return 0;
}
