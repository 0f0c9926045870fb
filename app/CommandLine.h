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
// appended when the file name has no '.'.
std::string makeOutputPath(std::string_view inputPath);

// The whole program: returns the process exit status.
int runCommandLine(int argc, char** argv);

} // namespace quillbeat
