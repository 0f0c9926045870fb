#pragma once

#include "model/Console.h"

#include <span>
#include <string>
#include <string_view>

namespace quillbeat {

// The texts --help prints, in order, on the standard output.
std::span<const Text> helpTexts();

// The input path with '_' before the last '.' of the file name, or with '_'
// appended when the file name has no '.'. The file name begins after the
// last separator: '/', and on Windows '\\' as well.
std::string makeOutputPath(std::string_view inputPath);

// The stages, from the banner to "done.", or the answer to --help or
// --version. When askForParameters is set and only the file was given, the
// parameter text is asked for on the console: what is typed is the one
// piece after the file. Returns the exit status.
int runStages(int argc, char** argv, bool askForParameters);

// The whole program on arguments in UTF-8: returns 0, or -1 after a
// message. Started in a console window of its own, it asks for a missing
// parameter text and waits for Enter before it returns.
int runCommandLine(int argc, char** argv);

} // namespace quillbeat
