#pragma once

#include <string>
#include <vector>

namespace quillbeat {

// The program's arguments, argv[0] first, as UTF-8 byte strings. POSIX
// systems pass argv's bytes on unchanged; Windows takes them from the UTF-16
// command line, so a name outside the console's code page arrives intact.
std::vector<std::string> commandLineArguments(int argc, char** argv);

} // namespace quillbeat
