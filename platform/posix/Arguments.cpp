/*
 * Copies argv's first argc strings, leaving out the closing null pointer.
 */
#include "platform/Arguments.h"

namespace quillbeat {

std::vector<std::string> commandLineArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace quillbeat
