#pragma once

#include <string>
#include <string_view>

namespace quillbeat {

// The numbers of the parameter text "[start measure:]ratio".
struct Parameters {
    float startMeasure = 0.0f;
    float ratio = 1.0f;
    bool startMeasureValid = true; // false when the text overflows single precision
    bool ratioValid = true;        // false when not a finite number above 0
};

// Splits at the first ':' and reads each piece as a number. A piece that is
// empty or does not begin with a number keeps the default; text after the
// number is ignored.
Parameters parseParameterText(std::string_view text);

// The input path with '_' before the last '.' of the file name, or with '_'
// appended when the file name has no '.'. The file name begins after the
// last separator: '/', and on Windows '\\' as well.
std::string makeOutputPath(std::string_view inputPath);

// The whole program on arguments in UTF-8: returns 0, or -1 after a
// message. Started in a console window of its own, it asks for a missing
// parameter text and waits for Enter before it returns.
int runCommandLine(int argc, char** argv);

} // namespace quillbeat
