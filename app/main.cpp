#include "app/CommandLine.h"
#include "platform/Arguments.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments = quillbeat::commandLineArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    // A failed run's -1 leaves the process as 255 on every system (on
    // Windows it would otherwise be 0xFFFFFFFF).
    return quillbeat::runCommandLine(static_cast<int>(arguments.size()), pointers.data()) == 0 ? 0 : 255;
}
